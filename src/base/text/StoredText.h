// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The stored form of message text in the history tables: every GBK byte as "$"
// and two upper-case hexadecimal digits ("$C4$E3" for C4 E3), so a text of n bytes
// takes 3n characters and a Like search on the encoded search text always matches
// on byte boundaries.
#include <QByteArray>

namespace qem {

QByteArray EncodeStoredText(const QByteArray& gbk);

// Reads three characters at a time; each group is read as an integer by the rules
// of ParseIntegerText (base/text/IntegerText.h), and its low byte is the next
// character. Besides "$41" this accepts whatever else the classic reader takes
// as an integer in three characters: "065" (decimal 65), "300" (low byte 44),
// "-1" (0xFF), "+1", " 65", " $A", "x41", "0x7". One or two characters left at
// the end are dropped. When any group is not an integer ("$4G", "41 ", "$$1",
// " - ", a NUL byte) the stored text is returned unchanged.
QByteArray DecodeStoredText(const QByteArray& stored);

} // namespace qem
