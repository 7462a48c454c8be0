// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TGroupService: the groups of the local user and who of them is online.
//
// A group lives only on its members' own copies: nobody keeps a member list.
// Each copy holds one TGroupEntry per group it has ever joined (deleted ones
// too) and learns which online users are members from their presence texts,
// from the join and member-here messages, and from group chat itself. The
// service handles the membership and chat message types, stores the groups and
// their history, re-announces the active groups periodically and tells windows
// and scripts what changed through its signals.
//
// The owner and administrator passwords travel inside every group record, as
// peers expect; they are never logged and only compared in constant time.
//
// Runs on the UI thread, like the core that owns it.
#include "base/groups/TGroupAdmission.h"
#include "base/net/Datagram.h"
#include "base/protocol/Records.h"
#include "base/protocol/TConversationKind.h"
#include "base/protocol/TDispatcher.h"
#include "base/store/StoreRows.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QList>
#include <QObject>
#include <QTimer>

#include <deque>
#include <memory>
#include <random>
#include <vector>

namespace qem {

class TQemCore;
class TFileSendClient;
class TWhiteboard;

struct TGroupEntry {
    TGroupInfo Info;
    quint8 Deleted = 0;          // 1: the local user left or was removed
    qint32 ScreenMsg = 0;        // 1: the group's messages are screened
    qint32 GroupType = 0;        // 0 group, 1 discussion group
    // The online members shown under the group, in the order they were added
    // (the local user first). Empty while the entry is deleted.
    QList<QByteArray> Members;

    bool Active() const { return Deleted == 0; }
    bool IsDiscussion() const { return GroupType == 1; }
};

inline TConversationKind KindOf(const TGroupEntry& e)
{
    return e.IsDiscussion() ? TConversationKind::Discussion : TConversationKind::Group;
}

// Roles chosen in the role prompt.
enum TGroupRole { kRoleCancelled = -1, kRoleOwner = 0, kRoleAdmin = 1, kRoleMember = 2 };

// ---- helpers without state (tested on their own) ------------------------------------

// A new group ID: two random numbers 0..998 as text padded with "0" at their end
// to three characters, the local time "yyMMddHHmmss", and the last two
// characters of the user key. 20 characters.
QByteArray MakeGroupId(int a, int b, const QDateTime& now, const QByteArray& userKey);
// Compares two secrets without an early exit (the time depends on the lengths only).
bool ConstantTimeEquals(const QByteArray& a, const QByteArray& b);
// Whether password proves role for the group (a member needs none).
bool CheckRolePassword(const TGroupInfo& info, int role, const QByteArray& password);
// Name ordering of the group tree: groups before discussion groups, then the
// GBK bytes of the names.
bool GroupNodeBefore(const TGroupEntry& a, const TGroupEntry& b);
// The text of a group list answer: "\"ID\",\"name\",\"creator\"," per group.
QByteArray BuildGroupListText(const std::vector<const TGroupEntry*>& groups);
// The triples (ID, name, creator) of a group list answer, items split at ","
// honouring double quotes, taken three at a time, trimmed.
struct TGroupListItem {
    QByteArray GroupID, GroupName, CreateName;
};
QList<TGroupListItem> ParseGroupListText(const QByteArray& text);

// The network group list: the local active groups first (each counted once),
// then every answer adds one per ID it names. At most kMaxRows rows: IDs beyond
// them are not listed.
class TGroupListTally {
public:
    static constexpr int kMaxRows = 2000;
    struct Row {
        QByteArray GroupID, GroupName, CreateName;
        int Online = 1;
    };
    void Reset(const std::vector<const TGroupEntry*>& local);
    // Returns the positions of the rows the answer added or counted, ascending.
    QList<int> AddReply(const QByteArray& text);
    const QList<Row>& Rows() const { return rows_; }

private:
    QList<Row> rows_;
    QHash<QByteArray, int> index_; // GroupID -> position in rows_
};

// Whether an edit date (days, as records carry it) can be taken: finite and not
// beyond now plus one day. A later one would outrank every real edit for ever.
bool PlausibleEditDate(double days, const QDateTime& now);

// The presence text for the given group IDs: "ID," for as many as fit in budget
// bytes, starting at position start and going round. All of them, in order,
// when all fit. *next receives the position the following text starts at.
QByteArray FitGroupIds(const QList<QByteArray>& ids, qsizetype start, qsizetype budget, qsizetype* next);

// The name of a discussion group from what was typed: trimmed; empty gives
// "讨论组-普通讨论组"; "讨论组-" put in front unless the name begins with it; cut to
// the record's 20 bytes without leaving half a character.
QByteArray DiscussionName(const QByteArray& typed);

// What a new-group request lacks, as the dialog says it ("" when it is fine).
// memberCount counts the chosen members, the local user included.
QString CheckNewGroup(const QByteArray& id, const QByteArray& name, const QByteArray& ownerPwd,
                      const QByteArray& ownerConfirm, const QByteArray& adminPwd, const QByteArray& adminConfirm,
                      bool includesSelf, int memberCount);

class TGroupService : public QObject {
    Q_OBJECT
public:
    // Registers the group message types with the core's dispatcher and loads the
    // stored groups. The core must have its store open and its identity known.
    explicit TGroupService(TQemCore& core, QObject* parent = nullptr);
    ~TGroupService() override;

    // ---- the group list ------------------------------------------------------------
    const std::vector<std::unique_ptr<TGroupEntry>>& Entries() const { return entries_; }
    TGroupEntry* Find(const QByteArray& id) const;
    // Active entries in the order of the group tree.
    std::vector<const TGroupEntry*> TreeOrder() const;
    // The presence text: the ID of every active entry followed by ",", in list
    // order, as far as a presence message can carry them; when they do not all
    // fit, each periodic announcement goes on where the last one stopped.
    QByteArray OwnGroupListText() const;
    // What a presence message leaves for the group IDs.
    static constexpr qsizetype kPresenceTextBudget = kMaxBodySize - TMsgHead::kSize - TUserInfo::kSize - 4;
    QByteArray NewGroupId();

    // ---- local operations ----------------------------------------------------------
    // Creates a group held by the local user and invites the given users (the
    // local user among them is skipped). Returns the held entry.
    TGroupEntry* CreateGroup(TGroupInfo info, const QList<QByteArray>& memberKeys);
    // Stores a details edit of an owner or administrator: stamps the edit fields,
    // broadcasts it and applies it here. An edit that changes none of name,
    // passwords, bulletin and introduction is not sent.
    enum class EditResult { Changed, Unchanged, NotActive };
    EditResult EditGroup(const QByteArray& id, TGroupInfo edited);
    // A new discussion group (name as typed, see DiscussionName) held here, with
    // invitations to the given users.
    TGroupEntry* CreateDiscussion(const QByteArray& name, const QList<QByteArray>& invite);
    // The discussion dialog's result: invitations and removals by user key for the
    // record, which is then held here as a received invitation (no join announced).
    TGroupEntry* ApplyDiscussionMembers(const TGroupInfo& info, const QList<QByteArray>& invite,
                                        const QList<QByteArray>& remove);
    // Stores a whiteboard notice of a discussion group, unread (its sender the
    // local user, its address the presenter's).
    bool StoreBoardNotice(const QByteArray& id, const QString& presenterIp, const QByteArray& text);
    // The discussion groups' whiteboards.
    TWhiteboard& Whiteboard() { return *whiteboard_; }

    // The member dialog's result: invitations and removals by user key.
    void ChangeMembers(const QByteArray& id, const QList<QByteArray>& invite, const QList<QByteArray>& remove);
    // Leaving takes the path of a removal: a removal message to the own address.
    bool Leave(const QByteArray& id);
    bool SetScreened(const QByteArray& id, bool screened);
    // Asks the subnet for its groups. The list starts with the local groups;
    // answers are taken for ListAnswerWindow after the query, one per address
    // and at most kMaxListAnswers, each from a known user, and arrive as
    // groupListReply and groupListRows.
    void QueryGroupList();
    const TGroupListTally& GroupList() const { return listTally_; }
    static constexpr int kMaxListAnswers = 256;
    std::chrono::milliseconds ListAnswerWindow{5000};

    // ---- roles -----------------------------------------------------------------------
    // The role to open a group's dialogs with without asking: the one proven
    // while its window is open, the owner for a group with neither password,
    // else kRoleCancelled (ask).
    int KnownRole(const QByteArray& id) const;
    // A role proven in the prompt; kept while the group's window shows, until
    // the passwords change or the group is left.
    void RememberRole(const QByteArray& id, int role);
    // The group's window was closed: its proven role is forgotten.
    void WindowClosed(const QByteArray& id);

    enum class SendResult { Sent, NotMember, Empty, TooLong, UnknownGroup };
    // Sends chat text (picture references already rewritten) to the group: stored
    // read and sent, broadcast once.
    SendResult SendChat(const QByteArray& id, const QByteArray& chatText, const TFontInfo& font);
    // The user-visible text of a refusal (empty for Sent); a discussion group says so.
    static QString RefusalText(SendResult result, bool discussion);

    // The unread rows of a group in ID order, marked read afterwards.
    std::vector<TTalkRow> TakeUnreadRows(const QByteArray& id);
    // The group's window was opened: its unread entry goes.
    void WindowOpened(const QByteArray& id);

    // Set by the desktop program: whether the window of a group exists and shows.
    std::function<bool(const QByteArray& id)> IsWindowShowing;

    // ---- hooks of the core ---------------------------------------------------------
    // A presence message from user was accepted; groupIds is its group list text.
    // Returns whether any listed ID named an active entry.
    bool ApplyPresenceGroups(const QByteArray& userKey, const QByteArray& groupIds);
    void MemberChanged(const QByteArray& userKey);
    void MemberOffline(const QByteArray& userKey);
    // The manual refresh: every group keeps only the local user.
    void ResetMembers();
    // One tick of the periodic timer (presence, then one group every few seconds).
    void RefreshTick(QTimer& timer);
    // Intervals of the periodic timer (shortened by tests).
    std::chrono::milliseconds RefreshInterval{300000};
    std::chrono::milliseconds AnnounceInterval{3000};

signals:
    // An entry became active (created, invited, loaded).
    void groupAdded(const QByteArray& id);
    // The held record changed (name, bulletin, passwords ...).
    void groupChanged(const QByteArray& id);
    // The local user left or was removed: the window closes.
    void groupRemoved(const QByteArray& id);
    void memberAdded(const QByteArray& id, const QByteArray& key);
    void memberChanged(const QByteArray& id, const QByteArray& key);
    void memberRemoved(const QByteArray& id, const QByteArray& key);
    void membersReset(const QByteArray& id);
    void screenChanged(const QByteArray& id);
    // A group or discussion chat message was stored (any group, screened ones too).
    void groupMessage(const QByteArray& id, const QByteArray& fromKey, const QByteArray& name, const QString& ip,
                      const QByteArray& text);
    // New unread rows for a group whose window is showing: it shows them and flashes.
    void groupRows(const QByteArray& id);
    void groupListReply(const QString& ip, const QByteArray& text);
    // Rows of GroupList() an answer added or counted (positions, ascending).
    void groupListRows(const QList<int>& rows);

private:
    void load();
    TGroupEntry* addEntry(const TGroupInfo& info, int groupType);
    bool save(const TGroupEntry& e);
    void activate(TGroupEntry& e);        // inserts the node and adds the local user
    // Adds (or refreshes) a member; true when the member was new.
    bool addMember(TGroupEntry& e, const QByteArray& key);
    void send(TMsgType type, const QString& ip, const QByteArray& target, const TGroupInfo* info = nullptr);
    bool invisible() const;
    bool accept(const TIncoming& in, bool allowOwn = false) const;
    // Whether the sender of in is known as a member of e (the local user is one).
    bool fromMember(const TGroupEntry& e, const TIncoming& in) const;
    // Whether an invitation from in may make or revive an entry (logs refusals).
    bool admit(const TIncoming& in, bool newEntry);
    // Whether the record's dates can be taken (logs refusals).
    bool plausible(const TIncoming& in) const;
    // Replaces the held record; a proven role goes when the passwords change.
    void setInfo(TGroupEntry& e, const TGroupInfo& info);
    void refused(const char* what, const TIncoming& in) const;

    void onInvite(const TIncoming& in);
    void onDiscussInvite(const TIncoming& in);
    TGroupEntry* applyDiscussInvite(const TGroupInfo& info);
    bool storeMessage(const TGroupEntry& e, const TMessageEntry& entry);
    void onJoinedOrHere(const TIncoming& in, bool answer);
    void onInfoChanged(const TIncoming& in);
    void onRemove(const TIncoming& in);
    void onLeft(const TIncoming& in);
    void onChat(const TIncoming& in);
    void onListQuery(const TIncoming& in);
    void onListReply(const TIncoming& in);
    bool applyInfoChanged(TGroupEntry& e, const TGroupInfo& info);
    // Pictures of screened messages, fetched into ReceiveFace one at a time.
    void queuePictures(const QString& ip, const QByteArray& chatText);
    void nextPicture();

    TQemCore& core_;
    std::vector<std::unique_ptr<TGroupEntry>> entries_;
    std::vector<int> treeOrder_;          // entry positions of active entries, in tree order
    std::deque<int> announceQueue_;       // positions still to re-announce
    std::mt19937 random_;
    struct TPictureJob {
        QString Ip;
        QByteArray Reference;
        QString Target;
    };
    QList<TPictureJob> pictureQueue_;
    std::unique_ptr<TFileSendClient> pictureClient_;
    std::unique_ptr<TWhiteboard> whiteboard_;

    TGroupAdmission admission_;
    mutable quint64 refusedCount_ = 0; // messages refused by the rules above
    qsizetype presenceStart_ = 0; // where the presence text starts when not all IDs fit
    TGroupListTally listTally_;
    QElapsedTimer listQueryAt_; // invalid while no query was sent
    QSet<QString> listAnswered_; // addresses that answered the current query
    quint64 listRefused_ = 0;
    QHash<QByteArray, int> provenRoles_;
};

} // namespace qem
