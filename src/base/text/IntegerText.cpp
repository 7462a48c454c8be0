// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/text/IntegerText.h"

namespace qem {
namespace {

// Returns 99 for any character that is not a hexadecimal digit, so the single check `d >= base`
// rejects it in both bases; 'A'..'F' give 10..15 and are likewise rejected in base 10.
int digitValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 99;
}

} // namespace

std::optional<qint32> ParseIntegerText(QByteArrayView text)
{
    const char* p = text.data();
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && p[i] == ' ') ++i;
    bool negative = false;
    if (i < n && (p[i] == '+' || p[i] == '-')) negative = p[i++] == '-';
    int base = 10;
    if (i < n && (p[i] == '$' || p[i] == 'x' || p[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && p[i] == '0' && (p[i + 1] == 'x' || p[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= n) return std::nullopt;
    // A negative decimal may reach 0x80000000, so "-2147483648" parses. Hexadecimal allows all 32
    // bits, with the sign applied afterwards: "-$1" is -1.
    const quint64 limit = base == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    quint64 value = 0;
    for (; i < n; ++i) {
        int d = digitValue(p[i]);
        if (d >= base) return std::nullopt;
        value = value * quint64(base) + quint64(d);
        // Checking after every digit keeps value at most limit * 16 + 15, far below quint64
        // overflow.
        if (value > limit) return std::nullopt;
    }
    quint32 bits = quint32(value);
    // The negation is done in unsigned arithmetic, so 0x80000000 stays 0x80000000 and becomes
    // INT_MIN.
    if (negative) bits = 0u - bits;
    return qint32(bits);
}

} // namespace qem
