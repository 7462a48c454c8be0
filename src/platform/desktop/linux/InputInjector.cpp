// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/InputInjector.h"

#include "platform/desktop/DisplaySession.h"

#include "platform/desktop/VirtualKeys.h"

#include "platform/Logging.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <mutex>
#include <set>

namespace qem::platform {
namespace {

class TXTestInjector final : public TInputInjector {
public:
    explicit TXTestInjector(Display* display) : display_(display) {}
    ~TXTestInjector() override { XCloseDisplay(display_); }

    const char* Kind() const override { return "xtest"; }

    // Nothing stays pressed once control ends.
    void Release() override
    {
        std::lock_guard lock(mutex_);
        for (unsigned key : keysDown_) XTestFakeKeyEvent(display_, key, False, CurrentTime);
        for (unsigned button : buttonsDown_) XTestFakeButtonEvent(display_, button, False, CurrentTime);
        keysDown_.clear();
        buttonsDown_.clear();
        XFlush(display_);
    }

    void MoveTo(int x, int y) override
    {
        std::lock_guard lock(mutex_);
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        XFlush(display_);
    }
    void Button(TButton button, bool down) override
    {
        const unsigned number = button == TButton::Left ? 1 : button == TButton::Middle ? 2 : 3;
        std::lock_guard lock(mutex_);
        XTestFakeButtonEvent(display_, number, down ? True : False, CurrentTime);
        if (down) buttonsDown_.insert(number);
        else buttonsDown_.erase(number);
        XFlush(display_);
    }
    bool Key(quint8 virtualKey, bool down) override
    {
        const quint32 keysym = KeysymOfVirtualKey(virtualKey);
        if (!keysym) return false;
        std::lock_guard lock(mutex_);
        const KeyCode code = XKeysymToKeycode(display_, keysym);
        if (!code) return false;
        XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
        if (down) keysDown_.insert(code);
        else keysDown_.erase(code);
        XFlush(display_);
        return true;
    }

private:
    std::mutex mutex_;
    Display* display_;
    std::set<unsigned> keysDown_, buttonsDown_;
};

} // namespace

std::unique_ptr<TInputInjector> TInputInjector::Open(const QString& display)
{
    if (display.isEmpty() && CurrentSession() == TDisplaySession::Wayland) {
        // XTEST would reach the XWayland clients only, never the desktop: the
        // compositor's own virtual devices where it has them, else the portal.
        if (auto injector = detail::OpenWlrootsInjector()) return injector;
        if (auto injector = detail::OpenPortalInjector()) return injector;
        qCWarning(lcGui) << "remote input cannot be replayed: this Wayland desktop has neither virtual input"
                            " devices nor a RemoteDesktop portal";
        return nullptr;
    }
    const QByteArray name = display.toLocal8Bit();
    Display* d = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
    if (!d) {
        qCWarning(lcGui) << "remote input cannot be replayed: no X display" << display;
        return nullptr;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
        qCWarning(lcGui) << "remote input cannot be replayed: the X server lacks XTEST";
        XCloseDisplay(d);
        return nullptr;
    }
    return std::make_unique<TXTestInjector>(d);
}

} // namespace qem::platform
