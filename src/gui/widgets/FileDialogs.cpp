// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/widgets/FileDialogs.h"

#include "base/settings/TDesktopMemory.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHash>

namespace qem {

namespace {

// Set only by UseFileDialogMemory. While it is null, dialogs fall back to this run's choices and
// then the home folder.
TDesktopMemory* g_memory = nullptr;
// This run's choices, for a program without a store (and ahead of a slow write).
QHash<QByteArray, QString>& RunFolders()
{
    // Function-local static keyed by purpose, built on first use.
    static QHash<QByteArray, QString> folders;
    return folders;
}

} // namespace

void UseFileDialogMemory(TDesktopMemory* memory)
{
    g_memory = memory;
    // Handing over a store drops this run's choices, so the store's folders are used from then on.
    RunFolders().clear();
}

QString DialogStartFolder(const char* purpose)
{
    const QString run = RunFolders().value(QByteArray(purpose));
    // A remembered folder that no longer exists as a directory falls through to the store or home.
    if (!run.isEmpty() && QFileInfo(run).isDir()) return run;
    if (g_memory) return g_memory->StartFolder(purpose);
    return QDir::homePath();
}

void RememberDialogFolder(const char* purpose, const QString& chosen, bool isFolder)
{
    if (chosen.isEmpty()) return;
    // A chosen file "/a/b.txt" is kept as "/a", and a chosen folder is kept cleaned. An empty
    // choice (a cancel) returned above and changed nothing.
    RunFolders().insert(QByteArray(purpose), isFolder ? QDir::cleanPath(chosen) : QFileInfo(chosen).absolutePath());
    if (g_memory) g_memory->RememberFolder(purpose, chosen, isFolder);
}

} // namespace qem
