// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which kind of desktop session the program runs in, decided at run time. The
// screen, input, hot-key and notice services pick their implementation by it.
#include <QString>

namespace qem::platform {

enum class TDisplaySession {
    X11,      // an X server of its own: root-window grabs, XTEST, key grabs, placed windows
    Wayland,  // a Wayland compositor, also when Qt runs on XWayland inside it: the desktop portals
    Other,    // offscreen, minimal and other Qt platforms: Qt's own calls only
};

struct TSessionFacts {
    QString PlatformName;    // QGuiApplication::platformName()
    QString SessionType;     // $XDG_SESSION_TYPE
    QString WaylandDisplay;  // $WAYLAND_DISPLAY
};

// An xcb program inside a Wayland session (XWayland) counts as Wayland: its X
// server sees only X clients, so grabs, synthetic input and key grabs do not
// reach the desktop.
TDisplaySession ClassifySession(const TSessionFacts& facts);

// The running program's session (the Qt platform and the environment).
TDisplaySession CurrentSession();
inline bool IsWaylandSession() { return CurrentSession() == TDisplaySession::Wayland; }

// A short name for logs: "x11", "wayland", "other".
const char* SessionName(TDisplaySession session);

} // namespace qem::platform
