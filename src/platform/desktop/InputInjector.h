// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Synthetic mouse and keyboard input on the local desktop, for replaying a remote
// colleague's input. X11: the XTEST extension on a connection of its own (so it
// may be used from any one thread at a time, not only the UI thread).
#include <QString>

#include <memory>

namespace qem::platform {

class TInputInjector {
public:
    enum class TButton { Left, Right, Middle };

    // display: the X display to act on (empty: $DISPLAY). Null when there is no
    // X server or it lacks XTEST; the reason is logged.
    static std::unique_ptr<TInputInjector> Open(const QString& display = {});
    virtual ~TInputInjector() = default;

    // The desktop's physical coordinates (the X root window's; see
    // base/remote/ScreenMapping.h for a frame's points). Each call is delivered before it
    // returns (the connection is flushed). Thread-safe.
    virtual void MoveTo(int x, int y) = 0;
    virtual void Button(TButton button, bool down) = 0;
    // A Windows virtual-key code, pressed or released as the key it stands for;
    // codes without a key on this keyboard are ignored (false).
    virtual bool Key(quint8 virtualKey, bool down) = 0;
};

} // namespace qem::platform
