#pragma once
// The stored form of message text in the history tables: every GBK byte as "$"
// and two upper-case hexadecimal digits ("$C4$E3" for C4 E3).
#include <QByteArray>

namespace qem {

QByteArray EncodeStoredText(const QByteArray& gbk);

// Reads three characters at a time, each group as an integer ("$" marks
// hexadecimal) whose low byte is the next character; one or two characters left
// at the end are dropped. When any group is not a number the stored text is
// returned unchanged.
QByteArray DecodeStoredText(const QByteArray& stored);

} // namespace qem
