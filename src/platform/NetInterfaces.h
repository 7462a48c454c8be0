// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The host's network interfaces as the engines and the identity need them.
#include <QStringList>

namespace qem::platform {

// The IPv4 addresses of the interfaces that are up, loopback excluded, in the
// order the system lists them, as dotted text.
QStringList LocalIpv4Addresses();

} // namespace qem::platform
