#include "base/net/TUdpCSList.h"

#include <algorithm>

namespace qem {

// ---- TUdpWaitList ----

QString TUdpWaitList::Key(const QByteArray& waitKey, qint32 msgNo)
{
    return Key(waitKey, QByteArray::number(msgNo));
}

QString TUdpWaitList::Key(const QByteArray& waitKey, const QByteArray& msgNoText)
{
    return QString::fromLatin1(waitKey + ',' + msgNoText).toLower();
}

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

// ---- TUdpSeenTable ----

bool TUdpSeenTable::CheckAndRecord(const QString& ip, const QByteArray& senderMac, qint32 msgNo, quint16 fragNo)
{
    QString key = (ip + QLatin1Char(',') + QString::fromLatin1(senderMac)).toLower();
    QString token = QString::number(msgNo) + QLatin1Char('_') + QString::number(fragNo);
    std::lock_guard lock(mutex_);
    auto it = seen_.find(key);
    if (it == seen_.end()) {
        seen_.insert(key, std::deque<QString>{token});
        return false;
    }
    std::deque<QString>& tokens = *it;
    bool duplicate = std::find(tokens.begin(), tokens.end(), token) != tokens.end();
    tokens.push_back(token);
    if (int(tokens.size()) > kTokens) tokens.pop_front();
    return duplicate;
}

void TUdpSeenTable::Clear()
{
    std::lock_guard lock(mutex_);
    seen_.clear();
}

// ---- TUdpBroadcastList ----

void TUdpBroadcastList::Replace(const QStringList& addresses)
{
    std::lock_guard lock(mutex_);
    addresses_ = addresses;
}

QStringList TUdpBroadcastList::Snapshot() const
{
    std::lock_guard lock(mutex_);
    return addresses_;
}

} // namespace qem
