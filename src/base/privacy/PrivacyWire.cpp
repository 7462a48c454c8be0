// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/privacy/PrivacyWire.h"

#include <QtEndian>

#include <sodium.h>

namespace qem {

namespace {

// Both wire forms start with four magic bytes and a version byte. The parsers refuse any other
// version.
constexpr char kCapabilityMagic[] = "QEMC";
constexpr char kEnvelopeMagic[] = "QEME";
constexpr quint8 kVersion = 1;
constexpr int kSignatureSize = 64;

// Gives the unsigned char pointers that libsodium takes. The non-const form writes into b's own
// buffer.
const unsigned char* U(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }
unsigned char* U(QByteArray& b) { return reinterpret_cast<unsigned char*>(b.data()); }

// Counters and times are written as 8 little-endian bytes.
void appendU64(QByteArray& out, quint64 v)
{
    char b[8];
    qToLittleEndian<quint64>(v, b);
    out.append(b, 8);
}

quint64 readU64(QByteArrayView in, qsizetype at) { return qFromLittleEndian<quint64>(in.data() + at); }

// Binds the head and the sender's identity to the ciphertext. The key's length byte goes first, so
// a different split of the same bytes between key and signature key gives different data. Opening
// with another sender's key or signature key fails authentication.
QByteArray associatedData(const QByteArray& head, const QByteArray& senderKey, const QByteArray& senderSign)
{
    QByteArray ad = head;
    ad += char(senderKey.size());
    ad += senderKey;
    ad += senderSign;
    return ad;
}

QByteArray nonceOf(const TEnvelopeHead& head)
{
    // Unique per key: the key belongs to one direction of one pair of runs and
    // the counter never repeats within it.
    QByteArray nonce(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, '\0');
    qToLittleEndian<quint64>(head.Counter, nonce.data());
    return nonce;
}

QByteArray writeHead(const TEnvelopeHead& head)
{
    // Layout: magic (4), version (1), flags (1), sender epoch, receiver epoch, counter (8).
    // ParseEnvelope reads the fields back at these same offsets.
    QByteArray out(kEnvelopeMagic, 4);
    out += char(kVersion);
    out += char(head.Flags);
    out += head.SenderEpoch;
    out += head.ReceiverEpoch;
    appendU64(out, head.Counter);
    return out;
}

} // namespace

QByteArray BuildCapability(const TCapability& c, const TIdentity& identity)
{
    // Returns empty on an empty or oversized user key, invalid keys, an epoch of the wrong size,
    // or a signature that is not 64 bytes.
    if (c.UserKey.isEmpty() || c.UserKey.size() > kMaxUserKeySize || !c.Keys.Valid() || c.Epoch.size() != kEpochSize
        || c.YourEpoch.size() != kEpochSize)
        return {};
    // Layout: magic, version, answer flag, key length, key, 32-byte signing key, 32-byte box key,
    // Epoch, YourEpoch, 8-byte time in ms, then a signature over every byte before it.
    QByteArray out(kCapabilityMagic, 4);
    out += char(kVersion);
    out += char(c.Answer ? 1 : 0);
    out += char(c.UserKey.size());
    out += c.UserKey;
    out += c.Keys.Sign;
    out += c.Keys.Box;
    out += c.Epoch;
    out += c.YourEpoch;
    appendU64(out, quint64(c.TimeMs));
    const QByteArray sig = identity.Sign(out);
    if (sig.size() != kSignatureSize) return {};
    return out + sig;
}

std::optional<TCapability> ParseCapability(QByteArrayView text)
{
    // Every field except the user key: 4+1+1+1+32+32+8+64 = 143 bytes, plus two epochs. The total
    // must equal this plus the stated key length, so trailing bytes are refused.
    constexpr qsizetype kFixed = 4 + 1 + 1 + 1 + 32 + 32 + 2 * kEpochSize + 8 + kSignatureSize;
    if (text.size() < kFixed + 1 || !text.startsWith(QByteArrayView(kCapabilityMagic, 4))) return std::nullopt;
    if (quint8(text[4]) != kVersion) return std::nullopt;
    const quint8 flags = quint8(text[5]);
    // Only 0 (offer) and 1 (answer) are accepted as flags.
    if (flags > 1) return std::nullopt;
    const qsizetype keyLen = quint8(text[6]);
    if (keyLen == 0 || keyLen > kMaxUserKeySize || text.size() != kFixed + keyLen) return std::nullopt;
    TCapability c;
    c.Answer = flags == 1;
    qsizetype at = 7;
    c.UserKey = text.sliced(at, keyLen).toByteArray();
    at += keyLen;
    c.Keys.Sign = text.sliced(at, 32).toByteArray();
    at += 32;
    c.Keys.Box = text.sliced(at, 32).toByteArray();
    at += 32;
    c.Epoch = text.sliced(at, kEpochSize).toByteArray();
    at += kEpochSize;
    c.YourEpoch = text.sliced(at, kEpochSize).toByteArray();
    at += kEpochSize;
    c.TimeMs = qint64(readU64(text, at));
    at += 8;
    // Verified against the signing key carried in the same text, over every byte before the
    // signature.
    if (!TIdentity::Verify(text.sliced(at, kSignatureSize), text.first(at), c.Keys.Sign)) return std::nullopt;
    return c;
}

std::optional<TEnvelope> ParseEnvelope(QByteArrayView text)
{
    constexpr qsizetype kTag = crypto_aead_xchacha20poly1305_ietf_ABYTES;
    // Checks the framing only; nothing is authenticated until OpenEnvelope.
    if (text.size() < TEnvelopeHead::kSize + kTag || !text.startsWith(QByteArrayView(kEnvelopeMagic, 4)))
        return std::nullopt;
    if (quint8(text[4]) != kVersion) return std::nullopt;
    TEnvelope e;
    e.Head.Flags = quint8(text[5]);
    // Any flag bit other than kPacked is refused.
    if (e.Head.Flags & ~TEnvelopeHead::kPacked) return std::nullopt;
    e.Head.SenderEpoch = text.sliced(6, kEpochSize).toByteArray();
    e.Head.ReceiverEpoch = text.sliced(6 + kEpochSize, kEpochSize).toByteArray();
    e.Head.Counter = readU64(text, 6 + 2 * kEpochSize);
    // The head is kept exactly as received, because OpenEnvelope uses these bytes as the
    // associated data.
    e.HeadBytes = text.first(TEnvelopeHead::kSize).toByteArray();
    e.Sealed = text.sliced(TEnvelopeHead::kSize).toByteArray();
    return e;
}

QByteArray DirectionKey(const QByteArray& sessionKey, const QByteArray& senderEpoch, const QByteArray& receiverEpoch)
{
    // Returns empty unless the session key and both epochs have their exact sizes.
    if (sessionKey.size() != crypto_kx_SESSIONKEYBYTES || senderEpoch.size() != kEpochSize
        || receiverEpoch.size() != kEpochSize)
        return {};
    // Keyed BLAKE2b (crypto_generichash) under the session key, over a fixed label and both epochs
    // in sender-then-receiver order. Swapping the epochs gives the other direction's key, so each
    // direction has its own key and counter space, which nonceOf relies on.
    const QByteArray input = QByteArray("qem envelope key") + senderEpoch + receiverEpoch;
    QByteArray key(crypto_aead_xchacha20poly1305_ietf_KEYBYTES, '\0');
    crypto_generichash(U(key), size_t(key.size()), U(input), size_t(input.size()), U(sessionKey),
                       size_t(sessionKey.size()));
    return key;
}

QByteArray SealEnvelope(const TEnvelopeHead& head, const QByteArray& key, const QByteArray& senderKey,
                        const QByteArray& senderSign, const QByteArray& plain)
{
    if (key.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES || head.SenderEpoch.size() != kEpochSize
        || head.ReceiverEpoch.size() != kEpochSize)
        return {};
    const QByteArray headBytes = writeHead(head);
    const QByteArray ad = associatedData(headBytes, senderKey, senderSign);
    const QByteArray nonce = nonceOf(head);
    // Sized for the plaintext plus the 16-byte tag.
    QByteArray sealed(plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
    unsigned long long len = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(U(sealed), &len, U(plain), size_t(plain.size()), U(ad),
                                               size_t(ad.size()), nullptr, U(nonce), U(key));
    sealed.resize(qsizetype(len));
    return headBytes + sealed;
}

std::optional<QByteArray> OpenEnvelope(const TEnvelope& e, const QByteArray& key, const QByteArray& senderKey,
                                       const QByteArray& senderSign)
{
    if (key.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES
        || e.Sealed.size() < crypto_aead_xchacha20poly1305_ietf_ABYTES)
        return std::nullopt;
    const QByteArray ad = associatedData(e.HeadBytes, senderKey, senderSign);
    const QByteArray nonce = nonceOf(e.Head);
    QByteArray plain(e.Sealed.size() - crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
    unsigned long long len = 0;
    // Fails on any change to the head bytes, the sealed bytes, the sender key or signature key,
    // and on a wrong key. A failure returns nullopt, not a partial plaintext.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(U(plain), &len, nullptr, U(e.Sealed), size_t(e.Sealed.size()), U(ad),
                                                   size_t(ad.size()), U(nonce), U(key))
        != 0)
        return std::nullopt;
    plain.resize(qsizetype(len));
    return plain;
}

bool TReplayWindow::Fresh(quint64 counter) const
{
    // Fresh only reads and Take records. A counter can therefore be checked before the message is
    // opened and recorded only after it opens.
    if (counter == 0) return false; // counters start at 1
    if (counter > highest_) return true;
    const quint64 age = highest_ - counter;
    // With highest_ at 100, 101 is fresh, 100 is taken, and any counter kWindow or more below 100
    // is refused.
    if (age >= kWindow) return false;
    // The slot's word is (counter % kWindow) / 64 and its bit is counter % 64.
    return (bits_[(counter % kWindow) / 64] & (quint64(1) << (counter % 64))) == 0;
}

void TReplayWindow::Take(quint64 counter)
{
    if (counter > highest_) {
        const quint64 step = counter - highest_;
        // Moving the top up clears the slots of the counters passed over, since those slots still
        // hold the marks of counters kWindow older. A jump of kWindow or more clears every word.
        if (step >= kWindow) {
            for (auto& w : bits_) w = 0;
        } else {
            // For example, with highest_ at 10, Take(13) clears the slots of 11, 12 and 13, then
            // marks 13 below.
            for (quint64 c = highest_ + 1; c <= counter; ++c) bits_[(c % kWindow) / 64] &= ~(quint64(1) << (c % 64));
        }
        highest_ = counter;
    }
    // A counter at or below highest_ only sets its own bit.
    bits_[(counter % kWindow) / 64] |= quint64(1) << (counter % 64);
}

} // namespace qem
