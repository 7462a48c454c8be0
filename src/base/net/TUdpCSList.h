#pragma once
// The six lists the messaging engine's threads share. Each list has its own
// lock, held only for one operation; no operation takes two locks. Entries
// change hands whole: whoever takes an entry owns it.
#include "base/net/Datagram.h"
#include "base/protocol/Records.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>

namespace qem {

using TUdpClock = std::chrono::steady_clock;

// A first-in, first-out queue whose consumer blocks until an entry arrives or
// the queue is closed.
template <typename T>
class TUdpQueue {
public:
    void Push(T entry)
    {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            entries_.push_back(std::move(entry));
        }
        ready_.notify_one();
    }

    // The oldest entry; waits for one. Nothing once the queue is closed.
    std::optional<T> Take()
    {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || !entries_.empty(); });
        if (closed_) return std::nullopt;
        T entry = std::move(entries_.front());
        entries_.pop_front();
        return entry;
    }

    // Wakes the consumer for good; later pushes are dropped.
    void Close()
    {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

    void Clear()
    {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

    int Size() const
    {
        std::lock_guard lock(mutex_);
        return int(entries_.size());
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> entries_;
    bool closed_ = false;
};

// A datagram as it arrived.
struct TUdpIncoming {
    QString Ip;
    quint16 Port = 0;
    QByteArray Data;
};

// A message waiting to be packed and sent.
struct TUdpOutgoing {
    QString Ip;
    quint16 Port = 0;
    TSendParams Params;
    QByteArray Body;
};

// A chat message or file offer waiting for its acknowledgement.
struct TUdpWaitEntry {
    QString Key;              // WaitKey + "," + MsgNo, lower case
    QByteArray WaitKey;
    QByteArray Text;
    TMsgHead Head;
    TUdpClock::time_point Deadline;
};

// The wait list: first in, first out; entries leave by acknowledgement (by key)
// or when the oldest one's deadline has passed.
class TUdpWaitList {
public:
    static QString Key(const QByteArray& waitKey, qint32 msgNo);
    static QString Key(const QByteArray& waitKey, const QByteArray& msgNoText);

    void Add(TUdpWaitEntry entry);
    bool Remove(const QString& key);
    // Waits until the oldest entry's deadline has passed and takes it; nothing
    // once the list is closed.
    std::optional<TUdpWaitEntry> TakeExpired();
    void Close();
    void Clear();
    int Size() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<TUdpWaitEntry> entries_;
    bool closed_ = false;
};

// Duplicate suppression: per source IP and sender key the last five tokens
// ("MsgNo_FragNo"), oldest first.
class TUdpSeenTable {
public:
    static constexpr int kTokens = 5;
    // Records the token and tells whether it was already among the stored ones.
    bool CheckAndRecord(const QString& ip, const QByteArray& senderMac, qint32 msgNo, quint16 fragNo);
    void Clear();

private:
    std::mutex mutex_;
    QHash<QString, std::deque<QString>> seen_;
};

// The broadcast addresses (x.y.z.255) of the host.
class TUdpBroadcastList {
public:
    void Replace(const QStringList& addresses);
    QStringList Snapshot() const;

private:
    mutable std::mutex mutex_;
    QStringList addresses_;
};

class TUdpCSList {
public:
    explicit TUdpCSList(qint64 fragmentExpiryMs = TFragmentTable::kExpiryMs) : Fragments(fragmentExpiryMs) {}

    TUdpQueue<TUdpIncoming> Incoming;
    TUdpQueue<TUdpOutgoing> Outgoing;
    TFragmentTable Fragments;
    TUdpWaitList Wait;
    TUdpSeenTable Seen;
    TUdpBroadcastList Broadcast;
    // Messages queued for sending and messages the send thread is done with;
    // equal when nothing waits to go out.
    std::atomic<quint64> Queued{0};
    std::atomic<quint64> Handled{0};
};

} // namespace qem
