#pragma once
// TQemCore: the running copy without a screen. It owns the store, the three
// network endpoints, the registries of users, the unread queue and the recent
// contacts, runs the timers of the main window, and is the dispatcher of every
// incoming message. The desktop program's windows only show what it keeps and
// call it; qemctl drives the very same object from the command line.
//
// Everything here runs on the thread that created the object (the UI thread).
#include "base/app/TDataPaths.h"
#include "base/net/Datagram.h"
#include "base/protocol/Records.h"
#include "base/protocol/TDispatcher.h"
#include "base/protocol/TRecentContacts.h"
#include "base/protocol/TUnreadQueue.h"
#include "base/net/NetLog.h"
#include "base/protocol/TUserAdmission.h"
#include "base/protocol/TUserList.h"
#include "base/store/TDMOperate.h"
#include "base/store/TQemSysInfo.h"
#include "base/transfer/OfferText.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace qem {

class TUdpObject;
class TUdpPicObject;
class TFileSendServer;
class TFileSendClient;
class TPhoneBook;
class TGroupService;
class TUpdateService;

struct TQemOptions {
    QString Home;                 // program folder (--home); empty: resolved as usual
    QString Ip;                   // local address (--ip); empty: the first one found
    QByteArray UserKey;           // --user-key; empty: the network card's
    QString Name;                 // display name (stored; empty: the stored one, else the computer name)
    quint16 UdpPort = 21111;
    quint16 FilePort = 21112;
    quint16 PicPort = 21113;
    std::chrono::milliseconds AckTimeout{8000};
    QByteArray Version = "1.0.0.0";   // the program version announced to peers
    bool Presence = true;             // announce on the network (off for one-shot commands)
    std::chrono::milliseconds RefreshFriendInterval{300000};   // periodic presence and group re-announcement
    std::chrono::milliseconds GroupAnnounceInterval{3000};     // between two groups re-announced
};

// Local status values.
enum TUserStatus { kStatusOnline = 1, kStatusAway = 2, kStatusBusy = 3, kStatusWorking = 4, kStatusInvisible = 5 };

class TQemCore : public QObject {
    Q_OBJECT
public:
    explicit TQemCore(TQemOptions options, QObject* parent = nullptr);
    ~TQemCore() override;

    // The start-up sequence without windows: folders, database, settings,
    // identity, registries, endpoints, timers, unread queue. On failure returns
    // false with the message a user is shown (nothing was announced).
    bool Start(QString* error);
    // Announces the user offline (when started) and tears everything down. Runs once.
    void Close();
    bool Started() const { return started_; }
    // The program version announced to peers.
    const QByteArray& Version() const { return options_.Version; }
    TUpdateService* Updates() const { return updates_.get(); }

    // ---- identity and state ---------------------------------------------------
    const QByteArray& LocalKey() const { return localKey_; }
    const QString& LocalIp() const { return localIp_; }
    const QByteArray& ComputerName() const { return computerName_; }
    const QString& BroadcastAddress() const { return broadcast_; }
    QByteArray DisplayName() const;
    int LocalStatus() const { return status_; }
    const TDataPaths& Paths() const { return paths_; }
    TDMOperate& Store() { return store_; }
    TQemSysInfo& Settings() { return settings_; }
    TUserList& Users() { return users_; }
    TUserObject* LocalUser() const { return users_.Find(localKey_); }
    int OnlineCount() const { return onlineCount_; }
    TUnreadQueue& Unread() { return unread_; }
    TRecentContacts& Recent() { return recent_; }
    // The phone book and the extension list (after Start).
    TPhoneBook& PhoneBook() { return *phoneBook_; }
    TGroupService* Groups() const { return groups_.get(); }
    TUdpObject* Engine() const { return udp_.get(); }
    TUdpPicObject* PictureEngine() const { return pic_.get(); }
    TFileSendServer* FileServer() const { return fileServer_.get(); }
    quint16 FilePort() const { return options_.FilePort; }
    // The address outgoing connections leave from: the one given in the options,
    // else none (the system picks by route).
    const QString& BindAddress() const { return options_.Ip; }

    // Set by the desktop program: whether the chat window of a user exists and
    // is showing. Without windows (qemctl) every arrival is queued as unread.
    std::function<bool(const QByteArray& key)> IsChatShowing;

    // ---- sending ------------------------------------------------------------------
    // The sending convention: channel 201, reserved flag 0, the peers' port, the
    // current message number (then advanced). Packing 1 unless told.
    void SendMessage(const QString& ip, const QByteArray& waitKey, const TMessage& message, quint8 packing = 1);
    TMsgHead BuildHead(TMsgType type, const QByteArray& targetKey = {}) const;
    // The GroupIDs of the groups the local user is in, each followed by ",".
    QByteArray LocalGroupIds();

    // ---- presence -------------------------------------------------------------------
    void Announce(int type);          // 3 online, 5 refresh request, 6 information
    // The same record sent to one address only (6 answers an announcement).
    void AnnounceTo(int type, const QString& ip);
    void AnnounceOffline();           // a bare type 4 to the broadcast address
    bool AddOrUpdateUser(TUserInfo info);
    bool SetOffline(const QByteArray& key);
    bool TouchSender(const QByteArray& key, const QString& sourceIp);
    void SetStatus(int status);
    void SetSignature(const QByteArray& sign);
    // The manual refresh; false when the previous one (or the start) is less than
    // 10 seconds ago.
    bool Refresh();
    bool Refreshing() const { return refreshing_; }

    // ---- conversations -----------------------------------------------------------
    enum class SendResult { Sent, Offline, Empty, TooLong, UnknownUser };
    // Sends chat text (picture references already rewritten) to a user: refuses an
    // offline partner, an empty text (unless offerSent) and one over 1000 bytes
    // after trimming; stores it as sent and read; the acknowledgement is awaited.
    SendResult SendChat(const QByteArray& key, const QByteArray& chatText, const TFontInfo& font,
                        bool offerSent = false);
    // Sends a shake and stores its notice. No online test is made.
    bool SendShake(const QByteArray& key);
    // Stores a notice row ("消息：" + text, picture references as [表情n]/[图片x])
    // unread for the conversation with key.
    bool StoreNotice(const QByteArray& key, const QByteArray& text, qint32 colour = 0x545454);
    // A conversation is opened: its unread entry goes.
    void ConversationOpened(const QByteArray& key);
    // The unread rows of a conversation, in ID order, marked read afterwards.
    std::vector<TTalkRow> TakeUnreadRows(const QByteArray& key);
    void AddRecent(const QByteArray& key, const QByteArray& name, bool isGroup);
    // Queues a message that no window shows (sound, tray, flashing, pop-up).
    void QueueUnread(const QByteArray& key, bool popupAllowed, int kind, const QByteArray& name,
                     const QByteArray& text);

    // ---- files in conversations -----------------------------------------------------
    // Checks one path as an item to offer; on refusal gives the message text.
    static bool CheckOfferPath(const QString& path, TOfferItem& item, QString* refusal);
    // Whether a folder path names a whole disk (the file-system root).
    static bool IsWholeDiskPath(const QString& path);
    // Sends an offer of the items (in the order given) to an online user, stores its
    // notice and lets the file server serve them. False when the user is unknown or offline.
    bool SendOffer(const QByteArray& key, const QList<TOfferItem>& items);
    // Refuses offered items (one caption, or several joined with "、" for a refusal
    // of all) and stores the notice.
    bool RefuseOffer(const QByteArray& key, const QList<QByteArray>& captions, bool all);
    // Withdraws an offered path from the file server (removed from the list unsent).
    void WithdrawOffer(const QString& nativePath);
    // Whether the file server may serve path (what was offered, and own data folders).
    bool MayServe(const QString& path, bool folder) const;

    // ---- the dispatcher ---------------------------------------------------------------
    // Services register the message types they handle here; Dispatch passes every
    // incoming message to the handlers of its type.
    TDispatcher& Dispatcher() { return dispatcher_; }
    void Dispatch(qint32 channel, const QString& sourceIp, const TMessage& message);
    void DeliveryFailed(const QByteArray& waitKey, const QByteArray& text, const TMsgHead& head);

    // The text of a notice as stored and shown: "消息：" + text with references spelled out.
    static QByteArray NoticeText(const QByteArray& text);

signals:
    void ready();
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
    // A chat message was stored for the conversation with key.
    void chatMessage(const QByteArray& key, const QByteArray& name, const QString& ip, const QByteArray& text);
    // New unread rows for a conversation whose window is showing: it should show
    // them (TakeUnreadRows) and flash.
    void conversationRows(const QByteArray& key);
    void shakeReceived(const QByteArray& key);
    void offerReceived(const QByteArray& key, const QList<TOfferItem>& items);
    void offerRefused(const QByteArray& key, const QByteArray& text);
    // A chat message (type 1) or offer (type 2) was not acknowledged.
    void sendFailed(const QByteArray& key, int type, const QByteArray& text);
    void unreadChanged();
    // popup: whether the corner pop-up should show (allowed for this message and
    // S_PopMsg on).
    void unreadQueued(const QByteArray& key, int kind, const QByteArray& name, const QByteArray& text,
                      bool popup);
    void recentChanged();
    // The file server's events for conversation files of a known colleague.
    void serveBegin(const QByteArray& key, const QString& path, qint64 total);
    void serveProgress(const QByteArray& key, qint64 bytes);
    void serveEnded(const QString& peerIp, const QString& path, int purpose, int status);
    // A head picture or photo of a user arrived in UserHead.
    void headDownloaded(const QByteArray& key, int purpose);

private:
    void startTimers();
    void onLoginTimer();
    void onCheckNetTimer();
    void onRefreshFriendTimer();
    void onRefreshListTimer();
    bool isConnected() const;
    void loadUsers();
    void reloadUnread();
    void loadRecent();
    void onServerBegin(const QString& path, const QString& peerIp, qint64 total, int purpose);
    void onServerProgress(const QString& peerIp, qint64 bytes, int purpose);
    void onServerEnd(const QString& path, const QString& peerIp, qint64 status, int purpose);
    void notifyConversation(const QByteArray& key, const QByteArray& name, const QByteArray& text);
    void onChatMessage(const QString& sourceIp, const TMessage& m);
    void onShake(const TMessage& m);
    void onOffer(const TMessage& m);
    void onRefused(const TMessage& m);
    void onPresence(const QString& sourceIp, const TMessage& m);
    // Head pictures and photos of others, fetched one at a time.
    void queueHeadDownload(const TUserObject& user, const QByteArray& fileName, int purpose);
    void nextHeadDownload();
    void forgetSilentUsers(qint64 nowMs);
    static bool IsPlainFileName(const QByteArray& name);

    TQemOptions options_;
    TDataPaths paths_;
    TDMOperate store_;
    TQemSysInfo settings_;
    TUserList users_;
    TUnreadQueue unread_;
    TRecentContacts recent_;
    TMessageCounter counter_;
    TDispatcher dispatcher_;

    QByteArray localKey_;
    QString localIp_;
    QByteArray computerName_;
    QString broadcast_;
    int status_ = kStatusOnline;
    int onlineCount_ = 1;
    bool started_ = false;
    bool closed_ = false;
    bool refreshing_ = false;
    QElapsedTimer sinceRefresh_;

    std::unique_ptr<TUdpObject> udp_;
    std::unique_ptr<TUdpPicObject> pic_;
    std::unique_ptr<TFileSendServer> fileServer_;
    TUserAdmission admission_;
    TDropLog userKeyDrops_{"user list"};
    qint64 lastForgetMs_ = 0;
    static constexpr qint64 kMaxHeadPictureBytes = 1 << 20;
    static constexpr int kHeadDownloadDeadlineMs = 20000;
    std::unique_ptr<TFileSendClient> headClient_;
    std::unique_ptr<TPhoneBook> phoneBook_;
    std::unique_ptr<TGroupService> groups_;
    std::unique_ptr<TUpdateService> updates_;
    QList<QByteArray> headQueue_;                        // "ip"|"target"|"remote"|"index"|"purpose"

    QSet<QString> offeredFiles_;
    QSet<QString> offeredFolders_;

    QTimer tmrLogin_;
    QTimer tmrCheckIntNet_;
    QTimer tmrRefreshFriend_;
    QTimer tmrRefreshList_;
};

} // namespace qem
