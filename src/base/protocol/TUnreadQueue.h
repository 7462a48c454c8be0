// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Conversations with messages waiting to be read, in order of first arrival.
// One entry per conversation: its key (user key or group ID), the display name,
// the number of waiting messages and whom the conversation is with.
#include "base/protocol/TConversationKind.h"

#include <QByteArray>
#include <QList>

namespace qem {

class TUnreadQueue {
public:
    struct Entry {
        QByteArray Key;
        QByteArray Name;
        int Count = 0;
        TConversationKind Kind = TConversationKind::User;
        QByteArray Text() const;   // name + "(" + count + ")"
    };

    // Adds one waiting message; true when the conversation was not queued yet.
    bool Add(const QByteArray& key, TConversationKind kind, const QByteArray& name);
    bool Remove(const QByteArray& key);
    void Clear() { entries_.clear(); }
    bool Contains(const QByteArray& key) const { return indexOf(key) >= 0; }
    const Entry* Find(const QByteArray& key) const;
    const Entry* Oldest() const { return entries_.isEmpty() ? nullptr : &entries_.front(); }
    bool IsEmpty() const { return entries_.isEmpty(); }
    const QList<Entry>& Entries() const { return entries_; }

    // One line per entry: the name padded to 15 bytes, "(" count ")", "\n\r";
    // the application title when nothing waits.
    QByteArray HintText(const QByteArray& title) const;

private:
    qsizetype indexOf(const QByteArray& key) const;
    QList<Entry> entries_;
};

} // namespace qem
