// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The rich text of a conversation: what every chat, group, discussion and history
// view appends to its document for one message. Pure functions over text, no I/O:
// the view (gui/chat/TMessageView, a rich-text document) only inserts the fragments
// built here. The markup is the subset the document understands: DIV blocks with
// inline styles (colour, font, margins), IMG, A and FONT.
//
// Addresses. The built-in pictures and the picture files are read through the
// program's own URL scheme "qem:", resolved by the view's resource loader, never
// through file: or the web:
//   qem://res/gif/G_<i>              built-in emoticon i (0..104; emoticon number i + 1)
//   qem://wait/<file>                the placeholder of a picture being fetched into
//                                    QemData/ReceiveFace/<file> (drawn as a wait sign)
//   qem://sendface/<file>            a file directly inside QemData/SendFace
//   qem://receiveface/<file>         ... QemData/ReceiveFace
//   qem://defaultface/<file>         ... QemData/face/DefaultFace
//   qem://definedface/<file>         ... QemData/face/DefinedFace
// A file is named only by its plain name (percent-encoded), never by a path. A press
// on a picture of sendface, receiveface or wait reports that picture's local file.
#include <QByteArray>
#include "base/protocol/Records.h"

#include <QList>
#include <QString>
#include <QUrl>

namespace qem {

// The font a message is shown in: the font record it travelled with.
using TMessageFont = TFontInfo;

// One message to show. Modes: live (a newly arrived row: Local false), own (the
// local user's message being sent: Received false, Local true), history (a stored
// row: Local true).
struct TMessageInput {
    QByteArray Name;           // GBK
    QString TimeText;          // "yyyy-MM-dd HH:mm:ss"
    TMessageFont Font;
    bool Received = false;     // false: the local user's own message
    bool Notice = false;       // a one-line system notice (the chat text is plain text)
    bool Local = false;        // history or own: pictures come from the local folders
    bool Earlier = false; // a line of an earlier session shown above the new ones: greyed
    QByteArray ChatText;       // GBK chat text (picture references between NULs)
};

struct TMessageHtml {
    QString Html;                  // header line and body, ready to append to the page
    QList<QByteArray> Pictures;    // live mode: the references the caller must fetch, in order
    bool ScrollToBottom = false;   // own message or notice: the view always scrolls to the bottom
};

enum class TPictureFolder { SendFace, ReceiveFace, DefaultFace, DefinedFace };

inline constexpr int kBuiltInEmoticons = 105;

// The HTML of one message (header line + body) and the pictures to fetch.
TMessageHtml ComposeMessageHtml(const TMessageInput& message);

// A text part of a message as HTML: "&", "<", ">" escaped, blanks kept, line breaks
// (CR LF, or a lone CR or LF) as breaks, emoticon shortcut codes in the last word
// as pictures (not inside a web address), "http://" and "www." addresses as links.
QString EscapeMessageText(const QString& text);
QString EscapeMessageText(const QByteArray& gbkText);

// Text shown as it is (names, times, notices): the first step of EscapeMessageText
// only, without emoticon codes or links.
QString EscapePlainText(const QString& text);

// The style of a message body's DIV for a font (colour, size, weight, style,
// family, decoration). The family is reduced to characters that cannot leave the
// CSS value or the attribute.
QString FontStyle(const TMessageFont& font);

// The file name of a reference or a local path: the part after the last '\' or '/'.
// Empty when that is empty, "." or "..".
QString PictureFileName(const QString& pathOrReference);
QString PictureFileName(const QByteArray& gbkReference);

// Addresses of the qem scheme (see above).
QString EmoticonAddress(int index);                       // qem://res/gif/G_<index>
QString PictureAddress(TPictureFolder folder, const QString& fileName);
QString WaitPictureAddress(const QString& fileName);      // qem://wait/<file>
QString FolderHost(TPictureFolder folder);                // "sendface", ...

// The folder a local picture path lies in, by the name of its parent folder
// (SendFace, ReceiveFace, DefaultFace, DefinedFace; ReceiveFace when none of them).
TPictureFolder FolderOfPath(const QString& localPath);

} // namespace qem
