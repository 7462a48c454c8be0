// SPDX-License-Identifier: GPL-3.0-or-later
// Whiteboards of a discussion group between two running copies in this process on
// loopback addresses, with a bare picture stream beside them ("the stranger") that
// sends board pictures a viewer must or must not show.
#include <gtest/gtest.h>

#include "base/app/TQemCore.h"
#include "base/groups/TGroupService.h"
#include "base/groups/TWhiteboard.h"
#include "base/net/TUdpPicObject.h"
#include "base/text/Gbk.h"
#include "base/text/StoredText.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>

#include <memory>

using namespace qem;
using namespace qem::test;
using namespace std::chrono_literals;

namespace {

const QString kIpA = QStringLiteral("127.255.255.2");
const QString kIpB = QStringLiteral("127.255.255.3");
const QByteArray kKeyA = QByteArrayLiteral("0F00000000A1");
const QByteArray kKeyB = QByteArrayLiteral("0F00000000B2");
QByteArray Picture(char shade)
{
    QList<quint32> palette;
    for (int i = 0; i < 256; ++i) palette.append(quint32(i) * 0x010101u);
    return EncodeBitmap8(16, 8, QByteArray(16 * 8, shade), palette);
}

struct Copy {
    TempHome home;
    std::unique_ptr<TQemCore> core;
    QList<QByteArray> pictures;        // board pictures shown, in order
    QList<qint64> arrivals;            // ms since the copy started, per picture
    QList<QByteArray> queued;          // unread entries queued (window not showing)
    QElapsedTimer clock;

    Copy(const QString& ip, const QByteArray& key, const char* name)
    {
        TQemOptions o;
        o.Home = home.path();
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
        clock.start();
        QObject::connect(&Board(), &TWhiteboard::boardPicture, [this](const QByteArray&, const QString&, const QByteArray& p) {
            pictures.append(p);
            arrivals.append(clock.elapsed());
        });
        return true;
    }
    TGroupService& Groups() const { return *core->Groups(); }
    TWhiteboard& Board() const { return Groups().Whiteboard(); }
    int State(const QByteArray& id) const { return Board().State(id); }
    bool Knows(const QByteArray& key) const
    {
        const TUserObject* u = core->Users().Find(key);
        return u && u->Online;
    }
};

struct Pair {
    Copy a{kIpA, kKeyA, "甲"};
    Copy b{kIpB, kKeyB, "乙"};
    QByteArray id;

    bool Start()
    {
        if (!a.Start() || !b.Start()) return false;
        if (!WaitUntil([&] { return a.Knows(kKeyB) && b.Knows(kKeyA); })) return false;
        TGroupEntry* e = a.Groups().CreateDiscussion(Gbk("白板"), {kKeyB});
        if (!e) return false;
        id = e->Info.GroupID;
        return WaitUntil([&] {
            const TGroupEntry* held = b.Groups().Find(id);
            return held && held->Active() && a.Groups().Find(id)->Members.size() == 2;
        });
    }
};

} // namespace

// A presenter whose window went to the background captures nothing new and keeps
// sending its last picture; the viewer sees it again about every 500 ms.
TEST(WhiteboardSession, BackgroundPresenterKeepsSendingItsLastPicture)
{
    Pair t;
    ASSERT_TRUE(t.Start());
    int captures = 0;
    t.a.Board().Capture = [&](const QByteArray&) { return ++captures == 1 ? Picture('\x40') : QByteArray(); };
    ASSERT_TRUE(t.a.Board().Start(t.id));
    ASSERT_TRUE(WaitUntil([&] {
        const TBoard* b = t.b.Board().Board(t.id);
        return b && b->Mark(kKeyA) == kMarkPresents;
    }));
    ASSERT_TRUE(t.b.Board().View(t.id, kKeyA));
    EXPECT_EQ(t.b.State(t.id), kBoardViewing);
    ASSERT_TRUE(WaitUntil([&] { return t.b.pictures.size() >= 3; }));
    EXPECT_GE(captures, 3);
    for (const QByteArray& p : t.b.pictures) EXPECT_EQ(p, Picture('\x40'));
    const qint64 gap = t.b.arrivals[2] - t.b.arrivals[1];
    std::printf("whiteboard picture interval while the presenter does nothing: %lld ms\n", static_cast<long long>(gap));
    EXPECT_EQ(t.a.Board().Board(t.id)->Viewers.value(kKeyB), true);
}

// Start and end notices are stored for the group, unread, and queued while no
// window shows; a presenter answers a query; the viewer of an ended board is idle.
TEST(WhiteboardSession, NoticesQueryAndEnd)
{
    Pair t;
    ASSERT_TRUE(t.Start());
    t.a.Board().Capture = [](const QByteArray&) { return Picture('\x01'); };
    ASSERT_TRUE(t.a.Board().Start(t.id));
    EXPECT_FALSE(t.a.Board().Start(t.id));   // already presenting
    ASSERT_TRUE(WaitUntil([&] { return t.b.queued.contains(t.id); }));
    std::vector<TTalkRow> rows;
    ASSERT_TRUE(t.b.core->Store().LoadUnreadGroupMessages(t.id, rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(DecodeStoredText(rows[0].SendMsg), Gbk("甲 发起了白板"));
    EXPECT_EQ(rows[0].IsSend, 2);
    EXPECT_EQ(rows[0].SendIP, kIpA.toLatin1());
    EXPECT_EQ(rows[0].SendName, Gbk("乙"));

    // A window opened later forgets the marks and asks: the presenter answers.
    t.b.Board().Close(t.id);
    EXPECT_EQ(t.b.Board().Board(t.id), nullptr);
    t.b.Board().Query(t.id);
    ASSERT_TRUE(WaitUntil([&] {
        const TBoard* b = t.b.Board().Board(t.id);
        return b && b->Mark(kKeyA) == kMarkPresents;
    }));
    ASSERT_TRUE(t.b.Board().View(t.id, kKeyA));
    ASSERT_TRUE(WaitUntil([&] { return !t.b.pictures.isEmpty(); }));

    ASSERT_TRUE(t.a.Board().End(t.id));
    ASSERT_TRUE(WaitUntil([&] { return t.b.State(t.id) == kBoardIdle; }));
    EXPECT_EQ(t.b.Board().Board(t.id)->Mark(kKeyA), kMarkNone);
    EXPECT_TRUE(t.b.Board().Board(t.id)->ViewedIp.isEmpty());
    rows.clear();
    ASSERT_TRUE(t.b.core->Store().LoadUnreadGroupMessages(t.id, rows));
    ASSERT_EQ(rows.size(), 2u);   // the answer to the query stored no notice
    EXPECT_EQ(DecodeStoredText(rows[1].SendMsg), Gbk("甲 结束了白板"));
    // The presenter has its board back idle and no viewer left.
    EXPECT_EQ(t.a.State(t.id), kBoardIdle);
}

// A viewer shows only board pictures of the presenter it views, of that group.
TEST(WhiteboardSession, ForeignPicturesAreNotShown)
{
    Pair t;
    ASSERT_TRUE(t.Start());
    // A presents (without pictures of its own) and B views it.
    ASSERT_TRUE(t.a.Board().Start(t.id));
    ASSERT_TRUE(WaitUntil([&] {
        const TBoard* b = t.b.Board().Board(t.id);
        return b && b->Mark(kKeyA) == kMarkPresents;
    }));
    ASSERT_TRUE(t.b.Board().View(t.id, kKeyA));

    // Pictures sent from the presenter's own address by a second stream.
    TUdpPicObject stream(kIpA, 0);
    ASSERT_TRUE(stream.SetActive(true));
    struct Case {
        const char* what;
        quint16 kind;
        QByteArray key;
        QByteArray group;
        bool shown;
    };
    const Case cases[] = {
        {"desktop frame", PicKindDesktop, kKeyA, t.id, false},
        {"another group", PicKindWhiteboard, kKeyA, QByteArrayLiteral("00000000000000000000"), false},
        {"the viewer's own key", PicKindWhiteboard, kKeyB, t.id, false},
        {"the viewed presenter", PicKindWhiteboard, kKeyA, t.id, true},
    };
    qint32 msgNo = 900;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const qsizetype before = t.b.pictures.size();
        TPicHead head;
        head.PicKind = c.kind;
        head.PicKey = c.key;
        head.GroupID = c.group;
        ASSERT_TRUE(stream.SendPicture(kIpB, PicPort, PicChannel, 0, PicPackingZlib, ++msgNo, head, Picture('\x22')));
        // A shown picture proves that everything before it was handled (one stream, in order).
        const qsizetype marker = t.b.pictures.size();
        TPicHead good;
        good.PicKind = PicKindWhiteboard;
        good.PicKey = kKeyA;
        good.GroupID = t.id;
        ASSERT_TRUE(stream.SendPicture(kIpB, PicPort, PicChannel, 0, PicPackingZlib, ++msgNo, good, Picture('\x33')));
        ASSERT_TRUE(WaitUntil([&] { return t.b.pictures.size() > marker && t.b.pictures.last() == Picture('\x33'); }));
        EXPECT_EQ(t.b.pictures.mid(before).contains(Picture('\x22')), c.shown);
    }
}

// Board pictures go only to listed members: a known user outside the group who
// asks to view is not taken as a viewer.
TEST(WhiteboardSession, JoinFromOutsideTheGroupIsIgnored)
{
    Pair t;
    ASSERT_TRUE(t.Start());
    Copy c(QStringLiteral("127.255.255.4"), QByteArrayLiteral("0F00000000C3"), "丙");
    ASSERT_TRUE(c.Start());
    ASSERT_TRUE(WaitUntil([&] { return t.a.Knows(QByteArrayLiteral("0F00000000C3")); }));
    ASSERT_TRUE(t.a.Board().Start(t.id));
    // The test's own handler runs after the whiteboard's: once it saw the join, the
    // whiteboard has handled it.
    int joins = 0;
    t.a.core->Dispatcher().Register(TMsgType::WhiteboardJoined, [&](const TIncoming&) { ++joins; });
    TMessage m;
    m.Head = c.core->BuildHead(TMsgType::WhiteboardJoined, t.id);
    c.core->SendMessage(kIpA, {}, m);
    ASSERT_TRUE(WaitUntil([&] { return joins == 1; }));
    EXPECT_TRUE(t.a.Board().Board(t.id)->Viewers.isEmpty());
    // A member's join is taken.
    ASSERT_TRUE(WaitUntil([&] {
        const TBoard* b = t.b.Board().Board(t.id);
        return b && b->Mark(kKeyA) == kMarkPresents;
    }));
    ASSERT_TRUE(t.b.Board().View(t.id, kKeyA));
    ASSERT_TRUE(WaitUntil([&] { return joins == 2; }));
    EXPECT_EQ(t.a.Board().Board(t.id)->Viewers.keys(), QList<QByteArray>{kKeyB});
}
