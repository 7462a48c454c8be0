// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Remote input through the desktop portal's RemoteDesktop session (GNOME, KDE):
// CreateSession, SelectDevices (pointer and keyboard, restored with the token of
// the last session where the desktop supports it), SelectSources on the same
// session for a monitor stream so that the pointer can be placed absolutely,
// Start. The desktop may ask its user at Start; input before that is dropped.
#include "platform/desktop/InputInjector.h"

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QVariantMap>

#include <mutex>

class QTimer;

namespace qem::platform {

class TPortalRemoteDesktop : public QObject, public TInputInjector {
    Q_OBJECT
public:
    TPortalRemoteDesktop();
    ~TPortalRemoteDesktop() override;

    // True when the session bus has a RemoteDesktop portal offering pointer and keyboard.
    static bool Available();

    const char* Kind() const override { return "portal"; }
    void Prepare(const TPrepared& done) override;
    void Release() override;
    void MoveTo(int x, int y) override;
    void Button(TButton button, bool down) override;
    bool Key(quint8 virtualKey, bool down) override;

private slots:
    void onResponse(uint code, const QVariantMap& results);

private:
    enum class TStep { Idle, Creating, SelectingDevices, SelectingSources, Starting, Started };
    void request(const QString& interface, const QString& method, const QList<QVariant>& args, const QString& token);
    void finish(bool ready, const QString& reason);
    void closeSession();
    void notify(const QString& method, const QList<QVariant>& args);

    TStep step_ = TStep::Idle;
    TPrepared done_;
    QString requestPath_;
    QTimer* timeout_ = nullptr;

    // Read by the thread that replays input.
    mutable std::mutex mutex_;
    QString session_;
    bool started_ = false;
    quint32 stream_ = 0; // the monitor stream's node, 0 without one
    QRect streamArea_; // where the stream lies on the desktop
    QPoint pointer_; // where relative motion left the pointer
    bool pointerKnown_ = false;
};

} // namespace qem::platform
