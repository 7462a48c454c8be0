// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/protocol/TRecentContacts.h"

namespace qem {

void TRecentContacts::Add(const QByteArray& key, const QByteArray& name, bool isGroup, bool atEnd)
{
    // Any existing entry with the same key is removed first, so each key appears at most once and
    // a repeat moves rather than duplicates.
    for (qsizetype i = 0; i < entries_.size(); ++i) {
        if (entries_[i].Key == key) {
            entries_.removeAt(i);
            break;
        }
    }
    // The stored name and group flag come from this call, replacing the removed entry's; the list
    // is then cut back to kTreeSize (20) from the back.
    Entry e{key, name, isGroup};
    if (atEnd) entries_.append(e);
    else entries_.prepend(e);
    while (entries_.size() > kTreeSize) entries_.removeLast();
}

} // namespace qem
