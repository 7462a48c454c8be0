// The HTML of a message: escaping, emoticon codes, links, pictures and their
// placeholders, header lines and notices, and the addresses of the qem scheme.
#include <gtest/gtest.h>

#include "base/chat/MessageHtml.h"
#include "base/text/Gbk.h"

using namespace qem;

// Readable failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

QByteArray Gbk(const QString& s) { return UnicodeToGbk(s); }

QString Smile(int index, const char* align = "absMiddle")
{
    return QStringLiteral("<img src=\"qem://res/gif/G_%1\" align=\"%2\" hspace=\"1\">")
        .arg(index)
        .arg(QLatin1String(align));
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
        {"<b>hi</b>", "&lt;b&gt;hi&lt;/b&gt;"},
        {"a&lt;b \"q\"", "a&amp;lt;b&nbsp;\"q\""},
        // Blanks stay blanks; CR LF is one break, a lone CR or LF a break too.
        {"a  b", "a&nbsp;&nbsp;b"},
        {"a\r\nb", "a&nbsp;<br>b"},
        {"a\r\n\r\nb", "a&nbsp;<br>&nbsp;<br>b"},
        {"a\nb\rc", "a&nbsp;<br>b&nbsp;<br>c"},
        // A code as the last word is the emoticon, as an earlier word it stays text.
        {"hello /ciya", "hello&nbsp;" + Smile(13)},
        {"/ciya hello", "/ciya&nbsp;hello"},
        {"/ciya/ciya", Smile(13) + Smile(13)},
        {"x/xiaolian", "x" + Smile(0)},
        {"/youtaiji", Smile(104)},
        {"/ok /OK", "/ok&nbsp;" + Smile(89)},
        // ... and never inside a last word that is a web address.
        {"see http://a.com/ciya", "see&nbsp;" + Link("http://a.com/ciya", "http://a.com/ciya")},
        {"www.a.com/ciya", Link("http://www.a.com/ciya", "www.a.com/ciya")},
        {"HTTP://A.COM/se", Link("HTTP://A.COM/se", "HTTP://A.COM/se")},
        // An "http://" address then a "www." one: two links, the second given "http://".
        {"go http://a.com/x?y=1&z=2 or www.b.org now",
         "go&nbsp;" + Link("http://a.com/x?y=1&amp;z=2", "http://a.com/x?y=1&amp;z=2") + "&nbsp;or&nbsp;" +
             Link("http://www.b.org", "www.b.org") + "&nbsp;now"},
        // "www." before the last "http://" address stays text.
        {"www.b.org http://a.com", "www.b.org&nbsp;" + Link("http://a.com", "http://a.com")},
        {"http://a.com\r\nnext", Link("http://a.com", "http://a.com") + "&nbsp;<br>next"},
        // An address cannot add attributes: its quotes are escaped in the href.
        {"http://a\"onmouseover=\"x", Link("http://a&quot;onmouseover=&quot;x", "http://a\"onmouseover=\"x")},
        {"http://a'onmouseover='x", Link("http://a&#39;onmouseover=&#39;x", "http://a'onmouseover='x")},
        {"www.a\"><script>", Link("http://www.a&quot;&gt;&lt;script&gt;", "www.a\"&gt;&lt;script&gt;")},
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
        "<div class=\"qem-head\" style=\"padding-bottom:2px;color:#008000;"
        "font-family:宋体,SimSun,'Noto Sans CJK SC',sans-serif;font-size:9pt\">张三&nbsp;2024-05-06&nbsp;07:08:09</div>"));
    EXPECT_TRUE(ComposeMessageHtml(own).ScrollToBottom);

    TMessageInput received = Message("hi", true, false);
    const TMessageHtml r = ComposeMessageHtml(received);
    EXPECT_TRUE(r.Html.contains("color:#0000FF;")) << r.Html.toStdString();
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
              QStringLiteral("<div class=\"qem-head\" style=\"padding-bottom:2px;color:#545454;"
                             "font-family:宋体,SimSun,'Noto Sans CJK SC',sans-serif;font-size:9pt\">2024-05-06&nbsp;07:08:09</div>"
                             "<div class=\"qem-notice\" style=\"padding-bottom:2px;color:#545454;"
                             "font-family:宋体,SimSun,'Noto Sans CJK SC',sans-serif;font-size:9pt\">"
                             "消息：&lt;b&gt;x&lt;/b&gt;&nbsp;http://a.com&nbsp;/ciya</div>"));
    EXPECT_FALSE(h.ScrollToBottom);
    EXPECT_TRUE(h.Pictures.isEmpty());
}

TEST(FontStyle, Table)
{
    TMessageFont f;
    f.FontColor = 0x00332211;   // blue 33, green 22, red 11
    f.FontSize = 12;
    f.FontName = Gbk(QStringLiteral("微软雅黑"));
    EXPECT_EQ(FontStyle(f), "color:#112233;font-size:12pt;font-family:'微软雅黑',sans-serif;text-decoration:none");

    f.FontColor = 0xFF0000FF;   // the high byte is not part of the colour
    f.Bold = f.Italic = f.Underline = f.StrikeOut = true;
    f.FontName.clear();
    EXPECT_EQ(FontStyle(f),
              "color:#FF0000;font-size:12pt;font-weight:bold;font-style:italic;text-decoration: underline line-through");

    // A family from the network cannot leave the value or the attribute.
    f = {};
    f.FontName = "Arial\";onclick='x';}<b>&\\";
    EXPECT_EQ(FontStyle(f), "color:#000000;font-size:9pt;font-family:'Arialonclick=xb',sans-serif;text-decoration:none");
}

TEST(ComposeMessageHtml, BodyWrapsTheFontAndParts)
{
    TMessageInput m = Message("a" + Ref("1") + "b" + Ref("105") + Ref("") + "c", true, false);
    m.Font.FontColor = 0x0000FF;
    const TMessageHtml h = ComposeMessageHtml(m);
    const qsizetype body = h.Html.indexOf("<div class=\"qem-body\"");
    ASSERT_GT(body, 0);
    EXPECT_EQ(h.Html.mid(body),
              "<div class=\"qem-body\" style=\"word-break:break-all;overflow-wrap:break-word;padding-left:9px;"
              "padding-bottom:2px;color:#FF0000;font-size:9pt;text-decoration:none\">a" +
                  Smile(0, "bottom") + "b" + Smile(104, "bottom") + "c</div>");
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
    auto wait = [](const QString& f) {
        return QStringLiteral("<img id=\"2%1\" src=\"qem://res/gif/wait\" align=\"bottom\" hspace=\"1\" data-pic=\"2%1\">").arg(f);
    };
    EXPECT_TRUE(live.Html.contains(">x" + wait("0") + wait(f1) + wait("b.png") + Smile(11, "bottom") + wait(f1) + "</div>"))
        << live.Html.toStdString();

    // Own message from the local folder SendFace; a received one from ReceiveFace,
    // reporting a press as '2' + name. Nothing is fetched.
    TMessageHtml own = ComposeMessageHtml(Message(chat, false, true));
    EXPECT_TRUE(own.Pictures.isEmpty());
    EXPECT_TRUE(own.Html.contains(QStringLiteral(
        "<img id=\"1%1\" src=\"qem://sendface/%2\" align=\"bottom\" hspace=\"1\" data-pic=\"1%1\">").arg(f1, e1)));
    TMessageHtml history = ComposeMessageHtml(Message(chat, true, true));
    EXPECT_TRUE(history.Html.contains(QStringLiteral(
        "<img id=\"1b.png\" src=\"qem://receiveface/b.png\" align=\"bottom\" hspace=\"1\" data-pic=\"2b.png\">")));
    EXPECT_EQ(history.Html.count("<img"), 5);   // 0, 图 1, b.png, emoticon, 图 1
}

TEST(ComposeMessageHtml, PictureNamesAreAttributeSafe)
{
    const QByteArray chat = Ref("C:\\x\"onerror=\"alert(1)'<>&.gif");
    TMessageHtml h = ComposeMessageHtml(Message(chat, true, false));
    EXPECT_TRUE(h.Html.contains("id=\"2x&quot;onerror=&quot;alert(1)&#39;&lt;&gt;&amp;.gif\"")) << h.Html.toStdString();
    EXPECT_FALSE(h.Html.contains("\"onerror"));
    h = ComposeMessageHtml(Message(chat, true, true));
    EXPECT_TRUE(h.Html.contains("src=\"qem://receiveface/x%22onerror%3D%22alert%281%29%27%3C%3E%26.gif\""))
        << h.Html.toStdString();
}

TEST(PictureFileName, Table)
{
    EXPECT_EQ(PictureFileName(QStringLiteral("C:\\a\\b.gif")), "b.gif");
    EXPECT_EQ(PictureFileName(QStringLiteral("/home/u/QemData/ReceiveFace/c.jpg")), "c.jpg");
    EXPECT_EQ(PictureFileName(QStringLiteral("a\\b/c")), "c");
    EXPECT_EQ(PictureFileName(QStringLiteral("plain.png")), "plain.png");
    for (const char* none : {"", ".", "..", "C:\\a\\", "x/..", "y\\."})
        EXPECT_EQ(PictureFileName(QString::fromLatin1(none)), QString()) << none;
    // The GBK character 0x81 0x5C ends in the byte of a backslash but is one character.
    EXPECT_EQ(PictureFileName(QByteArray("C:\\dir\\\x81\x5C.gif")), QStringLiteral("乗.gif"));
}

TEST(ReplacePicturePlaceholderScript, Table)
{
    EXPECT_EQ(ReplacePicturePlaceholderScript(QStringLiteral("/h/QemData/ReceiveFace/a b.gif")),
              "qemView.replacePicture(\"2a b.gif\",\"3a b.gif\",\"qem://receiveface/a%20b.gif\");");
    EXPECT_EQ(ReplacePicturePlaceholderScript(QStringLiteral("/h/QemData/SendFace/p.png")),
              "qemView.replacePicture(\"2p.png\",\"3p.png\",\"qem://sendface/p.png\");");
    EXPECT_EQ(ReplacePicturePlaceholderScript(QStringLiteral("/h/elsewhere/q\"<x>.png")),
              "qemView.replacePicture(\"2q\\\"\\u003cx>.png\",\"3q\\\"\\u003cx>.png\","
              "\"qem://receiveface/q%22%3Cx%3E.png\");");
    EXPECT_EQ(ReplacePicturePlaceholderScript(QStringLiteral("/h/QemData/ReceiveFace/")), QString());
}

TEST(ParsePictureClick, Table)
{
    TPictureFolder folder{};
    QString file;
    EXPECT_TRUE(ParsePictureClick(QUrl("qem://click/1a.gif"), &folder, &file));
    EXPECT_EQ(folder, TPictureFolder::SendFace);
    EXPECT_EQ(file, "a.gif");
    EXPECT_TRUE(ParsePictureClick(QUrl("qem://click/2%E5%9B%BE%201.gif"), &folder, &file));
    EXPECT_EQ(folder, TPictureFolder::ReceiveFace);
    EXPECT_EQ(file, QStringLiteral("图 1.gif"));
    for (const char* bad : {"qem://click/3a.gif", "qem://click/2", "qem://click/2..", "qem://click/2a%2Fb",
                            "qem://click/2a%5Cb", "qem://res/2a.gif", "http://click/2a.gif"})
        EXPECT_FALSE(ParsePictureClick(QUrl(bad), &folder, &file)) << bad;
}

TEST(JsStringLiteral, EscapesWhatEndsAStringOrAScript)
{
    EXPECT_EQ(JsStringLiteral(QString::fromUtf16(u"a\"b\\c\nd\r\x01\u2028</script>")),
              "\"a\\\"b\\\\c\\nd\\r\\u0001\\u2028\\u003c/script>\"");
}
