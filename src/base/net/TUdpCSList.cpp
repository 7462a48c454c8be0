// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/net/TUdpCSList.h"

#include <algorithm>

namespace qem {

// ---- TUdpWaitList ----

QString TUdpWaitList::Key(const QByteArray& waitKey, qint32 msgNo)
{
    return Key(waitKey, QByteArray::number(msgNo));
}

// Lower-casing lets the key built at send time from the numeric msgNo match the one rebuilt from
// an acknowledgement's text; for example, waitKey "Ab" with msgNo 12 gives "ab,12" on both sides.
QString TUdpWaitList::Key(const QByteArray& waitKey, const QByteArray& msgNoText)
{
    return QString::fromLatin1(waitKey + ',' + msgNoText).toLower();
}

// After Close() the entry is dropped without notice. Appending to the back never changes the front
// entry's deadline, which is what TakeExpired sleeps on.
void TUdpWaitList::Add(TUdpWaitEntry entry)
{
    bool wasEmpty;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        wasEmpty = entries_.empty();
        entries_.push_back(std::move(entry));
    }
    // Only a new oldest entry changes what the waiting thread waits for.
    if (wasEmpty) changed_.notify_all();
}

// Linear search that erases only the first match. It returns false for an unknown key, or for one
// TakeExpired already took because its deadline passed.
bool TUdpWaitList::Remove(const QString& key)
{
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->Key == key) {
            entries_.erase(it);
            return true;
        }
    }
    return false;
}

std::optional<TUdpWaitEntry> TUdpWaitList::TakeExpired()
{
    std::unique_lock lock(mutex_);
    // Each wake-up re-checks closed_ and the front entry from scratch, so spurious wake-ups,
    // Close() and a front entry removed by Remove() are all handled the same way. An entry is only
    // taken after every entry in front of it has left.
    for (;;) {
        if (closed_) return std::nullopt;
        if (entries_.empty()) {
            changed_.wait(lock);
            continue;
        }
        // Entries are added in sending order, so the oldest expires first. An
        // acknowledgement may remove it meanwhile: then look again.
        TUdpClock::time_point deadline = entries_.front().Deadline;
        if (TUdpClock::now() >= deadline) {
            TUdpWaitEntry entry = std::move(entries_.front());
            entries_.pop_front();
            return entry;
        }
        changed_.wait_until(lock, deadline);
    }
}

// Entries stay in the list; only Clear() drops them.
void TUdpWaitList::Close()
{
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

void TUdpWaitList::Clear()
{
    std::lock_guard lock(mutex_);
    entries_.clear();
}

int TUdpWaitList::Size() const
{
    std::lock_guard lock(mutex_);
    return int(entries_.size());
}

// ---- TUdpIncomingQueue ----

bool TUdpIncomingQueue::Push(TUdpIncoming entry)
{
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        const qint64 size = entry.Data.size();
        // Both totals are checked before the per-sender share. For example, with the default
        // limits, 16 MiB less 100 bytes already queued rejects a 200-byte datagram whatever its
        // sender.
        if (int(entries_.size()) >= limits_.Entries || bytes_ + size > limits_.Bytes) return false;
        int& mine = perSender_[entry.Ip];
        if (mine >= limits_.SenderEntries) return false;
        ++mine;
        bytes_ += size;
        entries_.push_back(std::move(entry));
    }
    ready_.notify_one();
    return true;
}

std::optional<TUdpIncoming> TUdpIncomingQueue::Take()
{
    std::unique_lock lock(mutex_);
    // Once closed, nothing is returned even if entries remain.
    ready_.wait(lock, [&] { return closed_ || !entries_.empty(); });
    if (closed_) return std::nullopt;
    TUdpIncoming entry = std::move(entries_.front());
    entries_.pop_front();
    bytes_ -= entry.Data.size();
    auto it = perSender_.find(entry.Ip);
    // The per-sender count is erased when it reaches zero, so perSender_ holds only addresses that
    // still have datagrams queued.
    if (it != perSender_.end() && --*it <= 0) perSender_.erase(it);
    return entry;
}

void TUdpIncomingQueue::Close()
{
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        entries_.clear();
        perSender_.clear();
        bytes_ = 0;
    }
    ready_.notify_all();
}

int TUdpIncomingQueue::Size() const
{
    std::lock_guard lock(mutex_);
    return int(entries_.size());
}

qint64 TUdpIncomingQueue::Bytes() const
{
    std::lock_guard lock(mutex_);
    return bytes_;
}

// ---- TUdpSeenTable ----

bool TUdpSeenTable::CheckAndRecord(const QString& ip, const QByteArray& senderMac, qint32 msgNo, quint16 fragNo,
                                   TUdpClock::time_point now)
{
    // Source IP and sender key are joined with a comma and lower-cased, so case differences in
    // either do not make a new sender.
    const QString key = (ip + QLatin1Char(',') + QString::fromLatin1(senderMac)).toLower();
    // Packs msgNo as unsigned 32 bits above the 16-bit fragNo; for example, msgNo 3 and fragNo 2
    // give 3 * 65536 + 2 = 196610.
    const qint64 token = (qint64(quint32(msgNo)) << 16) | fragNo;
    std::lock_guard lock(mutex_);
    auto it = seen_.find(key);
    if (it == seen_.end()) {
        // Evicts least recently heard senders until there is room, so the table never grows beyond
        // maxSenders_ keys.
        while (!recency_.empty() && int(seen_.size()) >= maxSenders_) {
            seen_.remove(recency_.front());
            recency_.pop_front();
        }
        recency_.push_back(key);
        Entry e;
        e.tokens.push_back(token);
        e.last = now;
        // The stored list iterator stays valid across splice, so marking the sender as recent
        // needs no search.
        e.use = std::prev(recency_.end());
        seen_.insert(key, std::move(e));
        return false;
    }
    Entry& e = *it;
    recency_.splice(recency_.end(), recency_, e.use);
    e.last = now;
    // A duplicate is still appended, so it can fill two of the five slots. The sixth token pushes
    // out the oldest.
    bool duplicate = std::find(e.tokens.begin(), e.tokens.end(), token) != e.tokens.end();
    e.tokens.push_back(token);
    if (int(e.tokens.size()) > kTokens) e.tokens.pop_front();
    return duplicate;
}

int TUdpSeenTable::Expire(TUdpClock::time_point now)
{
    std::lock_guard lock(mutex_);
    int removed = 0;
    // Walks from the least recently heard key and stops at the first one heard within
    // kForgetAfter. This relies on recency_ following the order of `last`, which holds while `now`
    // rises from call to call.
    while (!recency_.empty()) {
        auto it = seen_.find(recency_.front());
        if (it != seen_.end() && now - it->last <= kForgetAfter) break;
        if (it != seen_.end()) seen_.erase(it);
        recency_.pop_front();
        ++removed;
    }
    return removed;
}

int TUdpSeenTable::Size() const
{
    std::lock_guard lock(mutex_);
    return int(seen_.size());
}

void TUdpSeenTable::Clear()
{
    std::lock_guard lock(mutex_);
    // Both containers are cleared together, since every Entry holds an iterator into recency_.
    seen_.clear();
    recency_.clear();
}

// ---- TUdpBroadcastList ----

void TUdpBroadcastList::Replace(const QStringList& addresses)
{
    std::lock_guard lock(mutex_);
    addresses_ = addresses;
}

// Returns a copy, so callers iterate without holding the lock.
QStringList TUdpBroadcastList::Snapshot() const
{
    std::lock_guard lock(mutex_);
    return addresses_;
}

} // namespace qem
