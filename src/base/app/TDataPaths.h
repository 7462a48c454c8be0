// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where a copy keeps its files: the program folder and QemData inside it.
#include <QString>

namespace qem {

class TDataPaths {
public:
    // The program folder: homeOption (--home) when given, else the QEM_HOME
    // variable, else the executable's folder when it is writable and not under
    // /usr (an installed program), else $XDG_DATA_HOME/qem (~/.local/share/qem).
    // The result is absolute.
    static QString ResolveProgramFolder(const QString& homeOption = QString());

    explicit TDataPaths(const QString& programFolder);

    QString ProgramFolder() const { return programFolder_; }
    QString DataFolder() const;          // <program>/QemData
    QString DatabasePath() const;        // <program>/QemData/QemInfo.dz
    QString LegacyDatabasePath() const;  // <program>/Data/QemInfo.dz, where older copies kept it
    QString LogPath() const; // <program>/QemData/Log/qem.log, the desktop program's log

    // Creates the program folder and QemData when missing; false with a reason.
    bool MakeDataFolder(QString* error = nullptr) const;

    // Start-up: a database left in <program>/Data is copied into QemData,
    // replacing the file there, and deleted once the copy is complete. True when
    // there was nothing to move or the move worked; false (old file kept) with a
    // reason otherwise.
    bool MoveLegacyDatabase(QString* error = nullptr) const;

private:
    QString programFolder_;
};

} // namespace qem
