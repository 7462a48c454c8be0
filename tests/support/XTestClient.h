// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A second client of the test's X display: it types through XTEST and can hold
// key grabs of its own (libxcb-xtest is opened at run time, so nothing links it).
#include <QtGlobal>

#include <xcb/xcb.h>

#include <dlfcn.h>

#include <cstdlib>
#include <vector>

namespace qem::test {

class OtherClient {
public:
    OtherClient()
    {
        // A null display name takes DISPLAY, so it must already point at the test's server
        // (VirtualDisplay::Start sets it).
        conn_ = xcb_connect(nullptr, nullptr);
        // On a failed connection nothing else is set up: fake_ stays null and per_ 0, so CanType()
        // is false.
        if (xcb_connection_has_error(conn_)) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
        // Loaded at run time; when the library or its symbol is absent, fake_ stays null and
        // CanType() is false.
        lib_ = dlopen("libxcb-xtest.so.0", RTLD_NOW);
        if (lib_) fake_ = reinterpret_cast<FakeInput>(dlsym(lib_, "xcb_test_fake_input"));
        const xcb_setup_t* setup = xcb_get_setup(conn_);
        min_ = setup->min_keycode;
        // The whole keycode range from min to max is fetched, so syms_ holds per_ keysyms for each
        // keycode in order.
        auto* reply = xcb_get_keyboard_mapping_reply(
            conn_, xcb_get_keyboard_mapping(conn_, min_, setup->max_keycode - min_ + 1), nullptr);
        if (reply) {
            per_ = reply->keysyms_per_keycode;
            const xcb_keysym_t* s = xcb_get_keyboard_mapping_keysyms(reply);
            syms_.assign(s, s + xcb_get_keyboard_mapping_keysyms_length(reply));
            std::free(reply);
        }
    }
    ~OtherClient()
    {
        xcb_disconnect(conn_);
        if (lib_) dlclose(lib_);
    }
    bool CanType() const { return fake_ && per_ > 0; }

    xcb_keycode_t Keycode(quint32 keysym) const
    {
        // Index i of the flat table belongs to keycode min_ + i / per_: with min_ 8 and per_ 4,
        // index 10 gives keycode 10. The first match wins; 0 means the keysym is not mapped, and X
        // never uses keycodes below 8.
        for (size_t i = 0; per_ > 0 && i < syms_.size(); ++i)
            if (syms_[i] == keysym) return static_cast<xcb_keycode_t>(min_ + i / per_);
        return 0;
    }
    // Presses the keys in order, then releases them in reverse order.
    void Type(const std::vector<quint32>& keysyms)
    {
        // Callers check CanType() first: fake_ is called without a null check.
        for (quint32 k : keysyms) fake_(conn_, XCB_KEY_PRESS, Keycode(k), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        for (auto it = keysyms.rbegin(); it != keysyms.rend(); ++it)
            fake_(conn_, XCB_KEY_RELEASE, Keycode(*it), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        // The round trip makes sure the server has taken every faked event before Type returns.
        Sync();
    }
    bool Grab(quint32 keysym, quint16 modifiers)
    {
        // The checked request waits for the server's answer, so a grab already held by another
        // client is reported here as an error instead of arriving later.
        xcb_generic_error_t* error = xcb_request_check(
            conn_, xcb_grab_key_checked(conn_, 1, root_, modifiers, Keycode(keysym), XCB_GRAB_MODE_ASYNC,
                                        XCB_GRAB_MODE_ASYNC));
        // Only the pointer's value is compared after freeing; the error itself is never read.
        std::free(error);
        return error == nullptr;
    }
    void Ungrab(quint32 keysym, quint16 modifiers)
    {
        xcb_ungrab_key(conn_, Keycode(keysym), root_, modifiers);
        Sync();
    }

private:
    using FakeInput = xcb_void_cookie_t (*)(xcb_connection_t*, uint8_t, uint8_t, uint32_t, xcb_window_t, int16_t,
                                            int16_t, uint8_t);
    // GetInputFocus has a reply, and the server answers requests in order, so once it arrives
    // every earlier request on this connection has been handled.
    void Sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = 0;
    void* lib_ = nullptr;
    FakeInput fake_ = nullptr;
    xcb_keycode_t min_ = 0;
    int per_ = 0;
    std::vector<xcb_keysym_t> syms_;
};

} // namespace qem::test
