// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The "qem:" addresses through which conversation views read the built-in
// pictures and the picture files under QemData (addresses in
// base/chat/MessageHtml.h). The view's resource loader resolves every picture of
// its document here; nothing else is ever read: no file: address, no path outside
// the four picture folders, nothing from the network.
#include <QByteArray>
#include <QImage>
#include <QString>
#include <QUrl>

namespace qem {

// Nothing to register any more: the views resolve their addresses themselves.
// Kept so that program and test entry points written for older views still build.
inline void RegisterViewScheme() {}

// The program folder that holds QemData; views read pictures from its SendFace,
// ReceiveFace, face/DefaultFace and face/DefinedFace folders. Defaults to the
// executable's folder.
void SetViewProgramFolder(const QString& folder);
QString ViewProgramFolder();

// What a qem address stands for.
struct TViewResource {
    enum Kind { None, File, Image };
    Kind Type = None;
    QString Path;          // File: a Qt resource (":/...") or a file under QemData
    QImage Picture;        // Image: a drawn picture (the wait sign, a stand-in emoticon)
    QByteArray MimeType;   // File: what the name says it is
};

// Resolves an address; None for anything that is not served: other hosts, paths
// that are not one plain file name, files not directly inside their folder,
// missing files, emoticon indexes outside 0..104, queries and fragments.
// A built-in emoticon is the resource ":/face/<i>.gif", else the file <i>.gif in
// QemData/face/DefaultFace, else a drawn stand-in. A wait address is the wait sign.
TViewResource ResolveViewAddress(const QUrl& address, const QString& programFolder);

// The local file a picture address names (sendface, receiveface, defaultface,
// definedface; a wait address names its file in ReceiveFace), whether or not it
// exists; empty for other addresses.
QString LocalPathOfAddress(const QUrl& address, const QString& programFolder);

// True for the pictures of a message (sendface, receiveface, wait): these take a
// border under the mouse and report presses; emoticons do not.
bool IsMessagePictureAddress(const QUrl& address);

// The picture shown for an address that resolves to nothing or to a file that is
// not a picture: a small framed cross.
QImage BrokenPicture();

} // namespace qem
