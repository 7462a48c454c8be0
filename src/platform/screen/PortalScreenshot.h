// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The desktop portal's screenshot (org.freedesktop.portal.Screenshot) on the
// session bus: how a Wayland session lets a program read the screen. One request
// at a time; the answer comes back on the UI thread.
#include "platform/desktop/ScreenGrab.h" // the picture type only

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

class QTimer;

namespace qem::platform {

class TPortalScreenshot : public QObject {
    Q_OBJECT
public:
    using TDone = std::function<void(const TScreenGrab&)>;

    explicit TPortalScreenshot(QObject* parent = nullptr);
    ~TPortalScreenshot() override;

    // True when the session bus has a portal with the Screenshot interface.
    static bool Available();

    // Asks for a picture of the whole desktop, cut to the primary screen and
    // scaled to its logical size, as GrabPrimaryScreen gives it. Non-interactive
    // first; when the portal refuses that (some desktops ask the user the first
    // time), interactively once when allowInteractive. done runs exactly once
    // (also on a time-out or a refusal, with the reason) unless this object is
    // destroyed first. False, and done not called, while a request runs.
    bool Request(TDone done, bool allowInteractive = true);
    bool Busy() const { return static_cast<bool>(done_); }

private slots:
    void onResponse(uint code, const QVariantMap& results);

private:
    void send(bool interactive);
    void listenAt(const QString& path);
    void unlisten();
    void finish(const TScreenGrab& grab);

    TDone done_;
    bool interactive_ = false;
    bool allowInteractive_ = true;
    QString requestPath_;
    QTimer* timeout_ = nullptr;
    quint32 serial_ = 0;
};

// The picture of a finished portal request, made into what GrabPrimaryScreen gives:
// the primary screen's part of the whole desktop, at its logical size (the whole
// desktop as it comes in a program without a QGuiApplication).
QImage FitToPrimaryScreen(const QImage& desktop);

} // namespace qem::platform
