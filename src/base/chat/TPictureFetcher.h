// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TPictureFetcher: fetches the pictures a colleague's messages reference into
// QemData/ReceiveFace, one at a time through a file client of its own, each from
// the file server of the colleague who sent it (named per item: a group's messages
// come from many senders). One per conversation view; the views show what it
// reports, qemctl reports it as events.
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace qem {

class TQemCore;
class TFileSendClient;

class TPictureFetcher : public QObject {
    Q_OBJECT
public:
    // Who sent the pictures: a known colleague's key (its address is looked up when
    // the fetch starts) or, without one, the address the message came from.
    struct TSender {
        QByteArray Key;
        QString Ip;
    };
    // partnerKey: the sender of Fetch without one (a one-to-one conversation).
    explicit TPictureFetcher(TQemCore& core, const QByteArray& partnerKey = {}, QObject* parent = nullptr);
    ~TPictureFetcher() override;

    // The picture references of chat text (emoticons are not pictures).
    static QList<QByteArray> PictureReferences(const QByteArray& chatText);
    // The local file a reference is fetched into; empty for references that name
    // no file ("", ".", "..").
    QString LocalPathOf(const QByteArray& reference) const;
    // Queues the references (empty ones skipped) and starts fetching.
    void Fetch(const QList<QByteArray>& references);
    void Fetch(const QList<QByteArray>& references, const TSender& from);
    int Queued() const { return int(queue_.size()); }
    bool Busy() const;
    // Stops without reports (the conversation goes away).
    void Abort();

signals:
    // One per queued reference, in order: ok false for a failed fetch (the file
    // then is missing or partial) or a refused one (the name holds a picture
    // another sender sent, which stays as it was).
    void fetched(const QByteArray& reference, const QString& localPath, bool ok);

private:
    void next();
    void onEnd(int result);

    TQemCore& core_;
    QByteArray key_;
    std::unique_ptr<TFileSendClient> client_;
    struct TItem {
        QByteArray Reference;
        QString LocalPath;
        TSender From;
        bool Refused = false; // the name belongs to another sender's picture
    };
    QList<TItem> queue_;
    TItem current_;
    bool running_ = false;
};

} // namespace qem
