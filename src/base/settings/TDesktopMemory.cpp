// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/settings/TDesktopMemory.h"

#include "platform/Logging.h"
#include "base/store/TDMOperate.h"

#include <QDir>
#include <QFileInfo>

namespace qem {

namespace {
// Folder, hint and screen-sharing entries all live in this one settings group and are told apart
// only by their key prefixes.
const QByteArray kGroup = "S_Desktop";
// The purpose goes into the key as given; "export" is stored under "D_Folder_export".
QByteArray FolderKey(const QByteArray& purpose) { return "D_Folder_" + purpose; }
QByteArray HintKey(const QByteArray& hint) { return "D_Told_" + hint; }
const QByteArray kScreenCastKey = "D_ScreenCast";
} // namespace

QString TDesktopMemory::LastFolder(const QByteArray& purpose) const
{
    const QString folder = QString::fromUtf8(store_.ReadSettingText(kGroup, FolderKey(purpose), {}));
    // A stored folder that was since deleted, or is now a file, reads as empty, so StartFolder
    // falls back to the home folder.
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

void TDesktopMemory::RememberFolder(const QByteArray& purpose, const QString& chosen, bool isFolder)
{
    if (chosen.isEmpty()) return;
    // A chosen file stores its parent folder, so "/home/u/a.txt" keeps "/home/u". A chosen folder
    // is only cleaned, so "/home/u/x/" keeps "/home/u/x".
    const QString folder = isFolder ? QDir::cleanPath(chosen) : QFileInfo(chosen).absolutePath();
    if (!store_.WriteSettingText(kGroup, FolderKey(purpose), folder.toUtf8()))
        qCWarning(lcStore) << "cannot remember the folder for" << purpose << store_.LastError();
}

QString TDesktopMemory::StartFolder(const QByteArray& purpose) const
{
    const QString last = LastFolder(purpose);
    return last.isEmpty() ? QDir::homePath() : last;
}

bool TDesktopMemory::FirstTime(const QByteArray& hint)
{
    // Only the exact value "1" counts as already told. If the write fails, the hint is still given
    // now and reads as untold again next time.
    if (store_.ReadSettingText(kGroup, HintKey(hint), {}) == "1") return false;
    if (!store_.WriteSettingText(kGroup, HintKey(hint), "1"))
        qCWarning(lcStore) << "cannot remember the hint" << hint << store_.LastError();
    return true;
}

QString TDesktopMemory::ScreenCastToken() const
{
    return QString::fromUtf8(store_.ReadSettingText(kGroup, kScreenCastKey, {}));
}

void TDesktopMemory::RememberScreenCastToken(const QString& token)
{
    if (!store_.WriteSettingText(kGroup, kScreenCastKey, token.toUtf8()))
        qCWarning(lcStore) << "cannot remember the screen-sharing token" << store_.LastError();
}

} // namespace qem
