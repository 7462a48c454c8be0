// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The spreadsheet files of the phone book and the extension list: one worksheet
// read as the texts a person sees in its cells, and one worksheet of texts written
// as an Excel 97-2003 workbook (.xls, BIFF8 in an OLE2 compound file) or an Excel
// 2007 workbook (.xlsx). No spreadsheet program is needed for either direction.
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace qem {

using TSheetRows = QList<QStringList>;

enum class TSheetFormat { Xls = 1, Xlsx = 2 };

// The format named by the file's extension (any case), none for other files.
std::optional<TSheetFormat> SheetFormatOf(const QString& path);
QString SheetSuffix(TSheetFormat format);   // ".xls" or ".xlsx"

// A worksheet of more cells than this (rows up to the last one holding something,
// times columns up to the last one holding something) is refused.
constexpr qsizetype kMaxSheetCells = qsizetype(1) << 20;

// Reads the worksheet called "Sheet1" (any case), else the first one. Numbers are
// read as the digits shown (13800138000, 8001, 0.5), dates as "yyyy-MM-dd" (with
// " hh:mm:ss" when the cell shows a time), truth values as TRUE and FALSE. There
// are as many rows as up to the last one holding a cell, all as long as the
// longest (missing cells empty); sizes the file declares decide nothing. .xls
// files are parsed in a confined child process, so a damaged file fails the read
// and never the program. On failure returns false with a reason for the log and
// for the user.
bool ReadSheet(const QString& path, TSheetRows& rows, QString* error);

// Writes the rows as text cells of one worksheet "Sheet1". The file is replaced.
bool WriteSheet(const QString& path, TSheetFormat format, const TSheetRows& rows, QString* error);

// The body of an .xls workbook (the BIFF8 "Workbook" stream) holding the rows as
// text cells; exposed for the tests of the writer.
QByteArray BiffWorkbookStream(const TSheetRows& rows);
// Writes a "Workbook" stream as an .xls file (an OLE2 compound file); exposed for
// the tests of the reader, which hand it streams of their own.
bool WriteBiffWorkbook(const QString& path, QByteArray stream, QString* error);

} // namespace qem
