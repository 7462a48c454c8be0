// SPDX-License-Identifier: GPL-3.0-or-later
// Groups between running copies (TQemCore with its group service) in this
// process on loopback addresses, next to a bare messaging engine ("the
// stranger") that sends exactly the group records a test needs and records what
// the copies broadcast.
#include <gtest/gtest.h>

#include "base/app/TQemCore.h"
#include "base/groups/TGroupService.h"
#include "base/net/TUdpObject.h"
#include "base/net/TUdpSocket.h"
#include "base/net/WirePath.h"
#include "base/text/DateTimeText.h"
#include "base/text/Gbk.h"
#include "base/text/StoredText.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <memory>

using namespace qem;
using namespace qem::test;
using namespace std::chrono_literals;

namespace {

const QString kIpA = QStringLiteral("127.255.255.2");
const QString kIpB = QStringLiteral("127.255.255.3");
const QString kIpS = QStringLiteral("127.255.255.9");
const QByteArray kKeyA = "0C00000000A1";
const QByteArray kKeyB = "0C00000000B2";
const QByteArray kKeyS = "0C0000000051";
const QString kBroadcast = QStringLiteral("127.255.255.255");
// A copy with the group signals that tests look at recorded in order.
struct Copy {
    std::unique_ptr<TempHome> ownHome;
    QString home;
    std::unique_ptr<TQemCore> core;
    QStringList log;   // "added ID", "changed ID", "member+ ID KEY", "member- ID KEY", "removed ID", "message ID KEY"
    QList<QByteArray> queued;

    Copy(const QString& ip, const QByteArray& key, const char* name, const QString& homePath = {})
    {
        if (homePath.isEmpty()) {
            ownHome = std::make_unique<TempHome>();
            home = ownHome->path();
        } else {
            home = homePath;
        }
        TQemOptions o;
        o.Home = home;
        o.Ip = ip;
        o.UserKey = key;
        o.Name = QString::fromUtf8(name);
        o.AckTimeout = 1500ms;
        core = std::make_unique<TQemCore>(o);
        QObject::connect(&core->Conversations(), &TConversations::unreadQueued,
                         [this](const QByteArray& k, TConversationKind, const QByteArray&, const QByteArray&, bool) {
                             queued.append(k);
                         });
    }
    bool Start()
    {
        QString error;
        if (!core->Start(&error)) return false;
        TGroupService* g = core->Groups();
        auto note = [this](const char* what) {
            return [this, what](const QByteArray& id) { log << QString::fromUtf8(what) + QStringLiteral(" ") + QString::fromUtf8(id); };
        };
        auto noteMember = [this](const char* what) {
            return [this, what](const QByteArray& id, const QByteArray& k) { log << QString::fromUtf8(what) + QStringLiteral(" ") + QString::fromUtf8(id) + QStringLiteral(" ") + QString::fromUtf8(k); };
        };
        QObject::connect(g, &TGroupService::groupAdded, note("added"));
        QObject::connect(g, &TGroupService::groupChanged, note("changed"));
        QObject::connect(g, &TGroupService::groupRemoved, note("removed"));
        QObject::connect(g, &TGroupService::memberAdded, noteMember("member+"));
        QObject::connect(g, &TGroupService::memberRemoved, noteMember("member-"));
        QObject::connect(g, &TGroupService::groupMessage,
                         [this](const QByteArray& id, const QByteArray& k, const QByteArray&, const QString&,
                                const QByteArray&) { log << QStringLiteral("message ") + QString::fromUtf8(id) + QStringLiteral(" ") + QString::fromUtf8(k); });
        return true;
    }
    TGroupService& Groups() const { return *core->Groups(); }
    TGroupEntry* Entry(const QByteArray& id) const { return Groups().Find(id); }
    QList<QByteArray> Members(const QByteArray& id) const
    {
        TGroupEntry* e = Entry(id);
        return e ? e->Members : QList<QByteArray>{};
    }
    TGroupRow StoredRow(const QByteArray& id) const
    {
        std::vector<TGroupRow> rows;
        EXPECT_TRUE(core->Store().LoadGroups(2, rows));
        for (const TGroupRow& r : rows)
            if (r.GroupID == id) return r;
        return {};
    }
    bool Knows(const QByteArray& key) const
    {
        const TUserObject* u = core->Users().Find(key);
        return u && u->Online;
    }
};

// A peer made of a bare engine.
struct Stranger {
    std::unique_ptr<TUdpObject> engine;
    QList<TMessage> received;
    qint32 msgNo = 5000;

    Stranger()
    {
        TUdpObjectConfig config;
        config.LocalIp = kIpS;
        engine = std::make_unique<TUdpObject>(BuildMsgHead(0, Gbk("生人"), kKeyS), config);
        // The engine as context: messages reach this thread queued, never on the
        // engine's receive thread (which would race the test and outlive the list).
        QObject::connect(engine.get(), &TUdpObject::messageReceived, engine.get(),
                         [this](qint32, const QString&, const TMessage& m) { received.append(m); });
        EXPECT_TRUE(engine->SetActive(true));
    }
    void Send(const QString& to, TMsgType type, const QByteArray& target = {}, const TGroupInfo* group = nullptr,
              const QByteArray& text = {})
    {
        TMessage m;
        m.Head = BuildMsgHead(type, Gbk("生人"), kKeyS, target);
        if (group) m.Group = *group;
        if (type == TMsgType::GroupChat) m.Font = BuildFontInfo();
        if (type == TMsgType::UserInfo || type == TMsgType::RefreshRequest) {
            m.User.UserName = Gbk("生人");
            m.User.UserMac = kKeyS;
            m.User.UserIp = kIpS.toLatin1();
            m.User.UserStatus = 1;
        }
        m.Text = text;
        engine->Send(to, {}, m, msgNo++);
    }
    int Count(TMsgType type, const QByteArray& from, const QByteArray& target = {}) const
    {
        int n = 0;
        for (const TMessage& m : received)
            n += m.Head.MsgType == WireType(type) && m.Head.SenderMac == from
                 && (target.isEmpty() || m.Head.TargetKey == target || m.Group.GroupID == target);
        return n;
    }
};

TGroupInfo NewInfo(const char* name, const QByteArray& id = {})
{
    TGroupInfo info;
    info.GroupID = id;
    info.GroupName = Gbk(name);
    info.GroupNote = Gbk("公告");
    info.GroupOwnPWD = "own";
    info.GroupAdminPWD = "adm";
    return info;
}

// Two copies that know each other and the stranger.
struct Trio {
    Copy a{kIpA, kKeyA, "甲"};
    Copy b{kIpB, kKeyB, "乙"};
    Stranger s;
    bool Start()
    {
        if (!a.Start() || !b.Start()) return false;
        if (!WaitUntil([&] { return a.Knows(kKeyB) && b.Knows(kKeyA); })) return false;
        s.Send(kBroadcast, TMsgType::UserInfo);
        return WaitUntil([&] { return a.Knows(kKeyS) && b.Knows(kKeyS); });
    }
};

} // namespace

// Creation: the creator holds the group at once and invites; the invited copy
// announces its join, which the creator answers, so each lists both. The
// creator itself never announces a join. Presence then carries the group.
TEST(GroupSession, CreateInviteJoinAndAnswer)
{
    Trio t;
    ASSERT_TRUE(t.Start());
    TGroupEntry* e = t.a.Groups().CreateGroup(NewInfo("开发部"), {kKeyA, kKeyB});
    ASSERT_TRUE(e);
    const QByteArray id = e->Info.GroupID;
    EXPECT_EQ(id.size(), 20);
    EXPECT_EQ(e->Info.CreateName, Gbk("甲"));
    EXPECT_EQ(t.a.StoredRow(id).GroupName, Gbk("开发部"));

    ASSERT_TRUE(WaitUntil([&] { return t.a.Members(id).size() == 2 && t.b.Members(id).size() == 2; }));
    EXPECT_EQ(t.a.Members(id), (QList<QByteArray>{kKeyA, kKeyB}));
    EXPECT_EQ(t.b.Members(id), (QList<QByteArray>{kKeyB, kKeyA}));
    EXPECT_EQ(t.b.Entry(id)->Info.GroupOwnPWD, QByteArray("own"));   // the record travels whole
    EXPECT_EQ(t.b.StoredRow(id).GroupAdminPWD, QByteArray("adm"));
    ASSERT_TRUE(WaitUntil([&] { return t.s.Count(TMsgType::GroupMemberHello, kKeyB, id) == 1; }));
    EXPECT_EQ(t.s.Count(TMsgType::GroupMemberHello, kKeyA), 0);
    EXPECT_EQ(t.a.core->LocalGroupIds(), id + ',');
    EXPECT_EQ(t.b.core->LocalGroupIds(), id + ',');
}

// Record versions: a member-here answer with a newer EditDate is adopted and
// stored; an invitation with an older one replaces the held record in memory
// only (row and node text stay); a details edit reaches the other member, and
// an edit that changes nothing is reported as such and not sent.
TEST(GroupSession, NewerRecordsWinOlderInvitationStaysInMemory)
{
    Trio t;
    ASSERT_TRUE(t.Start());
    const QByteArray id = t.a.Groups().CreateGroup(NewInfo("老名"), {kKeyB})->Info.GroupID;
    ASSERT_TRUE(WaitUntil([&] { return t.b.Members(id).size() == 2; }));
    // The stranger's presence lists the group: B knows it as a member.
    t.s.Send(kIpB, TMsgType::UserInfo, {}, nullptr, id + ',');
    ASSERT_TRUE(WaitUntil([&] { return t.b.Members(id).contains(kKeyS); }));

    TGroupInfo newer = t.b.Entry(id)->Info;
    newer.GroupName = Gbk("新名");
    newer.EditDate = DateTimeToDays(QDateTime::currentDateTime().addSecs(60));
    t.s.Send(kIpB, TMsgType::GroupMemberPresence, id, &newer);
    ASSERT_TRUE(WaitUntil([&] { return t.b.Entry(id)->Info.GroupName == Gbk("新名"); }));
    EXPECT_EQ(t.b.StoredRow(id).GroupName, Gbk("新名"));
    EXPECT_TRUE(t.b.Members(id).contains(kKeyS));
    EXPECT_EQ(t.s.Count(TMsgType::GroupMemberPresence, kKeyB), 0);   // member-here is never answered

    TGroupInfo older = newer;
    older.GroupName = Gbk("旧邀请");
    older.EditDate = newer.EditDate - 1;
    const int changes = int(t.b.log.count(QStringLiteral("changed ") + QString::fromLatin1(id)));
    t.s.Send(kIpB, TMsgType::GroupCreated, id, &older);
    ASSERT_TRUE(WaitUntil([&] { return t.b.Entry(id)->Info.GroupName == Gbk("旧邀请"); }));
    EXPECT_EQ(t.b.StoredRow(id).GroupName, Gbk("新名"));
    EXPECT_EQ(t.b.log.count(QStringLiteral("changed ") + QString::fromLatin1(id)), changes);

    // An edit by the owner on A: broadcast and applied on both.
    TGroupInfo edit = t.a.Entry(id)->Info;
    edit.GroupName = Gbk("改后");
    edit.EditDate = newer.EditDate;   // stamped anew by the service
    ASSERT_EQ(t.a.Groups().EditGroup(id, edit), TGroupService::EditResult::Changed);
    EXPECT_EQ(t.a.Entry(id)->Info.EditName, Gbk("甲"));
    ASSERT_TRUE(WaitUntil([&] { return t.b.StoredRow(id).GroupName == Gbk("改后"); }));
    // The stranger hears the edit's broadcast too; an unchanged edit adds nothing to it.
    ASSERT_TRUE(WaitUntil([&] { return t.s.Count(TMsgType::GroupChanged, kKeyA) == 1; }));
    EXPECT_EQ(t.a.Groups().EditGroup(id, t.a.Entry(id)->Info), TGroupService::EditResult::Unchanged);
    EXPECT_EQ(t.a.Groups().EditGroup("nope", edit), TGroupService::EditResult::NotActive);
    // A stale change is ignored.
    TGroupInfo stale = edit;
    stale.GroupName = Gbk("过时");
    stale.EditDate = 1;
    t.s.Send(kBroadcast, TMsgType::GroupChanged, id, &stale);
    t.s.Send(kBroadcast, TMsgType::GroupListRequest);   // a marker: its answer comes after the change was handled
    ASSERT_TRUE(WaitUntil([&] { return t.s.Count(TMsgType::GroupList, kKeyB) == 1; }));
    EXPECT_EQ(t.b.Entry(id)->Info.GroupName, Gbk("改后"));
    EXPECT_EQ(t.s.Count(TMsgType::GroupChanged, kKeyA), 1);
}

// Leaving: the leaver marks the group deleted (row kept) and broadcasts its
// departure; the other member drops only that member. A removal for a group
// that is unknown or already left produces no departure message.
TEST(GroupSession, LeavingWhileOthersStay)
{
    Trio t;
    ASSERT_TRUE(t.Start());
    const QByteArray id = t.a.Groups().CreateGroup(NewInfo("留守"), {kKeyB})->Info.GroupID;
    ASSERT_TRUE(WaitUntil([&] { return t.a.Members(id).size() == 2 && t.b.Members(id).size() == 2; }));

    ASSERT_TRUE(t.b.Groups().Leave(id));
    ASSERT_TRUE(WaitUntil([&] { return t.a.Members(id) == QList<QByteArray>{kKeyA}; }));
    EXPECT_EQ(t.b.Entry(id)->Deleted, 1);
    EXPECT_EQ(t.b.StoredRow(id).DelFlag, 1);
    EXPECT_TRUE(t.b.core->LocalGroupIds().isEmpty());
    EXPECT_TRUE(t.a.Entry(id)->Active());
    // The departure is a broadcast: the stranger hears it on its own socket, maybe after A.
    EXPECT_TRUE(WaitUntil([&] { return t.s.Count(TMsgType::GroupMemberLeft, kKeyB, id) == 1; }));
    EXPECT_FALSE(t.b.Groups().Leave(id));
    EXPECT_EQ(t.b.Groups().SendChat(id, "hi", BuildFontInfo()), TGroupService::SendResult::NotMember);

    const int infos = t.s.Count(TMsgType::UserInfo, kKeyB);
    t.s.Send(kIpB, TMsgType::GroupLeave, id);
    t.s.Send(kIpB, TMsgType::GroupLeave, "00000000000000000099");
    t.s.Send(kIpB, TMsgType::RefreshRequest);   // marker: answered after the removals were handled
    ASSERT_TRUE(WaitUntil([&] { return t.s.Count(TMsgType::UserInfo, kKeyB) > infos; }));
    EXPECT_EQ(t.s.Count(TMsgType::GroupMemberLeft, kKeyB), 1);

    // A new invitation brings the entry back.
    t.a.Groups().ChangeMembers(id, {kKeyB}, {});
    ASSERT_TRUE(WaitUntil([&] { return t.b.Entry(id)->Active() && t.a.Members(id).size() == 2; }));
    EXPECT_EQ(t.b.StoredRow(id).DelFlag, 0);
    // And the member manager's removal takes it away again.
    t.a.Groups().ChangeMembers(id, {}, {kKeyB});
    ASSERT_TRUE(WaitUntil([&] { return !t.b.Entry(id)->Active() && t.a.Members(id).size() == 1; }));
}

// An invisible user takes invitations and chat but announces nothing: no join,
// no member-here answer, no periodic re-announcement.
TEST(GroupSession, InvisibleUserAnswersNothing)
{
    Trio t;
    ASSERT_TRUE(t.Start());
    t.b.core->Presence().SetStatus(kStatusInvisible);
    const QByteArray id = "12345624010112000051";
    TGroupInfo info = NewInfo("隐身", id);
    t.s.Send(kIpB, TMsgType::GroupCreated, id, &info);
    ASSERT_TRUE(WaitUntil([&] { return t.b.Entry(id) != nullptr; }));
    t.s.Send(kIpB, TMsgType::GroupMemberHello, id, &info);
    t.s.Send(kIpB, TMsgType::GroupChat, id, nullptr, "psst");
    ASSERT_TRUE(WaitUntil([&] { return t.b.log.contains(QString::fromUtf8("message " + id + " " + kKeyS)); }));
    const int infosBefore = t.s.Count(TMsgType::UserInfo, kKeyB);
    QTimer timer;
    t.b.Groups().RefreshTick(timer);
    t.s.Send(kIpB, TMsgType::GroupListRequest);   // marker (lists are answered even when invisible)
    ASSERT_TRUE(WaitUntil([&] { return t.s.Count(TMsgType::GroupList, kKeyB) == 1; }));
    EXPECT_EQ(t.s.Count(TMsgType::GroupMemberHello, kKeyB), 0);
    EXPECT_EQ(t.s.Count(TMsgType::GroupMemberPresence, kKeyB), 0);
    EXPECT_EQ(t.s.Count(TMsgType::UserInfo, kKeyB), infosBefore);
    EXPECT_TRUE(t.b.Members(id).contains(kKeyS));
}

// Group chat: a sender not yet listed is added before the message is reported;
// the row is stored unread and queued; a screened group stores it read and
// queues nothing. Sending checks the length on the trimmed text.
TEST(GroupSession, ChatReceivingScreeningAndSendChecks)
{
    Trio t;
    ASSERT_TRUE(t.Start());
    const QByteArray id = t.a.Groups().CreateGroup(NewInfo("聊天"), {kKeyB})->Info.GroupID;
    ASSERT_TRUE(WaitUntil([&] { return t.b.Members(id).size() == 2; }));
    const QString sid = QString::fromLatin1(id);

    t.s.Send(kBroadcast, TMsgType::GroupChat, id, nullptr, Gbk("大家好"));
    ASSERT_TRUE(WaitUntil([&] { return t.a.log.contains(QStringLiteral("message ") + sid + QStringLiteral(" ") + QString::fromUtf8(kKeyS)); }));
    const qsizetype added = t.a.log.indexOf(QStringLiteral("member+ ") + sid + QStringLiteral(" ") + QString::fromUtf8(kKeyS));
    ASSERT_GE(added, 0);
    EXPECT_LT(added, t.a.log.indexOf(QStringLiteral("message ") + sid + QStringLiteral(" ") + QString::fromUtf8(kKeyS)));
    EXPECT_TRUE(t.a.queued.contains(id));
    std::vector<TTalkRow> rows = t.a.Groups().TakeUnreadRows(id);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(DecodeStoredText(rows[0].SendMsg), Gbk("大家好"));
    EXPECT_EQ(rows[0].SendName, Gbk("生人"));
    EXPECT_EQ(rows[0].SendIP, kIpS.toLatin1());
    EXPECT_TRUE(t.a.Groups().TakeUnreadRows(id).empty());

    ASSERT_TRUE(t.a.Groups().SetScreened(id, true));
    t.a.queued.clear();
    t.s.Send(kBroadcast, TMsgType::GroupChat, id, nullptr, Gbk("屏蔽"));
    ASSERT_TRUE(WaitUntil([&] { return t.a.log.count(QStringLiteral("message ") + sid + QStringLiteral(" ") + QString::fromUtf8(kKeyS)) == 2; }));
    EXPECT_TRUE(t.a.queued.isEmpty());
    EXPECT_TRUE(t.a.Groups().TakeUnreadRows(id).empty());
    THistoryFilter filter;
    filter.Owner = id;
    std::vector<TTalkRow> read;
    ASSERT_TRUE(t.a.core->Store().FindGroupMessages(filter, read));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(DecodeStoredText(read[1].SendMsg), Gbk("屏蔽"));

    // A picture in a screened message is fetched all the same (emoticons are not).
    const QString picture = t.b.home + QStringLiteral("/QemData/SendFace/shot.png");
    ASSERT_TRUE(WriteFile(picture, "picture bytes"));
    const QByteArray withPicture = "look" + QByteArray(1, '\0') + ToWirePath(picture) + QByteArray(1, '\0')
                                 + QByteArray(1, '\0') + "12" + QByteArray(1, '\0');
    ASSERT_EQ(t.b.Groups().SendChat(id, withPicture, BuildFontInfo()), TGroupService::SendResult::Sent);
    const QString fetched = t.a.home + QStringLiteral("/QemData/ReceiveFace/shot.png");
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(fetched) == "picture bytes"; }));
    EXPECT_FALSE(QFileInfo::exists(t.a.home + QStringLiteral("/QemData/ReceiveFace/12")));
    EXPECT_TRUE(t.a.queued.isEmpty());
    ASSERT_TRUE(t.a.Groups().SetScreened(id, false));

    // B sends: 1000 bytes after trimming go, 1001 do not; blanks alone are empty.
    struct Case { QByteArray group, text; TGroupService::SendResult result; };
    const Case cases[] = {
        {id, "  " + QByteArray(1000, 'x') + "\r\n", TGroupService::SendResult::Sent},
        {id, QByteArray(1001, 'y'), TGroupService::SendResult::TooLong},
        {id, " \t ", TGroupService::SendResult::Empty},
        {"nope", "x", TGroupService::SendResult::UnknownGroup},
    };
    for (const Case& c : cases) EXPECT_EQ(t.b.Groups().SendChat(c.group, c.text, BuildFontInfo()), c.result);
    ASSERT_TRUE(WaitUntil([&] { return t.s.Count(TMsgType::GroupChat, kKeyB, id) == 2; }));
    ASSERT_TRUE(WaitUntil([&] { return t.a.log.count(QStringLiteral("message ") + sid + QStringLiteral(" ") + QString::fromUtf8(kKeyB)) == 2; }));
    EXPECT_TRUE(t.a.queued.contains(id));   // no longer screened
    std::vector<TTalkRow> mine;
    filter.Owner = id;
    ASSERT_TRUE(t.b.core->Store().FindGroupMessages(filter, mine));
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[1].IsSend, 1);
}

// Going offline drops a member under every group; its presence text restores
// it. A restarted copy loads its groups (deleted and screened ones included).
TEST(GroupSession, OfflinePresenceAndStartUpLoading)
{
    Trio t;
    ASSERT_TRUE(t.Start());
    const QByteArray one = t.a.Groups().CreateGroup(NewInfo("一"), {kKeyB})->Info.GroupID;
    const QByteArray two = t.a.Groups().CreateGroup(NewInfo("二", "22222222222222222222"), {kKeyB})->Info.GroupID;
    const QByteArray gone = t.a.Groups().CreateGroup(NewInfo("三", "33333333333333333333"), {})->Info.GroupID;
    ASSERT_TRUE(WaitUntil([&] { return t.a.Members(one).size() == 2 && t.a.Members(two).size() == 2; }));
    t.a.Groups().SetScreened(two, true);
    t.a.Groups().Leave(gone);
    ASSERT_TRUE(WaitUntil([&] { return !t.a.Entry(gone)->Active(); }));

    const QString homeB = t.b.home;
    std::unique_ptr<TempHome> keep = std::move(t.b.ownHome);
    t.b.core->Close();
    ASSERT_TRUE(WaitUntil([&] { return t.a.Members(one).size() == 1 && t.a.Members(two).size() == 1; }));

    Copy b2(kIpB, kKeyB, "乙", homeB);
    ASSERT_TRUE(b2.Start());
    EXPECT_EQ(b2.core->LocalGroupIds(), one + ',' + two + ',');
    ASSERT_TRUE(WaitUntil([&] { return t.a.Members(one).size() == 2 && t.a.Members(two).size() == 2; }));

    t.a.core->Close();
    Copy a2(kIpA, kKeyA, "甲", t.a.home);
    ASSERT_TRUE(a2.Start());
    ASSERT_EQ(a2.Groups().Entries().size(), 3u);
    EXPECT_EQ(a2.Entry(gone)->Deleted, 1);
    EXPECT_TRUE(a2.Entry(gone)->Members.isEmpty());
    EXPECT_EQ(a2.Entry(two)->ScreenMsg, 1);
    EXPECT_EQ(a2.Entry(one)->Info.GroupOwnPWD, QByteArray("own"));
    EXPECT_EQ(a2.Members(one), QList<QByteArray>{kKeyA});
    // Tree order: by name bytes ("一" D2BB sorts after "二" B6FE in GBK).
    const auto order = a2.Groups().TreeOrder();
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0]->Info.GroupID, two);
    EXPECT_EQ(order[1]->Info.GroupID, one);
}

// The network group list: every copy answers with its active groups; replies
// naming the same ID count once each after the local copy. Answers are taken
// once per address, from known users, while the query is recent.
TEST(GroupSession, GroupListRepliesCountPerId)
{
    Trio t;
    ASSERT_TRUE(t.Start());
    const QByteArray id = t.a.Groups().CreateGroup(NewInfo("列表"), {kKeyB})->Info.GroupID;
    ASSERT_TRUE(WaitUntil([&] { return t.b.Members(id).size() == 2; }));
    QList<QByteArray> replies;
    QList<int> touched;
    QObject::connect(&t.a.Groups(), &TGroupService::groupListReply,
                     [&](const QString&, const QByteArray& text) { replies.append(text); });
    QObject::connect(&t.a.Groups(), &TGroupService::groupListRows, [&](const QList<int>& rows) { touched += rows; });
    // Before any query an answer is nobody's business.
    const QByteArray unasked = "\"55555555555555555555\",\"x\",\"y\",";
    t.s.Send(kIpA, TMsgType::GroupList, {}, nullptr, unasked);
    int infosA = t.s.Count(TMsgType::UserInfo, kKeyA);
    t.s.Send(kIpA, TMsgType::RefreshRequest); // marker
    ASSERT_TRUE(WaitUntil([&] { return t.s.Count(TMsgType::UserInfo, kKeyA) > infosA; }));
    EXPECT_TRUE(replies.isEmpty());
    t.a.Groups().ListAnswerWindow = 60s;
    t.a.Groups().QueryGroupList();
    ASSERT_EQ(t.a.Groups().GroupList().Rows().size(), 1); // the local group, counted once
    t.s.Send(kIpA, TMsgType::GroupList, {}, nullptr, "\"" + id + "\",\"x\",\"y\",\"99\",\"other\",\"z\",");
    t.s.Send(kIpA, TMsgType::GroupList, {}, nullptr, "\"" + id + "\",\"again\",\"y\","); // second from one address
    // B's answer is readable on the wire: the stranger's engine takes it whole.
    t.s.Send(kIpB, TMsgType::GroupListRequest);
    ASSERT_TRUE(WaitUntil([&] { return t.s.Count(TMsgType::GroupList, kKeyB) == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return replies.size() == 2; }));
    infosA = t.s.Count(TMsgType::UserInfo, kKeyA);
    t.s.Send(kIpA, TMsgType::RefreshRequest);
    ASSERT_TRUE(WaitUntil([&] { return t.s.Count(TMsgType::UserInfo, kKeyA) > infosA; }));
    EXPECT_EQ(replies.size(), 2);

    const QList<TGroupListTally::Row>& rows = t.a.Groups().GroupList().Rows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].GroupID, id);
    EXPECT_EQ(rows[0].Online, 3);
    EXPECT_EQ(rows[1].GroupName, QByteArray("other"));
    EXPECT_EQ(rows[1].Online, 1);
    std::sort(touched.begin(), touched.end());
    EXPECT_EQ(touched, (QList<int>{0, 0, 1}));

    // Once the query is old, answers are not taken.
    t.a.Groups().ListAnswerWindow = -1ms;
    t.a.Groups().QueryGroupList();
    infosA = t.s.Count(TMsgType::UserInfo, kKeyA);
    t.s.Send(kIpA, TMsgType::GroupList, {}, nullptr, unasked);
    t.s.Send(kIpA, TMsgType::RefreshRequest);
    ASSERT_TRUE(WaitUntil([&] { return t.s.Count(TMsgType::UserInfo, kKeyA) > infosA; }));
    EXPECT_EQ(replies.size(), 2);
    EXPECT_EQ(t.a.Groups().GroupList().Rows().size(), 1);
}

// What a copy answers to a group list query, read off the wire datagram by
// datagram: nothing while it holds no group (an answer's text may not be
// empty, so every receiver would drop an empty one), then a readable list.
TEST(GroupSession, GroupListAnswersAreReadableOnTheWire)
{
    Copy b(kIpB, kKeyB, "乙");
    ASSERT_TRUE(b.Start());
    TUdpSocket wire;
    ASSERT_TRUE(wire.Open(QStringLiteral("127.255.255.10"), kMessagingPort));
    const QByteArray key = "0C00000000C3";
    qint32 msgNo = 700;
    auto send = [&](TMsgType type) {
        TMessage m;
        m.Head = BuildMsgHead(type, "wire", key);
        m.User.UserName = "wire";
        m.User.UserMac = key;
        m.User.UserIp = "127.255.255.10";
        m.User.UserStatus = 1;
        TSendParams p;
        p.Packing = 1;
        p.MsgNo = ++msgNo;
        wire.SendTo(BuildDatagrams(BuildBody(m), p, false).value(0), kIpB, kMessagingPort);
    };
    // The bodies B sends back, up to its answer to the refresh question that follows the query.
    auto answers = [&] {
        send(TMsgType::GroupListRequest);
        send(TMsgType::RefreshRequest);
        QList<QByteArray> bodies;
        // The copy runs on this thread: read without blocking while its events run.
        const bool answered = WaitUntil([&] {
            QByteArray d;
            QString ip;
            quint16 port = 0;
            while (wire.Receive(d, ip, port, 0) == TUdpSocket::ReceiveResult::Datagram) {
                const TDatagramHead h = TDatagramHead::Read(d);
                const auto body = UnpackBody(d.mid(TDatagramHead::kSize, h.FragLen), h.Packing);
                if (!body || body->size() < 6) continue;
                const quint16 type = qFromLittleEndian<quint16>(body->constData() + 4);
                if (type == WireType(TMsgType::UserInfo)) return true;
                if (type == WireType(TMsgType::GroupList)) bodies.append(*body);
            }
            return false;
        });
        EXPECT_TRUE(answered);
        return bodies;
    };
    EXPECT_TRUE(answers().isEmpty());

    const QByteArray id = b.Groups().CreateGroup(NewInfo("线上"), {})->Info.GroupID;
    const QList<QByteArray> bodies = answers();
    ASSERT_EQ(bodies.size(), 1);
    const auto m = ParseBody(bodies[0]);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->Head.MsgType, WireType(TMsgType::GroupList));
    EXPECT_EQ(m->Text, "\"" + id + "\",\"" + Gbk("线上") + "\",\"" + Gbk("乙") + "\",");
}

// A copy holding more groups than one presence message can name (a store
// filled before invitations were bounded) still announces itself: each
// presence text fits, and the periodic announcement goes on with the rest.
TEST(GroupSession, PresenceTextFitsAndRotates)
{
    TempHome home;
    {
        Copy filler(kIpA, kKeyA, "甲", home.path());
        ASSERT_TRUE(filler.Start());
        ASSERT_TRUE(filler.core->Store().RunInTransaction([&] {
            for (int i = 0; i < 3300; ++i) {
                TGroupRow r;
                r.GroupID = QByteArray::number(10000000 + i).rightJustified(20, '0');
                r.GroupName = "g" + QByteArray::number(i);
                if (!filler.core->Store().SaveGroup(r)) return false;
            }
            return true;
        }));
        filler.core->Close();
    }
    Copy a(kIpA, kKeyA, "甲", home.path());
    ASSERT_TRUE(a.Start());
    ASSERT_EQ(a.Groups().Entries().size(), 3300u);
    const QByteArray first = a.core->LocalGroupIds();
    EXPECT_LE(first.size(), TGroupService::kPresenceTextBudget);
    const qsizetype named = first.count(',');
    ASSERT_GT(named, 3000);
    ASSERT_LT(named, 3300);
    EXPECT_TRUE(first.startsWith(a.Groups().Entries()[0]->Info.GroupID + ','));

    // A colleague asking for presence gets an answer, group IDs and all.
    Stranger s;
    s.Send(kIpA, TMsgType::RefreshRequest);
    ASSERT_TRUE(WaitUntil([&] { return s.Count(TMsgType::UserInfo, kKeyA) >= 1; }));
    const auto answer = std::find_if(s.received.begin(), s.received.end(), [](const TMessage& m) {
        return m.Head.MsgType == WireType(TMsgType::UserInfo) && m.Head.SenderMac == kKeyA;
    });
    EXPECT_EQ(answer->Text, first);

    // The periodic announcement: the next text begins with the first ID left out.
    QTimer timer;
    a.Groups().RefreshTick(timer);
    const QByteArray next = a.core->LocalGroupIds();
    EXPECT_LE(next.size(), TGroupService::kPresenceTextBudget);
    EXPECT_TRUE(next.startsWith(a.Groups().Entries()[size_t(named)]->Info.GroupID + ','));
}

// A stored edit date beyond tomorrow (left by an older copy) reads as never
// edited, so the members' real edits are taken again.
TEST(GroupSession, StoredFarFutureEditDateReadsAsNeverEdited)
{
    TempHome home;
    const QByteArray id = "77777777777777777777";
    {
        Copy filler(kIpA, kKeyA, "甲", home.path());
        ASSERT_TRUE(filler.Start());
        TGroupRow r;
        r.GroupID = id;
        r.GroupName = Gbk("未来");
        r.EditDate = QDateTime(QDate(9999, 12, 31), QTime(0, 0));
        ASSERT_TRUE(filler.core->Store().SaveGroup(r));
        filler.core->Close();
    }
    Copy a(kIpA, kKeyA, "甲", home.path());
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(a.Entry(id));
    EXPECT_EQ(a.Entry(id)->Info.EditDate, 0.0);

    Stranger s;
    s.Send(kIpA, TMsgType::UserInfo, {}, nullptr, id + ',');
    ASSERT_TRUE(WaitUntil([&] { return a.Members(id).contains(kKeyS); }));
    TGroupInfo edit = a.Entry(id)->Info;
    edit.GroupName = Gbk("现在");
    edit.EditDate = DateTimeToDays(QDateTime::currentDateTime());
    s.Send(kIpA, TMsgType::GroupChanged, id, &edit);
    ASSERT_TRUE(WaitUntil([&] { return a.StoredRow(id).GroupName == Gbk("现在"); }));
}

// Dialog roles: a group without passwords opens as owner; a proven role is
// kept while the window shows and goes with the window or a password change.
TEST(GroupSession, ProvenRolesLastWhileTheWindowIsOpen)
{
    Trio t;
    ASSERT_TRUE(t.Start());
    TGroupInfo open = NewInfo("开放");
    open.GroupOwnPWD.clear();
    open.GroupAdminPWD.clear();
    const QByteArray free = t.a.Groups().CreateGroup(open, {})->Info.GroupID;
    const QByteArray locked = t.a.Groups().CreateGroup(NewInfo("加锁"), {})->Info.GroupID;
    TGroupService& g = t.a.Groups();
    EXPECT_EQ(g.KnownRole(free), kRoleOwner);
    EXPECT_EQ(g.KnownRole(locked), kRoleCancelled);

    bool showing = false;
    g.IsWindowShowing = [&](const QByteArray&) { return showing; };
    g.RememberRole(locked, kRoleAdmin); // no window: nothing kept
    EXPECT_EQ(g.KnownRole(locked), kRoleCancelled);
    showing = true;
    g.RememberRole(locked, kRoleMember); // a member proves nothing
    EXPECT_EQ(g.KnownRole(locked), kRoleCancelled);
    g.RememberRole(locked, kRoleAdmin);
    EXPECT_EQ(g.KnownRole(locked), kRoleAdmin);
    g.WindowClosed(locked);
    EXPECT_EQ(g.KnownRole(locked), kRoleCancelled);

    g.RememberRole(locked, kRoleOwner);
    TGroupInfo edit = g.Find(locked)->Info;
    edit.GroupNote = Gbk("新公告");
    ASSERT_EQ(g.EditGroup(locked, edit), TGroupService::EditResult::Changed);
    EXPECT_EQ(g.KnownRole(locked), kRoleOwner); // same passwords
    edit.GroupAdminPWD = "new";
    ASSERT_EQ(g.EditGroup(locked, edit), TGroupService::EditResult::Changed);
    EXPECT_EQ(g.KnownRole(locked), kRoleCancelled);
    g.IsWindowShowing = nullptr;
}
