// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The shared screen on a Wayland desktop, for remote assistance: the screen cast
// portal's PipeWire stream where the desktop can start one; else (no screen cast
// portal, the session refused to start, the stream broke) non-interactive portal
// screenshots, one request at a time, so pictures follow the sharing rate as far
// as the desktop keeps up. The reason for falling back is logged once.
#include "platform/screen/PortalScreenshot.h"
#include "platform/screen/ScreenCast.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <memory>

namespace qem::platform {

class TScreenFrames : public QObject {
    Q_OBJECT
public:
    enum class TSource { None, Starting, Stream, Screenshots };

    // restoreToken: the desktop's token of an earlier session (may be empty).
    explicit TScreenFrames(const QString& restoreToken = {}, QObject* parent = nullptr);
    ~TScreenFrames() override;

    // Called at every sharing tick: the newest picture of the screen (RGB32), null
    // while none came yet. The first call starts the screen cast.
    QImage Next();

    TSource Source() const { return source_; }
    // Why the screenshots are used (empty while they are not).
    QString FallbackReason() const { return fallbackReason_; }
    // The screen cast (for tests and the log), null once fallen back.
    const TPortalScreenCast* Cast() const { return cast_.get(); }

signals:
    // The desktop handed out a token for the next session: keep it.
    void restoreTokenChanged(const QString& token);
    void sourceChanged(TSource source);

private:
    void fallBack(const QString& why);
    QImage nextScreenshot();

    QString restoreToken_;
    TSource source_ = TSource::None;
    QString fallbackReason_;
    std::unique_ptr<TPortalScreenCast> cast_;
    std::unique_ptr<TPortalScreenshot> shots_;
    QImage latestShot_;
    bool asked_ = false;
    bool reported_ = false;
};

// The environment names a Wayland desktop session and a session bus: for a
// program without a Qt display of its own (qemctl).
bool WaylandDesktopAround();

} // namespace qem::platform
