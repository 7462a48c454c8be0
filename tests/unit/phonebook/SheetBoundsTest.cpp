// SPDX-License-Identifier: GPL-3.0-or-later
// Spreadsheets that declare more than they hold: a few bytes naming a far row, a
// wide row or huge dimensions give the rows the cells really fill, and a sheet
// whose filled rectangle passes the cell bound is refused as a file that cannot be
// opened. Damaged .xls files fail in the reader's child, never in this process.
#include "support/CraftedSheets.h"
#include "support/TestSupport.h"

#include "base/phonebook/Spreadsheet.h"
#include "base/phonebook/TPhoneBook.h"
#include "base/store/TDMOperate.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace qem::test {
namespace {

QString Fixture(const char* name)
{
    return sourceDir() + QStringLiteral("/tests/unit/phonebook/sheets/") + QString::fromUtf8(name);
}

// The BIFF stream of the rows with its DIMENSIONS record claiming rows x columns.
QByteArray WithDimensions(QByteArray stream, quint32 rows, quint16 columns)
{
    for (qsizetype at = 0; at + 4 <= stream.size();) {
        const quint16 type = quint16(quint8(stream[at]) | quint8(stream[at + 1]) << 8);
        const quint16 size = quint16(quint8(stream[at + 2]) | quint8(stream[at + 3]) << 8);
        if (type == 0x0200) {
            for (int i = 0; i < 4; ++i) stream[at + 8 + i] = char((rows >> (8 * i)) & 0xFF);
            stream[at + 14] = char(columns & 0xFF);
            stream[at + 15] = char(columns >> 8);
            return stream;
        }
        at += 4 + size;
    }
    ADD_FAILURE() << "no DIMENSIONS record";
    return stream;
}

// A <row> holding the cells.
QByteArray Row(quint32 row, const QByteArray& cells)
{
    return "<row r=\"" + QByteArray::number(row + 1) + "\">" + cells + "</row>";
}

TEST(SheetBounds, RowsAndColumnsAreWhatTheCellsFill)
{
    TempHome dir;
    const QByteArray a1b2 = Row(0, TextCell(0, 0, "a")) + Row(1, TextCell(1, 1, "b"));
    struct Case {
        const char* name;
        QByteArray xlsx;
        qsizetype rows, width; // -1: refused
    };
    const Case cases[] = {
        {"declared dimension of the whole sheet", CraftedXlsx(a1b2, "A1:XFD1048576"), 2, 2},
        {"empty rows and empty cells far away",
         CraftedXlsx(
             a1b2
             + "<row r=\"1048576\"><c r=\"XFD1048576\"/></row><row r=\"900000\"><c r=\"ZZ900000\"><v></v></c></row>"),
         2, 2},
        {"one far row, one column (the bound itself)",
         CraftedXlsx(Row(0, TextCell(0, 0, "a")) + Row(1048575, TextCell(1048575, 0, "z"))), 1048576, 1},
        {"one wide row", CraftedXlsx(Row(0, TextCell(0, 16383, "w"))), 1, 16384},
        {"wide row and far row", CraftedXlsx(Row(0, TextCell(0, 16383, "w")) + Row(1048575, TextCell(1048575, 0, "z"))),
         -1, -1},
        {"just past the bound", CraftedXlsx(Row(0, TextCell(0, 1023, "w")) + Row(1024, TextCell(1024, 0, "z"))), -1,
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.file(QStringLiteral("crafted.xlsx"));
        ASSERT_TRUE(WriteFile(path, c.xlsx));
        TSheetRows rows;
        QString error;
        const bool ok = ReadSheet(path, rows, &error);
        if (c.rows < 0) {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(error.contains(QStringLiteral("cells"))) << error.toStdString();
            continue;
        }
        ASSERT_TRUE(ok) << error.toStdString();
        ASSERT_EQ(rows.size(), c.rows);
        for (const QStringList& row : rows) ASSERT_EQ(row.size(), c.width);
    }

    // The content lands where the sheet has it.
    ASSERT_TRUE(WriteFile(dir.file(QStringLiteral("a.xlsx")), CraftedXlsx(a1b2, "A1:XFD1048576")));
    TSheetRows rows;
    ASSERT_TRUE(ReadSheet(dir.file(QStringLiteral("a.xlsx")), rows, nullptr));
    EXPECT_EQ(rows, (TSheetRows{{QStringLiteral("a"), QString()}, {QString(), QStringLiteral("b")}}));
}

TEST(SheetBounds, XlsDeclaringHugeDimensionsReadsWhatItHolds)
{
    TempHome dir;
    const TSheetRows held{{QStringLiteral("姓名"), QStringLiteral("电话")},
                          {QStringLiteral("张三"), QStringLiteral("13800138000")}};
    struct Case {
        const char* name;
        quint32 rows;
        quint16 columns;
    };
    const Case cases[] = {
        {"as written", 2, 2},
        {"every row and column BIFF8 has", 65536, 256},
        {"rows far past BIFF8", 0x7FFFFFFF, 256},
        {"none", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.file(QStringLiteral("crafted.xls"));
        QString error;
        ASSERT_TRUE(WriteBiffWorkbook(path, WithDimensions(BiffWorkbookStream(held), c.rows, c.columns), &error))
            << error.toStdString();
        TSheetRows rows;
        // A declared size the reader cannot hold is a refused file; one it reads gives the cells held.
        if (ReadSheet(path, rows, &error)) {
            EXPECT_TRUE(rows == held || rows.isEmpty()) << rows.size();
        }
    }
    // As written, the cells come back through the reader's child exactly.
    const QString path = dir.file(QStringLiteral("plain.xls"));
    ASSERT_TRUE(WriteBiffWorkbook(path, BiffWorkbookStream(held), nullptr));
    TSheetRows rows;
    ASSERT_TRUE(ReadSheet(path, rows, nullptr));
    EXPECT_EQ(rows, held);
}

TEST(SheetBounds, DamagedXlsFailsInTheReaderNotHere)
{
    TempHome dir;
    QFile f(Fixture("linkman.xls"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray good = f.readAll();
    ASSERT_GT(good.size(), 4096);
    // Every 512-byte block of the compound file in turn overwritten with bytes that
    // claim the most (0xFF): headers, directory, allocation table and records.
    int refused = 0;
    for (qsizetype at = 0; at < good.size(); at += 512) {
        SCOPED_TRACE(at);
        QByteArray bad = good;
        for (qsizetype i = at; i < qMin(at + 64, bad.size()); ++i) bad[i] = char(0xFF);
        const QString path = dir.file(QStringLiteral("damaged.xls"));
        ASSERT_TRUE(WriteFile(path, bad));
        TSheetRows rows;
        if (!ReadSheet(path, rows, nullptr)) ++refused;
        for (const QStringList& row : rows) ASSERT_EQ(row.size(), rows.first().size());
    }
    EXPECT_GT(refused, 0);
}

TEST(SheetBounds, ARefusedSheetIsAFileThatCannotBeOpened)
{
    TempHome home;
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("QemData")));
    TDMOperate dm;
    const QString db = home.file(QStringLiteral("QemData/QemInfo.dz"));
    ASSERT_TRUE(dm.PrepareDatabase(db));
    ASSERT_TRUE(dm.OpenDatabase(db));
    TPhoneBook book{dm};
    QByteArray header;
    const QStringList names = TPhoneBook::ContactHeader();
    for (int i = 0; i < names.size(); ++i) header += TextCell(0, quint32(i), names.at(i).toUtf8());
    const QString path = home.file(QStringLiteral("bomb.xlsx"));
    ASSERT_TRUE(WriteFile(path, CraftedXlsx(Row(0, header) + Row(1048575, TextCell(1048575, 16383, "x")))));
    const TSheetResult r = book.ImportContacts(path);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Message, QStringLiteral("文件打开失败！"));
    std::vector<TLinkmanRow> stored;
    ASSERT_TRUE(dm.LoadLinkmen(stored));
    EXPECT_TRUE(stored.empty());
}

} // namespace
} // namespace qem::test
