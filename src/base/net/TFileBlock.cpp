// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/net/TFileBlock.h"

#include <QtEndian>

#include <algorithm>

#include <cstring>

namespace qem {

void WriteFileBlock(const TFileBlock& block, char* out)
{
    std::memset(out, 0, kFileBlockSize);
    out[0] = char(block.BlockMark);
    out[1] = char(block.BlockKind);
    qToLittleEndian<qint64>(block.ItemSize, out + 8);
    qToLittleEndian<qint32>(block.Purpose, out + 16);
    qToLittleEndian<qint32>(block.Tag, out + 20);
    // Peers keep names as plain byte strings of at most 255 bytes: longer ones are
    // cut at the byte limit.
    const int n = int(std::min<qsizetype>(block.ItemName.size(), kFileBlockNameMax));
    out[24] = char(quint8(n));
    if (n > 0) std::memcpy(out + 25, block.ItemName.constData(), size_t(n));
}

QByteArray WriteFileBlock(const TFileBlock& block)
{
    QByteArray bytes(kFileBlockSize, '\0');
    WriteFileBlock(block, bytes.data());
    return bytes;
}

bool ReadFileBlock(const char* data, std::int64_t size, TFileBlock& block)
{
    if (!data || size < kFileBlockSize || data[0] != kFileBlockMark) return false;
    block.BlockMark = quint8(data[0]);
    block.BlockKind = quint8(data[1]);
    block.ItemSize = qFromLittleEndian<qint64>(data + 8);
    block.Purpose = qFromLittleEndian<qint32>(data + 16);
    block.Tag = qFromLittleEndian<qint32>(data + 20);
    const int n = quint8(data[24]);   // at most 255, always inside the block
    block.ItemName = QByteArray(data + 25, n);
    return true;
}

} // namespace qem
