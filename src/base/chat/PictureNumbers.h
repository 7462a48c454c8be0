// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The numbers of pictures in compose boxes (see ChatCompose.h): the pictures
// inserted from files, the clipboard or captures, and the custom emoticon pages
// of the picker.
#include <QHash>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

namespace qem {

// The inserted-picture map: 100000 + n is the n-th picture inserted since the
// start, numbers are never reused.
class TInsertedPictures {
public:
    // Records the source file of a new picture and returns its number.
    int Add(const QString& sourcePath);
    // The source file of an inserted picture number, empty when unknown.
    QString PathOf(int number) const;
    int Count() const { return int(paths_.size()); }

private:
    QList<QString> paths_;
};

// The one map of the running program (UI thread only).
TInsertedPictures& ProgramInsertedPictures();

// A custom emoticon's place: the page (2, 3, ...) and its number.
struct TFaceSlot {
    int Page = 0;
    int Number = 0;
    bool operator==(const TFaceSlot&) const = default;
};

// The pages of the emoticon picker. Page 1 holds the built-in emoticons (base 0,
// the picked emoticon number is cell + 1); custom page k (k >= 2) has base
// 9895 + (k - 1) * 105, so page 2 holds 10000..10104. A page is a grid of 15 x 7
// cells of 30 x 29 pixels.
class TFacePages {
public:
    static constexpr int kColumns = 15;
    static constexpr int kRows = 7;
    static constexpr int kCellWidth = 30;
    static constexpr int kCellHeight = 29;
    static constexpr int kPerPage = kColumns * kRows;
    static constexpr int kWidth = kColumns * kCellWidth;    // 450
    static constexpr int kHeight = kRows * kCellHeight;     // 203

    static int PageBase(int page);
    // The cell index (0..104) under a point of the page area, -1 outside.
    static int CellAt(const QPoint& point);
    // The number under a point of a page: base + row * 15 + column; -1 outside.
    static int NumberAt(int page, const QPoint& point);
    // The cell's rectangle and the rectangle a custom picture is drawn into
    // ((c * 30 + 2, r * 29 + 2) to (c * 30 + 29, r * 29 + 28), inclusive).
    static QRect CellRect(int cell);
    static QRect PictureRect(int cell);
    // The page and cell of a custom number; {0, -1} for numbers of no custom page.
    static std::pair<int, int> CustomPlace(int number);

    // Number of pages, page 1 included.
    int PageCount() const { return 1 + customPages_; }
    // Puts a file on the first free slot, adding a page when none is free.
    TFaceSlot Add(const QString& path);
    // The file of a custom number; empty when the slot is free or no slot.
    QString PathOf(int number) const { return files_.value(number); }
    int Count() const { return int(files_.size()); }

private:
    int customPages_ = 0;
    QList<TFaceSlot> free_;
    QHash<int, QString> files_;
};

} // namespace qem
