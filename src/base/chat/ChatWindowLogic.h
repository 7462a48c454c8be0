// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Arithmetic of the conversation windows that needs no window: the history pane's
// pages and the cascade in which new windows open.
#include <QPoint>
#include <QSize>
#include <QString>

#include <optional>

namespace qem {

// The history pane shows one day's rows 30 at a time; pages count from 1.
struct THistoryPages {
    static constexpr int kPageSize = 30;

    // rows / 30 rounded up.
    static int PageCount(qsizetype rows);
    // The rows of page p (1 <= p <= PageCount) as [first, end) indexes; empty
    // (first == end) for a page outside.
    static std::pair<qsizetype, qsizetype> RowRange(int page, qsizetype rows);

    enum class Move { First, Previous, Next, Last };
    // The page a paging button leads to, or 0 when it does nothing (no pages, or
    // the page would not change or leave 1..count).
    static int MoveTo(Move move, int current, int count);

    // "第" + p + "页/共" + count + "页".
    static QString Label(int page, int count);
};

// Where a new conversation window opens. last is the top-left of the most
// recently opened window that is still open (none: centre on the screen). The
// window goes 15 right and 30 down from it when it then stays clear of the
// screen's right and bottom edges (L + width + 15 < screen width and
// T + height + 30 < screen height), else at (15, 30).
QPoint CascadePosition(const std::optional<QPoint>& last, const QSize& window, const QSize& screen);

} // namespace qem
