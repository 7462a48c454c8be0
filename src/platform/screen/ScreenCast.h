// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The desktop portal's screen cast (org.freedesktop.portal.ScreenCast): a session
// that records one monitor into a PipeWire stream. The desktop may ask the user
// which monitor to share the first time; the restore token it hands back lets a
// later session skip that question. The steps answer on the UI thread.
#include "platform/screen/PipeWireStream.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>

class QTimer;

namespace qem::platform {

class TPortalScreenCast : public QObject {
    Q_OBJECT
public:
    enum class TStage { Idle, Creating, Selecting, Starting, Opening, Streaming, Failed };

    explicit TPortalScreenCast(QObject* parent = nullptr);
    ~TPortalScreenCast() override; // closes the portal's session

    // True when the session bus has a portal with the ScreenCast interface.
    static bool Available();

    // CreateSession, SelectSources (one monitor, kept until revoked, restoreToken
    // when there is one), Start, OpenPipeWireRemote, then the PipeWire stream of
    // the monitor. Ends in streaming() or failed() (once, with the step and the
    // portal's answer in words for the log). Only from Idle.
    void Start(const QString& restoreToken);

    TStage Stage() const { return stage_; }
    // The portal's answer code of the step that failed (0: no answer, an error).
    uint FailedCode() const { return failedCode_; }
    // The stream while streaming, else null.
    TPipeWireStream* Stream() const { return stream_.get(); }

signals:
    void streaming();
    void failed(const QString& why);
    // The desktop handed out a token for the next session (keep it in the settings).
    void restoreTokenChanged(const QString& token);

private slots:
    void onResponse(uint code, const QVariantMap& results);

private:
    using TAnswer = std::function<void(const QVariantMap& results)>;
    // A portal method that answers through a Request object: args, then the
    // options with a handle token added; answer runs on code 0.
    void request(const QString& method, QVariantList args, QVariantMap options, TAnswer answer);
    void listenAt(const QString& path);
    void unlisten();
    void fail(const QString& why, uint code = 0);
    void openRemote(quint32 nodeId);

    TStage stage_ = TStage::Idle;
    QString session_;
    QString restoreToken_;
    QString requestPath_;
    QString method_;
    TAnswer answer_;
    uint failedCode_ = 0;
    quint32 serial_ = 0;
    QTimer* timeout_ = nullptr;
    std::unique_ptr<TPipeWireStream> stream_;
};

// The node ids of a Start answer's "streams" (a(ua{sv})), in order.
QList<quint32> StreamNodes(const QVariant& streams);

} // namespace qem::platform
