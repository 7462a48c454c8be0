// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/chat/PictureNumbers.h"

#include "base/chat/ChatCompose.h"

namespace qem {

// Records the path and numbers it by its position: the first call appends at size 1 and returns
// kFirstInsertedPictureNumber + 0, and the third returns kFirstInsertedPictureNumber + 2.
int TInsertedPictures::Add(const QString& sourcePath)
{
    paths_.append(sourcePath);
    return kFirstInsertedPictureNumber + int(paths_.size()) - 1;
}

QString TInsertedPictures::PathOf(int number) const
{
    // The subtraction is done in qsizetype, so it cannot overflow int. Any number below the first
    // inserted number, or past the last one added, gives an empty path.
    const qsizetype index = qsizetype(number) - kFirstInsertedPictureNumber;
    if (index < 0 || index >= paths_.size()) return {};
    return paths_[index];
}

TInsertedPictures& ProgramInsertedPictures()
{
    static TInsertedPictures pictures;
    return pictures;
}

int TFacePages::PageBase(int page)
{
    // Page 1, and any page number below it, maps to base 0.
    if (page <= 1) return 0;
    // Page 2 gives 9895 + 105 = 10000 and page 3 gives 10105, so each custom page follows the
    // previous one without a gap.
    return 9895 + (page - 1) * kPerPage;
}

int TFacePages::CellAt(const QPoint& point)
{
    if (point.x() < 0 || point.y() < 0 || point.x() >= kWidth || point.y() >= kHeight) return -1;
    // Rows and columns come from integer division. For example, point (65, 30) is in row 1 and
    // column 2, so the cell is 1 * 15 + 2 = 17.
    return (point.y() / kCellHeight) * kColumns + point.x() / kCellWidth;
}

int TFacePages::NumberAt(int page, const QPoint& point)
{
    const int cell = CellAt(point);
    return cell < 0 ? -1 : PageBase(page) + cell;
}

QRect TFacePages::CellRect(int cell)
{
    // The cell is not range-checked here, so cells past 104 give rectangles below the grid.
    const int c = cell % kColumns, r = cell / kColumns;
    return QRect(c * kCellWidth, r * kCellHeight, kCellWidth, kCellHeight);
}

QRect TFacePages::PictureRect(int cell)
{
    const int c = cell % kColumns, r = cell / kColumns;
    return QRect(QPoint(c * kCellWidth + 2, r * kCellHeight + 2), QPoint(c * kCellWidth + 29, r * kCellHeight + 28));
}

std::pair<int, int> TFacePages::CustomPlace(int number)
{
    if (number < kFirstCustomFaceNumber || number >= kFirstInsertedPictureNumber) return {0, -1};
    const int offset = number - kFirstCustomFaceNumber;
    // For example, an offset of 107 from the first custom number gives page 2 + 1 = 3 and cell 2.
    return {2 + offset / kPerPage, offset % kPerPage};
}

TFaceSlot TFacePages::Add(const QString& path)
{
    // When no slot is free, the next custom page is added and all 105 of its slots are queued in
    // cell order. Taking from the front therefore fills the lowest free number first.
    if (free_.isEmpty()) {
        ++customPages_;
        const int page = 1 + customPages_;
        const int base = PageBase(page);
        for (int cell = 0; cell < kPerPage; ++cell) free_.append({page, base + cell});
    }
    const TFaceSlot slot = free_.takeFirst();
    files_.insert(slot.Number, path);
    return slot;
}

} // namespace qem
