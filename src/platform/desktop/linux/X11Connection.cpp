// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/linux/X11Connection.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QHash>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace qem::platform::x11 {

xcb_connection_t* Connection()
{
    if (!qGuiApp) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

std::uint32_t RootWindow()
{
    xcb_connection_t* c = Connection();
    if (!c) return 0;
    // Qt opens the display's default screen; every screen of a modern display
    // is one root window anyway (RandR outputs).
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    return it.rem ? it.data->root : 0;
}

std::uint32_t InternAtom(const char* name)
{
    xcb_connection_t* c = Connection();
    if (!c) return 0;
    // An atom names the same thing for the life of the server: asked once per
    // connection and name (each question is a round trip, paid while a window opens).
    static xcb_connection_t* cachedFor = nullptr;
    static QHash<QByteArray, std::uint32_t> cache;
    if (cachedFor != c) {
        cache.clear();
        cachedFor = c;
    }
    const QByteArray key(name);
    if (const auto it = cache.constFind(key); it != cache.constEnd()) return it.value();
    xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    if (!reply) return 0;
    const std::uint32_t atom = reply->atom;
    std::free(reply);
    if (atom) cache.insert(key, atom);
    return atom;
}

} // namespace qem::platform::x11
