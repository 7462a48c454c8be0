// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/text/Versions.h"

#include "base/text/IntegerText.h"

#include <QByteArrayList>

#include <array>
#include <optional>

namespace qem {
namespace {

std::optional<std::array<qint32, 4>> readVersion(QAnyStringView text)
{
    // split keeps empty parts, so "1..2.3" has four parts, but the empty one then fails
    // ParseIntegerText.
    const QByteArrayList parts = text.toString().toLatin1().split('.');
    if (parts.size() != 4) return std::nullopt;
    std::array<qint32, 4> out{};
    for (int i = 0; i < 4; ++i) {
        auto v = ParseIntegerText(parts[i]);
        if (!v) return std::nullopt;
        out[size_t(i)] = *v;
    }
    return out;
}

} // namespace

bool IsNewerVersion(QAnyStringView a, QAnyStringView b)
{
    auto va = readVersion(a);
    auto vb = readVersion(b);
    if (!va || !vb) return false;
    for (size_t i = 0; i < 4; ++i) {
        if ((*va)[i] < (*vb)[i]) return true;
        if ((*va)[i] > (*vb)[i]) return false;
    }
    return false;
}

} // namespace qem
