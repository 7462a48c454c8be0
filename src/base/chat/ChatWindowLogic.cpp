// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/chat/ChatWindowLogic.h"

namespace qem {

int THistoryPages::PageCount(qsizetype rows)
{
    if (rows <= 0) return 0;
    // The count is rounded up: 61 rows give (61 + 29) / 30 = 3 pages.
    return int((rows + kPageSize - 1) / kPageSize);
}

std::pair<qsizetype, qsizetype> THistoryPages::RowRange(int page, qsizetype rows)
{
    // Page 3 of 61 rows gives [60, 61), because the end is clamped to the row count.
    if (page < 1 || page > PageCount(rows)) return {0, 0};
    const qsizetype first = qsizetype(page - 1) * kPageSize;
    return {first, std::min<qsizetype>(first + kPageSize, rows)};
}

int THistoryPages::MoveTo(Move move, int current, int count)
{
    if (count <= 0) return 0;
    int target = current;
    switch (move) {
    case Move::First: target = 1; break;
    case Move::Previous: target = current - 1; break;
    case Move::Next: target = current + 1; break;
    case Move::Last: target = count; break;
    }
    // For example, Next on the last page targets count + 1, and First on page 1 targets the
    // current page; both return 0.
    if (target < 1 || target > count || target == current) return 0;
    return target;
}

QString THistoryPages::Label(int page, int count)
{
    return QStringLiteral("第%1页/共%2页").arg(page).arg(count);
}

QPoint CascadePosition(const std::optional<QPoint>& last, const QSize& window, const QSize& screen)
{
    if (!last) return QPoint((screen.width() - window.width()) / 2, (screen.height() - window.height()) / 2);
    // Example: with last at (100,100), a 400x300 window and a 1024x768 screen, 515 < 1024 and 430
    // < 768, so the window opens at (115,130).
    if (last->x() + window.width() + 15 < screen.width() && last->y() + window.height() + 30 < screen.height())
        return QPoint(last->x() + 15, last->y() + 30);
    return QPoint(15, 30);
}

} // namespace qem
