// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// From what a user composed to the chat text that goes on the wire.
//
// A compose box holds text and pictures; each picture carries a number:
//   1..105          built-in emoticon (stays a number on the wire)
//   10000..99999    custom emoticon slot (TFacePages)
//   100000 + n      the n-th picture inserted from a file, the clipboard or a capture
// ComposeChatText turns the box into chat text with number references;
// RewritePictureReferences then turns custom and inserted pictures into paths of
// copies in SendFace, which is what peers fetch from this copy's file server.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

namespace qem {

inline constexpr int kFirstCustomFaceNumber = 10000;
inline constexpr int kFirstInsertedPictureNumber = 100000;

// text is the box's text with one U+FFFC per picture; pictures[i] is the number
// of the i-th one. Line breaks (LF, CR LF, lone CR, U+2028, U+2029) become CR LF,
// each picture NUL + number + NUL, and the whole is converted to GBK. A U+FFFC
// without a number is left out.
QByteArray ComposeChatText(const QString& text, const QList<int>& pictures);

// What the send-time rewrite needs to know.
struct TSendPictures {
    QString SendFaceFolder;                      // native path of QemData/SendFace
    QByteArray OwnKey;                           // the local user key
    QDateTime Now;                               // the time of the send
    std::function<QString(int number)> PathOf;   // source file of a custom or inserted picture
};

// Rewrites every reference of chatText:
// - a number 0..9999 (built-in emoticon) stays;
// - a custom emoticon (10000..99999) is copied into SendFace under its own file
//   name unless a file of that name is there, and the reference becomes that copy;
// - an inserted picture (100000 and above) is copied into SendFace as OwnKey +
//   Now as "yyMMddHHmmsszzz" + number + its source's extension, and the reference
//   becomes that copy;
// - anything else, a number without a source file, or a copy that fails, is
//   dropped together with its NULs.
// References are full paths in wire form (GBK, '\' separators). Creates SendFace
// when missing.
QByteArray RewritePictureReferences(const QByteArray& chatText, const TSendPictures& pictures);

// The file name an inserted picture is sent under (see above).
QString SentPictureFileName(const QByteArray& ownKey, const QDateTime& now, int number, const QString& sourcePath);

} // namespace qem
