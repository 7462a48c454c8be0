// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/text/Gbk.h"

#include <iconv.h>

#include <cstdint>
#include <memory>

namespace qem {
namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr char16_t kEuro = 0x20AC;
constexpr int kTrailCount = 0xFF - 0x40; // trail bytes 0x40..0xFE (0x7F never maps)

bool isLead(unsigned char b) { return b >= 0x81 && b <= 0xFE; }
bool isTrail(unsigned char b) { return b >= 0x40 && b <= 0xFE && b != 0x7F; }

// The code page 936 table in both directions, filled once from glibc's GBK
// converter (whose table is the code page 936 one, 0x80 aside) plus the
// user-defined areas Windows maps onto the private use area. 0 means "none".
struct Tables {
    uint16_t decode[0xFF - 0x81][kTrailCount] = {};  // [lead - 0x81][trail - 0x40] -> UTF-16
    uint16_t encode[0x10000] = {};                    // UTF-16 -> lead << 8 | trail

    Tables()
    {
        iconv_t cd = iconv_open("UTF-16LE", "GBK");
        if (cd != iconv_t(-1)) {
            for (int lead = 0x81; lead <= 0xFE; ++lead) {
                for (int trail = 0x40; trail <= 0xFE; ++trail) {
                    if (trail == 0x7F) continue;
                    char in[2] = {char(lead), char(trail)};
                    unsigned char out[4] = {};
                    char* src = in;
                    size_t srcLeft = 2;
                    char* dst = reinterpret_cast<char*>(out);
                    size_t dstLeft = sizeof out;
                    iconv(cd, nullptr, nullptr, nullptr, nullptr);
                    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
                    // Exactly one UTF-16 unit, nothing else: a BMP character.
                    if (r == size_t(-1) || srcLeft != 0 || dstLeft != 2) continue;
                    set(lead, trail, uint16_t(out[0] | out[1] << 8));
                }
            }
            iconv_close(cd);
        }
        // User-defined areas, in the order Windows numbers them.
        uint16_t pua = 0xE000;
        for (int lead = 0xAA; lead <= 0xAF; ++lead)
            for (int trail = 0xA1; trail <= 0xFE; ++trail) set(lead, trail, pua++);
        for (int lead = 0xF8; lead <= 0xFE; ++lead)
            for (int trail = 0xA1; trail <= 0xFE; ++trail) set(lead, trail, pua++);
        for (int lead = 0xA1; lead <= 0xA7; ++lead)
            for (int trail = 0x40; trail <= 0xA0; ++trail)
                if (trail != 0x7F) set(lead, trail, pua++);
        encode[kEuro] = 0x80;
    }

    void set(int lead, int trail, uint16_t unit)
    {
        uint16_t& slot = decode[lead - 0x81][trail - 0x40];
        // Never let a code take a character another code already has: the two
        // directions must stay each other's inverse.
        if (slot != 0 || unit < 0x80 || unit == kEuro || encode[unit] != 0) return;
        slot = unit;
        encode[unit] = uint16_t(lead << 8 | trail);
    }
};

const Tables& tables()
{
    static const std::unique_ptr<const Tables> t = std::make_unique<const Tables>();
    return *t;
}

} // namespace

QString GbkToUnicode(const QByteArray& gbk)
{
    const Tables& t = tables();
    const auto* p = reinterpret_cast<const unsigned char*>(gbk.constData());
    const qsizetype n = gbk.size();
    QString out;
    out.reserve(n);
    qsizetype i = 0;
    while (i < n) {
        unsigned char b = p[i];
        if (b < 0x80) {
            out.append(QChar(char16_t(b)));
            ++i;
        } else if (b == 0x80) {
            out.append(QChar(kEuro));
            ++i;
        } else if (!isLead(b) || i + 1 >= n || !isTrail(p[i + 1])) {
            // 0xFF, a truncated character at the end, or a lead byte without trail.
            out.append(QChar(kReplacement));
            ++i;
        } else {
            unsigned char trail = p[i + 1];
            uint16_t unit = t.decode[b - 0x81][trail - 0x40];
            if (unit != 0) {
                out.append(QChar(char16_t(unit)));
                i += 2;
            } else {
                out.append(QChar(kReplacement));
                i += trail < 0x80 ? 1 : 2; // an ASCII trail byte is read again
            }
        }
    }
    return out;
}

QByteArray UnicodeToGbk(const QString& text)
{
    const Tables& t = tables();
    QByteArray out;
    out.reserve(text.size() * 2);
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        char16_t u = text.at(i).unicode();
        if (u < 0x80) {
            out.append(char(u));
            continue;
        }
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            ++i; // a character beyond the BMP: code page 936 has none
            out.append('?');
            continue;
        }
        uint16_t code = t.encode[u];
        if (code == 0) {
            out.append('?');
        } else if (code < 0x100) {
            out.append(char(code));
        } else {
            out.append(char(code >> 8));
            out.append(char(code & 0xFF));
        }
    }
    return out;
}

int GbkCharLength(const QByteArray& gbk, qsizetype pos)
{
    return isLead(static_cast<unsigned char>(gbk[pos])) && pos + 1 < gbk.size()
                   && isTrail(static_cast<unsigned char>(gbk[pos + 1]))
               ? 2
               : 1;
}

QByteArray CutGbk(const QByteArray& gbk, int maxBytes)
{
    if (maxBytes <= 0) return {};
    if (gbk.size() <= maxBytes) return gbk;
    qsizetype i = 0;
    while (i < maxBytes) {
        int len = GbkCharLength(gbk, i);
        if (i + len > maxBytes) break;
        i += len;
    }
    return gbk.left(i);
}

} // namespace qem
