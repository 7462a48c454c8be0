// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/groups/TGroupService.h"
#include "base/groups/TWhiteboard.h"

#include "base/app/RecordRows.h"
#include "base/app/TQemCore.h"
#include "base/chat/TReceivedPictures.h"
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
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace qem {

namespace {

// Holds the groups and discussion groups this copy knows. Entries are kept in entries_ in the
// order they were added and are never erased, and treeOrder_ lists the indexes of active entries
// in display order. Network handlers first pass accept and then check membership, edit dates or
// admission before changing an entry, storing it and emitting signals for the views. Local
// operations send the same message types and often reuse the same apply functions as received
// messages. Member lists live only in memory and are rebuilt from hellos, presence texts and chat.
// RefreshTick sends queued per-group announcements, and pictures from screened groups are fetched
// through a client of its own.
QByteArray padded(int n)
{
    // Zeros are added after the digits, so 7 becomes "700" and 42 becomes "420". A number with
    // three or more digits is left unchanged.
    QByteArray s = QByteArray::number(n);
    while (s.size() < 3) s += '0';
    return s;
}

TGroupRow toRow(const TGroupInfo& g)
{
    TGroupRow r;
    r.GroupID = g.GroupID;
    r.GroupName = g.GroupName;
    // A day count of zero means no date and becomes an invalid QDateTime; fromRow maps an invalid
    // date back to zero.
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
    // Empty text gives no items at all, while "a," gives two items, the second one empty.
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
            // An opening quote can appear anywhere in an item and is not kept; the text on either
            // side of the quotes joins the same item.
            quoted = true;
        } else if (c == ',') {
            out.append(item);
            item.clear();
        } else {
            item += c;
        }
    }
    // The last item is always appended, so a text ending in a comma yields a final empty item.
    out.append(item);
    return out;
}
} // namespace

// ---- helpers -----------------------------------------------------------------------------

QByteArray MakeGroupId(int a, int b, const QDateTime& now, const QByteArray& userKey)
{
    // Example: a=5 and b=12 give "500" + "120", then the 12-character time and the key's last two
    // characters. A one-character key "7" becomes "07", so ids built from a and b below 1000 are
    // 20 bytes long.
    return padded(a) + padded(b) + now.toString(QStringLiteral("yyMMddHHmmss")).toLatin1() + ("00" + userKey).right(2);
}

bool ConstantTimeEquals(const QByteArray& a, const QByteArray& b)
{
    // Runs over the longer length whatever the contents; only the lengths show.
    const qsizetype n = std::max(a.size(), b.size());
    // The XOR of the lengths seeds diff, so "ab" and "ab\0" differ even though zero padding makes
    // their bytes match.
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
    // The member role needs no password, and an unknown role always fails.
    case kRoleMember: return true;
    default: return false;
    }
}

bool GroupNodeBefore(const TGroupEntry& a, const TGroupEntry& b)
{
    // The type is compared first, so groups added with type 0 sort before discussion groups of
    // type 1.
    if (a.GroupType != b.GroupType) return a.GroupType < b.GroupType;
    // Byte by byte on the GBK text, as unsigned bytes.
    const QByteArray na = a.Info.GroupName.trimmed(), nb = b.Info.GroupName.trimmed();
    // Comparing as unsigned bytes puts GBK lead bytes (0x80 and above) after ASCII; compared as
    // signed char they would come first.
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
    // Only whole triples are taken. Seven items give two groups, and the trailing empty item is
    // ignored.
    for (qsizetype i = 0; i + 2 < items.size(); i += 3)
        out.append({items[i].trimmed(), items[i + 1].trimmed(), items[i + 2].trimmed()});
    return out;
}

void TGroupListTally::Reset(const std::vector<const TGroupEntry*>& local)
{
    rows_.clear();
    index_.clear();
    for (const TGroupEntry* e : local) {
        // Only active ordinary groups seed the tally, each counting this copy as one online
        // holder; a repeated ID is skipped.
        if (!e->Active() || e->IsDiscussion() || index_.contains(e->Info.GroupID)) continue;
        index_.insert(e->Info.GroupID, int(rows_.size()));
        rows_.append({e->Info.GroupID, e->Info.GroupName, e->Info.CreateName, 1});
    }
}

// A known ID increases that row's Online count, and an unknown one adds a row while there are
// fewer than kMaxRows. The touched indexes come back sorted and without repeats, so a reply naming
// one group twice raises its count by two but lists its row once.
QList<int> TGroupListTally::AddReply(const QByteArray& text)
{
    QList<int> touched;
    for (const TGroupListItem& item : ParseGroupListText(text)) {
        auto it = index_.constFind(item.GroupID);
        if (it != index_.constEnd()) {
            ++rows_[*it].Online;
            touched.append(*it);
        } else if (rows_.size() < kMaxRows) {
            index_.insert(item.GroupID, int(rows_.size()));
            touched.append(int(rows_.size()));
            rows_.append({item.GroupID, item.GroupName, item.CreateName, 1});
        }
    }
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    return touched;
}

bool PlausibleEditDate(double days, const QDateTime& now)
{
    // Any finite date up to one day after now passes; NaN and infinities fail.
    return std::isfinite(days) && days <= DateTimeToDays(now.addDays(1));
}

QByteArray FitGroupIds(const QList<QByteArray>& ids, qsizetype start, qsizetype budget, qsizetype* next)
{
    qsizetype total = 0;
    for (const QByteArray& id : ids) total += id.size() + 1;
    QByteArray out;
    // When every ID fits, or the list is empty, all IDs are written in order and next is reset to
    // 0.
    if (total <= budget || ids.isEmpty()) {
        for (const QByteArray& id : ids) out += id + ',';
        if (next) *next = 0;
        return out;
    }
    const qsizetype n = ids.size();
    // Otherwise the IDs are taken from start (0 if out of range), wrapping round and stopping at
    // the first that does not fit. Example: five 9-byte IDs, budget 25, start 3 gives IDs 3 and 4
    // (20 bytes) and next 0.
    qsizetype i = start >= 0 && start < n ? start : 0;
    for (qsizetype taken = 0; taken < n; ++taken, i = (i + 1) % n) {
        if (out.size() + ids[i].size() + 1 > budget) break;
        out += ids[i] + ',';
    }
    if (next) *next = i;
    return out;
}

QByteArray DiscussionName(const QByteArray& typed)
{
    // The GBK prefix is built once and reused on every call.
    static const QByteArray prefix = UnicodeToGbk(QStringLiteral("讨论组-"));
    QByteArray name = typed.trimmed();
    if (name.isEmpty()) return UnicodeToGbk(QStringLiteral("讨论组-普通讨论组"));
    // A name that already carries the prefix is not prefixed again; the result is then cut to 20
    // by CutGbk.
    if (!name.startsWith(prefix)) name = prefix + name;
    return CutGbk(name, 20);
}

QString CheckNewGroup(const QByteArray& id, const QByteArray& name, const QByteArray& ownerPwd,
                      const QByteArray& ownerConfirm, const QByteArray& adminPwd, const QByteArray& adminConfirm,
                      bool includesSelf, int memberCount)
{
    // The checks run in order and the first failure's message is returned; an empty string means
    // the input passes.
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
    // Every handler except the list query and list reply passes accept first. The list handlers
    // only drop this copy's own messages.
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
        if (!in.Own) onListReply(in);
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
    // These presence signals keep the in-memory member lists in step with who is online.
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
    // Own messages are dropped unless allowOwn is set. For the rest, TouchSender gives the answer.
    if (in.Own && !allowOwn) return false;
    return core_.Presence().TouchSender(in.Message.Head.SenderMac, in.SourceIp);
}

bool TGroupService::fromMember(const TGroupEntry& e, const TIncoming& in) const
{
    // Membership is taken from the in-memory Members list, which activate resets to just the local
    // key. A colleague not yet seen in a hello, presence text or chat does not count as a member.
    return e.Members.contains(in.Message.Head.SenderMac);
}

void TGroupService::refused(const char* what, const TIncoming& in) const
{
    // Every refusal is counted, but only counts accepted by IsReportedCount are logged.
    if (IsReportedCount(++refusedCount_))
        qCWarning(lcCore) << "group message refused:" << what << "(type" << in.Message.Head.MsgType << "from"
                          << in.SourceIp << ");" << refusedCount_ << "refused so far";
}

bool TGroupService::plausible(const TIncoming& in) const
{
    if (PlausibleEditDate(in.Message.Group.EditDate, QDateTime::currentDateTime())) return true;
    refused("edit date in the future or unreadable", in);
    return false;
}

bool TGroupService::admit(const TIncoming& in, bool newEntry)
{
    using R = TGroupAdmission::Result;
    // newEntry decides whether the kMaxEntries cap applies to this invitation.
    const R r = admission_.Admit(in.SourceIp, QDateTime::currentMSecsSinceEpoch(), newEntry, int(entries_.size()));
    if (r == R::Admitted) return true;
    if (IsReportedCount(admission_.Refused())) {
        const char* why = r == R::AddressBusy ? "too many new groups from this address"
            : r == R::AllBusy                 ? "too many new groups from the network"
                                              : "the group list is full";
        qCWarning(lcCore) << "invitation from" << in.SourceIp << "refused:" << why << ";" << admission_.Refused()
                          << "refused so far";
    }
    return false;
}

void TGroupService::setInfo(TGroupEntry& e, const TGroupInfo& info)
{
    // A change to either password forgets the roles proven for this group, so the prompt asks
    // again.
    if (info.GroupOwnPWD != e.Info.GroupOwnPWD || info.GroupAdminPWD != e.Info.GroupAdminPWD)
        provenRoles_.remove(e.Info.GroupID);
    e.Info = info;
}

bool TGroupService::invisible() const
{
    return core_.Presence().Status() == kStatusInvisible;
}

TGroupEntry* TGroupService::Find(const QByteArray& id) const
{
    // The search is linear and includes deleted entries, so a left group is still found by its ID.
    for (const auto& e : entries_)
        if (e->Info.GroupID == id) return e.get();
    return nullptr;
}

std::vector<const TGroupEntry*> TGroupService::TreeOrder() const
{
    std::vector<const TGroupEntry*> out;
    // treeOrder_ holds indexes into entries_. Entries are only ever appended, never erased, so
    // these indexes stay valid.
    for (int i : treeOrder_) out.push_back(entries_[size_t(i)].get());
    return out;
}

QByteArray TGroupService::OwnGroupListText() const
{
    QList<QByteArray> ids;
    for (const auto& e : entries_)
        if (e->Active()) ids.append(e->Info.GroupID);
    // presenceStart_ picks the first ID, so when the list is over budget each presence text names
    // the IDs RefreshTick moved on to.
    return FitGroupIds(ids, presenceStart_, kPresenceTextBudget, nullptr);
}

QByteArray TGroupService::NewGroupId()
{
    // Values from 0 to 998 always pad to three characters.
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
    // Discussions are appended after groups, so a discussion whose ID a group already holds is
    // skipped by the Find below.
    rows.insert(rows.end(), discussions.begin(), discussions.end());
    const QDateTime now = QDateTime::currentDateTime();
    for (const TGroupRow& r : rows) {
        // If two rows share an ID, the first one wins.
        if (Find(r.GroupID)) continue;
        TGroupInfo info = fromRow(r);
        // A date beyond tomorrow would outrank every real edit: read as never edited.
        if (!PlausibleEditDate(info.EditDate, now)) info.EditDate = 0;
        TGroupEntry* e = addEntry(info, r.GroupType);
        e->ScreenMsg = r.ShowMsgType;
        e->Deleted = r.DelFlag != 0 ? 1 : 0;
        // Deleted entries are kept but get no tree node and no member list.
        if (e->Active()) activate(*e);
    }
}

TGroupEntry* TGroupService::addEntry(const TGroupInfo& info, int groupType)
{
    auto e = std::make_unique<TGroupEntry>();
    e->Info = info;
    e->GroupType = groupType;
    // A new entry starts as deleted, so that activate gives it its tree node.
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

// Marks the entry active and inserts it into treeOrder_ after every node it does not sort before.
// Its member list is reset to just the local key, and groupAdded is emitted.
void TGroupService::activate(TGroupEntry& e)
{
    e.Deleted = 0;
    e.Members.clear();
    int pos = -1;
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].get() == &e) pos = int(i);
    // Any existing node of this entry is removed first, so activating an entry twice never makes
    // two nodes.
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
    // Returns true only for a newly added key, which lets callers choose between memberAdded and
    // memberChanged.
    if (e.Members.contains(key)) return false;
    e.Members.append(key);
    return true;
}

void TGroupService::send(TMsgType type, const QString& ip, const QByteArray& target, const TGroupInfo* info)
{
    TMessage m;
    m.Head = core_.BuildHead(type, target);
    // Only messages that carry a group record copy the info.
    if (info) m.Group = *info;
    core_.SendMessage(ip, {}, m);
}

// ---- local operations ------------------------------------------------------------------

TGroupEntry* TGroupService::CreateGroup(TGroupInfo info, const QList<QByteArray>& memberKeys)
{
    // Names and passwords are trimmed. The creator fields are set here and the edit fields
    // cleared, so any later edit has a greater EditDate.
    info.GroupName = info.GroupName.trimmed();
    info.GroupOwnPWD = info.GroupOwnPWD.trimmed();
    info.GroupAdminPWD = info.GroupAdminPWD.trimmed();
    info.CreateDate = DateTimeToDays(QDateTime::currentDateTime());
    info.CreateComputer = core_.ComputerName();
    info.CreateName = core_.DisplayName();
    info.EditDate = 0;
    info.EditName.clear();
    info.EditComputer.clear();
    // An ID given by the caller is kept; only an empty one is generated.
    if (info.GroupID.isEmpty()) info.GroupID = NewGroupId();

    // Held exactly as an invitation would be, without announcing the join.
    TGroupEntry* e = Find(info.GroupID);
    if (!e) {
        e = addEntry(info, 0);
        save(*e);
        activate(*e);
    } else {
        setInfo(*e, info);
        save(*e);
        if (!e->Active()) activate(*e);
        else emit groupChanged(e->Info.GroupID);
    }
    for (const QByteArray& key : memberKeys) {
        const TUserObject* u = core_.Users().Find(key);
        // Unknown keys, the local key and any user at the local IP are skipped, so no invitation
        // comes back to this copy.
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
    // The local key maps to the local IP, and an unknown key maps to an empty address, which is
    // skipped.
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
        // The local key may be removed too. The leave then goes to the own address, where onRemove
        // accepts it as in.Own from the local IP.
        if (!ip.isEmpty()) send(TMsgType::DiscussionLeave, ip, info.GroupID);
    }
    // Held here as a received invitation, without announcing the join.
    return applyDiscussInvite(info);
}

TGroupService::EditResult TGroupService::EditGroup(const QByteArray& id, TGroupInfo edited)
{
    TGroupEntry* e = Find(id);
    if (!e || !e->Active()) return EditResult::NotActive;
    edited.GroupID = id;
    edited.GroupName = edited.GroupName.trimmed();
    const TGroupInfo& held = e->Info;
    // Only these five fields are compared. An edit that changes none of them returns Unchanged and
    // sends nothing.
    if (edited.GroupName == held.GroupName && edited.GroupOwnPWD == held.GroupOwnPWD
        && edited.GroupAdminPWD == held.GroupAdminPWD && edited.GroupNote == held.GroupNote
        && edited.GroupMemo == held.GroupMemo)
        return EditResult::Unchanged;
    edited.EditName = core_.DisplayName();
    edited.EditComputer = core_.ComputerName();
    edited.EditDate = DateTimeToDays(QDateTime::currentDateTime());
    // A second edit within the clock's resolution still has to be newer.
    if (edited.EditDate <= e->Info.EditDate) edited.EditDate = e->Info.EditDate + 1.0 / 86400000.0;
    if (!applyInfoChanged(*e, edited)) {
        qCWarning(lcCore) << "edit of group" << id << "not applied";
        return EditResult::Unchanged;
    }
    // Receivers apply the change only if they already know this copy as a member.
    send(TMsgType::GroupChanged, core_.BroadcastAddress(), id, &edited);
    return EditResult::Changed;
}

void TGroupService::ChangeMembers(const QByteArray& id, const QList<QByteArray>& invite,
                                  const QList<QByteArray>& remove)
{
    TGroupEntry* e = Find(id);
    if (!e) return;
    // Invitations carry the record held here. Unknown keys are skipped in both loops.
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
    // Nothing changes here: the removal sent to the own address does the work when it comes back
    // through onRemove. True only means it was sent.
    send(e->IsDiscussion() ? TMsgType::DiscussionLeave : TMsgType::GroupLeave, core_.LocalIp(), id);
    return true;
}

bool TGroupService::SetScreened(const QByteArray& id, bool screened)
{
    TGroupEntry* e = Find(id);
    if (!e) return false;
    // The in-memory flag and the signal change even when storing fails; only the return value
    // reports the failure.
    e->ScreenMsg = screened ? 1 : 0;
    const bool ok = core_.Store().SetGroupShowMsgType(id, e->ScreenMsg);
    if (!ok) qCWarning(lcStore) << "screening of group" << id << "could not be stored";
    emit screenChanged(id);
    return ok;
}

void TGroupService::QueryGroupList()
{
    std::vector<const TGroupEntry*> local;
    for (const auto& e : entries_) local.push_back(e.get());
    // The tally starts from the active local ordinary groups. Answers are accepted only within
    // ListAnswerWindow of this start.
    listTally_.Reset(local);
    listAnswered_.clear();
    listQueryAt_.start();
    send(TMsgType::GroupListRequest, core_.BroadcastAddress(), {});
}

int TGroupService::KnownRole(const QByteArray& id) const
{
    const TGroupEntry* e = Find(id);
    if (!e || !e->Active()) return kRoleCancelled;
    // A group with neither password treats everyone as owner.
    if (e->Info.GroupOwnPWD.isEmpty() && e->Info.GroupAdminPWD.isEmpty()) return kRoleOwner;
    // With no IsWindowShowing callback, or with the window closed, no role is known.
    if (!IsWindowShowing || !IsWindowShowing(id)) return kRoleCancelled; // closed, or closing
    return provenRoles_.value(id, kRoleCancelled);
}

void TGroupService::RememberRole(const QByteArray& id, int role)
{
    // A member proves nothing; the prompt stays for a later owner or administrator.
    if (role != kRoleOwner && role != kRoleAdmin) return;
    // A role is remembered only while the group's window is showing, and WindowClosed drops it.
    if (!IsWindowShowing || !IsWindowShowing(id)) return;
    provenRoles_.insert(id, role);
}

void TGroupService::WindowClosed(const QByteArray& id) { provenRoles_.remove(id); }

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
    // The limit applies to the trimmed size, but the full text is sent. For example, 1001 trimmed
    // bytes give TooLong.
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
    // The message is stored before it is sent, and a store failure does not stop the send.
    if (!storeMessage(*e, entry)) qCWarning(lcStore) << "sent group message could not be stored";

    TMessage m;
    m.Head = core_.BuildHead(e->IsDiscussion() ? TMsgType::DiscussionChat : TMsgType::GroupChat, id);
    m.Font = font;
    m.Text = text;
    // The message is broadcast; receivers keep it only if they hold the target ID as active of the
    // same kind.
    core_.SendMessage(core_.BroadcastAddress(), {}, m);
    core_.Conversations().AddRecent(id, e->Info.GroupName, true);
    return SendResult::Sent;
}

std::vector<TTalkRow> TGroupService::TakeUnreadRows(const QByteArray& id)
{
    std::vector<TTalkRow> rows;
    // An empty ID or a failed load returns no rows and marks nothing read.
    if (id.isEmpty() || !core_.Store().LoadUnreadGroupMessages(id, rows)) return {};
    // Rows are still returned when marking them read fails.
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
    // The local key and unknown users are ignored. The result tells whether any active group held
    // here was named.
    if (userKey == core_.LocalKey() || !core_.Users().Find(userKey)) return false;
    bool any = false;
    // The IDs are split like a quoted list, and empty or inactive ones are skipped.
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
    // treeOrder_ lists only active entries, so only active groups report the change.
    for (int i : treeOrder_) {
        const TGroupEntry& e = *entries_[size_t(i)];
        if (e.Members.contains(userKey)) emit memberChanged(e.Info.GroupID, userKey);
    }
}

void TGroupService::MemberOffline(const QByteArray& userKey)
{
    // The local user is never removed from a member list.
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
        // On a presence refresh every list goes back to just the local user, to be rebuilt from
        // the answers.
        e.Members = {core_.LocalKey()};
        emit membersReset(e.Info.GroupID);
    }
}

// Does nothing while invisible and leaves the timer as it is. With an empty queue it announces the
// user and queues every active group at AnnounceInterval; each later tick sends one group's
// presence. With three groups, ticks 2 to 4 send one each, and after the third the interval
// returns to RefreshInterval.
void TGroupService::RefreshTick(QTimer& timer)
{
    if (invisible()) return;
    timer.stop();
    if (!announceQueue_.empty()) {
        const int pos = announceQueue_.front();
        announceQueue_.pop_front();
        // The entry may have been removed since it was queued, so its index and active state are
        // checked again.
        if (pos >= 0 && size_t(pos) < entries_.size() && entries_[size_t(pos)]->Active())
            send(TMsgType::GroupMemberPresence, core_.BroadcastAddress(), entries_[size_t(pos)]->Info.GroupID,
                 &entries_[size_t(pos)]->Info);
        if (announceQueue_.empty()) timer.setInterval(RefreshInterval);
    } else {
        core_.Presence().Announce(TMsgType::UserInfo);
        // The next announcement goes on with the IDs this one had no room for.
        QList<QByteArray> ids;
        for (const auto& e : entries_)
            if (e->Active()) ids.append(e->Info.GroupID);
        // Announce used the current presenceStart_; moving it here makes the next announcement
        // start at the first ID left out.
        FitGroupIds(ids, presenceStart_, kPresenceTextBudget, &presenceStart_);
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
    // An invitation with an empty ID or an implausible edit date is dropped silently.
    if (info.GroupID.isEmpty() || !plausible(in)) return;
    const QByteArray& sender = in.Message.Head.SenderMac;
    TGroupEntry* e = Find(info.GroupID);
    if (e && e->IsDiscussion()) return refused("invitation for the ID of a discussion group", in);
    if (e && e->Active()) {
        // Only a member may hand us a record of a group we hold.
        if (!fromMember(*e, in)) return refused("invitation from a non-member for a group held", in);
        // Compared before setInfo overwrites the held date.
        const bool newer = info.EditDate > e->Info.EditDate;
        setInfo(*e, info); // replaced in every case; stored and shown only when newer
        if (newer) {
            save(*e);
            emit groupChanged(info.GroupID);
        }
    } else {
        // A group not held, or held as deleted, needs admission. Only a group not held at all
        // counts against kMaxEntries.
        if (!admit(in, e == nullptr)) return;
        const bool revived = e != nullptr;
        if (!e) e = addEntry(info, 0);
        setInfo(*e, info);
        save(*e);
        activate(*e);
        // A revived entry gets groupChanged after the groupAdded sent by activate.
        if (revived) emit groupChanged(info.GroupID);
        // The inviter holds the group: it counts as a member from now on.
        if (sender != core_.LocalKey() && core_.Users().Find(sender) && addMember(*e, sender))
            emit memberAdded(info.GroupID, sender);
    }
    // A hello is broadcast for groups already held as well, unless the user is invisible.
    if (!invisible()) send(TMsgType::GroupMemberHello, core_.BroadcastAddress(), info.GroupID, &info);
}

void TGroupService::onDiscussInvite(const TIncoming& in)
{
    const TGroupInfo& info = in.Message.Group;
    if (info.GroupID.isEmpty() || !plausible(in)) return;
    const QByteArray& sender = in.Message.Head.SenderMac;
    // An active ordinary group under this ID passes this check, and applyDiscussInvite then
    // refuses it.
    if (TGroupEntry* held = Find(info.GroupID); held && held->Active()) {
        if (held->IsDiscussion() && !fromMember(*held, in))
            return refused("invitation from a non-member for a discussion held", in);
    } else if (!admit(in, held == nullptr)) {
        return;
    }
    TGroupEntry* e = applyDiscussInvite(info);
    if (!e) return;
    if (sender != core_.LocalKey() && core_.Users().Find(sender) && addMember(*e, sender))
        emit memberAdded(info.GroupID, sender);
    if (!invisible()) send(TMsgType::DiscussionMemberHello, core_.BroadcastAddress(), info.GroupID, &info);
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
    setInfo(*e, info); // no EditDate comparison for discussion groups
    // An entry that is already active is neither stored nor reactivated, so the new record lives
    // only in memory.
    if (!e->Active()) {
        save(*e);
        activate(*e);
    }
    // This is also emitted for a reactivated entry, after activate has emitted groupAdded.
    emit groupChanged(info.GroupID);
    return e;
}

void TGroupService::onJoinedOrHere(const TIncoming& in, bool answer)
{
    const QByteArray& sender = in.Message.Head.SenderMac;
    const TGroupInfo& info = in.Message.Group;
    TGroupEntry* e = Find(info.GroupID);
    // Unknown senders, groups not held or inactive, and implausible dates are dropped without
    // logging.
    if (!core_.Users().Find(sender) || !e || !e->Active() || !plausible(in)) return;
    // Membership is checked before the sender is added below, so a sender's own hello cannot make
    // it a member in time to change the record.
    if (info.EditDate > e->Info.EditDate) {
        // A newer record only from a colleague known as a member before this message.
        if (fromMember(*e, in)) {
            setInfo(*e, info);
            save(*e);
            emit groupChanged(info.GroupID);
        } else {
            refused("newer record from a colleague not known as a member", in);
        }
    }
    if (addMember(*e, sender)) emit memberAdded(info.GroupID, sender);
    else emit memberChanged(info.GroupID, sender);
    // A hello is answered straight to its source address, with the presence type of the same
    // family.
    if (answer && !invisible())
        send(IsType(in.Message.Head.MsgType, TMsgType::DiscussionMemberHello) ? TMsgType::DiscussionMemberPresence
                                                                               : TMsgType::GroupMemberPresence,
             in.SourceIp, info.GroupID, &info);
}

bool TGroupService::applyInfoChanged(TGroupEntry& e, const TGroupInfo& info)
{
    // An equal date is not applied, and a NaN date fails the comparison too.
    if (!e.Active() || !(info.EditDate > e.Info.EditDate)) return false;
    setInfo(e, info);
    save(e);
    emit groupChanged(info.GroupID);
    return true;
}

void TGroupService::onInfoChanged(const TIncoming& in)
{
    TGroupEntry* e = Find(in.Message.Group.GroupID);
    if (!e || !e->Active() || !plausible(in)) return;
    if (!fromMember(*e, in)) return refused("details edit from a colleague not known as a member", in);
    applyInfoChanged(*e, in.Message.Group);
}

void TGroupService::onRemove(const TIncoming& in)
{
    // The ID comes from the head's TargetKey, not from the group record.
    const QByteArray& id = in.Message.Head.TargetKey;
    TGroupEntry* e = Find(id);
    const bool discussion = IsType(in.Message.Head.MsgType, TMsgType::DiscussionLeave);
    // The message type's family must match the entry's kind, so a group leave never removes a
    // discussion.
    if (!e || !e->Active() || e->IsDiscussion() != discussion) return;
    // Leaving is a removal sent to the own address; anyone else must be a member.
    if (in.Own) {
        if (in.SourceIp != core_.LocalIp()) return refused("removal under the local key from another address", in);
    } else if (!fromMember(*e, in)) {
        return refused("removal from a colleague not known as a member", in);
    }
    // The entry is kept as deleted with no members, and its tree node is removed.
    provenRoles_.remove(id);
    if (!core_.Store().MarkGroupDeleted(id)) qCWarning(lcStore) << "group" << id << "could not be marked deleted";
    e->Deleted = 1;
    e->Members.clear();
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].get() == e)
            treeOrder_.erase(std::remove(treeOrder_.begin(), treeOrder_.end(), int(i)), treeOrder_.end());
    emit groupRemoved(id);
    // The departure is broadcast, so the other members drop the local user.
    send(discussion ? TMsgType::DiscussionMemberLeft : TMsgType::GroupMemberLeft, core_.BroadcastAddress(), id);
}

void TGroupService::onLeft(const TIncoming& in)
{
    const QByteArray& sender = in.Message.Head.SenderMac;
    const QByteArray& id = in.Message.Head.TargetKey;
    TGroupEntry* e = Find(id);
    if (!core_.Users().Find(sender) || !e || !e->Active()) return;
    // A left message only removes the sender from the in-memory list; the entry itself stays
    // active.
    if (e->Members.removeAll(sender) > 0) emit memberRemoved(id, sender);
}

void TGroupService::onChat(const TIncoming& in)
{
    const TMessage& m = in.Message;
    const QByteArray& id = m.Head.TargetKey;
    TGroupEntry* e = Find(id);
    const bool discussion = IsType(m.Head.MsgType, TMsgType::DiscussionChat);
    // Chat is taken only for an active entry whose kind matches the message type.
    if (!e || !e->Active() || e->IsDiscussion() != discussion) return;
    const QByteArray& sender = m.Head.SenderMac;
    // A known sender of chat counts as a member from now on.
    if (core_.Users().Find(sender) && addMember(*e, sender)) emit memberAdded(id, sender);

    const bool screened = e->ScreenMsg == 1;
    TMessageEntry entry;
    entry.SendName = m.Head.SenderName;
    entry.SendIP = in.SourceIp.toLatin1();
    entry.IsSend = 0;
    // Messages in a screened group are stored as already read.
    entry.IsRead = screened ? 1 : 0;
    entry.SendDate = QDateTime::currentDateTime();
    entry.Font = ToStoreFont(m.Font);
    entry.StoredText = EncodeStoredText(m.Text);
    entry.Key = id;
    entry.Name = e->Info.GroupName;
    if (!storeMessage(*e, entry)) qCWarning(lcStore) << "group message could not be stored";

    emit groupMessage(id, sender, m.Head.SenderName, in.SourceIp, m.Text);
    // Only messages in screened groups queue their pictures here.
    if (screened) queuePictures(in.SourceIp, m.Text);
    if (!screened) {
        // A showing window is told to load the new rows; otherwise the message is queued as
        // unread.
        if (IsWindowShowing && IsWindowShowing(id)) emit groupRows(id);
        else core_.Conversations().QueueUnread(id, true, KindOf(*e), e->Info.GroupName, m.Text);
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
    // IsSend 2 stores the text as a notice row.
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
        // A file already fetched from this address is skipped; Claim would give the same path
        // anyway.
        if (QFileInfo::exists(folder + QLatin1Char('/') + file) && core_.ReceivedPictures().Owner(file) == ip)
            continue; // already fetched from this sender
        const QString target = core_.ReceivedPictures().Claim(file, ip);
        // A refused name is skipped silently here; Claim logs the refusal.
        if (target.isEmpty()) continue; // another sender's picture keeps its name
        QDir().mkpath(folder);
        pictureQueue_.append({ip, part.Text, target});
    }
    // nextPicture returns at once while a transfer runs, and the ended handler picks up the queue
    // later.
    nextPicture();
}

void TGroupService::nextPicture()
{
    // The client is created on first use. Its ended handler runs nextPicture through the event
    // loop whatever the result.
    if (!pictureClient_) {
        pictureClient_ = std::make_unique<TFileSendClient>();
        pictureClient_->SetBindAddress(core_.BindAddress());
        pictureClient_->SetStreamTrust(core_.StreamTrust());
        connect(pictureClient_.get(), &TFileSendClient::ended, this,
                [this](const QString&, const QString&, int, int, int) {
                    QTimer::singleShot(0, this, &TGroupService::nextPicture);
                });
    }
    // A job whose Start fails is dropped with a warning, and the loop tries the next one.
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
    // A list that would not fit one message is cut after the last whole group that does.
    const qsizetype room = kMaxBodySize - TMsgHead::kSize - 4;
    for (const TGroupEntry* e : groups) {
        const QByteArray item = BuildGroupListText({e});
        if (m.Text.size() + item.size() > room) break;
        m.Text += item;
    }
    // An answer's text may not be empty (every receiver drops such a message), so
    // a copy without groups stays silent.
    if (m.Text.isEmpty()) return;
    core_.SendMessage(in.SourceIp, {}, m);
}

void TGroupService::onListReply(const TIncoming& in)
{
    const char* why = nullptr;
    // The checks run in order, and the first failing reason is logged.
    if (!listQueryAt_.isValid() || listQueryAt_.elapsed() > ListAnswerWindow.count()) why = "no query pending";
    else if (!core_.Users().Find(in.Message.Head.SenderMac)) why = "unknown sender";
    else if (listAnswered_.contains(in.SourceIp)) why = "second answer from one address";
    else if (listAnswered_.size() >= kMaxListAnswers) why = "too many answers";
    if (why) {
        if (IsReportedCount(++listRefused_))
            qCWarning(lcCore) << "group list answer from" << in.SourceIp << "refused:" << why << ";" << listRefused_
                              << "refused so far";
        return;
    }
    // The address is recorded before tallying, so a second answer from it is refused.
    listAnswered_.insert(in.SourceIp);
    const QList<int> rows = listTally_.AddReply(in.Message.Text);
    emit groupListReply(in.SourceIp, in.Message.Text);
    if (!rows.isEmpty()) emit groupListRows(rows);
}

} // namespace qem
