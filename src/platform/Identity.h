// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How this copy identifies itself on the network: the user key (a network card's
// MAC address), the IPv4 address its broadcasts derive from, and the host name.
// Only local queries: nothing here sends a packet.
#include <QString>

namespace qem::platform {

// The user key: 12 upper-case hexadecimal digits, no separators ("00155D0A1B2C").
// Interfaces are taken in order of their interface index, loopback skipped, and
// only 6-byte (Ethernet-style) addresses count, all-zero ones never:
//   1. the first interface with a permanent (burned-in) address gives that address;
//   2. else the first interface with a current hardware address gives that one.
// Empty only when no interface has an address at all.
QString FindUserKey();

// The first IPv4 address, as "a.b.c.d", of an interface that is up and not the
// loopback interface (127.0.0.0/8 addresses never count), interfaces in index
// order; empty when there is none. The host name is not looked up, so a name that
// resolves to 127.0.1.1 cannot make the copy broadcast to 127.0.1.255.
QString FindLocalIp();

// The host name, at most 100 characters.
QString FindComputerName();

// True when some interface is up with a non-loopback IPv4 address.
bool IsConnectedToNetwork();

} // namespace qem::platform
