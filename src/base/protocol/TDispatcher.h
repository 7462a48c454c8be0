// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TDispatcher: routes each incoming message to the handlers that registered for
// its type. Services register in their constructors; the core only passes what
// the messaging engine delivers. Runs on the UI thread.
#include "base/net/Datagram.h"
#include "base/protocol/TMsgType.h"

#include <QString>

#include <functional>
#include <unordered_map>
#include <vector>

namespace qem {

struct TIncoming {
    const QString& SourceIp;
    const TMessage& Message;
    bool Own;   // sent by the local user (copies hear their own broadcasts)
    bool Private = false; // came sealed from a colleague with a trusted key
    bool Unverified = false; // came plain but claims a colleague whose key is pinned
};

class TDispatcher {
public:
    using THandler = std::function<void(const TIncoming&)>;

    // Several handlers may register for one type; they run in registration order.
    void Register(TMsgType type, THandler handler);
    // False when no handler is registered for the message's type.
    bool Dispatch(const TIncoming& in) const;
    bool Handles(TMsgType type) const;

private:
    std::unordered_map<quint16, std::vector<THandler>> handlers_;
};

} // namespace qem
