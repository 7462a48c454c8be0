// SPDX-License-Identifier: GPL-3.0-or-later
// Blocks from a file server or a receiver, and the names they carry. The input is
// read as a stream of 280-byte blocks, the way both ends read a connection.
#include "base/net/TFileBlock.h"
#include "base/net/WirePath.h"

#include <QDir>

#include <cstdlib>
#include <cstring>

using namespace qem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    for (size_t at = 0; at < size; at += kFileBlockSize) {
        TFileBlock block;
        if (!ReadFileBlock(bytes + at, std::int64_t(size - at), block)) break;
        if (block.ItemName.size() > kFileBlockNameMax) abort();

        // Writing what was read gives the same bytes apart from the reserved ones
        // and whatever lies after the name.
        char again[kFileBlockSize];
        WriteFileBlock(block, again);
        if (std::memcmp(again, bytes + at, 2) != 0 || std::memcmp(again + 8, bytes + at + 8, 17 + block.ItemName.size()) != 0)
            abort();

        // Receiver: an accepted name always stays inside the target.
        for (bool folder : {true, false}) {
            const QString target = folder ? QStringLiteral("/t/in/") : QStringLiteral("/t/in/file.bin");
            QString path;
            if (ItemTargetPath(target, block.ItemName, folder, path)) {
                if (!PathIsWithin(QDir::cleanPath(path), QStringLiteral("/t/in"))) abort();
                if (!folder && path != target) abort();
            }
        }

        // Server: a resolved request is absolute and clean.
        const QString resolved = ResolveRequestPath(QStringLiteral("/home/u/qem"), block.ItemName);
        if (!resolved.isEmpty() && (!QDir::isAbsolutePath(resolved) || QDir::cleanPath(resolved) != resolved)) abort();
        IsWireFolderPath(block.ItemName);
        FileNameOf(FromWirePath(block.ItemName));
    }
    return 0;
}
