// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Logging of the network engines ("qem.net") and the summary of dropped input.
//
// A hostile or broken peer can make us drop thousands of datagrams or
// connections a second; one log line each would be a flood of its own. A
// TDropLog counts drops by reason and writes at most one warning per reason
// per interval, with the count since the last line.
#include "base/net/DropReason.h"

#include "platform/Logging.h"

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>

namespace qem {

const char* DropReasonText(TDropReason reason);

class TDropLog {
public:
    explicit TDropLog(const char* what, std::chrono::milliseconds interval = std::chrono::seconds(10));
    // Counts one drop; logs a summary line when this reason's interval has passed.
    void Note(TDropReason reason, quint64 count = 1);
    // Drops counted for a reason since start (for tests and diagnostics).
    quint64 Total(TDropReason reason) const;

private:
    struct Slot {
        std::atomic<quint64> total{0};
        quint64 unreported = 0;
        std::chrono::steady_clock::time_point last{};
    };
    const char* what_;
    const std::chrono::milliseconds interval_;
    std::mutex mutex_;
    std::array<Slot, size_t(TDropReason::kCount)> slots_;
};

} // namespace qem
