// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The 280-byte block of the file transfer protocol (TCP port 21112). Every block
// exchanged outside raw file data, in both directions, has this fixed layout,
// little-endian and packed:
//
//   0   1    BlockMark   always '*'
//   1   1    BlockKind   request: 1 file, 2 folder; server: 1 to 4 (codes below)
//   2   6    reserved    0
//   8   8    ItemSize    int64
//   16  4    Purpose     int32, set by the receiver and echoed by the server
//   20  4    Tag         int32, a second caller value echoed the same way
//   24  256  ItemName    1 length byte (0..255) and 255 bytes of GBK text
//
// Pure codec: no I/O.
#include <QByteArray>

#include <cstdint>

namespace qem {

inline constexpr int kFileBlockSize = 280;
inline constexpr char kFileBlockMark = '*';
inline constexpr int kFileBlockNameMax = 255;
inline constexpr quint16 kFileServerPort = 21112;

// BlockKind in a request.
inline constexpr quint8 kRequestFile = 1;
inline constexpr quint8 kRequestFolder = 2;

// BlockKind in a block sent by the server.
inline constexpr quint8 kBlockFile = 1;     // one file; ItemSize raw bytes follow
inline constexpr quint8 kBlockFolder = 2;   // one sub-folder, relative name ending in '\'
inline constexpr quint8 kBlockEnd = 3;      // end of the answer
inline constexpr quint8 kBlockHeader = 4;   // first block of every answer; ItemSize = total

// Purpose codes the receivers use.
inline constexpr int kPurposeConversation = 0;
inline constexpr int kPurposeMessagePicture = 1;
inline constexpr int kPurposeHeadPicture = 2;
inline constexpr int kPurposePhoto = 3;
inline constexpr int kPurposeShare = 10;
inline constexpr int kPurposeUpdate = 13; // the updater program's downloads

// SendStatus of a server connection, reported by the server's ended signal.
inline constexpr int kSendNotFinished = 0;
inline constexpr int kSendDone = 1;
inline constexpr int kSendCancelled = 2; // the serving side stopped it (Cancel)
inline constexpr int kSendNotFound = -1;
inline constexpr int kSendOpenFailed = -2;

struct TFileBlock {
    quint8 BlockMark = quint8(kFileBlockMark);
    quint8 BlockKind = 0;
    std::int64_t ItemSize = 0;
    std::int32_t Purpose = 0;
    std::int32_t Tag = 0;
    QByteArray ItemName;   // GBK; cut to 255 bytes when written
};

// Writes the block as exactly kFileBlockSize bytes into out (reserved bytes and
// the unused tail of ItemName are 0).
void WriteFileBlock(const TFileBlock& block, char* out);
QByteArray WriteFileBlock(const TFileBlock& block);

// Reads a block from at least kFileBlockSize bytes. Returns false when there are
// fewer bytes or the first byte is not '*' (a protocol error); the reserved bytes
// are ignored.
bool ReadFileBlock(const char* data, std::int64_t size, TFileBlock& block);
inline bool ReadFileBlock(const QByteArray& data, TFileBlock& block)
{
    return ReadFileBlock(data.constData(), data.size(), block);
}

} // namespace qem
