// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the program's file dialogs start: the folder last used for the same
// purpose, else the home folder. Windows choose files through the prompt
// interface (TPrompt.h), whose dialogs are the platform's own where the desktop
// offers them (the portal's chooser, KDE's, GTK's; Qt's own, translated,
// elsewhere). The folder is remembered per purpose in the profile's store once
// the main window has handed the core's desktop memory over (UseFileDialogMemory).
#include <QByteArray>
#include <QString>
#include <QStringList>

class QWidget;

namespace qem {

class TDesktopMemory;

// Purposes: one remembered folder each.
namespace dialog_purpose {
inline constexpr char kSendFile[] = "send-file"; // files and folders sent to colleagues
inline constexpr char kReceive[] = "receive"; // where received files are saved
inline constexpr char kPicture[] = "picture"; // pictures sent, uploaded or saved
inline constexpr char kExport[] = "export"; // history export
inline constexpr char kSpreadsheet[] = "spreadsheet"; // phone-book import and export
inline constexpr char kShare[] = "share"; // shared files and downloads
inline constexpr char kSound[] = "sound"; // the notification sound
inline constexpr char kDocument[] = "document"; // documents opened on the whiteboard
inline constexpr char kShortcut[] = "shortcut"; // desktop shortcut targets
} // namespace dialog_purpose

// The store that keeps the folders; nullptr: only home (and this run's choices).
void UseFileDialogMemory(TDesktopMemory* memory);
// The folder a dialog of a purpose starts in.
QString DialogStartFolder(const char* purpose);
void RememberDialogFolder(const char* purpose, const QString& chosen, bool isFolder);

} // namespace qem
