// SPDX-License-Identifier: GPL-3.0-or-later
// Sealed file streams between a server on 127.0.0.2 and a client on 127.0.0.3
// that know each other's identity keys, over real loopback sockets. A relay on
// 127.0.0.4 (leaving from 127.0.0.5) sits between them where a test needs to see
// or change the bytes on the wire.
#include <gtest/gtest.h>

#include "base/net/DropReason.h"
#include "base/net/StreamSeal.h"
#include "base/net/StreamTrust.h"
#include "base/net/TFileBlock.h"
#include "base/net/TFileSendClient.h"
#include "base/net/TFileSendServer.h"
#include "base/net/TTcpSocket.h"
#include "base/net/WirePath.h"
#include "support/TestSupport.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sodium.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

using namespace qem;
using qem::test::WaitUntil;

namespace {

// Each side gets its own loopback address. The trust callbacks look up pins by the peer's address
// string, so the server, client and relay must all be told apart by source address.
const QString kServerIp = QStringLiteral("127.0.0.2");
const QString kClientIp = QStringLiteral("127.0.0.3");
const QString kRelayIp = QStringLiteral("127.0.0.4");
const QString kRelayOutIp = QStringLiteral("127.0.0.5");

// A function-local static builds a single QCoreApplication on first use, and every test reuses it.
// argc and argv are static too, because QCoreApplication keeps referring to them for its lifetime.
QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "qem_session_sealed_stream";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// Every instance makes a fresh libsodium signing key pair, so each fixture's server, client and
// stranger keys differ from test to test. sodium_init returns a negative value only on failure, so
// calling it once per instance is harmless.
struct SignKeys {
    QByteArray Public{crypto_sign_PUBLICKEYBYTES, '\0'};
    QByteArray Secret{crypto_sign_SECRETKEYBYTES, '\0'};
    SignKeys()
    {
        if (sodium_init() < 0) std::abort();
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(Public.data()),
                            reinterpret_cast<unsigned char*>(Secret.data()));
    }
    // The lambda captures the secret by value, so the signer stays usable after this SignKeys is
    // gone. It returns a detached signature of crypto_sign_BYTES over the given data.
    TSealSigner Signer() const
    {
        return [secret = Secret](const QByteArray& data) {
            QByteArray sig(crypto_sign_BYTES, '\0');
            crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                                 reinterpret_cast<const unsigned char*>(data.constData()), quint64(data.size()),
                                 reinterpret_cast<const unsigned char*>(secret.constData()));
            return sig;
        };
    }
};

// pins maps a peer address to the public key expected there. An address missing from the map
// yields an empty array. Sign always uses the holder's own secret key, whatever pins say.
std::shared_ptr<const TStreamTrust> trustOf(const SignKeys& own, std::map<QString, QByteArray> pins)
{
    auto trust = std::make_shared<TStreamTrust>();
    trust->PeerSignKey = [pins](const QString& ip) {
        const auto it = pins.find(ip);
        return it == pins.end() ? QByteArray() : it->second;
    };
    trust->Sign = own.Signer();
    return trust;
}

// Port 0 lets bind pick a free port. The relay reads the chosen port back afterwards.
sockaddr_in addressOf(const QString& ip, quint16 port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.toLatin1().constData(), &a.sin_addr);
    return a;
}

// One connection relayed byte for byte to the server, with the bytes of each
// direction recorded; optionally one byte of one direction flipped on the way.
class Relay {
public:
    // The listener binds kRelayIp on a kernel-chosen port, and getsockname recovers that port for
    // Port(). The thread then serves exactly one connection. A failed bind or listen aborts the
    // whole test binary.
    Relay(quint16 serverPort) : serverPort_(serverPort)
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = addressOf(kRelayIp, 0);
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 4) != 0) std::abort();
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    // Shutting down the listening socket makes a blocked accept4 return with an error, so join
    // cannot hang when no client ever connected. When one did connect, join waits until both pumps
    // have ended.
    ~Relay()
    {
        ::shutdown(listen_, SHUT_RDWR);
        thread_.join();
        ::close(listen_);
    }
    quint16 Port() const { return port_; }
    // Flips the byte at this offset of the server's (or the client's) bytes.
    void FlipAt(bool fromServer, qint64 offset)
    {
        flipFromServer_ = fromServer;
        flipAt_ = offset;
    }
    // Returns a copy taken under the lock. It is complete only once the transfer has ended.
    QByteArray Seen(bool fromServer)
    {
        std::lock_guard lock(mutex_);
        return fromServer ? fromServer_ : fromClient_;
    }

private:
    // The relay dials the server from kRelayOutIp, so the server sees that address as its client.
    // For the same reason the client must pin the server at kRelayIp, which is what
    // pinBoth(kRelayIp, kRelayOutIp) sets up.
    void run()
    {
        const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in out = addressOf(kRelayOutIp, 0), to = addressOf(kServerIp, serverPort_);
        if (::bind(server, reinterpret_cast<sockaddr*>(&out), sizeof out) != 0
            || ::connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(client);
            ::close(server);
            return;
        }
        // The extra thread carries client-to-server bytes while this thread carries the reverse.
        // Capturing by reference is fine because the thread is joined before the sockets are
        // closed.
        std::thread up([&] { pump(client, server, false); });
        pump(server, client, true);
        up.join();
        ::close(client);
        ::close(server);
    }
    // at counts bytes already passed in this direction. A flip lands in the chunk that spans the
    // offset. For example, offset 1500000 in a chunk starting at 1474560 with 65536 bytes flips
    // buffer[25440]. Recording happens after the flip, so Seen shows the altered bytes. When the
    // loop ends, the half-closes forward the end of stream to the other side.
    void pump(int from, int to, bool fromServer)
    {
        char buffer[65536];
        qint64 at = 0;
        for (;;) {
            const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
            // Zero means the peer closed in order, and a negative value is an error. Either ends
            // this direction.
            if (n <= 0) break;
            if (flipFromServer_ == fromServer && flipAt_ >= at && flipAt_ < at + n) buffer[flipAt_ - at] ^= 0x40;
            {
                std::lock_guard lock(mutex_);
                (fromServer ? fromServer_ : fromClient_).append(buffer, n);
            }
            at += n;
            // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. Any
            // short send ends the pump.
            if (::send(to, buffer, size_t(n), MSG_NOSIGNAL) != n) break;
        }
        ::shutdown(to, SHUT_WR);
        ::shutdown(from, SHUT_RD);
    }

    quint16 serverPort_;
    quint16 port_ = 0;
    int listen_ = -1;
    std::thread thread_;
    std::atomic<bool> flipFromServer_{false};
    // -1 never satisfies flipAt_ >= at, because at starts at 0. So a relay without FlipAt passes
    // bytes unchanged.
    std::atomic<qint64> flipAt_{-1};
    std::mutex mutex_;
    QByteArray fromServer_, fromClient_;
};

class SealedStream : public ::testing::Test {
protected:
    // Each test gets a fresh home containing a shared folder and an in folder. The server binds
    // kServerIp on a free port. Its authoriser counts every call and allows only paths inside
    // shared. Each connection uses the emitting object as context, so the lambdas are dropped with
    // it. SetActive must succeed, or nothing below can connect.
    void SetUp() override
    {
        app();
        shared = home.file(QStringLiteral("shared"));
        QDir().mkpath(shared);
        QDir().mkpath(home.file(QStringLiteral("in")));
        server = std::make_unique<TFileSendServer>(home.path());
        server->SetBindAddress(kServerIp);
        server->SetPort(0);
        server->SetAuthoriser([this](const QString& path, bool) {
            ++authorised;
            return PathIsWithin(path, shared);
        });
        QObject::connect(server.get(), &TFileSendServer::begun, server.get(),
                         [this](const QString&, const QString&, int, qint64, int, int) { ++serverBegun; });
        QObject::connect(server.get(), &TFileSendServer::ended, server.get(),
                         [this](const QString&, const QString&, int, qint64 status, int, int) {
                             serverEnds.push_back(int(status));
                         });
        ASSERT_TRUE(server->SetActive(true));
        client = std::make_unique<TFileSendClient>();
        client->SetBindAddress(kClientIp);
        QObject::connect(
            client.get(), &TFileSendClient::ended, client.get(),
            [this](const QString&, const QString&, int result, int, int) { clientEnds.push_back(result); });
    }

    // Both sides pin each other, at the addresses each sees.
    void pinBoth(const QString& serverSeenAt = kServerIp, const QString& clientSeenAt = kClientIp)
    {
        // Direct connections use the defaults. Through a relay, the server sees kRelayOutIp and
        // the client dials kRelayIp, so the pins must name those addresses.
        server->SetStreamTrust(trustOf(serverKeys, {{clientSeenAt, clientKeys.Public}}));
        client->SetStreamTrust(trustOf(clientKeys, {{serverSeenAt, serverKeys.Public}}));
    }

    // Pulls a file or folder (wire path) into a target; the client's result.
    int pull(const QString& host, quint16 port, const QByteArray& remote, const QString& target,
             int purpose = kPurposeConversation)
    {
        // Returns -1 if Start refuses and -2 if WaitUntil gives up. Otherwise it waits for both
        // sides' ended signals, so callers can read serverEnds right after.
        clientEnds.clear();
        serverEnds.clear();
        if (!client->Start(host, port, remote, target, purpose, 0)) return -1;
        if (!WaitUntil([&] { return !clientEnds.empty() && !serverEnds.empty(); })) return -2;
        return clientEnds.front();
    }

    test::TempHome home;
    QString shared;
    SignKeys serverKeys, clientKeys, strangerKeys;
    std::unique_ptr<TFileSendServer> server;
    std::unique_ptr<TFileSendClient> client;
    // Tests expect 0 here to show that a request never reached authorisation.
    int authorised = 0;
    int serverBegun = 0;
    std::vector<int> serverEnds;
    std::vector<int> clientEnds;
};

TEST_F(SealedStream, FileAndFolderArriveIntactAndNoneOfTheirBytesCrossTheWire)
{
    // An odd size, 3145745 bytes, so the file is not a whole number of MiB.
    const QByteArray big = test::RandomBytes(3 * 1048576 + 17, 5);
    const QByteArray text =
        QByteArrayLiteral("a line of text that must not be seen on the wire, repeated. ").repeated(200);
    ASSERT_TRUE(test::WriteFile(shared + QStringLiteral("/big.bin"), big));
    ASSERT_TRUE(test::WriteFile(shared + QStringLiteral("/tree/notes.txt"), text));
    ASSERT_TRUE(test::WriteFile(shared + QStringLiteral("/tree/sub/empty.dat"), QByteArray()));
    ASSERT_TRUE(test::WriteFile(shared + QStringLiteral("/tree/sub/part.bin"), big.left(300000)));
    // Names travel inside the stream too.
    ASSERT_TRUE(test::WriteFile(shared + QStringLiteral("/tree/secret-name.txt"), "x"));

    // The folder case pulls "tree/" into "in/", so its contents land directly under in. That is
    // why the checks below look up "notes.txt" and not "tree/notes.txt".
    struct Case {
        const char* remote;
        const char* target;
    } cases[] = {{"big.bin", "in/big.bin"}, {"tree/", "in/"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remote);
        // A new relay for each case, because a relay serves only one connection.
        Relay relay(server->Port());
        pinBoth(kRelayIp, kRelayOutIp);
        const QString target = home.file(QString::fromLatin1(c.target));
        ASSERT_EQ(
            pull(kRelayIp, relay.Port(), ToWirePath(shared + QLatin1Char('/') + QString::fromLatin1(c.remote)), target),
            TFileSendClient::kCompleted);
        EXPECT_TRUE(client->Sealed());
        EXPECT_EQ(serverEnds.front(), kSendDone);

        const QByteArray down = relay.Seen(true), up = relay.Seen(false);
        // Makes sure the record is not nearly empty, so the searches below cannot pass trivially.
        EXPECT_GT(down.size(), 280);
        // The server's bytes carry no block mark, no name and no piece of any file;
        // the client's carry the hello and no request.
        EXPECT_TRUE(IsSealHello(up.constData(), up.size()));
        // The needles are 32-byte windows from the start and middle of big, the start of text, and
        // three names. Neither direction may contain any of them. Hex is printed on failure
        // because big's bytes are random.
        for (const QByteArray& needle :
             {big.mid(1000000, 32), big.left(32), text.left(32), QByteArrayLiteral("notes.txt"),
              QByteArrayLiteral("secret-name"), QByteArrayLiteral("big.bin")}) {
            EXPECT_EQ(down.indexOf(needle), -1) << needle.toHex().toStdString();
            EXPECT_EQ(up.indexOf(needle), -1);
        }
    }
    EXPECT_EQ(test::ReadFile(home.file(QStringLiteral("in/big.bin"))), big);
    EXPECT_EQ(test::Tree(home.file(QStringLiteral("in"))).value(QStringLiteral("notes.txt")), text);
    EXPECT_EQ(test::Tree(home.file(QStringLiteral("in"))).value(QStringLiteral("sub/part.bin")), big.left(300000));
    EXPECT_TRUE(test::Tree(home.file(QStringLiteral("in"))).contains(QStringLiteral("sub/empty.dat")));
}

TEST_F(SealedStream, CopiesWithoutPinsStillSpeakPlain)
{
    ASSERT_TRUE(test::WriteFile(shared + QStringLiteral("/a.txt"), "plain as ever"));
    // The server seals with others but has no key for this client, and the client
    // has none for the server: the older protocol, unchanged.
    server->SetStreamTrust(trustOf(serverKeys, {{QStringLiteral("127.0.0.9"), strangerKeys.Public}}));
    // The client was never given a trust, and the server pins only a stranger at an address nobody
    // uses. So neither side has a key for the other.
    const QString target = home.file(QStringLiteral("in/a.txt"));
    ASSERT_EQ(pull(kServerIp, server->Port(), ToWirePath(shared + QStringLiteral("/a.txt")), target),
              TFileSendClient::kCompleted);
    EXPECT_FALSE(client->Sealed());
    EXPECT_EQ(test::ReadFile(target), "plain as ever");
}

TEST_F(SealedStream, AServerThatStoppedSealingStillAnswersColleaguesThatTrustIt)
{
    ASSERT_TRUE(test::WriteFile(shared + QStringLiteral("/a.txt"), "either way"));
    // Sealing is off on the server's side (no keys for refusing plain requests),
    // but it still knows the client's pinned key.
    auto trust = std::make_shared<TStreamTrust>(*trustOf(serverKeys, {}));
    trust->AnswerSignKey = [key = clientKeys.Public](const QString& ip) {
        return ip == kClientIp ? key : QByteArray();
    };
    server->SetStreamTrust(trust);
    const QString target = home.file(QStringLiteral("in/a.txt"));
    for (bool clientSeals : {true, false}) {
        SCOPED_TRACE(clientSeals ? "sealed" : "plain");
        // nullptr leaves the client with no trust for the plain round. Both rounds overwrite the
        // same target, and the content check covers each one.
        client->SetStreamTrust(clientSeals ? trustOf(clientKeys, {{kServerIp, serverKeys.Public}}) : nullptr);
        ASSERT_EQ(pull(kServerIp, server->Port(), ToWirePath(shared + QStringLiteral("/a.txt")), target),
                  TFileSendClient::kCompleted);
        EXPECT_EQ(client->Sealed(), clientSeals);
        EXPECT_EQ(test::ReadFile(target), "either way");
    }
}

TEST_F(SealedStream, AServerThatKnowsOnlyPlainRequestsClosesOnTheHello)
{
    ASSERT_TRUE(test::WriteFile(shared + QStringLiteral("/a.txt"), "never served"));
    client->SetStreamTrust(trustOf(clientKeys, {{kServerIp, serverKeys.Public}}));
    // A raw hello is read as one malformed request block: the server closes at once.
    TTcpSocket raw;
    ASSERT_EQ(raw.Connect(kServerIp, server->Port(), 5000, kClientIp), TTcpSocket::Result::Ok);
    // The key bytes are filler, since this socket never finishes a handshake. The server in this
    // test has no trust set at all.
    const QByteArray hello = WriteSealHello(QByteArray(kSealKeySize, '\x11'));
    ASSERT_EQ(raw.Write(hello.constData(), hello.size(), 5000), TTcpSocket::Result::Ok);
    char answer[1];
    EXPECT_EQ(raw.Read(answer, 1, 5000), TTcpSocket::Result::Closed);

    EXPECT_EQ(pull(kServerIp, server->Port(), ToWirePath(shared + QStringLiteral("/a.txt")),
                   home.file(QStringLiteral("in/a.txt"))),
              TFileSendClient::kFailed);
    // Neither the authoriser nor begun fired, so the refused hello and the failed pull never
    // reached a file.
    EXPECT_EQ(authorised, 0);
    EXPECT_EQ(serverBegun, 0);
    EXPECT_FALSE(QFile::exists(home.file(QStringLiteral("in/a.txt"))));
}

TEST_F(SealedStream, PlainRequestsFromASealingColleagueAreRefusedButForPublicFolders)
{
    ASSERT_TRUE(test::WriteFile(shared + QStringLiteral("/a.txt"), "sealed only"));
    ASSERT_TRUE(test::WriteFile(shared + QStringLiteral("/public/head.png"), "every colleague's"));
    server->SetStreamTrust(trustOf(serverKeys, {{kClientIp, clientKeys.Public}}));
    server->SetPublicFolders({shared + QStringLiteral("/public")});
    struct Case {
        const char* remote;
        int purpose;
        int result;
    } cases[] = {
        {"/a.txt", kPurposeConversation, TFileSendClient::kFailed},
        {"/a.txt", kPurposeUpdate, TFileSendClient::kFailed}, // the purpose is the asker's word: no way round
        {"/public/../a.txt", kPurposeHeadPicture, TFileSendClient::kFailed},
        {"/public/head.png", kPurposeHeadPicture, TFileSendClient::kCompleted},
    };
    // The drop counter is cumulative. Each failed case must raise it by exactly one over the
    // previous case.
    quint64 refused = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remote);
        const QString target = home.file(QStringLiteral("in/out"));
        QFile::remove(target);
        EXPECT_EQ(
            pull(kServerIp, server->Port(), ToWirePath(shared + QString::fromLatin1(c.remote)), target, c.purpose),
            c.result);
        if (c.result == TFileSendClient::kFailed) {
            EXPECT_EQ(server->Dropped(TDropReason::PlainFromSealed), ++refused);
            EXPECT_FALSE(QFile::exists(target));
        } else {
            EXPECT_EQ(test::ReadFile(target), "every colleague's");
        }
    }
    // Only the public case reached the authoriser, so the three refusals happened before any path
    // check.
    EXPECT_EQ(authorised, 1);
}

TEST_F(SealedStream, AnImpostorOnEitherSideIsRefused)
{
    ASSERT_TRUE(test::WriteFile(shared + QStringLiteral("/a.txt"), "for the real colleague"));
    struct Case {
        const char* name;
        bool serverLies; // else the client does
    } cases[] = {{"server signs with a key not pinned for it", true},
                 {"client signs with a key not pinned for it", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // When the server lies, it is the client that refuses. So the server's count rises only in
        // the case where the client lies.
        const quint64 refusedBefore = server->Dropped(TDropReason::SealRefused);
        server->SetStreamTrust(trustOf(c.serverLies ? strangerKeys : serverKeys, {{kClientIp, clientKeys.Public}}));
        client->SetStreamTrust(trustOf(c.serverLies ? clientKeys : strangerKeys, {{kServerIp, serverKeys.Public}}));
        const QString target = home.file(QStringLiteral("in/a.txt"));
        EXPECT_EQ(pull(kServerIp, server->Port(), ToWirePath(shared + QStringLiteral("/a.txt")), target),
                  TFileSendClient::kFailed);
        EXPECT_EQ(authorised, 0);
        EXPECT_FALSE(QFile::exists(target));
        // authorised stays 0 in both cases, so no path check ran either way.
        EXPECT_EQ(server->Dropped(TDropReason::SealRefused), refusedBefore + (c.serverLies ? 0 : 1));
    }
}

TEST_F(SealedStream, AnAlteredFrameEndsTheTransferAsFailed)
{
    const QByteArray data = test::RandomBytes(2 * 1048576, 9);
    ASSERT_TRUE(test::WriteFile(shared + QStringLiteral("/data.bin"), data));
    struct Case {
        const char* name;
        bool fromServer;
        qint64 offset;
    } cases[] = {
        {"a data frame from the server", true, 1500000},
        {"the first frame from the server (the answer's header block)", true, kSealServerHelloSize + 10},
        {"the client's request frame", false, kSealHelloSize + kSealClientFinishSize + 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Relay relay(server->Port());
        relay.FlipAt(c.fromServer, c.offset);
        pinBoth(kRelayIp, kRelayOutIp);
        // A changed server frame is caught by the client, so the server's SealBroken count rises
        // only when the client's bytes were altered.
        const quint64 brokenBefore = server->Dropped(TDropReason::SealBroken);
        const QString target = home.file(QStringLiteral("in/data.bin"));
        EXPECT_EQ(pull(kRelayIp, relay.Port(), ToWirePath(shared + QStringLiteral("/data.bin")), target),
                  TFileSendClient::kFailed);
        EXPECT_NE(test::ReadFile(target), data);
        EXPECT_EQ(server->Dropped(TDropReason::SealBroken), brokenBefore + (c.fromServer ? 0 : 1));
        // Removing the target keeps a partial file from one case from affecting the next case's
        // check.
        QFile::remove(target);
    }
}

} // namespace
