// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Synthetic mouse and keyboard input on the local desktop, for replaying a remote
// colleague's input. One implementation per kind of desktop, chosen by Open:
// - X11: the XTEST extension on a connection of its own;
// - Wayland, wlroots compositors (sway and others): their virtual pointer and
//   virtual keyboard on a Wayland connection of its own;
// - Wayland, other desktops (GNOME, KDE): the desktop portal's RemoteDesktop
//   session, which the desktop must first agree to (Prepare).
// Each may be used from any one thread at a time, not only the UI thread.
#include <QString>

#include <functional>
#include <memory>

namespace qem::platform {

class TInputInjector {
public:
    enum class TButton { Left, Right, Middle };

    // display: the X display to act on (empty: the program's own desktop, X11 or
    // Wayland). Null when this desktop offers no way to replay input; the reason is
    // logged.
    static std::unique_ptr<TInputInjector> Open(const QString& display = {});
    virtual ~TInputInjector() = default;

    // "xtest", "wlroots", "portal": which way input goes, for logs and tests.
    virtual const char* Kind() const = 0;

    // Called on the UI thread when control begins: a desktop that asks the user
    // first (the portal) asks now; done(true) once input can be replayed, done(false,
    // reason) when it cannot. The others answer at once. done runs on the UI thread,
    // exactly once, unless this object is destroyed first.
    using TPrepared = std::function<void(bool ready, const QString& reason)>;
    virtual void Prepare(const TPrepared& done) { done(true, {}); }
    // Called on the UI thread when control ends: a desktop session opened by Prepare
    // is closed.
    virtual void Release() {}

    // The desktop's coordinates: the X root window's physical pixels on X11, the
    // compositor's layout (Qt's screen geometry) on Wayland; see
    // base/remote/ScreenMapping.h for a frame's points. Each call is handed to the
    // display server before it returns. Thread-safe.
    virtual void MoveTo(int x, int y) = 0;
    virtual void Button(TButton button, bool down) = 0;
    // A Windows virtual-key code, pressed or released as the key it stands for;
    // codes without a key on this keyboard are ignored (false).
    virtual bool Key(quint8 virtualKey, bool down) = 0;
};

namespace detail {
// The Wayland implementations (linux/WaylandInput.cpp, linux/PortalRemoteDesktop.cpp);
// null with the reason logged when the desktop lacks them.
std::unique_ptr<TInputInjector> OpenWlrootsInjector();
std::unique_ptr<TInputInjector> OpenPortalInjector();
} // namespace detail

} // namespace qem::platform
