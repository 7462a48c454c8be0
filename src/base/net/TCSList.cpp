// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/net/TCSList.h"

namespace qem {

bool TCSList::Add(Entry entry)
{
    std::unique_lock lock(mutex_);
    const std::int64_t bytes = entry.buffer.size();
    // An empty queue takes any entry, even one larger than maxQueued_, which would otherwise wait
    // forever.
    changed_.wait(lock, [&] { return closed_ || entries_.empty() || (queued_ + bytes <= maxQueued_ && entries_.size() < maxEntries_);
    });
    if (closed_) return false;
    queued_ += bytes;
    entries_.push_back(std::move(entry));
    changed_.notify_all();
    return true;
}

bool TCSList::Take(Entry& entry)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || !entries_.empty(); });
    if (closed_) return false;
    entry = std::move(entries_.front());
    entries_.pop_front();
    // The moved buffer keeps its size, so this subtracts exactly what Add counted.
    queued_ -= entry.buffer.size();
    // Wakes any Add waiting for room.
    changed_.notify_all();
    return true;
}

void TCSList::Recycle(QByteArray buffer)
{
    // Emptied before taking the lock so the lock is held briefly; buffers without capacity are not
    // kept.
    buffer.resize(0);   // keeps the capacity
    std::lock_guard lock(mutex_);
    if (!closed_ && spares_.size() < maxSpares_ && buffer.capacity() > 0) spares_.push_back(std::move(buffer));
}

QByteArray TCSList::Spare()
{
    std::lock_guard lock(mutex_);
    if (spares_.empty()) return {};
    QByteArray buffer = std::move(spares_.front());
    spares_.pop_front();
    return buffer;
}

void TCSList::Close()
{
    std::lock_guard lock(mutex_);
    closed_ = true;
    // Dropping entries and resetting queued_ leaves nothing behind, and notify_all wakes Add and
    // Take so both see closed_.
    spares_.clear();
    entries_.clear();
    queued_ = 0;
    changed_.notify_all();
}

} // namespace qem
