// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/VirtualKeys.h"

#define XK_MISCELLANY
#define XK_LATIN1
#define XK_XKB_KEYS
#include <X11/keysymdef.h>

#include <array>
#include <iterator>

namespace qem::platform {
namespace {

struct TKeyPair {
    quint8 Vk;
    quint32 Keysym;
};

// The first row of a code is the keysym it is sent as; further rows are keysyms
// that a keyboard event may report for the same key.
constexpr TKeyPair kKeys[] = {
    {0x03, XK_Cancel}, {0x08, XK_BackSpace}, {0x09, XK_Tab}, {0x09, XK_ISO_Left_Tab}, {0x0C, XK_Clear},
    {0x0D, XK_Return}, {0x0D, XK_KP_Enter},
    // Either Shift, Ctrl or Alt reports the general code, as Windows key events do.
    {0x10, XK_Shift_L}, {0x10, XK_Shift_R}, {0x11, XK_Control_L}, {0x11, XK_Control_R}, {0x12, XK_Alt_L},
    {0x12, XK_Alt_R}, {0x12, XK_Meta_L},
    {0x13, XK_Pause}, {0x14, XK_Caps_Lock}, {0x1B, XK_Escape}, {0x20, XK_space}, {0x21, XK_Prior},
    {0x22, XK_Next}, {0x23, XK_End}, {0x24, XK_Home}, {0x25, XK_Left}, {0x26, XK_Up}, {0x27, XK_Right},
    {0x28, XK_Down}, {0x29, XK_Select}, {0x2C, XK_Print}, {0x2A, XK_Print}, {0x2B, XK_Execute},
    {0x2D, XK_Insert}, {0x2E, XK_Delete}, {0x2F, XK_Help},
    // Shifted digits report their symbol.
    {0x30, XK_parenright}, {0x31, XK_exclam}, {0x32, XK_at}, {0x33, XK_numbersign}, {0x34, XK_dollar},
    {0x35, XK_percent}, {0x36, XK_asciicircum}, {0x37, XK_ampersand}, {0x38, XK_asterisk}, {0x39, XK_parenleft},
    {0x5B, XK_Super_L}, {0x5C, XK_Super_R}, {0x5D, XK_Menu},
    {0x6A, XK_KP_Multiply}, {0x6B, XK_KP_Add}, {0x6C, XK_KP_Separator}, {0x6D, XK_KP_Subtract},
    {0x6E, XK_KP_Decimal}, {0x6E, XK_KP_Delete}, {0x6F, XK_KP_Divide},
    // The keypad with Num Lock off.
    {0x60, XK_KP_Insert}, {0x61, XK_KP_End}, {0x62, XK_KP_Down}, {0x63, XK_KP_Next}, {0x64, XK_KP_Left},
    {0x65, XK_KP_Begin}, {0x66, XK_KP_Right}, {0x67, XK_KP_Home}, {0x68, XK_KP_Up}, {0x69, XK_KP_Prior},
    {0x90, XK_Num_Lock}, {0x91, XK_Scroll_Lock},
    {0xA0, XK_Shift_L}, {0xA1, XK_Shift_R}, {0xA2, XK_Control_L}, {0xA3, XK_Control_R}, {0xA4, XK_Alt_L},
    {0xA5, XK_Alt_R},
    {0xBA, XK_semicolon}, {0xBA, XK_colon}, {0xBB, XK_equal}, {0xBB, XK_plus}, {0xBC, XK_comma},
    {0xBC, XK_less}, {0xBD, XK_minus}, {0xBD, XK_underscore}, {0xBE, XK_period}, {0xBE, XK_greater},
    {0xBF, XK_slash}, {0xBF, XK_question}, {0xC0, XK_grave}, {0xC0, XK_asciitilde}, {0xDB, XK_bracketleft},
    {0xDB, XK_braceleft}, {0xDC, XK_backslash}, {0xDC, XK_bar}, {0xDD, XK_bracketright}, {0xDD, XK_braceright},
    {0xDE, XK_apostrophe}, {0xDE, XK_quotedbl},
};

} // namespace

quint32 KeysymOfVirtualKey(quint8 vk)
{
    if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');   // the unshifted letter is the key's first keysym
    if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
    if (vk >= 0x60 && vk <= 0x69) return XK_KP_0 + (vk - 0x60);
    if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70);   // F1..F24
    for (const TKeyPair& k : kKeys)
        if (k.Vk == vk && !(vk >= 0x30 && vk <= 0x39)) return k.Keysym;
    return 0;
}

quint8 VirtualKeyOfKeysym(quint32 keysym)
{
    if (keysym >= XK_a && keysym <= XK_z) return quint8('A' + (keysym - XK_a));
    if (keysym >= XK_A && keysym <= XK_Z) return quint8('A' + (keysym - XK_A));
    if (keysym >= XK_0 && keysym <= XK_9) return quint8('0' + (keysym - XK_0));
    if (keysym >= XK_KP_0 && keysym <= XK_KP_9) return quint8(0x60 + (keysym - XK_KP_0));
    if (keysym >= XK_F1 && keysym <= XK_F24) return quint8(0x70 + (keysym - XK_F1));
    for (const TKeyPair& k : kKeys)
        if (k.Keysym == keysym) return k.Vk;
    return 0;
}

bool IsModifierOrLockKey(quint8 vk)
{
    return (vk >= 0x10 && vk <= 0x12) || vk == 0x14 || vk == 0x5B || vk == 0x5C || vk == 0x90
        || (vk >= 0xA0 && vk <= 0xA5);
}

} // namespace qem::platform
