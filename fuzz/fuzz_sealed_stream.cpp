// SPDX-License-Identifier: GPL-3.0-or-later
// The sealed file stream's handshake records and frames, as a peer or someone on
// the path could send them. The input is read three ways: as each handshake
// record, as a run of sealed frames for a receiver with a fixed key, and as plain
// bytes that must come back unchanged through a sealer and an opener.
#include "base/net/StreamSeal.h"

#include <cstdlib>
#include <cstring>

using namespace qem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    const auto n = std::int64_t(size);

    // Handshake records: what is read writes back the same.
    QByteArray key;
    if (ReadSealHello(bytes, n, key)) {
        if (!IsSealHello(bytes, n) || key.size() != kSealKeySize) abort();
        const QByteArray again = WriteSealHello(key);
        QByteArray keyAgain;
        if (again.left(9) != QByteArray(bytes, 9) || !ReadSealHello(again.constData(), again.size(), keyAgain)
            || keyAgain != key)
            abort();
    }
    TSealServerHello hello;
    if (ReadSealServerHello(bytes, n, hello) && WriteSealServerHello(hello) != QByteArray(bytes, kSealServerHelloSize))
        abort();
    TSealClientFinish finish;
    if (ReadSealClientFinish(bytes, n, finish)
        && WriteSealClientFinish(finish) != QByteArray(bytes, kSealClientFinishSize))
        abort();

    // A run of frames for a receiver: nothing opens that was not sealed for it,
    // and a frame that does not open leaves nothing behind.
    {
        TOpener opener(QByteArray(kSealKeySize, '\x42'), QByteArray(kSealHeaderSize, '\x17'));
        QByteArray plain;
        for (std::int64_t at = 0; at + kSealFrameLengthSize <= n;) {
            const std::int64_t length = TOpener::FrameLength(bytes + at);
            if (length < 0) break;
            if (length <= kSealFrameTagSize || length > kSealFrameMax + kSealFrameTagSize) abort();
            at += kSealFrameLengthSize;
            if (at + length > n) break;
            const qsizetype before = plain.size();
            const bool opened = opener.Open(bytes + at, length, plain);
            if (plain.size() != before + (opened ? qsizetype(length - kSealFrameTagSize) : 0)) abort();
            at += length;
        }
    }

    // Round trip: the input, cut into frames, comes back whole.
    if (size > 0) {
        const QByteArray streamKey(kSealKeySize, '\x33');
        TSealer sealer(streamKey);
        const std::int64_t cut = 1 + data[0] * 97;
        QByteArray sealed;
        for (std::int64_t at = 0; at < n; at += cut) sealer.Seal(bytes + at, std::min(cut, n - at), sealed);
        TOpener opener(streamKey, sealer.Header());
        QByteArray plain;
        for (qsizetype at = 0; at < sealed.size();) {
            const std::int64_t length = TOpener::FrameLength(sealed.constData() + at);
            if (length < 0 || !opener.Open(sealed.constData() + at + kSealFrameLengthSize, length, plain)) abort();
            at += kSealFrameLengthSize + qsizetype(length);
        }
        if (plain != QByteArray(bytes, qsizetype(size))) abort();
    }
    return 0;
}
