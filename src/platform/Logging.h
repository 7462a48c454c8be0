// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's logging categories. Warnings go where something a person would
// want to know about was dropped or failed: a datagram or connection refused
// (summarised, never one line per datagram of a flood), a store operation that
// failed, an exception caught.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcNet) // "qem.net": endpoints, peers, transfers
Q_DECLARE_LOGGING_CATEGORY(lcStore) // "qem.store": the SQLite store and files beside it
Q_DECLARE_LOGGING_CATEGORY(lcCore) // "qem.core": the running copy and its services
Q_DECLARE_LOGGING_CATEGORY(lcGui) // "qem.gui": windows
Q_DECLARE_LOGGING_CATEGORY(lcScreen) // "qem.screen": reading the screen (portals, PipeWire)

namespace qem {

// For summarised warnings of things that can come in floods: true for the 1st,
// 10th, 100th, ... occurrence, so a log line says how many there were so far.
constexpr bool IsReportedCount(quint64 count)
{
    for (quint64 n = 1; n <= count; n *= 10)
        if (n == count) return true;
    return false;
}

} // namespace qem
