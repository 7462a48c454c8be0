// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The sealed file stream between two copies that know each other's identity keys:
// the handshake records and the sealed frames, as plain functions over bytes (no
// I/O; TStreamChannel does the reading and writing).
//
// A connection to the file server that begins with kSealMagic is sealed:
//
//   client -> server  hello, 280 bytes: kSealMagic (8), version 1 (1), 7 bytes 0,
//                     the client's fresh X25519 public key (32), zeros to 280.
//                     As long as a request block, and its first byte is never '*',
//                     so a server that knows only plain requests reads it whole and
//                     closes the connection as a malformed request.
//   server -> client  120 bytes: the server's fresh X25519 public key (32), its
//                     Ed25519 signature (64) of Transcript(server), the header of
//                     the server's sealed stream (24).
//   client -> server  88 bytes: the client's signature (64) of Transcript(client),
//                     the header of the client's sealed stream (24).
//
// Each side checks the other's signature against the identity key it pinned for
// that colleague, so a third party can neither read nor take either side's place.
// The two fresh keys give a receive and a send key to each side (crypto_kx; they
// are forgotten with the connection), and each direction is one
// crypto_secretstream_xchacha20poly1305 stream: frames of a 4-byte little-endian
// length and that many sealed bytes, at most kSealFrameMax plain bytes each. The
// file transfer's own blocks and data travel inside unchanged. A frame that was
// altered, dropped, repeated or moved fails to open, and the connection ends.
#include <QByteArray>

#include <cstdint>
#include <functional>

namespace qem {

inline constexpr char kSealMagic[8] = {'Q', 'E', 'M', 'S', 'E', 'A', 'L', '1'};
inline constexpr quint8 kSealVersion = 1;
inline constexpr int kSealHelloSize = 280;
inline constexpr int kSealKeySize = 32; // X25519 and Ed25519 public keys
inline constexpr int kSealSignatureSize = 64;
inline constexpr int kSealHeaderSize = 24; // secretstream header
inline constexpr int kSealServerHelloSize = kSealKeySize + kSealSignatureSize + kSealHeaderSize;
inline constexpr int kSealClientFinishSize = kSealSignatureSize + kSealHeaderSize;
inline constexpr int kSealFrameMax = 131072; // plain bytes in one frame
inline constexpr int kSealFrameLengthSize = 4;
inline constexpr int kSealFrameTagSize = 17; // added by each sealed frame

// Signs bytes with this copy's identity (Ed25519, detached, 64 bytes).
using TSealSigner = std::function<QByteArray(const QByteArray&)>;

// Whether these bytes start a sealed connection (the magic alone is checked).
bool IsSealHello(const char* data, std::int64_t size);
QByteArray WriteSealHello(const QByteArray& ephemeralPublic);
// False unless the bytes are a complete hello of a known version with a key.
bool ReadSealHello(const char* data, std::int64_t size, QByteArray& ephemeralPublic);

struct TSealServerHello {
    QByteArray Ephemeral;
    QByteArray Signature;
    QByteArray Header;
};
QByteArray WriteSealServerHello(const TSealServerHello& hello);
bool ReadSealServerHello(const char* data, std::int64_t size, TSealServerHello& hello);

struct TSealClientFinish {
    QByteArray Signature;
    QByteArray Header;
};
QByteArray WriteSealClientFinish(const TSealClientFinish& finish);
bool ReadSealClientFinish(const char* data, std::int64_t size, TSealClientFinish& finish);

// What each side signs: its role and both fresh keys, so a signature is good for
// this one connection and this one direction only.
QByteArray SealTranscript(bool server, const QByteArray& clientEphemeral, const QByteArray& serverEphemeral);
bool SealVerify(const QByteArray& signature, const QByteArray& data, const QByteArray& signPublic);

struct TSealKeyPair {
    QByteArray Public;
    QByteArray Secret;
    ~TSealKeyPair(); // wipes the secret
};
void NewSealKeyPair(TSealKeyPair& pair);
// The receive and send keys of one side; false for a degenerate peer key.
bool SealSessionKeys(bool client, const TSealKeyPair& own, const QByteArray& peerPublic, QByteArray& rx,
                     QByteArray& tx);

// One direction's sending end.
class TSealer {
public:
    explicit TSealer(const QByteArray& key); // key: kSealKeySize bytes
    ~TSealer();
    TSealer(const TSealer&) = delete;
    TSealer& operator=(const TSealer&) = delete;
    const QByteArray& Header() const { return header_; }
    // Appends one frame holding size (1..kSealFrameMax) plain bytes to out.
    void Seal(const char* data, std::int64_t size, QByteArray& out);

private:
    alignas(16) unsigned char state_[64];
    QByteArray header_;
};

// One direction's receiving end.
class TOpener {
public:
    TOpener(const QByteArray& key, const QByteArray& header);
    ~TOpener();
    TOpener(const TOpener&) = delete;
    TOpener& operator=(const TOpener&) = delete;
    // False when the key or header was unusable; every Open then fails.
    bool Ready() const { return ready_; }
    // The sealed length a frame's 4 length bytes announce, or -1 when no frame
    // may be that long (nothing in it, or more than kSealFrameMax plain bytes).
    static std::int64_t FrameLength(const char* lengthBytes);
    // Opens the sealed bytes of one frame and appends the plain bytes to out.
    // False when they do not open; the stream is then broken for good.
    bool Open(const char* sealed, std::int64_t size, QByteArray& out);
    // The same into out, which has room for size - kSealFrameTagSize bytes; what
    // it holds is undefined when the frame does not open.
    bool OpenInto(const char* sealed, std::int64_t size, char* out);

private:
    alignas(16) unsigned char state_[64];
    bool ready_ = false;
};

} // namespace qem
