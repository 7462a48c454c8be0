// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the desktop program remembers about its user between starts, beside the
// settings record: the folder last used for each purpose of a file dialog, and
// the hints that are given only once (the first close to the tray, the first
// capture to the clipboard, ...), and the desktop's token for sharing the screen
// again without asking. Kept in the profile's store (group S_Desktop);
// folders are kept as UTF-8 so that any file name survives.
#include <QByteArray>
#include <QString>

namespace qem {

class TDMOperate;

class TDesktopMemory {
public:
    explicit TDesktopMemory(TDMOperate& store) : store_(store) {}

    // The folder last used for a purpose ("export", "send-file", ...): empty when
    // none was used yet or it no longer exists.
    QString LastFolder(const QByteArray& purpose) const;
    // Remembers the folder of a chosen file or folder (a folder is taken as is).
    void RememberFolder(const QByteArray& purpose, const QString& chosen, bool isFolder);
    // The folder a dialog of this purpose starts in: the last one used, else home.
    QString StartFolder(const QByteArray& purpose) const;

    // True the first time a hint is asked for (and from then on false).
    bool FirstTime(const QByteArray& hint);

    // The desktop's token for sharing the screen again without asking which
    // monitor (empty: none yet).
    QString ScreenCastToken() const;
    void RememberScreenCastToken(const QString& token);

private:
    TDMOperate& store_;
};

} // namespace qem
