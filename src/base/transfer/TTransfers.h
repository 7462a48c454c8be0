// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TTransfers: files and folders in conversations, the sending side and the
// arrivals. Sends offers (FileOffer) and refusals (FileRefused), takes in those
// of colleagues, keeps the offered paths the file server may serve (on disk, so
// offers outlive a restart) and turns the file server's events for
// conversation files into notices and signals.
#include "base/transfer/OfferText.h"
#include "base/transfer/TOfferedPaths.h"

#include <QObject>

namespace qem {

class TQemCore;
struct TIncoming;

class TTransfers : public QObject {
    Q_OBJECT
public:
    explicit TTransfers(TQemCore& core, QObject* parent = nullptr);

    // Reads the offered paths kept from earlier runs (those over 7 days old go).
    void Load();

    // Checks one path as an item to offer; on refusal gives the message text.
    static bool CheckOfferPath(const QString& path, TOfferItem& item, QString* refusal);
    // Whether a folder path names a whole disk (the file-system root).
    static bool IsWholeDiskPath(const QString& path);
    // Sends an offer of the items (in the order given) to an online user, stores its
    // notice (read when noticeRead: nothing shows it, as after a group send) and lets
    // the file server serve them. False when the user is unknown or offline.
    bool SendOffer(const QByteArray& key, const QList<TOfferItem>& items, bool noticeRead = false);
    // Refuses offered items (one caption, or several joined with "、" for a refusal
    // of all) and stores the notice.
    bool RefuseOffer(const QByteArray& key, const QList<QByteArray>& captions, bool all);
    // Withdraws an offered path from the file server (removed from the list unsent).
    void WithdrawOffer(const QString& nativePath);
    // Whether the file server may serve path (what was offered, and own data folders).
    bool MayServe(const QString& path, bool folder) const;
    const TOfferedPaths& Offered() const { return offered_; }
    // The sender's "取消": stops what the colleague is downloading from us in the
    // conversation now; its end is stored as "你取消了文件发送". False when
    // nothing was being sent to that colleague.
    bool CancelServe(const QByteArray& key);

    // The file server's events (on the core's thread).
    void ServerBegin(const QString& path, const QString& peerIp, qint64 total, int purpose);
    void ServerProgress(const QString& peerIp, qint64 bytes, int purpose);
    void ServerEnd(const QString& path, const QString& peerIp, qint64 status, int purpose);

signals:
    void offerReceived(const QByteArray& key, const QList<TOfferItem>& items);
    void offerRefused(const QByteArray& key, const QByteArray& text);
    // The file server's events for conversation files of a known colleague.
    void serveBegin(const QByteArray& key, const QString& path, qint64 total);
    void serveProgress(const QByteArray& key, qint64 bytes);
    void serveEnded(const QString& peerIp, const QString& path, int purpose, int status);

private:
    void onOffer(const TIncoming& in);
    void onRefused(const TIncoming& in);
    void keepOffered(bool ok);

    TQemCore& core_;
    TOfferedPaths offered_;
};

} // namespace qem
