#include "base/text/StoredText.h"

#include <optional>

namespace qem {
namespace {

int digitValue(char c, int base)
{
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    return v < base ? v : -1;
}

// A three-character group as an integer: optional sign, then "$" (or "0x") for
// hexadecimal or plain decimal digits; at least one digit, nothing after them.
std::optional<int> readGroup(const char* p, int n)
{
    int i = 0;
    bool negative = false;
    if (i < n && (p[i] == '+' || p[i] == '-')) negative = p[i++] == '-';
    int base = 10;
    if (i < n && p[i] == '$') { base = 16; ++i; }
    else if (i + 1 < n && p[i] == '0' && (p[i + 1] == 'x' || p[i + 1] == 'X')) { base = 16; i += 2; }
    if (i >= n) return std::nullopt;
    int value = 0;
    for (; i < n; ++i) {
        int d = digitValue(p[i], base);
        if (d < 0) return std::nullopt;
        value = value * base + d;
    }
    return negative ? -value : value;
}

} // namespace

QByteArray EncodeStoredText(const QByteArray& gbk)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(gbk.size() * 3);
    for (char ch : gbk) {
        unsigned char c = static_cast<unsigned char>(ch);
        out.append('$');
        out.append(hex[c >> 4]);
        out.append(hex[c & 0x0F]);
    }
    return out;
}

QByteArray DecodeStoredText(const QByteArray& stored)
{
    QByteArray out;
    out.reserve(stored.size() / 3);
    const int groups = int(stored.size() / 3);
    for (int g = 0; g < groups; ++g) {
        auto v = readGroup(stored.constData() + g * 3, 3);
        if (!v) return stored;
        out.append(char(*v & 0xFF));
    }
    return out;
}

} // namespace qem
