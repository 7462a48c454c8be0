// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures of the chat window for a person to look at: a conversation between two
// running copies (fonts, colours, emoticons, a pasted picture fetched from the
// sender, a shake notice), the emoticon picker open over it, and the history pane.
// Runs only when QEM_SCREENSHOT_DIR names the folder to write into; meant for a
// virtual X server with a window manager (QEM_GUI_TEST_PLATFORM=xcb).
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QCursor>
#include <QScreen>

#include <algorithm>

#include "ChatTestSupport.h"
#include "gui/chat/TChatWindows.h"
#include "gui/chat/TComposeEdit.h"
#include "gui/chat/TFrmFace.h"
#include "gui/chat/TViewScheme.h"
#include "gui/chat/TfrmTalk.h"

using namespace qem;
using namespace qem::test;

namespace {

const QByteArray kZhang = "0A0000000060";
const QByteArray kLi = "0A0000000061";

// Read afresh on each call; when empty, the test skips before any copy starts.
QString OutputDir() { return qEnvironmentVariable("QEM_SCREENSHOT_DIR"); }

// A 220x130 bar chart that 张三 pastes from the clipboard as a picture in his message. Each bar
// stands on y = 118 with the height from bars; bar 3 (77), for example, spans x 117 to 137 and y
// 41 to 118.
QImage Chart()
{
    QImage image(220, 130, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, 130);
    sky.setColorAt(0, QColor(0xF3, 0xF8, 0xFF));
    sky.setColorAt(1, Qt::white);
    p.fillRect(image.rect(), sky);
    p.setPen(QColor(0xDD, 0xE5, 0xF0));
    // Grid lines at y = 20, 40, 60, 80 and 100, stopping before the axis at 118.
    for (int y = 20; y < 120; y += 20) p.drawLine(16, y, 210, y);
    const int bars[] = {42, 58, 51, 77, 69, 92};
    for (int i = 0; i < 6; ++i) {
        QLinearGradient bar(0, 118 - bars[i], 0, 118);
        bar.setColorAt(0, QColor(0x5B, 0x9B, 0xE6));
        bar.setColorAt(1, QColor(0x2F, 0x6A, 0xB8));
        p.fillRect(24 + i * 31, 118 - bars[i], 20, bars[i], bar);
    }
    p.setPen(QColor(0x8A, 0x96, 0xA8));
    p.drawLine(16, 118, 210, 118);
    p.setPen(QColor(0xB8, 0xC8, 0xDC));
    // Shrunk by one pixel so the 1-pixel outline lands on the last row and column instead of just
    // outside the image.
    p.drawRect(image.rect().adjusted(0, 0, -1, -1));
    return image;
}

// A 150x170 head-and-shoulders drawing saved as 张三's photo file, which 李明's copy must have
// received before the windows open.
QImage Portrait()
{
    QImage image(150, 170, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient back(0, 0, 0, 170);
    back.setColorAt(0, QColor(0xCF, 0xE3, 0xF6));
    back.setColorAt(1, QColor(0x9F, 0xC2, 0xE6));
    p.fillRect(image.rect(), back);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2E, 0x4A, 0x6E));
    QPainterPath shoulders;
    shoulders.moveTo(18, 170);
    shoulders.cubicTo(22, 118, 128, 118, 132, 170);
    p.drawPath(shoulders);
    p.setBrush(QColor(0xF1, 0xC9, 0xA5));
    p.drawEllipse(QPoint(75, 78), 30, 36);
    p.setBrush(QColor(0x33, 0x2A, 0x24));
    QPainterPath hair;
    hair.moveTo(44, 74);
    hair.cubicTo(42, 30, 108, 30, 106, 74);
    hair.cubicTo(96, 56, 60, 52, 44, 74);
    p.drawPath(hair);
    return image;
}

// Writes the stored compose font into a copy's settings; the test calls ApplyComposeFont on that
// side's window after each change. FontHeight is the negative pixel height at 96 dpi: size 10
// gives -960 / 72, truncated to -13.
void SetFont(TQemCore& core, const QString& family, int size, qint32 colour, bool bold)
{
    TStoreFont& f = core.Settings().Font;
    f.FontName = Gbk(family);
    f.FontSize = size;
    f.FontHeight = -size * 96 / 72;
    f.FontColor = colour;
    f.Bold = bold;
}

// Waits until the screen shows the region the same way twice in a row.
QImage GrabSettled(const QRect& region)
{
    // Each round runs a local event loop for 150 ms so painting can catch up, then grabs the
    // region from the whole screen. The first round never matches because last is still null.
    // After 15 s the latest grab is returned anyway, since WaitUntil's result is ignored.
    QScreen* screen = QGuiApplication::primaryScreen();
    QImage last;
    QImage now;
    WaitUntil([&] {
        QEventLoop loop;
        QTimer::singleShot(150, &loop, &QEventLoop::quit);
        loop.exec();
        now = screen->grabWindow(0, region.x(), region.y(), region.width(), region.height()).toImage();
        const bool same = !last.isNull() && now == last;
        last = now;
        return same;
    }, 15000);
    return now;
}

// The frame geometry includes the window manager's title bar and border, so the pictures show the
// decorated window.
QRect FrameOf(QWidget* w) { return w->frameGeometry(); }

} // namespace

TEST(ChatScreenshots, ConversationPickerAndHistory)
{
    if (OutputDir().isEmpty()) GTEST_SKIP() << "set QEM_SCREENSHOT_DIR to write the pictures";
    QDir().mkpath(OutputDir());

    TCopy zhang(QStringLiteral("127.255.255.60"), kZhang, QStringLiteral("张三"), true);
    ASSERT_TRUE(zhang.started);
    // 张三 has a photo and a signature that 李明's copy learns from the announcements.
    QDir().mkpath(zhang.Home.file(QStringLiteral("QemData/UserHead")));
    ASSERT_TRUE(Portrait().save(zhang.Home.file(QStringLiteral("QemData/UserHead/zhangsan.png"))));
    // UserPhoto names the file saved into QemData/UserHead just above.
    zhang.Core->LocalUser()->Info.UserPhoto = "zhangsan.png";
    zhang.Core->LocalUser()->Info.UserHead = "12";
    zhang.Core->LocalUser()->Info.UserGroup = Gbk(QStringLiteral("市场部"));
    zhang.Core->Presence().SetSignature(Gbk(QStringLiteral("认真工作，快乐生活")));

    TCopy li(QStringLiteral("127.255.255.61"), kLi, QStringLiteral("李明"), true);
    ASSERT_TRUE(li.started);
    li.Core->Settings().IsShake = true;
    SetViewProgramFolder(li.Home.path());
    // All three conditions are required before any window opens: 张三 online at 李明's side, the photo
    // copied into 李明's home, and 李明 known to 张三's copy.
    ASSERT_TRUE(WaitUntil([&] {
        TUserObject* u = li.Core->Users().Find(kZhang);
        return u && u->Online && QFileInfo::exists(li.Home.file(QStringLiteral("QemData/UserHead/zhangsan.png"))) &&
               zhang.Core->Users().Find(kLi);
    }));

    TChatWindows windowsZhang(*zhang.Core);
    TChatWindows windowsLi(*li.Core);
    // Only 李明's window (w) is placed and photographed; 张三's window serves only to compose and
    // send.
    TfrmTalk* atZhang = windowsZhang.Open(kLi);
    TfrmTalk* w = windowsLi.Show(kZhang);
    w->setGeometry(330, 120, 640, 640);
    ASSERT_TRUE(WaitUntil([&] { return w->IsLoaded(); }));
    ASSERT_TRUE(WaitUntil([&] { return w->PhotoVisible(); }));

    // say only types; send presses Ctrl+Return to send what has been typed.
    auto say = [](TfrmTalk* from, const QString& text) {
        Type(from->ComposeBox(), text);
    };
    auto send = [](TfrmTalk* from) { Press(from->ComposeBox(), Qt::Key_Return, Qt::ControlModifier); };

    SetFont(*zhang.Core, QStringLiteral("Noto Sans CJK SC"), 10, 0x00000000, false);
    atZhang->ApplyComposeFont();
    say(atZhang, QStringLiteral("早上好！下午三点在二楼会议室开会，别忘了带上周报 /ciya"));
    send(atZhang);
    ASSERT_TRUE(ViewShows(*w->View(), QStringLiteral("别忘了带上周报")));

    SetFont(*li.Core, QStringLiteral("Noto Serif CJK SC"), 10, 0x00803000, false);
    w->ApplyComposeFont();
    say(w, QStringLiteral("好的，收到。周报放在 http://intranet.example.com/weekly 上了 /OK"));
    send(w);

    SetFont(*zhang.Core, QStringLiteral("Noto Sans CJK SC"), 10, 0x000000B0, true);
    atZhang->ApplyComposeFont();
    say(atZhang, QStringLiteral("这是上周的数据："));
    QApplication::clipboard()->setImage(Chart());
    Press(atZhang->ComposeBox(), Qt::Key_V, Qt::ControlModifier);
    // A plain Return after the pasted chart keeps composing, so the chart and the next sentence go
    // out together when send is called.
    Press(atZhang->ComposeBox(), Qt::Key_Return);
    say(atZhang, QStringLiteral("比前一周高了不少 /qiang"));
    send(atZhang);
    ASSERT_TRUE(ViewShows(*w->View(), QStringLiteral("比前一周高了不少")));

    say(w, QStringLiteral("太好了/touxiao/ciya 晚上请大家吃饭"));
    send(w);
    atZhang->SendShake();
    ASSERT_TRUE(ViewShows(*w->View(), QStringLiteral("给你发了闪屏振动")));
    // The picture is fetched from 张三's copy and every picture has loaded.
    ASSERT_TRUE(WaitUntil([&] {
        const QStringList pictures = w->View()->PictureAddresses();
        return pictures.size() == 6 && std::all_of(pictures.begin(), pictures.end(), [&](const QString& p) {
                   return !p.startsWith(QLatin1String("qem://wait/")) && ViewPictureLoaded(*w->View(), p);
               });
    }));
    w->ComposeBox()->setFocus();
    // Typed but not sent, so the compose box shows text in the picture.
    say(w, QStringLiteral("我马上过去 /haqian"));
    w->activateWindow();

    // The window manager's frame is known once its title bar is.
    WaitUntil([&] { return w->frameGeometry().top() < w->geometry().top(); }, 5000);
    const QImage conversation = GrabSettled(FrameOf(w));
    ASSERT_TRUE(conversation.save(QDir(OutputDir()).filePath(QStringLiteral("chat-window.png"))));

    // The emoticon picker over the compose area, the mouse on "色".
    w->ShowFacePicker();
    TFrmFace& picker = windowsLi.FacePicker();
    ASSERT_TRUE(WaitUntil([&] { return picker.isVisible(); }));
    // The mouse on "色": outline, preview and the hint with its name and code.
    QCursor::setPos(picker.PageArea()->mapToGlobal(QPoint(75, 14)));
    // If moving the real pointer does not make cell 2 the hovered one within 3 s, HoverAt sets the
    // hover at the same point directly.
    if (!WaitUntil([&] { return picker.HoveredCell() == 2; }, 3000)) picker.HoverAt(QPoint(75, 14));
    // The window and the picker joined, with 2 px of margin on each side and 40 px extra on the
    // right.
    const QRect both = FrameOf(w).united(picker.frameGeometry()).adjusted(-2, -2, 40, 2);
    const QImage withPicker = GrabSettled(both);
    ASSERT_TRUE(withPicker.save(QDir(OutputDir()).filePath(QStringLiteral("emoticon-picker.png"))));
    // Hidden so the picker does not cover the history picture.
    picker.hide();

    // The history of today.
    w->SetHistoryVisible(true);
    ASSERT_TRUE(WaitUntil([&] { return w->HistoryView()->isLoaded(); }));
    // The history may hold more pictures than the live view, so at least the six pictures must be
    // present and every one of them loaded.
    ASSERT_TRUE(WaitUntil([&] {
        const QStringList pictures = w->HistoryView()->PictureAddresses();
        return ViewText(*w->HistoryView()).contains(QStringLiteral("晚上请大家吃饭")) && pictures.size() >= 6 &&
               std::all_of(pictures.begin(), pictures.end(),
                           [&](const QString& p) { return ViewPictureLoaded(*w->HistoryView(), p); });
    }));
    const QImage history = GrabSettled(FrameOf(w));
    ASSERT_TRUE(history.save(QDir(OutputDir()).filePath(QStringLiteral("chat-history.png"))));
}
