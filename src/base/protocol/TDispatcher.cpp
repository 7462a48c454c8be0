// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/protocol/TDispatcher.h"

namespace qem {

void TDispatcher::Register(TMsgType type, THandler handler)
{
    // The first Register for a type creates its list, and each handler after that is appended, so
    // Dispatch calls them in registration order.
    handlers_[WireType(type)].push_back(std::move(handler));
}

bool TDispatcher::Dispatch(const TIncoming& in) const
{
    auto it = handlers_.find(in.Message.Head.MsgType);
    if (it == handlers_.end()) return false;
    for (const THandler& h : it->second) h(in);
    return true;
}

bool TDispatcher::Handles(TMsgType type) const
{
    return handlers_.count(WireType(type)) != 0;
}

} // namespace qem
