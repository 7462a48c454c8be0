#pragma once
// The one place where text changes encoding. Everything on the wire, in the
// database and in exported files is GBK (code page 936); inside base/ such text
// stays a QByteArray of GBK bytes and becomes a QString only at the edges
// (a window shows it, a user types it, qemctl prints or reads it).
#include <QByteArray>
#include <QString>

namespace qem {

// GBK bytes to Unicode. Valid GBK converts losslessly; a byte sequence that is
// not GBK becomes U+FFFD (one per offending byte), never dropped and never a crash.
QString GbkToUnicode(const QByteArray& gbk);

// Unicode to GBK. Characters GBK cannot express become '?'.
QByteArray UnicodeToGbk(const QString& text);

// Cuts GBK text to at most maxBytes without leaving half a double-byte character.
QByteArray CutGbk(const QByteArray& gbk, int maxBytes);

} // namespace qem
