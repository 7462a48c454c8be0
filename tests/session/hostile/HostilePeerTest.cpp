// SPDX-License-Identifier: GPL-3.0-or-later
// A running copy (TQemCore, in this process, on a loopback address) against a
// hostile colleague speaking the protocol's own datagrams and connections, at a
// scale that fits a test run. After each attack an honest colleague's chat must
// still be acknowledged and stored, and the process stay well under 200 MB.
// The full-scale soak with timings is bench/hostile_soak.sh.
#include <gtest/gtest.h>

#include "base/app/TQemCore.h"
#include "base/groups/TGroupService.h"
#include "base/net/Datagram.h"
#include "base/net/TTcpSocket.h"
#include "base/net/TUdpObject.h"
#include "base/net/TUdpSocket.h"
#include "base/text/DateTimeText.h"
#include "session/qemctl/StoreProbe.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QHostAddress>
#include <QtEndian>

#include <zlib.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <vector>

using namespace qem;
using namespace qem::test;
using namespace std::chrono_literals;

namespace {

const QString kIpCopy = QStringLiteral("127.255.255.2");
const QString kIpHonest = QStringLiteral("127.255.255.3");
const QString kIpHostile = QStringLiteral("127.255.255.66");
const QString kIpStranger = QStringLiteral("127.255.255.67");
const QByteArray kKeyCopy = "0C00000000A1";
const QByteArray kKeyHonest = "0C00000000B2";
const QByteArray kKeyHostile = "0C00000000E6";

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

qint64 statusMb(const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(field.size()).trimmed().split(' ').front().toLongLong() / 1024;
    return -1;
}

qint64 residentMb() { return statusMb("VmRSS:"); }

QByteArray datagramOf(const TMessage& m, qint32 msgNo, quint8 packing = 1)
{
    TSendParams p;
    p.Packing = packing;
    p.MsgNo = msgNo;
    return BuildDatagrams(BuildBody(m), p, false).value(0);
}

class HostilePeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        TQemOptions o;
        o.Home = home.path();
        o.Ip = kIpCopy;
        o.UserKey = kKeyCopy;
        o.Name = QStringLiteral("copy");
        core = std::make_unique<TQemCore>(o);
        QObject::connect(&core->Conversations(), &TConversations::chatMessage,
                         [this](const QByteArray&, const QByteArray&, const QString&, const QByteArray& t) {
                             chats.append(t);
                         });
        QString error;
        ASSERT_TRUE(core->Start(&error)) << error.toStdString();
        QObject::connect(core->Groups(), &TGroupService::groupListReply,
                         [this](const QString& ip, const QByteArray&) { listAnswers.append(ip); });

        TUdpObjectConfig config;
        config.LocalIp = kIpHonest;
        config.AckTimeout = 20000ms;
        honest = std::make_unique<TUdpObject>(BuildMsgHead(0, "honest", kKeyHonest), config);
        // Messages reach the test's thread queued (the engine as context).
        QObject::connect(honest.get(), &TUdpObject::messageReceived, honest.get(),
                         [this](qint32, const QString&, const TMessage& m) {
                             if (m.Head.MsgType == WireType(TMsgType::UserInfo) && m.Head.SenderMac == kKeyCopy)
                                 ++presenceAnswers;
                         });
        ASSERT_TRUE(honest->SetActive(true));
        TMessage hello;
        hello.Head = BuildMsgHead(6, "honest", kKeyHonest);
        hello.User.UserName = "honest";
        hello.User.UserMac = kKeyHonest;
        hello.User.UserIp = kIpHonest.toLatin1();
        hello.User.UserStatus = 1;
        honest->Send(kIpCopy, {}, hello, 1);
        ASSERT_TRUE(WaitUntil([&] { return core->Users().Find(kKeyHonest) != nullptr; }));

        ASSERT_TRUE(hostile.Open(kIpHostile, 0));
        hostile.SetBufferSizes(1 << 20);
    }

    // The honest colleague's chat is acknowledged, shown and stored.
    void ExpectHonestChatFlows(const QByteArray& text)
    {
        TMessage m;
        m.Head = BuildMsgHead(1, "honest", kKeyHonest);
        m.Font = BuildFontInfo();
        m.Text = text;
        const qint64 kernelDropsBefore = copySocket().second;
        honest->Send(kIpCopy, kKeyCopy, m, ++msgNo);
        EXPECT_TRUE(WaitUntil([&] { return honest->WaitingForAck() == 0 && chats.contains(text); }))
            << "not acknowledged or not shown; the kernel dropped " << copySocket().second - kernelDropsBefore
            << " datagrams at the copy's socket meanwhile";
        EXPECT_TRUE(Texts(AllRows(home.path(), kKeyHonest)).contains(QString::fromLatin1(text))) << "not stored";
    }

    // Whether the copy's messaging socket has been read empty. The flood is sent
    // faster than any reader takes it, so the kernel drops what overflows the
    // socket's buffer; a colleague's datagram sent into a full buffer is lost
    // before the copy could see it (no retransmission on the wire). The honest
    // chat "during" an attack goes out once the socket has room again, while the
    // copy still works through what it read.
    bool CopySocketDrained() const { return copySocket().first == 0; }

    // The copy's messaging socket in the kernel's table: bytes waiting to be read
    // and datagrams dropped so far (-1 each when not found).
    std::pair<qint64, qint64> copySocket() const
    {
        QFile table(QStringLiteral("/proc/net/udp"));
        if (!table.open(QIODevice::ReadOnly)) return {-1, -1};
        const quint32 ip = QHostAddress(kIpCopy).toIPv4Address();
        const QByteArray local = QByteArray::number(qbswap(ip), 16).rightJustified(8, '0').toUpper() + ':'
            + QByteArray::number(kMessagingPort, 16).rightJustified(4, '0').toUpper();
        // A file of /proc has no size: read it whole rather than to its end.
        for (const QByteArray& line : table.readAll().split('\n')) {
            const QList<QByteArray> f = line.simplified().split(' ');
            if (f.size() > 12 && f[1] == local)
                return {qint64(f[4].split(':').value(1).toULongLong(nullptr, 16)), f[12].toLongLong()};
        }
        return {-1, -1};
    }

    void SendHostile(const QByteArray& datagram)
    {
        hostile.SendTo(datagram, kIpCopy, kMessagingPort);
    }

    // A message from the hostile colleague's address, under its key unless told.
    void SendHostile(TMsgType type, const QByteArray& target = {}, const TGroupInfo* group = nullptr,
                     const QByteArray& text = {}, const QByteArray& key = kKeyHostile)
    {
        TMessage m;
        m.Head = BuildMsgHead(type, "hostile", key, target);
        if (group) m.Group = *group;
        if (type == TMsgType::UserInfo) {
            m.User.UserName = "hostile";
            m.User.UserMac = key;
            m.User.UserIp = kIpHostile.toLatin1();
            m.User.UserStatus = 1;
        }
        m.Text = text;
        SendHostile(datagramOf(m, ++msgNo));
    }

    void SendHonest(TMsgType type, const QByteArray& target = {}, const TGroupInfo* group = nullptr,
                    const QByteArray& text = {})
    {
        TMessage m;
        m.Head = BuildMsgHead(type, "honest", kKeyHonest, target);
        if (group) m.Group = *group;
        if (type == TMsgType::UserInfo || type == TMsgType::RefreshRequest) {
            m.User.UserName = "honest";
            m.User.UserMac = kKeyHonest;
            m.User.UserIp = kIpHonest.toLatin1();
            m.User.UserStatus = 1;
        }
        m.Text = text;
        honest->Send(kIpCopy, {}, m, ++msgNo);
    }

    // The honest colleague asks for presence and is answered: whatever reached
    // the copy's socket before the question has been handled by then.
    bool PresenceAnswered()
    {
        const int before = presenceAnswers;
        SendHonest(TMsgType::RefreshRequest);
        return WaitUntil([&] { return presenceAnswers > before; });
    }

    TempHome home;
    std::unique_ptr<TQemCore> core;
    std::unique_ptr<TUdpObject> honest;
    TUdpSocket hostile;
    QList<QByteArray> chats;
    QStringList listAnswers; // addresses whose group list answers were taken
    int presenceAnswers = 0;
    qint32 msgNo = 100;
};

TEST_F(HostilePeer, EveryAttackLeavesTheCopyResponsiveAndSmall)
{
    struct Attack {
        const char* name;
        std::function<void()> run;
    };
    std::vector<std::unique_ptr<TTcpSocket>> held;   // connections an attack keeps open
    const Attack attacks[] = {
        {"idle connections to the file server", [&] {
             for (int i = 0; i < 150; ++i) {
                 auto s = std::make_unique<TTcpSocket>();
                 if (s->Connect(kIpCopy, core->FilePort(), 2000, kIpHostile) == TTcpSocket::Result::Ok)
                     held.push_back(std::move(s));
             }
         }},
        {"zlib bombs then tiny datagrams", [&] {
             QByteArray zeros(16 << 20, '\0');
             uLongf size = compressBound(uLong(zeros.size()));
             QByteArray z(qsizetype(size), '\0');
             compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(zeros.constData()),
                       uLong(zeros.size()), 9);
             z.resize(qsizetype(size));
             TDatagramHead h;
             h.Packing = 2;
             h.FragCount = 1;
             QByteArray claim(4, '\0');
             qToLittleEndian<qint32>(256 << 20, claim.data());
             h.FragLen = quint16(claim.size() + z.size());
             for (int i = 0; i < 40; ++i) SendHostile(h.Write() + claim + z);
             for (int i = 0; i < 20000; ++i) SendHostile(QByteArray(1, char(i)));
         }},
        {"fragment groups never completed", [&] {
             const QByteArray piece(1200, 'f');
             for (int i = 0; i < 3000; ++i) {
                 TDatagramHead h;
                 h.MsgNo = 5000 + i;
                 h.FragNo = 1;
                 h.FragCount = 50;
                 h.FragLen = quint16(piece.size());
                 SendHostile(h.Write() + piece);
             }
         }},
        {"acknowledgements from new sender keys", [&] {
             for (int i = 0; i < 20000; ++i) {
                 TMessage ack = BuildAckMessage(BuildMsgHead(0, "x", QByteArray::number(i, 16).rightJustified(12, '0')),
                                                i, 0);
                 SendHostile(datagramOf(ack, 100000 + i));
             }
         }},
        {"announcements from new keys", [&] {
             for (int i = 0; i < 2000; ++i) {
                 TMessage m;
                 const QByteArray key = "0D" + QByteArray::number(i, 16).rightJustified(10, '0');
                 m.Head = BuildMsgHead(6, "ghost", key);
                 m.User.UserName = "ghost";
                 m.User.UserMac = key;
                 m.User.UserStatus = 1;
                 SendHostile(datagramOf(m, 200000 + i));
             }
         }},
        {"oversized chat text from a known peer", [&] {
             // Packing 2 claiming more than any copy sends, under the honest key.
             TMessage m;
             m.Head = BuildMsgHead(1, "honest", kKeyHonest);
             m.Font = BuildFontInfo();
             m.Text = QByteArray(70000, 'x');
             TSendParams p;
             p.Packing = 2;
             p.MsgNo = 300000;
             for (const QByteArray& d : BuildDatagrams(BuildBody(m), p, false)) SendHostile(d);
         }},
    };
    const int usersBefore = core->Users().Count();
    for (const Attack& attack : attacks) {
        SCOPED_TRACE(attack.name);
        attack.run();
        ASSERT_TRUE(WaitUntil([&] { return CopySocketDrained(); })) << "the copy stopped reading its socket";
        ExpectHonestChatFlows(QByteArray("during: ") + attack.name);
        held.clear();
        ExpectHonestChatFlows(QByteArray("after: ") + attack.name);
        // Under a sanitizer the resident size measures the sanitizer's own
        // bookkeeping (shadow memory, quarantine), not the copy's bounds.
        if (!kSanitized) {
            EXPECT_LT(residentMb(), 200);
        }
    }
    // What the bounds let through, and no more.
    EXPECT_LE(core->Users().Count(), usersBefore + TUserAdmission::kNewKeysPerAddress);
    EXPECT_FALSE(chats.contains(QByteArray(70000, 'x')));
}

} // namespace

namespace {

TGroupInfo FloodGroup(int i)
{
    TGroupInfo info;
    info.GroupID = "F" + QByteArray::number(i).rightJustified(19, '0');
    info.GroupName = "flood " + QByteArray::number(i);
    info.GroupOwnPWD = "x";
    return info;
}

} // namespace

// A known colleague invites to 4,000 new groups, pacing itself as a real flood
// would (bursts of 65 invitations, each followed by a presence question). The
// copy keeps a bounded number of them, answers presence throughout and stays
// small; the figures are printed for the record.
TEST_F(HostilePeer, GroupInvitationFloodIsBounded)
{
    SendHostile(TMsgType::UserInfo);
    ASSERT_TRUE(WaitUntil([&] { return core->Users().Find(kKeyHostile) != nullptr; }));
    constexpr int kInvitations = 4000, kBurst = 65;
    int asked = 0, answered = 0;
    for (int i = 0; i < kInvitations;) {
        for (int n = 0; n < kBurst && i < kInvitations; ++n, ++i) {
            const TGroupInfo info = FloodGroup(i);
            SendHostile(i % 2 ? TMsgType::GroupCreated : TMsgType::DiscussionCreated, info.GroupID, &info);
        }
        ++asked;
        answered += PresenceAnswered();
    }
    const size_t kept = core->Groups()->Entries().size();
    EXPECT_LE(kept, size_t(TGroupAdmission::kNewGroupsPerAddress));
    EXPECT_GE(kept, 1u);
    EXPECT_EQ(answered, asked);
    EXPECT_LE(core->LocalGroupIds().size(), TGroupService::kPresenceTextBudget);
    ExpectHonestChatFlows("after the group flood");
    const qint64 peak = statusMb("VmHWM:");
    if (!kSanitized) {
        EXPECT_LT(peak, 200);
    }
    std::cout << "group flood: " << kInvitations << " invitations, " << kept << " groups kept, presence answered "
              << answered << " of " << asked << ", peak resident " << peak << " MB" << std::endl;
}

// Group records and removals only from members; no edit dates from the far
// future; group list answers only for a query of our own.
TEST_F(HostilePeer, GroupRecordsRemovalsAndListsFromStrangersAreRefused)
{
    SendHostile(TMsgType::UserInfo);
    ASSERT_TRUE(WaitUntil([&] { return core->Users().Find(kKeyHostile) != nullptr; }));
    TGroupService& groups = *core->Groups();
    TGroupInfo info = FloodGroup(1);
    info.GroupName = "ours";
    info.GroupAdminPWD = "adm";
    const QByteArray id = groups.CreateGroup(info, {})->Info.GroupID;
    const QByteArray talk = groups.CreateDiscussion("talk", {})->Info.GroupID;
    const TGroupInfo held = groups.Find(id)->Info;
    // The honest colleague is a member of both: its presence lists them.
    SendHonest(TMsgType::UserInfo, {}, nullptr, id + ',' + talk + ',');
    ASSERT_TRUE(WaitUntil([&] { return groups.Find(id)->Members.contains(kKeyHonest); }));

    TGroupInfo rewritten = held;
    rewritten.GroupName = "pwned";
    rewritten.GroupOwnPWD = "mine";
    rewritten.EditDate = DateTimeToDays(QDateTime::currentDateTime());
    struct Attempt {
        const char* name;
        TMsgType type;
        QByteArray target;
        const TGroupInfo* group;
        QByteArray key;
    };
    const Attempt attempts[] = {
        {"details edit", TMsgType::GroupChanged, id, &rewritten, kKeyHostile},
        {"invitation with a newer record", TMsgType::GroupCreated, id, &rewritten, kKeyHostile},
        {"removal", TMsgType::GroupLeave, id, nullptr, kKeyHostile},
        {"discussion removal", TMsgType::DiscussionLeave, talk, nullptr, kKeyHostile},
        {"removal under the copy's own key", TMsgType::GroupLeave, id, nullptr, kKeyCopy},
        // Last: a join claim makes the sender a member, but brings no record with it.
        {"member-here with a newer record", TMsgType::GroupMemberPresence, id, &rewritten, kKeyHostile},
    };
    for (const Attempt& a : attempts) {
        SCOPED_TRACE(a.name);
        SendHostile(a.type, a.target, a.group, {}, a.key);
        ASSERT_TRUE(PresenceAnswered());
        const TGroupEntry* e = groups.Find(id);
        EXPECT_TRUE(e->Active());
        EXPECT_EQ(e->Info.GroupName, held.GroupName);
        EXPECT_EQ(e->Info.GroupOwnPWD, held.GroupOwnPWD);
        EXPECT_TRUE(groups.Find(talk)->Active());
    }

    // Dates from a member: nothing beyond tomorrow, nothing unreadable.
    const double now = DateTimeToDays(QDateTime::currentDateTime());
    const double absurd[] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                             DateTimeToDays(QDateTime(QDate(9999, 12, 31), QTime(0, 0))), now + 2};
    for (double date : absurd) {
        SCOPED_TRACE(date);
        TGroupInfo late = held;
        late.GroupName = "late";
        late.EditDate = date;
        SendHonest(TMsgType::GroupChanged, id, &late);
        ASSERT_TRUE(PresenceAnswered());
        EXPECT_EQ(groups.Find(id)->Info.GroupName, held.GroupName);
    }
    TGroupInfo fair = held;
    fair.GroupName = "renamed";
    fair.EditDate = now + 0.5; // a clock a few hours ahead is tolerated
    SendHonest(TMsgType::GroupChanged, id, &fair);
    ASSERT_TRUE(WaitUntil([&] { return groups.Find(id)->Info.GroupName == QByteArray("renamed"); }));
    TGroupInfo local = groups.Find(id)->Info;
    local.GroupName = "ours again";
    EXPECT_EQ(groups.EditGroup(id, local), TGroupService::EditResult::Changed);
    EXPECT_EQ(groups.Find(id)->Info.GroupName, QByteArray("ours again"));

    // Group list answers nobody asked for, then a query answered by everyone at once.
    const QByteArray list = "\"" + id + "\",\"x\",\"y\",\"Z0000000000000000001\",\"z\",\"z\",";
    for (int i = 0; i < 200; ++i) SendHostile(TMsgType::GroupList, {}, nullptr, list);
    ASSERT_TRUE(PresenceAnswered());
    EXPECT_TRUE(listAnswers.isEmpty());
    groups.ListAnswerWindow = 60s;
    groups.QueryGroupList();
    TUdpSocket stranger; // a key nobody announced, from an address of its own
    ASSERT_TRUE(stranger.Open(kIpStranger, 0));
    TMessage unknown;
    unknown.Head = BuildMsgHead(TMsgType::GroupList, "nobody", "0D0000000001");
    unknown.Text = list;
    stranger.SendTo(datagramOf(unknown, ++msgNo), kIpCopy, kMessagingPort);
    for (int i = 0; i < 200; ++i) SendHostile(TMsgType::GroupList, {}, nullptr, list);
    ASSERT_TRUE(PresenceAnswered());
    EXPECT_EQ(listAnswers, QStringList{kIpHostile});
    ASSERT_EQ(groups.GroupList().Rows().size(), 2);
    EXPECT_EQ(groups.GroupList().Rows()[0].Online, 2);
}
