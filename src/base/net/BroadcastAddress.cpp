// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/net/BroadcastAddress.h"

namespace qem {

QString MakeBroadcastAddress(const QString& ip)
{
    const qsizetype lastDot = ip.lastIndexOf(QLatin1Char('.'));
    if (lastDot < 0) return QStringLiteral("255");
    return ip.left(lastDot + 1) + QStringLiteral("255");
}

} // namespace qem
