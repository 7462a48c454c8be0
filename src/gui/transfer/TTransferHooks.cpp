// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/transfer/TTransferHooks.h"

#include "platform/desktop/ShellOpen.h"

namespace qem {

TTransferHooks TTransferHooks::Standard()
{
    // Each entry forwards to the platform's desktop helper and passes its boolean result back
    // unchanged.
    TTransferHooks hooks;
    hooks.ShowInFolder = [](const QString& file) { return platform::ShowInFileManager(file); };
    hooks.OpenFolder = [](const QString& folder) { return platform::OpenFolder(folder); };
    hooks.OpenPath = [](const QString& path) { return platform::OpenWithDefaultApp(path); };
    return hooks;
}

QString TransferProgressText(qint64 bytes, qint64 total)
{
    constexpr double kMiB = 1048576.0;
    return QString::asprintf("%.2fM/%.2fM", double(bytes) / kMiB, double(total) / kMiB);
}

QString TransferRateText(qint64 bytes, qint64 total, qint64 elapsedMs)
{
    if (bytes <= 0 || elapsedMs <= 0) return {};
    // The average rate since the start, not the current one: 3 MiB moved in 2000 ms gives 1572864
    // bytes per second, shown as "1.5 MB/s".
    const double perSecond = double(bytes) * 1000.0 / double(elapsedMs);
    constexpr double kMB = 1048576.0;
    const QString speed = perSecond >= kMB ? QString::asprintf("%.1f MB/s", perSecond / kMB)
                                           : QString::asprintf("%.0f KB/s", perSecond / 1024.0);
    // Seconds left at that average, rounded to the nearest second; bytes past total count as
    // nothing left. For example, 1.5 MiB left at 1.5 MiB/s gives 1, shown as "0:01".
    const qint64 left = qint64(double(qMax<qint64>(0, total - bytes)) / perSecond + 0.5);
    // 3725 s gives "1:02:05". Below an hour the minutes are not padded, so 42 s gives "0:42".
    const QString time = left >= 3600 ? QString::asprintf("%lld:%02lld:%02lld", left / 3600, left / 60 % 60, left % 60)
                                      : QString::asprintf("%lld:%02lld", left / 60, left % 60);
    return speed + QStringLiteral("  剩余 ") + time;
}

int TransferPercent(qint64 bytes, qint64 total)
{
    if (total <= 0) return 0;
    // Integer division truncates, so 999 of 1000 gives 99.
    return int(bytes * 100 / total);
}

} // namespace qem
