// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The recent conversations, newest first: the menu shows the first 10, the
// recent tree the first 20.
#include <QByteArray>
#include <QList>

namespace qem {

class TRecentContacts {
public:
    static constexpr int kMenuSize = 10;
    static constexpr int kTreeSize = 20;
    struct Entry {
        QByteArray Key;
        QByteArray Name;
        bool IsGroup = false;
        QByteArray Text() const { return Name + '(' + Key + ')'; }
        bool operator==(const Entry&) const = default;
    };

    // atEnd: loading at start appends in store order; afterwards a conversation
    // moves to the front (an existing entry of the same key is removed first).
    void Add(const QByteArray& key, const QByteArray& name, bool isGroup, bool atEnd = false);
    const QList<Entry>& Entries() const { return entries_; }
    QList<Entry> MenuEntries() const { return entries_.mid(0, kMenuSize); }
    void Clear() { entries_.clear(); }

private:
    QList<Entry> entries_;
};

} // namespace qem
