// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Receiving offered files and folders of one conversation: one download at a
// time through a file client of its own, the stored notices of each step, and
// the lists of items waiting and received that the conversation keeps. The chat
// window shows what this reports; qemctl drives it directly.
#include "base/transfer/OfferText.h"

#include <QObject>
#include <QString>

#include <memory>

namespace qem {

class TQemCore;
class TFileSendClient;

class TFileReceiver : public QObject {
    Q_OBJECT
public:
    TFileReceiver(TQemCore& core, const QByteArray& partnerKey, QObject* parent = nullptr);
    ~TFileReceiver() override;

    // Starts receiving one offered item into target (a file path for a file; the
    // folder that will hold the folder's contents for a folder, created when
    // missing) and stores the notice of the start. False, doing nothing, while
    // another download runs, for an unknown partner or an empty target. Once
    // started, the outcome is always reported by ended (at once when the folder
    // cannot be made).
    bool Receive(const TOfferItem& item, const QString& target);
    bool Busy() const;
    // Stops the running download (reported as cancelled) and stores the notice.
    void StopReceiving();
    // Cancels the running download (reported as cancelled) without the notice of
    // StopReceiving: the conversation is being closed.
    void Cancel();
    // Stops without notices (the conversation goes away).
    void Abort();
    // Result of the last download: -1 while running, else 0 failed, 1 completed, 2 cancelled.
    int LastResult() const { return result_; }

    // The items waiting and received, as the partner's entry keeps them.
    QList<TFileListRow> Pending() const;
    QList<TFileListRow> Received() const;
    void RemovePending(const QByteArray& wirePath);

signals:
    void begin(qint64 total);
    void progress(qint64 bytes, qint64 total);
    void ended(int result, const QString& target, const QByteArray& caption);

private:
    void onEnd(int result, const QString& target);

    TQemCore& core_;
    QByteArray key_;
    std::unique_ptr<TFileSendClient> client_;
    TOfferItem current_;
    QString target_;
    qint64 total_ = 0;
    int result_ = 0;
};

} // namespace qem
