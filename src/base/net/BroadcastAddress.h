// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where this copy sends its broadcasts: the local IPv4 address with its last
// number replaced by 255.
#include <QString>

namespace qem {

// Every dot-separated part of ip except the last, each followed by ".", then
// "255": "192.168.1.20" gives "192.168.1.255". A text without a dot (also the
// empty text of a copy that found no address) gives "255", as peers do; callers
// that send must treat that as "no broadcast address".
QString MakeBroadcastAddress(const QString& ip);

} // namespace qem
