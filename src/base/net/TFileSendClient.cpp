// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/net/TFileSendClient.h"

#include "base/net/NetLog.h"
#include "base/net/StreamTrust.h"
#include "base/net/TStreamChannel.h"
#include "base/net/TCSList.h"
#include "base/net/TFileBlock.h"
#include "base/net/TTcpSocket.h"
#include "base/net/TUiBridge.h"
#include "base/net/WirePath.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace qem {
namespace {

// Also bounds the sealing handshake, which runs right after the connection opens.
constexpr int kConnectTimeoutMs = 10000;
// Each block read and each file-data part read on the network thread must complete within this
// time.
constexpr int kReadTimeoutMs = 10000;
constexpr int kMonitorMs = 1000;
// File data goes to the writer in parts small enough to stay in the processor's
// cache while they cross from one thread to the other; the queue holds at most
// 2 MiB of them, so memory stays small whatever the size of the download.
constexpr std::int64_t kPartSize = 131072;        // one read from the network, one write to disk
// Example: 2097152 / 131072 gives 16 parts in the queue, so 18 spare buffers go to the queue.
constexpr std::int64_t kQueueBound = 2097152;     // file data waiting for the writer
constexpr int kSpareBuffers = int(kQueueBound / kPartSize) + 2;

// States of the two threads, as the monitor reads them.
constexpr int kStateFailed = 0;
// Both threads start in this state, and the writer loops only while its state stays here.
constexpr int kStateRunning = 1;     // connecting / writing
// Set once the request has gone out; the monitor tests only Failed and Finished.
constexpr int kStateReceiving = 2;
constexpr int kStateFinished = 3;

} // namespace

// Shared by the owner's thread and both worker threads, so every field they all touch is atomic.
// Stop destroys it only after joining both threads.
struct TFileSendClient::Download {
    TTcpSocket socket;
    TStreamChannel channel{socket};
    // Assigned only when a key is pinned; the monitor reads it to log an impostor.
    std::atomic<int> seal{int(TStreamChannel::Handshake::Broken)}; // how sealing ended, when asked for
    TCSList queue{kQueueBound, kSpareBuffers};
    std::atomic<int> recvState{kStateRunning};
    std::atomic<int> fileState{kStateRunning};
    std::atomic<std::int64_t> total{0};      // announced by the header block
    std::atomic<std::int64_t> received{0};   // file bytes read from the network
    // The monitor compares this count with lastActivity_ to restart the stall clock.
    std::atomic<quint64> activity{0};        // blocks and parts completed: progress
    std::atomic<bool> oversize{false};       // the server sent more than it may
    // Called from either worker thread when it ends.
    std::function<void()> wake;              // asks the monitor to look now
    std::thread recvThread;
    std::thread fileThread;
};

namespace {

// Captured by value into the network thread, so later setter calls on the client never reach a
// running download.
struct RecvParams {
    QString host;
    quint16 port = 0;
    QString bindAddress;
    QByteArray remotePath;
    bool folder = false;
    QString localTarget;
    int purpose = 0;
    int tag = 0;
    qint64 maxBytes = 0;
    QByteArray peerSignKey; // set: the connection must be sealed with this colleague
    TSealSigner sign;
};

// The network side of one download: sends the request, reads the answer block by
// block and queues what the writer must do.
class TRecvThread {
public:
    template <typename DownloadT>
    static void Run(DownloadT& d, const RecvParams& p)
    {
        // Stores the state before waking, so the monitor that runs next already sees it.
        auto finish = [&](int state) {
            d.recvState = state;
            d.wake();
        };
        if (d.socket.Connect(p.host, p.port, kConnectTimeoutMs, p.bindAddress) != TTcpSocket::Result::Ok)
            return finish(kStateFailed);
        // An empty key means a plain download. A pinned key that cannot be sealed fails the
        // download instead of falling back.
        if (!p.peerSignKey.isEmpty()) {
            const TStreamChannel::Handshake h = d.channel.SealAsClient(p.peerSignKey, p.sign, kConnectTimeoutMs);
            d.seal = int(h);
            if (h != TStreamChannel::Handshake::Sealed) return finish(kStateFailed);
        }
        TFileBlock request;
        request.BlockKind = p.folder ? kRequestFolder : kRequestFile;
        request.Purpose = p.purpose;
        request.Tag = p.tag;
        request.ItemName = p.remotePath;
        const QByteArray bytes = WriteFileBlock(request);
        if (d.channel.Write(bytes.constData(), bytes.size()) != TTcpSocket::Result::Ok) return finish(kStateFailed);
        d.recvState = kStateReceiving;

        auto oversize = [&] {
            d.oversize = true;
            return finish(kStateFailed);
        };
        char raw[kFileBlockSize];
        std::int64_t announced = 0;   // sizes of the files so far
        int files = 0;
        for (;;) {
            if (d.channel.Read(raw, kFileBlockSize, kReadTimeoutMs) != TTcpSocket::Result::Ok)
                return finish(kStateFailed);
            TFileBlock block;
            if (!ReadFileBlock(raw, kFileBlockSize, block)) return finish(kStateFailed);
            d.activity.fetch_add(1);
            switch (block.BlockKind) {
            case kBlockHeader:
                // Example: with maxBytes 10485760, a header announcing 20971520 fails at once;
                // with maxBytes 0 only a negative size fails.
                if (block.ItemSize < 0 || (p.maxBytes > 0 && block.ItemSize > p.maxBytes)) return oversize();
                d.total = block.ItemSize;
                break;
            case kBlockFile: {
                // Never more than the header announced, and one file for a file request.
                if (block.ItemSize < 0 || block.ItemSize > d.total - announced || (!p.folder && files > 0))
                    return oversize();
                announced += block.ItemSize;
                ++files;
                QString path;
                // A target path that ItemTargetPath refuses fails the download.
                if (!ItemTargetPath(p.localTarget, block.ItemName, p.folder, path)) return finish(kStateFailed);
                // An empty file gets a FileEmpty entry, because receiveData queues nothing for
                // size 0 and the file would never be created.
                if (block.ItemSize > 0) {
                    if (!receiveData(d, path, block.ItemSize)) return finish(kStateFailed);
                } else if (!d.queue.Add({TCSList::Tag::FileEmpty, path, {}})) {
                    return finish(kStateFailed);
                }
                break;
            }
            case kBlockFolder: {
                QString path;
                // A folder block in answer to a file request fails the download.
                if (!p.folder || !ItemTargetPath(p.localTarget, block.ItemName, p.folder, path))
                    return finish(kStateFailed);
                if (!d.queue.Add({TCSList::Tag::Dir, path, {}})) return finish(kStateFailed);
                break;
            }
            // Over goes behind everything queued before it, so the writer ends only after applying
            // them all; the download completes only when both threads are Finished.
            case kBlockEnd:
                if (!d.queue.Add({TCSList::Tag::Over, QString(), {}})) return finish(kStateFailed);
                return finish(kStateFinished);
            default:
                // A skipped block has still counted as activity.
                break;   // unknown codes are skipped
            }
        }
    }

private:
    // Reads `size` bytes of one file and queues them in parts (the last one holds
    // the rest of the file); the first part creates the file.
    template <typename DownloadT>
    static bool receiveData(DownloadT& d, const QString& path, std::int64_t size)
    {
        // Only the first part is tagged File, which truncates the target; later parts append
        // through the descriptor the writer keeps open.
        bool first = true;
        for (std::int64_t left = size; left > 0;) {
            // Example: a 300000-byte file arrives as parts of 131072, 131072 and 37856 bytes.
            const std::int64_t piece = std::min(left, kPartSize);
            // Reuses a buffer the writer recycled instead of allocating one for each part.
            QByteArray buffer = d.queue.Spare();
            buffer.resize(qsizetype(piece));
            if (d.channel.Read(buffer.data(), piece, kReadTimeoutMs) != TTcpSocket::Result::Ok) return false;
            left -= piece;
            // Counted only once a whole part has arrived, so a slow trickle shows no progress
            // until a part completes.
            d.received += piece;
            d.activity.fetch_add(1);
            const TCSList::Tag tag = first ? TCSList::Tag::File : TCSList::Tag::FileContinue;
            if (!d.queue.Add({tag, path, std::move(buffer)})) return false;
            first = false;
        }
        return true;
    }
};

// The disk side of one download: applies the queued entries in order.
class TFileThread {
public:
    template <typename DownloadT>
    static void Run(DownloadT& d)
    {
        // At most one file is open at a time; it stays open until the next file starts or the
        // thread ends.
        int fd = -1;
        auto closeCurrent = [&] {
            if (fd >= 0) ::close(fd);
            fd = -1;
        };
        auto finish = [&](int state) {
            closeCurrent();
            d.fileState = state;
            d.wake();
        };
        TCSList::Entry entry;
        while (d.fileState == kStateRunning && d.queue.Take(entry)) {
            // Converted to the local 8-bit file name encoding for the POSIX calls.
            const QByteArray path = QFile::encodeName(entry.path);
            switch (entry.tag) {
            case TCSList::Tag::File:
            case TCSList::Tag::FileEmpty:
                // O_TRUNC overwrites an existing file at the target; the 0666 mode is reduced by
                // the process umask.
                closeCurrent();
                fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
                if (fd < 0 || !writeAll(fd, entry.buffer)) return finish(kStateFailed);
                break;
            case TCSList::Tag::FileContinue:
                // With no descriptor open, the file is reopened and written at its end.
                if (fd < 0) {
                    fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
                    if (fd < 0 || ::lseek(fd, 0, SEEK_END) < 0) return finish(kStateFailed);
                }
                if (!writeAll(fd, entry.buffer)) return finish(kStateFailed);
                break;
            case TCSList::Tag::Dir: {
                struct stat st;
                // A folder that already exists is accepted. Any other existing entry makes mkdir
                // fail, and that fails the download.
                if (::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode)) break;
                if (::mkdir(path.constData(), 0777) != 0) return finish(kStateFailed);
                break;
            }
            case TCSList::Tag::Over:
                return finish(kStateFinished);
            }
            // Returns the buffer to the queue's pool, where receiveData's Spare picks it up again.
            if (!entry.buffer.isEmpty()) d.queue.Recycle(std::move(entry.buffer));
            // A moved-from QByteArray is reset so the next Take starts from a known empty buffer.
            entry.buffer = QByteArray();
        }
        // Reached when Take yields nothing, for example after Stop closes the queue; fileState is
        // left unchanged.
        closeCurrent();
    }

private:
    // Loops over partial writes and retries on EINTR. A write that returns 0 counts as a failure,
    // so the loop cannot spin.
    static bool writeAll(int fd, const QByteArray& data)
    {
        const char* p = data.constData();
        qsizetype left = data.size();
        while (left > 0) {
            const ssize_t n = ::write(fd, p, size_t(left));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;   // a full disk fails the download
            p += n;
            left -= n;
        }
        return true;
    }
};

} // namespace

// The timer fires on the owner's thread, so monitor and every signal it raises run there.
TFileSendClient::TFileSendClient(QObject* parent) : QObject(parent), bridge_(new TUiBridge(this))
{
    timer_.setInterval(kMonitorMs);
    connect(&timer_, &QTimer::timeout, this, [this] { monitor(); });
}

TFileSendClient::~TFileSendClient()
{
    bridge_->Release();
    // Stop joins both threads, so none of them touches the Download after destruction.
    Stop();
}

void TFileSendClient::SetBindAddress(const QString& ip) { bindAddress_ = ip; }

void TFileSendClient::SetStreamTrust(std::shared_ptr<const TStreamTrust> trust) { trust_ = std::move(trust); }

bool TFileSendClient::Start(const QString& host, quint16 port, const QByteArray& remotePath,
                            const QString& localTarget, int purpose, int tag)
{
    if (busy_) return false;
    host_ = host;
    remotePath_ = remotePath;
    localTarget_ = localTarget;
    purpose_ = purpose;
    tag_ = tag;
    // A new generation makes wake callbacks posted by an earlier download do nothing.
    ++generation_;
    busy_ = true;
    beginReported_ = false;

    RecvParams params;
    params.host = host;
    params.port = port;
    params.bindAddress = bindAddress_;
    params.remotePath = remotePath;
    params.folder = IsWireFolderPath(remotePath);
    params.localTarget = localTarget;
    params.purpose = purpose;
    params.tag = tag;
    params.maxBytes = maxBytes_;
    // Both the key lookup and the signer must be present; an empty key for this host leaves the
    // download plain.
    if (trust_ && trust_->PeerSignKey && trust_->Sign) {
        params.peerSignKey = trust_->PeerSignKey(host);
        params.sign = trust_->Sign;
    }
    sealed_ = !params.peerSignKey.isEmpty();
    started_.start();
    sinceProgress_.start();
    // Matches a fresh Download, whose activity count starts at 0.
    lastActivity_ = 0;

    download_ = std::make_unique<Download>();
    Download* d = download_.get();
    // A thread that ends wakes the monitor at once instead of at its next tick.
    d->wake = [this, bridge = bridge_, generation = generation_] {
        bridge->Post([this, generation] {
            if (generation == generation_ && busy_) monitor();
        });
    };
    timer_.start();
    d->fileThread = std::thread([d] { TFileThread::Run(*d); });
    // params is copied into the thread, so the local going out of scope is harmless.
    d->recvThread = std::thread([d, params] { TRecvThread::Run(*d, params); });
    return true;
}

// Interrupting the socket frees a blocked Connect or Read and closing the queue frees the other
// thread; only then can the joins return. The Download is destroyed last, once no thread uses it.
void TFileSendClient::Stop()
{
    timer_.stop();
    if (download_) {
        download_->socket.Interrupt();
        download_->queue.Close();
        if (download_->recvThread.joinable()) download_->recvThread.join();
        if (download_->fileThread.joinable()) download_->fileThread.join();
        download_->socket.Close();
        download_.reset();
    }
    busy_ = false;
    beginReported_ = false;
    ++generation_;
}

void TFileSendClient::Cancel()
{
    if (!busy_) return;
    // Copied first, so every receiver of ended sees this download's values even if an earlier
    // receiver calls Start.
    const QString target = localTarget_, host = host_;
    const int purpose = purpose_, tag = tag_;
    Stop();
    emit ended(target, host, kCancelled, purpose, tag);
}

void TFileSendClient::monitor()
{
    if (!busy_ || !download_) return;
    // Stopped while signals are raised, so no tick re-enters monitor from a receiver; it is
    // restarted only while the download goes on.
    timer_.stop();
    const quint64 generation = generation_;
    const QString target = localTarget_, host = host_;
    const int purpose = purpose_, tag = tag_;
    auto raise = [&](void (TFileSendClient::*signal)(const QString&, const QString&, qint64, int, int), qint64 number) {
        emit(this->*signal)(target, host, number, purpose, tag);
        // A receiver that called Stop, Cancel or Start has changed the generation, so this
        // download's remaining signals are dropped.
        return generation == generation_; // false when a receiver stopped or restarted
    };
    auto end = [&](int result) {
        Stop();
        emit ended(target, host, result, purpose, tag);
    };

    // begun is raised once total is above 0, and progressed on each later call. A download whose
    // total is 0 never raises begun, only the final progressed.
    if (beginReported_) {
        if (!raise(&TFileSendClient::progressed, download_->received)) return;
    } else if (download_->total > 0) {
        beginReported_ = true;
        if (!raise(&TFileSendClient::begun, download_->total)) return;
    }
    // Each state is read once, so all the checks below judge the same snapshot.
    const int recvState = download_->recvState, fileState = download_->fileState;
    if (recvState == kStateFailed || fileState == kStateFailed) {
        if (download_->seal == int(TStreamChannel::Handshake::Impostor))
            qCWarning(lcNet, "download from %s refused: the server did not prove the identity pinned for it",
                      qPrintable(host));
        else if (download_->channel.Tampered())
            qCWarning(lcNet, "download from %s failed: a sealed frame was altered, repeated or out of order",
                      qPrintable(host));
        if (download_->oversize)
            qCWarning(lcNet,
                      "download from %s failed: the server sent more than it announced (or than the %lld "
                      "bytes allowed)",
                      qPrintable(host), static_cast<long long>(maxBytes_));
        return end(kFailed);
    }
    const quint64 activity = download_->activity;
    // Any change in the activity count, even a single block, restarts the stall clock.
    if (activity != lastActivity_) {
        lastActivity_ = activity;
        sinceProgress_.restart();
    }
    // Neither the stall timeout nor the deadline applies once the network side has finished, while
    // the writer may still be emptying the queue.
    if (recvState != kStateFinished && stallMs_ > 0 && sinceProgress_.elapsed() >= stallMs_) {
        qCWarning(lcNet, "download from %s failed: no progress for %d s", qPrintable(host), stallMs_ / 1000);
        return end(kFailed);
    }
    if (recvState != kStateFinished && deadlineMs_ > 0 && started_.elapsed() >= deadlineMs_) {
        qCWarning(lcNet, "download from %s failed: not done within %d s", qPrintable(host), deadlineMs_ / 1000);
        return end(kFailed);
    }
    // A final progressed carries the complete byte count before ended reports kCompleted.
    if (recvState == kStateFinished && fileState == kStateFinished) {
        if (!raise(&TFileSendClient::progressed, download_->received)) return;
        return end(kCompleted);
    }
    timer_.start();
}

} // namespace qem
