// SPDX-License-Identifier: GPL-3.0-or-later
// What a colleague sends for private conversations: capabilities and envelopes.
// The first byte chooses the parser, the rest is the text. A capability that
// parses has fields of the sizes it declares; an envelope that parses is cut at
// the header, and one that opens under the fixed key seals back to the very
// same bytes (nothing else opens). The same bytes also drive a replay window:
// a counter taken is never fresh again.
#include "base/privacy/PrivacyWire.h"

#include <QtEndian>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// The key and sender the seed envelopes were sealed with.
const QByteArray kKey(32, '\x11');
const QByteArray kSender("0E00000000A1");
const QByteArray kSenderSign(32, '\x22');

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace qem;
    if (size < 1) return 0;
    const QByteArray text(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    switch (data[0] % 3) {
    case 0:
        if (auto c = ParseCapability(text)) {
            if (c->UserKey.isEmpty() || c->UserKey.size() > kMaxUserKeySize || !c->Keys.Valid()
                || c->Epoch.size() != kEpochSize)
                std::abort();
        }
        break;
    case 1:
        if (auto e = ParseEnvelope(text)) {
            if (e->HeadBytes + e->Sealed != text || e->HeadBytes.size() != TEnvelopeHead::kSize) std::abort();
            if (auto plain = OpenEnvelope(*e, kKey, kSender, kSenderSign)) {
                if (SealEnvelope(e->Head, kKey, kSender, kSenderSign, *plain) != text) std::abort();
            }
        }
        break;
    default: {
        TReplayWindow w;
        for (qsizetype at = 0; at + 2 <= text.size(); at += 2) {
            const quint64 counter = qFromLittleEndian<quint16>(text.constData() + at);
            if (!w.Fresh(counter)) continue;
            w.Take(counter);
            if (w.Fresh(counter)) std::abort();
        }
    }
    }
    return 0;
}
