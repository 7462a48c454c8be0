// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Chat text: GBK text with picture references between two NUL bytes. A reference
// that is a whole number from 1 to 9999 is an emoticon; anything else non-empty is
// a picture (a path on the sender's disk, of which only the file name matters).
#include <QByteArray>
#include <QList>

namespace qem {

struct TChatPart {
    bool IsReference = false;
    QByteArray Text;   // the plain text, or the reference between the NULs
    bool operator==(const TChatPart&) const = default;
};

QList<TChatPart> SplitChatText(const QByteArray& chatText);

// The chat text without blanks and control characters at either end (the NULs of
// references inside stay). Send checks count the bytes of this.
QByteArray TrimChatText(const QByteArray& chatText);

// The emoticon number of a reference (1..9999), or 0 when it is no emoticon.
int EmoticonNumber(const QByteArray& reference);

// The message as one line: plain parts in order, "[表情]" for every emoticon and
// "[图片]" for every other non-empty reference (GBK).
QByteArray SummarizeChatText(const QByteArray& chatText);

// A summary for a pop-up: longer than maxBytes keeps the first maxBytes bytes
// (never half a double-byte character) and appends "...".
QByteArray ShortenSummary(const QByteArray& summary, int maxBytes = 8);

} // namespace qem
