// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/net/WirePath.h"

#include "base/text/Gbk.h"

#include <QDir>
#include <QStringList>

#include <algorithm>
#include <filesystem>

namespace qem {

QByteArray ToWirePath(const QString& nativePath)
{
    QString text = nativePath;
    text.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return UnicodeToGbk(text);
}

QString FromWirePath(const QByteArray& wirePath)
{
    QString text = GbkToUnicode(wirePath);
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return text;
}

QString FileNameOf(const QString& path)
{
    // lastIndexOf gives -1 for an absent separator, so with neither present cut + 1 is 0 and the
    // whole text comes back; "a\b/c.txt" gives "c.txt".
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
    return path.mid(cut + 1);
}

bool IsWireFolderPath(const QByteArray& wirePath)
{
    const QString text = GbkToUnicode(wirePath);
    return text.endsWith(QLatin1Char('\\')) || text.endsWith(QLatin1Char(':'));
}

QString ResolveRequestPath(const QString& programFolder, const QByteArray& wirePath)
{
    QString native = FromWirePath(wirePath);
    // An empty path, or one holding a NUL anywhere, is refused outright.
    if (native.isEmpty() || native.contains(QChar(0))) return {};
    if (native.startsWith(QLatin1Char('.'))) {
        if (programFolder.isEmpty()) return {};
        // With program folder "/opt/q", ".\QemData\x" becomes "/opt/q/./QemData/x", which
        // cleanPath below folds to "/opt/q/QemData/x".
        native = programFolder + QLatin1Char('/') + native;
    }
    // Judged as a plain file-system path: Qt's own test also takes ":x" (an
    // embedded resource) for absolute, and a peer must never reach those.
    if (!std::filesystem::path(native.toStdU16String()).is_absolute()) return {};
    return QDir::cleanPath(native);
}

QString PlainFilePath(const QString& path)
{
    // ":img" becomes "./:img", a file of that name in the current folder.
    return path.startsWith(QLatin1Char(':')) ? QLatin1String("./") + path : path;
}

bool ItemTargetPath(const QString& localTarget, const QByteArray& wireName, bool folderRequest,
                    QString& localPath)
{
    if (!folderRequest) {
        // A single file is written to the target itself; a name would point elsewhere.
        if (!wireName.isEmpty()) return false;
        localPath = localTarget;
        return true;
    }
    const QString name = FromWirePath(wireName);
    // A leading '/' here means the wire name began with '\', a rooted path.
    if (name.contains(QChar(0)) || name.startsWith(QLatin1Char('/'))) return false;
    QStringList kept;
    for (const QString& part : name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("..")) return false;
        // Any component made of a letter and a colon and more, such as "C:" or "d:x", is taken for
        // a drive and refused.
        if (part.size() >= 2 && part[1] == QLatin1Char(':') && part[0].isLetter()) return false;
        // Empty parts are already dropped by split, so a name of sub, an empty part, "." and a.txt
        // yields "sub/a.txt". A name of only separators and dots yields the target folder itself.
        if (part == QLatin1String(".")) continue;
        kept << part;
    }
    QString base = localTarget;
    if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
    localPath = base + kept.join(QLatin1Char('/'));
    return true;
}

bool PathIsWithin(const QString& path, const QString& folder)
{
    if (path.isEmpty() || folder.isEmpty()) return false;
    const QString p = QDir::cleanPath(path);
    QString f = QDir::cleanPath(folder);
    if (p == f) return true;
    // The trailing '/' keeps "/data/ab" from counting as inside "/data/a". A folder of "/" already
    // ends with it after cleanPath.
    if (!f.endsWith(QLatin1Char('/'))) f += QLatin1Char('/');
    return p.startsWith(f);
}

} // namespace qem
