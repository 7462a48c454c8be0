// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/share/ShareText.h"

#include "base/text/Gbk.h"

#include <QString>

using namespace Qt::Literals::StringLiterals;

namespace qem {

// Other and All both produce "其他共享"; All has no text of its own.
QByteArray ShareCategoryText(TShareCategory category)
{
    switch (category) {
    case TShareCategory::Office: return UnicodeToGbk(u"办公共享"_s);
    case TShareCategory::Soft: return UnicodeToGbk(u"软件共享"_s);
    case TShareCategory::Music: return UnicodeToGbk(u"音乐共享"_s);
    case TShareCategory::Game: return UnicodeToGbk(u"游戏共享"_s);
    case TShareCategory::All:
    case TShareCategory::Other: break;
    }
    return UnicodeToGbk(u"其他共享"_s);
}

TShareCategory ShareCategoryOf(const QByteArray& text)
{
    // Tags from 1 up to kShareCategoryCount - 1 are compared by their GBK text; the first match
    // wins. Unmatched text, including an empty one, gives Other.
    for (int tag = 1; tag < kShareCategoryCount; ++tag)
        if (text == ShareCategoryText(TShareCategory(tag))) return TShareCategory(tag);
    return TShareCategory::Other;
}

QByteArray FormatShareSize(qint64 bytes)
{
    // Units are powers of 1024 with two decimals: 1023 gives "1023B", 1536 gives "1.50K" and
    // 1048576 gives "1.00M".
    constexpr qint64 kK = 1024, kM = kK * 1024, kG = kM * 1024;
    auto units = [&](qint64 unit, char letter) {
        return QByteArray::number(double(bytes) / double(unit), 'f', 2) + letter;
    };
    if (bytes >= kG) return units(kG, 'G');
    if (bytes >= kM) return units(kM, 'M');
    if (bytes < kK) return QByteArray::number(bytes) + 'B';
    return units(kK, 'K');
}

QByteArray BuildCatalogueText(const QList<TShareItem>& items)
{
    // Fields are joined as "|" with a quote on each side, and quotes inside a field are not
    // doubled. One item (A, 1K, x) gives "A"|"1K"|"x"|" which ends with a lone opening quote.
    const QByteArray between = "\"|\"";
    QByteArray text = "\"";
    for (const TShareItem& i : items) text += i.Category + between + i.Size + between + i.Path + between;
    return text;
}

QList<TShareItem> ParseCatalogueText(const QByteArray& text)
{
    // Items separated by '|'; an item that begins with a quote runs to the
    // closing quote (two quotes inside stand for one).
    QList<QByteArray> fields;
    qsizetype i = 0;
    const qsizetype n = text.size();
    // Using <= lets the text after the last bar become a final field, so the trailing lone quote
    // yields one empty field.
    while (i <= n) {
        QByteArray field;
        if (i < n && text[i] == '"') {
            ++i;
            while (i < n) {
                if (text[i] == '"') {
                    if (i + 1 < n && text[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += text[i++];
            }
            // Anything between the closing quote and the next bar belongs to the item.
            while (i < n && text[i] != '|') field += text[i++];
        } else {
            while (i < n && text[i] != '|') field += text[i++];
        }
        fields.append(field);
        ++i;   // past the bar (or the end)
    }
    QList<TShareItem> items;
    // Fields are taken in threes as category, size and path. An incomplete trailing group, such as
    // that empty last field, is dropped, and so is any item with an empty path.
    for (qsizetype f = 0; f + 2 < fields.size(); f += 3) {
        if (fields[f + 2].isEmpty()) continue;
        items.append({fields[f], fields[f + 1], fields[f + 2]});
    }
    return items;
}

bool IsShareFolderPath(const QByteArray& wirePath)
{
    return wirePath.endsWith('\\');
}

QByteArray ShareDisplayName(const QByteArray& wirePath)
{
    // Cut on the Unicode text: a GBK trail byte may be 0x5C.
    QString path = GbkToUnicode(wirePath);
    while (path.endsWith(QLatin1Char('\\')) || path.endsWith(QLatin1Char('/'))) path.chop(1);
    const qsizetype at = std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
    return UnicodeToGbk(path.mid(at + 1));
}

} // namespace qem

namespace qem {

QByteArray ShortShareName(const QByteArray& gbkName)
{
    // Names of up to 34 bytes are kept whole. Longer ones become about 30 bytes plus "...", so 40
    // ASCII bytes become 33.
    if (gbkName.size() <= 34) return gbkName;
    qsizetype cut = 0;
    while (cut < 30) {
        // A byte of 0x81 or more that is not the last byte starts a two-byte GBK character. If it
        // sits at byte 29, the cut stops at 29 so the character is not split.
        const bool lead = quint8(gbkName[cut]) >= 0x81 && cut + 1 < gbkName.size();
        if (lead && cut == 29) break;
        cut += lead ? 2 : 1;
    }
    return gbkName.left(cut) + "...";
}

} // namespace qem
