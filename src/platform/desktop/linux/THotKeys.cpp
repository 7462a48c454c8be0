// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/THotKeys.h"

#include "platform/desktop/VirtualKeys.h"
#include "platform/desktop/linux/X11Connection.h"

#include <QCoreApplication>

#include <xcb/xcb.h>
#define XK_MISCELLANY
#define XK_LATIN1
#include <X11/keysymdef.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace qem::platform {

THotKeyParts SplitHotKey(quint16 stored)
{
    THotKeyParts parts;
    parts.virtualKey = static_cast<quint8>(stored & 0xFF);
    parts.shift = (stored & kHotKeyShift) != 0;
    parts.ctrl = (stored & kHotKeyCtrl) != 0;
    parts.alt = (stored & kHotKeyAlt) != 0;
    return parts;
}

quint32 VirtualKeyToKeysym(quint8 vk)
{
    // Hot keys need a key of their own: the modifier and lock keys have none here.
    return IsModifierOrLockKey(vk) ? 0 : KeysymOfVirtualKey(vk);
}

namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

struct KeyboardMap {
    xcb_keycode_t minKeycode = 0;
    int perKeycode = 0;
    std::vector<xcb_keysym_t> syms;

    static KeyboardMap Read(xcb_connection_t* c)
    {
        KeyboardMap map;
        const xcb_setup_t* setup = xcb_get_setup(c);
        map.minKeycode = setup->min_keycode;
        const int count = setup->max_keycode - setup->min_keycode + 1;
        Reply<xcb_get_keyboard_mapping_reply_t> reply(
            xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr),
            &std::free);
        if (!reply) return map;
        map.perKeycode = reply->keysyms_per_keycode;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
        map.syms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
        return map;
    }

    // The key whose unshifted symbol is keysym; failing that, any key carrying it.
    xcb_keycode_t Find(xcb_keysym_t keysym) const
    {
        if (perKeycode <= 0) return 0;
        const size_t keys = syms.size() / perKeycode;
        for (int column = 0; column < perKeycode; ++column)
            for (size_t k = 0; k < keys; ++k)
                if (syms[k * perKeycode + column] == keysym) return static_cast<xcb_keycode_t>(minKeycode + k);
        return 0;
    }
};

// The modifier bit the server gives to the key carrying keysym (Num Lock, Alt).
quint16 ModifierOf(xcb_connection_t* c, const KeyboardMap& keys, xcb_keysym_t keysym, quint16 fallback)
{
    const xcb_keycode_t keycode = keys.Find(keysym);
    if (!keycode) return fallback;
    Reply<xcb_get_modifier_mapping_reply_t> reply(
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr), &std::free);
    if (!reply) return fallback;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply.get());
    const int per = reply->keycodes_per_modifier;
    for (int mod = 0; mod < 8; ++mod)
        for (int i = 0; i < per; ++i)
            if (codes[mod * per + i] == keycode) return static_cast<quint16>(1u << mod);
    return fallback;
}

struct Masks {
    quint16 alt = XCB_MOD_MASK_1;
    quint16 numLock = XCB_MOD_MASK_2;
};

Masks ReadMasks(xcb_connection_t* c, const KeyboardMap& keys)
{
    Masks m;
    m.alt = ModifierOf(c, keys, XK_Alt_L, XCB_MOD_MASK_1);
    m.numLock = ModifierOf(c, keys, XK_Num_Lock, XCB_MOD_MASK_2);
    return m;
}

// The lock states a grab is repeated for.
std::vector<quint16> LockVariants(quint16 numLock)
{
    return {0, XCB_MOD_MASK_LOCK, numLock, static_cast<quint16>(XCB_MOD_MASK_LOCK | numLock)};
}

constexpr quint16 kModifierBits = 0xFF; // Shift, Lock, Control, Mod1..Mod5

// Releases the key in every lock variant and waits until the server has done so:
// a flush alone only sends the requests, and another program asking for the key
// right after could still be refused.
void UngrabAndWait(xcb_connection_t* c, xcb_window_t root, xcb_keycode_t keycode, quint16 modifiers,
                   const std::vector<quint16>& variants)
{
    for (quint16 lock : variants) xcb_ungrab_key(c, keycode, root, modifiers | lock);
    // A round trip: its answer comes after the server has handled the requests above.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

} // namespace

TGlobalHotKeys::TGlobalHotKeys(QObject* parent) : QObject(parent) {}

TGlobalHotKeys::~TGlobalHotKeys()
{
    UnregisterAll();
    if (filterInstalled_ && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool TGlobalHotKeys::Register(int id, quint16 hotKey)
{
    Unregister(id);
    if (hotKey == 0) return true;

    auto fail = [&] {
        emit registrationFailed(id, hotKey);
        return false;
    };
    xcb_connection_t* c = x11::Connection();
    const xcb_window_t root = x11::RootWindow();
    const THotKeyParts parts = SplitHotKey(hotKey);
    const quint32 keysym = VirtualKeyToKeysym(parts.virtualKey);
    if (!c || !root || !keysym) return fail();

    const KeyboardMap keys = KeyboardMap::Read(c);
    const xcb_keycode_t keycode = keys.Find(keysym);
    if (!keycode) return fail();
    const Masks masks = ReadMasks(c, keys);

    Grab grab;
    grab.keycode = keycode;
    grab.numLock = masks.numLock;
    if (parts.shift) grab.modifiers |= XCB_MOD_MASK_SHIFT;
    if (parts.ctrl) grab.modifiers |= XCB_MOD_MASK_CONTROL;
    if (parts.alt) grab.modifiers |= masks.alt;

    // All variants or none: a key another client holds in one variant is refused.
    std::vector<xcb_void_cookie_t> cookies;
    const auto variants = LockVariants(masks.numLock);
    for (quint16 lock : variants)
        cookies.push_back(xcb_grab_key_checked(c, 1, root, grab.modifiers | lock, keycode, XCB_GRAB_MODE_ASYNC,
                                               XCB_GRAB_MODE_ASYNC));
    bool ok = true;
    for (xcb_void_cookie_t cookie : cookies) {
        if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
            ok = false;
            std::free(error);
        }
    }
    if (!ok) {
        UngrabAndWait(c, root, keycode, grab.modifiers, variants);
        return fail();
    }
    grabs_.insert(id, grab);
    if (!filterInstalled_) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        filterInstalled_ = true;
    }
    return true;
}

void TGlobalHotKeys::Ungrab(const Grab& grab)
{
    xcb_connection_t* c = x11::Connection();
    const xcb_window_t root = x11::RootWindow();
    if (!c || !root) return;
    UngrabAndWait(c, root, grab.keycode, grab.modifiers, LockVariants(grab.numLock));
}

void TGlobalHotKeys::Unregister(int id)
{
    auto it = grabs_.find(id);
    if (it == grabs_.end()) return;
    Ungrab(it.value());
    grabs_.erase(it);
}

void TGlobalHotKeys::UnregisterAll()
{
    const QList<int> ids = grabs_.keys();
    for (int id : ids) Unregister(id);
}

bool TGlobalHotKeys::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (grabs_.isEmpty() || eventType != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    const uint8_t type = event->response_type & 0x7F;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    if (key->event != x11::RootWindow()) return false;
    for (auto it = grabs_.cbegin(); it != grabs_.cend(); ++it) {
        const Grab& g = it.value();
        if (g.keycode != key->detail) continue;
        // The lock keys do not count, nor do pointer buttons held meanwhile.
        const quint16 state = key->state & kModifierBits & ~(XCB_MOD_MASK_LOCK | g.numLock);
        if (state != g.modifiers) continue;
        if (type == XCB_KEY_PRESS) emit activated(it.key());
        return true;
    }
    return false;
}

} // namespace qem::platform
