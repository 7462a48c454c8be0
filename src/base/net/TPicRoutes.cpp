// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/net/TPicRoutes.h"

namespace qem {

void TPicRoutes::Register(quint16 picKind, THandler handler)
{
    handlers_[picKind].push_back(std::move(handler));
}

bool TPicRoutes::Deliver(const TPicHead& head, const QByteArray& data, const QString& sourceIp) const
{
    if (!localKey_.isEmpty() && head.PicKey == localKey_) return false;
    const auto it = handlers_.find(head.PicKind);
    if (it == handlers_.end()) return false;
    // A handler may register more (a window made on the first picture): walk a copy.
    const std::vector<THandler> handlers = it->second;
    for (const THandler& h : handlers) h(head, data, sourceIp);
    return true;
}

} // namespace qem
