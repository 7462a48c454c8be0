// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small hand-made workbooks for the spreadsheet reader's tests and fuzz target:
// a stored (uncompressed) zip with the three parts an .xlsx reader needs, and a
// worksheet part built from cells at any reference with any declared dimension.
#include <QByteArray>
#include <QList>
#include <QPair>

#include <zlib.h>

namespace qem::test {

inline void ZipU16(QByteArray& b, quint32 v) { b.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); }
inline void ZipU32(QByteArray& b, quint32 v)
{
    ZipU16(b, v & 0xFFFF);
    ZipU16(b, v >> 16);
}

// A zip archive holding the entries uncompressed, with correct sizes and checksums.
inline QByteArray StoredZip(const QList<QPair<QByteArray, QByteArray>>& entries)
{
    QByteArray out, directory;
    for (const auto& [name, data] : entries) {
        const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
        const quint32 offset = quint32(out.size());
        QByteArray common;
        ZipU16(common, 20); // version needed
        ZipU16(common, 0); // flags
        ZipU16(common, 0); // stored
        ZipU32(common, 0); // time and date
        ZipU32(common, crc);
        ZipU32(common, quint32(data.size()));
        ZipU32(common, quint32(data.size()));
        ZipU16(common, quint32(name.size()));
        ZipU16(common, 0); // extra
        ZipU32(out, 0x04034b50u);
        out += common + name + data;
        ZipU32(directory, 0x02014b50u);
        ZipU16(directory, 20); // made by
        directory += common;
        ZipU16(directory, 0); // comment
        ZipU16(directory, 0); // disk
        ZipU16(directory, 0); // internal attributes
        ZipU32(directory, 0); // external attributes
        ZipU32(directory, offset);
        directory += name;
    }
    const quint32 directoryAt = quint32(out.size());
    out += directory;
    ZipU32(out, 0x06054b50u);
    ZipU16(out, 0);
    ZipU16(out, 0);
    ZipU16(out, quint32(entries.size()));
    ZipU16(out, quint32(entries.size()));
    ZipU32(out, quint32(directory.size()));
    ZipU32(out, directoryAt);
    ZipU16(out, 0);
    return out;
}

// An .xlsx file whose only worksheet has the given <sheetData> body.
inline QByteArray CraftedXlsx(const QByteArray& sheetData, const QByteArray& dimension = "A1")
{
    const QByteArray workbook = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                                "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                                "<sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
    const QByteArray rels = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                            "<Relationship Id=\"rId1\" "
                            "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                            "Target=\"worksheets/sheet1.xml\"/></Relationships>";
    const QByteArray sheet = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                             "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                             "<dimension ref=\""
        + dimension + "\"/><sheetData>" + sheetData + "</sheetData></worksheet>";
    return StoredZip(
        {{"xl/workbook.xml", workbook}, {"xl/_rels/workbook.xml.rels", rels}, {"xl/worksheets/sheet1.xml", sheet}});
}

// A column's letters ("A", "Z", "AA", ... "XFD") for a 0-based index.
inline QByteArray ColumnLetters(quint32 col)
{
    QByteArray letters;
    for (quint32 c = col + 1; c > 0; c = (c - 1) / 26) letters.prepend(char('A' + (c - 1) % 26));
    return letters;
}

// An inline-text cell at a 0-based row and column.
inline QByteArray TextCell(quint32 row, quint32 col, const QByteArray& text)
{
    return "<c r=\"" + ColumnLetters(col) + QByteArray::number(row + 1) + "\" t=\"inlineStr\"><is><t>" + text
        + "</t></is></c>";
}

} // namespace qem::test
