#include "base/groups/TGroupService.h"
#include "base/groups/TWhiteboard.h"

#include "base/app/RecordRows.h"
#include "base/app/TQemCore.h"
#include "base/chat/ChatText.h"
#include "base/chat/MessageHtml.h"
#include "base/net/TFileBlock.h"
#include "base/net/TFileSendClient.h"
#include "base/text/DateTimeText.h"
#include "base/text/Gbk.h"
#include "base/text/StoredText.h"
#include "platform/Logging.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace qem {

namespace {

QByteArray padded(int n)
{
    QByteArray s = QByteArray::number(n);
    while (s.size() < 3) s += '0';
    return s;
}

TGroupRow toRow(const TGroupInfo& g)
{
    TGroupRow r;
    r.GroupID = g.GroupID;
    r.GroupName = g.GroupName;
    r.CreateDate = g.CreateDate != 0 ? DaysToDateTime(g.CreateDate) : QDateTime();
    r.CreateComputer = g.CreateComputer;
    r.CreateName = g.CreateName;
    r.EditName = g.EditName;
    r.EditComputer = g.EditComputer;
    r.EditDate = g.EditDate != 0 ? DaysToDateTime(g.EditDate) : QDateTime();
    r.GroupOwnPWD = g.GroupOwnPWD;
    r.GroupAdminPWD = g.GroupAdminPWD;
    r.GroupNote = g.GroupNote;
    r.GroupMemo = g.GroupMemo;
    return r;
}

TGroupInfo fromRow(const TGroupRow& r)
{
    TGroupInfo g;
    g.GroupID = r.GroupID;
    g.GroupName = r.GroupName;
    g.CreateDate = r.CreateDate.isValid() ? DateTimeToDays(r.CreateDate) : 0;
    g.CreateComputer = r.CreateComputer;
    g.CreateName = r.CreateName;
    g.EditName = r.EditName;
    g.EditComputer = r.EditComputer;
    g.EditDate = r.EditDate.isValid() ? DateTimeToDays(r.EditDate) : 0;
    g.GroupOwnPWD = r.GroupOwnPWD;
    g.GroupAdminPWD = r.GroupAdminPWD;
    g.GroupNote = r.GroupNote;
    g.GroupMemo = r.GroupMemo;
    return g;
}

// Splits at ',' honouring double quotes ("" inside quotes is one quote).
QList<QByteArray> splitQuoted(const QByteArray& text)
{
    QList<QByteArray> out;
    if (text.isEmpty()) return out;
    QByteArray item;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    item += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                item += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            out.append(item);
            item.clear();
        } else {
            item += c;
        }
    }
    out.append(item);
    return out;
}
} // namespace

// ---- helpers -----------------------------------------------------------------------------

QByteArray MakeGroupId(int a, int b, const QDateTime& now, const QByteArray& userKey)
{
    return padded(a) + padded(b) + now.toString(QStringLiteral("yyMMddHHmmss")).toLatin1() + ("00" + userKey).right(2);
}

bool ConstantTimeEquals(const QByteArray& a, const QByteArray& b)
{
    // Runs over the longer length whatever the contents; only the lengths show.
    const qsizetype n = std::max(a.size(), b.size());
    unsigned diff = unsigned(a.size() ^ b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? uchar(a[i]) : 0;
        const unsigned char y = i < b.size() ? uchar(b[i]) : 0;
        diff |= unsigned(x ^ y);
    }
    return diff == 0;
}

bool CheckRolePassword(const TGroupInfo& info, int role, const QByteArray& password)
{
    switch (role) {
    case kRoleOwner: return ConstantTimeEquals(password, info.GroupOwnPWD);
    case kRoleAdmin: return ConstantTimeEquals(password, info.GroupAdminPWD);
    case kRoleMember: return true;
    default: return false;
    }
}

bool GroupNodeBefore(const TGroupEntry& a, const TGroupEntry& b)
{
    if (a.GroupType != b.GroupType) return a.GroupType < b.GroupType;
    // Byte by byte on the GBK text, as unsigned bytes.
    const QByteArray na = a.Info.GroupName.trimmed(), nb = b.Info.GroupName.trimmed();
    return std::lexicographical_compare(na.begin(), na.end(), nb.begin(), nb.end(),
                                        [](char x, char y) { return uchar(x) < uchar(y); });
}

QByteArray BuildGroupListText(const std::vector<const TGroupEntry*>& groups)
{
    QByteArray out;
    for (const TGroupEntry* e : groups)
        out += '"' + e->Info.GroupID + "\",\"" + e->Info.GroupName + "\",\"" + e->Info.CreateName + "\",";
    return out;
}

QList<TGroupListItem> ParseGroupListText(const QByteArray& text)
{
    const QList<QByteArray> items = splitQuoted(text);
    QList<TGroupListItem> out;
    for (qsizetype i = 0; i + 2 < items.size(); i += 3)
        out.append({items[i].trimmed(), items[i + 1].trimmed(), items[i + 2].trimmed()});
    return out;
}

void TGroupListTally::Reset(const std::vector<const TGroupEntry*>& local)
{
    rows_.clear();
    for (const TGroupEntry* e : local)
        if (e->Active() && !e->IsDiscussion()) rows_.append({e->Info.GroupID, e->Info.GroupName, e->Info.CreateName, 1});
}

void TGroupListTally::AddReply(const QByteArray& text)
{
    for (const TGroupListItem& item : ParseGroupListText(text)) {
        auto it = std::find_if(rows_.begin(), rows_.end(), [&](const Row& r) { return r.GroupID == item.GroupID; });
        if (it != rows_.end()) ++it->Online;
        else rows_.append({item.GroupID, item.GroupName, item.CreateName, 1});
    }
}

QByteArray DiscussionName(const QByteArray& typed)
{
    static const QByteArray prefix = UnicodeToGbk(QStringLiteral("讨论组-"));
    QByteArray name = typed.trimmed();
    if (name.isEmpty()) return UnicodeToGbk(QStringLiteral("讨论组-普通讨论组"));
    if (!name.startsWith(prefix)) name = prefix + name;
    return CutGbk(name, 20);
}

QString CheckNewGroup(const QByteArray& id, const QByteArray& name, const QByteArray& ownerPwd,
                      const QByteArray& ownerConfirm, const QByteArray& adminPwd, const QByteArray& adminConfirm,
                      bool includesSelf, int memberCount)
{
    if (id.trimmed().isEmpty()) return u"群组号码不能为空！"_s;
    if (name.trimmed().isEmpty()) return u"群组名称不能为空！"_s;
    if (ownerPwd != ownerConfirm) return u"群主密码不一致！"_s;
    if (adminPwd != adminConfirm) return u"管理员密码不一致！"_s;
    if (!includesSelf) return u"群必须包含自己！"_s;
    if (memberCount <= 0) return u"请选择群组成员！"_s;
    return {};
}

// ---- the service --------------------------------------------------------------------------

TGroupService::TGroupService(TQemCore& core, QObject* parent)
    : QObject(parent), core_(core), random_(std::random_device{}())
{
    TDispatcher& d = core_.Dispatcher();
    d.Register(TMsgType::GroupCreated, [this](const TIncoming& in) { if (accept(in)) onInvite(in); });
    d.Register(TMsgType::GroupMemberHello, [this](const TIncoming& in) { if (accept(in)) onJoinedOrHere(in, true); });
    d.Register(TMsgType::GroupMemberPresence,
               [this](const TIncoming& in) { if (accept(in)) onJoinedOrHere(in, false); });
    d.Register(TMsgType::GroupChanged, [this](const TIncoming& in) { if (accept(in)) onInfoChanged(in); });
    // A removal is accepted from the local user too: leaving sends one to itself.
    d.Register(TMsgType::GroupLeave, [this](const TIncoming& in) { if (accept(in, true)) onRemove(in); });
    d.Register(TMsgType::GroupMemberLeft, [this](const TIncoming& in) { if (accept(in)) onLeft(in); });
    d.Register(TMsgType::GroupChat, [this](const TIncoming& in) { if (accept(in)) onChat(in); });
    d.Register(TMsgType::GroupListRequest, [this](const TIncoming& in) { if (!in.Own) onListQuery(in); });
    d.Register(TMsgType::GroupList, [this](const TIncoming& in) {
        if (!in.Own) emit groupListReply(in.SourceIp, in.Message.Text);
    });
    // Discussion groups: the same model and the same membership steps, with their own types.
    d.Register(TMsgType::DiscussionCreated, [this](const TIncoming& in) { if (accept(in)) onDiscussInvite(in); });
    d.Register(TMsgType::DiscussionMemberHello,
               [this](const TIncoming& in) { if (accept(in)) onJoinedOrHere(in, true); });
    d.Register(TMsgType::DiscussionMemberPresence,
               [this](const TIncoming& in) { if (accept(in)) onJoinedOrHere(in, false); });
    d.Register(TMsgType::DiscussionLeave, [this](const TIncoming& in) { if (accept(in, true)) onRemove(in); });
    d.Register(TMsgType::DiscussionMemberLeft, [this](const TIncoming& in) { if (accept(in)) onLeft(in); });
    d.Register(TMsgType::DiscussionChat, [this](const TIncoming& in) { if (accept(in)) onChat(in); });
    connect(&core_.Presence(), &TPresence::userOffline, this, &TGroupService::MemberOffline);
    connect(&core_.Presence(), &TPresence::userChanged, this, &TGroupService::MemberChanged);
    connect(&core_.Presence(), &TPresence::localUserChanged, this, [this] { MemberChanged(core_.LocalKey()); });
    connect(&core_.Presence(), &TPresence::refreshStarted, this, &TGroupService::ResetMembers);
    whiteboard_ = std::make_unique<TWhiteboard>(core_, *this);
    load();
}

TGroupService::~TGroupService() = default;

bool TGroupService::accept(const TIncoming& in, bool allowOwn) const
{
    if (in.Own && !allowOwn) return false;
    return core_.Presence().TouchSender(in.Message.Head.SenderMac, in.SourceIp);
}

bool TGroupService::invisible() const
{
    return core_.Presence().Status() == kStatusInvisible;
}

TGroupEntry* TGroupService::Find(const QByteArray& id) const
{
    for (const auto& e : entries_)
        if (e->Info.GroupID == id) return e.get();
    return nullptr;
}

std::vector<const TGroupEntry*> TGroupService::TreeOrder() const
{
    std::vector<const TGroupEntry*> out;
    for (int i : treeOrder_) out.push_back(entries_[size_t(i)].get());
    return out;
}

QByteArray TGroupService::OwnGroupListText() const
{
    QByteArray out;
    for (const auto& e : entries_)
        if (e->Active()) out += e->Info.GroupID + ',';
    return out;
}

QByteArray TGroupService::NewGroupId()
{
    std::uniform_int_distribution<int> d(0, 998);
    const int a = d(random_);
    const int b = d(random_);
    return MakeGroupId(a, b, QDateTime::currentDateTime(), core_.LocalKey());
}

void TGroupService::load()
{
    std::vector<TGroupRow> rows, discussions;
    if (!core_.Store().LoadGroups(2, rows)) qCWarning(lcStore) << "groups could not be read";
    if (!core_.Store().LoadDiscussionGroups(2, discussions)) qCWarning(lcStore) << "discussion groups could not be read";
    rows.insert(rows.end(), discussions.begin(), discussions.end());
    for (const TGroupRow& r : rows) {
        if (Find(r.GroupID)) continue;
        TGroupEntry* e = addEntry(fromRow(r), r.GroupType);
        e->ScreenMsg = r.ShowMsgType;
        e->Deleted = r.DelFlag != 0 ? 1 : 0;
        if (e->Active()) activate(*e);
    }
}

TGroupEntry* TGroupService::addEntry(const TGroupInfo& info, int groupType)
{
    auto e = std::make_unique<TGroupEntry>();
    e->Info = info;
    e->GroupType = groupType;
    e->Deleted = 1;   // activate() makes it active with its node
    entries_.push_back(std::move(e));
    return entries_.back().get();
}

bool TGroupService::save(const TGroupEntry& e)
{
    const bool ok = e.IsDiscussion() ? core_.Store().SaveDiscussionGroup(toRow(e.Info))
                                     : core_.Store().SaveGroup(toRow(e.Info));
    if (!ok) qCWarning(lcStore) << "group" << e.Info.GroupID << "could not be stored";
    return ok;
}

void TGroupService::activate(TGroupEntry& e)
{
    e.Deleted = 0;
    e.Members.clear();
    int pos = -1;
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].get() == &e) pos = int(i);
    treeOrder_.erase(std::remove(treeOrder_.begin(), treeOrder_.end(), pos), treeOrder_.end());
    // After every node of an equal or smaller name.
    auto at = std::find_if(treeOrder_.begin(), treeOrder_.end(),
                           [&](int i) { return GroupNodeBefore(e, *entries_[size_t(i)]); });
    treeOrder_.insert(at, pos);
    e.Members.append(core_.LocalKey());
    emit groupAdded(e.Info.GroupID);
}

bool TGroupService::addMember(TGroupEntry& e, const QByteArray& key)
{
    if (e.Members.contains(key)) return false;
    e.Members.append(key);
    return true;
}

void TGroupService::send(TMsgType type, const QString& ip, const QByteArray& target, const TGroupInfo* info)
{
    TMessage m;
    m.Head = core_.BuildHead(type, target);
    if (info) m.Group = *info;
    core_.SendMessage(ip, {}, m);
}

// ---- local operations ------------------------------------------------------------------

TGroupEntry* TGroupService::CreateGroup(TGroupInfo info, const QList<QByteArray>& memberKeys)
{
    info.GroupName = info.GroupName.trimmed();
    info.GroupOwnPWD = info.GroupOwnPWD.trimmed();
    info.GroupAdminPWD = info.GroupAdminPWD.trimmed();
    info.CreateDate = DateTimeToDays(QDateTime::currentDateTime());
    info.CreateComputer = core_.ComputerName();
    info.CreateName = core_.DisplayName();
    info.EditDate = 0;
    info.EditName.clear();
    info.EditComputer.clear();
    if (info.GroupID.isEmpty()) info.GroupID = NewGroupId();

    // Held exactly as an invitation would be, without announcing the join.
    TGroupEntry* e = Find(info.GroupID);
    if (!e) {
        e = addEntry(info, 0);
        save(*e);
        activate(*e);
    } else {
        e->Info = info;
        save(*e);
        if (!e->Active()) activate(*e);
        else emit groupChanged(e->Info.GroupID);
    }
    for (const QByteArray& key : memberKeys) {
        const TUserObject* u = core_.Users().Find(key);
        if (!u || key == core_.LocalKey() || u->Info.UserIp == core_.LocalIp().toLatin1()) continue;
        send(TMsgType::GroupCreated, QString::fromLatin1(u->Info.UserIp), info.GroupID, &info);
    }
    return e;
}

TGroupEntry* TGroupService::CreateDiscussion(const QByteArray& name, const QList<QByteArray>& invite)
{
    TGroupInfo info;
    info.GroupID = NewGroupId();
    info.GroupName = DiscussionName(name);
    info.CreateDate = DateTimeToDays(QDateTime::currentDateTime());
    info.CreateComputer = core_.ComputerName();
    info.CreateName = core_.DisplayName();
    return ApplyDiscussionMembers(info, invite, {});
}

TGroupEntry* TGroupService::ApplyDiscussionMembers(const TGroupInfo& info, const QList<QByteArray>& invite,
                                                   const QList<QByteArray>& remove)
{
    auto ipOf = [this](const QByteArray& key) -> QString {
        if (key == core_.LocalKey()) return core_.LocalIp();
        const TUserObject* u = core_.Users().Find(key);
        return u ? QString::fromLatin1(u->Info.UserIp) : QString();
    };
    for (const QByteArray& key : invite) {
        const QString ip = ipOf(key);
        if (!ip.isEmpty() && key != core_.LocalKey()) send(TMsgType::DiscussionCreated, ip, info.GroupID, &info);
    }
    for (const QByteArray& key : remove) {
        const QString ip = ipOf(key);
        if (!ip.isEmpty()) send(TMsgType::DiscussionLeave, ip, info.GroupID);
    }
    // Held here as a received invitation, without announcing the join.
    return applyDiscussInvite(info);
}

bool TGroupService::EditGroup(const QByteArray& id, TGroupInfo edited)
{
    TGroupEntry* e = Find(id);
    if (!e || !e->Active()) return false;
    edited.GroupID = id;
    edited.GroupName = edited.GroupName.trimmed();
    edited.EditName = core_.DisplayName();
    edited.EditComputer = core_.ComputerName();
    edited.EditDate = DateTimeToDays(QDateTime::currentDateTime());
    // A second edit within the clock's resolution still has to be newer.
    if (edited.EditDate <= e->Info.EditDate) edited.EditDate = e->Info.EditDate + 1.0 / 86400000.0;
    send(TMsgType::GroupChanged, core_.BroadcastAddress(), id, &edited);
    applyInfoChanged(*e, edited);
    return true;
}

void TGroupService::ChangeMembers(const QByteArray& id, const QList<QByteArray>& invite,
                                  const QList<QByteArray>& remove)
{
    TGroupEntry* e = Find(id);
    if (!e) return;
    for (const QByteArray& key : invite)
        if (const TUserObject* u = core_.Users().Find(key))
            send(TMsgType::GroupCreated, QString::fromLatin1(u->Info.UserIp), id, &e->Info);
    for (const QByteArray& key : remove)
        if (const TUserObject* u = core_.Users().Find(key))
            send(TMsgType::GroupLeave, QString::fromLatin1(u->Info.UserIp), id);
}

bool TGroupService::Leave(const QByteArray& id)
{
    TGroupEntry* e = Find(id);
    if (!e || !e->Active()) return false;
    send(e->IsDiscussion() ? TMsgType::DiscussionLeave : TMsgType::GroupLeave, core_.LocalIp(), id);
    return true;
}

bool TGroupService::SetScreened(const QByteArray& id, bool screened)
{
    TGroupEntry* e = Find(id);
    if (!e) return false;
    e->ScreenMsg = screened ? 1 : 0;
    const bool ok = core_.Store().SetGroupShowMsgType(id, e->ScreenMsg);
    if (!ok) qCWarning(lcStore) << "screening of group" << id << "could not be stored";
    emit screenChanged(id);
    return ok;
}

void TGroupService::QueryGroupList()
{
    send(TMsgType::GroupListRequest, core_.BroadcastAddress(), {});
}

QString TGroupService::RefusalText(SendResult result, bool discussion)
{
    switch (result) {
    case SendResult::Sent: break;
    case SendResult::TooLong: return QStringLiteral("消息内容过长，请分多次发送！");
    case SendResult::Empty: return QStringLiteral("消息内容不能为空！");
    case SendResult::NotMember:
    case SendResult::UnknownGroup:
        return discussion ? QStringLiteral("你已退出该讨论组，不能发送消息！") : QStringLiteral("你已退出该群，不能发送消息！");
    }
    return {};
}

TGroupService::SendResult TGroupService::SendChat(const QByteArray& id, const QByteArray& chatText,
                                                  const TFontInfo& font)
{
    TGroupEntry* e = Find(id);
    if (!e) return SendResult::UnknownGroup;
    if (!e->Active()) return SendResult::NotMember;
    const qsizetype trimmed = TrimChatText(chatText).size();
    if (trimmed > 1000) return SendResult::TooLong;
    if (trimmed == 0) return SendResult::Empty;
    const QByteArray& text = chatText;   // sent as written, like one-to-one chat

    TMessageEntry entry;
    entry.SendName = core_.DisplayName();
    entry.SendIP = core_.LocalIp().toLatin1();
    entry.IsSend = 1;
    entry.IsRead = 1;
    entry.SendDate = QDateTime::currentDateTime();
    entry.Font = ToStoreFont(font);
    entry.StoredText = EncodeStoredText(text);
    entry.Key = id;
    entry.Name = e->Info.GroupName;
    if (!storeMessage(*e, entry)) qCWarning(lcStore) << "sent group message could not be stored";

    TMessage m;
    m.Head = core_.BuildHead(e->IsDiscussion() ? TMsgType::DiscussionChat : TMsgType::GroupChat, id);
    m.Font = font;
    m.Text = text;
    core_.SendMessage(core_.BroadcastAddress(), {}, m);
    core_.Conversations().AddRecent(id, e->Info.GroupName, true);
    return SendResult::Sent;
}

std::vector<TTalkRow> TGroupService::TakeUnreadRows(const QByteArray& id)
{
    std::vector<TTalkRow> rows;
    if (id.isEmpty() || !core_.Store().LoadUnreadGroupMessages(id, rows)) return {};
    if (!core_.Store().MarkGroupMessagesRead(id)) qCWarning(lcStore) << "group messages could not be marked read";
    return rows;
}

void TGroupService::WindowOpened(const QByteArray& id)
{
    core_.Conversations().ConversationOpened(id);
}

// ---- hooks of the core --------------------------------------------------------------------

bool TGroupService::ApplyPresenceGroups(const QByteArray& userKey, const QByteArray& groupIds)
{
    if (userKey == core_.LocalKey() || !core_.Users().Find(userKey)) return false;
    bool any = false;
    for (const QByteArray& raw : splitQuoted(groupIds)) {
        const QByteArray id = raw.trimmed();
        if (id.isEmpty()) continue;
        TGroupEntry* e = Find(id);
        if (!e || !e->Active()) continue;
        any = true;
        if (addMember(*e, userKey)) emit memberAdded(id, userKey);
        else emit memberChanged(id, userKey);
    }
    return any;
}

void TGroupService::MemberChanged(const QByteArray& userKey)
{
    for (int i : treeOrder_) {
        const TGroupEntry& e = *entries_[size_t(i)];
        if (e.Members.contains(userKey)) emit memberChanged(e.Info.GroupID, userKey);
    }
}

void TGroupService::MemberOffline(const QByteArray& userKey)
{
    if (userKey == core_.LocalKey()) return;
    for (int i : treeOrder_) {
        TGroupEntry& e = *entries_[size_t(i)];
        if (e.Members.removeAll(userKey) > 0) emit memberRemoved(e.Info.GroupID, userKey);
    }
}

void TGroupService::ResetMembers()
{
    for (int i : treeOrder_) {
        TGroupEntry& e = *entries_[size_t(i)];
        e.Members = {core_.LocalKey()};
        emit membersReset(e.Info.GroupID);
    }
}

void TGroupService::RefreshTick(QTimer& timer)
{
    if (invisible()) return;
    timer.stop();
    if (!announceQueue_.empty()) {
        const int pos = announceQueue_.front();
        announceQueue_.pop_front();
        if (pos >= 0 && size_t(pos) < entries_.size() && entries_[size_t(pos)]->Active())
            send(TMsgType::GroupMemberPresence, core_.BroadcastAddress(), entries_[size_t(pos)]->Info.GroupID,
                 &entries_[size_t(pos)]->Info);
        if (announceQueue_.empty()) timer.setInterval(RefreshInterval);
    } else {
        core_.Presence().Announce(TMsgType::UserInfo);
        for (size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i]->Active()) announceQueue_.push_back(int(i));
        if (!announceQueue_.empty()) timer.setInterval(AnnounceInterval);
    }
    timer.start();
}

// ---- handlers --------------------------------------------------------------------------------

void TGroupService::onInvite(const TIncoming& in)
{
    const TGroupInfo& info = in.Message.Group;
    if (info.GroupID.isEmpty()) return;
    TGroupEntry* e = Find(info.GroupID);
    if (!e) {
        e = addEntry(info, 0);
        save(*e);
        activate(*e);
    } else {
        const bool newer = info.EditDate > e->Info.EditDate;
        e->Info = info;   // replaced in every case; stored and shown only as below
        if (!e->Active()) {
            save(*e);
            activate(*e);
            emit groupChanged(info.GroupID);
        } else if (newer) {
            save(*e);
            emit groupChanged(info.GroupID);
        }
    }
    if (!invisible()) send(TMsgType::GroupMemberHello, core_.BroadcastAddress(), info.GroupID, &info);
}

void TGroupService::onDiscussInvite(const TIncoming& in)
{
    applyDiscussInvite(in.Message.Group);
    if (!invisible())
        send(TMsgType::DiscussionMemberHello, core_.BroadcastAddress(), in.Message.Group.GroupID, &in.Message.Group);
}

TGroupEntry* TGroupService::applyDiscussInvite(const TGroupInfo& info)
{
    if (info.GroupID.isEmpty()) return nullptr;
    TGroupEntry* e = Find(info.GroupID);
    if (e && !e->IsDiscussion()) {
        // An ordinary group holds this ID already: one ID never names two entries.
        qCWarning(lcCore) << "discussion invitation for the ID of a group ignored:" << info.GroupID;
        return nullptr;
    }
    if (!e) {
        e = addEntry(info, 1);
        save(*e);
        activate(*e);
        return e;
    }
    e->Info = info;   // no EditDate comparison for discussion groups
    if (!e->Active()) {
        save(*e);
        activate(*e);
    }
    emit groupChanged(info.GroupID);
    return e;
}

void TGroupService::onJoinedOrHere(const TIncoming& in, bool answer)
{
    const QByteArray& sender = in.Message.Head.SenderMac;
    const TGroupInfo& info = in.Message.Group;
    TGroupEntry* e = Find(info.GroupID);
    if (!core_.Users().Find(sender) || !e || !e->Active()) return;
    if (info.EditDate > e->Info.EditDate) {
        e->Info = info;
        save(*e);
        emit groupChanged(info.GroupID);
    }
    if (addMember(*e, sender)) emit memberAdded(info.GroupID, sender);
    else emit memberChanged(info.GroupID, sender);
    if (answer && !invisible())
        send(IsType(in.Message.Head.MsgType, TMsgType::DiscussionMemberHello) ? TMsgType::DiscussionMemberPresence
                                                                               : TMsgType::GroupMemberPresence,
             in.SourceIp, info.GroupID, &info);
}

void TGroupService::applyInfoChanged(TGroupEntry& e, const TGroupInfo& info)
{
    if (!e.Active() || !(info.EditDate > e.Info.EditDate)) return;
    e.Info = info;
    save(e);
    emit groupChanged(info.GroupID);
}

void TGroupService::onInfoChanged(const TIncoming& in)
{
    if (TGroupEntry* e = Find(in.Message.Group.GroupID)) applyInfoChanged(*e, in.Message.Group);
}

void TGroupService::onRemove(const TIncoming& in)
{
    const QByteArray& id = in.Message.Head.TargetKey;
    TGroupEntry* e = Find(id);
    const bool discussion = IsType(in.Message.Head.MsgType, TMsgType::DiscussionLeave);
    if (!e || !e->Active() || e->IsDiscussion() != discussion) return;
    if (!core_.Store().MarkGroupDeleted(id)) qCWarning(lcStore) << "group" << id << "could not be marked deleted";
    e->Deleted = 1;
    e->Members.clear();
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].get() == e)
            treeOrder_.erase(std::remove(treeOrder_.begin(), treeOrder_.end(), int(i)), treeOrder_.end());
    emit groupRemoved(id);
    send(discussion ? TMsgType::DiscussionMemberLeft : TMsgType::GroupMemberLeft, core_.BroadcastAddress(), id);
}

void TGroupService::onLeft(const TIncoming& in)
{
    const QByteArray& sender = in.Message.Head.SenderMac;
    const QByteArray& id = in.Message.Head.TargetKey;
    TGroupEntry* e = Find(id);
    if (!core_.Users().Find(sender) || !e || !e->Active()) return;
    if (e->Members.removeAll(sender) > 0) emit memberRemoved(id, sender);
}

void TGroupService::onChat(const TIncoming& in)
{
    const TMessage& m = in.Message;
    const QByteArray& id = m.Head.TargetKey;
    TGroupEntry* e = Find(id);
    const bool discussion = IsType(m.Head.MsgType, TMsgType::DiscussionChat);
    if (!e || !e->Active() || e->IsDiscussion() != discussion) return;
    const QByteArray& sender = m.Head.SenderMac;
    if (core_.Users().Find(sender) && addMember(*e, sender)) emit memberAdded(id, sender);

    const bool screened = e->ScreenMsg == 1;
    TMessageEntry entry;
    entry.SendName = m.Head.SenderName;
    entry.SendIP = in.SourceIp.toLatin1();
    entry.IsSend = 0;
    entry.IsRead = screened ? 1 : 0;
    entry.SendDate = QDateTime::currentDateTime();
    entry.Font = ToStoreFont(m.Font);
    entry.StoredText = EncodeStoredText(m.Text);
    entry.Key = id;
    entry.Name = e->Info.GroupName;
    if (!storeMessage(*e, entry)) qCWarning(lcStore) << "group message could not be stored";

    emit groupMessage(id, sender, m.Head.SenderName, in.SourceIp, m.Text);
    if (screened) queuePictures(in.SourceIp, m.Text);
    if (!screened) {
        if (IsWindowShowing && IsWindowShowing(id)) emit groupRows(id);
        else core_.Conversations().QueueUnread(id, true, 2, e->Info.GroupName, m.Text);
    }
    core_.Conversations().AddRecent(id, e->Info.GroupName, true);
}

bool TGroupService::storeMessage(const TGroupEntry& e, const TMessageEntry& entry)
{
    return e.IsDiscussion() ? core_.Store().AddDiscussionMessage(entry) : core_.Store().AddGroupMessage(entry);
}

bool TGroupService::StoreBoardNotice(const QByteArray& id, const QString& presenterIp, const QByteArray& text)
{
    TGroupEntry* e = Find(id);
    if (!e) return false;
    TMessageEntry entry;
    entry.SendName = core_.DisplayName();
    entry.SendIP = presenterIp.toLatin1();
    entry.IsSend = 2;
    entry.IsRead = 0;
    entry.SendDate = QDateTime::currentDateTime();
    entry.Font = TStoreFont{};
    entry.StoredText = EncodeStoredText(text);
    entry.Key = id;
    entry.Name = e->Info.GroupName;
    const bool ok = storeMessage(*e, entry);
    if (!ok) qCWarning(lcStore) << "whiteboard notice could not be stored";
    return ok;
}

void TGroupService::queuePictures(const QString& ip, const QByteArray& chatText)
{
    const QString folder = core_.Paths().DataFolder() + QStringLiteral("/ReceiveFace");
    for (const TChatPart& part : SplitChatText(chatText)) {
        if (!part.IsReference || EmoticonNumber(part.Text) != 0) continue;
        const QString file = PictureFileName(part.Text);
        if (file.isEmpty()) continue;   // nothing to fetch for "", "." or ".."
        const QString target = folder + QLatin1Char('/') + file;
        if (QFileInfo::exists(target)) continue;
        QDir().mkpath(folder);
        pictureQueue_.append({ip, part.Text, target});
    }
    nextPicture();
}

void TGroupService::nextPicture()
{
    if (!pictureClient_) {
        pictureClient_ = std::make_unique<TFileSendClient>();
        pictureClient_->SetBindAddress(core_.BindAddress());
        connect(pictureClient_.get(), &TFileSendClient::ended, this,
                [this](const QString&, const QString&, int, int, int) {
                    QTimer::singleShot(0, this, &TGroupService::nextPicture);
                });
    }
    while (!pictureQueue_.isEmpty() && !pictureClient_->Busy()) {
        const TPictureJob job = pictureQueue_.takeFirst();
        if (pictureClient_->Start(job.Ip, core_.FilePort(), job.Reference, job.Target, kPurposeMessagePicture, 0))
            break;
        qCWarning(lcCore) << "picture of a screened group message could not be fetched";
    }
}

void TGroupService::onListQuery(const TIncoming& in)
{
    std::vector<const TGroupEntry*> groups;
    for (const auto& e : entries_)
        if (e->Active() && !e->IsDiscussion()) groups.push_back(e.get());
    TMessage m;
    m.Head = core_.BuildHead(TMsgType::GroupList);
    m.Text = BuildGroupListText(groups);
    core_.SendMessage(in.SourceIp, {}, m);
}

} // namespace qem
