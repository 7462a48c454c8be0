// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/chat/ChatText.h"

#include "base/text/Gbk.h"

namespace qem {

// Parts alternate between plain text and reference, and plain parts may be empty, at the start or
// between adjacent references. Text after an unmatched NUL is kept as plain and that NUL is
// dropped. For example, "a" NUL "1" NUL "b" gives plain "a", reference "1", plain "b".
QList<TChatPart> SplitChatText(const QByteArray& chatText)
{
    QList<TChatPart> parts;
    qsizetype pos = 0;
    const qsizetype n = chatText.size();
    while (pos < n) {
        qsizetype nul = chatText.indexOf('\0', pos);
        if (nul < 0) {
            parts.append({false, chatText.mid(pos)});
            break;
        }
        parts.append({false, chatText.mid(pos, nul - pos)});
        pos = nul + 1;
        qsizetype end = chatText.indexOf('\0', pos);
        if (end < 0) {
            parts.append({false, chatText.mid(pos)});
            break;
        }
        parts.append({true, chatText.mid(pos, end - pos)});
        pos = end + 1;
    }
    return parts;
}

// Bytes are compared as unsigned, so GBK bytes of 0x80 and above are never trimmed; NUL counts as
// a control byte.
QByteArray TrimChatText(const QByteArray& chatText)
{
    qsizetype b = 0, e = chatText.size();
    while (b < e && quint8(chatText[b]) <= ' ') ++b;
    while (e > b && quint8(chatText[e - 1]) <= ' ') --e;
    return chatText.mid(b, e - b);
}

int EmoticonNumber(const QByteArray& reference)
{
    if (reference.isEmpty()) return 0;
    for (char c : reference)
        if (c < '0' || c > '9') return 0;
    bool ok = false;
    int v = reference.toInt(&ok);
    // The ok check catches digit strings too long for an int; 0 and values of 10000 or more give
    // 0.
    return ok && v >= 1 && v <= 9999 ? v : 0;
}

QByteArray SummarizeChatText(const QByteArray& chatText)
{
    static const QByteArray kEmoticon = UnicodeToGbk(QStringLiteral("[表情]"));
    static const QByteArray kPicture = UnicodeToGbk(QStringLiteral("[图片]"));
    QByteArray out;
    for (const TChatPart& part : SplitChatText(chatText)) {
        if (!part.IsReference) out += part.Text;
        else if (EmoticonNumber(part.Text)) out += kEmoticon;
        else if (!part.Text.isEmpty()) out += kPicture;
    }
    return out;
}

QByteArray ShortenSummary(const QByteArray& summary, int maxBytes)
{
    if (summary.size() <= maxBytes) return summary;
    // For example, with maxBytes 8, a 10-byte summary keeps what CutGbk returns for 8 bytes and
    // then appends "...".
    return CutGbk(summary, maxBytes) + "...";
}

} // namespace qem
