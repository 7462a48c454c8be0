// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Pinyin initials of GBK text, for the contact search ("zs" finds 张三).
#include <QByteArray>

namespace qem {

// Every character whose lead byte is 0xA0 or more (two bytes) becomes the
// upper-case first letter of its pinyin, or nothing when it has none; other bytes
// are kept. Letters come from:
//   - GB2312 level-1 (lead 0xB0-0xD7, trail 0xA1-0xFE): the standard boundaries
//     of the pinyin order of that level (0xB0A1 A, 0xB0C5 B, ... 0xD4D1 Z to the
//     end of 0xD7), except 0xB2CE which gives S;
//   - lead 0xAA-0xAD and GB2312 level-2 (lead 0xD8-0xF7), trail 0xA1-0xFE: a table
//     derived from the Unihan readings (PinyinLetters.inc);
//   - nothing else: symbols, the GBK extension characters with trail bytes below
//     0xA1, user-defined codes, a second byte of 0xFF and a lead byte at the very
//     end give no letter.
// A GBK character with a lead byte below 0xA0 is kept whole (both bytes), so its
// trail byte is never taken for the start of a character.
QByteArray PinyinInitials(const QByteArray& gbk);

// The letter of one two-byte code (lead << 8 | trail), or 0 when it has none.
char PinyinLetter(unsigned lead, unsigned trail);

} // namespace qem
