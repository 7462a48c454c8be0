// SPDX-License-Identifier: GPL-3.0-or-later
// The picture stream's receive path: header checks, reassembly by offsets,
// inflating and the picture head, fed with a sequence of datagrams from a few
// sources over an advancing clock.
//
// Input: records of [control byte][uint16 length, little-endian][datagram]. Control
// bits 0-1 pick the source, bit 2 sweeps the table first, bits 3-7 advance the
// clock by that many seconds.
#include "base/net/PicDatagram.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace qem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QByteArray sources[4] = {"127.0.0.2,21113", "127.0.0.2,40000", "127.0.0.3,21113", "127.0.0.4,1"};
    // Small limits keep each run fast; the code paths are the same as with the real ones.
    TPicReassembly table(1 << 20, 4 << 20);
    qint64 now = 0;
    size_t pos = 0;
    while (pos + 3 <= size) {
        const uint8_t control = data[pos];
        size_t length = size_t(data[pos + 1]) | size_t(data[pos + 2]) << 8;
        pos += 3;
        if (length > size - pos) length = size - pos;
        const QByteArray datagram(reinterpret_cast<const char*>(data + pos), qsizetype(length));
        pos += length;

        now += qint64(control >> 3) * 1000;
        if (control & 4) table.Sweep(now);
        TReceivedPicture picture;
        if (ReceivePicDatagram(table, sources[control & 3], datagram, now, picture)) {
            if (picture.Head.Size < 1 || picture.Head.Size > PicHeadSize) abort();
            if (picture.Head.PicKey.size() > PicKeySize || picture.Head.GroupID.size() > PicKeySize) abort();
        }
        if (table.PendingBytes() < 0 || table.PendingBytes() > (4 << 20)) abort();
    }

    // Whatever the bytes, packing and unpacking give them back.
    QByteArray raw(reinterpret_cast<const char*>(data), qsizetype(size)), packed, back;
    if (!PackPicture(raw, PicPackingZlib, packed) || !UnpackPicture(packed, PicPackingZlib, back) || back != raw) abort();
    return 0;
}
