// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Paths on the wire and on this disk. Peers write paths in GBK with backslashes
// (".\QemData\Update\x", "sub\a.txt", a folder ends with '\'); this file is the
// one place that converts between that form and native paths. Separators are
// swapped on Unicode text, never on GBK bytes, because a GBK trail byte may be
// 0x5C.
#include <QByteArray>
#include <QString>

namespace qem {

// Native path ('/' separators) to wire form (GBK, '\' separators).
QByteArray ToWirePath(const QString& nativePath);

// Wire form to a native path: GBK to Unicode, '\' to '/'. Nothing is resolved.
QString FromWirePath(const QByteArray& wirePath);

// The name after the last '\' or '/' (the whole text when there is none; empty
// for a path ending in a separator).
QString FileNameOf(const QString& path);

// True when a wire path names a folder: it ends with '\' or with a drive colon.
// Requests for such paths are folder requests.
bool IsWireFolderPath(const QByteArray& wirePath);

// The server's reading of a requested wire path: a path beginning with '.' lies
// under programFolder (".\QemData\x" is programFolder/QemData/x); any other path is
// taken as it stands. The result is absolute and cleaned ("." and ".." folded, no
// trailing '/'). Empty when the path cannot name anything on this disk (empty, or
// not absolute here, such as "D:\x", ":x" or a '.' path without a program folder).
QString ResolveRequestPath(const QString& programFolder, const QByteArray& wirePath);

// A path that Qt's file classes read from the file system only: a path
// beginning with ':' would name an embedded resource, so it becomes "./:...".
// Every path a peer gave goes through this (or ResolveRequestPath) before it
// reaches QFile, QFileInfo, QDir or an image loader.
QString PlainFilePath(const QString& path);

// The receiver's local path for an item name sent by the server. For a file
// request the server sends an empty name and the item is the target itself. For a
// folder request the name is relative to the target folder ("sub\a.txt", "sub\").
// Returns false, refusing the item, for a name that would leave the target: any
// name in a file request, an absolute name, a drive ("C:..."), a ".." component
// or a NUL character.
bool ItemTargetPath(const QString& localTarget, const QByteArray& wireName, bool folderRequest,
                    QString& localPath);

// True when path is folder or lies inside it (both compared in cleaned form).
// Helps owners of a file server decide what they serve.
bool PathIsWithin(const QString& path, const QString& folder);

} // namespace qem
