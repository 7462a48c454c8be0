// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/app/TDataPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

#include <cstdio>

namespace qem {
namespace {

const QString kDataFolderName = QStringLiteral("QemData");
const QString kDatabaseName = QStringLiteral("QemInfo.dz");
const QString kLegacyFolderName = QStringLiteral("Data");

QString executableFolder()
{
    // applicationDirPath needs an application object. Without one, the executable is found through
    // the /proc/self/exe link.
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    // Empty when the link is missing; writableFolder then refuses it.
    return self.exists() ? QFileInfo(self.symLinkTarget()).absolutePath() : QString();
}

bool writableFolder(const QString& path)
{
    // Needs a non-empty path that is a folder and that this process may write to.
    return !path.isEmpty() && QFileInfo(path).isDir() && ::access(QFile::encodeName(path).constData(), W_OK) == 0;
}

// Folders a package manager owns: a program installed there never writes beside itself,
// even when it runs as root (everything under /usr is read-only by convention).
bool systemProgramFolder(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    // The path is cleaned first and "/usr/" is the prefix, so "/usr/../opt" and "/usrlocal" do not
    // match.
    return clean == QLatin1String("/usr") || clean.startsWith(QLatin1String("/usr/"));
}

void setError(QString* error, const QString& text)
{
    if (error) *error = text;
}

} // namespace

QString TDataPaths::ResolveProgramFolder(const QString& homeOption)
{
    // The first non-empty source wins: the option, then QEM_HOME, then the executable's folder,
    // then the user data folder.
    if (!homeOption.isEmpty()) return QDir(homeOption).absolutePath();
    const QString fromEnv = qEnvironmentVariable("QEM_HOME");
    if (!fromEnv.isEmpty()) return QDir(fromEnv).absolutePath();
    const QString exeFolder = executableFolder();
    if (writableFolder(exeFolder) && !systemProgramFolder(exeFolder)) return QDir(exeFolder).absolutePath();
    // $XDG_DATA_HOME, or ~/.local/share when it is not set.
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, the same as an unset one.
    if (dataHome.isEmpty() || QDir::isRelativePath(dataHome))
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    // With no XDG_DATA_HOME and home /home/u, this gives /home/u/.local/share/qem.
    return QDir(dataHome).absoluteFilePath(QStringLiteral("qem"));
}

// Made absolute once here, so a later change of working directory cannot move any derived path.
TDataPaths::TDataPaths(const QString& programFolder) : programFolder_(QDir(programFolder).absolutePath()) {}

QString TDataPaths::DataFolder() const { return QDir(programFolder_).filePath(kDataFolderName); }

QString TDataPaths::DatabasePath() const { return QDir(DataFolder()).filePath(kDatabaseName); }

QString TDataPaths::LogPath() const { return QDir(DataFolder()).filePath(QStringLiteral("Log/qem.log")); }

QString TDataPaths::LegacyDatabasePath() const
{
    return QDir(programFolder_).filePath(kLegacyFolderName + QLatin1Char('/') + kDatabaseName);
}

bool TDataPaths::MakeDataFolder(QString* error) const
{
    const QString folder = DataFolder();
    if (QFileInfo(folder).isDir()) return true;
    // Something that is not a folder blocks the data folder, and mkpath would fail on it anyway.
    if (QFileInfo::exists(folder)) {
        setError(error, QStringLiteral("%1 exists and is not a folder").arg(folder));
        return false;
    }
    // mkpath also creates any missing parents, the program folder included.
    if (!QDir().mkpath(folder)) {
        setError(error, QStringLiteral("cannot create the folder %1").arg(folder));
        return false;
    }
    return true;
}

bool TDataPaths::MoveLegacyDatabase(QString* error) const
{
    const QString legacy = LegacyDatabasePath();
    // With no legacy file there is nothing to do, and that counts as success.
    if (!QFileInfo(legacy).isFile()) return true;
    if (!MakeDataFolder(error)) return false;
    // Copy beside the target first, then put it in place in one step, so that a
    // failed copy never leaves a half database where the store is looked for.
    const QString target = DatabasePath();
    const QString partial = target + QStringLiteral(".moving");
    // A partial file left by an interrupted earlier move is removed, because QFile::copy does not
    // overwrite an existing file.
    QFile::remove(partial);
    if (!QFile::copy(legacy, partial)) {
        QFile::remove(partial);
        setError(error, QStringLiteral("cannot copy %1 to %2").arg(legacy, target));
        return false;
    }
    // std::rename replaces an existing target in one step on POSIX, while QFile::rename refuses an
    // existing target.
    if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(partial);
        setError(error, QStringLiteral("cannot replace %1").arg(target));
        return false;
    }
    // The old file goes only after the new one is in place, and a failure to remove it is ignored.
    QFile::remove(legacy);
    return true;
}

} // namespace qem
