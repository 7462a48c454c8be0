// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Opening received files and folders the way the desktop does: the default
// application for a file, the file manager for a folder, and the file manager
// showing a file selected in its folder.
#include <QString>

namespace qem::platform {

// Opens a file (or a folder) with the user's default application. False when the
// desktop could not be asked.
bool OpenWithDefaultApp(const QString& path);

// Opens a folder in the file manager. False when the desktop could not be asked.
bool OpenFolder(const QString& folder);

// Shows a file selected in its folder: the freedesktop file-manager interface
// (org.freedesktop.FileManager1.ShowItems on the session bus) where a file manager
// offers it, else the folder is opened. False when neither could be asked.
bool ShowInFileManager(const QString& file);

} // namespace qem::platform
