// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/DisplaySession.h"

#include <QGuiApplication>

namespace qem::platform {

TDisplaySession ClassifySession(const TSessionFacts& facts)
{
    if (facts.PlatformName.startsWith(QLatin1String("wayland"))) return TDisplaySession::Wayland;
    if (facts.PlatformName != QLatin1String("xcb")) return TDisplaySession::Other;
    if (facts.SessionType.compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0) return TDisplaySession::Wayland;
    if (!facts.WaylandDisplay.isEmpty()) return TDisplaySession::Wayland;
    return TDisplaySession::X11;
}

TDisplaySession CurrentSession()
{
    return ClassifySession({QGuiApplication::platformName(), qEnvironmentVariable("XDG_SESSION_TYPE"),
                            qEnvironmentVariable("WAYLAND_DISPLAY")});
}

const char* SessionName(TDisplaySession session)
{
    switch (session) {
    case TDisplaySession::X11: return "x11";
    case TDisplaySession::Wayland: return "wayland";
    case TDisplaySession::Other: break;
    }
    return "other";
}

} // namespace qem::platform
