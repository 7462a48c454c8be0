// SPDX-License-Identifier: GPL-3.0-or-later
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
#include <list>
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

// The incoming queue: first in, first out, bounded in entries and bytes (each
// datagram counted at its own size), and one sender address may hold at most a
// quarter of the entries, so a flood from one address leaves room for everyone
// else. What does not fit is dropped, as a full socket buffer would drop it.
class TUdpIncomingQueue {
public:
    struct Limits {
        int Entries = 8192;
        qint64 Bytes = 16 << 20;
        int SenderEntries = 2048;
    };
    TUdpIncomingQueue() = default;
    explicit TUdpIncomingQueue(Limits limits) : limits_(limits) {}

    // False when the entry was dropped (full, or its sender's share used up, or closed).
    bool Push(TUdpIncoming entry);
    std::optional<TUdpIncoming> Take();
    void Close();
    int Size() const;
    qint64 Bytes() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<TUdpIncoming> entries_;
    QHash<QString, int> perSender_;
    qint64 bytes_ = 0;
    bool closed_ = false;
    const Limits limits_{};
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
// ("MsgNo_FragNo"), oldest first. Any peer can invent sender keys, so the table
// holds at most kMaxSenders of them: the one heard of least recently goes
// first, and housekeeping forgets those silent for ten minutes (a repeat comes
// within seconds of the original).
class TUdpSeenTable {
public:
    static constexpr int kTokens = 5;
    static constexpr int kMaxSenders = 8192;
    static constexpr auto kForgetAfter = std::chrono::minutes(10);

    explicit TUdpSeenTable(int maxSenders = kMaxSenders) : maxSenders_(maxSenders) {}
    // Records the token and tells whether it was already among the stored ones.
    bool CheckAndRecord(const QString& ip, const QByteArray& senderMac, qint32 msgNo, quint16 fragNo,
                        TUdpClock::time_point now = TUdpClock::now());
    // Forgets senders last heard of more than kForgetAfter before now.
    int Expire(TUdpClock::time_point now = TUdpClock::now());
    int Size() const;
    void Clear();

private:
    struct Entry {
        std::deque<qint64> tokens;
        TUdpClock::time_point last;
        std::list<QString>::iterator use;
    };
    const int maxSenders_;
    mutable std::mutex mutex_;
    QHash<QString, Entry> seen_;
    std::list<QString> recency_;   // keys, least recently heard of first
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

    TUdpIncomingQueue Incoming;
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
