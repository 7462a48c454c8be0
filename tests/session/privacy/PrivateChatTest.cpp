// SPDX-License-Identifier: GPL-3.0-or-later
// Private conversations between `qemctl run` copies on loopback addresses inside
// the test's own network namespace: two copies that hold them and one started
// --plain (a copy that never heard of them). A packet capture of the namespace's
// loopback, decoded with the engine's own datagram functions, shows what travels.
#include <gtest/gtest.h>

#include "base/net/Datagram.h"
#include "base/privacy/PrivacyWire.h"
#include "base/protocol/TMsgType.h"
#include "base/text/Gbk.h"
#include "support/CtlCopy.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QUdpSocket>
#include <QtEndian>

using namespace qem;
using namespace qem::test;
using namespace Qt::StringLiterals;

namespace {

// Every copy is started by CtlCopy with --ip on one of these loopback addresses
// (it refuses any other), and the test program runs in a network namespace of its
// own (support/netns-run.sh): nothing reaches the machine's real interfaces.
const QString kIpA = u"127.255.255.2"_s;
const QString kIpB = u"127.255.255.3"_s;
const QString kIpC = u"127.255.255.4"_s;
const QString kIpImpostor = u"127.255.255.9"_s;
const QString kKeyA = u"0E00000000A1"_s;
const QString kKeyB = u"0E00000000B2"_s;
const QString kKeyC = u"0E00000000C3"_s;

EventMatch Event(const QString& name, const QString& key)
{
    return [=](const QJsonObject& e) {
        return e.value(u"event"_s).toString() == name && e.value(u"key"_s).toString() == key;
    };
}

// A message event from key with text, private or not, verified or not.
EventMatch Message(const QString& key, const QString& text, bool isPrivate, bool verified = true)
{
    return [=](const QJsonObject& e) {
        return MessageFrom(key, text)(e) && e.value(u"private"_s).toBool() == isPrivate
            && e.value(u"verified"_s).toBool(true) == verified;
    };
}

void Send(CtlCopy& from, const QString& to, const QString& text)
{
    from.Command({{u"cmd"_s, u"send"_s}, {u"to"_s, to}, {u"text"_s, text}});
}

bool AllOnline(std::initializer_list<CtlCopy*> copies)
{
    for (CtlCopy* x : copies)
        for (CtlCopy* y : copies)
            if (x != y && !x->Wait(UserEvent(y->Key(), true))) return false;
    return true;
}

QJsonObject Privacy(CtlCopy& copy)
{
    const qsizetype mark = copy.Mark();
    copy.Command({{u"cmd"_s, u"privacy"_s}});
    return copy.Wait(IsEvent(u"privacy"_s), mark).value_or(QJsonObject());
}

// tcpdump on the namespace's loopback, writing the messaging port's datagrams.
class Capture {
public:
    explicit Capture(const QString& file) : file_(file)
    {
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start(u"tcpdump"_s,
                       {u"-i"_s, u"lo"_s, u"-U"_s, u"--immediate-mode"_s, u"-n"_s, u"-Z"_s, u"root"_s, u"-w"_s, file_,
                        u"udp port 21111"_s});
    }
    ~Capture() { Stop(); }
    // Waits for tcpdump to say it listens; false when it cannot capture here.
    bool Ready()
    {
        if (!process_.waitForStarted(10000)) return false;
        return WaitUntil([&] {
                   err_ += process_.readAllStandardError();
                   return err_.contains("listening on") || process_.state() == QProcess::NotRunning;
               })
            && err_.contains("listening on");
    }
    QByteArray Error() const { return err_; }
    void Stop()
    {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        process_.waitForFinished(10000);
    }

    struct TSeen {
        QString From;
        QString To;
        TMessage Message;
    };
    // The messages in the capture so far, reassembled and decoded as a receiver does.
    std::vector<TSeen> Messages() const
    {
        QFile f(file_);
        std::vector<TSeen> out;
        if (!f.open(QIODevice::ReadOnly)) return out;
        const QByteArray pcap = f.readAll();
        if (pcap.size() < 24) return out;
        const quint32 linkType = qFromLittleEndian<quint32>(pcap.constData() + 20);
        const int linkHeader = linkType == 1 ? 14 : linkType == 113 ? 16 : linkType == 276 ? 20 : 0;
        TFragmentTable fragments;
        for (qsizetype at = 24; at + 16 <= pcap.size();) {
            const quint32 len = qFromLittleEndian<quint32>(pcap.constData() + at + 8);
            const qsizetype start = at + 16;
            at = start + len;
            if (at > pcap.size()) break;
            const char* ip = pcap.constData() + start + linkHeader;
            const int ihl = (quint8(ip[0]) & 0x0F) * 4;
            if ((quint8(ip[0]) >> 4) != 4 || ip[9] != 17) continue;
            const QString src = QHostAddress(qFromBigEndian<quint32>(ip + 12)).toString();
            const QString dst = QHostAddress(qFromBigEndian<quint32>(ip + 16)).toString();
            const char* udp = ip + ihl;
            const quint16 srcPort = qFromBigEndian<quint16>(udp);
            const quint16 udpLen = qFromBigEndian<quint16>(udp + 4);
            const QByteArray payload(udp + 8, udpLen - 8);
            if (auto got = ReceiveDatagram(payload, src, srcPort, fragments, 0))
                out.push_back({src, dst, got->Message});
        }
        return out;
    }

private:
    QString file_;
    QProcess process_;
    QByteArray err_;
};

// Sends message to ip's messaging port from a socket on the address from, framed
// as the engine frames it, under a message number of its own.
void Inject(const QString& from, const QString& ip, const TMessage& message, qint32 msgNo)
{
    QUdpSocket socket;
    ASSERT_TRUE(socket.bind(QHostAddress(from), 0)) << socket.errorString().toStdString();
    const QList<QByteArray> datagrams =
        BuildDatagrams(BuildBody(message), TSendParams{kMessagingChannel, 0, 1, msgNo}, false);
    ASSERT_FALSE(datagrams.isEmpty());
    for (const QByteArray& d : datagrams)
        ASSERT_EQ(socket.writeDatagram(d, QHostAddress(ip), kMessagingPort), d.size());
}

bool HoldsText(const TMessage& m, const QByteArray& text)
{
    return m.Text.contains(text) || m.Head.SenderName.contains(text);
}

} // namespace

TEST(PrivateChat, SealedBetweenCapableCopiesAndPlainWithAnOlderOne)
{
    TempHome captureDir;
    Capture capture(captureDir.file(u"lo.pcap"_s));
    if (!capture.Ready()) GTEST_SKIP() << "tcpdump cannot capture here: " << capture.Error().constData();

    CtlCopy a(kIpA, kKeyA, u"甲"_s);
    CtlCopy b(kIpB, kKeyB, u"乙"_s);
    CtlCopy c(kIpC, kKeyC, u"丙"_s);
    c.AddOption(u"--plain"_s);
    for (CtlCopy* x : {&a, &b, &c}) ASSERT_TRUE(x->Start()) << x->Stderr().constData();
    ASSERT_TRUE(AllOnline({&a, &b, &c}));
    ASSERT_TRUE(a.Wait(Event(u"capable"_s, kKeyB)));
    ASSERT_TRUE(b.Wait(Event(u"capable"_s, kKeyA)));
    EXPECT_FALSE(a.Has(Event(u"capable"_s, kKeyC)));

    // Between the capable two: sealed both ways, shakes too.
    Send(a, kKeyB, u"secret-from-a 机密"_s);
    ASSERT_TRUE(b.Wait(Message(kKeyA, u"secret-from-a 机密"_s, true)));
    Send(b, kKeyA, u"secret-from-b"_s);
    ASSERT_TRUE(a.Wait(Message(kKeyB, u"secret-from-b"_s, true)));
    b.Command({{u"cmd"_s, u"shake"_s}, {u"to"_s, kKeyA}});
    ASSERT_TRUE(a.Wait([](const QJsonObject& e) {
        return e.value(u"event"_s).toString() == u"shake"_s && e.value(u"private"_s).toBool();
    }));
    // With the older copy: plain both ways, and nothing flagged.
    Send(a, kKeyC, u"plain-a-to-c"_s);
    ASSERT_TRUE(c.Wait(Message(kKeyA, u"plain-a-to-c"_s, false)));
    Send(c, kKeyA, u"plain-c-to-a"_s);
    ASSERT_TRUE(a.Wait(Message(kKeyC, u"plain-c-to-a"_s, false, true)));
    Send(c, kKeyB, u"plain-c-to-b"_s);
    ASSERT_TRUE(b.Wait(Message(kKeyC, u"plain-c-to-b"_s, false, true)));

    // An impostor on another address claims A's key in plain: B shows it unverified.
    {
        TMessage fake;
        fake.Head = BuildMsgHead(TMsgType::Chat, "impostor", kKeyA.toLatin1(), {});
        fake.Font = BuildFontInfo();
        fake.Text = "claims-to-be-a";
        Inject(kIpImpostor, kIpB, fake, 424242);
        ASSERT_TRUE(b.Wait(Message(kKeyA, u"claims-to-be-a"_s, false, false)));
    }

    // A sealed message from A to B, replayed and altered (each under a fresh
    // message number, past the engine's duplicate check): both dropped.
    std::optional<TMessage> envelope;
    WaitUntil([&] { // the capture writes what it saw a moment later
        for (const auto& seen : capture.Messages())
            if (seen.From == kIpA && seen.To == kIpB && IsType(seen.Message.Head.MsgType, TMsgType::Envelope))
                envelope = seen.Message;
        return envelope.has_value();
    });
    ASSERT_TRUE(envelope) << "no envelope from A to B was captured";
    const qint64 droppedBefore = Privacy(b).value(u"dropped"_s).toInteger();
    const qsizetype mark = b.Mark();
    Inject(kIpA, kIpB, *envelope, 515151);
    TMessage altered = *envelope;
    altered.Text[altered.Text.size() - 20] = char(altered.Text[altered.Text.size() - 20] ^ 0x04);
    Inject(kIpA, kIpB, altered, 515152);
    Send(a, kKeyB, u"after-the-replay"_s);
    ASSERT_TRUE(b.Wait(Message(kKeyA, u"after-the-replay"_s, true), mark));
    EXPECT_GE(Privacy(b).value(u"dropped"_s).toInteger(), droppedBefore + 2);
    EXPECT_FALSE(b.Has(
        [](const QJsonObject& e) {
            return e.value(u"event"_s).toString() == u"message"_s
                && e.value(u"text"_s).toString() != u"after-the-replay"_s;
        },
        mark));

    for (CtlCopy* x : {&a, &b, &c}) EXPECT_TRUE(x->Quit());
    capture.Stop();

    // What the wire carried.
    int sealedAB = 0, plainWithC = 0, capabilitiesToC = 0;
    for (const auto& seen : capture.Messages()) {
        const TMessage& m = seen.Message;
        const bool betweenAB = (seen.From == kIpA && seen.To == kIpB) || (seen.From == kIpB && seen.To == kIpA);
        if (betweenAB) {
            EXPECT_FALSE(HoldsText(m, "secret")) << "type " << m.Head.MsgType;
            EXPECT_FALSE(IsType(m.Head.MsgType, TMsgType::Chat) || IsType(m.Head.MsgType, TMsgType::Shake))
                << "a plain message between the capable copies";
            if (IsType(m.Head.MsgType, TMsgType::Envelope)) ++sealedAB;
        }
        if (seen.From == kIpC) {
            EXPECT_FALSE(IsType(m.Head.MsgType, TMsgType::Envelope) || IsType(m.Head.MsgType, TMsgType::Capability))
                << "the older copy sent something new";
        }
        if (seen.To == kIpC) {
            EXPECT_FALSE(IsType(m.Head.MsgType, TMsgType::Envelope)) << "the older copy was sent a sealed message";
            if (IsType(m.Head.MsgType, TMsgType::Capability)) ++capabilitiesToC;
        }
        if (IsType(m.Head.MsgType, TMsgType::Chat) && (HoldsText(m, "plain-a-to-c") || HoldsText(m, "plain-c-to-a")))
            ++plainWithC;
    }
    EXPECT_GE(sealedAB, 5); // three chats, a shake, and the replays
    EXPECT_EQ(plainWithC, 2); // the capture does decode plain chat
    EXPECT_GE(capabilitiesToC, 1); // offered, and ignored
}

TEST(PrivateChat, ChangedKeyIsWarnedAndStopsSealingUntilAccepted)
{
    TempHome homeA, homeB;
    CtlCopy a(kIpA, kKeyA, u"甲"_s, homeA.path());
    auto b = std::make_unique<CtlCopy>(kIpB, kKeyB, u"乙"_s, homeB.path());
    a.SetEnv(u"QEM_ACK_TIMEOUT_MS"_s, u"1500"_s);
    ASSERT_TRUE(a.Start() && b->Start());
    ASSERT_TRUE(AllOnline({&a, b.get()}));
    ASSERT_TRUE(a.Wait(Event(u"capable"_s, kKeyB)));
    const QString pinned = Privacy(a).value(u"peers"_s).toArray().at(0).toObject().value(u"fingerprint"_s).toString();
    EXPECT_EQ(pinned, Privacy(*b).value(u"fingerprint"_s).toString());
    const QString safety = Privacy(a).value(u"peers"_s).toArray().at(0).toObject().value(u"safety"_s).toString();
    EXPECT_EQ(safety, Privacy(*b).value(u"peers"_s).toArray().at(0).toObject().value(u"safety"_s).toString());

    // B comes back with new keys under the same user key.
    const qsizetype mark = a.Mark();
    ASSERT_TRUE(b->Quit());
    b.reset();
    ASSERT_TRUE(QFile::remove(homeB.file(u"QemData/Identity.key"_s)));
    b = std::make_unique<CtlCopy>(kIpB, kKeyB, u"乙"_s, homeB.path());
    ASSERT_TRUE(b->Start());
    ASSERT_TRUE(a.Wait(Event(u"key-changed"_s, kKeyB), mark));
    const QJsonObject peer = Privacy(a).value(u"peers"_s).toArray().at(0).toObject();
    EXPECT_EQ(peer.value(u"state"_s).toString(), u"changed"_s);
    EXPECT_EQ(peer.value(u"fingerprint"_s).toString(), pinned);
    EXPECT_EQ(peer.value(u"changed-fingerprint"_s).toString(), Privacy(*b).value(u"fingerprint"_s).toString());

    // Not sealed for the changed keys; what they seal is shown unverified.
    Send(a, kKeyB, u"while-changed"_s);
    ASSERT_TRUE(b->Wait(Message(kKeyA, u"while-changed"_s, false)));
    Send(*b, kKeyA, u"from-the-new-keys"_s);
    ASSERT_TRUE(a.Wait(Message(kKeyB, u"from-the-new-keys"_s, false, false)));

    const qsizetype accepted = a.Mark();
    a.Command({{u"cmd"_s, u"accept-key"_s}, {u"key"_s, kKeyB}});
    ASSERT_TRUE(a.Wait(Event(u"key-accepted"_s, kKeyB), accepted));
    Send(a, kKeyB, u"after-accepting"_s);
    ASSERT_TRUE(b->Wait(Message(kKeyA, u"after-accepting"_s, true)));
    Send(*b, kKeyA, u"back-after-accepting"_s);
    ASSERT_TRUE(a.Wait(Message(kKeyB, u"back-after-accepting"_s, true)));
    EXPECT_TRUE(QFile(homeA.file(u"QemData/PinnedKeys.txt"_s)).size() > 0);

    // A sealed chat that is never acknowledged fails with the chat's own notice.
    b->Kill();
    Send(a, kKeyB, u"lost-on-the-way"_s);
    EXPECT_TRUE(a.Wait([](const QJsonObject& e) {
        return e.value(u"event"_s).toString() == u"send-failed"_s && e.value(u"to"_s).toString() == kKeyB
            && e.value(u"kind"_s).toString() == u"message"_s
            && e.value(u"text"_s).toString().contains(u"lost-on-the-way"_s);
    }));
    EXPECT_TRUE(a.Quit());
}
