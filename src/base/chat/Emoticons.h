// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The 105 built-in emoticons: their names (shown in the picker's hint) and the
// codes a user can type for them. Emoticon number n (1..105) is file n - 1.gif.
//
// Typed codes in a compose box become emoticons unless they stand in a web
// address: ReplaceShortcutCodes works on the box's text with every embedded
// picture standing as one U+FFFC character.
#include <QList>
#include <QString>

namespace qem {

inline constexpr int kEmoticonCount = 105;

// Name of emoticon number (1..105), "笑脸" for 1; empty outside.
QString EmoticonName(int number);
// Typed code of emoticon number (1..105), "/xiaolian" for 1; empty outside.
QLatin1String EmoticonCode(int number);

// One replacement of a typed code: the Length characters at Position (in the text
// as it stands after the edits before this one) become picture Number.
struct TCodeEdit {
    qsizetype Position = 0;
    qsizetype Length = 0;
    int Number = 0;
    bool operator==(const TCodeEdit&) const = default;
};

// For codes 1..105 in turn, every occurrence in text becomes a picture (one
// U+FFFC) unless the word holding it, from its start up to the occurrence,
// contains "HTTP:/" or "WWW." in any letter case. Words end at blanks, line
// breaks, NULs and pictures. Changes text accordingly and returns the edits in
// the order they were made.
QList<TCodeEdit> ReplaceShortcutCodes(QString& text);

} // namespace qem
