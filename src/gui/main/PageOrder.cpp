// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/main/PageOrder.h"

#include <algorithm>

namespace qem {

QList<int> ArrangePages(const QByteArray& winArray, const QList<int>& visiblePages)
{
    QList<int> remaining = visiblePages;
    // Sorting makes the unlisted pages follow in ascending number. Example: winArray "3,x,9,3,1"
    // with visible {2,1,3} places 3, skips x (no number), 9 (not visible) and the second 3
    // (already removed from remaining), places 1, then appends the leftover 2, giving 3,1,2.
    std::sort(remaining.begin(), remaining.end());
    QList<int> order;
    if (!winArray.trimmed().isEmpty()) {
        for (const QByteArray& entry : winArray.split(',')) {
            if (order.size() >= 9) break;
            bool ok = false;
            const int page = entry.trimmed().toInt(&ok);
            if (!ok || page < 1 || page > 9) continue;
            if (!remaining.contains(page)) continue;   // hidden, unknown or already placed
            remaining.removeOne(page);
            order.append(page);
        }
    }
    order.append(remaining);
    return order;
}

QList<int> MovePage(QList<int> order, int from, int to)
{
    // Out-of-range or equal positions return the order unchanged. QList::move shifts the pages
    // between, so moving 0 to 2 in 1,3,2 gives 3,2,1.
    if (from < 0 || to < 0 || from >= order.size() || to >= order.size() || from == to) return order;
    order.move(from, to);
    return order;
}

QByteArray WinArrayText(const QList<int>& order)
{
    QByteArray out;
    for (int page : order) {
        if (!out.isEmpty()) out += ',';
        out += QByteArray::number(page);
    }
    return out;
}

} // namespace qem
