// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/net/TFileSendServer.h"

#include "base/net/NetLog.h"
#include "base/net/StreamSeal.h"
#include "base/net/StreamTrust.h"
#include "base/net/TStreamChannel.h"
#include "base/net/TTcpSocket.h"
#include "base/net/TUiBridge.h"
#include "base/net/WirePath.h"
#include "base/text/Gbk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <vector>

namespace qem {
namespace {

// A request block must be complete this long after the connection opened or
// the previous answer ended, however its bytes trickle in.
constexpr int kRequestDeadlineMs = 10000;
// Every block and every 1 MiB piece of file data must be taken by the receiver
// within this time (16 KiB/s at the least); a receiver that stops reading
// cannot hold a connection for ever.
constexpr int kWriteDeadlineMs = 60000;
constexpr std::int64_t kPieceSize = 1048576;       // file data goes out in pieces of 1 MiB
constexpr std::int64_t kProgressStep = 1048576; // progressed when the count grew by more
static_assert(kSealHelloSize == kFileBlockSize, "a sealing hello is read as a request block");

enum class Kind { Missing, File, Folder, Other };

Kind kindOf(const QString& path)
{
    struct stat st;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0) return Kind::Missing;
    if (S_ISREG(st.st_mode)) return Kind::File;
    if (S_ISDIR(st.st_mode)) return Kind::Folder;
    return Kind::Other;
}

// Opens a regular file for reading; -1 when that fails. Never blocks on special
// files that replaced the entry in the meantime.
int openForReading(const QString& path, std::int64_t& size)
{
    int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    size = st.st_size;
    return fd;
}

struct ListEntry {
    bool folder = false;
    QString relative;   // native, '/' separators
};

// Depth first, a folder before its contents, entries in the order the file system
// gives them, hidden ones included. Folders reached again through a link to one of
// their own ancestors are left out so a loop of links cannot run forever.
void walk(const QString& root, const QString& prefix, QSet<QString>& ancestors, std::vector<ListEntry>& out,
          std::int64_t& total)
{
    QDir dir(prefix.isEmpty() ? root : root + QLatin1Char('/') + prefix);
    const QFileInfoList entries = dir.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& info : entries) {
        const QString relative = prefix + info.fileName();
        if (info.isDir()) {
            const QString canonical = info.canonicalFilePath();
            if (canonical.isEmpty() || ancestors.contains(canonical)) continue;
            out.push_back({true, relative});
            ancestors.insert(canonical);
            walk(root, relative + QLatin1Char('/'), ancestors, out, total);
            ancestors.remove(canonical);
        } else if (info.isFile()) {
            out.push_back({false, relative});
            total += info.size();
        }
        // Sockets, pipes, devices and dangling links are not files to send.
    }
}

} // namespace

struct TFileSendServer::TClientInfo {
    QString PeerIP;
    int PeerPort = 0;
    int SendStatus = kSendNotFinished;
    QString RequestPath;
    int Purpose = -1;
    int Tag = -1;
};

struct TFileSendServer::Connection {
    std::unique_ptr<TTcpSocket> socket;
    QString peer;
    std::thread thread;
    std::atomic<bool> finished{false};
    std::atomic<bool> cancelled{false};
    std::atomic<int> purpose{-1}; // of the request being answered
};

TFileSendServer::TFileSendServer(const QString& programFolder, QObject* parent)
    : QObject(parent), bridge_(new TUiBridge(this)), drops_(std::make_unique<TDropLog>("file server")),
      programFolder_(programFolder)
{
}

quint64 TFileSendServer::Dropped(TDropReason reason) const { return drops_->Total(reason); }

int TFileSendServer::Connections() const
{
    std::lock_guard lock(mutex_);
    return int(std::count_if(connections_.begin(), connections_.end(), [](const auto& c) { return !c->finished; }));
}

TFileSendServer::~TFileSendServer()
{
    // Events first: a connection waiting in a hand-off returns at once.
    bridge_->Release();
    stopListening();
    std::list<std::unique_ptr<Connection>> all;
    {
        std::lock_guard lock(mutex_);
        all.swap(connections_);
    }
    for (auto& c : all) c->socket->Interrupt();
    for (auto& c : all)
        if (c->thread.joinable()) c->thread.join();
}

void TFileSendServer::SetProgramFolder(const QString& folder)
{
    std::lock_guard lock(mutex_);
    programFolder_ = folder;
}

void TFileSendServer::SetBindAddress(const QString& ip)
{
    std::lock_guard lock(mutex_);
    bindAddress_ = ip;
}

void TFileSendServer::SetPort(quint16 port)
{
    std::lock_guard lock(mutex_);
    port_ = port;
}

void TFileSendServer::SetAuthoriser(Authoriser authoriser) { authoriser_ = std::move(authoriser); }

void TFileSendServer::SetPublicFolders(const QStringList& folders)
{
    std::lock_guard lock(mutex_);
    publicFolders_.clear();
    for (const QString& f : folders) publicFolders_.append(QDir::cleanPath(f));
}

void TFileSendServer::SetStreamTrust(std::shared_ptr<const TStreamTrust> trust)
{
    std::lock_guard lock(mutex_);
    trust_ = std::move(trust);
}

void TFileSendServer::peerSignKeys(const TStreamTrust* trust, const QString& ip, QByteArray& plainRefused,
                                   QByteArray& answered)
{
    if (!trust) return;
    bridge_->Call([&] {
        if (trust->PeerSignKey) plainRefused = trust->PeerSignKey(ip);
        answered = trust->AnswerSignKey ? trust->AnswerSignKey(ip) : plainRefused;
    });
}

bool TFileSendServer::Active() const
{
    std::lock_guard lock(mutex_);
    return listener_ != nullptr;
}

quint16 TFileSendServer::Port() const
{
    std::lock_guard lock(mutex_);
    return listener_ ? listener_->LocalPort() : port_;
}

bool TFileSendServer::SetActive(bool active)
{
    if (!active) {
        stopListening();
        std::lock_guard lock(mutex_);
        // The connections end on their own threads and still signal their end; they
        // are joined later, never here, because they may wait for this thread.
        for (auto& c : connections_) c->socket->Interrupt();
        return true;
    }
    if (Active()) return true;
    auto listener = std::make_unique<TTcpSocket>();
    QString ip;
    quint16 port;
    {
        std::lock_guard lock(mutex_);
        ip = bindAddress_;
        port = port_;
    }
    if (!listener->Listen(ip, port)) return false;
    {
        std::lock_guard lock(mutex_);
        listener_ = std::move(listener);
    }
    acceptThread_ = std::thread([this] { acceptLoop(); });
    return true;
}

void TFileSendServer::stopListening()
{
    TTcpSocket* listener;
    {
        std::lock_guard lock(mutex_);
        listener = listener_.get();
    }
    if (!listener) return;
    listener->Interrupt();
    if (acceptThread_.joinable()) acceptThread_.join();
    std::lock_guard lock(mutex_);
    listener_.reset();
}

int TFileSendServer::Cancel(const QString& peerIp, int purpose)
{
    int stopped = 0;
    std::lock_guard lock(mutex_);
    for (auto& c : connections_) {
        if (c->finished || c->peer != peerIp || c->purpose != purpose) continue;
        c->cancelled = true;
        c->socket->Interrupt();
        ++stopped;
    }
    return stopped;
}

void TFileSendServer::reapFinished()
{
    std::list<std::unique_ptr<Connection>> done;
    {
        std::lock_guard lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if ((*it)->finished) {
                done.push_back(std::move(*it));
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& c : done)
        if (c->thread.joinable()) c->thread.join();
}

void TFileSendServer::acceptLoop()
{
    TTcpSocket* listener;
    {
        std::lock_guard lock(mutex_);
        listener = listener_.get();
    }
    int backoffMs = kAcceptBackoffFirstMs;
    for (;;) {
        std::unique_ptr<TTcpSocket> socket;
        // Wakes now and then to join the threads of finished connections.
        const TTcpSocket::Result r = listener->Accept(socket, kReapIntervalMs);
        reapFinished();
        if (r == TTcpSocket::Result::Timeout) continue;
        if (r == TTcpSocket::Result::Shortage) {
            // Out of descriptors (or memory): wait, longer each time, for
            // connections to end instead of spinning on the same error.
            drops_->Note(TDropReason::AcceptFailed);
            if (listener->Pause(backoffMs) == TTcpSocket::Result::Closed) return;
            backoffMs = std::min(backoffMs * 2, kAcceptBackoffLastMs);
            continue;
        }
        if (r != TTcpSocket::Result::Ok) return;
        backoffMs = kAcceptBackoffFirstMs;

        const QString peer = socket->PeerIp();
        std::lock_guard lock(mutex_);
        int fromPeer = 0;
        for (const auto& c : connections_)
            if (!c->finished && c->peer == peer) ++fromPeer;
        if (int(connections_.size()) >= kMaxConnections || fromPeer >= kMaxConnectionsPerPeer) {
            drops_->Note(TDropReason::ConnectionLimit);
            continue;   // closed at once: the peer sees the connection end
        }
        auto connection = std::make_unique<Connection>();
        connection->socket = std::move(socket);
        connection->peer = peer;
        Connection* raw = connection.get();
        try {
            raw->thread = std::thread([this, raw] { serve(raw); });
        } catch (const std::system_error&) {
            drops_->Note(TDropReason::ThreadLimit);
            continue;
        }
        connections_.push_back(std::move(connection));
    }
}

bool TFileSendServer::authorise(const QString& path, bool folder)
{
    if (path.isEmpty()) return false;
    bool allowed = false;
    bridge_->Call([&] { allowed = authoriser_ && authoriser_(path, folder); });
    return allowed;
}

void TFileSendServer::raise(Signal signal, const TClientInfo& info, qint64 number)
{
    bridge_->Call(
        [&] { emit(this->*signal)(info.RequestPath, info.PeerIP, info.PeerPort, number, info.Purpose, info.Tag); });
}

void TFileSendServer::serve(Connection* connection)
{
    TTcpSocket& socket = *connection->socket;
    TStreamChannel channel(socket);
    TClientInfo info;
    info.PeerIP = socket.PeerIp();
    info.PeerPort = socket.PeerPort();
    std::shared_ptr<const TStreamTrust> trust;
    {
        std::lock_guard lock(mutex_);
        trust = trust_;
    }
    // The keys pinned for the colleague at this address, looked up at the first
    // block: a colleague that seals its streams must seal this one too.
    QByteArray peerKey, answerKey;
    bool first = true;
    char raw[kFileBlockSize];
    for (;;) {
        const TTcpSocket::Result r = channel.ReadWithin(raw, kFileBlockSize, kRequestDeadlineMs);
        if (r == TTcpSocket::Result::Timeout) drops_->Note(TDropReason::ConnectionDeadline);
        if (r != TTcpSocket::Result::Ok) break;
        if (first) {
            first = false;
            peerSignKeys(trust.get(), info.PeerIP, peerKey, answerKey);
            if (IsSealHello(raw, kFileBlockSize)) {
                // No key pinned for the address, or a client that cannot prove it
                // holds it: refused. A handshake cut short is just a closed connection.
                const TStreamChannel::Handshake h = answerKey.isEmpty() || !trust->Sign
                    ? TStreamChannel::Handshake::Impostor
                    : channel.SealAsServer(raw, answerKey, trust->Sign, kRequestDeadlineMs);
                if (h == TStreamChannel::Handshake::Impostor) drops_->Note(TDropReason::SealRefused);
                if (h != TStreamChannel::Handshake::Sealed) break;
                continue;
            }
        }
        TFileBlock request;
        if (!ReadFileBlock(raw, kFileBlockSize, request)) break;
        QString programFolder;
        QStringList publicFolders;
        {
            std::lock_guard lock(mutex_);
            programFolder = programFolder_;
            publicFolders = publicFolders_;
        }
        const QString path = ResolveRequestPath(programFolder, request.ItemName);
        // A colleague that seals asks sealed, but for what every colleague may
        // fetch alike (see SetPublicFolders).
        if (!peerKey.isEmpty() && !channel.Sealed()
            && std::none_of(publicFolders.cbegin(), publicFolders.cend(),
                            [&](const QString& f) { return !path.isEmpty() && PathIsWithin(path, f); })) {
            drops_->Note(TDropReason::PlainFromSealed);
            break;
        }
        const bool folder = request.BlockKind == kRequestFolder;
        info.RequestPath = path.isEmpty() ? FromWirePath(request.ItemName)
                                          : (folder && !path.endsWith(QLatin1Char('/')) ? path + QLatin1Char('/') : path);
        info.Purpose = request.Purpose;
        info.Tag = request.Tag;
        connection->purpose = request.Purpose;
        if (request.BlockKind == kRequestFile) {
            if (!serveFile(channel, info, path)) break;
        } else {
            if (folder) serveFolder(channel, info, path);
            break;
        }
    }
    if (channel.Tampered()) drops_->Note(TDropReason::SealBroken);
    socket.Shutdown();
    if (connection->cancelled && info.SendStatus != kSendDone) info.SendStatus = kSendCancelled;
    raise(&TFileSendServer::ended, info, info.SendStatus);
    // The descriptors go now; the thread is joined by the accept thread.
    socket.Close();
    connection->finished = true;
}

namespace {

bool sendBlock(TStreamChannel& socket, quint8 kind, std::int64_t size, const QByteArray& name, int purpose, int tag)
{
    TFileBlock block;
    block.BlockKind = kind;
    block.ItemSize = size;
    block.Purpose = purpose;
    block.Tag = tag;
    block.ItemName = name;
    char raw[kFileBlockSize];
    WriteFileBlock(block, raw);
    return socket.Write(raw, kFileBlockSize, kWriteDeadlineMs) == TTcpSocket::Result::Ok;
}

} // namespace

struct TFileSendServer::Answer {
    TStreamChannel& socket;
    TClientInfo& info;
    std::int64_t total = 0;
    std::int64_t running = 0;    // file bytes sent in this answer
    std::int64_t reported = 0; // running count at the last progressed
};

// Sends exactly `size` bytes of an open file in pieces of at most 1 MiB, straight
// from the file to the socket. A file that shrinks underneath cannot keep the
// stream in step: the answer is abandoned.
bool TFileSendServer::sendData(Answer& answer, int fd, std::int64_t size)
{
    std::int64_t left = size;
    while (left > 0) {
        const std::int64_t piece = std::min(left, kPieceSize);
        const TTcpSocket::Result r = answer.socket.WriteFile(fd, piece, kWriteDeadlineMs);
        if (r == TTcpSocket::Result::Timeout) drops_->Note(TDropReason::ConnectionDeadline);
        if (r != TTcpSocket::Result::Ok) return false;
        left -= piece;
        answer.running += piece;
        if (answer.running - answer.reported > kProgressStep || answer.running == answer.total) {
            answer.reported = answer.running;
            raise(&TFileSendServer::progressed, answer.info, answer.running);
        }
    }
    return true;
}

bool TFileSendServer::serveFile(TStreamChannel& socket, TClientInfo& info, const QString& path)
{
    if (!authorise(path, false) || kindOf(path) != Kind::File) {
        info.SendStatus = kSendNotFound;
        return false;
    }
    std::int64_t total = 0;
    const int fd = openForReading(path, total);
    if (fd < 0) {
        info.SendStatus = kSendOpenFailed;
        return false;
    }
    raise(&TFileSendServer::begun, info, total);
    Answer answer{socket, info, total};
    const bool sent = sendBlock(socket, kBlockHeader, total, {}, info.Purpose, info.Tag)
                      && sendBlock(socket, kBlockFile, total, {}, info.Purpose, info.Tag)
                      && sendData(answer, fd, total)
                      && sendBlock(socket, kBlockEnd, total, {}, info.Purpose, info.Tag);
    ::close(fd);
    if (!sent) return false;
    info.SendStatus = kSendDone;
    return true;   // the receiver may ask again on the same connection
}

void TFileSendServer::serveFolder(TStreamChannel& socket, TClientInfo& info, const QString& path)
{
    if (!authorise(path, true) || kindOf(path) != Kind::Folder) {
        info.SendStatus = kSendNotFound;
        return;
    }
    std::vector<ListEntry> listing;
    std::int64_t total = 0;
    QSet<QString> ancestors{QFileInfo(path).canonicalFilePath()};
    walk(path, QString(), ancestors, listing, total);

    raise(&TFileSendServer::begun, info, total);
    Answer answer{socket, info, total};
    if (!sendBlock(socket, kBlockHeader, total, UnicodeToGbk(FileNameOf(path)), info.Purpose, info.Tag)) return;
    for (const ListEntry& entry : listing) {
        if (entry.folder) {
            if (!sendBlock(socket, kBlockFolder, 0, ToWirePath(entry.relative + QLatin1Char('/')), info.Purpose,
                           info.Tag))
                return;
            continue;
        }
        std::int64_t size = 0;
        const int fd = openForReading(path + QLatin1Char('/') + entry.relative, size);
        if (fd < 0) {
            info.SendStatus = kSendOpenFailed;
            return;
        }
        const bool sent = sendBlock(socket, kBlockFile, size, ToWirePath(entry.relative), info.Purpose, info.Tag)
                          && sendData(answer, fd, size);
        ::close(fd);
        if (!sent) return;
    }
    if (!sendBlock(socket, kBlockEnd, 0, {}, info.Purpose, info.Tag)) return;
    info.SendStatus = kSendDone;
}

} // namespace qem
