// SPDX-License-Identifier: GPL-3.0-or-later
// Workbooks whose cells sit anywhere and whose declared dimensions say anything:
// the rows read are never more than the cell bound, all of one width, and end at
// the last row and column that hold something (what a file declares decides
// nothing). Input: a mode byte (even: .xlsx, odd: .xls), declared rows (u32) and
// columns (u16), then cells as row (u32) and column (u16), little-endian.
#include "base/phonebook/Spreadsheet.h"
#include "support/CraftedSheets.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

quint32 U32(const uint8_t* p) { return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24; }
quint16 U16(const uint8_t* p) { return quint16(p[0] | p[1] << 8); }

// The BIFF stream with its DIMENSIONS record claiming rows x columns.
QByteArray WithDimensions(QByteArray stream, quint32 rows, quint16 columns)
{
    for (qsizetype at = 0; at + 4 <= stream.size();) {
        const quint16 type = quint16(quint8(stream[at]) | quint8(stream[at + 1]) << 8);
        const quint16 size = quint16(quint8(stream[at + 2]) | quint8(stream[at + 3]) << 8);
        if (type == 0x0200 && size >= 14) {
            for (int i = 0; i < 4; ++i) stream[at + 8 + i] = char((rows >> (8 * i)) & 0xFF);
            stream[at + 14] = char(columns & 0xFF);
            stream[at + 15] = char(columns >> 8);
            break;
        }
        at += 4 + size;
    }
    return stream;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    if (!dir.isValid() || size < 7) return 0;
    const bool xls = data[0] & 1;
    // An .xls is read in a child that walks the declared rectangle cell by cell;
    // under the fuzzing sanitizers the whole BIFF8 sheet takes many seconds (the
    // unit tests declare it whole), so here the declared sizes stay small.
    const quint32 declaredRows = xls ? U32(data + 1) % 2048 : U32(data + 1);
    const quint16 declaredColumns = xls ? U16(data + 5) % 300 : U16(data + 5);
    QByteArray sheetData;
    qem::TSheetRows written;
    for (size_t at = 7; at + 6 <= size && at < 7 + 6 * 64; at += 6) {
        quint32 row = U32(data + at);
        quint16 col = U16(data + at + 4);
        if (xls) {
            row %= 4096;
            col %= 256;
            while (written.size() <= qsizetype(row)) written.append(QStringList());
            QStringList& r = written[row];
            while (r.size() <= col) r.append(QString());
            r[col] = QStringLiteral("x");
        } else {
            row %= 1048580; // a little past the last row a sheet may have
            col %= 16390; // and past the last column
            sheetData +=
                "<row r=\"" + QByteArray::number(row + 1) + "\">" + qem::test::TextCell(row, col, "x") + "</row>";
        }
    }
    const QString path = dir.filePath(xls ? QStringLiteral("in.xls") : QStringLiteral("in.xlsx"));
    if (xls) {
        if (!qem::WriteBiffWorkbook(
                path, WithDimensions(qem::BiffWorkbookStream(written), declaredRows, declaredColumns), nullptr))
            return 0;
    } else {
        const QByteArray dimension =
            "A1:" + qem::test::ColumnLetters(declaredColumns) + QByteArray::number(declaredRows);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(qem::test::CraftedXlsx(sheetData, dimension));
        f.close();
    }
    qem::TSheetRows rows;
    if (!qem::ReadSheet(path, rows, nullptr) || rows.isEmpty()) return 0;
    const qsizetype width = rows.first().size();
    if (rows.size() * width > qem::kMaxSheetCells) std::abort();
    bool lastRowHolds = false, lastColumnHolds = false;
    for (const QStringList& row : rows) {
        if (row.size() != width) std::abort();
        if (!row.isEmpty() && !row.last().isEmpty()) lastColumnHolds = true;
    }
    for (const QString& cell : rows.last()) lastRowHolds = lastRowHolds || !cell.isEmpty();
    if (!lastRowHolds || !lastColumnHolds) std::abort();
    return 0;
}
