// SPDX-License-Identifier: GPL-3.0-or-later
// The one table between Windows virtual-key codes (on the wire) and X keysyms.
#include <gtest/gtest.h>

#include "platform/desktop/VirtualKeys.h"

using namespace qem::platform;

// What a key event reports comes back as the code of its key: shifted symbols,
// either case of a letter, the keypad with Num Lock on and off, the modifiers.
TEST(VirtualKeys, KeysymsOfKeyEventsGiveTheirKeysCode)
{
    const struct {
        quint32 keysym;
        quint8 vk;
    } cases[] = {
        {'a', 'A'}, {'A', 'A'}, {'z', 'Z'}, {'0', '0'}, {'!', '1'}, {')', '0'}, {'@', '2'},
        {':', 0xBA}, {';', 0xBA}, {'+', 0xBB}, {'_', 0xBD}, {'?', 0xBF}, {'~', 0xC0}, {'{', 0xDB},
        {'|', 0xDC}, {'"', 0xDE}, {0xff0d, 0x0D}, {0xff8d, 0x0D},   // Return, keypad Enter
        {0xfe20, 0x09},                                              // Shift+Tab
        {0xffb5, 0x65}, {0xff96, 0x64},                              // keypad 5, keypad Left
        {0xffe1, 0x10}, {0xffe2, 0x10}, {0xff61, 0x2C}, {0xffe3, 0x11}, {0xffe9, 0x12}, {0xffea, 0x12},
        {0xffeb, 0x5B}, {0xffec, 0x5C}, {0xffbe, 0x70}, {0xffd5, 0x87},
        {0x20ac, 0}, {0, 0},                                         // no key of a US keyboard
    };
    for (const auto& c : cases) EXPECT_EQ(VirtualKeyOfKeysym(c.keysym), c.vk) << "keysym 0x" << std::hex << c.keysym;
}

// Every code that has a key goes to a keysym whose key is the same code again
// (the left and right forms of a modifier are one key here, as are the two
// Print codes).
TEST(VirtualKeys, EveryCodeRoundTrips)
{
    for (int vk = 1; vk < 256; ++vk) {
        const quint32 keysym = KeysymOfVirtualKey(quint8(vk));
        if (!keysym) continue;
        const quint8 back = VirtualKeyOfKeysym(keysym);
        const bool alias = (vk >= 0xA0 && vk <= 0xA5) || vk == 0x2A;
        if (!alias) EXPECT_EQ(back, vk) << "vk 0x" << std::hex << vk;
        else EXPECT_NE(back, 0) << "vk 0x" << std::hex << vk;
    }
    EXPECT_EQ(KeysymOfVirtualKey(0xA1), 0xffe2u);   // right Shift stays right
    EXPECT_EQ(KeysymOfVirtualKey(0x12), 0xffe9u);   // Alt is the left one
    EXPECT_EQ(KeysymOfVirtualKey(0x01), 0u);        // a mouse button
}
