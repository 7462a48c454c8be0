// SPDX-License-Identifier: GPL-3.0-or-later
// Two messaging engines in one process on 127.0.0.2 and 127.0.0.3, plus a plain
// socket on 127.0.0.4 standing in for a peer that sends hand-made datagrams.
// The test thread runs the Qt event loop that the engines' events need.
#include "support/TestSupport.h"
#include <gtest/gtest.h>

#include "base/net/Datagram.h"
#include "base/net/TUdpObject.h"
#include "base/net/TUdpSocket.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

using qem::test::WaitUntil;

using namespace qem;
using namespace std::chrono_literals;

namespace {

const QString kIpA = QStringLiteral("127.0.0.2");
const QString kIpB = QStringLiteral("127.0.0.3");
const QString kIpRaw = QStringLiteral("127.0.0.4");
const QByteArray kKeyA = "00E04C0000A1";
const QByteArray kKeyB = "00E04C0000B2";
const QByteArray kKeyRaw = "00E04C0000C3";

struct Received {
    qint32 channel = 0;
    QString ip;
    QByteArray text;
    TMsgHead head;
    TFontInfo font;
    TUserInfo user;
    TGroupInfo group;
    bool onUiThread = false;
};

struct Failed {
    QByteArray waitKey;
    QByteArray text;
    TMsgHead head;
    qint64 elapsedMs = 0;
};

// One engine with its events recorded. OnMessage and OnSendFail land on the
// test thread; OnRemoteInput on the receive thread, hence the lock.
struct Peer {
    std::unique_ptr<TUdpObject> engine;
    QByteArray key;
    QList<Received> messages;
    QList<Failed> fails;
    QElapsedTimer clock;

    std::mutex remoteMutex;
    QList<Received> remote;
    std::atomic<bool> remoteOnUiThread{false};

    Peer(const QString& ip, const QByteArray& userKey, quint16 port, std::chrono::milliseconds ackTimeout,
         TUdpObjectConfig config = {})
        : key(userKey)
    {
        config.LocalIp = ip;
        config.Port = port;
        config.AckTimeout = ackTimeout;
        engine = std::make_unique<TUdpObject>(BuildMsgHead(0, "user " + userKey.right(2), userKey), config);
        clock.start();
        QObject::connect(engine.get(), &TUdpObject::messageReceived, engine.get(),
                         [this](qint32 channel, const QString& sourceIp, const TMessage& m) {
            Received r;
            r.channel = channel;
            r.ip = sourceIp;
            r.text = m.Text;
            r.head = m.Head;
            r.font = m.Font;
            r.user = m.User;
            r.group = m.Group;
            r.onUiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            messages.append(r);
        });
        QObject::connect(engine.get(), &TUdpObject::sendFailed, engine.get(),
                         [this](const QByteArray& waitKey, const QByteArray& text, const TMsgHead& head) {
            fails.append({waitKey, text, head, clock.elapsed()});
        });
        // Direct: the remote-input handler runs on the receive thread itself.
        QObject::connect(engine.get(), &TUdpObject::remoteInput, engine.get(),
                         [this](qint32 channel, const QString& sourceIp, const QByteArray& text,
                                        const TMsgHead& head) {
            if (QThread::currentThread() == QCoreApplication::instance()->thread()) remoteOnUiThread = true;
            std::lock_guard lock(remoteMutex);
            Received r;
            r.channel = channel;
            r.ip = sourceIp;
            r.text = text;
            r.head = head;
            remote.append(r);
        }, Qt::DirectConnection);
    }

    int remoteCount()
    {
        std::lock_guard lock(remoteMutex);
        return int(remote.size());
    }

    bool hasText(const QByteArray& text) const
    {
        for (const Received& r : messages)
            if (r.text == text) return true;
        return false;
    }

    int countText(const QByteArray& text) const
    {
        int n = 0;
        for (const Received& r : messages) n += r.text == text;
        return n;
    }

    TMessage chat(const QByteArray& text, quint16 type = 1) const
    {
        TMessage m;
        m.Head = BuildMsgHead(type, "user " + key.right(2), key);
        if (ShapeOf(type) == TBodyShape::A) m.Font = BuildFontInfo();
        m.Text = text;
        return m;
    }
};

class UdpEngine : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "qem_session_udp_engine";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }

    // Engines A and B on one port (acknowledgements go to the peer's own
    // listening port), chosen free on both addresses and on the raw socket's.
    void StartPair(std::chrono::milliseconds ackTimeout = 8000ms, TUdpObjectConfig config = {})
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            a = std::make_unique<Peer>(kIpA, kKeyA, 0, ackTimeout, config);
            if (!a->engine->SetActive(true)) continue;
            port = a->engine->Port();
            b = std::make_unique<Peer>(kIpB, kKeyB, port, ackTimeout, config);
            raw = std::make_unique<TUdpSocket>();
            if (b->engine->SetActive(true) && raw->Open(kIpRaw, port)) return;
        }
        FAIL() << "no port free on all three loopback addresses";
    }

    void TearDown() override
    {
        a.reset();
        b.reset();
        raw.reset();
    }

    // Sends hand-made datagrams from the raw socket to B.
    void Inject(const QList<QByteArray>& datagrams)
    {
        for (const QByteArray& d : datagrams) ASSERT_TRUE(raw->SendTo(d, kIpB, port));
    }

    QList<QByteArray> RawDatagrams(const TMessage& m, qint32 msgNo, quint8 packing = 1)
    {
        TSendParams p;
        p.MsgNo = msgNo;
        p.Packing = packing;
        return BuildDatagrams(BuildBody(m), p, false);
    }

    TMessage RawChat(const QByteArray& text, const QByteArray& senderKey = kKeyRaw)
    {
        TMessage m;
        m.Head = BuildMsgHead(1, "raw", senderKey);
        m.Font = BuildFontInfo();
        m.Text = text;
        return m;
    }

    // Acknowledgements that reached the raw socket, until one for `untilMsgNo`
    // arrived: the acknowledged numbers in order.
    QList<QByteArray> AcksUntil(qint32 untilMsgNo)
    {
        QList<QByteArray> acked;
        TFragmentTable table;
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired()) {
            QByteArray d;
            QString ip;
            quint16 from = 0;
            QCoreApplication::processEvents();   // acknowledgements leave from B's thread
            if (raw->Receive(d, ip, from, 20) != TUdpSocket::ReceiveResult::Datagram) continue;
            auto got = ReceiveDatagram(d, ip, from, table, 0);
            if (!got || got->Message.Head.MsgType != 20) continue;
            acked.append(got->Message.Text);
            if (got->Message.Text == QByteArray::number(untilMsgNo)) break;
        }
        return acked;
    }

    std::unique_ptr<Peer> a;
    std::unique_ptr<Peer> b;
    std::unique_ptr<TUdpSocket> raw;
    quint16 port = 0;
};

} // namespace

TEST_F(UdpEngine, ChatMessageIsAcknowledgedAndDispatchedOnce)
{
    StartPair();
    TMessage m = a->chat("hello \xC4\xE3\xBA\xC3");
    m.Font.Bold = true;
    a->engine->Send(kIpB, kKeyB, m, 424242, 1, port);
    EXPECT_EQ(a->engine->WaitingForAck(), 1);

    ASSERT_TRUE(WaitUntil([&] { return !b->messages.isEmpty() && a->engine->WaitingForAck() == 0; }));
    const Received& r = b->messages.front();
    EXPECT_EQ(r.channel, 201);
    EXPECT_EQ(r.ip, kIpA);
    EXPECT_EQ(r.text, m.Text);
    EXPECT_EQ(r.head, m.Head);
    EXPECT_EQ(r.font, m.Font);
    EXPECT_TRUE(r.onUiThread);

    // A marker behind it shows nothing else arrived: no second copy, and the
    // acknowledgement itself is never dispatched on A.
    a->engine->Send(kIpB, {}, a->chat({}, 4), 424243, 1, port);
    ASSERT_TRUE(WaitUntil([&] { return b->messages.size() == 2; }));
    EXPECT_EQ(b->messages[1].head.MsgType, 4);
    EXPECT_TRUE(a->messages.isEmpty());
    EXPECT_TRUE(a->fails.isEmpty());
}

TEST_F(UdpEngine, ABurstOfChatMessagesIsAcknowledgedInFull)
{
    // Many acknowledgements fall in one millisecond; each must still count.
    StartPair();
    for (int i = 0; i < 300; ++i) a->engine->Send(kIpB, kKeyB, a->chat("burst " + QByteArray::number(i)), 100 + i, 1, port);
    ASSERT_TRUE(WaitUntil([&] { return b->messages.size() == 300 && a->engine->WaitingForAck() == 0; }));
    EXPECT_TRUE(a->fails.isEmpty());
    for (int i = 0; i < 300; ++i) EXPECT_EQ(b->messages[i].text, "burst " + QByteArray::number(i));
}

TEST_F(UdpEngine, SwitchedOffPeerGivesExactlyOneSendFailAfterEightSeconds)
{
    a = std::make_unique<Peer>(kIpA, kKeyA, 0, 8000ms);
    ASSERT_TRUE(a->engine->SetActive(true));
    TUdpSocket probe;   // a free port on 127.0.0.3 where nobody listens
    ASSERT_TRUE(probe.Open(kIpB, 0));
    quint16 deadPort = probe.LocalPort();
    probe.Close();

    TMessage m = a->chat("are you there?");
    qint64 sentAt = a->clock.elapsed();
    a->engine->Send(kIpB, kKeyB, m, 777, 1, deadPort);
    ASSERT_TRUE(WaitUntil([&] { return !a->fails.isEmpty(); }, 30000));
    ASSERT_EQ(a->fails.size(), 1);
    const Failed& f = a->fails.front();
    EXPECT_GE(f.elapsedMs - sentAt, 7900);
    EXPECT_LT(f.elapsedMs - sentAt, 15000);
    EXPECT_EQ(f.waitKey, kKeyB);
    EXPECT_EQ(f.text, m.Text);
    EXPECT_EQ(f.head, m.Head);
    EXPECT_EQ(a->engine->WaitingForAck(), 0);   // nothing left that could fail again
}

TEST_F(UdpEngine, SendFailCases)
{
    StartPair(300ms);
    TUdpSocket probe;
    ASSERT_TRUE(probe.Open(kIpB, 0));
    quint16 deadPort = probe.LocalPort();
    probe.Close();

    // To nobody: a file offer fails, a chat message with an empty WaitKey expires
    // silently, a chat message too large to pack fails without being sent.
    a->engine->Send(kIpB, kKeyB, a->chat("offer", 2), 1, 1, deadPort);
    a->engine->Send(kIpB, {}, a->chat("no key"), 2, 1, deadPort);
    a->engine->Send(kIpB, kKeyB, a->chat(QByteArray(70000, 'x')), 3, 1, port);
    // Delivered, but acknowledged under B's own key, not the one waited for.
    a->engine->Send(kIpB, "SOMEONE-ELSE", a->chat("wrong key"), 4, 1, port);
    // Not acknowledged types never wait.
    a->engine->Send(kIpB, kKeyB, a->chat({}, 7), 5, 1, deadPort);

    ASSERT_TRUE(WaitUntil([&] { return a->fails.size() == 3 && a->engine->WaitingForAck() == 0; }));
    ASSERT_TRUE(WaitUntil([&] { return b->hasText("wrong key"); }));
    EXPECT_EQ(a->fails[0].waitKey, kKeyB);
    EXPECT_EQ(a->fails[0].head.MsgType, 2);
    EXPECT_EQ(a->fails[1].text, QByteArray(70000, 'x'));
    EXPECT_EQ(a->fails[2].waitKey, "SOMEONE-ELSE");
    EXPECT_EQ(a->fails[2].text, "wrong key");
    EXPECT_FALSE(b->hasText(QByteArray(70000, 'x')));
}

TEST_F(UdpEngine, DuplicatesAreDispatchedAndAcknowledgedOnce)
{
    StartPair();
    QList<QByteArray> x = RawDatagrams(RawChat("x"), 1000);
    Inject(x);
    Inject(x);
    Inject(RawDatagrams(RawChat("marker"), 1001));
    ASSERT_TRUE(WaitUntil([&] { return b->hasText("marker"); }));
    EXPECT_EQ(b->countText("x"), 1);
    EXPECT_EQ(AcksUntil(1001), (QList<QByteArray>{"1000", "1001"}));
}

TEST_F(UdpEngine, TheSixthTokenPushesOutTheFirst)
{
    StartPair();
    const QByteArray key = "00E04C0000D4";   // a fresh seen-table entry
    for (int i = 1; i <= 6; ++i) Inject(RawDatagrams(RawChat("m" + QByteArray::number(i), key), 2000 + i));
    Inject(RawDatagrams(RawChat("m1", key), 2001));   // forgotten: accepted again
    Inject(RawDatagrams(RawChat("m6", key), 2006));   // still remembered: dropped
    Inject(RawDatagrams(RawChat("end", key), 2007));
    ASSERT_TRUE(WaitUntil([&] { return b->hasText("end"); }));
    QList<QByteArray> texts;
    for (const Received& r : b->messages) texts << r.text;
    EXPECT_EQ(texts, (QList<QByteArray>{"m1", "m2", "m3", "m4", "m5", "m6", "m1", "end"}));

    // The same MsgNo from another sender key is not a duplicate.
    Inject(RawDatagrams(RawChat("other sender", kKeyRaw), 2007));
    ASSERT_TRUE(WaitUntil([&] { return b->hasText("other sender"); }));
}

TEST_F(UdpEngine, RemoteInputRunsOnTheReceiveThreadAndAcknowledgementsReachNothing)
{
    StartPair();
    a->engine->Send(kIpB, {}, a->chat("mouse 10 20", 38), 31, 0, port);
    TMessage ack = a->chat("999999", 20);   // acknowledges nothing B waits for
    a->engine->Send(kIpB, {}, ack, 32, 0, port);
    a->engine->Send(kIpB, {}, a->chat({}, 4), 33, 1, port);
    ASSERT_TRUE(WaitUntil([&] { return b->messages.size() == 1 && b->remoteCount() == 1; }));
    EXPECT_EQ(b->messages.front().head.MsgType, 4);
    EXPECT_FALSE(b->remoteOnUiThread);
    std::lock_guard lock(b->remoteMutex);
    EXPECT_EQ(b->remote.front().text, "mouse 10 20");
    EXPECT_EQ(b->remote.front().ip, kIpA);
    EXPECT_EQ(b->remote.front().channel, 201);
}

TEST_F(UdpEngine, FragmentsOutOfOrderAreReassembled)
{
    StartPair();
    QByteArray text(3000, '\0');
    for (int i = 0; i < text.size(); ++i) text[i] = char('a' + i % 26);
    QList<QByteArray> d = RawDatagrams(RawChat(text), 3000, 0);
    ASSERT_EQ(d.size(), 3);
    Inject({d[2], d[0], d[1]});
    ASSERT_TRUE(WaitUntil([&] { return b->hasText(text); }));
    EXPECT_EQ(AcksUntil(3000), (QList<QByteArray>{"3000"}));
    EXPECT_EQ(b->engine->PendingFragmentGroups(), 0);
}

TEST_F(UdpEngine, IncompleteFragmentGroupsExpire)
{
    TUdpObjectConfig config;
    config.FragmentExpiry = 200ms;
    config.Housekeeping = 50ms;
    StartPair(8000ms, config);
    QList<QByteArray> d = RawDatagrams(RawChat(QByteArray(3000, 'f')), 3100, 0);
    Inject({d[0], d[1]});
    ASSERT_TRUE(WaitUntil([&] { return b->engine->PendingFragmentGroups() == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return b->engine->PendingFragmentGroups() == 0; }));
    // The last fragment now starts a group of its own and completes nothing.
    Inject({d[2]});
    Inject(RawDatagrams(RawChat("marker"), 3101));
    ASSERT_TRUE(WaitUntil([&] { return b->hasText("marker"); }));
    EXPECT_EQ(b->messages.size(), 1);
}

TEST_F(UdpEngine, SixtyThousandByteMessage)
{
    StartPair();
    QByteArray text(60000, '\0');
    QRandomGenerator rng(7);
    for (char& c : text) c = char(rng.bounded(256));   // does not compress: about 50 fragments
    a->engine->Send(kIpB, kKeyB, a->chat(text), 4000, 1, port);
    ASSERT_TRUE(WaitUntil([&] { return !b->messages.isEmpty() && a->engine->WaitingForAck() == 0; }));
    EXPECT_EQ(b->messages.front().text, text);
    EXPECT_EQ(b->messages.size(), 1);
}

TEST_F(UdpEngine, BroadcastReachesTheListenerOnTheBroadcastAddress)
{
    // A and B on different ports, so only B listens where A broadcasts.
    a = std::make_unique<Peer>(kIpA, kKeyA, 0, 8000ms);
    ASSERT_TRUE(a->engine->SetActive(true));
    b = std::make_unique<Peer>(kIpB, kKeyB, 0, 8000ms);
    ASSERT_TRUE(b->engine->SetActive(true));
    quint16 portB = b->engine->Port();
    EXPECT_EQ(a->engine->BroadcastAddresses(), QStringList{QStringLiteral("127.0.0.255")});

    TMessage online = a->chat("G1,", 3);
    online.User.UserName = "user A1";
    online.User.UserStatus = 1;
    a->engine->Send(QStringLiteral("127.0.0.255"), {}, online, 5000, 1, portB);
    // A unicast marker; it comes in on the other socket, so either may be first.
    a->engine->Send(kIpB, {}, a->chat({}, 4), 5001, 1, portB);
    ASSERT_TRUE(WaitUntil([&] { return b->messages.size() == 2; }));
    int broadcast = b->messages[0].head.MsgType == 3 ? 0 : 1;
    EXPECT_EQ(b->messages[broadcast].head.MsgType, 3);
    EXPECT_EQ(b->messages[broadcast].user, online.User);
    EXPECT_EQ(b->messages[broadcast].ip, kIpA);
    EXPECT_EQ(b->messages[1 - broadcast].head.MsgType, 4);
}

TEST_F(UdpEngine, SetPortIsIgnoredWhileActive)
{
    a = std::make_unique<Peer>(kIpA, kKeyA, 0, 8000ms);
    ASSERT_TRUE(a->engine->SetActive(true));
    quint16 bound = a->engine->Port();
    ASSERT_NE(bound, 0);
    a->engine->SetPort(quint16(bound == 40000 ? 40001 : 40000));
    EXPECT_EQ(a->engine->Port(), bound);
    ASSERT_TRUE(a->engine->SetActive(false));
    EXPECT_FALSE(a->engine->Active());
    a->engine->SetPort(40002);
    EXPECT_EQ(a->engine->Port(), 40002);
}

TEST_F(UdpEngine, DestroyDiscardsQueuedMessagesWithoutFailNotices)
{
    a = std::make_unique<Peer>(kIpA, kKeyA, 0, 8000ms);
    ASSERT_TRUE(a->engine->SetActive(true));
    QByteArray text(60000, '\0');
    QRandomGenerator rng(9);
    for (char& c : text) c = char(rng.bounded(256));
    int fails = 0;
    QObject::connect(a->engine.get(), &TUdpObject::sendFailed, a->engine.get(), [&] { ++fails; });
    for (int i = 0; i < 200; ++i) a->engine->Send(kIpB, kKeyB, a->chat(text), 6000 + i, 1, 9);
    EXPECT_EQ(a->engine->WaitingForAck(), 200);
    QElapsedTimer t;
    t.start();
    a.reset();
    EXPECT_LT(t.elapsed(), 5000);
    QCoreApplication::processEvents();
    EXPECT_EQ(fails, 0);
}

TEST_F(UdpEngine, AcknowledgementsLeaveOnceTheMessageIsDelivered)
{
    StartPair();
    // The test thread runs no events, so nothing B receives is delivered, and
    // nothing is acknowledged: an acknowledged message has been handled.
    for (int i = 0; i < 50; ++i) a->engine->Send(kIpB, kKeyB, a->chat("held"), 7000 + i, 1, port);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(b->messages.isEmpty());
    EXPECT_EQ(a->engine->WaitingForAck(), 50);
    // Once the thread runs events, every message is delivered in order, then acknowledged.
    ASSERT_TRUE(WaitUntil([&] { return a->engine->WaitingForAck() == 0; }));
    ASSERT_EQ(b->messages.size(), 50);
    a->engine->Send(kIpB, kKeyB, a->chat("undelivered"), 7100, 1, port);
    std::this_thread::sleep_for(100ms);
    b.reset();   // must not hang with a message still to deliver
    QCoreApplication::processEvents();
    SUCCEED();
}
