// SPDX-License-Identifier: GPL-3.0-or-later
// The HTML of a message: escaping, emoticon codes, links, pictures and their
// placeholders, header lines and notices, and the qem addresses.
#include <gtest/gtest.h>

#include "base/chat/MessageHtml.h"
#include "base/text/Gbk.h"
#include "support/TestSupport.h"

using qem::test::Gbk;

using namespace qem;

// Readable failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {
// An emoticon in running text (middle of the line) or one of its own (baseline).
QString Smile(int index, bool middle = true)
{
    return QStringLiteral("<img src=\"qem://res/gif/G_%1\"%2>")
        .arg(index)
        .arg(middle ? QStringLiteral(" align=\"middle\"") : QString());
}

QString Link(const QString& href, const QString& shown)
{
    return QStringLiteral("<a href=\"%1\"><font color=\"#0000ff\">%2</font></a>").arg(href, shown);
}

TMessageInput Message(const QByteArray& chatText, bool received, bool local)
{
    TMessageInput m;
    m.Name = Gbk(QStringLiteral("张三"));
    m.TimeText = QStringLiteral("2024-05-06 07:08:09");
    m.Received = received;
    m.Local = local;
    m.ChatText = chatText;
    return m;
}

QByteArray Ref(const QByteArray& reference) { return QByteArray(1, '\0') + reference + QByteArray(1, '\0'); }

} // namespace

TEST(EscapeMessageText, Table)
{
    struct Case {
        QString text;
        QString html;
    } cases[] = {
        // Markup shows literally; & too, so that typed entities stay as typed.
        {QStringLiteral("<b>hi</b>"), QStringLiteral("&lt;b&gt;hi&lt;/b&gt;")},
        {QStringLiteral("a&lt;b \"q\""), QStringLiteral("a&amp;lt;b&nbsp;\"q\"")},
        // Blanks stay blanks; CR LF is one break, a lone CR or LF a break too.
        {QStringLiteral("a  b"), QStringLiteral("a&nbsp;&nbsp;b")},
        {QStringLiteral("a\r\nb"), QStringLiteral("a&nbsp;<br>b")},
        {QStringLiteral("a\r\n\r\nb"), QStringLiteral("a&nbsp;<br>&nbsp;<br>b")},
        {QStringLiteral("a\nb\rc"), QStringLiteral("a&nbsp;<br>b&nbsp;<br>c")},
        // A code as the last word is the emoticon, as an earlier word it stays text.
        {QStringLiteral("hello /ciya"), QStringLiteral("hello&nbsp;") + Smile(13)},
        {QStringLiteral("/ciya hello"), QStringLiteral("/ciya&nbsp;hello")},
        {QStringLiteral("/ciya/ciya"), Smile(13) + Smile(13)},
        {QStringLiteral("x/xiaolian"), QStringLiteral("x") + Smile(0)},
        {QStringLiteral("/youtaiji"), Smile(104)},
        {QStringLiteral("/ok /OK"), QStringLiteral("/ok&nbsp;") + Smile(89)},
        // An address in an earlier word does not keep the last word from its emoticon.
        {QStringLiteral("http://a.com /ciya"),
         Link(QStringLiteral("http://a.com"), QStringLiteral("http://a.com")) + QStringLiteral("&nbsp;") + Smile(13)},
        // ... and never inside a last word that is a web address.
        {QStringLiteral("see http://a.com/ciya"),
         QStringLiteral("see&nbsp;") + Link(QStringLiteral("http://a.com/ciya"), QStringLiteral("http://a.com/ciya"))},
        {QStringLiteral("www.a.com/ciya"),
         Link(QStringLiteral("http://www.a.com/ciya"), QStringLiteral("www.a.com/ciya"))},
        {QStringLiteral("HTTP://A.COM/se"), Link(QStringLiteral("HTTP://A.COM/se"), QStringLiteral("HTTP://A.COM/se"))},
        // An "http://" address then a "www." one: two links, the second given "http://".
        {QStringLiteral("go http://a.com/x?y=1&z=2 or www.b.org now"),
         QStringLiteral("go&nbsp;")
             + Link(QStringLiteral("http://a.com/x?y=1&amp;z=2"), QStringLiteral("http://a.com/x?y=1&amp;z=2"))
             + QStringLiteral("&nbsp;or&nbsp;") + Link(QStringLiteral("http://www.b.org"), QStringLiteral("www.b.org"))
             + QStringLiteral("&nbsp;now")},
        // "www." before the last "http://" address stays text.
        {QStringLiteral("www.b.org http://a.com"),
         QStringLiteral("www.b.org&nbsp;") + Link(QStringLiteral("http://a.com"), QStringLiteral("http://a.com"))},
        {QStringLiteral("http://a.com\r\nnext"),
         Link(QStringLiteral("http://a.com"), QStringLiteral("http://a.com")) + QStringLiteral("&nbsp;<br>next")},
        // An address cannot add attributes: its quotes are escaped in the href.
        {QStringLiteral("http://a\"onmouseover=\"x"),
         Link(QStringLiteral("http://a&quot;onmouseover=&quot;x"), QStringLiteral("http://a\"onmouseover=\"x"))},
        {QStringLiteral("http://a'onmouseover='x"),
         Link(QStringLiteral("http://a&#39;onmouseover=&#39;x"), QStringLiteral("http://a'onmouseover='x"))},
        {QStringLiteral("www.a\"><script>"),
         Link(QStringLiteral("http://www.a&quot;&gt;&lt;script&gt;"), QStringLiteral("www.a\"&gt;&lt;script&gt;"))},
    };
    for (const Case& c : cases) EXPECT_EQ(EscapeMessageText(c.text), c.html) << c.text.toStdString();
}

TEST(EscapeMessageText, GbkInput)
{
    EXPECT_EQ(EscapeMessageText(Gbk(QStringLiteral("你好 /ciya"))), QStringLiteral("你好&nbsp;") + Smile(13));
}

TEST(ComposeMessageHtml, HeaderLines)
{
    TMessageInput own = Message("hi", false, true);
    EXPECT_TRUE(ComposeMessageHtml(own).Html.startsWith(
        QStringLiteral("<div style=\"margin-top:5px;margin-bottom:2px;color:#008000;"
        "font-family:宋体,SimSun,'Noto Sans CJK SC',sans-serif;font-size:9pt\">张三&nbsp;2024-05-06&nbsp;07:08:09</div>")));
    EXPECT_TRUE(ComposeMessageHtml(own).ScrollToBottom);

    TMessageInput received = Message("hi", true, false);
    const TMessageHtml r = ComposeMessageHtml(received);
    EXPECT_TRUE(r.Html.contains(QStringLiteral("color:#0000FF;"))) << r.Html.toStdString();
    EXPECT_FALSE(r.ScrollToBottom);

    // A name from the network is text, not markup.
    received.Name = Gbk(QStringLiteral("<img src=x onerror=alert(1)>"));
    EXPECT_TRUE(ComposeMessageHtml(received).Html.contains(
        QStringLiteral(">&lt;img&nbsp;src=x&nbsp;onerror=alert(1)&gt;&nbsp;2024-05-06")));
}

TEST(ComposeMessageHtml, NoticeIsPlainEscapedText)
{
    TMessageInput m = Message(Gbk(QStringLiteral("消息：<b>x</b> http://a.com /ciya")), false, false);
    m.Notice = true;
    const TMessageHtml h = ComposeMessageHtml(m);
    EXPECT_EQ(h.Html,
              QStringLiteral("<div style=\"margin-top:5px;margin-bottom:2px;color:#545454;"
                             "font-family:宋体,SimSun,'Noto Sans CJK SC',sans-serif;font-size:9pt\">2024-05-06&nbsp;07:08:09</div>"
                             "<div style=\"margin-bottom:2px;color:#545454;"
                             "font-family:宋体,SimSun,'Noto Sans CJK SC',sans-serif;font-size:9pt\">"
                             "消息：&lt;b&gt;x&lt;/b&gt;&nbsp;http://a.com&nbsp;/ciya</div>"));
    // A notice always brings the view to its bottom, as an own message does.
    EXPECT_TRUE(h.ScrollToBottom);
    EXPECT_TRUE(h.Pictures.isEmpty());
}

TEST(FontStyle, Table)
{
    TMessageFont f;
    f.FontColor = 0x00332211;   // blue 33, green 22, red 11
    f.FontSize = 12;
    f.FontName = Gbk(QStringLiteral("微软雅黑"));
    EXPECT_EQ(FontStyle(f), QStringLiteral("color:#112233;font-size:12pt;font-family:'微软雅黑',sans-serif;text-decoration:none"));

    f.FontColor = 0xFF0000FF;   // the high byte is not part of the colour
    f.Bold = f.Italic = f.Underline = f.StrikeOut = true;
    f.FontName.clear();
    EXPECT_EQ(FontStyle(f),
              QStringLiteral("color:#FF0000;font-size:12pt;font-weight:bold;font-style:italic;text-decoration: underline line-through"));

    // A family from the network cannot leave the value or the attribute.
    f = {};
    f.FontName = "Arial\";onclick='x';}<b>&\\";
    EXPECT_EQ(FontStyle(f), QStringLiteral("color:#000000;font-size:9pt;font-family:'Arialonclick=xb',sans-serif;text-decoration:none"));
}

TEST(ComposeMessageHtml, BodyWrapsTheFontAndParts)
{
    TMessageInput m = Message("a" + Ref("1") + "b" + Ref("105") + Ref("") + "c", true, false);
    m.Font.FontColor = 0x0000FF;
    const TMessageHtml h = ComposeMessageHtml(m);
    const qsizetype body = h.Html.indexOf(QStringLiteral("<div style=\"margin-left:9px"));
    ASSERT_GT(body, 0);
    EXPECT_EQ(h.Html.mid(body),
              QStringLiteral("<div style=\"margin-left:9px;margin-bottom:2px;color:#FF0000;font-size:9pt;text-decoration:none\">a") +
                  Smile(0, false) + QStringLiteral("b") + Smile(104, false) + QStringLiteral("c</div>"));
    EXPECT_TRUE(h.Pictures.isEmpty());
}

TEST(ComposeMessageHtml, PictureReferencesByMode)
{
    const QByteArray path = Gbk(QStringLiteral("C:\\Documents\\图 1.gif"));
    const QByteArray chat = "x" + Ref("0") + Ref(path) + Ref("D:/a/b.png") + Ref("C:\\dir\\") +
                            Ref("..") + Ref("C:\\.") + Ref("12") + Ref(path);
    const QString f1 = QStringLiteral("图 1.gif");
    const QString e1 = QStringLiteral("%E5%9B%BE%201.gif");

    // Live: every picture (also "0", which is no emoticon) waits behind a placeholder
    // and is to be fetched, in order, once per occurrence.
    TMessageHtml live = ComposeMessageHtml(Message(chat, true, false));
    EXPECT_EQ(live.Pictures, (QList<QByteArray>{"0", path, "D:/a/b.png", path}));
    // A placeholder names the file it waits for.
    auto wait = [](const QString& encoded) { return QStringLiteral("<img src=\"qem://wait/%1\">").arg(encoded); };
    // A picture after text or an emoticon starts a new line; pictures in a row share one.
    EXPECT_TRUE(live.Html.contains(QStringLiteral(">x<br>") + wait(QStringLiteral("0")) + wait(e1) + wait(QStringLiteral("b.png")) + Smile(11, false) + QStringLiteral("<br>") + wait(e1) +
                                   QStringLiteral("</div>")))
        << live.Html.toStdString();

    // Own message from the local folder SendFace; a received one from ReceiveFace.
    // Nothing is fetched.
    TMessageHtml own = ComposeMessageHtml(Message(chat, false, true));
    EXPECT_TRUE(own.Pictures.isEmpty());
    EXPECT_TRUE(own.Html.contains(QStringLiteral("<img src=\"qem://sendface/%1\">").arg(e1)));
    TMessageHtml history = ComposeMessageHtml(Message(chat, true, true));
    EXPECT_TRUE(history.Html.contains(QStringLiteral("<img src=\"qem://receiveface/b.png\">")));
    EXPECT_EQ(history.Html.count(QStringLiteral("<img")), 5);   // 0, 图 1, b.png, emoticon, 图 1
}

TEST(ComposeMessageHtml, PictureNamesAreAttributeSafe)
{
    const QByteArray chat = Ref("C:\\x\"onerror=\"alert(1)'<>&.gif");
    TMessageHtml h = ComposeMessageHtml(Message(chat, true, false));
    EXPECT_TRUE(h.Html.contains(QStringLiteral("src=\"qem://wait/x%22onerror%3D%22alert%281%29%27%3C%3E%26.gif\""))) << h.Html.toStdString();
    EXPECT_FALSE(h.Html.contains(QStringLiteral("\"onerror")));
    h = ComposeMessageHtml(Message(chat, true, true));
    EXPECT_TRUE(h.Html.contains(QStringLiteral("src=\"qem://receiveface/x%22onerror%3D%22alert%281%29%27%3C%3E%26.gif\"")))
        << h.Html.toStdString();
}

TEST(PictureFileName, Table)
{
    EXPECT_EQ(PictureFileName(QStringLiteral("C:\\a\\b.gif")), QStringLiteral("b.gif"));
    EXPECT_EQ(PictureFileName(QStringLiteral("/home/u/QemData/ReceiveFace/c.jpg")), QStringLiteral("c.jpg"));
    EXPECT_EQ(PictureFileName(QStringLiteral("a\\b/c")), QStringLiteral("c"));
    EXPECT_EQ(PictureFileName(QStringLiteral("plain.png")), QStringLiteral("plain.png"));
    for (const char* none : {"", ".", "..", "C:\\a\\", "x/..", "y\\."})
        EXPECT_EQ(PictureFileName(QString::fromLatin1(none)), QString()) << none;
    // The GBK character 0x81 0x5C ends in the byte of a backslash but is one character.
    EXPECT_EQ(PictureFileName(QByteArray("C:\\dir\\\x81\x5C.gif")), QStringLiteral("乗.gif"));
}

TEST(PictureAddresses, Table)
{
    EXPECT_EQ(WaitPictureAddress(QStringLiteral("a b.gif")), QStringLiteral("qem://wait/a%20b.gif"));
    EXPECT_EQ(WaitPictureAddress(QStringLiteral("q\"<x>.png")), QStringLiteral("qem://wait/q%22%3Cx%3E.png"));
    EXPECT_EQ(PictureAddress(TPictureFolder::ReceiveFace, QStringLiteral("图.png")), QStringLiteral("qem://receiveface/%E5%9B%BE.png"));
    EXPECT_EQ(PictureAddress(TPictureFolder::SendFace, QStringLiteral("../x")), QStringLiteral("qem://sendface/..%2Fx"));
    EXPECT_EQ(FolderOfPath(QStringLiteral("/h/QemData/SendFace/p.png")), TPictureFolder::SendFace);
    EXPECT_EQ(FolderOfPath(QStringLiteral("C:\\h\\receiveface\\p.png")), TPictureFolder::ReceiveFace);
    EXPECT_EQ(FolderOfPath(QStringLiteral("/h/elsewhere/p.png")), TPictureFolder::ReceiveFace);
}
