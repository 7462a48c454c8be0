// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TQemCore: the running copy without a screen. It assembles the store, the
// settings, the identity, the three network endpoints, the dispatcher and the
// feature services, and nothing else: each feature is a service that owns its
// state, registers the message types it handles with the dispatcher and
// announces its changes as Qt signals.
//
//   Presence()       users, announcements, status, signature, refresh, head pictures
//   Conversations()  one-to-one chat, notices, unread queue, recent contacts
//   Shakes()         window shakes
//   Transfers()      offers, refusals, the offered paths, the file server's events
//   Shares()         the shared-file catalogue, local and the colleagues' answers
//   Remote()         remote assistance: sharing the screen, viewing it, input events
//
// The desktop program's windows only show what the services keep and call them;
// qemctl drives the very same object from the command line. Everything here runs
// on the thread that created the object (the UI thread).
#include "base/app/TDataPaths.h"
#include "base/chat/TConversations.h"
#include "base/net/Datagram.h"
#include "base/net/PicDatagram.h"
#include "base/net/TPicRoutes.h"
#include "base/presence/TPresence.h"
#include "base/protocol/Records.h"
#include "base/protocol/TDispatcher.h"
#include "base/store/TDMOperate.h"
#include "base/store/TQemSysInfo.h"
#include "base/transfer/TTransfers.h"

#include <QObject>
#include <QStringList>

#include <chrono>
#include <memory>

namespace qem {

class TUdpObject;
class TUdpPicObject;
class TFileSendServer;
class TPhoneBook;
class TGroupService;
class TUpdateService;
class TShares;
class THistoryService;
class TReceivedPictures;
class TDesktopShortcuts;
class TDesktopMemory;
class TRemoteAssist;
class TPrivacy;
struct TStreamTrust;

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
    QStringList Also;                 // --also: extra addresses broadcasts also go to (this run only)
    bool Plain = false; // run without private conversations, as a copy that never heard of them
};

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

    // ---- the services ------------------------------------------------------------------
    TPresence& Presence() { return presence_; }
    TConversations& Conversations() { return conversations_; }
    TShakes& Shakes() { return shakes_; }
    TTransfers& Transfers() { return transfers_; }
    // Made in Start (null before).
    TGroupService* Groups() const { return groups_.get(); }
    TUpdateService* Updates() const { return updates_.get(); }
    TShares* Shares() const { return shares_.get(); }
    TRemoteAssist* Remote() const { return remote_.get(); }
    // Private conversations (made in Start; null when the copy runs plain).
    TPrivacy* Privacy() const { return privacy_.get(); }
    // The phone book and the extension list (after Start).
    TPhoneBook& PhoneBook() { return *phoneBook_; }
    THistoryService& History() { return *history_; }
    // Who owns each picture name in ReceiveFace (after Start).
    TReceivedPictures& ReceivedPictures() { return *receivedPictures_; }
    TDesktopShortcuts& Shortcuts() { return *shortcuts_; }
    // Remembered file-dialog folders and once-only hints, kept in the store.
    TDesktopMemory& DesktopMemory();

    // ---- identity, store, settings, endpoints --------------------------------------------
    const TQemOptions& Options() const { return options_; }
    const QByteArray& LocalKey() const { return localKey_; }
    const QString& LocalIp() const { return localIp_; }
    const QByteArray& ComputerName() const { return computerName_; }
    const QString& BroadcastAddress() const { return broadcast_; }
    QByteArray DisplayName() const;
    const TDataPaths& Paths() const { return paths_; }
    TDMOperate& Store() { return store_; }
    // The settings as read at start and changed through the Set... calls below.
    TQemSysInfo& Settings() { return settings_; }
    TUdpObject* Engine() const { return udp_.get(); }
    TUdpPicObject* PictureEngine() const { return pic_.get(); }
    TFileSendServer* FileServer() const { return fileServer_.get(); }
    // How file transfer connections with colleagues are sealed; give it to every
    // file transfer client (valid from construction, plain until Start).
    std::shared_ptr<const TStreamTrust> StreamTrust() const { return streamTrust_; }
    quint16 FilePort() const { return options_.FilePort; }
    // The address outgoing connections leave from: the one given in the options,
    // else none (the system picks by route).
    const QString& BindAddress() const { return options_.Ip; }
    // Shorthands for the presence service's registry.
    TUserList& Users() { return presence_.Users(); }
    TUserObject* LocalUser() const { return presence_.LocalUser(); }

    // ---- changes of settings: stored once, then settingsChanged --------------------------
    // The change applies to this run either way; false when the store refused the
    // write (reported through storeFailed).
    [[nodiscard]] bool SetSettings(const TQemSysInfo& settings);
    [[nodiscard]] bool SetComposeFont(const TStoreFont& font);
    [[nodiscard]] bool SetSendType(int sendType);
    // The main window's page order (S_WinArray); empty when none was saved.
    QByteArray PageOrder();
    [[nodiscard]] bool SetPageOrder(const QByteArray& winArray);
    // Extra addresses (other subnets' broadcast addresses or single hosts) that
    // every broadcast also goes to: the stored ones and those of the options.
    QStringList AlsoAddresses() const;
    const QStringList& StoredAlsoAddresses() const { return storedAlso_; }
    [[nodiscard]] bool SetAlsoAddresses(const QStringList& addresses);

    // ---- store failures -------------------------------------------------------------------
    // A store write failed: logged every time; reported to the user (storeFailed)
    // once, and again only after a later write went through.
    void ReportStoreFailure(const QString& what);
    // Passes ok on; a failed write is reported with the store's reason.
    bool CheckStoreWrite(bool ok, const char* operation);
    // Writes of one turn of the event loop share one transaction, committed when
    // the turn ends (or before, see TDMOperate::kMaxBatchMs); this commits now,
    // for those who tell the outside what is stored.
    bool CommitStore();

    // ---- sending -------------------------------------------------------------------------
    // The sending convention: channel 201, reserved flag 0, the peers' port, the
    // current message number (then advanced). Packing 1 unless told.
    void SendMessage(const QString& ip, const QByteArray& waitKey, const TMessage& message, quint8 packing = 1);
    TMsgHead BuildHead(TMsgType type, const QByteArray& targetKey = {}) const;
    // The GroupIDs of the groups the local user is in, each followed by ",".
    QByteArray LocalGroupIds();

    // ---- the dispatcher ---------------------------------------------------------------
    // Services register the message types they handle here; Dispatch passes every
    // incoming message to the handlers of its type.
    TDispatcher& Dispatcher() { return dispatcher_; }

    // ---- the picture stream ---------------------------------------------------------------
    // Services register the picture kinds they take; pictures with the local key are dropped.
    TPicRoutes& PictureRoutes() { return picRoutes_; }
    // Queues a picture (head: kind, key, group; data: the bitmap image) for ip on the
    // peers' picture port, with channel 201, flag 0, packing 1 and the current message
    // number (then advanced). False when the stream is not running or ip is empty.
    bool SendPicture(const QString& ip, const TPicHead& head, const QByteArray& data);
    void Dispatch(qint32 channel, const QString& sourceIp, const TMessage& message);
    // A message that came sealed and was opened: dispatched like any other,
    // marked private (remote input goes where the engine hands it).
    // isPrivate false: opened with keys not yet accepted, marked unverified instead.
    void DispatchOpened(const QString& sourceIp, const TMessage& message, bool isPrivate = true);

signals:
    void ready();
    // A changed setting was stored (Settings() holds the new values).
    void settingsChanged();
    // A store write failed; message says which and why (shown once, see ReportStoreFailure).
    void storeFailed(const QString& message);

private:
    TQemOptions options_;
    TDataPaths paths_;
    TDMOperate store_;
    TQemSysInfo settings_;
    TMessageCounter counter_;
    TDispatcher dispatcher_;

    QByteArray localKey_;
    QString localIp_;
    QByteArray computerName_;
    QString broadcast_;
    QStringList storedAlso_;
    bool started_ = false;
    bool closed_ = false;
    bool storeFailureShown_ = false;
    qint64 changesAtFailure_ = 0; // the store's changed rows when the failure was shown
    quint64 storeFailures_ = 0;        // failed writes so far
    quint64 storeFailuresAcked_ = 0;   // ... when the last acknowledgement was decided
    quint64 acksWithheld_ = 0;
    bool commitQueued_ = false;
    quint64 unhandled_ = 0;

    std::unique_ptr<TUdpObject> udp_;
    std::unique_ptr<TUdpPicObject> pic_;
    std::unique_ptr<TFileSendServer> fileServer_;
    struct TStreamSigner;
    std::shared_ptr<TStreamSigner> streamSigner_;
    std::shared_ptr<TStreamTrust> streamTrust_;

    // The services, made after the state they read (declaration order).
    TPresence presence_;
    TConversations conversations_;
    TShakes shakes_;
    TTransfers transfers_;
    std::unique_ptr<TGroupService> groups_;
    std::unique_ptr<TPhoneBook> phoneBook_;
    std::unique_ptr<TUpdateService> updates_;
    std::unique_ptr<TShares> shares_;
    std::unique_ptr<THistoryService> history_;
    std::unique_ptr<TReceivedPictures> receivedPictures_;
    std::unique_ptr<TDesktopShortcuts> shortcuts_;
    std::unique_ptr<TDesktopMemory> desktopMemory_;
    TPicRoutes picRoutes_;
    std::unique_ptr<TRemoteAssist> remote_;
    std::unique_ptr<TPrivacy> privacy_;
};

} // namespace qem
