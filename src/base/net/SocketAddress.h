// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// IPv4 socket addresses from the dotted text the engines pass around.
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace qem {

// Fills addr for ip:port; an empty ip means every local address. False when ip
// is not a dotted IPv4 address.
inline bool ToSockAddr(const QString& ip, quint16 port, sockaddr_in& addr)
{
    addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (ip.isEmpty()) {
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }
    return inet_pton(AF_INET, ip.toLatin1().constData(), &addr.sin_addr) == 1;
}

// The dotted text of an address.
inline QString IpText(const sockaddr_in& addr)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    return QString::fromLatin1(text);
}

} // namespace qem
