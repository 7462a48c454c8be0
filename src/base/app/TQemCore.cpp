// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/app/TQemCore.h"
#include "base/settings/TDesktopMemory.h"

#include <QDir>
#include <QHostAddress>
#include <QTimer>

#include <mutex>

#include "base/app/DataFolders.h"
#include "base/desktop/TDesktopShortcuts.h"
#include "platform/Logging.h"
#include "base/groups/TGroupService.h"
#include "base/chat/TReceivedPictures.h"
#include "base/history/THistoryService.h"
#include "base/phonebook/TPhoneBook.h"
#include "base/share/TShares.h"
#include "base/update/TUpdateService.h"
#include "base/remote/TRemoteAssist.h"
#include "base/privacy/TPrivacy.h"
#include "base/net/BroadcastAddress.h"
#include "base/settings/TSystemSetup.h"
#include "base/net/StreamTrust.h"
#include "base/net/TFileSendServer.h"
#include "base/net/TUdpObject.h"
#include "base/net/TUdpPicObject.h"
#include "base/text/Gbk.h"
#include "platform/Identity.h"

using namespace Qt::Literals::StringLiterals;

namespace qem {

// This copy's identity, for the engine threads that sign file stream handshakes;
// cleared before the privacy service that holds it goes.
struct TQemCore::TStreamSigner {
    std::mutex mutex;
    const TIdentity* identity = nullptr;
};

TQemCore::TQemCore(TQemOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)),
      paths_(TDataPaths::ResolveProgramFolder(options_.Home)),
      presence_(*this), conversations_(*this), shakes_(*this), transfers_(*this)
{
    // File transfer connections are sealed with exactly the colleagues whose
    // messages are: capable, pinned and trusted. A colleague that still trusts
    // this copy is answered sealed even while sealing is off here, so a copy that
    // turns it off never leaves a colleague's download failing.
    streamSigner_ = std::make_shared<TStreamSigner>();
    streamTrust_ = std::make_shared<TStreamTrust>();
    streamTrust_->PeerSignKey = [this](const QString& ip) {
        const auto keys = privacy_ ? privacy_->TrustedKeysForAddress(QHostAddress(ip)) : std::nullopt;
        return keys ? keys->Sign : QByteArray();
    };
    streamTrust_->AnswerSignKey = [this](const QString& ip) {
        TUserObject* user = privacy_ ? presence_.Users().FindByIp(ip) : nullptr;
        if (!user || privacy_->ChangedKeys(user->Info.UserMac)) return QByteArray();
        const auto keys = privacy_->PinnedKeys(user->Info.UserMac);
        return keys ? keys->Sign : QByteArray();
    };
    streamTrust_->Sign = [signer = streamSigner_](const QByteArray& data) {
        std::lock_guard lock(signer->mutex);
        return signer->identity ? signer->identity->Sign(data) : QByteArray();
    };
}

TQemCore::~TQemCore()
{
    Close();
    // Engine threads of file transfer clients that outlive the core's privacy
    // service sign nothing more.
    std::lock_guard lock(streamSigner_->mutex);
    streamSigner_->identity = nullptr;
}

QByteArray TQemCore::DisplayName() const
{
    TUserObject* self = LocalUser();
    return self ? self->Info.UserName : computerName_;
}

bool TQemCore::Start(QString* error)
{
    auto failWith = [&](const char* text) {
        qCWarning(lcCore) << "start-up failed:" << QString::fromUtf8(text);
        if (error) *error = QString::fromUtf8(text);
        return false;
    };
    if (started_ || closed_) return failWith("已经启动");

    // Folders and database come first: nothing else can work without them. A
    // database of an old layout that cannot be moved stays where it is; the
    // program carries on with the new place.
    QString reason;
    if (!paths_.MakeDataFolder(&reason)) {
        qCWarning(lcStore) << "cannot make the data folder:" << reason;
        return failWith("数据库更新失败，程序即将退出！");
    }
    if (!paths_.MoveLegacyDatabase(&reason)) qCWarning(lcStore) << "the old database was not moved:" << reason;
    if (!store_.PrepareDatabase(paths_.DatabasePath()) || !store_.OpenDatabase(paths_.DatabasePath())) {
        qCWarning(lcStore) << "cannot prepare the database:" << store_.LastError();
        return failWith("数据库更新失败，程序即将退出！");
    }
    // Group commit: the writes of one turn share a transaction committed when the
    // turn is over. Without the log mode every write is its own transaction.
    store_.SetBatchOpened([this] {
        if (commitQueued_) return;
        commitQueued_ = true;
        QTimer::singleShot(0, this, [this] {
            commitQueued_ = false;
            CommitStore();
        });
    });
    if (!store_.EnableGroupCommit())
        qCWarning(lcStore) << "writes are committed one by one:" << store_.LastError();
    PrepareDataFolders(paths_);
    receivedPictures_ =
        std::make_unique<TReceivedPictures>(QDir(paths_.DataFolder()).filePath(QStringLiteral("ReceiveFace")),
                                            QDir(paths_.DataFolder()).filePath(QStringLiteral("ReceivedPictures.txt")));
    if (!store_.ReadSettings(settings_)) {
        qCWarning(lcStore) << "cannot read the settings:" << store_.LastError();
        return failWith("系统参数获取失败，程序即将退出！");
    }
    if (settings_.PopKeepTime < 3) settings_.PopKeepTime = 3;
    {
        QStringList also;
        QString bad;
        if (!ParseAddressList(QString::fromLatin1(store_.ReadAlsoAddresses()), &also, &bad))
            qCWarning(lcCore) << "the stored extra addresses hold a bad item:" << bad;
        storedAlso_ = also;
    }

    // Identity.
    localIp_ = options_.Ip.isEmpty() ? platform::FindLocalIp() : options_.Ip;
    localKey_ = options_.UserKey.isEmpty() ? platform::FindUserKey().toLatin1() : options_.UserKey.toUpper();
    computerName_ = UnicodeToGbk(platform::FindComputerName());
    broadcast_ = MakeBroadcastAddress(localIp_);
    if (localKey_.isEmpty()) return failWith("MAC地址获取失败，程序即将退出！");

    presence_.LoadUsers();
    groups_ = std::make_unique<TGroupService>(*this);
    if (!options_.Plain) {
        privacy_ = std::make_unique<TPrivacy>(*this, paths_.DataFolder());
        std::lock_guard lock(streamSigner_->mutex);
        streamSigner_->identity = &privacy_->Identity();
    }

    // Endpoints.
    TUdpObjectConfig udpConfig;
    udpConfig.LocalIp = options_.Ip;
    udpConfig.Port = options_.UdpPort;
    udpConfig.AckTimeout = options_.AckTimeout;
    udp_ = std::make_unique<TUdpObject>(BuildHead(TMsgType::Identity), udpConfig);
    connect(udp_.get(), &TUdpObject::messageReceived, this,
            [this](qint32 channel, const QString& ip, const TMessage& m) { Dispatch(channel, ip, m); });
    connect(udp_.get(), &TUdpObject::sendFailed, this,
            [this](const QByteArray& waitKey, const QByteArray& text, const TMsgHead& head) {
                if (closed_) return;
                if (!IsType(head.MsgType, TMsgType::Envelope))
                    return conversations_.DeliveryFailed(waitKey, text, head);
                // A sealed message failed: the notice names what was inside.
                auto inner = privacy_ ? privacy_->OpenOwn(text) : std::nullopt;
                if (inner) conversations_.DeliveryFailed(waitKey, inner->Text, inner->Head);
                else qCWarning(lcCore) << "a sealed message to" << waitKey << "failed and cannot be named";
            });
    // A chat message or offer is acknowledged once the transaction holding what
    // its receivers stored has committed; not at all when a write failed meanwhile
    // (the sender then sees it fail), so a killed copy never loses what its
    // senders saw acknowledged.
    udp_->SetAckGate([this](std::function<void()> sendAck) {
        if (storeFailures_ != storeFailuresAcked_) {
            storeFailuresAcked_ = storeFailures_;
            if (++acksWithheld_ % 100 == 1)
                qCWarning(lcStore) << "an acknowledgement is withheld: storing the message failed (" << acksWithheld_
                                   << "so far)";
            return;
        }
        store_.AfterCommit([this, sendAck = std::move(sendAck)](bool committed) {
            if (committed) {
                sendAck();
            } else if (++acksWithheld_ % 100 == 1) {
                qCWarning(lcStore) << "acknowledgements are withheld: the commit failed (" << acksWithheld_ << "so far)";
            }
        });
    });
    udp_->SetPort(options_.UdpPort);
    if (!udp_->SetActive(true)) return failWith("消息端口绑定失败，程序即将退出！");

    pic_ = std::make_unique<TUdpPicObject>(options_.Ip, options_.PicPort);
    // Remote assistance and whiteboards are simply unavailable when it cannot bind.
    if (!pic_->SetActive(true)) qCWarning(lcNet) << "the picture port" << options_.PicPort << "cannot be bound";
    picRoutes_.SetLocalKey(localKey_);
    connect(pic_.get(), &TUdpPicObject::pictureReceived, this,
            [this](qint32, quint8, const QByteArray& data, const TPicHead& head, const QString& ip) {
                if (!closed_) picRoutes_.Deliver(head, data, ip);
            });
    remote_ = std::make_unique<TRemoteAssist>(*this);
    remote_->Attach();

    transfers_.Load();
    shares_ = std::make_unique<TShares>(*this);
    shares_->LoadLocalShares();
    fileServer_ = std::make_unique<TFileSendServer>(paths_.ProgramFolder());
    fileServer_->SetBindAddress(options_.Ip);
    fileServer_->SetPort(options_.FilePort);
    // Served: what was offered in conversations, own data folders and the catalogue.
    fileServer_->SetStreamTrust(streamTrust_);
    fileServer_->SetPublicFolders(
        {paths_.DataFolder() + QStringLiteral("/UserHead"), paths_.DataFolder() + QStringLiteral("/Update")});
    fileServer_->SetAuthoriser([this](const QString& path, bool folder) {
        return transfers_.MayServe(path, folder) || (shares_ && shares_->MayServe(path, folder));
    });
    connect(fileServer_.get(), &TFileSendServer::begun, this,
            [this](const QString& path, const QString& ip, int, qint64 n, int purpose, int) {
                transfers_.ServerBegin(path, ip, n, purpose);
            });
    connect(fileServer_.get(), &TFileSendServer::progressed, this,
            [this](const QString&, const QString& ip, int, qint64 n, int purpose, int) {
                transfers_.ServerProgress(ip, n, purpose);
            });
    connect(fileServer_.get(), &TFileSendServer::ended, this,
            [this](const QString& path, const QString& ip, int, qint64 n, int purpose, int) {
                transfers_.ServerEnd(path, ip, n, purpose);
            });
    if (!fileServer_->SetActive(true)) qCWarning(lcNet) << "the file port" << options_.FilePort << "cannot be bound";

    phoneBook_ = std::make_unique<TPhoneBook>(store_);
    phoneBook_->LoadContacts();
    phoneBook_->LoadAgents();
    updates_ = std::make_unique<TUpdateService>(*this);
    updates_->Start(options_.Presence);
    // The search index is a side file: without it searches take the plain query.
    history_ = std::make_unique<THistoryService>(store_, QDir(paths_.DataFolder()).filePath(QStringLiteral("HistoryIndex.db")));
    history_->StartIndex();
    shortcuts_ = std::make_unique<TDesktopShortcuts>(*this);

    started_ = true;
    groups_->RefreshInterval = options_.RefreshFriendInterval;
    groups_->AnnounceInterval = options_.GroupAnnounceInterval;
    presence_.Start(options_.Presence);
    conversations_.Load();
    emit ready();
    return true;
}

void TQemCore::Close()
{
    if (closed_) return;
    closed_ = true;
    presence_.Stop();
    if (started_ && udp_) {
        if (remote_) remote_->End();
        if (options_.Presence) presence_.AnnounceOffline();
        CommitStore();   // the acknowledgements waiting for it leave with the rest
        udp_->Flush(std::chrono::milliseconds(1000));
    }
    if (udp_) udp_->disconnect(this);
    if (pic_) pic_->disconnect(this);
    if (remote_) remote_->Detach();
    updates_.reset();
    fileServer_.reset();
    shares_.reset();
    CommitStore();
    udp_.reset();
    pic_.reset();
    store_.CloseDatabase();
    started_ = false;
}

// ---- settings and store failures ------------------------------------------------------

bool TQemCore::SetSettings(const TQemSysInfo& settings)
{
    const bool stored = CheckStoreWrite(store_.WriteSettings(settings), "WriteSettings");
    settings_ = settings;
    emit settingsChanged();
    return stored;
}

bool TQemCore::SetComposeFont(const TStoreFont& font)
{
    const bool stored = CheckStoreWrite(store_.WriteFontSettings(font), "WriteFontSettings");
    settings_.Font = font;
    emit settingsChanged();
    return stored;
}

bool TQemCore::SetSendType(int sendType)
{
    const bool stored = CheckStoreWrite(store_.WriteSendType(sendType), "WriteSendType");
    settings_.SendType = sendType;
    emit settingsChanged();
    return stored;
}

QByteArray TQemCore::PageOrder() { return store_.ReadWinArray(); }

bool TQemCore::SetPageOrder(const QByteArray& winArray)
{
    return CheckStoreWrite(store_.WriteWinArray(winArray), "WriteWinArray");
}

QStringList TQemCore::AlsoAddresses() const
{
    QStringList all = storedAlso_;
    for (const QString& a : options_.Also)
        if (!all.contains(a)) all.append(a);
    return all;
}

bool TQemCore::SetAlsoAddresses(const QStringList& addresses)
{
    if (addresses == storedAlso_) return true;
    const bool stored = CheckStoreWrite(store_.WriteAlsoAddresses(addresses.join(QLatin1Char(',')).toLatin1()),
                                        "WriteAlsoAddresses");
    storedAlso_ = addresses;
    emit settingsChanged();
    return stored;
}

TDesktopMemory& TQemCore::DesktopMemory()
{
    if (!desktopMemory_) desktopMemory_ = std::make_unique<TDesktopMemory>(store_);
    return *desktopMemory_;
}

void TQemCore::ReportStoreFailure(const QString& what)
{
    ++storeFailures_;
    qCWarning(lcStore) << "store write failed:" << what;
    changesAtFailure_ = store_.TotalChanges();
    if (storeFailureShown_) return;
    storeFailureShown_ = true;
    emit storeFailed(u"数据保存失败："_s + what);
}

bool TQemCore::CheckStoreWrite(bool ok, const char* operation)
{
    if (ok) {
        // Only a row that reached the file proves the store works again (a row
        // held for the next commit, or a write with nothing to change, does not):
        // a new failure after it is news.
        if (!store_.BatchOpen() && store_.TotalChanges() != changesAtFailure_) storeFailureShown_ = false;
        return true;
    }
    ReportStoreFailure(QString::fromLatin1(operation) + QStringLiteral(": ") + store_.LastError());
    return false;
}

bool TQemCore::CommitStore()
{
    const bool open = store_.BatchOpen();
    const bool ok = store_.CommitBatch();
    if (ok && !open) return true;   // nothing was written: nothing learnt about the store
    return CheckStoreWrite(ok, "commit");
}

// ---- sending -----------------------------------------------------------------------

TMsgHead TQemCore::BuildHead(TMsgType type, const QByteArray& targetKey) const
{
    return BuildMsgHead(type, DisplayName(), localKey_, targetKey);
}

void TQemCore::SendMessage(const QString& ip, const QByteArray& waitKey, const TMessage& message, quint8 packing)
{
    if (!udp_ || ip.isEmpty()) return;
    // To a colleague that holds private conversations with us, sealed.
    if (privacy_) {
        if (auto sealed = privacy_->Seal(ip, message)) {
            udp_->Send(ip, waitKey, *sealed, counter_.Current(), packing, options_.UdpPort);
            counter_.Advance();
            return;
        }
    }
    udp_->Send(ip, waitKey, message, counter_.Current(), packing, options_.UdpPort);
    // What goes to the subnet also goes to the extra addresses (routed subnets).
    if (ip == broadcast_)
        for (const QString& also : AlsoAddresses())
            if (also != broadcast_ && also != localIp_)
                udp_->Send(also, waitKey, message, counter_.Current(), packing, options_.UdpPort);
    counter_.Advance();
}

bool TQemCore::SendPicture(const QString& ip, const TPicHead& head, const QByteArray& data)
{
    if (!pic_ || !pic_->Active() || ip.isEmpty()) return false;
    const bool queued = pic_->SendPicture(ip, options_.PicPort, PicChannel, 0, PicPackingZlib, counter_.Current(), head, data);
    counter_.Advance();
    return queued;
}

QByteArray TQemCore::LocalGroupIds()
{
    return groups_ ? groups_->OwnGroupListText() : QByteArray();
}

// ---- the dispatcher ---------------------------------------------------------------------

void TQemCore::Dispatch(qint32, const QString& sourceIp, const TMessage& m)
{
    if (closed_) return;
    const bool own = m.Head.SenderMac == localKey_;
    // What the services store for messages that arrive together goes into one
    // transaction, committed once no more are waiting (or when it grew old, or
    // at the end of this turn of the event loop at the latest).
    bool handled = false;
    {
        struct THold {
            TDMOperate& store;
            explicit THold(TDMOperate& s) : store(s) { store.HoldCommits(true); }
            ~THold() { store.HoldCommits(false); }
            THold(const THold&) = delete;
            THold& operator=(const THold&) = delete;
        } hold(store_);
        TIncoming in{sourceIp, m, own};
        if (privacy_) {
            switch (privacy_->CheckPlain(in)) {
            case TPrivacy::TPlain::Deliver: break;
            case TPrivacy::TPlain::DeliverUnverified: in.Unverified = true; break;
            case TPrivacy::TPlain::Drop: return;
            }
            privacy_->SetDispatching(false, in.Unverified);
        }
        handled = dispatcher_.Dispatch(in);
        if (privacy_) privacy_->SetDispatching(false, false);
    }
    if (store_.BatchOpen() && udp_ && udp_->Backlog() == 0) CommitStore();
    if (handled) return;
    // Types no service handles (yet): counted, and told about now and then.
    if (IsReportedCount(++unhandled_))
        qCInfo(lcCore) << "message of type" << m.Head.MsgType << "from" << sourceIp << "has no handler;"
                       << unhandled_ << "such so far";
}

void TQemCore::DispatchOpened(const QString& sourceIp, const TMessage& m, bool isPrivate)
{
    if (closed_ || !privacy_) return;
    if (IsType(m.Head.MsgType, TMsgType::RemoteInput)) {
        if (udp_) emit udp_->remoteInput(kMessagingChannel, sourceIp, m.Text, m.Head);
        return;
    }
    privacy_->SetDispatching(isPrivate, !isPrivate);
    const bool handled = dispatcher_.Dispatch(TIncoming{sourceIp, m, false, isPrivate, !isPrivate});
    privacy_->SetDispatching(false, false);
    if (!handled) qCInfo(lcCore) << "a sealed message of type" << m.Head.MsgType << "has no handler";
}

} // namespace qem
