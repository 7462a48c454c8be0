// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one place where text changes encoding. Everything on the wire, in the
// database and in exported files is GBK as Windows code page 936 defines it;
// inside base/ such text stays a QByteArray of GBK bytes and becomes a QString
// only at the edges (a window shows it, a user types it, qemctl prints or reads it).
//
// Code page 936 as peers use it:
//   0x00-0x7F        ASCII
//   0x80             the euro sign U+20AC
//   0x81-0xFE + trail (0x40-0x7E, 0x80-0xFE)
//                    the 21791 GBK characters (glibc's GBK table, which is the
//                    code page 936 table), and the three user-defined areas that
//                    Windows maps onto the private use area:
//                      AAA1-AFFE -> U+E000-U+E233
//                      F8A1-FEFE -> U+E234-U+E4C5
//                      A140-A7A0 -> U+E4C6-U+E765
//   0xFF             not a character
#include <QByteArray>
#include <QString>

namespace qem {

// GBK bytes to Unicode. Every valid code converts losslessly and back
// (UnicodeToGbk(GbkToUnicode(x)) == x). Bytes that are not GBK become U+FFFD,
// never dropped and never a crash:
//   - a lead byte followed by a valid trail byte whose pair has no character:
//     one U+FFFD for the pair, except that an ASCII trail byte is then read again
//     on its own (so "\xA2\xE3" gives one U+FFFD, a stray lead byte never eats
//     the next ASCII letter);
//   - a lead byte followed by a byte that cannot be a trail byte, or at the very
//     end of the text (a truncated character): one U+FFFD for the lead byte;
//   - 0xFF: one U+FFFD.
QString GbkToUnicode(const QByteArray& gbk);

// Unicode to GBK. Every character code page 936 lacks (also a lone surrogate)
// becomes one '?'.
QByteArray UnicodeToGbk(const QString& text);

// Length in bytes (1 or 2) of the GBK character that starts at gbk[pos]: 2 for a
// lead byte followed by a byte in the trail range, else 1. pos must be in range.
int GbkCharLength(const QByteArray& gbk, qsizetype pos);

// Cuts GBK text to at most maxBytes without leaving half a double-byte character.
QByteArray CutGbk(const QByteArray& gbk, int maxBytes);

} // namespace qem
