// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The texts of the shared-file catalogue: the five categories, the size text of
// an entry and the catalogue text a copy sends in answer to a request (type 18).
// Plain functions over GBK bytes.
#include <QByteArray>
#include <QList>

namespace qem {

// The category tags: 0 is "all" (no category of its own), 1..5 the five lists.
enum class TShareCategory : int { All = 0, Office = 1, Soft = 2, Music = 3, Game = 4, Other = 5 };
constexpr int kShareCategoryCount = 5;

// The stored and sent text of a category ("办公共享" ... "其他共享"); "all" gives
// the category new entries get under it, "其他共享".
QByteArray ShareCategoryText(TShareCategory category);
// The category a text names; any other text (from an old file or a colleague) is
// "其他共享".
TShareCategory ShareCategoryOf(const QByteArray& text);
// The text a category is shown and filed under: one of the five.
inline QByteArray NormalShareCategory(const QByteArray& text) { return ShareCategoryText(ShareCategoryOf(text)); }

// The size text of an entry: "512B", "1.50K", "3.00M", "2.00G".
QByteArray FormatShareSize(qint64 bytes);

// One entry of a catalogue as it travels: category text, size text and the
// path on the owner's disk (wire form: GBK, '\'; a folder ends with '\').
struct TShareItem {
    QByteArray Category;
    QByteArray Size;
    QByteArray Path;
    bool operator==(const TShareItem&) const = default;
};

// The catalogue text: a quote, then per entry the category, size and path, each
// followed by quote-bar-quote.
QByteArray BuildCatalogueText(const QList<TShareItem>& items);
// Reads a catalogue text as a bar-delimited list with quoting, three items per
// entry; a last incomplete triple and entries without a path are dropped.
QList<TShareItem> ParseCatalogueText(const QByteArray& text);

// Whether a wire path names a folder (ends with '\').
bool IsShareFolderPath(const QByteArray& wirePath);
// The name a row shows: the file name, or a folder's last component.
QByteArray ShareDisplayName(const QByteArray& wirePath);

} // namespace qem

namespace qem {

// A name as the download panel shows it: a name longer than 34 bytes becomes its
// first 30 bytes (29 when the 30th byte begins a double-byte character) and "...".
QByteArray ShortShareName(const QByteArray& gbkName);

} // namespace qem
