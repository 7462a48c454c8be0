// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/WindowHelpers.h"

#include "platform/desktop/linux/X11Connection.h"

#include <QApplication>
#include <QRandomGenerator>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace qem::platform {

namespace {

constexpr int kShakeSteps = 201;

// Asks the window manager to activate the window; source 2 marks the request
// as coming from a pager, which managers honour without focus-stealing checks.
void RequestActiveWindow(QWidget* window)
{
    xcb_connection_t* c = x11::Connection();
    const xcb_window_t root = x11::RootWindow();
    const xcb_atom_t atom = x11::InternAtom("_NET_ACTIVE_WINDOW");
    if (!c || !root || !atom) return;
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window->winId());
    event.type = atom;
    event.data.data32[0] = 2;                 // source: pager
    event.data.data32[1] = XCB_CURRENT_TIME;
    event.data.data32[2] = 0;                 // no currently active window of ours
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

// Makes the server carry out what was sent so far (a round trip).
void SyncDisplay()
{
    xcb_connection_t* c = x11::Connection();
    if (!c) return;
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

} // namespace

void BringToFront(QWidget* window)
{
    if (!window) return;
    QWidget* top = window->window();
    if (top->isMinimized()) top->showNormal();
    else top->show();
    top->raise();
    top->activateWindow();
    RequestActiveWindow(top);
}

void FlashWindow(QWidget* window, int msec)
{
    if (!window) return;
    QApplication::alert(window->window(), msec);
}

std::vector<QPoint> ShakePath(quint32 seed)
{
    QRandomGenerator random(seed);
    std::vector<QPoint> path;
    path.reserve(kShakeSteps);
    QPoint at(0, 0);
    auto offset = [&random] {
        const int size = static_cast<int>(random.bounded(4));
        return random.bounded(2) ? size : -size;
    };
    for (int i = 0; i < kShakeSteps; ++i) {
        const int dx = offset();
        const int dy = offset();
        at += QPoint(dx, dy);
        path.push_back(at);
    }
    return path;
}

void ShakeWindow(QWidget* window)
{
    ShakeWindow(window, QRandomGenerator::global()->generate());
}

void ShakeWindow(QWidget* window, quint32 seed)
{
    if (!window) return;
    QWidget* top = window->window();
    const QPoint origin = top->pos();
    const QSize size = top->size();
    for (const QPoint& offset : ShakePath(seed)) {
        top->move(origin + offset);
        top->repaint();
        SyncDisplay();
    }
    top->move(origin);
    top->resize(size);
}

bool IsCompositingActive()
{
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("xcb")) {
        xcb_connection_t* c = x11::Connection();
        if (!c) return false;
        // A compositing manager owns the selection _NET_WM_CM_S<screen>.
        const xcb_atom_t atom = x11::InternAtom("_NET_WM_CM_S0");
        if (!atom) return false;
        xcb_get_selection_owner_reply_t* reply =
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom), nullptr);
        const bool owned = reply && reply->owner != XCB_NONE;
        std::free(reply);
        return owned;
    }
    return platform == QLatin1String("offscreen") || platform.startsWith(QLatin1String("wayland"));
}

} // namespace qem::platform
