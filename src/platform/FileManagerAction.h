// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The file managers' "Qem群发文件..." entry for files and folders: a desktop entry
// in the user's own applications folder ($XDG_DATA_HOME/applications, never a
// system one) whose command is the send-file program. Written while the program
// runs, removed when it ends.
#include <QString>

namespace qem::platform {

class TFileManagerAction {
public:
    // entryName: the file's name without ".desktop" (unique per program folder).
    // program: the send-file program; programFolder: passed to it as --home.
    TFileManagerAction(QString entryName, QString program, QString programFolder, QString caption);
    ~TFileManagerAction();   // removes the entry when it was written

    // Writes the entry; false (nothing written) when the program is missing or a
    // path cannot be written into a command line.
    bool Install();
    void Remove();
    QString EntryPath() const;
    bool Installed() const { return installed_; }

    // The entry's text.
    QString EntryText() const;
    // One argument of an Exec line, quoted and escaped as desktop entries want it.
    static QString QuoteExecArgument(const QString& argument);

private:
    QString entryName_;
    QString program_;
    QString programFolder_;
    QString caption_;
    bool installed_ = false;
};

} // namespace qem::platform
