// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the transfer panes ask of the desktop: opening received items. Each pane
// holds its own copy, filled with the standard forms; tests replace single
// entries to see what would be opened. (The file, folder and save dialogs are
// prompts: see TPrompt.h.)
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace qem {

struct TTransferHooks {
    // A received file shown selected in its folder; a folder opened; a file or
    // folder opened with the default application. Each answers whether the
    // desktop could be asked.
    std::function<bool(const QString& file)> ShowInFolder;
    std::function<bool(const QString& folder)> OpenFolder;
    std::function<bool(const QString& path)> OpenPath;

    // The desktop's file manager and default applications.
    static TTransferHooks Standard();
};

// The progress label of a transfer: bytes and total in MiB with two decimals,
// "1.50M/3.00M".
QString TransferProgressText(qint64 bytes, qint64 total);
// The progress bar position: the truncated percentage (0 for a total of 0).
int TransferPercent(qint64 bytes, qint64 total);
// The speed and the time left of a transfer that moved bytes of total in
// elapsedMs: "12.3 MB/s  剩余 0:42" (hours when needed); "" before anything moved.
QString TransferRateText(qint64 bytes, qint64 total, qint64 elapsedMs);

} // namespace qem
