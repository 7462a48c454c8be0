// SPDX-License-Identifier: GPL-3.0-or-later
// File server and client over real loopback sockets: server on 127.0.0.2, clients
// on 127.0.0.3, events handed to this (the UI) thread through the real bridge.
#include <gtest/gtest.h>

#include "base/net/TFileBlock.h"
#include "base/net/TFileSendClient.h"
#include "base/net/TFileSendServer.h"
#include "base/net/TTcpSocket.h"
#include "base/net/WirePath.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using qem::test::WaitUntil;

using namespace qem;

namespace {

const QString kServerIp = QStringLiteral("127.0.0.2");
const QString kClientIp = QStringLiteral("127.0.0.3");

QCoreApplication& app()
{
    // QCoreApplication keeps references to argc and argv for its whole life, so both are function
    // statics; the single static instance is built on the first call and reused by every later
    // test.
    static int argc = 1;
    static char name[] = "qem_session_file_transfer";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

QByteArray pattern(qint64 size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    // Forcing the low bit keeps the xorshift state non-zero, because a zero state would stay zero
    // and yield an all-zero buffer. Equal seeds give equal bytes, so tests can rebuild the
    // expected contents.
    quint32 x = seed | 1;
    for (qint64 i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Each byte is the low 8 bits of the state after one xorshift step with shifts 13, 17 and
        // 5.
        data[i] = char(x);
    }
    return data;
}

void writeFile(const QString& path, const QByteArray& data)
{
    // The parent folder is created first, so callers may name files in folders that don't exist
    // yet.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(data), data.size());
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A file that can't be opened reads as an empty array, the same as an empty file, which is why
    // callers check existence separately where that matters.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Relative path -> "<dir>" or the SHA-1 of the file, hidden entries included.
std::map<QString, QByteArray> treeOf(const QString& root)
{
    // A std::map keeps the keys sorted, so two trees compare equal with == only when they hold the
    // same relative paths with the same hashes, whatever order the iterator visits them in.
    std::map<QString, QByteArray> tree;
    // Hidden and system entries are listed too, so dot-files and hidden folders count in the
    // comparison; NoDotAndDotDot leaves out "." and "..".
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(root).relativeFilePath(path);
        // Folders, including empty ones, get the "<dir>" mark, so an empty folder that is left out
        // on the other side makes the trees differ.
        if (it.fileInfo().isDir()) {
            tree[rel] = "<dir>";
        } else {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            QCryptographicHash hash(QCryptographicHash::Sha1);
            hash.addData(&f);
            tree[rel] = hash.result().toHex();
        }
    }
    return tree;
}

struct ServerEvent {
    // Same letters as ServerEvent; for the client's end the number field holds the result code
    // instead of a byte count.
    char kind;   // 'b'egin, 'p'rogress, 'e'nd
    QString path, ip;
    int port;
    // For begin this is the announced total, for progress the bytes sent so far, and for end the
    // send status.
    qint64 number;
    int purpose, tag;
};

struct ClientEvent {
    char kind;
    QString target, host;
    qint64 number;
    int purpose, tag;
};

class FileTransfer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Ensures the application object exists before any Qt object below is created.
        app();
        shared = home.file(QStringLiteral("shared"));
        QDir().mkpath(shared);
        QDir().mkpath(home.file(QStringLiteral("QemData/Update")));
        QDir().mkpath(home.file(QStringLiteral("in")));
        // The server is rooted at the temporary home, which serves as the program folder that
        // relative requests such as ".\\QemData\\..." are resolved against.
        server = std::make_unique<TFileSendServer>(home.path());
        server->SetBindAddress(kServerIp);
        // Port 0 lets the system pick a free port; tests read the chosen one back through Port().
        server->SetPort(0);
        // Only paths inside the shared folder or QemData/Update are allowed; the second argument
        // is ignored, so files and folders are judged the same way.
        server->SetAuthoriser([this](const QString& path, bool) {
            return PathIsWithin(path, shared) || PathIsWithin(path, home.file(QStringLiteral("QemData/Update")));
        });
        // Recording is hooked up before activation, so no early event can be missed.
        watch(*server);
        ASSERT_TRUE(server->SetActive(true));
        client = std::make_unique<TFileSendClient>();
        client->SetBindAddress(kClientIp);
        watch(*client);
    }

    void watch(TFileSendServer& s)
    {
        // record builds one slot per signal that differs only in the kind letter it stores.
        auto record = [this](char kind) {
            return [this, kind](const QString& path, const QString& ip, int port, qint64 n, int p, int t) {
                serverEvents.push_back({kind, path, ip, port, n, p, t});
            };
        };
        // Passing the server as the context object makes each slot run in the server object's
        // thread, which is this test thread, so the event vectors are only touched here.
        QObject::connect(&s, &TFileSendServer::begun, &s, record('b'));
        QObject::connect(&s, &TFileSendServer::progressed, &s, record('p'));
        QObject::connect(&s, &TFileSendServer::ended, &s, record('e'));
    }

    void watch(TFileSendClient& c)
    {
        auto record = [this](char kind) {
            return [this, kind](const QString& target, const QString& host, qint64 n, int p, int t) {
                clientEvents.push_back({kind, target, host, n, p, t});
            };
        };
        QObject::connect(&c, &TFileSendClient::begun, &c, record('b'));
        QObject::connect(&c, &TFileSendClient::progressed, &c, record('p'));
        // The end signal carries an int result where the other signals carry a byte count, so it
        // needs its own slot; the result is stored in the number field.
        QObject::connect(&c, &TFileSendClient::ended, &c,
                         [this](const QString& target, const QString& host, int result, int p, int t) {
                             clientEvents.push_back({'e', target, host, result, p, t});
                         });
    }

    int count(const std::vector<ServerEvent>& events, char kind)
    {
        return int(std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.kind == kind; }));
    }
    int count(const std::vector<ClientEvent>& events, char kind)
    {
        return int(std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.kind == kind; }));
    }
    // Returns the first end the client recorded, or null if it hasn't ended yet; tests clear the
    // vector before each case so that this always refers to the current case.
    const ClientEvent* clientEnd()
    {
        for (const auto& e : clientEvents)
            if (e.kind == 'e') return &e;
        return nullptr;
    }
    const ServerEvent* serverEnd()
    {
        for (const auto& e : serverEvents)
            if (e.kind == 'e') return &e;
        return nullptr;
    }
    bool bothEnded()
    {
        // Polls until each side has reported an end; the bool from WaitUntil is passed on, so a
        // timeout fails the caller's ASSERT.
        return WaitUntil([&] { return clientEnd() && serverEnd(); });
    }

    // Temporary folder used as the server's program folder; it holds shared, QemData/Update and
    // the download target "in".
    test::TempHome home;
    QString shared;
    std::vector<ServerEvent> serverEvents;
    std::vector<ClientEvent> clientEvents;
    std::unique_ptr<TFileSendServer> server;
    std::unique_ptr<TFileSendClient> client;
};

TEST_F(FileTransfer, FolderTreeArrivesByteIdentical)
{
    // The folder name mixes non-ASCII characters with '+' to check that names survive the wire
    // encoding unchanged.
    const QString proj = shared + QString::fromUtf8("/项目+1");
    // 25 MiB plus 123 bytes, so the big file does not end on a MiB boundary.
    const QByteArray big = pattern(25 * 1048576 + 123, 7);
    writeFile(proj + QStringLiteral("/a+b.txt"), "plus signs stay in names");
    writeFile(proj + QStringLiteral("/.hidden"), "hidden file");
    writeFile(proj + QStringLiteral("/empty.dat"), "");
    writeFile(proj + QString::fromUtf8("/sub+dir/文件+2.bin"), pattern(100000, 3));
    writeFile(proj + QStringLiteral("/sub+dir/.hid/inner.txt"), "inside a hidden folder");
    writeFile(proj + QStringLiteral("/big.bin"), big);
    QDir().mkpath(proj + QStringLiteral("/emptydir"));
    QDir().mkpath(proj + QStringLiteral("/sub+dir/deeper/empty too"));
    // The sum of every file's size: 24, 11, 0, 100000, 22, and 26214400 + 123 for big.bin, which
    // gives 26314580 bytes.
    const qint64 total = 24 + 11 + 0 + 100000 + 22 + big.size();

    // A target ending in a separator receives the folder's contents directly, which is why
    // treeOf(target) is compared against treeOf(proj) below.
    const QString target = home.file(QStringLiteral("in")) + QStringLiteral("/");
    // The trailing "/" on the remote path asks for a folder; without it the same path is refused,
    // as the not-found test shows.
    ASSERT_TRUE(client->Start(kServerIp, server->Port(), ToWirePath(proj + QStringLiteral("/")), target, kPurposeConversation, 0));
    EXPECT_TRUE(client->Busy());
    // A second Start while the first download is running is rejected and must not disturb it.
    EXPECT_FALSE(client->Start(kServerIp, server->Port(), "x", target, 0, 0));   // one download at a time
    ASSERT_TRUE(bothEnded());

    // Beyond equal hashes, this also checks that hidden files, the empty file and both empty
    // folders were recreated.
    EXPECT_EQ(treeOf(target), treeOf(proj));
    EXPECT_EQ(readFile(target + QStringLiteral("big.bin")), big);
    EXPECT_FALSE(client->Busy());

    // Client: one begin with the announced total, progress ending at the total, one end.
    ASSERT_EQ(count(clientEvents, 'b'), 1);
    EXPECT_EQ(clientEvents.front().kind, 'b');
    EXPECT_EQ(clientEvents.front().number, total);
    EXPECT_EQ(clientEvents.back().kind, 'e');
    EXPECT_EQ(clientEvents.back().number, TFileSendClient::kCompleted);
    // The last progress report before the end must already reach the full total.
    EXPECT_EQ(clientEvents[clientEvents.size() - 2].kind, 'p');
    EXPECT_EQ(clientEvents[clientEvents.size() - 2].number, total);
    EXPECT_EQ(clientEvents.back().target, target);
    EXPECT_EQ(clientEvents.back().host, kServerIp);

    // Server: begin with the total, progress reaching it, one end with status 1,
    // all naming the requested folder and the client's address.
    ASSERT_TRUE(WaitUntil([&] { return count(serverEvents, 'e') == 1; }));
    // The server's first event is its begin, whose number must equal the same total the client was
    // announced.
    EXPECT_EQ(serverEvents.front().kind, 'b');
    EXPECT_EQ(serverEvents.front().number, total);
    EXPECT_EQ(serverEvents[serverEvents.size() - 2].number, total);
    const ServerEvent& end = serverEvents.back();
    EXPECT_EQ(end.kind, 'e');
    EXPECT_EQ(end.number, kSendDone);
    // The server reports the local path it served (with the trailing separator) and the address
    // the client bound to, not the wire path.
    EXPECT_EQ(end.path, proj + QStringLiteral("/"));
    EXPECT_EQ(end.ip, kClientIp);
    EXPECT_EQ(end.purpose, kPurposeConversation);
    EXPECT_EQ(end.tag, 0);
}

TEST_F(FileTransfer, SingleFilesOverwriteTheTargetAndCanChain)
{
    // An update file named relative to the serving program's folder, then (started
    // from the first end) an empty file; both overwrite what was there.
    const QByteArray data = pattern(3000000, 11);
    // Served through the relative ".\\QemData\\Update" request below, which the server resolves
    // against its home folder.
    writeFile(home.file(QStringLiteral("QemData/Update/upd.bin")), data);
    writeFile(shared + QStringLiteral("/empty.txt"), "");
    const QString first = home.file(QStringLiteral("in/upd.bin")), second = home.file(QStringLiteral("in/empty.txt"));
    // Both targets are filled first with different contents: 5,000,000 bytes for a 3,000,000-byte
    // download, and "old" for an empty one. Equal reads afterwards prove the old data was
    // truncated away and not just overwritten at the front.
    writeFile(first, pattern(5000000, 1));
    writeFile(second, "old");

    // This handler is connected after the recording one from SetUp, so the first end is recorded
    // before the chained Start runs. Starting again from inside the end handler shows the client
    // is no longer busy by then.
    QObject::connect(client.get(), &TFileSendClient::ended, client.get(),
                     [&](const QString& target, const QString&, int, int, int) {
                         if (target == first)
                             client->Start(kServerIp, server->Port(), ToWirePath(shared + QStringLiteral("/empty.txt")),
                                           second, 10, 5);
                     });
    // Backslash separators relative to ".", the way a remote program names its own folder.
    ASSERT_TRUE(client->Start(kServerIp, server->Port(), ".\\QemData\\Update\\upd.bin", first, kPurposeShare, 4));
    ASSERT_TRUE(WaitUntil([&] { return count(clientEvents, 'e') == 2 && count(serverEvents, 'e') == 2; }));

    EXPECT_EQ(readFile(first), data);
    EXPECT_TRUE(QFileInfo::exists(second));
    EXPECT_EQ(QFileInfo(second).size(), 0);
    std::vector<ClientEvent> ends;
    for (const auto& e : clientEvents)
        if (e.kind == 'e') ends.push_back(e);
    EXPECT_EQ(ends[0].number, TFileSendClient::kCompleted);
    EXPECT_EQ(ends[0].purpose, kPurposeShare);
    EXPECT_EQ(ends[0].tag, 4);
    EXPECT_EQ(ends[1].number, TFileSendClient::kCompleted);
    EXPECT_EQ(ends[1].tag, 5);
    // Nothing announced for the empty file: no begin for it.
    EXPECT_EQ(count(clientEvents, 'b'), 1);

    std::vector<ServerEvent> serverEnds;
    for (const auto& e : serverEvents)
        if (e.kind == 'e') serverEnds.push_back(e);
    // Sorting by tag puts the update (tag 4) before the empty file (tag 5) without relying on the
    // order the server reported them in.
    std::sort(serverEnds.begin(), serverEnds.end(), [](const auto& a, const auto& b) { return a.tag < b.tag; });
    EXPECT_EQ(serverEnds[0].path, home.file(QStringLiteral("QemData/Update/upd.bin")));
    EXPECT_EQ(serverEnds[0].number, kSendDone);
    EXPECT_EQ(serverEnds[0].purpose, kPurposeShare);
    EXPECT_EQ(serverEnds[1].number, kSendDone);
}

// Speaks the protocol by hand: several requests on one connection.
TEST_F(FileTransfer, ServerAnswersFurtherRequestsOnTheSameConnection)
{
    writeFile(shared + QStringLiteral("/one.txt"), "first file");
    writeFile(shared + QStringLiteral("/two.txt"), "the second file");

    std::vector<TFileBlock> blocks;
    std::vector<QByteArray> payloads;
    // The peer runs on its own thread because the server's events and its authoriser run on this
    // thread, which must keep polling in WaitUntil.
    std::thread peer([&] {
        TTcpSocket s;
        ASSERT_EQ(s.Connect(kServerIp, server->Port(), 10000, kClientIp), TTcpSocket::Result::Ok);
        // Both requests go over the same socket, one after the other, each answered before the
        // next is sent.
        for (const char* name : {"one.txt", "two.txt"}) {
            TFileBlock request;
            request.BlockKind = kRequestFile;
            request.Purpose = 10;
            request.Tag = 3;
            request.ItemName = ToWirePath(shared + QStringLiteral("/") + QString::fromUtf8(name));
            const QByteArray raw = WriteFileBlock(request);
            ASSERT_EQ(s.Write(raw.constData(), raw.size()), TTcpSocket::Result::Ok);
            // Each file request is answered by exactly three fixed-size blocks: header, file and
            // end. Only the file block is followed by ItemSize bytes of payload.
            for (int i = 0; i < 3; ++i) {
                QByteArray b(kFileBlockSize, '\0');
                ASSERT_EQ(s.Read(b.data(), b.size(), 10000), TTcpSocket::Result::Ok);
                TFileBlock block;
                ASSERT_TRUE(ReadFileBlock(b, block));
                blocks.push_back(block);
                if (block.BlockKind == kBlockFile) {
                    QByteArray data(block.ItemSize, '\0');
                    ASSERT_EQ(s.Read(data.data(), data.size(), 10000), TTcpSocket::Result::Ok);
                    payloads.push_back(data);
                }
            }
        }
    });
    // The peer closes after two answers; the server then reports once.
    ASSERT_TRUE(WaitUntil([&] { return count(serverEvents, 'e') == 1; }));
    peer.join();

    ASSERT_EQ(blocks.size(), 6u);
    const quint8 kinds[] = {kBlockHeader, kBlockFile, kBlockEnd, kBlockHeader, kBlockFile, kBlockEnd};
    // Every block of an answer carries the file's size: 10 for "first file" and 15 for "the second
    // file".
    const qint64 sizes[] = {10, 10, 10, 15, 15, 15};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(blocks[i].BlockKind, kinds[i]) << i;
        EXPECT_EQ(blocks[i].ItemSize, sizes[i]) << i;
        EXPECT_EQ(blocks[i].Purpose, 10);
        EXPECT_EQ(blocks[i].Tag, 3);
        // Answers to a file request carry no name; the client already knows its target.
        EXPECT_TRUE(blocks[i].ItemName.isEmpty());
    }
    ASSERT_EQ(payloads.size(), 2u);
    EXPECT_EQ(payloads[0], "first file");
    EXPECT_EQ(payloads[1], "the second file");
    EXPECT_EQ(count(serverEvents, 'b'), 2);
    EXPECT_EQ(serverEnd()->number, kSendDone);
    // The one end names the last file served on that connection.
    EXPECT_EQ(serverEnd()->path, shared + QStringLiteral("/two.txt"));
}

TEST_F(FileTransfer, ConnectionWithoutRequestEndsWithPurposeMinusOne)
{
    {
        // The socket closes at the end of this block without sending any request.
        TTcpSocket s;
        ASSERT_EQ(s.Connect(kServerIp, server->Port(), 10000, kClientIp), TTcpSocket::Result::Ok);
    }
    ASSERT_TRUE(WaitUntil([&] { return serverEnd() != nullptr; }));
    // With no request read, the server has no purpose or tag to report and uses -1 for both, next
    // to the not-finished status.
    EXPECT_EQ(serverEnd()->number, kSendNotFinished);
    EXPECT_EQ(serverEnd()->purpose, -1);
    EXPECT_EQ(serverEnd()->tag, -1);
    // Only the end was reported: no begin and no progress.
    EXPECT_EQ(serverEvents.size(), 1u);
}

// Refused paths look exactly like missing ones: status -1 on the server, the
// connection closed without a byte, a failed download on the client.
TEST_F(FileTransfer, RefusedAndMissingPathsAnswerNotFound)
{
    writeFile(home.file(QStringLiteral("secret.txt")), "not offered");
    writeFile(shared + QStringLiteral("/folder/a.txt"), "a");
    struct Case {
        const char* what;
        QByteArray remote;
    } cases[] = {
        {"missing file", ToWirePath(shared + QStringLiteral("/nothing.txt"))},
        {"file outside what is offered", ToWirePath(home.file(QStringLiteral("secret.txt")))},
        {"climbing out of the offered folder", ToWirePath(shared + QStringLiteral("/../secret.txt"))},
        {"relative climb from the program folder", ".\\shared\\..\\secret.txt"},
        {"folder asked without trailing separator", ToWirePath(shared + QStringLiteral("/folder"))},
        {"file asked as a folder", ToWirePath(shared + QStringLiteral("/folder/a.txt")) + "\\"},
        {"path of another system", "D:\\docs\\plan.doc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both vectors are cleared so that clientEnd and serverEnd refer to this case alone.
        clientEvents.clear();
        serverEvents.clear();
        ASSERT_TRUE(client->Start(kServerIp, server->Port(), c.remote, home.file(QStringLiteral("in/x")), 0, 0));
        ASSERT_TRUE(bothEnded());
        EXPECT_EQ(clientEnd()->number, TFileSendClient::kFailed);
        EXPECT_EQ(serverEnd()->number, kSendNotFound);
        EXPECT_EQ(count(clientEvents, 'b'), 0);
        EXPECT_EQ(count(serverEvents, 'b'), 0);
        // A failed request must not create or truncate the local target.
        EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("in/x"))));
    }

    // On the wire: nothing but the close, for a refused and for a missing path alike.
    // (A peer thread: the server consults its owner on this thread.)
    for (const QString& path : {home.file(QStringLiteral("secret.txt")), shared + QStringLiteral("/nothing.txt")}) {
        // Stays -1 until the peer gets a result from reading. If connecting or writing fails it
        // stays -1, and the wait below then fails the test.
        std::atomic<int> outcome{-1};
        std::thread peer([&] {
            TTcpSocket s;
            TFileBlock request;
            request.BlockKind = kRequestFile;
            request.ItemName = ToWirePath(path);
            const QByteArray raw = WriteFileBlock(request);
            char byte;
            if (s.Connect(kServerIp, server->Port(), 10000, kClientIp) == TTcpSocket::Result::Ok
                && s.Write(raw.constData(), raw.size()) == TTcpSocket::Result::Ok)
                outcome = int(s.Read(&byte, 1, 10000));
        });
        EXPECT_TRUE(WaitUntil([&] { return outcome != -1; }));
        peer.join();
        EXPECT_EQ(outcome, int(TTcpSocket::Result::Closed)) << path.toStdString();
    }

    // Without an authoriser nothing at all is served.
    serverEvents.clear();
    clientEvents.clear();
    // With no authoriser the server has nothing to ask, so even a path inside shared is answered
    // as not found.
    server->SetAuthoriser(nullptr);
    ASSERT_TRUE(client->Start(kServerIp, server->Port(), ToWirePath(shared + QStringLiteral("/folder/a.txt")), home.file(QStringLiteral("in/x")), 0, 0));
    ASSERT_TRUE(bothEnded());
    EXPECT_EQ(serverEnd()->number, kSendNotFound);
    EXPECT_EQ(clientEnd()->number, TFileSendClient::kFailed);
}

TEST_F(FileTransfer, CancelInTheMiddle)
{
    const QByteArray big = pattern(25 * 1048576, 5);
    writeFile(shared + QStringLiteral("/big.bin"), big);
    const QString target = home.file(QStringLiteral("in/big.bin"));

    // Cancel from the server's progress report at 16 MiB of 25: the server's
    // connection waits for this handler, so the download is surely still running.
    QObject::connect(server.get(), &TFileSendServer::progressed, server.get(),
                     [&](const QString&, const QString&, int, qint64 n, int, int) {
                         // 16 MiB is 16777216 of the 26214400 bytes. The Busy check makes Cancel
                         // run once, even though further progress reports may still arrive.
                         if (n >= 16 * 1048576 && client->Busy()) client->Cancel();
                     });
    ASSERT_TRUE(client->Start(kServerIp, server->Port(), ToWirePath(shared + QStringLiteral("/big.bin")), target, 0, 0));
    ASSERT_TRUE(bothEnded());
    EXPECT_FALSE(client->Busy());
    EXPECT_EQ(clientEnd()->number, TFileSendClient::kCancelled);
    // The server sees the connection drop and reports an unfinished send, not a not-found status.
    EXPECT_EQ(serverEnd()->number, kSendNotFinished);

    // Whatever reached the disk stays there and is a true prefix of the file.
    if (QFileInfo::exists(target)) {
        const QByteArray partial = readFile(target);
        EXPECT_LT(partial.size(), big.size());
        EXPECT_EQ(partial, big.left(partial.size()));
    }
    // Exactly one end on each side, and nothing after it.
    const size_t clientCount = clientEvents.size(), serverCount = serverEvents.size();
    QElapsedTimer settle;
    settle.start();
    // Used only to keep polling for 1.5 s, so that any late event would still be recorded; its
    // result is ignored.
    WaitUntil([&] { return settle.elapsed() > 1500; });
    EXPECT_EQ(count(clientEvents, 'e'), 1);
    EXPECT_EQ(count(serverEvents, 'e'), 1);
    EXPECT_EQ(clientEvents.size(), clientCount);
    EXPECT_EQ(serverEvents.size(), serverCount);
    // The end stays the client's last event, with no progress after it.
    EXPECT_EQ(clientEvents.back().kind, 'e');

    client->Cancel();   // not busy: nothing happens
    // Cancel without a running download must not report a second end.
    EXPECT_EQ(count(clientEvents, 'e'), 1);
}

TEST_F(FileTransfer, DestroyingEitherSideMidTransferDoesNotHang)
{
    writeFile(shared + QStringLiteral("/big.bin"), pattern(25 * 1048576, 9));
    // The server goes away while its connection waits in a progress hand-off.
    QObject::connect(server.get(), &TFileSendServer::progressed, server.get(),
                     [&] { QTimer::singleShot(0, [&] { server.reset(); }); });
    ASSERT_TRUE(client->Start(kServerIp, server->Port(), ToWirePath(shared + QStringLiteral("/big.bin")), home.file(QStringLiteral("in/b")), 0, 0));
    ASSERT_TRUE(WaitUntil([&] { return clientEnd() != nullptr; }));
    EXPECT_EQ(clientEnd()->number, TFileSendClient::kFailed);
    // Shows the deferred reset ran before the client's end was seen.
    EXPECT_EQ(server, nullptr);

    // The client goes away while its download runs: no event, no hang.
    clientEvents.clear();
    TFileSendServer second(home.path());
    second.SetBindAddress(kServerIp);
    second.SetPort(0);
    // This server allows every path, so the only thing under test is the client's destruction.
    second.SetAuthoriser([](const QString&, bool) { return true; });
    ASSERT_TRUE(second.SetActive(true));
    bool began = false;
    QObject::connect(&second, &TFileSendServer::begun, &second, [&] { began = true; });
    ASSERT_TRUE(client->Start(kServerIp, second.Port(), ToWirePath(shared + QStringLiteral("/big.bin")), home.file(QStringLiteral("in/c")), 0, 0));
    // Waiting for begun ensures the transfer is running when the client is destroyed.
    ASSERT_TRUE(WaitUntil([&] { return began; }));
    client.reset();
    // The recording slots use the client as their context, so they go away with it and nothing is
    // recorded after the reset.
    EXPECT_TRUE(clientEvents.empty());
}

// A hostile server speaking raw blocks: answers one request with the given bytes.
class HostileServer {
public:
    // The answer parts are written in order, exactly as given, after one request block has been
    // read, whatever that request asked for.
    explicit HostileServer(std::vector<QByteArray> answer) : answer_(std::move(answer))
    {
        // Port 0 picks a free port on the server address; Listening() reports whether this worked.
        ok_ = listener_.Listen(kServerIp, 0);
        thread_ = std::thread([this] {
            std::unique_ptr<TTcpSocket> s;
            // Accepts one connection, waiting up to 30 s; on a timeout or interrupt the thread
            // just ends.
            if (listener_.Accept(s, 30000) != TTcpSocket::Result::Ok) return;
            {
                std::lock_guard lock(mutex_);
                // The socket is moved in under the mutex so the destructor can interrupt it from
                // the test thread.
                connection_ = std::move(s);
            }
            TTcpSocket& c = *connection_;
            char request[kFileBlockSize];
            if (c.Read(request, kFileBlockSize, 10000) != TTcpSocket::Result::Ok) return;
            for (const QByteArray& part : answer_)
                if (c.Write(part.constData(), part.size()) != TTcpSocket::Result::Ok) return;
            char byte;
            // Keeps the connection open after the answer, so the client must reject the bad data
            // itself and can't rely on the server closing.
            c.Read(&byte, 1, 30000);   // hold the connection until the client leaves
        });
    }
    ~HostileServer()
    {
        // The listener is interrupted first to wake a thread still waiting in Accept, then the
        // connection to wake a blocked Read. Only after that is it joined, so the destructor does
        // not wait out the timeouts.
        listener_.Interrupt();
        {
            std::lock_guard lock(mutex_);
            if (connection_) connection_->Interrupt();
        }
        thread_.join();
    }
    bool Listening() const { return ok_; }
    quint16 Port() const { return listener_.LocalPort(); }

    // Builds a block with only kind, size and name set; the other fields keep the TFileBlock
    // defaults.
    static QByteArray block(quint8 kind, qint64 size, const QByteArray& name)
    {
        TFileBlock b;
        b.BlockKind = kind;
        b.ItemSize = size;
        b.ItemName = name;
        return WriteFileBlock(b);
    }

private:
    std::vector<QByteArray> answer_;
    TTcpSocket listener_;
    bool ok_ = false;
    std::mutex mutex_;
    // Set only by the worker thread under the mutex; null until a client connects.
    std::unique_ptr<TTcpSocket> connection_;
    std::thread thread_;
};

TEST_F(FileTransfer, HostileNamesNeverLeaveTheTarget)
{
    const QString outside = home.file(QStringLiteral("victim"));
    // The target sits one level inside "victim", so any escape by one ".." lands in a folder the
    // check below can see.
    const QString target = outside + QStringLiteral("/target/");
    using H = HostileServer;
    struct Case {
        const char* what;
        bool folder;
        quint8 kind;
        QByteArray name;
    } cases[] = {
        {"climbing file", true, kBlockFile, "..\\..\\x"},
        {"climbing after a sub-folder", true, kBlockFile, "ok\\..\\..\\y"},
        {"absolute file", true, kBlockFile, ToWirePath(outside + QStringLiteral("/abs.txt"))},
        {"drive", true, kBlockFile, "C:\\z"},
        {"climbing folder", true, kBlockFolder, "..\\evil\\"},
        {"name in a single-file answer", false, kBlockFile, "..\\sibling"},
        {"sibling by concatenation", false, kBlockFile, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(outside).removeRecursively();
        QDir().mkpath(target);
        clientEvents.clear();
        std::vector<QByteArray> answer;
        if (c.folder) {
            // A folder answer: a header announcing 6 bytes (3 good plus 3 bad), a harmless
            // sub-folder and file with "abc", then the bad entry and an end.
            answer = {H::block(kBlockHeader, 6, "t"), H::block(kBlockFolder, 0, "ok\\"),
                      H::block(kBlockFile, 3, "ok\\a.txt") + "abc"};
            // Bad file entries carry 3 payload bytes, "bad"; bad folder entries carry none.
            answer.push_back(c.kind == kBlockFile ? H::block(c.kind, 3, c.name) + "bad" : H::block(c.kind, 0, c.name));
            answer.push_back(H::block(kBlockEnd, 0, ""));
        } else {
            // A single-file answer, in which the file block names an item that the client must not
            // use to pick a path.
            answer = {H::block(kBlockHeader, 3, ""), H::block(c.kind, 3, c.name) + "bad", H::block(kBlockEnd, 3, "")};
        }
        H hostile(answer);
        ASSERT_TRUE(hostile.Listening());
        // Folder cases download into the target folder, single-file cases into one file inside it.
        const QString local = c.folder ? target : target + QStringLiteral("single.bin");
        ASSERT_TRUE(client->Start(kServerIp, hostile.Port(), c.folder ? "\\t\\" : "\\t\\f.bin", local, 0, 0));
        ASSERT_TRUE(WaitUntil([&] { return clientEnd() != nullptr; }));
        EXPECT_EQ(clientEnd()->number, TFileSendClient::kFailed);

        // Only the harmless entries before the bad one may have been written.
        for (const auto& [path, _] : treeOf(outside))
            EXPECT_TRUE(path == QStringLiteral("target") || path == QStringLiteral("target/ok") || path == QStringLiteral("target/ok/a.txt")) << path.toStdString();
        // Checks the home folder too, for names that climbed two levels out of victim/target.
        for (const char* escaped : {"x", "y", "evil", "sibling"}) EXPECT_FALSE(QFileInfo::exists(home.file(QString::fromUtf8(escaped))));
    }

    // A block without the '*' mark fails the download too.
    clientEvents.clear();
    QByteArray garbage = H::block(kBlockHeader, 3, "");
    // Overwrites the block's first byte, which per the comment above is its '*' mark.
    garbage[0] = '#';
    H hostile({garbage});
    ASSERT_TRUE(client->Start(kServerIp, hostile.Port(), "\\t\\f.bin", target + QStringLiteral("g.bin"), 0, 0));
    ASSERT_TRUE(WaitUntil([&] { return clientEnd() != nullptr; }));
    EXPECT_EQ(clientEnd()->number, TFileSendClient::kFailed);
}

TEST_F(FileTransfer, ConnectFailureIsAFailedDownload)
{
    // Listening on port 0 reserves a free port; closing it at once leaves a port where a
    // connection is refused.
    TTcpSocket probe;   // a port nobody listens on
    ASSERT_TRUE(probe.Listen(kServerIp, 0));
    const quint16 port = probe.LocalPort();
    probe.Close();
    ASSERT_TRUE(client->Start(kServerIp, port, "\\x", home.file(QStringLiteral("in/x")), 2, 7));
    ASSERT_TRUE(WaitUntil([&] { return clientEnd() != nullptr; }));
    EXPECT_EQ(clientEnd()->number, TFileSendClient::kFailed);
    // Purpose and tag from Start are reported even though no connection was made.
    EXPECT_EQ(clientEnd()->purpose, 2);
    EXPECT_EQ(clientEnd()->tag, 7);
    // A failed connect yields only the end, with no begin or progress.
    EXPECT_EQ(clientEvents.size(), 1u);
}

TEST_F(FileTransfer, AServerCannotSendMoreThanItAnnouncedNorStall)
{
    using H = HostileServer;
    const QString target = home.file(QStringLiteral("in/f.bin"));
    struct Case {
        const char* what;
        std::vector<QByteArray> answer;
        qint64 maxBytes;
    } cases[] = {
        {"a file larger than the header", {H::block(kBlockHeader, 3, ""), H::block(kBlockFile, qint64(1) << 62, "")}, 0},
        {"a second file for a file request",
         {H::block(kBlockHeader, 0, ""), H::block(kBlockFile, 0, ""), H::block(kBlockFile, 0, "")}, 0},
        {"a header over the owner's bound", {H::block(kBlockHeader, 2 << 20, "")}, 1 << 20},
        {"a trickle that never completes a part", {H::block(kBlockHeader, 10, ""), H::block(kBlockFile, 10, "") + "abc"}, 0},
    };
    // 1.5 s keeps the stalled case short while still above normal loopback delays.
    client->SetStallTimeout(1500);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clientEvents.clear();
        // The bound is set for each case; only the over-bound header case sets a non-zero bound.
        client->SetMaxBytes(c.maxBytes);
        H hostile(c.answer);
        ASSERT_TRUE(hostile.Listening());
        ASSERT_TRUE(client->Start(kServerIp, hostile.Port(), "\\t\\f.bin", target, 0, 0));
        ASSERT_TRUE(WaitUntil([&] { return clientEnd() != nullptr; }));
        EXPECT_EQ(clientEnd()->number, TFileSendClient::kFailed);
        // The rejected answers must not leave more than 10 bytes in the target, however much was
        // announced.
        EXPECT_LE(QFileInfo(target).size(), 10);
    }
    // Within the bounds a download still completes.
    client->SetMaxBytes(1 << 20);
    clientEvents.clear();
    writeFile(shared + QStringLiteral("/small.bin"), pattern(200000, 3));
    ASSERT_TRUE(client->Start(kServerIp, server->Port(), ToWirePath(shared + QStringLiteral("/small.bin")), target, 0, 0));
    ASSERT_TRUE(WaitUntil([&] { return clientEnd() != nullptr; }));
    EXPECT_EQ(clientEnd()->number, TFileSendClient::kCompleted);
}

TEST_F(FileTransfer, ConnectionsAreCappedPerAddressWhileOthersAreServed)
{
    // Idle connections from one address: the server keeps only its share open.
    std::vector<std::unique_ptr<TTcpSocket>> idle;
    // Four more connections than the per-address cap, all from the client address.
    for (int i = 0; i < TFileSendServer::kMaxConnectionsPerPeer + 4; ++i) {
        auto s = std::make_unique<TTcpSocket>();
        ASSERT_EQ(s->Connect(kServerIp, server->Port(), 5000, kClientIp), TTcpSocket::Result::Ok);
        idle.push_back(std::move(s));
    }
    // Waits until the server has counted at least four drops for the connection limit, and then
    // checks that the kept ones equal the cap exactly.
    ASSERT_TRUE(WaitUntil([&] { return server->Dropped(qem::TDropReason::ConnectionLimit) >= 4; }));
    EXPECT_EQ(server->Connections(), TFileSendServer::kMaxConnectionsPerPeer);
    // The refused ones were closed at once.
    int closed = 0;
    for (auto& s : idle) {
        char byte;
        // A short 200 ms read tells the two groups apart: dropped sockets read Closed, while kept
        // idle ones get no data and time out.
        if (s->Read(&byte, 1, 200) == TTcpSocket::Result::Closed) ++closed;
    }
    EXPECT_EQ(closed, 4);
    // A colleague at another address still gets a file.
    TFileSendClient other;
    other.SetBindAddress(QStringLiteral("127.0.0.4"));
    // Stays -1 until the end handler stores the result code.
    int result = -1;
    QObject::connect(&other, &TFileSendClient::ended, &other,
                     [&](const QString&, const QString&, int r, int, int) { result = r; });
    writeFile(shared + QStringLiteral("/for-other.bin"), pattern(50000, 4));
    ASSERT_TRUE(other.Start(kServerIp, server->Port(), ToWirePath(shared + QStringLiteral("/for-other.bin")), home.file(QStringLiteral("in/o")), 0, 0));
    ASSERT_TRUE(WaitUntil([&] { return result != -1; }));
    EXPECT_EQ(result, TFileSendClient::kCompleted);
    // Closed connections leave the count without any further accept.
    idle.clear();
    EXPECT_TRUE(WaitUntil([&] { return server->Connections() == 0; }));
}

} // namespace
