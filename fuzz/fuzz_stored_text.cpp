// SPDX-License-Identifier: GPL-3.0-or-later
// The stored form of history text comes back from database files that other
// programs may have written: decoding any bytes must neither crash nor read past
// the end, and encoding then decoding must give the bytes back.
#include "base/text/StoredText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));

    // Either every group read as a number (one byte per three characters) or the
    // text comes back unchanged.
    const QByteArray decoded = qem::DecodeStoredText(input);
    if (decoded != input && decoded.size() != input.size() / 3) std::abort();

    const QByteArray encoded = qem::EncodeStoredText(input);
    if (encoded.size() != input.size() * 3) std::abort();
    if (qem::DecodeStoredText(encoded) != input) std::abort();
    return 0;
}
