// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Work on outside files that a library might get wrong (a parser that reads past
// its buffers on a damaged file, or takes all memory for a size the file declares)
// runs in a child process under limits: whatever goes wrong there ends the child,
// never this program, and comes back as a failure with a reason.
#include <QByteArray>
#include <QString>

#include <functional>
#include <string>

namespace qem {

struct TConfinedLimits {
    quint64 memoryBytes = 512ull << 20; // address space on top of what the program held at the fork
    int cpuSeconds = 10;
    int wallMilliseconds = 20000;
    qint64 outputBytes = 64ll << 20;
};

// Runs work in a child made by fork() without exec: the child runs only work and
// must not touch Qt objects, other threads' state or locks (plain C libraries and
// the standard library only). work fills out and returns true, or puts a reason in
// out and returns false. The child sends its answer back over a pipe as one frame
// (a magic word, the outcome, the length, the bytes); a signal, a limit, a short,
// long or damaged frame, a non-zero exit or the wall time passing kill the child
// if needed and fail with a reason. Under AddressSanitizer or ThreadSanitizer,
// which reserve terabytes of address space, the memory limit is not set.
bool RunConfined(const std::function<bool(std::string& out)>& work, const TConfinedLimits& limits, QByteArray& output,
                 QString* error);

} // namespace qem
