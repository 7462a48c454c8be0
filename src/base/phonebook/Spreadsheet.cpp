// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/phonebook/Spreadsheet.h"
#include "platform/Logging.h"

#include "base/app/ConfinedChild.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QXmlStreamReader>

#include <freexl.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-utils.h>
#include <orcus/zip_archive.hpp>
#include <orcus/zip_archive_stream.hpp>
#include <xlsxwriter.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include <strings.h>

namespace qem {

namespace {

// Stores the reason only when the caller gave a place for it and always returns false, so callers
// can write return Fail(...).
bool Fail(QString* error, const QString& reason)
{
    if (error) *error = reason;
    return false;
}

// A number as a cell shows it in the general format: whole numbers without a
// fraction or exponent (phone numbers have 11 digits and more), others shortest.
QString NumberText(double v)
{
    // Whole values below 1e15 print as integers, so 13812345678.0 gives "13812345678". Anything
    // else, including NaN and infinity, takes the 'g' form with 15 significant digits, so 0.25
    // gives "0.25".
    if (std::isfinite(v) && std::floor(v) == v && std::fabs(v) < 1e15) return QString::number(qint64(v));
    return QString::number(v, 'g', 15);
}

// Days since 1899-12-30 (the 1900 date system) or 1904-01-01 as the text of a date cell.
QString SerialDateText(double serial, bool date1904, bool hasDate, bool hasTime)
{
    const QDate base = date1904 ? QDate(1904, 1, 1) : QDate(1899, 12, 30);
    // floor keeps the day's fraction non-negative for negative serials too. Serial 45000.5 gives
    // day 45000 and 43200 seconds: noon of the base date plus 45000 days.
    const qint64 day = qint64(std::floor(serial));
    // The seconds are rounded, so a fraction just short of a whole day gives 86400, and addSecs
    // carries it into the next day.
    const qint64 secs = qint64(std::llround((serial - double(day)) * 86400.0));
    const QDateTime at = QDateTime(base.addDays(day), QTime(0, 0)).addSecs(secs);
    // Time alone shows only hh:mm:ss; every other case shows the date alone.
    if (hasDate && hasTime) return at.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    if (hasTime) return at.time().toString(QStringLiteral("hh:mm:ss"));
    return at.date().toString(QStringLiteral("yyyy-MM-dd"));
}

// One cell that holds something, where the sheet has it.
struct TSheetCell {
    quint32 row = 0;
    quint32 col = 0;
    QString text;
};

// The rows a person sees: as many as the last row holding a cell, each as wide as
// the widest row holding one (missing cells empty). What a file declares about its
// own size decides nothing; a rectangle of more than kMaxSheetCells is refused.
bool RowsFromCells(const std::vector<TSheetCell>& cells, TSheetRows& rows, QString* error)
{
    quint64 height = 0, width = 0;
    for (const TSheetCell& c : cells) {
        // Empty texts neither widen nor lengthen the grid.
        if (c.text.isEmpty()) continue;
        height = qMax(height, quint64(c.row) + 1);
        width = qMax(width, quint64(c.col) + 1);
    }
    // Row and column are 32-bit, so height and width are at most 2^32 each and their product
    // cannot overflow 64 bits. Example: cells at row 0 column 2 and row 3 column 0 give 4 rows by
    // 3 columns.
    if (height * width > quint64(kMaxSheetCells))
        return Fail(error,
                    QStringLiteral("the worksheet spans %1 rows by %2 columns, more than %3 cells")
                        .arg(height)
                        .arg(width)
                        .arg(kMaxSheetCells));
    // Every row starts as a list of width empty strings, so the writes below stay within bounds.
    rows = TSheetRows(qsizetype(height), QStringList(qsizetype(width)));
    for (const TSheetCell& c : cells)
        if (!c.text.isEmpty()) rows[c.row][c.col] = c.text;
    return true;
}

// ---- .xls through freexl -----------------------------------------------------------------------

// The reader runs in a confined child (base/app/ConfinedChild.h): freexl has read
// past its buffers on damaged files, and it makes room for the size a file
// declares. The child sends the cells that hold something as records:
// row (u32), column (u32), kind (u8), then an i32 (kind 1), a double (kind 2) or a
// length (u32) and UTF-8 bytes (kind 3), all little-endian.
enum : char { kCellInt = 1, kCellDouble = 2, kCellText = 3 };

void PutU32(std::string& out, quint32 v)
{
    // Least significant byte first: 0x01020304 is stored as 04 03 02 01, the order ReadXls's u32
    // reads back.
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}

// In the child: plain C calls and the standard library only.
bool ReadXlsCells(const QByteArray& native, std::string& out)
{
    const void* h = nullptr;
    const int rc = freexl_open(native.constData(), &h);
    if (rc != FREEXL_OK) {
        // A handle that is set despite the failure is closed here, before the reason is written.
        if (h) freexl_close(h);
        out = "not an Excel 97-2003 workbook (freexl " + std::to_string(rc) + ")";
        return false;
    }
    // From here on the handle is closed on every return path.
    struct Closer { const void* h; ~Closer() { freexl_close(h); } } closer{h};
    unsigned int info = 0;
    // A password-protected workbook is refused with its own message before any sheet is touched.
    if (freexl_get_info(h, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK && info == FREEXL_BIFF_OBFUSCATED) {
        out = "the workbook is protected by a password";
        return false;
    }
    unsigned int count = 0;
    if (freexl_get_info(h, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK || count == 0) {
        out = "the workbook has no worksheet";
        return false;
    }
    // The worksheet named sheet1 in any letter case is read; without one, the first worksheet,
    // index 0. The 0xFFFF bound keeps the index within unsigned short.
    unsigned short chosen = 0;
    for (unsigned short i = 0; i < count && i < 0xFFFF; ++i) {
        const char* name = nullptr;
        if (freexl_get_worksheet_name(h, i, &name) == FREEXL_OK && name && strcasecmp(name, "sheet1") == 0) {
            chosen = i;
            break;
        }
    }
    unsigned int nrows = 0;
    unsigned short ncols = 0;
    if (freexl_select_active_worksheet(h, chosen) != FREEXL_OK
        || freexl_worksheet_dimensions(h, &nrows, &ncols) != FREEXL_OK) {
        out = "the worksheet cannot be read";
        return false;
    }
    qsizetype held = 0;
    // Walks every position of the declared rectangle. Positions freexl cannot read are skipped,
    // and only cells with a value below produce a record.
    for (unsigned int r = 0; r < nrows; ++r) {
        for (unsigned short c = 0; c < ncols; ++c) {
            FreeXL_CellValue v{};
            if (freexl_get_cell_value(h, r, c, &v) != FREEXL_OK) continue;
            std::string cell;
            PutU32(cell, r);
            PutU32(cell, c);
            switch (v.type) {
            case FREEXL_CELL_INT:
                cell.push_back(kCellInt);
                // The int is sent as its 32-bit pattern and read back as qint32, so -5 survives
                // the round trip.
                PutU32(cell, quint32(v.value.int_value));
                break;
            case FREEXL_CELL_DOUBLE: {
                cell.push_back(kCellDouble);
                char bytes[8];
                // The double travels as its raw bytes, and the parent copies them back with memcpy
                // on the same machine.
                std::memcpy(bytes, &v.value.double_value, 8);
                cell.append(bytes, 8);
                break;
            }
            case FREEXL_CELL_TEXT:
            case FREEXL_CELL_SST_TEXT:
            case FREEXL_CELL_DATE:
            case FREEXL_CELL_DATETIME:
            case FREEXL_CELL_TIME: {
                // Text, shared-string, date, datetime and time cells all arrive from freexl as
                // text. A null or empty text sends no record.
                const size_t length = v.value.text_value ? std::strlen(v.value.text_value) : 0;
                if (length == 0) continue;
                cell.push_back(kCellText);
                PutU32(cell, quint32(length));
                cell.append(v.value.text_value, length);
                break;
            }
            default: continue;
            }
            // Only records actually sent are counted. Once kMaxSheetCells is exceeded, out is
            // replaced by the reason and the child reports failure.
            if (++held > kMaxSheetCells) {
                out = "the worksheet holds more than " + std::to_string(kMaxSheetCells) + " cells";
                return false;
            }
            // The record is appended only once it is complete, so out never ends in a partial
            // record.
            out += cell;
        }
    }
    return true;
}

bool ReadXls(const QString& path, TSheetRows& rows, QString* error)
{
    // encodeName gives the local 8-bit form of the path, which the C library opens.
    const QByteArray native = QFile::encodeName(path);
    QByteArray answer;
    // The reading runs in the confined child with default-constructed limits; the cell records are
    // then decoded from answer.
    if (!RunConfined([&native](std::string& out) { return ReadXlsCells(native, out); }, TConfinedLimits{}, answer,
                     error))
        return false;
    std::vector<TSheetCell> cells;
    const auto* p = reinterpret_cast<const unsigned char*>(answer.constData());
    const auto* end = p + answer.size();
    // Reads one little-endian u32 only when four bytes remain, then advances p. False means the
    // answer ended mid-record.
    auto u32 = [&](quint32& v) {
        if (end - p < 4) return false;
        v = quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
        p += 4;
        return true;
    };
    while (p < end) {
        TSheetCell cell;
        quint32 value = 0;
        // Each record needs at least row, column and kind: 9 bytes.
        if (!u32(cell.row) || !u32(cell.col) || end - p < 1)
            return Fail(error, QStringLiteral("the reader's answer is damaged"));
        const char kind = char(*p++);
        if (kind == kCellInt) {
            if (!u32(value)) return Fail(error, QStringLiteral("the reader's answer is damaged"));
            cell.text = QString::number(qint32(value));
        } else if (kind == kCellDouble) {
            if (end - p < 8) return Fail(error, QStringLiteral("the reader's answer is damaged"));
            double d = 0;
            std::memcpy(&d, p, 8);
            p += 8;
            cell.text = NumberText(d);
        } else if (kind == kCellText) {
            // The length is compared as 64-bit against the bytes left, so a length near 4 GiB
            // cannot push p past end.
            if (!u32(value) || quint64(end - p) < value)
                return Fail(error, QStringLiteral("the reader's answer is damaged"));
            cell.text = QString::fromUtf8(reinterpret_cast<const char*>(p), qsizetype(value));
            p += value;
        } else {
            return Fail(error, QStringLiteral("the reader's answer is damaged"));
        }
        cells.push_back(std::move(cell));
    }
    return RowsFromCells(cells, rows, error);
}

// ---- .xlsx: the zip through liborcus, the parts through QXmlStreamReader --------------------------

// The zip library makes room for an entry by the size the archive declares, so
// a few kilobytes that claim gigabytes would take all memory: every entry's
// declared sizes are read here first, from the central directory and from the
// entry's own header, and parts larger than any real sheet are refused.
constexpr quint64 kMaxXlsxPartBytes = 64ull << 20;

// Checks a zip's declared sizes from the raw bytes before the zip library sees the file. The whole
// file is read into memory once, and only entries whose central-directory and local-header sizes
// pass are remembered by name.
class TZipSizes {
public:
    explicit TZipSizes(const QString& path)
    {
        QFile f(path);
        // An unreadable file leaves ok_ false, so Allows refuses every entry.
        if (!f.open(QIODevice::ReadOnly)) return;
        data_ = f.readAll();
        ok_ = readDirectory();
    }
    // Whether the entry exists and every size declared for it is acceptable.
    bool Allows(const QByteArray& name) const { return ok_ && allowed_.contains(name); }

private:
    quint32 u32(qsizetype at) const
    {
        // A read past either end returns all ones, which fails every signature check and exceeds
        // every size limit.
        if (at < 0 || at + 4 > data_.size()) return 0xFFFFFFFFu;
        const auto* b = reinterpret_cast<const unsigned char*>(data_.constData() + at);
        return quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24;
    }
    quint32 u16(qsizetype at) const
    {
        if (at < 0 || at + 2 > data_.size()) return 0xFFFFu;
        const auto* b = reinterpret_cast<const unsigned char*>(data_.constData() + at);
        return quint32(b[0]) | quint32(b[1]) << 8;
    }
    bool readDirectory()
    {
        // The end-of-directory record sits in the last 64 KiB + 22 bytes.
        qsizetype end = -1;
        // Scans backwards from the last place the 22-byte end-of-central-directory record can
        // start, over at most a 65535-byte archive comment, and takes the last signature found.
        for (qsizetype at = data_.size() - 22; at >= 0 && at >= data_.size() - 22 - 65535; --at)
            if (u32(at) == 0x06054b50u) { end = at; break; }
        if (end < 0) return false;
        // In that record the entry count sits at offset 10 and the central directory's start at
        // offset 16.
        const quint32 count = u16(end + 10);
        qsizetype at = qsizetype(u32(end + 16));
        for (quint32 i = 0; i < count; ++i) {
            // Each central-directory entry must carry its signature; a break ends the walk, and
            // the whole directory is rejected.
            if (u32(at) != 0x02014b50u) return false;
            // Per the zip layout: compressed size at 20, uncompressed at 24, name, extra and
            // comment lengths at 28, 30 and 32, local header offset at 42, and the name after 46
            // fixed bytes. A zip64 entry stores all ones here, which exceeds the limit.
            const quint64 packed = u32(at + 20), unpacked = u32(at + 24);
            const quint32 nameLength = u16(at + 28), extra = u16(at + 30), comment = u16(at + 32);
            const qsizetype local = qsizetype(u32(at + 42));
            if (at + 46 + qsizetype(nameLength) > data_.size()) return false;
            const QByteArray name = data_.mid(at + 46, nameLength);
            // The local header must carry its own signature, and its compressed and uncompressed
            // sizes at 18 and 22 must also be within the limit.
            const bool localOk = u32(local) == 0x04034b50u && u32(local + 18) <= kMaxXlsxPartBytes
                && u32(local + 22) <= kMaxXlsxPartBytes;
            // A failing entry is simply left out of allowed_, so only that part is refused. The
            // compressed size may not exceed the file itself.
            if (packed <= quint64(data_.size()) && unpacked <= kMaxXlsxPartBytes && localOk) allowed_.insert(name);
            // The next entry follows the name, the extra field and the comment.
            at += 46 + qsizetype(nameLength) + qsizetype(extra) + qsizetype(comment);
        }
        return true;
    }

    QByteArray data_;
    QSet<QByteArray> allowed_;
    bool ok_ = false;
};

class TXlsxParts {
public:
    // Members initialise in declaration order: sizes_ reads the file on its own, then stream_
    // opens it, and zip_ is built over stream_.
    explicit TXlsxParts(const QString& path)
        : sizes_(path), stream_(QFile::encodeName(path).constData()), zip_(&stream_)
    {
        // load throws on a damaged archive; ReadXlsx catches it.
        zip_.load();
    }
    bool Read(const QString& name, QByteArray& out) const
    {
        const std::string n = name.toStdString();
        // An entry is extracted only when TZipSizes allowed it, so a missing or oversized part
        // reads as absent.
        if (!sizes_.Allows(QByteArray::fromStdString(n))) return false;
        std::vector<unsigned char> buf;
        if (!zip_.read_file_entry(n, buf)) return false;
        out = QByteArray(reinterpret_cast<const char*>(buf.data()), qsizetype(buf.size()));
        // Some entries come with a terminating NUL, which no XML part holds.
        while (out.endsWith('\0')) out.chop(1);
        return true;
    }

private:
    TZipSizes sizes_;
    orcus::zip_archive_stream_fd stream_;
    orcus::zip_archive zip_;
};

// Whether a number format shows a date and whether it shows a time.
void DateParts(int id, const QString& code, bool& hasDate, bool& hasTime)
{
    hasDate = hasTime = false;
    // Built-in format IDs are judged by these ranges alone; the custom code is looked at only for
    // other IDs.
    if ((id >= 14 && id <= 17) || (id >= 27 && id <= 31) || (id >= 34 && id <= 36) || (id >= 50 && id <= 58)) {
        hasDate = true;
        return;
    }
    if (id == 22) { hasDate = hasTime = true; return; }
    if ((id >= 18 && id <= 21) || (id >= 45 && id <= 47) || id == 32 || id == 33) { hasTime = true; return; }
    // A format code of our own: letters outside quotes, escapes and brackets.
    bool quoted = false;
    // Example: "yyyy-mm-dd" marks a date through y. In "hh:mm", h marks a time and the m after it
    // then counts as minutes. "[h]:mm" marks a time inside the brackets.
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar ch = code.at(i).toLower();
        if (ch == QLatin1Char('"')) { quoted = !quoted; continue; }
        if (quoted) continue;
        // A backslash escapes the next character, which is skipped.
        if (ch == QLatin1Char('\\')) { ++i; continue; }
        if (ch == QLatin1Char('[')) {
            const qsizetype end = code.indexOf(QLatin1Char(']'), i);
            // Bracketed parts such as a colour are skipped whole; only [h], [hh], [mm] and [ss]
            // mark a time.
            const QString inside = code.mid(i + 1, end - i - 1).toLower();
            if (inside == QLatin1String("h") || inside == QLatin1String("hh") || inside == QLatin1String("mm")
                || inside == QLatin1String("ss"))
                hasTime = true;
            // An unclosed bracket ends the scan.
            if (end < 0) break;
            i = end;
            continue;
        }
        if (ch == QLatin1Char(';')) break;   // the first section decides
        if (ch == QLatin1Char('y') || ch == QLatin1Char('d')) hasDate = true;
        if (ch == QLatin1Char('h') || ch == QLatin1Char('s')) hasTime = true;
        if (ch == QLatin1Char('m') && !hasTime) hasDate = true;   // months unless after hours
    }
}

// Column index of a reference such as "AB12" (0 for A).
int ColumnOf(QStringView ref)
{
    int col = 0;
    // Letters are read as base 26 with A as 1: "AB12" gives 1*26 + 2 = 28, returned as 27. A
    // reference without leading letters returns -1.
    for (QChar ch : ref) {
        if (!ch.isLetter()) break;
        col = col * 26 + (ch.toUpper().unicode() - 'A' + 1);
    }
    return col - 1;
}

// The text of an <si> or <is> element: its <t> texts, phonetic runs left out.
QString RichText(QXmlStreamReader& x)
{
    QString text;
    // The name of the element the scan starts on ends it when its end tag is reached.
    const QString end = x.name().toString();
    // rPh elements are counted rather than flagged, so <t> texts anywhere inside a phonetic run
    // are left out.
    int phonetic = 0;
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement()) {
            if (x.name() == QLatin1String("rPh")) ++phonetic;
            else if (x.name() == QLatin1String("t") && phonetic == 0) text += x.readElementText();
        } else if (x.isEndElement()) {
            if (x.name() == QLatin1String("rPh")) --phonetic;
            else if (x.name() == end) break;
        }
    }
    return text;
}

bool ReadXlsxParts(const TXlsxParts& zip, TSheetRows& rows, QString* error)
{
    // The workbook: sheet names, their relationship IDs, the date system.
    QByteArray workbook, rels;
    // Both the workbook and its relationships part are required; if either is missing, the file is
    // not taken as a workbook.
    if (!zip.Read(QStringLiteral("xl/workbook.xml"), workbook) || !zip.Read(QStringLiteral("xl/_rels/workbook.xml.rels"), rels))
        return Fail(error, QStringLiteral("not an Excel 2007 workbook"));
    QString chosenId;
    bool date1904 = false;
    {
        QXmlStreamReader x(workbook);
        QString first;
        while (!x.atEnd()) {
            x.readNext();
            if (!x.isStartElement()) continue;
            // date1904 chooses the base that SerialDateText counts from.
            if (x.name() == QLatin1String("workbookPr")) {
                const QString v = x.attributes().value(QLatin1String("date1904")).toString();
                date1904 = v == QLatin1String("1") || v == QLatin1String("true");
            } else if (x.name() == QLatin1String("sheet")) {
                QString id;
                // The sheet's id attribute is matched by local name, so its namespace prefix does
                // not matter.
                for (const QXmlStreamAttribute& a : x.attributes())
                    if (a.name() == QLatin1String("id")) id = a.value().toString();
                if (first.isEmpty()) first = id;
                // The first sheet named sheet1 in any letter case wins; otherwise the first sheet
                // listed is used.
                if (chosenId.isEmpty()
                    && x.attributes().value(QLatin1String("name")).compare(QLatin1String("sheet1"), Qt::CaseInsensitive) == 0)
                    chosenId = id;
            }
        }
        if (chosenId.isEmpty()) chosenId = first;
    }
    if (chosenId.isEmpty()) return Fail(error, QStringLiteral("the workbook has no worksheet"));
    QString target;
    {
        QXmlStreamReader x(rels);
        while (!x.atEnd()) {
            x.readNext();
            // The relationship whose Id equals the sheet's id gives the part name; a later match
            // overwrites an earlier one.
            if (x.isStartElement() && x.name() == QLatin1String("Relationship")
                && x.attributes().value(QLatin1String("Id")) == chosenId)
                target = x.attributes().value(QLatin1String("Target")).toString();
        }
    }
    if (target.isEmpty()) return Fail(error, QStringLiteral("the worksheet is missing"));
    // An absolute target "/xl/worksheets/sheet1.xml" loses its '/'. A relative
    // "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml", with ".." folded by cleanPath.
    target = target.startsWith(QLatin1Char('/')) ? target.mid(1) : QDir::cleanPath(QStringLiteral("xl/") + target);

    // Shared strings and the number formats of the cell styles (both may be absent).
    QStringList shared;
    QByteArray part;
    // part is reused for each read, and Read replaces its contents.
    if (zip.Read(QStringLiteral("xl/sharedStrings.xml"), part)) {
        QXmlStreamReader x(part);
        while (!x.atEnd()) {
            x.readNext();
            // A cell of type s indexes this list in the order the <si> elements appear.
            if (x.isStartElement() && x.name() == QLatin1String("si")) shared.append(RichText(x));
        }
    }
    QHash<int, QString> codes;
    QList<int> styleFormats;
    if (zip.Read(QStringLiteral("xl/styles.xml"), part)) {
        QXmlStreamReader x(part);
        // Only <xf> inside <cellXfs> are collected, so their position matches a cell's s
        // attribute; <xf> elsewhere is ignored.
        bool inCellXfs = false;
        while (!x.atEnd()) {
            x.readNext();
            if (x.isStartElement()) {
                // Custom format codes, keyed by their numFmtId.
                if (x.name() == QLatin1String("numFmt"))
                    codes.insert(x.attributes().value(QLatin1String("numFmtId")).toInt(),
                                 x.attributes().value(QLatin1String("formatCode")).toString());
                else if (x.name() == QLatin1String("cellXfs")) inCellXfs = true;
                else if (inCellXfs && x.name() == QLatin1String("xf"))
                    styleFormats.append(x.attributes().value(QLatin1String("numFmtId")).toInt());
            } else if (x.isEndElement() && x.name() == QLatin1String("cellXfs")) {
                inCellXfs = false;
            }
        }
    }

    if (!zip.Read(target, part)) return Fail(error, QStringLiteral("the worksheet is missing"));
    std::vector<TSheetCell> cells;
    QXmlStreamReader x(part);
    // rowIndex stays -1 until the first <row>, and cells before it are ignored.
    int rowIndex = -1;
    int lastCol = -1;
    while (!x.atEnd()) {
        x.readNext();
        if (!x.isStartElement()) continue;
        if (x.name() == QLatin1String("row")) {
            const int r = x.attributes().value(QLatin1String("r")).toInt();
            // r is 1-based; a row without it follows the previous one.
            rowIndex = r > 0 ? r - 1 : rowIndex + 1;
            lastCol = -1;
            // Stops past the last row a worksheet can have, index 1048575; the cells read so far
            // are kept.
            if (rowIndex > 1048575) break;
            continue;
        }
        if (x.name() != QLatin1String("c") || rowIndex < 0) continue;
        const QXmlStreamAttributes a = x.attributes();
        // A cell without its reference follows the one before it.
        const QStringView ref = a.value(QLatin1String("r"));
        // Example: a cell with no reference after "C5" gets column 3.
        const int col = ref.isEmpty() ? lastCol + 1 : ColumnOf(ref);
        lastCol = col;
        const QString type = a.value(QLatin1String("t")).toString();
        // A missing s reads as 0, the first style.
        const int style = a.value(QLatin1String("s")).toInt();
        QString raw, inline_;
        bool hasInline = false;
        // Reads up to this cell's </c>, taking the <v> value and any inline string.
        while (!x.atEnd()) {
            x.readNext();
            if (x.isStartElement() && x.name() == QLatin1String("v")) raw = x.readElementText();
            else if (x.isStartElement() && x.name() == QLatin1String("is")) { inline_ = RichText(x); hasInline = true; }
            else if (x.isEndElement() && x.name() == QLatin1String("c")) break;
        }
        QString text;
        // A shared-string index outside the list gives an empty text, and the cell is dropped
        // below.
        if (type == QLatin1String("s")) {
            const int i = raw.toInt();
            text = i >= 0 && i < shared.size() ? shared.at(i) : QString();
        } else if (type == QLatin1String("inlineStr") || hasInline) {
            text = inline_;
        } else if (type == QLatin1String("b")) {
            // Boolean cells show as TRUE or FALSE.
            text = raw == QLatin1String("1") ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
        } else if (type == QLatin1String("str") || type == QLatin1String("e") || raw.isEmpty()) {
            text = raw;
        } else {
            bool ok = false;
            const double v = raw.toDouble(&ok);
            // Text that does not parse as a number is kept as it stands.
            if (!ok) {
                text = raw;
            } else {
                // The style selects a cellXfs entry, whose numFmtId selects a built-in range or a
                // custom code; a style outside the list falls back to format 0.
                const int fmt = style >= 0 && style < styleFormats.size() ? styleFormats.at(style) : 0;
                bool hasDate = false, hasTime = false;
                DateParts(fmt, codes.value(fmt), hasDate, hasTime);
                text = (hasDate || hasTime) ? SerialDateText(v, date1904, hasDate, hasTime) : NumberText(v);
            }
        }
        // Columns beyond the sheet's last, index 16383, and empty texts are dropped.
        if (col < 0 || col > 16383 || text.isEmpty()) continue;
        if (qsizetype(cells.size()) >= kMaxSheetCells)
            return Fail(error, QStringLiteral("the worksheet holds more than %1 cells").arg(kMaxSheetCells));
        cells.push_back(TSheetCell{quint32(rowIndex), quint32(col), text});
    }
    // A parse error is reported even if cells were read before it.
    if (x.hasError()) return Fail(error, QStringLiteral("the worksheet is damaged: ") + x.errorString());
    return RowsFromCells(cells, rows, error);
}

bool ReadXlsx(const QString& path, TSheetRows& rows, QString* error)
{
    // The zip classes signal damage by throwing; the message is passed on as the error text.
    try {
        TXlsxParts zip(path);
        return ReadXlsxParts(zip, rows, error);
    } catch (const std::exception& e) {
        return Fail(error, QStringLiteral("not an Excel 2007 workbook (%1)").arg(QString::fromLocal8Bit(e.what())));
    }
}

// ---- .xls writer: BIFF8 records in the "Workbook" stream of an OLE2 file ---------------------------

class TBiff {
public:
    // A record is its type and body length, both 16-bit little-endian, then the body.
    void Record(quint16 type, const QByteArray& body)
    {
        U16(out_, type);
        U16(out_, quint16(body.size()));
        out_ += body;
    }
    QByteArray& Bytes() { return out_; }

    static void U8(QByteArray& b, quint8 v) { b.append(char(v)); }
    static void U16(QByteArray& b, quint16 v) { b.append(char(v & 0xFF)).append(char(v >> 8)); }
    static void U32(QByteArray& b, quint32 v) { U16(b, quint16(v & 0xFFFF)); U16(b, quint16(v >> 16)); }
    // Turns a hex literal into the bytes it spells.
    static QByteArray Hex(const char* hex) { return QByteArray::fromHex(hex); }

private:
    QByteArray out_;
};

// Builds the body of a BOF record; only kind differs between the globals and the worksheet.
QByteArray Bof(quint16 kind)
{
    QByteArray b;
    TBiff::U16(b, 0x0600);   // BIFF8
    TBiff::U16(b, kind);     // 0x0005 workbook globals, 0x0010 worksheet
    TBiff::U16(b, 0x0DBB);
    TBiff::U16(b, 0x07CC);
    TBiff::U32(b, 0);
    TBiff::U32(b, 0x06);
    return b;
}

// Text cells hold at most this many characters (one record of 8224 bytes).
constexpr int kMaxCellChars = 4000;

} // namespace

// Builds the globals substream, then a single worksheet named Sheet1 that holds every non-empty
// cell as a LABEL record with XF 15.
QByteArray BiffWorkbookStream(const TSheetRows& rows)
{
    TBiff book;
    book.Record(0x0809, Bof(0x0005));
    book.Record(0x00E1, TBiff::Hex("b004"));   // INTERFACEHDR: UTF-16
    book.Record(0x00E2, {});                   // INTERFACEEND
    book.Record(0x0042, TBiff::Hex("b004"));   // CODEPAGE 1200
    book.Record(0x003D, TBiff::Hex("000000000040002038000000000001005802"));   // WINDOW1
    for (int i = 0; i < 5; ++i) {              // FONT (index 4 is never used by readers)
        QByteArray f = TBiff::Hex("c8000000ff7f9001000000000000");
        f += TBiff::Hex("0500") + QByteArray("Arial");
        book.Record(0x0031, f);
    }
    for (int i = 0; i < 15; ++i)               // style XFs
        book.Record(0x00E0, TBiff::Hex(i == 0 ? "00000000f5ff20000000000000000000000000c020"
                                              : "01000000f5ff200000f4000000000000000000c020"));
    // XF 15 is the cell format that every LABEL below names.
    book.Record(0x00E0, TBiff::Hex("0000000001002000") + QByteArray(10, '\0') + TBiff::Hex("c020"));   // XF 15: cells
    book.Record(0x0293, TBiff::Hex("008000ff"));   // STYLE: Normal
    // BOUNDSHEET's body starts 4 bytes after this position, after its type and length, and the
    // body's first four bytes are the sheet's stream offset.
    const qsizetype boundsheetAt = book.Bytes().size();
    // BOUNDSHEET: the sheet's offset (patched below), visible, worksheet, its name.
    book.Record(0x0085, TBiff::Hex("00000000") + TBiff::Hex("0000") + TBiff::Hex("0600") + QByteArray("Sheet1"));
    // EOF of the globals.
    book.Record(0x000A, {});

    // The worksheet's BOF follows directly, so its offset is the stream size here; 600 bytes would
    // be patched in as 58 02 00 00.
    const quint32 sheetAt = quint32(book.Bytes().size());
    QByteArray& bytes = book.Bytes();
    for (int i = 0; i < 4; ++i) bytes[boundsheetAt + 4 + i] = char((sheetAt >> (8 * i)) & 0xFF);

    qsizetype width = 0;
    // The width is that of the widest row, as DIMENSIONS needs.
    for (const QStringList& r : rows) width = qMax(width, r.size());
    book.Record(0x0809, Bof(0x0010));
    QByteArray dim;
    // DIMENSIONS: first row 0, one past the last row, first column 0, one past the last column,
    // then a reserved 16-bit zero.
    TBiff::U32(dim, 0);
    TBiff::U32(dim, quint32(rows.size()));
    TBiff::U16(dim, 0);
    TBiff::U16(dim, quint16(width));
    TBiff::U16(dim, 0);
    book.Record(0x0200, dim);   // DIMENSIONS
    // Rows past 65536 and columns past 256 are left out.
    for (int r = 0; r < rows.size() && r < 65536; ++r) {
        for (int c = 0; c < rows.at(r).size() && c < 256; ++c) {
            // 4000 UTF-16 units make 8000 bytes plus a 9-byte header, which fits one record of
            // 8224 bytes.
            const QString text = rows.at(r).at(c).left(kMaxCellChars);
            if (text.isEmpty()) continue;
            QByteArray cell;
            TBiff::U16(cell, quint16(r));
            TBiff::U16(cell, quint16(c));
            TBiff::U16(cell, 15);
            // The length counts UTF-16 code units, one per QChar written below.
            TBiff::U16(cell, quint16(text.size()));
            TBiff::U8(cell, 1);   // UTF-16LE characters follow
            for (QChar ch : text) TBiff::U16(cell, ch.unicode());
            book.Record(0x0204, cell);   // LABEL
        }
    }
    book.Record(0x023E, TBiff::Hex("b606000000004000") + QByteArray(10, '\0'));   // WINDOW2
    // EOF of the worksheet, the last record.
    book.Record(0x000A, {});
    return book.Bytes();
}

namespace {

bool WriteXls(const QString& path, const TSheetRows& rows, QString* error)
{
    // More rows are refused outright instead of being cut at 65536 by the stream builder.
    if (rows.size() > 65536) return Fail(error, QStringLiteral("more than 65536 rows do not fit an .xls workbook"));
    return WriteBiffWorkbook(path, BiffWorkbookStream(rows), error);
}

} // namespace

bool WriteBiffWorkbook(const QString& path, QByteArray stream, QString* error)
{
    static std::once_flag once;
    // libgsf is initialised once per process; call_once also makes concurrent first calls wait for
    // it.
    std::call_once(once, [] { gsf_init(); });
    // Streams shorter than 4096 bytes would live in the compound file's small-block
    // area; some readers expect the workbook in regular blocks, so pad with zeros
    // after the final EOF record.
    if (stream.size() < 4096) stream.append(QByteArray(4096 - stream.size(), '\0'));

    // Written beside the target and renamed over it, so a failure leaves no half file.
    const QString temp = path + QStringLiteral(".part");
    GError* err = nullptr;
    // Writes go to path.part; err carries libgsf's reason when the file cannot be created.
    GsfOutput* sink = gsf_output_stdio_new(QFile::encodeName(temp).constData(), &err);
    if (!sink) {
        const QString reason = err ? QString::fromUtf8(err->message) : QStringLiteral("cannot create the file");
        if (err) g_error_free(err);
        return Fail(error, reason);
    }
    GsfOutfile* ole = gsf_outfile_msole_new(sink);
    g_object_unref(sink);   // the compound file holds its own reference
    // The BIFF bytes go into a stream (FALSE: not a storage) named Workbook inside the compound
    // file.
    GsfOutput* book = gsf_outfile_new_child(ole, "Workbook", FALSE);
    bool ok = book && gsf_output_write(book, size_t(stream.size()), reinterpret_cast<const guint8*>(stream.constData()));
    if (book) {
        // Each close is attempted even after a failure, and any failure makes ok false.
        ok = gsf_output_close(book) && ok;
        g_object_unref(book);
    }
    // Closing the compound file writes out its structure; only then is the file complete.
    ok = gsf_output_close(GSF_OUTPUT(ole)) && ok;
    g_object_unref(ole);
    if (!ok) {
        QFile::remove(temp);
        return Fail(error, QStringLiteral("cannot write the workbook"));
    }
    // QFile::rename does not replace an existing file, so the target is removed first.
    QFile::remove(path);
    if (!QFile::rename(temp, path)) {
        QFile::remove(temp);
        return Fail(error, QStringLiteral("cannot replace the file"));
    }
    return true;
}

namespace {

bool WriteXlsx(const QString& path, const TSheetRows& rows, QString* error)
{
    // 1048576 is the most rows an .xlsx worksheet holds.
    if (rows.size() > 1048576) return Fail(error, QStringLiteral("too many rows"));
    const QString temp = path + QStringLiteral(".part");
    const QByteArray native = QFile::encodeName(temp);
    lxw_workbook_options options{};
    // With constant_memory off, the cells stay in memory until workbook_close; a null tmpdir
    // leaves the temporary folder to libxlsxwriter.
    options.constant_memory = LXW_FALSE;
    options.tmpdir = nullptr;
    lxw_workbook* wb = workbook_new_opt(native.constData(), &options);
    if (!wb) return Fail(error, QStringLiteral("cannot create the workbook"));
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Sheet1");
    bool ok = ws != nullptr;
    for (int r = 0; ok && r < rows.size(); ++r)
        for (int c = 0; ok && c < rows.at(r).size(); ++c) {
            const QString& text = rows.at(r).at(c);
            // Empty texts are left unwritten, matching the reader, which skips them.
            if (text.isEmpty()) continue;
            // Each text goes in as UTF-8. The first refused cell, such as one past the last
            // column, stops both loops.
            ok = worksheet_write_string(ws, lxw_row_t(r), lxw_col_t(c), text.toUtf8().constData(), nullptr)
                 == LXW_NO_ERROR;
        }
    // workbook_close runs even after a failed cell, because it is what writes the file and frees
    // wb.
    const lxw_error closed = workbook_close(wb);
    if (!ok || closed != LXW_NO_ERROR) {
        QFile::remove(temp);
        return Fail(error, QStringLiteral("cannot write the workbook: ") + QString::fromUtf8(lxw_strerror(closed)));
    }
    QFile::remove(path);
    if (!QFile::rename(temp, path)) {
        QFile::remove(temp);
        return Fail(error, QStringLiteral("cannot replace the file"));
    }
    return true;
}

} // namespace

std::optional<TSheetFormat> SheetFormatOf(const QString& path)
{
    // Only the last suffix counts, in any letter case: "Book.XLS" is Xls, and "a.xlsx.bak" is
    // neither.
    const QString suffix = QFileInfo(path).suffix();
    if (suffix.compare(QLatin1String("xls"), Qt::CaseInsensitive) == 0) return TSheetFormat::Xls;
    if (suffix.compare(QLatin1String("xlsx"), Qt::CaseInsensitive) == 0) return TSheetFormat::Xlsx;
    return std::nullopt;
}

QString SheetSuffix(TSheetFormat format)
{
    return format == TSheetFormat::Xls ? QStringLiteral(".xls") : QStringLiteral(".xlsx");
}

bool ReadSheet(const QString& path, TSheetRows& rows, QString* error)
{
    const auto format = SheetFormatOf(path);
    if (!format) return Fail(error, QStringLiteral("not a spreadsheet file"));
    // isFile is false for a folder too, so the parsers only ever see a regular file.
    if (!QFileInfo(path).isFile()) return Fail(error, QStringLiteral("the file does not exist"));
    QString why;
    // why is gathered locally, so the reason is logged even when the caller passed no error
    // pointer.
    const bool ok = *format == TSheetFormat::Xls ? ReadXls(path, rows, &why) : ReadXlsx(path, rows, &why);
    if (!ok) {
        qCWarning(lcCore) << "cannot read" << path << ":" << why;
        return Fail(error, why);
    }
    return true;
}

bool WriteSheet(const QString& path, TSheetFormat format, const TSheetRows& rows, QString* error)
{
    QString why;
    // As in ReadSheet, the reason is logged whether or not the caller asked for it.
    const bool ok = format == TSheetFormat::Xls ? WriteXls(path, rows, &why) : WriteXlsx(path, rows, &why);
    if (!ok) {
        qCWarning(lcCore) << "cannot write" << path << ":" << why;
        return Fail(error, why);
    }
    return true;
}

} // namespace qem
