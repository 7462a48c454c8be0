// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The two texts private conversations add to the messaging protocol, as plain
// functions over bytes: the capability (our public keys, signed) and the
// envelope (one whole message, sealed for one colleague). Both travel as the
// text of a message type older copies do not know and drop.
//
// Capability: "QEMC", version 1, flags (1: an answer), user key (length byte
// and up to 20 bytes), Ed25519 key (32), X25519 key (32), run epoch (16), the
// receiver's run epoch as the sender knows it (16, zeros when it knows none),
// time in ms since 1970 (int64 LE), Ed25519 signature (64) of all before it.
//
// Envelope: "QEME", version 1, flags (1: content is zlib-packed), the sender's
// run epoch (16), the receiver's run epoch (16), counter (uint64 LE), then the
// XChaCha20-Poly1305 ciphertext of the message body (tag included). The
// associated data is the header, the sender's user key and its Ed25519 key.
#include "base/privacy/TIdentity.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace qem {

constexpr int kEpochSize = 16;
constexpr int kMaxUserKeySize = 20;

struct TCapability {
    bool Answer = false;
    QByteArray UserKey;
    TPublicKeys Keys;
    QByteArray Epoch; // 16 bytes, new at every start of a copy
    QByteArray YourEpoch; // 16 bytes: the receiver's epoch as the sender knows it (zeros: none)
    qint64 TimeMs = 0;
    bool operator==(const TCapability&) const = default;
};

// The signed capability text; empty when the identity cannot sign or a field
// has the wrong size.
QByteArray BuildCapability(const TCapability& capability, const TIdentity& identity);
// Reads and checks a capability: layout, sizes and the signature by the key it
// carries (whether that key is the right one is for the pins to say).
std::optional<TCapability> ParseCapability(QByteArrayView text);

struct TEnvelopeHead {
    quint8 Flags = 0;
    QByteArray SenderEpoch; // 16 bytes
    QByteArray ReceiverEpoch; // 16 bytes
    quint64 Counter = 0;
    static constexpr quint8 kPacked = 1;
    static constexpr int kSize = 4 + 1 + 1 + kEpochSize + kEpochSize + 8;
};

struct TEnvelope {
    TEnvelopeHead Head;
    QByteArray HeadBytes; // as received, part of the associated data
    QByteArray Sealed; // ciphertext with its tag
};

// Reads the layout only; nothing when it is malformed or too short to hold a tag.
std::optional<TEnvelope> ParseEnvelope(QByteArrayView text);

// The key of one direction of one pair of runs: derived from the session key of
// that direction and both runs' epochs, so a restart of either side means new
// keys (and old envelopes no longer open).
QByteArray DirectionKey(const QByteArray& sessionKey, const QByteArray& senderEpoch, const QByteArray& receiverEpoch);

// Seals plain (a message body) under key; empty on a bad key or head.
QByteArray SealEnvelope(const TEnvelopeHead& head, const QByteArray& key, const QByteArray& senderKey,
                        const QByteArray& senderSign, const QByteArray& plain);
// Opens an envelope; nothing when it was altered, sealed under another key or
// for another sender.
std::optional<QByteArray> OpenEnvelope(const TEnvelope& envelope, const QByteArray& key, const QByteArray& senderKey,
                                       const QByteArray& senderSign);

// The counters of one direction already taken: the highest so far and a window
// of the 1024 before it. Older or repeated counters are refused.
class TReplayWindow {
public:
    static constexpr quint64 kWindow = 1024;
    bool Fresh(quint64 counter) const;
    void Take(quint64 counter);

private:
    quint64 highest_ = 0;
    quint64 bits_[kWindow / 64] = {};
};

} // namespace qem
