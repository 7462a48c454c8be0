// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/NetInterfaces.h"

#include <QNetworkInterface>

namespace qem::platform {

// Walks every interface Qt reports and keeps the IPv4 addresses, as text, of those that are up.
// The list is empty when none qualify.
QStringList LocalIpv4Addresses()
{
    QStringList out;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& nic : interfaces) {
        auto flags = nic.flags();
        // Down interfaces and loopback are skipped whole, so no loopback address is listed; IPv6
        // entries of the rest are dropped further on.
        if (!(flags & QNetworkInterface::IsUp) || (flags & QNetworkInterface::IsLoopBack)) continue;
        for (const QNetworkAddressEntry& entry : nic.addressEntries()) {
            QHostAddress ip = entry.ip();
            if (ip.protocol() == QAbstractSocket::IPv4Protocol) out << ip.toString();
        }
    }
    return out;
}

} // namespace qem::platform
