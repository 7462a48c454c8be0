// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/text/StoredText.h"

#include "base/text/IntegerText.h"

namespace qem {

QByteArray EncodeStoredText(const QByteArray& gbk)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    // The size is exact: three characters per byte, written through dst.
    out.resize(gbk.size() * 3);
    char* dst = out.data();
    for (char ch : gbk) {
        unsigned char c = static_cast<unsigned char>(ch);
        *dst++ = '$';
        *dst++ = hex[c >> 4];
        *dst++ = hex[c & 0x0F];
    }
    return out;
}

QByteArray DecodeStoredText(const QByteArray& stored)
{
    // Integer division drops one or two trailing characters.
    const qsizetype groups = stored.size() / 3;
    QByteArray out;
    out.resize(groups);
    for (qsizetype g = 0; g < groups; ++g) {
        auto v = ParseIntegerText(QByteArrayView(stored.constData() + g * 3, 3));
        // A single bad group returns the whole input unchanged, never a partial decode.
        if (!v) return stored;
        // Only the low byte counts: "300" gives 300 & 0xFF = 44.
        out[g] = char(quint32(*v) & 0xFF);
    }
    return out;
}

} // namespace qem
