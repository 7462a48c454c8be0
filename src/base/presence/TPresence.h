// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TPresence: who is on the network. Announces the local user (online, offline,
// information, refresh requests), takes in the announcements of others (types 3,
// 4, 5 and 6), keeps the registry of users and the online count, the local
// status and signature, the manual refresh, and fetches the head pictures and
// photos colleagues name, one at a time, into UserHead.
//
// Runs on the core's thread. Registers its types with the core's dispatcher.
#include "base/net/NetLog.h"
#include "base/protocol/TUserAdmission.h"
#include "base/protocol/Records.h"
#include "base/protocol/TMsgType.h"
#include "base/protocol/TUserList.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <memory>

namespace qem {

class TQemCore;
class TFileSendClient;
struct TIncoming;

// Local status values.
enum TUserStatus { kStatusOnline = 1, kStatusAway = 2, kStatusBusy = 3, kStatusWorking = 4, kStatusInvisible = 5 };

class TPresence : public QObject {
    Q_OBJECT
public:
    explicit TPresence(TQemCore& core, QObject* parent = nullptr);
    ~TPresence() override;

    // The users of the store, the local one with the identity found at start.
    void LoadUsers();
    // After the endpoints: the head picture client and (when the copy announces
    // itself) the timers of the login announcement and the periodic information.
    void Start(bool announce);
    void Stop();

    TUserList& Users() { return users_; }
    const TUserList& Users() const { return users_; }
    TUserObject* LocalUser() const;
    int OnlineCount() const { return onlineCount_; }
    int Status() const { return status_; }

    // Online, RefreshRequest or UserInfo to the broadcast address, or to one address.
    void Announce(TMsgType type);
    void AnnounceTo(TMsgType type, const QString& ip);
    void AnnounceOffline();   // a bare Offline to the broadcast address
    // Takes in a user's information; true when the user came online by it.
    bool AddOrUpdateUser(TUserInfo info);
    bool SetOffline(const QByteArray& key);
    // A known sender of a message is online at sourceIp: false for unknown
    // senders (their message is dropped), true for the local user.
    bool TouchSender(const QByteArray& key, const QString& sourceIp);
    void SetStatus(int status);
    // Stores the signature (at most 80 GBK bytes; longer text is refused: false).
    bool SetSignature(const QByteArray& sign);
    // Stores the local user's entry as it stands, with remark as its own note
    // (kept for the later writes of the entry); false when the store refused.
    bool SaveLocalUser(const QByteArray& remark);
    const QByteArray& LocalRemark() const { return localRemark_; }
    // The manual refresh; false when the previous one (or the start) is less than
    // 10 seconds ago.
    bool Refresh();
    bool Refreshing() const { return refreshing_; }

    // Whether a name from a peer is a plain file name (no separators, no "." or "..").
    static bool IsPlainFileName(const QByteArray& name);

signals:
    void userAdded(const QByteArray& key);        // a user came online (new or known)
    void userChanged(const QByteArray& key);      // an online user's data changed
    void userOffline(const QByteArray& key);
    void onlineCountChanged(int count);
    void statusChanged(int status);
    void localUserChanged();
    void refreshStarted();
    void refreshFinished();
    // An online/offline notice for the corner pop-up (kind 3).
    void presenceNotice(const QString& title, const QByteArray& text, const QByteArray& key);
    // A head picture or photo of a user arrived in UserHead.
    void headDownloaded(const QByteArray& key, int purpose);

private:
    void onAnnouncement(const TIncoming& in);
    void onOffline(const TIncoming& in);
    void onLoginTimer();
    void onCheckNetTimer();
    void onRefreshListTimer();
    bool isConnected() const;
    void saveUser(const TUserInfo& info, bool isSelf);
    void queueHeadDownload(const TUserObject& user, const QByteArray& fileName, int purpose);
    void nextHeadDownload();
    void forgetSilentUsers(qint64 nowMs);

    TQemCore& core_;
    TUserList users_;
    int status_ = kStatusOnline;
    int onlineCount_ = 1;
    QByteArray localRemark_;   // the local user's note (UserRemark of the is-self row)
    quint64 droppedUnknown_ = 0;
    bool refreshing_ = false;
    QElapsedTimer sinceRefresh_;
    TUserAdmission admission_;
    TDropLog userKeyDrops_{"user list"};
    qint64 lastForgetMs_ = 0;
    static constexpr qint64 kMaxHeadPictureBytes = 1 << 20;
    static constexpr int kHeadDownloadDeadlineMs = 20000;
    std::unique_ptr<TFileSendClient> headClient_;
    struct THeadRequest {
        QByteArray Ip, FileName;
        int UserIndex = 0, Purpose = 0;
        bool operator==(const THeadRequest&) const = default;
    };
    QList<THeadRequest> headQueue_;

    QTimer tmrLogin_;
    QTimer tmrCheckIntNet_;
    QTimer tmrRefreshFriend_;
    QTimer tmrRefreshList_;
};

} // namespace qem
