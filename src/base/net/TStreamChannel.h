// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One file transfer connection as its two ends read and write it: plain bytes on
// the socket for copies that speak only plain requests, or a sealed stream
// (base/net/StreamSeal.h) after a handshake that both sides signed with their
// identity keys. The file server and client read and write through it alike;
// what travels inside is the same either way.
//
// Used by one engine thread at a time; Interrupt() on the socket still wakes it.
#include "base/net/StreamSeal.h"
#include "base/net/TTcpSocket.h"

#include <QByteArray>

#include <memory>

namespace qem {

class TStreamChannel {
public:
    using Result = TTcpSocket::Result;
    // How a sealing handshake ended.
    enum class Handshake {
        Sealed, // both sides proved their identity; the stream is sealed now
        Broken, // the connection closed, timed out or carried no handshake
        Impostor, // the peer's signature does not match the key pinned for it
    };

    explicit TStreamChannel(TTcpSocket& socket) : socket_(socket) {}

    // Client side, right after connecting: sends the hello and expects the server
    // to prove that it holds peerSignPublic.
    Handshake SealAsClient(const QByteArray& peerSignPublic, const TSealSigner& sign, int timeoutMs);
    // Server side, after reading a kSealHelloSize hello: expects the client to
    // prove that it holds peerSignPublic.
    Handshake SealAsServer(const char* hello, const QByteArray& peerSignPublic, const TSealSigner& sign, int timeoutMs);

    bool Sealed() const { return opener_ != nullptr; }
    // A sealed frame that did not open ended the connection.
    bool Tampered() const { return tampered_; }

    // As TTcpSocket's calls of the same names, through the seal when there is one.
    Result Read(char* data, std::int64_t size, int timeoutMs);
    Result ReadWithin(char* data, std::int64_t size, int totalMs);
    Result Write(const char* data, std::int64_t size, int totalMs = -1);
    // Sends size bytes of the open file from its current position.
    Result WriteFile(int fileFd, std::int64_t size, int totalMs = -1);

private:
    // Reads one frame: straight into direct when its plain bytes fit in room
    // (opened then counts them), else into plain_. timeoutMs is idle time
    // unless within.
    Result readFrame(int timeoutMs, bool within, char* direct, std::int64_t room, std::int64_t& opened);
    Result take(char* data, std::int64_t size, int timeoutMs, bool within);

    TTcpSocket& socket_;
    std::unique_ptr<TSealer> sealer_;
    std::unique_ptr<TOpener> opener_;
    QByteArray plain_; // opened bytes not yet read
    qsizetype plainAt_ = 0; // the first of them
    // Bytes read ahead from the socket: whole frames are opened from here.
    Result fill(std::int64_t want, int timeoutMs, bool within);
    QByteArray in_;
    qsizetype inAt_ = 0, inEnd_ = 0;
    QByteArray out_; // frames being written
    QByteArray fileBuffer_;
    bool tampered_ = false;
};

} // namespace qem
