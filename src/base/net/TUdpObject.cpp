// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/net/TUdpObject.h"

#include "base/net/TUdpCSList.h"
#include "base/net/TUdpSocket.h"
#include "base/text/DateTimeText.h"
#include "platform/NetInterfaces.h"

#include <QDateTime>
#include <QMetaObject>
#include <QPointer>

#include <optional>
#include <thread>

namespace qem {

namespace {

// Buffer size for the lazily opened send socket.
constexpr int kSocketBuffer = 65535;
// Listening sockets get more room than that: the listener thread drains them at
// once, but a burst (a hundred presence replies to one announcement, a batch of
// chat messages) can arrive while it waits for a core, and what the buffer
// cannot hold is lost.
constexpr int kListenBuffer = 4 << 20;

// Milliseconds on the steady clock for the fragment table. Only differences between two values
// carry meaning.
qint64 monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(TUdpClock::now().time_since_epoch()).count();
}

} // namespace

// ---- the socket listener: copies each datagram into the incoming queue ----

class TUdpListener {
public:
    // The queue and drop log are held by reference and must outlive the listener.
    TUdpListener(TUdpIncomingQueue& incoming, TDropLog& drops) : incoming_(incoming), drops_(drops) {}
    ~TUdpListener() { Stop(); }

    // The thread starts only after the socket opened; on failure no thread exists and Stop() has
    // nothing to join.
    bool Open(const QString& ip, quint16 port, bool reuse)
    {
        if (!socket_.Open(ip, port, reuse)) return false;
        socket_.SetBufferSizes(kListenBuffer);
        thread_ = std::thread([this] { Run(); });
        return true;
    }

    // Interrupt() wakes the Receive that waits without limit. The descriptor is closed only after
    // the join, so it is never released under a running receive. A second call, such as from the
    // destructor, finds nothing to join.
    void Stop()
    {
        socket_.Interrupt();
        if (thread_.joinable()) thread_.join();
        socket_.Close();
    }

    quint16 Port() const { return socket_.LocalPort(); }

private:
    void Run()
    {
        QByteArray buffer;
        for (;;) {
            TUdpIncoming in;
            // Reuses one buffer for every receive. Results other than Datagram and Closed are
            // skipped, and Closed ends the thread.
            auto r = socket_.Receive(buffer, in.Ip, in.Port, -1);
            if (r == TUdpSocket::ReceiveResult::Closed) return;
            if (r != TUdpSocket::ReceiveResult::Datagram) continue;
            // A copy of its own size: the receive buffer holds 64 KiB.
            in.Data = QByteArray(buffer.constData(), buffer.size());
            // A rejected datagram is counted as QueueFull, whether the queue was full, the
            // sender's share was used up or the queue was closed.
            if (!incoming_.Push(std::move(in))) drops_.Note(TDropReason::QueueFull);
        }
    }

    TUdpIncomingQueue& incoming_;
    TDropLog& drops_;
    TUdpSocket socket_;
    std::thread thread_;
};

// ---- TUdpRecvThread: check, reassemble, drop duplicates, acknowledge, dispatch ----

class TUdpRecvThread {
public:
    TUdpRecvThread(TUdpObject& owner, TUdpCSList& lists, const TMsgHead& identity)
        : owner_(owner), lists_(lists), identity_(identity)
    {
    }
    void Start() { thread_ = std::thread([this] { Run(); }); }
    // Closing the incoming queue discards what is queued and makes Take() return nothing, which
    // ends Run().
    void Stop() { lists_.Incoming.Close(); }
    void Join()
    {
        if (thread_.joinable()) thread_.join();
    }

private:
    void Run()
    {
        // Exceptions are caught per datagram, so one bad datagram is counted as BadBody and the
        // thread keeps going.
        while (auto in = lists_.Incoming.Take()) {
            try {
                Handle(*in);
            } catch (const std::exception& e) {
                owner_.drops_.Note(TDropReason::BadBody);
                qCWarning(lcNet, "messaging: a datagram from %s failed: %s", qPrintable(in->Ip), e.what());
            } catch (...) {
                owner_.drops_.Note(TDropReason::BadBody);
            }
        }
    }

    void Handle(const TUdpIncoming& in)
    {
        std::optional<TDropReason> dropped;
        // An empty result means no message is complete yet or the datagram was rejected. A drop is
        // noted only when a reason was filled in.
        auto got = ReceiveDatagram(in.Data, in.Ip, in.Port, lists_.Fragments, monotonicMs(), &dropped);
        if (const quint64 evicted = lists_.Fragments.TakeEvicted())
            owner_.drops_.Note(TDropReason::FragmentEvicted, evicted);
        if (!got) {
            if (dropped) owner_.drops_.Note(*dropped);
            return;
        }
        const TDatagramHead& dgram = got->Datagram;
        const TMessage& m = got->Message;
        const TMsgHead& head = m.Head;

        // Keyed by source IP, sender key, MsgNo and FragNo. A repeat returns here, so it is
        // neither delivered nor acknowledged a second time.
        if (lists_.Seen.CheckAndRecord(in.Ip, head.SenderMac, dgram.MsgNo, dgram.FragNo)) return;

        if (head.MsgType == 1 || head.MsgType == 2 || IsType(head.MsgType, TMsgType::Envelope)) {
            // An envelope may hold a chat message or an offer, which only the
            // receivers can tell: every envelope is acknowledged, and the sender
            // waits only for those it gave a WaitKey.
            // Acknowledged at the port this copy listens on (peers listen on the
            // same one), once the receivers on the engine's thread have had the
            // message: what they store is written before the sender hears of it.
            TMessage ack = BuildAckMessage(identity_, dgram.MsgNo, DateTimeToDays(QDateTime::currentDateTime()));
            const qint32 ackNo = ackNumbers_.Next();
            // May block while the UI backlog is full. The ack is queued to the owner's thread only
            // after this emit, so it runs after the receivers.
            owner_.DeliverMessage(dgram.Channel, in.Ip, m);
            QMetaObject::invokeMethod(&owner_, [owner = &owner_, ip = in.Ip, key = head.SenderMac, ack, ackNo] {
                // The send closure may be kept by ackGate_ and run later; the QPointer stops it
                // from touching a destroyed object. The port is read from boundPort_ when the ack
                // actually goes out.
                QPointer<TUdpObject> alive(owner);
                auto send = [alive, ip, key, ack, ackNo] {
                    if (alive) alive->Send(ip, key, ack, ackNo, 0, alive->boundPort_.load(), kMessagingChannel);
                };
                // When set, ackGate_ decides when the acknowledgement is sent; otherwise it goes
                // at once.
                if (owner->ackGate_)
                    owner->ackGate_(std::move(send));
                else
                    send();
            }, Qt::QueuedConnection);
            return;
        } else if (head.MsgType == 20) {
            // The message text carries the acknowledged number. The entry is found only when the
            // waitKey given to Send equals this peer's SenderMac, compared in lower case; an
            // unknown key is ignored.
            lists_.Wait.Remove(TUdpWaitList::Key(head.SenderMac, m.Text));
            return;
        }

        if (head.MsgType == 38) {
            // Type 38 is emitted straight from this thread and does not pass through
            // DeliverMessage's backlog count.
            emit owner_.remoteInput(dgram.Channel, in.Ip, m.Text, head);
            return;
        }
        owner_.DeliverMessage(dgram.Channel, in.Ip, m);
    }

    TUdpObject& owner_;
    TUdpCSList& lists_;
    const TMsgHead identity_;
    // Used only on this thread, so each acknowledgement gets its own number without locking.
    TAckNumbers ackNumbers_;
    std::thread thread_;
};

// ---- TUdpSendThread: pack, fragment, send ----

class TUdpSendThread {
public:
    TUdpSendThread(TUdpCSList& lists, TUdpSocket& socket, const QString& localIp)
        : lists_(lists), socket_(socket), localIp_(localIp)
    {
    }
    void Start() { thread_ = std::thread([this] { Run(); }); }
    // stopping_ is set before Close(), so a thread pausing between fragments returns early.
    // Messages left in the queue are never sent.
    void Stop()
    {
        stopping_ = true;
        lists_.Outgoing.Close();
    }
    void Join()
    {
        if (thread_.joinable()) thread_.join();
    }

private:
    static constexpr auto kBroadcastCopyAge = std::chrono::minutes(10);
    static constexpr auto kFragmentPause = std::chrono::milliseconds(1);

    void Run()
    {
        while (auto out = lists_.Outgoing.Take()) {
            // Also checked right after Take, because Close() may come while a message is being
            // handed out.
            if (stopping_) return;
            try {
                SendOne(*out);
            } catch (...) {
                // The entry is abandoned; nothing is reported.
            }
            // Counted even when SendOne threw or gave up early, so Flush() is never left waiting
            // for a message that will not go.
            lists_.Handled.fetch_add(1);
        }
    }

    // Opened on first use on any free port. If that fails, the message is dropped, and the next
    // message tries again.
    bool EnsureSocket()
    {
        if (socket_.IsOpen()) return true;
        if (!socket_.Open(localIp_, 0)) return false;
        socket_.SetBroadcast(true);
        socket_.SetBufferSizes(kSocketBuffer);
        return true;
    }

    void SendOne(const TUdpOutgoing& out)
    {
        const bool broadcast = IsBroadcastDestination(out.Ip);
        // For a broadcast, only the first datagram is sent.
        QList<QByteArray> datagrams = BuildDatagrams(out.Body, out.Params, broadcast);
        if (datagrams.isEmpty() || !EnsureSocket()) return;

        if (broadcast) {
            RefreshBroadcastCopy();
            const QByteArray& d = datagrams.front();
            // Sent to every known broadcast address, then to out.Ip too if it is not among them
            // (compared ignoring case), so a destination is never sent the same copy twice.
            for (const QString& address : broadcastCopy_) socket_.SendTo(d, address, out.Port);
            if (!broadcastCopy_.contains(out.Ip, Qt::CaseInsensitive)) socket_.SendTo(d, out.Ip, out.Port);
            return;
        }
        // For example, three fragments wait before the second and third, at least 2 ms in all; a
        // stop is checked before each pause.
        for (qsizetype i = 0; i < datagrams.size(); ++i) {
            // Fragments of one message go out 1 ms apart so a receiver's buffer
            // is not flooded; a single datagram goes without pause.
            if (i > 0) {
                if (stopping_) return;
                std::this_thread::sleep_for(kFragmentPause);
            }
            socket_.SendTo(datagrams[i], out.Ip, out.Port);
        }
    }

    // The thread's own copy of the broadcast list, renewed when ten minutes old.
    // An empty shared list leaves the copy as it is and is asked again next time.
    void RefreshBroadcastCopy()
    {
        auto now = TUdpClock::now();
        // The first call always asks for the shared list; after that, only once the copy is older
        // than ten minutes.
        if (copyTaken_ && now - copyTime_ <= kBroadcastCopyAge) return;
        QStringList shared = lists_.Broadcast.Snapshot();
        if (shared.isEmpty()) return;
        broadcastCopy_ = shared;
        copyTaken_ = true;
        copyTime_ = now;
    }

    TUdpCSList& lists_;
    TUdpSocket& socket_;
    const QString localIp_;
    std::atomic<bool> stopping_{false};
    QStringList broadcastCopy_;
    bool copyTaken_ = false;
    TUdpClock::time_point copyTime_;
    std::thread thread_;
};

// ---- TUdpOverTimeThread: housekeeping once a second ----

class TUdpOverTimeThread {
public:
    TUdpOverTimeThread(TUdpCSList& lists, const TUdpObjectConfig& config) : lists_(lists), config_(config) {}
    void Start() { thread_ = std::thread([this] { Run(); }); }
    // Set under the mutex, so the wait_for predicate cannot miss it between its check and going to
    // sleep.
    void Stop()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
    }
    void Join()
    {
        if (thread_.joinable()) thread_.join();
    }

private:
    void Run()
    {
        // Empty at first, so the first pass refreshes the broadcast list.
        std::optional<TUdpClock::time_point> nextRefresh;
        for (;;) {
            try {
                auto now = TUdpClock::now();
                // With a fixed LocalIp, the list the constructor wrote stays as it is.
                if (config_.LocalIp.isEmpty() && (!nextRefresh || now >= *nextRefresh)) {
                    RefreshBroadcastList();
                    // The next refresh is scheduled even when no address was found; the old list
                    // then stays until that refresh.
                    nextRefresh = now + config_.BroadcastRefresh;
                }
                lists_.Fragments.Expire(monotonicMs());
                lists_.Seen.Expire();
            } catch (...) {
                // The pass is abandoned; the next one comes a second later.
            }
            std::unique_lock lock(mutex_);
            // Returns true only when woken by Stop(); otherwise the next pass starts after
            // config_.Housekeeping.
            if (wake_.wait_for(lock, config_.Housekeeping, [&] { return stopping_; })) return;
        }
    }

    void RefreshBroadcastList()
    {
        QStringList result;
        for (const QString& ip : platform::LocalIpv4Addresses()) {
            QString b = BroadcastFormOf(ip);
            // Two local addresses with the same broadcast form add it once.
            if (!b.isEmpty() && !result.contains(b)) result << b;
        }
        if (!result.isEmpty()) lists_.Broadcast.Replace(result);
    }

    TUdpCSList& lists_;
    const TUdpObjectConfig config_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

// ---- TUdpWaitOverTimeThread: acknowledgement time-outs ----

class TUdpWaitOverTimeThread {
public:
    TUdpWaitOverTimeThread(TUdpObject& owner, TUdpCSList& lists) : owner_(owner), lists_(lists) {}
    void Start() { thread_ = std::thread([this] { Run(); }); }
    void Stop() { lists_.Wait.Close(); }
    void Join()
    {
        if (thread_.joinable()) thread_.join();
    }

private:
    void Run()
    {
        while (auto entry = lists_.Wait.TakeExpired()) {
            // Types 1 and 2 get a wait entry even without a waitKey; those expire here without a
            // signal. sendFailed is emitted from this thread.
            if (entry->WaitKey.isEmpty()) continue;   // expires silently
            emit owner_.sendFailed(entry->WaitKey, entry->Text, entry->Head);
        }
    }

    TUdpObject& owner_;
    TUdpCSList& lists_;
    std::thread thread_;
};

// ---- TUdpObject ----

TUdpObject::TUdpObject(const TMsgHead& identity, TUdpObjectConfig config, QObject* parent)
    : QObject(parent),
      config_(std::move(config)),
      lists_(std::make_unique<TUdpCSList>(qint64(config_.FragmentExpiry.count()))),
      sendSocket_(std::make_unique<TUdpSocket>()),
      port_(config_.Port),
      ackTimeoutMs_(qint64(config_.AckTimeout.count()))
{
    // Seeded once; the housekeeping thread refreshes the list only when LocalIp is empty.
    if (!config_.LocalIp.isEmpty()) {
        QString b = BroadcastFormOf(config_.LocalIp);
        if (!b.isEmpty()) lists_->Broadcast.Replace({b});
    }
    // Counts deliveries on this object's thread; connected first, so it runs
    // just before every other receiver on this thread.
    connect(this, &TUdpObject::messageReceived, this, [this] {
        {
            std::lock_guard lock(backlogMutex_);
            --backlog_;
        }
        backlogDrained_.notify_all();
    }, Qt::QueuedConnection);
    recvThread_ = std::make_unique<TUdpRecvThread>(*this, *lists_, identity);
    sendThread_ = std::make_unique<TUdpSendThread>(*lists_, *sendSocket_, config_.LocalIp);
    overTimeThread_ = std::make_unique<TUdpOverTimeThread>(*lists_, config_);
    waitThread_ = std::make_unique<TUdpWaitOverTimeThread>(*this, *lists_);
    // The threads start only after every list, socket and thread object exists, since each uses
    // the others from its first step.
    recvThread_->Start();
    sendThread_->Start();
    overTimeThread_->Start();
    waitThread_->Start();
}

TUdpObject::~TUdpObject()
{
    {
        std::lock_guard lock(backlogMutex_);
        // Setting closing_ first wakes a receive thread blocked in DeliverMessage. This thread
        // would otherwise never drain the backlog, and the Join below would never return.
        closing_ = true;
    }
    backlogDrained_.notify_all();
    // Stop the threads, then close the sockets; the lists go with their entries.
    overTimeThread_->Stop();
    sendThread_->Stop();
    recvThread_->Stop();
    waitThread_->Stop();
    overTimeThread_->Join();
    sendThread_->Join();
    recvThread_->Join();
    waitThread_->Join();
    // Sockets are closed only after the joins; the send thread uses sendSocket_ until it ends.
    StopListening();
    sendSocket_->Close();
}

// Applies back-pressure: the receive thread waits while kMaxUiBacklog deliveries are still
// unhandled. Meanwhile the incoming queue fills and the listeners start dropping.
void TUdpObject::DeliverMessage(qint32 channel, const QString& sourceIp, const TMessage& message)
{
    {
        std::unique_lock lock(backlogMutex_);
        backlogDrained_.wait(lock, [&] { return closing_ || backlog_ < kMaxUiBacklog; });
        if (closing_) return;
        ++backlog_;
    }
    emit messageReceived(channel, sourceIp, message);
}

void TUdpObject::SetPort(quint16 port)
{
    std::lock_guard lock(stateMutex_);
    // Ignored while listening; the port takes effect at the next SetActive(true).
    if (listener_) return;
    port_ = port;
}

// Turning off always succeeds. The main socket is opened without address reuse; the broadcast
// socket reuses the port the main one actually got, which matters when port 0 was asked for. A
// failure of the broadcast socket is ignored.
bool TUdpObject::SetActive(bool on)
{
    if (!on) {
        StopListening();
        return true;
    }
    std::lock_guard lock(stateMutex_);
    if (listener_) return true;
    auto listener = std::make_unique<TUdpListener>(lists_->Incoming, drops_);
    if (!listener->Open(config_.LocalIp, port_, false)) return false;
    quint16 bound = listener->Port();
    if (!config_.LocalIp.isEmpty()) {
        // A socket bound to a unicast address hears no broadcasts, so listen on
        // the broadcast address as well (shared with other copies on this host).
        QString b = BroadcastFormOf(config_.LocalIp);
        if (!b.isEmpty() && b != config_.LocalIp) {
            auto extra = std::make_unique<TUdpListener>(lists_->Incoming, drops_);
            if (extra->Open(b, bound, true)) broadcastListener_ = std::move(extra);
        }
    }
    // Atomic, because acknowledgements read it on the object's thread while this may run
    // elsewhere.
    boundPort_ = bound;
    listener_ = std::move(listener);
    return true;
}

void TUdpObject::StopListening()
{
    std::lock_guard lock(stateMutex_);
    if (broadcastListener_) broadcastListener_->Stop();
    if (listener_) listener_->Stop();
    broadcastListener_.reset();
    listener_.reset();
}

bool TUdpObject::Active() const
{
    std::lock_guard lock(stateMutex_);
    return listener_ != nullptr;
}

quint16 TUdpObject::Port() const
{
    std::lock_guard lock(stateMutex_);
    // While listening, the port actually bound, such as the one chosen for a requested 0;
    // otherwise the requested one.
    return listener_ ? boundPort_.load() : port_;
}

// Only wait entries added after the change get the new time-out.
void TUdpObject::SetAckTimeout(std::chrono::milliseconds timeout) { ackTimeoutMs_ = qint64(timeout.count()); }

void TUdpObject::Send(const QString& destIp, const QByteArray& waitKey, quint16 port, qint32 channel,
                      quint8 reserved, quint8 packing, qint32 msgNo, const TMsgHead& head, const TFontInfo& font,
                      const TUserInfo& user, const TGroupInfo& group, const QByteArray& text)
{
    try {
        // Unknown types are dropped silently: no wait entry, nothing queued.
        if (ShapeOf(head.MsgType) == TBodyShape::Invalid) return;
        QByteArray body = BuildBody(TMessage{head, font, user, group, text});
        if (head.MsgType == 1 || head.MsgType == 2
            || (IsType(head.MsgType, TMsgType::Envelope) && !waitKey.isEmpty())) {
            TUdpWaitEntry entry;
            entry.Key = TUdpWaitList::Key(waitKey, msgNo);
            entry.WaitKey = waitKey;
            entry.Text = text;
            entry.Head = head;
            // For example, an ack time-out of 5000 ms sets the deadline five seconds from now.
            entry.Deadline = TUdpClock::now() + std::chrono::milliseconds(ackTimeoutMs_.load());
            lists_->Wait.Add(std::move(entry));
        }
        // Counted before the push, so Handled can never overtake Queued.
        lists_->Queued.fetch_add(1);
        TUdpOutgoing out;
        out.Ip = destIp;
        out.Port = port;
        out.Params = TSendParams{channel, reserved, packing, msgNo};
        out.Body = std::move(body);
        lists_->Outgoing.Push(std::move(out));
    } catch (const std::exception& e) {
        // Nothing is queued; a chat message still times out through its wait entry.
        qCWarning(lcNet, "messaging: a message to %s could not be queued: %s", qPrintable(destIp), e.what());
    }
}

void TUdpObject::Send(const QString& destIp, const QByteArray& waitKey, const TMessage& message, qint32 msgNo,
                      quint8 packing, quint16 port, qint32 channel)
{
    // The reserved byte is always 0 on this path.
    Send(destIp, waitKey, port, channel, 0, packing, msgNo, message.Head, message.Font, message.User, message.Group,
         message.Text);
}

int TUdpObject::WaitingForAck() const { return lists_->Wait.Size(); }

int TUdpObject::Backlog() const
{
    std::lock_guard lock(backlogMutex_);
    return backlog_;
}

int TUdpObject::PendingFragmentGroups() const { return lists_->Fragments.GroupCount(); }

QStringList TUdpObject::BroadcastAddresses() const { return lists_->Broadcast.Snapshot(); }

// Polls every millisecond until the send thread has handled every queued message, meaning sent to
// the socket or abandoned, not acknowledged. With a zero timeout it returns true only if nothing
// is pending.
bool TUdpObject::Flush(std::chrono::milliseconds timeout)
{
    const auto deadline = TUdpClock::now() + timeout;
    while (lists_->Handled.load() < lists_->Queued.load()) {
        if (TUdpClock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace qem
