// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/screen/ScreenFrames.h"
#include "platform/Logging.h"

#include <QDBusConnection>

namespace qem::platform {

// Inside a desktop session this lets a program with no Qt display of its own decide whether portal
// screen capture is worth trying.
bool WaylandDesktopAround()
{
    // Either signal counts: WAYLAND_DISPLAY being set is enough even when XDG_SESSION_TYPE says
    // something else.
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland");
    // The portals are reached over the session bus, so a Wayland session without a connected bus
    // still answers false.
    return wayland && QDBusConnection::sessionBus().isConnected();
}

TScreenFrames::TScreenFrames(const QString& restoreToken, QObject* parent)
    : QObject(parent), restoreToken_(restoreToken)
{}

TScreenFrames::~TScreenFrames() = default;

QImage TScreenFrames::Next()
{
    switch (source_) {
    case TSource::None: {
        // Starting makes every later tick return a null picture until the cast streams or fails,
        // and it stops a second cast from being created.
        source_ = TSource::Starting;
        cast_ = std::make_unique<TPortalScreenCast>();
        connect(cast_.get(), &TPortalScreenCast::restoreTokenChanged, this, &TScreenFrames::restoreTokenChanged);
        connect(cast_.get(), &TPortalScreenCast::streaming, this, [this] {
            source_ = TSource::Stream;
            emit sourceChanged(source_);
        });
        // Queued: fallBack destroys the cast that emits.
        connect(cast_.get(), &TPortalScreenCast::failed, this, &TScreenFrames::fallBack, Qt::QueuedConnection);
        cast_->Start(restoreToken_);
        emit sourceChanged(source_);
        return {};
    }
    case TSource::Starting: return {};
    case TSource::Stream: {
        QString why;
        // A stream that broke drops to screenshots at once, and this same tick already asks for
        // the first screenshot. That picture is null until the desktop answers.
        if (cast_->Stream()->Failed(&why)) {
            fallBack(why);
            return nextScreenshot();
        }
        return cast_->Stream()->Latest();
    }
    case TSource::Screenshots: return nextScreenshot();
    }
    return {};
}

void TScreenFrames::fallBack(const QString& why)
{
    // A failed() that arrives after the stream check has already fallen back changes nothing, so
    // the warning and sourceChanged come only once.
    if (source_ == TSource::Screenshots) return;
    fallbackReason_ = why;
    qCWarning(lcScreen).noquote() << "screen sharing takes portal screenshots instead of a screen cast:" << why;
    // This destroys the cast that may be emitting failed(), which is why that connection is
    // queued. Cast() is null afterwards.
    cast_.reset();
    source_ = TSource::Screenshots;
    emit sourceChanged(source_);
}

QImage TScreenFrames::nextScreenshot()
{
    if (!shots_) shots_ = std::make_unique<TPortalScreenshot>();
    // Only one request is in flight at a time. While it waits, each tick returns the previous
    // picture, null before the first one arrives.
    if (!shots_->Busy()) {
        // Only the first request may ask the user (some desktops want their consent once).
        shots_->Request(
            [this](const TScreenGrab& grab) {
                if (grab.Picture.isNull()) {
                    // std::exchange sets reported_ and returns its old value, so only the first
                    // unreadable screen is logged.
                    if (!std::exchange(reported_, true))
                        qCWarning(lcScreen) << "screen sharing cannot read the screen:" << grab.Error;
                    return;
                }
                latestShot_ = grab.Picture.convertToFormat(QImage::Format_RGB32);
            },
            !asked_);
        // Every later request passes false, so one TScreenFrames asks the user at most once.
        asked_ = true;
    }
    return latestShot_;
}

} // namespace qem::platform
