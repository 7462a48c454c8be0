// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/chat/MessageHtml.h"

#include "base/chat/ChatText.h"
#include "base/chat/Emoticons.h"
#include "base/text/Gbk.h"

namespace qem {

namespace {

const QString kNbsp = QStringLiteral("&nbsp;");
// Lines of an earlier session, above the new ones.
const QString kEarlierColor = QStringLiteral("A0A0A0");
const QString kHeaderFonts = QStringLiteral("font-family:宋体,SimSun,'Noto Sans CJK SC',sans-serif;font-size:9pt");

// An attribute value inside double quotes.
QString EscapeAttribute(const QString& text)
{
    QString out;
    out.reserve(text.size() + 8);
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&#39;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        default: out += c;
        }
    }
    return out;
}

// An address already escaped as text (entities for &, <, >) made an attribute
// value: only the quotes remain to escape.
QString QuoteEscapedText(const QString& escaped)
{
    QString out = escaped;
    out.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    out.replace(QLatin1Char('\''), QLatin1String("&#39;"));
    return out;
}

QString Link(const QString& href, const QString& shown)
{
    return QLatin1String("<a href=\"") + QuoteEscapedText(href) +
           QLatin1String("\"><font color=\"#0000ff\">") + shown + QLatin1String("</font></a>");
}

// Every address starting with `prefix` (any letter case) and running up to the
// next "&nbsp;" becomes a link to hrefPrefix + address. Returns the text up to the
// end of the last address; what follows it comes back through `rest`.
QString LinkAddresses(const QString& text, const QString& prefix, const QString& hrefPrefix,
                      QString* rest)
{
    QString out;
    qsizetype pos = 0;
    for (;;) {
        const qsizetype at = text.indexOf(prefix, pos, Qt::CaseInsensitive);
        if (at < 0) break;
        out += text.mid(pos, at - pos);
        qsizetype end = text.indexOf(kNbsp, at);
        if (end < 0) end = text.size();
        const QString address = text.mid(at, end - at);
        out += Link(hrefPrefix + address, address);
        pos = end;
    }
    *rest = text.mid(pos);
    return out;
}

QString Color(quint32 bbggrr)
{
    const quint32 rrggbb = ((bbggrr & 0xFF) << 16) | (bbggrr & 0xFF00) | ((bbggrr >> 16) & 0xFF);
    return QStringLiteral("%1").arg(rrggbb, 6, 16, QLatin1Char('0')).toUpper();
}

// A font family from the network reduced to what can stand inside a quoted CSS
// value inside a double-quoted attribute.
QString SafeFamily(const QString& family)
{
    QString out;
    for (QChar c : family) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) continue;
        if (QStringLiteral("\"'\\<>&;:{}()/").contains(c)) continue;
        out += c;
    }
    return out.trimmed();
}

// An emoticon in running text sits on the middle of the line, one of its own
// (a reference between NULs) on the baseline.
QString EmoticonImage(int index, bool middle)
{
    return QLatin1String("<img src=\"") + EmoticonAddress(index) +
           (middle ? QLatin1String("\" align=\"middle\">") : QLatin1String("\">"));
}

// Whether a code (which starts with '/') occurs in text; checked at each '/' only,
// with no conversion of the code.
bool ContainsCode(QStringView text, QLatin1String code)
{
    for (qsizetype at = text.indexOf(QLatin1Char('/')); at >= 0; at = text.indexOf(QLatin1Char('/'), at + 1))
        if (text.sliced(at).startsWith(code)) return true;
    return false;
}

QString PictureImage(const QString& src)
{
    return QLatin1String("<img src=\"") + EscapeAttribute(src) + QLatin1String("\">");
}

QString DecodeGbk(QByteArray bytes)
{
    bytes.replace('\0', QByteArray());
    return GbkToUnicode(bytes);
}

} // namespace

QString EscapePlainText(const QString& text)
{
    QString out;
    out.reserve(text.size() + text.size() / 4);
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case ' ': out += kNbsp; break;
        case '\r':
            out += QLatin1String("&nbsp;<br>");
            if (i + 1 < n && text[i + 1] == QLatin1Char('\n')) ++i;
            break;
        case '\n': out += QLatin1String("&nbsp;<br>"); break;
        default: out += c;
        }
    }
    return out;
}

QString EscapeMessageText(const QString& text)
{
    QString t = EscapePlainText(text);

    // Emoticon codes count only in the last word, and not when that word is an address.
    // Every code starts with '/', and the pictures put in hold no blank and no address,
    // so the word and the address test hold for all codes.
    const qsizetype lastBlank = t.lastIndexOf(kNbsp);
    const qsizetype headSize = lastBlank < 0 ? 0 : lastBlank + kNbsp.size();
    if (t.indexOf(QLatin1Char('/'), headSize) >= 0) {
        QString tail = t.mid(headSize);
        if (!tail.contains(QLatin1String("HTTP:/"), Qt::CaseInsensitive)
            && !tail.contains(QLatin1String("WWW."), Qt::CaseInsensitive)) {
            for (int i = 0; i < kBuiltInEmoticons; ++i) {
                const QLatin1String code = EmoticonCode(i + 1);
                if (ContainsCode(tail, code)) tail.replace(code, EmoticonImage(i, true));
            }
            t = t.left(headSize) + tail;
        }
    }

    QString rest;
    QString out = LinkAddresses(t, QStringLiteral("http://"), QString(), &rest);
    QString last;
    out += LinkAddresses(rest, QStringLiteral("www."), QStringLiteral("http://"), &last);
    out += last;
    return out;
}

QString EscapeMessageText(const QByteArray& gbkText)
{
    return EscapeMessageText(DecodeGbk(gbkText));
}

QString FontStyle(const TMessageFont& font)
{
    // A size a peer left empty (or sent absurdly large) would hide or blow up the
    // text: such messages show in the default 9 points.
    const int size = font.FontSize > 0 && font.FontSize <= 96 ? font.FontSize : 9;
    QString style = QLatin1String("color:#") + Color(font.FontColor) +
                    QLatin1String(";font-size:") + QString::number(size) + QLatin1String("pt");
    if (font.Bold) style += QLatin1String(";font-weight:bold");
    if (font.Italic) style += QLatin1String(";font-style:italic");
    const QString family = SafeFamily(DecodeGbk(font.FontName));
    if (!family.isEmpty()) style += QLatin1String(";font-family:'") + family + QLatin1String("',sans-serif");
    style += QLatin1String(";text-decoration:");
    if (!font.Underline && !font.StrikeOut) style += QLatin1String("none");
    if (font.Underline) style += QLatin1String(" underline");
    if (font.StrikeOut) style += QLatin1String(" line-through");
    return style;
}

TMessageHtml ComposeMessageHtml(const TMessageInput& m)
{
    TMessageHtml result;
    // Own messages and notices (which are never received) always bring the view to
    // its bottom.
    result.ScrollToBottom = !m.Received;

    QString line;
    QString color;
    if (m.Notice) {
        line = m.TimeText;
        color = QStringLiteral("545454");
    } else {
        line = DecodeGbk(m.Name) + QLatin1Char(' ') + m.TimeText;
        color = m.Received ? QStringLiteral("0000FF") : QStringLiteral("008000");
    }
    if (m.Earlier) color = kEarlierColor;
    QString& html = result.Html;
    html += QLatin1String("<div style=\"margin-top:5px;margin-bottom:2px;color:#") + color +
            QLatin1Char(';') + kHeaderFonts + QLatin1String("\">") + EscapePlainText(line) +
            QLatin1String("</div>");

    if (m.Notice) {
        html += QLatin1String("<div style=\"margin-bottom:2px;color:#")
            + (m.Earlier ? kEarlierColor : QStringLiteral("545454")) + QLatin1String(";") + kHeaderFonts
            + QLatin1String("\">") + EscapePlainText(DecodeGbk(m.ChatText)) + QLatin1String("</div>");
        return result;
    }

    QString content;
    bool afterText = false;
    for (const TChatPart& part : SplitChatText(m.ChatText)) {
        if (!part.IsReference) {
            content += EscapeMessageText(part.Text);
            afterText = afterText || !part.Text.isEmpty();
            continue;
        }
        if (const int number = EmoticonNumber(part.Text)) {
            content += EmoticonImage(number - 1, false);
            afterText = true;
            continue;
        }
        const QString file = PictureFileName(part.Text);
        if (file.isEmpty()) continue;
        // A picture after text starts a line of its own: the document's line layout
        // gives a line of text the height of a picture that wraps after it.
        if (afterText && !content.endsWith(QLatin1String("<br>"))) content += QLatin1String("<br>");
        afterText = false;
        if (!m.Local) {
            result.Pictures.append(part.Text);
            content += PictureImage(WaitPictureAddress(file));
        } else {
            content += PictureImage(PictureAddress(m.Received ? TPictureFolder::ReceiveFace : TPictureFolder::SendFace, file));
        }
    }
    TMessageFont font = m.Font;
    if (m.Earlier) font.FontColor = 0xA0A0A0;
    html += QLatin1String("<div style=\"margin-left:9px;margin-bottom:2px;") + FontStyle(font) + QLatin1String("\">")
        + content + QLatin1String("</div>");
    return result;
}

QString PictureFileName(const QString& pathOrReference)
{
    const qsizetype cut = std::max(pathOrReference.lastIndexOf(QLatin1Char('\\')),
                                   pathOrReference.lastIndexOf(QLatin1Char('/')));
    const QString name = pathOrReference.mid(cut + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return {};
    return name;
}

QString PictureFileName(const QByteArray& gbkReference)
{
    // Decode first: a GBK trail byte may be 0x5C, which is not a backslash there.
    return PictureFileName(DecodeGbk(gbkReference));
}

QString EmoticonAddress(int index)
{
    return QLatin1String("qem://res/gif/G_") + QString::number(index);
}

QString FolderHost(TPictureFolder folder)
{
    switch (folder) {
    case TPictureFolder::SendFace: return QStringLiteral("sendface");
    case TPictureFolder::ReceiveFace: return QStringLiteral("receiveface");
    case TPictureFolder::DefaultFace: return QStringLiteral("defaultface");
    case TPictureFolder::DefinedFace: return QStringLiteral("definedface");
    }
    return {};
}

QString PictureAddress(TPictureFolder folder, const QString& fileName)
{
    return QLatin1String("qem://") + FolderHost(folder) + QLatin1Char('/') +
           QString::fromLatin1(QUrl::toPercentEncoding(fileName));
}

QString WaitPictureAddress(const QString& fileName)
{
    return QLatin1String("qem://wait/") + QString::fromLatin1(QUrl::toPercentEncoding(fileName));
}

TPictureFolder FolderOfPath(const QString& localPath)
{
    QString dir = localPath;
    const qsizetype cut = std::max(dir.lastIndexOf(QLatin1Char('\\')), dir.lastIndexOf(QLatin1Char('/')));
    dir.truncate(cut < 0 ? 0 : cut);
    const qsizetype parentCut = std::max(dir.lastIndexOf(QLatin1Char('\\')), dir.lastIndexOf(QLatin1Char('/')));
    const QString parent = dir.mid(parentCut + 1);
    for (TPictureFolder f : {TPictureFolder::SendFace, TPictureFolder::ReceiveFace,
                             TPictureFolder::DefaultFace, TPictureFolder::DefinedFace})
        if (parent.compare(FolderHost(f), Qt::CaseInsensitive) == 0) return f;
    return TPictureFolder::ReceiveFace;
}

} // namespace qem
