// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The order of the page buttons on the main window's strip. A page is known by
// its number (1 friends, 2 recent, 3 groups, 4 desktop, 6 extensions, 7 phone
// book); the order is saved as S_WinArray, the page numbers comma-separated in
// position order ("1,3,2,4,7,6").
#include <QByteArray>
#include <QList>

namespace qem {

enum TPage : int {
    kPageFriends = 1,
    kPageRecent = 2,
    kPageGroups = 3,
    kPageDesktop = 4,
    kPageExtensions = 6,
    kPagePhoneBook = 7,
};

// The position order of the visible pages: first those listed in winArray, in
// the listed order (entries that are no number from 1 to 9, pages that are not
// visible and repeats are skipped; at most nine are placed this way), then the
// remaining visible pages by ascending number. An empty list gives ascending order.
QList<int> ArrangePages(const QByteArray& winArray, const QList<int>& visiblePages);

// The order after dragging the button at position `from` onto the one at `to`
// (0-based): the dragged page takes the target's place and every page between
// moves one step towards the dragged page's old place.
QList<int> MovePage(QList<int> order, int from, int to);

// "1,3,2,4,7,6"
QByteArray WinArrayText(const QList<int>& order);

} // namespace qem
