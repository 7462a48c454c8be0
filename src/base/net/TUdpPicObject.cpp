// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/net/TUdpPicObject.h"

#include "base/net/NetLog.h"
#include "base/net/TUdpSocket.h"
#include "base/net/TUiBridge.h"

#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace qem {

namespace {

TDropLog& PictureDrops()
{
    static TDropLog drops("picture stream");
    return drops;
}

} // namespace
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto FragmentPause = std::chrono::milliseconds(10);
constexpr auto SweepInterval = std::chrono::seconds(20);
// Datagrams waiting for the processing thread. When the UI thread falls behind,
// newer datagrams are dropped as a full socket buffer would drop them.
constexpr size_t MaxIncoming = 2048;

qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

struct Incoming {
    QString ip;
    quint16 port = 0;
    QByteArray datagram;
};

struct Outgoing {
    QString host;
    quint16 port = 0;
    qint32 channel = 0;
    quint8 packing = 0;
    quint8 flag = 0;
    qint32 msgNo = 0;
    QByteArray picture;       // head record and data, unpacked
};

// One list with its own lock; stop wakes every waiter for good.
template <typename T>
struct LockedQueue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> items;
    bool stop = false;

    void Stop()
    {
        std::lock_guard lock(mutex);
        stop = true;
        ready.notify_all();
    }
};

} // namespace

struct TUdpPicObject::Engine {
    TUdpPicObject& owner;
    TUiBridge* bridge = nullptr;
    TUdpSocket listenSocket;
    TUdpSocket sendSocket;

    // The three lists (TUdpPicCSList).
    LockedQueue<Incoming> incoming;
    LockedQueue<Outgoing> outgoing;
    std::mutex tableMutex;
    TPicReassembly table;

    // Wakes the clean-up thread at shutdown.
    std::mutex stopMutex;
    std::condition_variable stopped;
    bool stop = false;

    std::atomic<quint64> completed{0};
    std::thread listener, processor, sender, cleaner;

    explicit Engine(TUdpPicObject& o) : owner(o) {}

    void Listen();
    void Process();
    void Send();
    void Clean();
    void Deliver(TReceivedPicture picture, const QString& sourceIp);
};

void TUdpPicObject::Engine::Listen()
{
    QByteArray data;
    QString ip;
    quint16 port = 0;
    for (;;) {
        auto result = listenSocket.Receive(data, ip, port);
        if (result == TUdpSocket::ReceiveResult::Closed) return;
        if (result != TUdpSocket::ReceiveResult::Datagram) continue;
        std::lock_guard lock(incoming.mutex);
        if (incoming.stop) return;
        if (incoming.items.size() >= MaxIncoming) continue;
        // A copy of the exact length: the receive buffer stays ours for the next datagram.
        incoming.items.push_back({ip, port, QByteArray(data.constData(), data.size())});
        incoming.ready.notify_one();
    }
}

void TUdpPicObject::Engine::Process()
{
    for (;;) {
        Incoming in;
        {
            std::unique_lock lock(incoming.mutex);
            incoming.ready.wait(lock, [&] { return incoming.stop || !incoming.items.empty(); });
            if (incoming.stop) return;
            in = std::move(incoming.items.front());
            incoming.items.pop_front();
        }
        try {
            TPicDatagramHead head;
            QByteArrayView payload;
            if (!ParsePicDatagram(in.datagram, head, payload)) continue;
            TReceivedPicture picture;
            if (head.FragCount < 2) {
                if (!OpenPicture(payload, head, picture)) continue;
            } else {
                QByteArray packed;
                TPicReassembly::Result result;
                quint64 refused;
                {
                    std::lock_guard lock(tableMutex);
                    result = table.Add(PicSourceKey(in.ip, in.port), head, payload, nowMs(), packed);
                    refused = table.TakeRefused();
                }
                if (refused) PictureDrops().Note(TDropReason::PictureBudget, refused);
                if (result != TPicReassembly::Result::Complete || !OpenPicture(packed, head, picture)) continue;
            }
            Deliver(std::move(picture), in.ip);
        } catch (const std::exception& e) {
            // A picture that cannot be handled (out of memory) is dropped; the stream goes on.
            qCWarning(lcNet, "picture stream: a picture from %s was dropped: %s", qPrintable(in.ip), e.what());
        }
    }
}

void TUdpPicObject::Engine::Deliver(TReceivedPicture picture, const QString& sourceIp)
{
    ++completed;
    // Everything the UI side needs travels by value: when the bridge is released the
    // call returns at once while the UI thread may still be running it.
    TUdpPicObject* self = &owner;
    std::shared_ptr<int> depth = owner.handlerDepth_;
    bridge->Call([self, depth, picture = std::move(picture), sourceIp] {
        ++*depth;
        struct Leave {
            std::shared_ptr<int> depth;
            ~Leave() { --*depth; }
        } leave{depth};
        // A receiver may destroy self; nothing below touches it.
        emit self->pictureReceived(picture.Channel, picture.Flag, picture.Data, picture.Head, sourceIp);
    });
}

void TUdpPicObject::Engine::Send()
{
    for (;;) {
        Outgoing out;
        {
            std::unique_lock lock(outgoing.mutex);
            outgoing.ready.wait(lock, [&] { return outgoing.stop || !outgoing.items.empty(); });
            if (outgoing.stop) return;
            out = std::move(outgoing.items.front());
            outgoing.items.pop_front();
        }
        try {
            QByteArray packed;
            if (!PackPicture(out.picture, out.packing, packed)) continue;
            out.picture.clear();
            const QList<QByteArray> datagrams = BuildPicDatagrams(packed, out.channel, out.flag, out.packing, out.msgNo);
            for (const QByteArray& datagram : datagrams) {
                sendSocket.SendTo(datagram, out.host, out.port);
                // Fragments leave 10 ms apart so a frame does not flood the network.
                std::unique_lock lock(outgoing.mutex);
                if (outgoing.ready.wait_for(lock, FragmentPause, [&] { return outgoing.stop; })) return;
            }
        } catch (...) {
            // Dropped; the next picture replaces it.
        }
    }
}

void TUdpPicObject::Engine::Clean()
{
    std::unique_lock lock(stopMutex);
    for (;;) {
        if (stopped.wait_for(lock, SweepInterval, [&] { return stop; })) return;
        lock.unlock();
        {
            std::lock_guard tableLock(tableMutex);
            table.Sweep(nowMs(), PicGroupMaxAgeMs);
        }
        lock.lock();
    }
}

TUdpPicObject::TUdpPicObject(const QString& localIp, quint16 port, QObject* parent)
    : QObject(parent),
      localIp_(localIp),
      port_(port),
      uiThread_(QThread::currentThread()),
      handlerDepth_(std::make_shared<int>(0))
{
}

TUdpPicObject::~TUdpPicObject() { SetActive(false); }

bool TUdpPicObject::SetPort(quint16 port)
{
    if (engine_) return false;
    port_ = port;
    return true;
}

bool TUdpPicObject::Active() const { return engine_ != nullptr; }

quint16 TUdpPicObject::LocalPort() const { return engine_ ? engine_->listenSocket.LocalPort() : 0; }

quint64 TUdpPicObject::CompletedPictures() const { return engine_ ? engine_->completed.load() : 0; }

bool TUdpPicObject::SetActive(bool active)
{
    if (active == Active()) return true;
    if (active) {
        auto engine = std::make_unique<Engine>(*this);
        if (!engine->listenSocket.Open(localIp_, port_) || !engine->sendSocket.Open(localIp_, 0)) return false;
        engine->sendSocket.SetBroadcast(true);
        engine->bridge = new TUiBridge;
        if (engine->bridge->thread() != uiThread_) engine->bridge->moveToThread(uiThread_);
        engine->listener = std::thread(&Engine::Listen, engine.get());
        engine->processor = std::thread(&Engine::Process, engine.get());
        engine->sender = std::thread(&Engine::Send, engine.get());
        engine->cleaner = std::thread(&Engine::Clean, engine.get());
        engine_ = std::move(engine);
        return true;
    }

    Engine& e = *engine_;
    // Release first: a processing thread waiting for the UI thread returns at once.
    e.bridge->Release();
    e.incoming.Stop();
    e.outgoing.Stop();
    {
        std::lock_guard lock(e.stopMutex);
        e.stop = true;
        e.stopped.notify_all();
    }
    e.listenSocket.Interrupt();
    for (std::thread* t : {&e.listener, &e.processor, &e.sender, &e.cleaner})
        if (t->joinable()) t->join();
    e.listenSocket.Close();
    e.sendSocket.Close();
    // Torn down from inside a receiver of pictureReceived (or off the UI thread), the bridge is still on
    // the stack of the call that raised the signal: let the event loop delete it.
    if (*handlerDepth_ > 0 || QThread::currentThread() != e.bridge->thread())
        e.bridge->deleteLater();
    else
        delete e.bridge;
    engine_.reset();
    return true;
}

bool TUdpPicObject::SendPicture(const QString& host, quint16 port, qint32 channel, quint8 flag, quint8 packing,
                                qint32 msgNo, const TPicHead& head, const QByteArray& data)
{
    if (!engine_) return false;
    Outgoing out{host, port, channel, packing, flag, msgNo, BuildPicture(head, data)};
    std::lock_guard lock(engine_->outgoing.mutex);
    engine_->outgoing.items.push_back(std::move(out));
    engine_->outgoing.ready.notify_one();
    return true;
}

} // namespace qem
