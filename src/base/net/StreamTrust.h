// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the file server and client need to know to seal a connection: the identity
// key pinned for the colleague at an address, and how to sign as this copy. The
// core fills it from its privacy service; without it every connection is plain.
#include "base/net/StreamSeal.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace qem {

struct TStreamTrust {
    // The Ed25519 key pinned for the colleague at this address when both copies
    // seal their streams and the key is trusted; empty otherwise (plain). Asked on
    // the thread that owns the server or client.
    std::function<QByteArray(const QString& ip)> PeerSignKey;
    // The key a sealing colleague at this address must prove to be answered sealed,
    // when that differs from PeerSignKey (a copy that stopped sealing on its own
    // side still answers colleagues that trust it); unset: PeerSignKey.
    std::function<QByteArray(const QString& ip)> AnswerSignKey;
    // Signs as this copy; called on engine threads, so it must be safe there.
    TSealSigner Sign;
};

} // namespace qem
