// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/transfer/OfferText.h"

#include "base/text/Gbk.h"

namespace qem {
namespace {

const QByteArray kName = "*Name*:";
const QByteArray kType = "*Type*:";
const QByteArray kPath = "*Path*:";
const QByteArray kEnd = "*/*";

// Quoted with '"', inner quotes doubled.
QByteArray quoted(const QByteArray& s)
{
    // A value of a"b becomes "a""b", which splitDelimited reads back as a"b.
    QByteArray out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

// Splits "a"|"b"|c|... into fields: a quoted field may hold '|' and doubled
// quotes; an unquoted one runs to the next '|'.
QList<QByteArray> splitDelimited(const QByteArray& text)
{
    QList<QByteArray> fields;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        QByteArray field;
        if (text[i] == '"') {
            ++i;
            while (i < n) {
                if (text[i] == '"') {
                    // A doubled quote inside a quoted field yields one quote. A single quote ends
                    // the field.
                    if (i + 1 < n && text[i + 1] == '"') { field += '"'; i += 2; continue; }
                    ++i;
                    break;
                }
                field += text[i++];
            }
            while (i < n && text[i] != '|') ++i;   // stray characters after the quote
        } else {
            // An unquoted field runs to the next '|' or to the end of the text.
            qsizetype bar = text.indexOf('|', i);
            if (bar < 0) bar = n;
            field = text.mid(i, bar - i);
            i = bar;
        }
        fields.append(field);
        // Only one '|' is skipped, so "a||b" gives an empty middle field. A final '|' produces no
        // trailing empty field.
        if (i < n && text[i] == '|') ++i;
    }
    return fields;
}

} // namespace

const QByteArray& OfferTypeFile()
{
    // Converted once, on first use, to the GBK bytes compared against TOfferItem::Type.
    static const QByteArray t = UnicodeToGbk(QStringLiteral("文件"));
    return t;
}

const QByteArray& OfferTypeFolder()
{
    static const QByteArray t = UnicodeToGbk(QStringLiteral("目录"));
    return t;
}

QByteArray BuildOfferText(const QList<TOfferItem>& items)
{
    QByteArray out;
    for (const TOfferItem& item : items)
        out += kName + item.Name + kType + item.Type + kPath + item.Path + kEnd;
    return out;
}

QList<TOfferItem> ParseOfferText(const QByteArray& text)
{
    QList<TOfferItem> items;
    qsizetype pos = 0;
    while (pos < text.size()) {
        // These seven bytes are skipped without being compared against kName.
        pos += kName.size();   // the first seven characters are the name marker
        // Each marker is searched after the previous one, so the fields are found in their written
        // order.
        qsizetype t = text.indexOf(kType, pos);
        // A missing marker stops parsing, and the items already read are kept.
        if (t < 0) break;
        qsizetype p = text.indexOf(kPath, t + kType.size());
        if (p < 0) break;
        qsizetype e = text.indexOf(kEnd, p + kPath.size());
        if (e < 0) break;
        TOfferItem item;
        item.Name = text.mid(pos, t - pos);
        item.Type = text.mid(t + kType.size(), p - t - kType.size());
        item.Path = text.mid(p + kPath.size(), e - p - kPath.size());
        items.append(item);
        pos = e + kEnd.size();
    }
    return items;
}

QByteArray BuildFileListText(const QList<TFileListRow>& rows)
{
    QByteArray out;
    // Every row adds two quoted fields, each followed by '|', which ParseFileListText pairs back
    // up.
    for (const TFileListRow& row : rows) out += quoted(row.Path) + '|' + quoted(row.Type) + '|';
    return out;
}

QList<TFileListRow> ParseFileListText(const QByteArray& text)
{
    QList<TFileListRow> rows;
    QList<QByteArray> fields = splitDelimited(text);
    // Fields are taken in pairs as path and type. An odd last field is dropped.
    for (qsizetype i = 0; i + 1 < fields.size(); i += 2) rows.append({fields[i], fields[i + 1]});
    return rows;
}

} // namespace qem
