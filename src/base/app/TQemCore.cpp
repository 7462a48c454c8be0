#include "base/app/TQemCore.h"

#include "base/phonebook/TPhoneBook.h"
#include <QFile>

#include "base/app/DataFolders.h"
#include "base/net/BroadcastAddress.h"
#include "base/app/RecordRows.h"
#include "base/chat/ChatText.h"
#include "base/groups/TGroupService.h"
#include "base/net/TFileSendClient.h"
#include "base/net/TFileSendServer.h"
#include "base/net/TUdpObject.h"
#include "base/net/TUdpPicObject.h"
#include "base/net/WirePath.h"
#include "base/phonebook/TPhoneBook.h"
#include "base/text/DateTimeText.h"
#include "base/text/Gbk.h"
#include "base/text/StoredText.h"
#include "base/update/TUpdateService.h"
#include "platform/Identity.h"

#include <QDir>
#include <QFileInfo>

namespace qem {

namespace {
QByteArray G(const char* utf8) { return UnicodeToGbk(QString::fromUtf8(utf8)); }
} // namespace

TQemCore::TQemCore(TQemOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)),
      paths_(TDataPaths::ResolveProgramFolder(options_.Home))
{
    tmrLogin_.setInterval(500);
    tmrCheckIntNet_.setInterval(1000);
    tmrRefreshFriend_.setInterval(300000);
    tmrRefreshList_.setInterval(3000);
    for (QTimer* t : {&tmrLogin_, &tmrCheckIntNet_, &tmrRefreshFriend_, &tmrRefreshList_}) t->setSingleShot(false);
    connect(&tmrLogin_, &QTimer::timeout, this, &TQemCore::onLoginTimer);
    connect(&tmrCheckIntNet_, &QTimer::timeout, this, &TQemCore::onCheckNetTimer);
    connect(&tmrRefreshFriend_, &QTimer::timeout, this, &TQemCore::onRefreshFriendTimer);
    connect(&tmrRefreshList_, &QTimer::timeout, this, &TQemCore::onRefreshListTimer);
}

TQemCore::~TQemCore()
{
    Close();
}

QByteArray TQemCore::DisplayName() const
{
    TUserObject* self = LocalUser();
    return self ? self->Info.UserName : computerName_;
}

bool TQemCore::Start(QString* error)
{
    auto failWith = [&](const char* text) {
        if (error) *error = QString::fromUtf8(text);
        return false;
    };
    if (started_ || closed_) return failWith("已经启动");

    // Folders and database come first: nothing else can work without them.
    QString reason;
    if (!paths_.MakeDataFolder(&reason) || !paths_.MoveLegacyDatabase(&reason)
        || !store_.PrepareDatabase(paths_.DatabasePath()))
        return failWith("数据库更新失败，程序即将退出！");
    if (!store_.OpenDatabase(paths_.DatabasePath())) return failWith("数据库更新失败，程序即将退出！");
    PrepareDataFolders(paths_);
    if (!store_.ReadSettings(settings_)) return failWith("系统参数获取失败，程序即将退出！");
    if (settings_.PopKeepTime < 3) settings_.PopKeepTime = 3;

    // Identity.
    localIp_ = options_.Ip.isEmpty() ? platform::FindLocalIp() : options_.Ip;
    localKey_ = options_.UserKey.isEmpty() ? platform::FindUserKey().toLatin1() : options_.UserKey.toUpper();
    computerName_ = UnicodeToGbk(platform::FindComputerName());
    broadcast_ = MakeBroadcastAddress(localIp_);
    if (localKey_.isEmpty()) return failWith("MAC地址获取失败，程序即将退出！");

    loadUsers();
    groups_ = std::make_unique<TGroupService>(*this);

    // Endpoints.
    TMsgHead identity = BuildHead(TMsgType::Identity);
    TUdpObjectConfig udpConfig;
    udpConfig.LocalIp = options_.Ip;
    udpConfig.Port = options_.UdpPort;
    udpConfig.AckTimeout = options_.AckTimeout;
    udp_ = std::make_unique<TUdpObject>(identity, udpConfig);
    connect(udp_.get(), &TUdpObject::messageReceived, this,
            [this](qint32 channel, const QString& ip, const TMessage& m) { Dispatch(channel, ip, m); });
    connect(udp_.get(), &TUdpObject::sendFailed, this, &TQemCore::DeliveryFailed);
    udp_->SetPort(options_.UdpPort);
    if (!udp_->SetActive(true)) return failWith("消息端口绑定失败，程序即将退出！");

    pic_ = std::make_unique<TUdpPicObject>(options_.Ip, options_.PicPort);
    pic_->SetActive(true);   // remote assistance is simply unavailable when it cannot bind

    fileServer_ = std::make_unique<TFileSendServer>(paths_.ProgramFolder());
    fileServer_->SetBindAddress(options_.Ip);
    fileServer_->SetPort(options_.FilePort);
    fileServer_->SetAuthoriser([this](const QString& path, bool folder) { return MayServe(path, folder); });
    fileServer_->OnBegin = [this](TFileSendServer*, const QString& path, const QString& ip, int, qint64 n, int purpose,
                                  int) { onServerBegin(path, ip, n, purpose); };
    fileServer_->OnProgress = [this](TFileSendServer*, const QString&, const QString& ip, int, qint64 n, int purpose,
                                     int) { onServerProgress(ip, n, purpose); };
    fileServer_->OnEnd = [this](TFileSendServer*, const QString& path, const QString& ip, int, qint64 n, int purpose,
                                int) { onServerEnd(path, ip, n, purpose); };
    fileServer_->SetActive(true);

    headClient_ = std::make_unique<TFileSendClient>();
    headClient_->SetBindAddress(options_.Ip);
    // Pictures come unasked: small, and quick, so one peer cannot keep the others waiting.
    headClient_->SetMaxBytes(kMaxHeadPictureBytes);
    headClient_->SetDeadline(kHeadDownloadDeadlineMs);
    headClient_->OnEnd = [this](TFileSendClient*, const QString& target, const QString&, int result, int purpose,
                                int tag) {
        if (result == TFileSendClient::kCompleted) {
            if (tag >= 0 && tag < users_.Count()) emit headDownloaded(users_.At(tag)->Info.UserMac, purpose);
        } else {
            QFile::remove(target);   // nothing half-written stays in UserHead
        }
        QTimer::singleShot(0, this, &TQemCore::nextHeadDownload);
    };

    loadRecent();
    phoneBook_ = std::make_unique<TPhoneBook>(store_);
    phoneBook_->LoadContacts();
    phoneBook_->LoadAgents();
    updates_ = std::make_unique<TUpdateService>(*this);
    updates_->Start(options_.Presence);
    started_ = true;
    sinceRefresh_.start();
    if (options_.Presence) startTimers();
    reloadUnread();
    emit ready();
    return true;
}

void TQemCore::Close()
{
    if (closed_) return;
    closed_ = true;
    for (QTimer* t : {&tmrLogin_, &tmrCheckIntNet_, &tmrRefreshFriend_, &tmrRefreshList_}) t->stop();
    if (started_ && udp_) {
        if (options_.Presence) AnnounceOffline();
        udp_->Flush(std::chrono::milliseconds(1000));
    }
    if (udp_) udp_->disconnect(this);
    if (pic_) pic_->SetOnPicture({});
    headClient_.reset();
    updates_.reset();
    fileServer_.reset();
    udp_.reset();
    pic_.reset();
    store_.CloseDatabase();
    started_ = false;
}

// ---- sending -----------------------------------------------------------------------

TMsgHead TQemCore::BuildHead(TMsgType type, const QByteArray& targetKey) const
{
    return BuildMsgHead(type, DisplayName(), localKey_, targetKey);
}

void TQemCore::SendMessage(const QString& ip, const QByteArray& waitKey, const TMessage& message, quint8 packing)
{
    if (!udp_ || ip.isEmpty()) return;
    udp_->Send(ip, waitKey, message, counter_.Current(), packing, options_.UdpPort);
    counter_.Advance();
}

QByteArray TQemCore::LocalGroupIds()
{
    QByteArray out;
    if (groups_) out = groups_->OwnGroupListText();
    return out;
}

// ---- timers ------------------------------------------------------------------------------

void TQemCore::startTimers()
{
    tmrLogin_.start();
    groups_->RefreshInterval = options_.RefreshFriendInterval;
    groups_->AnnounceInterval = options_.GroupAnnounceInterval;
    tmrRefreshFriend_.start(options_.RefreshFriendInterval);
}

bool TQemCore::isConnected() const
{
    // A copy bound to a given address is connected as long as it runs there.
    return !options_.Ip.isEmpty() || platform::IsConnectedToNetwork();
}

void TQemCore::onLoginTimer()
{
    tmrLogin_.stop();
    if (!isConnected()) {
        tmrLogin_.start();
        return;
    }
    if (status_ != kStatusInvisible) Announce(3);
    TMessage version;
    version.Head = BuildHead(TMsgType::Version);
    version.Text = options_.Version;
    SendMessage(broadcast_, {}, version);
    tmrCheckIntNet_.start();
}

void TQemCore::onCheckNetTimer()
{
    if (isConnected()) return;
    tmrCheckIntNet_.stop();
    tmrLogin_.start();
}

void TQemCore::onRefreshFriendTimer()
{
    groups_->RefreshTick(tmrRefreshFriend_);   // presence, then the groups one by one
}

void TQemCore::onRefreshListTimer()
{
    tmrRefreshList_.stop();
    refreshing_ = false;
    emit onlineCountChanged(onlineCount_);
    emit refreshFinished();
}

// ---- loading ------------------------------------------------------------------------------

void TQemCore::loadUsers()
{
    std::vector<TUserRow> rows;
    store_.LoadUsers(rows);
    bool haveSelf = false;
    for (const TUserRow& r : rows) {
        TUserInfo info;
        info.UserName = r.UserName;
        info.UserMac = r.UserMac;
        info.UserIp = r.UserIp;
        info.UserHead = r.UserHead;
        info.UserInHead = r.UserInHead;
        info.UserPhoto = r.UserPhoto;
        info.UserPcName = r.UserPcName;
        info.UserGroup = r.UserGroup;
        info.UserHomePhone = r.UserHomePhone;
        info.UserOfficePhoto = r.UserOfficePhoto;
        info.UserSim = r.UserSim;
        info.UserFax = r.UserFax;
        info.UserMail = r.UserMail;
        info.UserBirthday = r.UserBirthday.isValid() ? DateTimeToDays(r.UserBirthday) : 0;
        info.UserGender = r.UserGender;
        info.UserLike = r.UserLike;
        info.UserSign = r.UserSign;
        info.UserStatus = kStatusOnline;
        if (r.UserIsSelf == 1 && !haveSelf) {
            haveSelf = true;
            // The row of this copy's user keeps the name and details; key, address
            // and computer are always those found now.
            info.UserMac = localKey_;
            info.UserIp = localIp_.toLatin1();
            info.UserPcName = computerName_;
            // A name given to this start (qemctl --name) replaces the stored one.
            if (!options_.Name.isEmpty()) info.UserName = CutGbk(UnicodeToGbk(options_.Name), 20);
            if (TUserObject* existing = users_.Find(localKey_)) existing->Info = info;
            else users_.Add(info, true);
            continue;
        }
        if (r.UserMac == localKey_ || users_.Find(r.UserMac)) continue;
        users_.Add(info, false);
    }
    if (!haveSelf) {
        TUserInfo self;
        self.UserName = options_.Name.isEmpty() ? computerName_ : CutGbk(UnicodeToGbk(options_.Name), 20);
        self.UserMac = localKey_;
        self.UserIp = localIp_.toLatin1();
        self.UserHead = "2";
        self.UserPcName = computerName_;
        self.UserBirthday = DateTimeToDays(QDateTime::currentDateTime());
        self.UserGender = -1;
        self.UserLike = 0;
        self.UserStatus = kStatusOnline;
        if (TUserObject* existing = users_.Find(localKey_)) existing->Info = self, existing->Online = true;
        else users_.Add(self, true);
    }
    TUserObject* self = LocalUser();
    self->Online = true;
    store_.SaveUser(ToUserRow(self->Info), {}, true);
    onlineCount_ = 1;
}

void TQemCore::loadRecent()
{
    std::vector<TRecentContact> rows;
    if (!store_.LoadRecentContacts(TRecentContacts::kTreeSize, rows)) return;
    for (const TRecentContact& r : rows) recent_.Add(r.Mac, r.UserName, r.IsGroup != 0, true);
    emit recentChanged();
}

void TQemCore::reloadUnread()
{
    std::vector<TTalkRow> rows;
    if (store_.LoadUnreadUserMessages({}, rows)) {
        for (const TTalkRow& r : rows) {
            QByteArray name = r.IsSend == 0 ? r.SendName : r.UserName;
            if (TUserObject* u = users_.Find(r.MAC)) name = u->Info.UserName;
            QueueUnread(r.MAC, false, TUnreadQueue::User, name, DecodeStoredText(r.SendMsg));
        }
    }
    std::vector<TTalkRow> groupRows;
    if (store_.LoadUnreadGroupMessages({}, groupRows)) {
        std::vector<TGroupRow> groups;
        store_.LoadGroups(2, groups);
        std::vector<TGroupRow> discussions;
        store_.LoadDiscussionGroups(2, discussions);
        groups.insert(groups.end(), discussions.begin(), discussions.end());
        for (const TTalkRow& r : groupRows) {
            const TGroupRow* group = nullptr;
            for (const TGroupRow& g : groups)
                if (g.GroupID == r.GroupID) group = &g;
            if (!group || group->DelFlag == 1) break;   // the pass ends at the first unknown or deleted group
            QueueUnread(r.GroupID, false, TUnreadQueue::Group, group->GroupName, DecodeStoredText(r.SendMsg));
        }
    }
}

// ---- conversations --------------------------------------------------------------------

QByteArray TQemCore::NoticeText(const QByteArray& text)
{
    QByteArray out = G("消息：");
    for (const TChatPart& part : SplitChatText(text)) {
        if (!part.IsReference) out += part.Text;
        else if (int n = EmoticonNumber(part.Text)) out += G("[表情") + QByteArray::number(n) + ']';
        else if (!part.Text.isEmpty()) out += G("[图片") + part.Text + ']';
    }
    return out;
}

bool TQemCore::StoreNotice(const QByteArray& key, const QByteArray& text, qint32 colour)
{
    TUserObject* user = users_.Find(key);
    TMessageEntry e;
    e.SendName = DisplayName();
    e.SendIP = localIp_.toLatin1();
    e.IsSend = 2;
    e.IsRead = 0;
    e.IsPicture = 0;
    e.SendDate = QDateTime::currentDateTime();
    e.Font = TStoreFont();
    e.Font.FontColor = colour;
    e.StoredText = EncodeStoredText(NoticeText(text));
    e.Key = key;
    e.Name = user ? user->Info.UserName : QByteArray();
    return store_.AddUserMessage(e);
}

void TQemCore::notifyConversation(const QByteArray& key, const QByteArray& name, const QByteArray& text)
{
    if (IsChatShowing && IsChatShowing(key)) emit conversationRows(key);
    else QueueUnread(key, true, TUnreadQueue::User, name, text);
}

void TQemCore::ConversationOpened(const QByteArray& key)
{
    if (unread_.Remove(key)) emit unreadChanged();
}

std::vector<TTalkRow> TQemCore::TakeUnreadRows(const QByteArray& key)
{
    std::vector<TTalkRow> rows;
    if (key.isEmpty() || !store_.LoadUnreadUserMessages(key, rows)) return {};
    store_.MarkUserMessagesRead(key);
    return rows;
}

void TQemCore::AddRecent(const QByteArray& key, const QByteArray& name, bool isGroup)
{
    recent_.Add(key, name, isGroup);
    emit recentChanged();
}

void TQemCore::QueueUnread(const QByteArray& key, bool popupAllowed, int kind, const QByteArray& name,
                           const QByteArray& text)
{
    unread_.Add(key, kind, name);
    emit unreadQueued(key, kind, name, text, popupAllowed && settings_.PopMsg);
    emit unreadChanged();
}

TQemCore::SendResult TQemCore::SendChat(const QByteArray& key, const QByteArray& chatText, const TFontInfo& font,
                                        bool offerSent)
{
    TUserObject* user = users_.Find(key);
    if (!user) return SendResult::UnknownUser;
    if (!user->Online) return SendResult::Offline;
    // Blanks and control characters at both ends do not count (NULs of picture
    // references in the middle stay).
    const qsizetype trimmed = TrimChatText(chatText).size();
    if (trimmed > 1000) return SendResult::TooLong;
    if (trimmed == 0) return offerSent ? SendResult::Sent : SendResult::Empty;

    TMessageEntry entry;
    entry.SendName = DisplayName();
    entry.SendIP = localIp_.toLatin1();
    entry.IsSend = 1;
    entry.IsRead = 1;
    entry.IsPicture = 0;
    entry.SendDate = QDateTime::currentDateTime();
    entry.Font = ToStoreFont(font);
    entry.StoredText = EncodeStoredText(chatText);
    entry.Key = user->Info.UserMac;
    entry.Name = user->Info.UserName;
    store_.AddUserMessage(entry);   // a message whose row cannot be stored is still sent

    TMessage m;
    m.Head = BuildHead(TMsgType::Chat);
    m.Font = font;
    m.Text = chatText;
    SendMessage(QString::fromLatin1(user->Info.UserIp), user->Info.UserMac, m);
    AddRecent(user->Info.UserMac, user->Info.UserName, false);
    return SendResult::Sent;
}

bool TQemCore::SendShake(const QByteArray& key)
{
    TUserObject* user = users_.Find(key);
    if (!user) return false;
    TMessage m;
    m.Head = BuildHead(TMsgType::Shake);
    SendMessage(QString::fromLatin1(user->Info.UserIp), {}, m);
    StoreNotice(key, G("你给 ") + user->Info.UserName + G(" 发送了一个闪屏振动"));
    return true;
}

// ---- the dispatcher ---------------------------------------------------------------------

void TQemCore::Dispatch(qint32, const QString& sourceIp, const TMessage& m)
{
    if (closed_) return;
    const TMsgHead& head = m.Head;
    const bool own = head.SenderMac == localKey_;
    if (dispatcher_.Dispatch(TIncoming{sourceIp, m, own})) return;
    switch (TMsgType(head.MsgType)) {
    case TMsgType::Chat:
        if (TouchSender(head.SenderMac, sourceIp)) onChatMessage(sourceIp, m);
        break;
    case TMsgType::FileOffer:
        if (TouchSender(head.SenderMac, sourceIp)) onOffer(m);
        break;
    case TMsgType::Online:
    case TMsgType::RefreshRequest:
    case TMsgType::UserInfo:
        if (!own) onPresence(sourceIp, m);
        break;
    case TMsgType::Offline:
        if (!own && SetOffline(head.SenderMac) && settings_.LoginOutMsg)
            emit presenceNotice(QString::fromUtf8("下线通知"), G("\n\r") + head.SenderName + G(" 下线了！"),
                                head.SenderMac);
        break;
    case TMsgType::Shake:
        if (TouchSender(head.SenderMac, sourceIp)) onShake(m);
        break;
    case TMsgType::FileRefused:
        if (TouchSender(head.SenderMac, sourceIp)) onRefused(m);
        break;
    default:
        break;   // the types of groups, sharing, remote assistance and updates join with their features
    }
}

bool TQemCore::TouchSender(const QByteArray& key, const QString& sourceIp)
{
    if (key == localKey_) return true;
    TUserObject* user = users_.Find(key);
    if (!user) return false;
    if (user->Online) return true;
    user->Online = true;
    ++onlineCount_;
    user->Info.UserIp = sourceIp.toLatin1();
    emit userAdded(key);
    emit onlineCountChanged(onlineCount_);
    return true;
}

void TQemCore::onChatMessage(const QString& sourceIp, const TMessage& m)
{
    TMessageEntry entry;
    entry.SendName = m.Head.SenderName;
    entry.SendIP = sourceIp.toLatin1();
    entry.IsSend = 0;
    entry.IsRead = 0;
    entry.IsPicture = 0;
    entry.SendDate = QDateTime::currentDateTime();
    entry.Font = ToStoreFont(m.Font);
    entry.StoredText = EncodeStoredText(m.Text);
    entry.Key = m.Head.SenderMac;
    entry.Name = DisplayName();
    store_.AddUserMessage(entry);
    TUserObject* user = users_.Find(m.Head.SenderMac);
    if (!user) return;
    emit chatMessage(user->Info.UserMac, m.Head.SenderName, sourceIp, m.Text);
    if (IsChatShowing && IsChatShowing(user->Info.UserMac)) emit conversationRows(user->Info.UserMac);
    else QueueUnread(user->Info.UserMac, true, TUnreadQueue::User, user->Info.UserName, m.Text);
    AddRecent(user->Info.UserMac, user->Info.UserName, false);
}

void TQemCore::onShake(const TMessage& m)
{
    if (!settings_.IsShake) return;
    StoreNotice(m.Head.SenderMac, m.Head.SenderName + G(" 给你发了闪屏振动"));
    emit shakeReceived(m.Head.SenderMac);
}

void TQemCore::DeliveryFailed(const QByteArray& waitKey, const QByteArray& text, const TMsgHead& head)
{
    TUserObject* user = users_.Find(waitKey);
    if (!user) return;
    const QByteArray& name = user->Info.UserName;
    QByteArray notice = head.MsgType == WireType(TMsgType::FileOffer)
        ? G("你刚刚给 ") + name + G(" 发送文件失败！")
        : G("你刚刚给 ") + name + G(" 发送消息：") + SummarizeChatText(text) + G(" 失败！");
    StoreNotice(waitKey, notice, 0);   // in the default font
    emit sendFailed(waitKey, head.MsgType, text);
    notifyConversation(waitKey, name, notice);
}

} // namespace qem
