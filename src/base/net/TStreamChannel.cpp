// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/net/TStreamChannel.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace qem {
namespace {

// What is left of totalMs after `elapsed` (never negative; < 0 stays unbounded).
int leftOf(int totalMs, const QElapsedTimer& elapsed)
{
    // A negative total means no limit and passes through as -1, which the socket's waits take as
    // unbounded.
    if (totalMs < 0) return -1;
    // Clamped at 0 so a spent budget makes the next wait time out at once: totalMs 10000 with
    // 10400 ms elapsed gives 0, not -400, which a wait would read as unbounded.
    return int(std::max<qint64>(0, totalMs - elapsed.elapsed()));
}

} // namespace

TStreamChannel::Handshake TStreamChannel::SealAsClient(const QByteArray& peerSignPublic, const TSealSigner& sign,
                                                       int timeoutMs)
{
    // A fresh ephemeral pair for every handshake; only its public half goes into the hello.
    TSealKeyPair own;
    NewSealKeyPair(own);
    const QByteArray hello = WriteSealHello(own.Public);
    if (socket_.Write(hello.constData(), hello.size(), timeoutMs) != Result::Ok) return Handshake::Broken;
    char raw[kSealServerHelloSize];
    TSealServerHello answer;
    // The server hello must arrive whole within timeoutMs and parse, or the handshake is Broken.
    if (socket_.ReadWithin(raw, kSealServerHelloSize, timeoutMs) != Result::Ok
        || !ReadSealServerHello(raw, kSealServerHelloSize, answer))
        return Handshake::Broken;
    // The server signed the transcript (flag true, client key first) with its identity key;
    // checking it against the pinned peerSignPublic is what proves the peer, so a mismatch is
    // Impostor rather than Broken.
    if (!SealVerify(answer.Signature, SealTranscript(true, own.Public, answer.Ephemeral), peerSignPublic))
        return Handshake::Impostor;
    QByteArray rx, tx;
    // rx opens what the server seals and tx seals what this side sends; both come from the own
    // pair and the server's ephemeral key.
    if (!SealSessionKeys(true, own, answer.Ephemeral, rx, tx)) return Handshake::Impostor;
    auto opener = std::make_unique<TOpener>(rx, answer.Header);
    auto sealer = std::make_unique<TSealer>(tx);
    // The client signs the transcript with the flag false, so its signature covers a different
    // transcript from the server's.
    const QByteArray finish =
        WriteSealClientFinish({sign(SealTranscript(false, own.Public, answer.Ephemeral)), sealer->Header()});
    if (!opener->Ready() || socket_.Write(finish.constData(), finish.size(), timeoutMs) != Result::Ok)
        return Handshake::Broken;
    // opener_ and sealer_ change only after every step succeeded; a failed handshake leaves them
    // as they were, so Sealed() stays false on a plain channel.
    opener_ = std::move(opener);
    sealer_ = std::move(sealer);
    return Handshake::Sealed;
}

TStreamChannel::Handshake TStreamChannel::SealAsServer(const char* hello, const QByteArray& peerSignPublic,
                                                       const TSealSigner& sign, int timeoutMs)
{
    QByteArray clientEphemeral;
    // hello holds the kSealHelloSize bytes the caller already read from the socket.
    if (!ReadSealHello(hello, kSealHelloSize, clientEphemeral)) return Handshake::Broken;
    TSealKeyPair own;
    NewSealKeyPair(own);
    QByteArray rx, tx;
    if (!SealSessionKeys(false, own, clientEphemeral, rx, tx)) return Handshake::Broken;
    auto sealer = std::make_unique<TSealer>(tx);
    const QByteArray answer =
        WriteSealServerHello({own.Public, sign(SealTranscript(true, clientEphemeral, own.Public)), sealer->Header()});
    if (socket_.Write(answer.constData(), answer.size(), timeoutMs) != Result::Ok) return Handshake::Broken;
    char raw[kSealClientFinishSize];
    TSealClientFinish finish;
    if (socket_.ReadWithin(raw, kSealClientFinishSize, timeoutMs) != Result::Ok
        || !ReadSealClientFinish(raw, kSealClientFinishSize, finish))
        return Handshake::Broken;
    // The client's finish must be signed over the flag-false transcript by the key pinned for this
    // peer.
    if (!SealVerify(finish.Signature, SealTranscript(false, clientEphemeral, own.Public), peerSignPublic))
        return Handshake::Impostor;
    auto opener = std::make_unique<TOpener>(rx, finish.Header);
    if (!opener->Ready()) return Handshake::Broken;
    opener_ = std::move(opener);
    sealer_ = std::move(sealer);
    return Handshake::Sealed;
}

// Reads ahead until at least want bytes are buffered (want is at most one whole
// frame with its length), taking whatever else has arrived as well.
TStreamChannel::Result TStreamChannel::fill(std::int64_t want, int timeoutMs, bool within)
{
    // Room for two of the largest frames with their lengths and tags, so a partial frame and the
    // whole of the next one fit together.
    constexpr qsizetype kReadAhead = 2 * (kSealFrameLengthSize + kSealFrameMax + kSealFrameTagSize);
    if (in_.size() < kReadAhead) in_.resize(kReadAhead);
    // Already enough buffered: no socket read at all.
    if (inEnd_ - inAt_ >= want) return Result::Ok;
    // Compacts only when the tail past inAt_ is too short for want; otherwise bytes stay where
    // they are and reading continues at inEnd_.
    if (inAt_ > 0 && in_.size() - inAt_ < want) {
        // Move the partial frame to the front so the whole of it fits.
        std::memmove(in_.data(), in_.constData() + inAt_, size_t(inEnd_ - inAt_));
        inEnd_ -= inAt_;
        inAt_ = 0;
    }
    QElapsedTimer elapsed;
    elapsed.start();
    while (inEnd_ - inAt_ < want) {
        std::int64_t got = 0;
        const Result r = socket_.ReadSome(in_.data() + inEnd_, in_.size() - inEnd_, got,
                                          within ? leftOf(timeoutMs, elapsed) : timeoutMs);
        if (r != Result::Ok) return r;
        inEnd_ += qsizetype(got);
    }
    return Result::Ok;
}

TStreamChannel::Result TStreamChannel::readFrame(int timeoutMs, bool within, char* direct, std::int64_t room,
                                                 std::int64_t& opened)
{
    opened = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    Result r = fill(kSealFrameLengthSize, timeoutMs, within);
    if (r != Result::Ok) return r;
    const std::int64_t size = TOpener::FrameLength(in_.constData() + inAt_);
    // A length the opener rejects marks the channel tampered and ends it as Closed, like a frame
    // that fails to open.
    if (size < 0) {
        tampered_ = true;
        return Result::Closed;
    }
    r = fill(kSealFrameLengthSize + size, within ? leftOf(timeoutMs, elapsed) : timeoutMs, within);
    if (r != Result::Ok) return r;
    const char* sealed = in_.constData() + inAt_ + kSealFrameLengthSize;
    // The frame is consumed before opening; when nothing else is buffered both offsets reset, and
    // sealed still points at the bytes, which stay in in_ because it is not resized.
    inAt_ += kSealFrameLengthSize + qsizetype(size);
    if (inAt_ == inEnd_) inAt_ = inEnd_ = 0;
    // The plain size is the frame size less its tag; when at least that much is still wanted it
    // opens straight into the reader's buffer, otherwise into plain_ to be handed out in pieces.
    if (size - kSealFrameTagSize <= room) {
        // File data mostly: opened where the reader wants it, without a copy.
        if (!opener_->OpenInto(sealed, size, direct)) {
            tampered_ = true;
            return Result::Closed;
        }
        opened = size - kSealFrameTagSize;
        return Result::Ok;
    }
    // plain_ is emptied once fully read, so it does not keep bytes already handed out.
    if (plainAt_ == plain_.size()) {
        plain_.resize(0);
        plainAt_ = 0;
    }
    if (!opener_->Open(sealed, size, plain_)) {
        tampered_ = true;
        return Result::Closed;
    }
    return Result::Ok;
}

TStreamChannel::Result TStreamChannel::take(char* data, std::int64_t size, int timeoutMs, bool within)
{
    QElapsedTimer elapsed;
    elapsed.start();
    std::int64_t done = 0;
    while (done < size) {
        // After one frame failed to open, every later read ends as Closed.
        if (tampered_) return Result::Closed;
        if (plainAt_ == plain_.size()) {
            std::int64_t opened = 0;
            const Result r =
                readFrame(within ? leftOf(timeoutMs, elapsed) : timeoutMs, within, data + done, size - done, opened);
            if (r != Result::Ok) return r;
            // opened is 0 when the frame went into plain_; the next pass then copies from there.
            done += opened;
            continue;
        }
        const std::int64_t n = std::min<std::int64_t>(size - done, plain_.size() - plainAt_);
        std::memcpy(data + done, plain_.constData() + plainAt_, size_t(n));
        plainAt_ += qsizetype(n);
        done += n;
    }
    return Result::Ok;
}

TStreamChannel::Result TStreamChannel::Read(char* data, std::int64_t size, int timeoutMs)
{
    // Without a seal the call is the socket's own, with its idle-time meaning of timeoutMs.
    if (!opener_) return socket_.Read(data, size, timeoutMs);
    return take(data, size, timeoutMs, false);
}

TStreamChannel::Result TStreamChannel::ReadWithin(char* data, std::int64_t size, int totalMs)
{
    if (!opener_) return socket_.ReadWithin(data, size, totalMs);
    return take(data, size, totalMs, true);
}

TStreamChannel::Result TStreamChannel::Write(const char* data, std::int64_t size, int totalMs)
{
    if (!sealer_) return socket_.Write(data, size, totalMs);
    out_.resize(0);
    // Data is cut into frames of at most kSealFrameMax plain bytes, all sealed into out_ and sent
    // in one socket write: 2.5 frames' worth becomes three frames.
    for (std::int64_t at = 0; at < size; at += kSealFrameMax)
        sealer_->Seal(data + at, std::min<std::int64_t>(kSealFrameMax, size - at), out_);
    return socket_.Write(out_.constData(), out_.size(), totalMs);
}

TStreamChannel::Result TStreamChannel::WriteFile(int fileFd, std::int64_t size, int totalMs)
{
    if (!sealer_) return socket_.WriteFile(fileFd, size, totalMs);
    QElapsedTimer elapsed;
    elapsed.start();
    // Sealing needs the bytes in memory, so the file is read one frame's worth at a time,
    // advancing its own position.
    fileBuffer_.resize(kSealFrameMax);
    for (std::int64_t left = size; left > 0;) {
        const std::int64_t want = std::min<std::int64_t>(left, kSealFrameMax);
        std::int64_t got = 0;
        while (got < want) {
            const ssize_t n = ::read(fileFd, fileBuffer_.data() + got, size_t(want - got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return Result::Closed; // the file ended early or failed
            got += n;
        }
        out_.resize(0);
        sealer_->Seal(fileBuffer_.constData(), want, out_);
        // totalMs is one budget for the whole file; once it is spent the loop stops with Timeout
        // before writing the next frame.
        const int remaining = leftOf(totalMs, elapsed);
        if (remaining == 0) return Result::Timeout;
        const Result r = socket_.Write(out_.constData(), out_.size(), remaining);
        if (r != Result::Ok) return r;
        left -= want;
    }
    return Result::Ok;
}

} // namespace qem
