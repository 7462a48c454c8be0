// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/protocol/TUnreadQueue.h"

namespace qem {

QByteArray TUnreadQueue::Entry::Text() const
{
    // For example an entry named "ab" with Count 3 gives "ab(3)".
    return Name + '(' + QByteArray::number(Count) + ')';
}

// Linear search by key, -1 when absent; keys are unique because Add never appends a key that is
// already queued.
qsizetype TUnreadQueue::indexOf(const QByteArray& key) const
{
    for (qsizetype i = 0; i < entries_.size(); ++i)
        if (entries_[i].Key == key) return i;
    return -1;
}

bool TUnreadQueue::Add(const QByteArray& key, TConversationKind kind, const QByteArray& name)
{
    qsizetype i = indexOf(key);
    // An already queued conversation keeps its place in arrival order; only its count grows and
    // its name is refreshed.
    if (i >= 0) {
        entries_[i].Count += 1;
        entries_[i].Name = name;
        return false;
    }
    // New conversations go to the back, so the front is always the oldest waiting one, as Oldest()
    // reports.
    entries_.append({key, name, 1, kind});
    return true;
}

bool TUnreadQueue::Remove(const QByteArray& key)
{
    qsizetype i = indexOf(key);
    if (i < 0) return false;
    entries_.removeAt(i);
    return true;
}

const TUnreadQueue::Entry* TUnreadQueue::Find(const QByteArray& key) const
{
    qsizetype i = indexOf(key);
    // The pointer points into the list and stays valid only until the next Add, Remove or Clear.
    return i < 0 ? nullptr : &entries_[i];
}

QByteArray TUnreadQueue::HintText(const QByteArray& title) const
{
    if (entries_.isEmpty()) return title;
    QByteArray out;
    for (const Entry& e : entries_) {
        QByteArray name = e.Name;
        // Shorter names are padded with spaces and longer ones kept whole: "ab" with 2 waiting
        // becomes "ab", 13 spaces, then "(2)\n\r".
        if (name.size() < 15) name += QByteArray(15 - name.size(), ' ');
        out += name + '(' + QByteArray::number(e.Count) + ")\n\r";
    }
    return out;
}

} // namespace qem
