// SPDX-License-Identifier: GPL-3.0-or-later
// Three copies on loopback: two that seal their file streams to each other and
// one that runs plain, as an older copy does. A packet capture of the loopback
// (this program runs in a network namespace of its own) shows what crossed it.
#include <gtest/gtest.h>

#include "base/app/TQemCore.h"
#include "base/chat/TPictureFetcher.h"
#include "base/net/TFileBlock.h"
#include "base/net/TFileSendClient.h"
#include "base/privacy/TPrivacy.h"
#include "base/transfer/TFileReceiver.h"
#include "base/transfer/TTransfers.h"
#include "support/TestSupport.h"

#include <QHostAddress>
#include <QProcess>
#include <QUdpSocket>
#include <QStandardPaths>

using namespace qem;
using namespace qem::test;

namespace {

const QString kIpA = QStringLiteral("127.255.255.2");
const QString kIpB = QStringLiteral("127.255.255.3");
const QString kIpPlain = QStringLiteral("127.255.255.4");
const QByteArray kKeyA = "0C00000000A1";
const QByteArray kKeyB = "0C00000000B2";
const QByteArray kKeyPlain = "0C00000000C3";

struct Copy {
    TempHome home;
    std::unique_ptr<TQemCore> core;
    Copy(const QString& ip, const QByteArray& key, bool plain)
    {
        TQemOptions o;
        o.Home = home.path();
        o.Ip = ip;
        o.UserKey = key;
        o.Name = QString::fromLatin1(key.right(2));
        o.Plain = plain;
        core = std::make_unique<TQemCore>(o);
    }
    bool Online(const QByteArray& key) const
    {
        const TUserObject* user = core->Users().Find(key);
        return user && user->Online;
    }
    bool Trusts(const QString& ip) const
    {
        return core->Privacy() && core->Privacy()->TrustedKeysForAddress(QHostAddress(ip)).has_value();
    }
};

// tcpdump on the namespace's loopback, writing every packet whole to a file.
class Capture {
public:
    bool Start(const QString& file)
    {
        const QString tcpdump = QStandardPaths::findExecutable(
            QStringLiteral("tcpdump"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
        if (tcpdump.isEmpty()) return false;
        file_ = file;
        process_.setProgram(tcpdump);
        // A buffer far larger than everything the test sends: the kernel never
        // has to drop a packet while tcpdump writes.
        process_.setArguments({QStringLiteral("-i"), QStringLiteral("lo"), QStringLiteral("-n"), QStringLiteral("-U"),
                               QStringLiteral("-B"), QStringLiteral("131072"), QStringLiteral("-s"),
                               QStringLiteral("0"), QStringLiteral("-w"), file});
        process_.start();
        // It says so on standard error once packets are being taken.
        return process_.waitForStarted() && WaitUntil([&] {
                   process_.waitForReadyRead(50);
                   said_ += process_.readAllStandardError();
                   return said_.contains("listening on") || process_.state() == QProcess::NotRunning;
               })
            && process_.state() == QProcess::Running;
    }
    // Sends a marker datagram, waits until the capture file holds it (so every
    // packet before it is written too), then stops; the whole capture, or empty
    // when the kernel dropped any packet.
    QByteArray Stop()
    {
        const QByteArray marker = "end of the capture " + RandomBytes(16, 99).toHex();
        QUdpSocket udp;
        const bool caught = WaitUntil([&] {
            udp.writeDatagram(marker, QHostAddress(QStringLiteral("127.0.0.1")), 9);
            return ReadFile(file_).contains(marker);
        });
        process_.terminate();
        process_.waitForFinished(30000);
        said_ += process_.readAllStandardError();
        if (!caught || !said_.contains("\n0 packets dropped by kernel")) return {};
        return ReadFile(file_);
    }
    QByteArray Said() const { return said_; }

private:
    QProcess process_;
    QString file_;
    QByteArray said_;
};

// Receives an offered item through the conversation's receiver; its result.
int receive(Copy& to, const QByteArray& fromKey, const TOfferItem& item, const QString& target)
{
    TFileReceiver receiver(*to.core, fromKey);
    int result = -1;
    QObject::connect(&receiver, &TFileReceiver::ended, &receiver,
                     [&](int r, const QString&, const QByteArray&) { result = r; });
    if (!receiver.Receive(item, target)) return -2;
    WaitUntil([&] { return result >= 0; });
    return result;
}

TOfferItem offer(Copy& from, const QByteArray& toKey, const QString& path)
{
    TOfferItem item;
    QString refusal;
    EXPECT_TRUE(TTransfers::CheckOfferPath(path, item, &refusal)) << refusal.toStdString();
    EXPECT_TRUE(from.core->Transfers().SendOffer(toKey, {item}));
    return item;
}

TEST(PrivateStreams, CapableCopiesSealFilesFoldersAndPicturesThePlainCopyStaysPlain)
{
    TempHome scratch;
    Capture capture;
    if (!capture.Start(scratch.file(QStringLiteral("lo.pcap"))))
        GTEST_SKIP() << "no packet capture on this loopback: " << capture.Said().toStdString();

    Copy a(kIpA, kKeyA, false), b(kIpB, kKeyB, false), plain(kIpPlain, kKeyPlain, true);
    QString error;
    ASSERT_TRUE(a.core->Start(&error)) << error.toStdString();
    ASSERT_TRUE(b.core->Start(&error)) << error.toStdString();
    ASSERT_TRUE(plain.core->Start(&error)) << error.toStdString();
    ASSERT_TRUE(WaitUntil([&] {
        return a.Online(kKeyB) && a.Online(kKeyPlain) && b.Online(kKeyA) && b.Online(kKeyPlain) && plain.Online(kKeyA)
            && plain.Online(kKeyB) && a.Trusts(kIpB) && b.Trusts(kIpA);
    }));
    EXPECT_FALSE(a.Trusts(kIpPlain));
    EXPECT_EQ(plain.core->Privacy(), nullptr);

    // Between the capable two: a file, a folder and a message picture.
    const QByteArray secretFile = RandomBytes(1048576 + 333, 21);
    const QByteArray secretNote = QByteArrayLiteral("folder note only the two capable copies may read. ").repeated(40);
    const QByteArray picture = RandomBytes(40000, 22);
    ASSERT_TRUE(WriteFile(scratch.file(QStringLiteral("a/secret.bin")), secretFile));
    ASSERT_TRUE(WriteFile(scratch.file(QStringLiteral("a/dir/note.txt")), secretNote));
    ASSERT_TRUE(WriteFile(a.home.file(QStringLiteral("QemData/SendFace/pic1.png")), picture));

    ASSERT_TRUE(QDir().mkpath(scratch.file(QStringLiteral("b"))) && QDir().mkpath(scratch.file(QStringLiteral("in"))));
    const TOfferItem file = offer(a, kKeyB, scratch.file(QStringLiteral("a/secret.bin")));
    const TOfferItem folder = offer(a, kKeyB, scratch.file(QStringLiteral("a/dir")));
    EXPECT_EQ(receive(b, kKeyA, file, scratch.file(QStringLiteral("b/secret.bin"))), TFileSendClient::kCompleted);
    EXPECT_EQ(receive(b, kKeyA, folder, scratch.file(QStringLiteral("b/dir"))), TFileSendClient::kCompleted);
    EXPECT_EQ(ReadFile(scratch.file(QStringLiteral("b/secret.bin"))), secretFile);
    EXPECT_EQ(ReadFile(scratch.file(QStringLiteral("b/dir/note.txt"))), secretNote)
        << Tree(scratch.file(QStringLiteral("b"))).keys().join(u' ').toStdString();

    TPictureFetcher fetcher(*b.core, kKeyA);
    QString pictureAt;
    bool pictureOk = false;
    QObject::connect(&fetcher, &TPictureFetcher::fetched, &fetcher,
                     [&](const QByteArray&, const QString& local, bool ok) {
                         pictureAt = local;
                         pictureOk = ok;
                     });
    fetcher.Fetch({QByteArrayLiteral(".\\QemData\\SendFace\\pic1.png")});
    ASSERT_TRUE(WaitUntil([&] { return !pictureAt.isEmpty(); }));
    EXPECT_TRUE(pictureOk);
    EXPECT_EQ(ReadFile(pictureAt), picture);

    // The plain copy sends to and receives from both, plain, as today.
    struct Leg {
        Copy* from;
        QByteArray fromKey;
        Copy* to;
        QByteArray toKey;
        const char* name;
    } legs[] = {{&a, kKeyA, &plain, kKeyPlain, "a-to-plain"},
                {&plain, kKeyPlain, &a, kKeyA, "plain-to-a"},
                {&b, kKeyB, &plain, kKeyPlain, "b-to-plain"},
                {&plain, kKeyPlain, &b, kKeyB, "plain-to-b"}};
    QList<QByteArray> plainContents;
    for (const Leg& leg : legs) {
        SCOPED_TRACE(leg.name);
        const QByteArray content = QByteArray("plain leg ") + leg.name + ": " + RandomBytes(2000, 30).toHex();
        const QString source = scratch.file(QStringLiteral("out/%1.txt").arg(QString::fromLatin1(leg.name)));
        ASSERT_TRUE(WriteFile(source, content));
        const TOfferItem item = offer(*leg.from, leg.toKey, source);
        const QString target = scratch.file(QStringLiteral("in/%1.txt").arg(QString::fromLatin1(leg.name)));
        EXPECT_EQ(receive(*leg.to, leg.fromKey, item, target), TFileSendClient::kCompleted);
        EXPECT_EQ(ReadFile(target), content);
        plainContents.append(content);
    }

    const QByteArray wire = capture.Stop();
    ASSERT_FALSE(wire.isEmpty()) << capture.Said().toStdString();
    // The plain legs show: the capture sees file data.
    for (const QByteArray& content : plainContents) EXPECT_NE(wire.indexOf(content.left(40)), -1);
    // Nothing of what the capable two exchanged does.
    for (const QByteArray& needle :
         {secretFile.left(32), secretFile.mid(524288, 32), secretFile.right(32), secretNote.left(32), picture.left(32),
          picture.mid(20000, 32), QByteArrayLiteral("secret.bin"), QByteArrayLiteral("note.txt"),
          QByteArrayLiteral("pic1.png")})
        EXPECT_EQ(wire.indexOf(needle), -1) << needle.toStdString();
}

} // namespace
