// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Integers written as text, read the way peers and old data files expect: the
// rules of the classic Pascal runtime's StrToInt.
#include <QByteArrayView>

#include <optional>

namespace qem {

// Reads the whole of `text` as one 32-bit integer, or nothing when it is not one:
//   - any number of leading spaces (only ' ', no tabs);
//   - then an optional sign '+' or '-';
//   - then a hexadecimal prefix "$", "x", "X", "0x" or "0X" followed by hexadecimal
//     digits (either case), or plain decimal digits;
//   - at least one digit, and nothing after the digits (no trailing spaces).
// Decimal values must fit a signed 32-bit integer; hexadecimal values may use all
// 32 bits and wrap ("$FFFFFFFF" is -1).
std::optional<qint32> ParseIntegerText(QByteArrayView text);

} // namespace qem
