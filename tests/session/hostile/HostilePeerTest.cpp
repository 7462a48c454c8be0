// A running copy (TQemCore, in this process, on a loopback address) against a
// hostile colleague speaking the protocol's own datagrams and connections, at a
// scale that fits a test run. After each attack an honest colleague's chat must
// still be acknowledged and stored, and the process stay well under 200 MB.
// The full-scale soak with timings is bench/hostile_soak.sh.
#include <gtest/gtest.h>

#include "base/app/TQemCore.h"
#include "base/net/Datagram.h"
#include "base/net/TTcpSocket.h"
#include "base/net/TUdpObject.h"
#include "base/net/TUdpSocket.h"
#include "session/qemctl/StoreProbe.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QtEndian>

#include <zlib.h>

#include <functional>
#include <memory>
#include <vector>

using namespace qem;
using namespace qem::test;
using namespace std::chrono_literals;

namespace {

const QString kIpCopy = QStringLiteral("127.255.255.2");
const QString kIpHonest = QStringLiteral("127.255.255.3");
const QString kIpHostile = QStringLiteral("127.255.255.66");
const QByteArray kKeyCopy = "0C00000000A1";
const QByteArray kKeyHonest = "0C00000000B2";

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

qint64 residentMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toLongLong() / 1024;
    return -1;
}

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

        TUdpObjectConfig config;
        config.LocalIp = kIpHonest;
        config.AckTimeout = 20000ms;
        honest = std::make_unique<TUdpObject>(BuildMsgHead(0, "honest", kKeyHonest), config);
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
        honest->Send(kIpCopy, kKeyCopy, m, ++msgNo);
        EXPECT_TRUE(WaitUntil([&] { return honest->WaitingForAck() == 0 && chats.contains(text); }))
            << "not acknowledged or not shown";
        EXPECT_TRUE(Texts(AllRows(home.path(), kKeyHonest)).contains(QString::fromLatin1(text))) << "not stored";
    }

    void SendHostile(const QByteArray& datagram)
    {
        hostile.SendTo(datagram, kIpCopy, kMessagingPort);
    }

    TempHome home;
    std::unique_ptr<TQemCore> core;
    std::unique_ptr<TUdpObject> honest;
    TUdpSocket hostile;
    QList<QByteArray> chats;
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
