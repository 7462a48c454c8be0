// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/text/Pinyin.h"

#include "base/text/Gbk.h"

namespace qem {
namespace {

// Level-1 characters are ordered by pinyin: each letter starts at its code.
struct Boundary {
    // The first two-byte code (lead << 8 | trail) that takes this letter.
    unsigned code;
    char letter;
};
constexpr Boundary kLevel1[] = {
    {0xB0A1, 'A'}, {0xB0C5, 'B'}, {0xB2C1, 'C'}, {0xB4EE, 'D'}, {0xB6EA, 'E'}, {0xB7A2, 'F'},
    {0xB8C1, 'G'}, {0xB9FE, 'H'}, {0xBBF7, 'J'}, {0xBFA6, 'K'}, {0xC0AC, 'L'}, {0xC2E8, 'M'},
    {0xC4C3, 'N'}, {0xC5B6, 'O'}, {0xC5BE, 'P'}, {0xC6DA, 'Q'}, {0xC8BB, 'R'}, {0xC8F6, 'S'},
    {0xCBFA, 'T'}, {0xCDDA, 'W'}, {0xCEF4, 'X'}, {0xD1B9, 'Y'}, {0xD4D1, 'Z'},
};

// Lead bytes 0xAA-0xAD, then 0xD8-0xF7; 94 letters each for trail 0xA1-0xFE.
constexpr char kTable[][95] = {
#include "base/text/PinyinLetters.inc"
};
static_assert(sizeof kTable / sizeof kTable[0] == 4 + 32, "one row per lead byte");

} // namespace

char PinyinLetter(unsigned lead, unsigned trail)
{
    if (trail < 0xA1 || trail > 0xFE) return 0;
    if (lead >= 0xB0 && lead <= 0xD7) {
        const unsigned code = lead << 8 | trail;
        // Lies inside the C range (0xB2C1..0xB4ED) but gives S.
        if (code == 0xB2CE) return 'S';
        char letter = 0;
        // Keeps the last boundary not above the code, so kLevel1 must stay ascending. 0xB0C4
        // passes only 0xB0A1 and gives 'A'; 0xB0C5 gives 'B'. Every level-1 code is at least
        // 0xB0A1, so a letter is always found.
        for (const Boundary& b : kLevel1)
            if (code >= b.code) letter = b.letter;
        return letter;
    }
    int row = -1;
    // Rows 0..3 hold leads 0xAA..0xAD, and rows 4..35 hold 0xD8..0xF7 (0xD8 is row 4).
    if (lead >= 0xAA && lead <= 0xAD) row = int(lead - 0xAA);
    else if (lead >= 0xD8 && lead <= 0xF7) row = int(lead - 0xD8) + 4;
    if (row < 0) return 0;
    // The trail byte is already limited to 0xA1..0xFE, so the index is 0..93. A '.' in the table
    // marks a code without a letter.
    char letter = kTable[row][trail - 0xA1];
    return letter == '.' ? 0 : letter;
}

QByteArray PinyinInitials(const QByteArray& gbk)
{
    QByteArray out;
    out.reserve(gbk.size());
    const qsizetype n = gbk.size();
    qsizetype i = 0;
    while (i < n) {
        const auto lead = static_cast<unsigned char>(gbk[i]);
        // A lead byte of 0xA0 or more always consumes two bytes, even when the pair gives no
        // letter. At the very end, i + 2 passes n and ends the loop.
        if (lead >= 0xA0) {
            if (i + 1 < n) {
                if (char letter = PinyinLetter(lead, static_cast<unsigned char>(gbk[i + 1])))
                    out.append(letter);
            }
            i += 2;
        } else {
            // A GBK pair with a lead byte of 0x81..0x9F is copied whole, so its trail byte (which
            // may be 0xA0 or more) is never read as a lead.
            const int len = GbkCharLength(gbk, i);
            out.append(gbk.constData() + i, len);
            i += len;
        }
    }
    return out;
}

} // namespace qem
