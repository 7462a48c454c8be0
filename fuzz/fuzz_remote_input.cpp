// SPDX-License-Identifier: GPL-3.0-or-later
// The input events a controlling peer sends (the text of a RemoteInput message):
// any bytes are parsed; what parses must format back to a text that parses to the
// same event.
#include "base/remote/RemoteInput.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace qem;
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<TRemoteInputEvent> event = ParseRemoteInput(text);
    if (!event) return 0;
    const std::optional<TRemoteInputEvent> again = ParseRemoteInput(FormatRemoteInput(*event));
    if (!again || !(*again == *event)) std::abort();
    return 0;
}
