// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/net/StreamSeal.h"

#include <sodium.h>

#include <cstring>

namespace qem {
namespace {

using State = crypto_secretstream_xchacha20poly1305_state;
// The sealer and opener keep libsodium's stream state in a 64-byte aligned array declared in the
// header, so this check stops the library's state from outgrowing that slot; the checks after it
// tie the header's wire sizes to libsodium's own.
static_assert(sizeof(State) <= 64, "the sealed stream's state fits its slot");
static_assert(crypto_secretstream_xchacha20poly1305_HEADERBYTES == kSealHeaderSize);
static_assert(crypto_secretstream_xchacha20poly1305_ABYTES == kSealFrameTagSize);
static_assert(crypto_secretstream_xchacha20poly1305_KEYBYTES == kSealKeySize);
static_assert(crypto_kx_PUBLICKEYBYTES == kSealKeySize && crypto_kx_SESSIONKEYBYTES == kSealKeySize);
static_assert(crypto_sign_BYTES == kSealSignatureSize && crypto_sign_PUBLICKEYBYTES == kSealKeySize);

constexpr int kHelloVersionAt = 8;
constexpr int kHelloKeyAt = 16;

const unsigned char* bytes(const char* p) { return reinterpret_cast<const unsigned char*>(p); }
const unsigned char* bytes(const QByteArray& a) { return reinterpret_cast<const unsigned char*>(a.constData()); }

// libsodium must be set up once before its random numbers are used.
bool sodiumReady()
{
    // A function-local static, so sodium_init runs once even when several threads arrive together,
    // and its outcome is reused; a negative result means libsodium cannot be used.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

} // namespace

bool IsSealHello(const char* data, std::int64_t size)
{
    // Only the magic is compared here; ReadSealHello adds the length and version checks.
    return size >= std::int64_t(sizeof kSealMagic) && std::memcmp(data, kSealMagic, sizeof kSealMagic) == 0;
}

QByteArray WriteSealHello(const QByteArray& ephemeralPublic)
{
    // Starting from a zero-filled buffer leaves the gap after the version byte and everything
    // after the key zero.
    QByteArray out(kSealHelloSize, '\0');
    std::memcpy(out.data(), kSealMagic, sizeof kSealMagic);
    out[kHelloVersionAt] = char(kSealVersion);
    // At most 32 key bytes are copied, so a longer input cannot write past the key's slot and a
    // shorter one leaves the rest of the slot zero.
    std::memcpy(out.data() + kHelloKeyAt, ephemeralPublic.constData(),
                size_t(std::min<qsizetype>(ephemeralPublic.size(), kSealKeySize)));
    return out;
}

bool ReadSealHello(const char* data, std::int64_t size, QByteArray& ephemeralPublic)
{
    if (size < kSealHelloSize || !IsSealHello(data, size) || quint8(data[kHelloVersionAt]) != kSealVersion)
        return false;
    ephemeralPublic = QByteArray(data + kHelloKeyAt, kSealKeySize);
    return true;
}

QByteArray WriteSealServerHello(const TSealServerHello& hello)
{
    // leftJustified with truncation pads each field with zeros or cuts it to its exact size, so
    // the record is always 32 + 64 + 24 = 120 bytes whatever the inputs hold.
    QByteArray out = hello.Ephemeral.leftJustified(kSealKeySize, '\0', true)
        + hello.Signature.leftJustified(kSealSignatureSize, '\0', true)
        + hello.Header.leftJustified(kSealHeaderSize, '\0', true);
    return out;
}

bool ReadSealServerHello(const char* data, std::int64_t size, TSealServerHello& hello)
{
    // Fields are cut at fixed offsets; bytes beyond 120 are ignored and the contents are not
    // judged here, so the signature must still go through SealVerify.
    if (size < kSealServerHelloSize) return false;
    hello.Ephemeral = QByteArray(data, kSealKeySize);
    hello.Signature = QByteArray(data + kSealKeySize, kSealSignatureSize);
    hello.Header = QByteArray(data + kSealKeySize + kSealSignatureSize, kSealHeaderSize);
    return true;
}

QByteArray WriteSealClientFinish(const TSealClientFinish& finish)
{
    // Same fixed-size padding as the server hello, giving 64 + 24 = 88 bytes.
    return finish.Signature.leftJustified(kSealSignatureSize, '\0', true)
        + finish.Header.leftJustified(kSealHeaderSize, '\0', true);
}

bool ReadSealClientFinish(const char* data, std::int64_t size, TSealClientFinish& finish)
{
    if (size < kSealClientFinishSize) return false;
    finish.Signature = QByteArray(data, kSealSignatureSize);
    finish.Header = QByteArray(data + kSealSignatureSize, kSealHeaderSize);
    return true;
}

// The zero byte ends the role text before the keys. Both sides put the client key first, so for a
// given role each side builds the same bytes, for example "qem sealed stream: server", a zero
// byte, then the client key and then the server key.
QByteArray SealTranscript(bool server, const QByteArray& clientEphemeral, const QByteArray& serverEphemeral)
{
    QByteArray out =
        server ? QByteArrayLiteral("qem sealed stream: server") : QByteArrayLiteral("qem sealed stream: client");
    out += '\0';
    out += clientEphemeral;
    out += serverEphemeral;
    return out;
}

bool SealVerify(const QByteArray& signature, const QByteArray& data, const QByteArray& signPublic)
{
    // The sizes are checked first because libsodium reads fixed lengths from these pointers.
    if (signature.size() != kSealSignatureSize || signPublic.size() != kSealKeySize || !sodiumReady()) return false;
    return crypto_sign_verify_detached(bytes(signature), bytes(data), quint64(data.size()), bytes(signPublic)) == 0;
}

TSealKeyPair::~TSealKeyPair()
{
    // Wipes the secret in place before the QByteArray releases its memory.
    if (!Secret.isEmpty()) sodium_memzero(Secret.data(), size_t(Secret.size()));
}

void NewSealKeyPair(TSealKeyPair& pair)
{
    // The sizes are set before the libsodium check, so the pair has full-size fields even when no
    // key is generated.
    pair.Public = QByteArray(crypto_kx_PUBLICKEYBYTES, '\0');
    pair.Secret = QByteArray(crypto_kx_SECRETKEYBYTES, '\0');
    if (!sodiumReady()) return;
    crypto_kx_keypair(reinterpret_cast<unsigned char*>(pair.Public.data()),
                      reinterpret_cast<unsigned char*>(pair.Secret.data()));
}

bool SealSessionKeys(bool client, const TSealKeyPair& own, const QByteArray& peerPublic, QByteArray& rx, QByteArray& tx)
{
    if (peerPublic.size() != kSealKeySize || own.Public.size() != kSealKeySize || !sodiumReady()) return false;
    rx = QByteArray(kSealKeySize, '\0');
    tx = QByteArray(kSealKeySize, '\0');
    auto* r = reinterpret_cast<unsigned char*>(rx.data());
    auto* t = reinterpret_cast<unsigned char*>(tx.data());
    // Both fail for a peer key that gives an all-zero shared secret.
    return client ? crypto_kx_client_session_keys(r, t, bytes(own.Public), bytes(own.Secret), bytes(peerPublic)) == 0
                  : crypto_kx_server_session_keys(r, t, bytes(own.Public), bytes(own.Secret), bytes(peerPublic)) == 0;
}

TSealer::TSealer(const QByteArray& key) : header_(kSealHeaderSize, '\0')
{
    // Zeroing first gives the destructor's wipe defined bytes even when initialisation is skipped.
    std::memset(state_, 0, sizeof state_);
    if (key.size() != kSealKeySize || !sodiumReady()) return;
    crypto_secretstream_xchacha20poly1305_init_push(reinterpret_cast<State*>(state_),
                                                    reinterpret_cast<unsigned char*>(header_.data()), bytes(key));
}

TSealer::~TSealer() { sodium_memzero(state_, sizeof state_); }

void TSealer::Seal(const char* data, std::int64_t size, QByteArray& out)
{
    // Frames are appended after what out already holds, so several frames can be built into one
    // buffer.
    const qsizetype at = out.size();
    // The sealed part is the plain bytes plus the 17-byte tag: 100 plain bytes give 117 sealed
    // bytes and a 121-byte frame, and the length field counts the sealed part only.
    const std::int64_t sealed = size + kSealFrameTagSize;
    out.resize(at + kSealFrameLengthSize + qsizetype(sealed));
    auto* p = reinterpret_cast<unsigned char*>(out.data() + at);
    // Little-endian: byte i holds bits 8i..8i+7, so 117 is written as 0x75, 0, 0, 0.
    for (int i = 0; i < kSealFrameLengthSize; ++i) p[i] = static_cast<unsigned char>(sealed >> (8 * i));
    // Every frame carries TAG_MESSAGE, the only tag OpenInto accepts.
    crypto_secretstream_xchacha20poly1305_push(reinterpret_cast<State*>(state_), p + kSealFrameLengthSize, nullptr,
                                               bytes(data), quint64(size), nullptr, 0,
                                               crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
}

TOpener::TOpener(const QByteArray& key, const QByteArray& header)
{
    std::memset(state_, 0, sizeof state_);
    if (key.size() != kSealKeySize || header.size() != kSealHeaderSize || !sodiumReady()) return;
    ready_ =
        crypto_secretstream_xchacha20poly1305_init_pull(reinterpret_cast<State*>(state_), bytes(header), bytes(key))
        == 0;
}

TOpener::~TOpener() { sodium_memzero(state_, sizeof state_); }

std::int64_t TOpener::FrameLength(const char* lengthBytes)
{
    std::int64_t length = 0;
    for (int i = 0; i < kSealFrameLengthSize; ++i) length |= std::int64_t(quint8(lengthBytes[i])) << (8 * i);
    // The accepted range is 18..131089: 17 or fewer sealed bytes hold no plain byte, and more than
    // kSealFrameMax plus the tag is refused.
    if (length <= kSealFrameTagSize || length > kSealFrameMax + kSealFrameTagSize) return -1;
    return length;
}

bool TOpener::OpenInto(const char* sealed, std::int64_t size, char* out)
{
    // Same bounds as FrameLength, so a caller that sized out from the announced length always has
    // size - 17 bytes of room.
    if (!ready_ || size <= kSealFrameTagSize || size > kSealFrameMax + kSealFrameTagSize) return false;
    unsigned char tag = 0;
    if (crypto_secretstream_xchacha20poly1305_pull(reinterpret_cast<State*>(state_),
                                                   reinterpret_cast<unsigned char*>(out), nullptr, &tag, bytes(sealed),
                                                   quint64(size), nullptr, 0)
            != 0
        || tag != crypto_secretstream_xchacha20poly1305_TAG_MESSAGE) {
        // The stream state cannot be trusted after a failed pull, so every later Open and OpenInto
        // fails and the connection has to end.
        ready_ = false;
        return false;
    }
    return true;
}

bool TOpener::Open(const char* sealed, std::int64_t size, QByteArray& out)
{
    if (!ready_ || size <= kSealFrameTagSize || size > kSealFrameMax + kSealFrameTagSize) return false;
    const qsizetype at = out.size();
    // Room for exactly the plain bytes; on failure out is cut back to its old length.
    out.resize(at + qsizetype(size - kSealFrameTagSize));
    if (!OpenInto(sealed, size, out.data() + at)) {
        out.resize(at);
        return false;
    }
    return true;
}

} // namespace qem
