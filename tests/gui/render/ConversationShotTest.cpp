// SPDX-License-Identifier: GPL-3.0-or-later
// A whole conversation as a user sees it: fonts, colours, emoticons, pictures, a
// placeholder, a notice and links. Every picture must load; with QEM_SHOT set the
// view is saved there as a PNG (run under a virtual X server for a picture as on a
// desktop).
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTextBlock>

#include "ViewTestSupport.h"
#include "base/text/Gbk.h"
#include "gui/chat/TViewScheme.h"
#include "support/TestSupport.h"

using namespace qem;
using namespace qem::test;

namespace {

// Brackets a reference between two NUL bytes, the form the chat text uses for embedded items;
// Ref("14") gives the four bytes NUL, '1', '4', NUL.
QByteArray Ref(const QByteArray& reference) { return QByteArray(1, '\0') + reference + QByteArray(1, '\0'); }

// Builds one message row; name and font name are converted to GBK here, but the chat text must
// already be GBK bytes, and every row starts in 宋体 at size 10 until the caller overrides it.
TMessageInput Row(const QString& name, const QString& time, const QByteArray& chat, bool received, bool local)
{
    TMessageInput m;
    m.Name = UnicodeToGbk(name);
    m.TimeText = time;
    m.Received = received;
    m.Local = local;
    m.ChatText = chat;
    m.Font.FontName = UnicodeToGbk(QStringLiteral("宋体"));
    m.Font.FontSize = 10;
    return m;
}
void DrawChart(const QString& path)
{
    // The parent folders are created first, because QImage::save does not create them and the
    // assertion would fail.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(180, 96, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, 96);
    sky.setColorAt(0, QColor(0xEA, 0xF2, 0xFB));
    sky.setColorAt(1, QColor(0xFF, 0xFF, 0xFF));
    p.fillRect(image.rect(), sky);
    const int bars[] = {38, 52, 47, 70, 63, 82};
    // Six bars 18 wide, 27 apart, standing on y = 90; the last starts at x = 149, ends at 167
    // inside the 180 width, has its top at 90 - 82 = 8, and is the lightest, at factor 140.
    for (int i = 0; i < 6; ++i)
        p.fillRect(14 + i * 27, 90 - bars[i], 18, bars[i], QColor(0x3B, 0x78, 0xC8).lighter(100 + i * 8));
    p.setPen(QColor(0x90, 0x98, 0xA8));
    p.drawLine(8, 90, 172, 90);
    p.end();
    ASSERT_TRUE(image.save(path));
}

} // namespace

TEST(ConversationShot, RendersAConversation)
{
    TempHome home;
    // The program folder is set to the temporary home before any message is appended, so the chart
    // written next lies under that folder's QemData/SendFace.
    SetViewProgramFolder(home.path());
    DrawChart(home.file(QStringLiteral("QemData/SendFace/chart.png")));

    TMessageView view;
    view.setWindowTitle(QStringLiteral("与 张三 对话中"));
    view.resize(560, 520);
    view.setViewBackground(Qt::white);
    // Keeps a click on a link from opening an external browser during the test.
    view.setOpenLinksInBrowser(false);

    TMessageInput a = Row(QStringLiteral("张三"), QStringLiteral("2024-05-06 09:12:03"),
                          Gbk(QStringLiteral("早上好！下午三点在二楼会议室开会，别忘了带上周报 /ciya")), true, true);
    view.AppendMessage(a);

    TMessageInput b = Row(QStringLiteral("李明"), QStringLiteral("2024-05-06 09:12:40"),
                          Gbk(QStringLiteral("好的，收到。周报放在 http://intranet.example.com/weekly 上了，"
                                             "\r\n另外参考资料见 www.example.org")),
                          false, true);
    b.Font.FontColor = 0x00803000;   // blue-ish, red 0x00, green 0x30, blue 0x80
    b.Font.FontName = UnicodeToGbk(QStringLiteral("微软雅黑"));
    view.AppendMessage(b);

    TMessageInput c = Row(
        QStringLiteral("张三"), QStringLiteral("2024-05-06 09:13:05"),
        Gbk(QStringLiteral("太好了")) + Ref("14") + Ref("21") + Gbk(QStringLiteral(" 这周的数据怎么样？")), true, true);
    c.Font.FontColor = 0x000000C0;   // dark red
    c.Font.Bold = true;
    view.AppendMessage(c);

    TMessageInput d = Row(QStringLiteral("李明"), QStringLiteral("2024-05-06 09:13:31"),
                          Gbk(QStringLiteral("看这张图：")) + Ref(Gbk(QStringLiteral("C:\\截图\\chart.png")))
                              + Gbk(QStringLiteral("\r\n比上周高了不少 /qiang")),
                          false, true);
    d.Font.FontColor = 0x00803000;
    d.Font.FontName = UnicodeToGbk(QStringLiteral("微软雅黑"));
    view.AppendMessage(d);

    // Passing false as local makes this the only received row that is not local, and its chat text
    // mixes a picture reference with literal HTML tags.
    TMessageInput e =
        Row(QStringLiteral("张三"), QStringLiteral("2024-05-06 09:14:02"),
            Gbk(QStringLiteral("收到！我这边截了一张：")) + Ref(Gbk(QStringLiteral("D:\\我的图片\\现场.jpg")))
                + Gbk(QStringLiteral("\r\n<b>这不是粗体</b>，HTML 标签照原样显示。")),
            true, false);
    e.Font.Italic = true;
    view.AppendMessage(e);

    // A notice row has no sender name and sets Notice after Row fills the common fields.
    TMessageInput n = Row(QString(), QStringLiteral("2024-05-06 09:14:30"),
                          Gbk(QStringLiteral("消息：你给 张三 发送了一个闪屏振动")), false, false);
    n.Notice = true;
    view.AppendMessage(n);

    view.show();
    // The picture and link checks wait until the view reports it has loaded.
    ASSERT_TRUE(WaitUntil([&] { return view.isLoaded(); }));
    // Every picture shows, the still waiting one as the wait sign.
    const QStringList pictures = view.PictureAddresses();
    EXPECT_EQ(pictures.size(), 6);
    for (const QString& p : pictures) EXPECT_TRUE(ViewPictureLoaded(view, p)) << p.toStdString();
    int links = 0;
    // Walks every fragment of every block and counts those formatted as anchors; exactly two are
    // expected, and the literal tags in message e must not add one.
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isAnchor()) ++links;
    EXPECT_EQ(links, 2);

    const QString shot = qEnvironmentVariable("QEM_SHOT");
    // Without QEM_SHOT the test ends after the checks, saving nothing.
    if (shot.isEmpty()) return;
    ASSERT_TRUE(view.grab().toImage().save(shot));
}
