// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

#include <gtest/gtest.h>

#include "GuiWait.h"
#include "gui/widgets/TfrmPopNotice.h"
#include "gui/widgets/WinColor.h"

using qem::TfrmPopNotice;
using qem::test::WaitUntil;

TEST(TfrmPopNotice, WindowsColoursAreBlueGreenRed)
{
    // The Windows value keeps red in the low byte: 16764057 is 0xFFCC99, which reads as red 0x99 =
    // 153, green 0xCC = 204 and blue 0xFF = 255.
    EXPECT_EQ(qem::ColorFromWin(16764057), QColor(153, 204, 255));
    EXPECT_EQ(qem::ColorFromWin(0x80FFFF), QColor(255, 255, 128));
    EXPECT_EQ(qem::ColorToWin(QColor(153, 204, 255)), 16764057u);
}

TEST(TfrmPopNotice, SlidesIntoTheCornerStaysAndSlidesOut)
{
    TfrmPopNotice notice;
    EXPECT_EQ(notice.Title(), QStringLiteral("提示"));
    int closed = 0;
    QObject::connect(&notice, &TfrmPopNotice::closed, [&] { ++closed; });

    // The expected Text shows that Popup turns each \n\r pair into a single \n.
    notice.Popup(QStringLiteral("新消息"), QStringLiteral("\n\r张三：\n\r\n\r 你好"), QStringLiteral("1001122334455"), 1);
    EXPECT_EQ(notice.Text(), QStringLiteral("\n张三：\n\n 你好"));
    EXPECT_EQ(notice.State(), TfrmPopNotice::TState::SlidingIn);
    // Right after Popup the notice is still sliding in, so it is shorter than its full height.
    EXPECT_LT(notice.height(), TfrmPopNotice::kHeight);

    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    // While sliding, the bottom edge stays on the work area's bottom edge.
    EXPECT_EQ(notice.geometry().bottom(), avail.bottom());
    ASSERT_TRUE(WaitUntil([&] { return notice.State() == TfrmPopNotice::TState::Shown; }));
    // The offsets are 147 and 79 rather than 148 and 80 because QRect's right() and bottom() are
    // inclusive, which puts the notice's corner exactly on the work area's corner.
    EXPECT_EQ(notice.geometry(), QRect(avail.right() - 147, avail.bottom() - 79, 148, 80));
    EXPECT_EQ(notice.geometry(), notice.FinalGeometry());
    EXPECT_EQ(closed, 0);

    // Top row: the light blue end of the gradient (inside the border).
    const QImage image = notice.grab().toImage();
    // Pixel row 1 is just inside the border; red and green may drift by up to 3 from the
    // gradient's end colour, but blue must be exact.
    const QColor top = image.pixelColor(40, 1);
    EXPECT_NEAR(top.red(), 153, 3);
    EXPECT_NEAR(top.green(), 204, 3);
    EXPECT_EQ(top.blue(), 255);
    // Low in the window, the red channel must be above 245, far from the 153 at the top.
    const QColor bottom = image.pixelColor(4, 78);
    EXPECT_GT(bottom.red(), 245);

    // Waiting for SlidingOut first checks that the notice passes through that state instead of
    // vanishing; closed must then fire exactly once.
    ASSERT_TRUE(WaitUntil([&] { return notice.State() == TfrmPopNotice::TState::SlidingOut; }));
    ASSERT_TRUE(WaitUntil([&] { return notice.State() == TfrmPopNotice::TState::Hidden; }));
    EXPECT_FALSE(notice.isVisible());
    EXPECT_EQ(closed, 1);
}

TEST(TfrmPopNotice, ClickOnTheTextGivesTheLinkAndCloses)
{
    TfrmPopNotice notice;
    QStringList links;
    // Each emission is recorded, so the test can see both the value passed and how many times the
    // signal fired.
    QObject::connect(&notice, &TfrmPopNotice::linkClicked, [&](const QString& l) { links << l; });
    notice.Popup(QStringLiteral("群消息"), QStringLiteral("研发部：\n 开会"), QStringLiteral("2G123"), 30);
    ASSERT_TRUE(WaitUntil([&] { return notice.State() == TfrmPopNotice::TState::Shown; }));

    auto click = [&](QPoint at) {
        QMouseEvent press(QEvent::MouseButtonPress, at, notice.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(&notice, &press);
    };
    // A press in the title row must neither emit linkClicked nor close the notice.
    click(QPoint(20, 8)); // the title is no link
    EXPECT_TRUE(links.isEmpty());
    EXPECT_TRUE(notice.isVisible());

    // A press inside LinkRect both emits the third Popup argument and hides the notice at once,
    // with no slide-out.
    click(notice.LinkRect().center());
    EXPECT_EQ(links, QStringList{QStringLiteral("2G123")});
    EXPECT_EQ(notice.State(), TfrmPopNotice::TState::Hidden);
    EXPECT_FALSE(notice.isVisible());

    // Without a link the text is plain text.
    notice.Popup(QStringLiteral("提示"), QStringLiteral("上线了"), QString(), 30);
    ASSERT_TRUE(WaitUntil([&] { return notice.State() == TfrmPopNotice::TState::Shown; }));
    click(notice.LinkRect().center());
    EXPECT_EQ(links.size(), 1);
    EXPECT_TRUE(notice.isVisible());
    notice.ClosePopup();
}

// A long sender and first line: the notice grows (within its limits) so the
// whole line is read, wrapped, and still ends in the corner.
TEST(TfrmPopNotice, GrowsForTheSenderAndTheFirstLine)
{
    TfrmPopNotice notice;
    // Sixty copies of one character make a line far wider than the default width.
    const QString line = QString(60, QChar(0x5B57));
    notice.Popup(QStringLiteral("新消息"), QStringLiteral("\n\r研发部 欧阳晓明：\n\r\n\r ") + line,
                 QStringLiteral("1A"), 30);
    ASSERT_TRUE(WaitUntil([&] { return notice.State() == TfrmPopNotice::TState::Shown; }));
    const QRect shown = notice.geometry();
    // Both dimensions must grow past the defaults but stay within the maximums.
    EXPECT_GT(shown.width(), TfrmPopNotice::kWidth);
    EXPECT_LE(shown.width(), TfrmPopNotice::kMaxWidth);
    EXPECT_GT(shown.height(), TfrmPopNotice::kHeight);
    EXPECT_LE(shown.height(), TfrmPopNotice::kMaxHeight);
    EXPECT_EQ(shown, notice.FinalGeometry());
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(shown.bottomRight(), avail.bottomRight());
    // Every character of the line is drawn, none elided.
    EXPECT_EQ(notice.Lines().join(QString()).count(QChar(0x5B57)), 60);
    const QFontMetrics fm(notice.font());
    for (const QString& l : notice.Lines())
        EXPECT_LE(fm.horizontalAdvance(l), notice.LinkRect().width()) << l.toStdString();
    // An optional picture for a person to look at, written only when the screenshot folder is set.
    if (const QString out = qEnvironmentVariable("QEM_SCREENSHOT_DIR"); !out.isEmpty()) {
        EXPECT_TRUE(notice.grab().save(QDir(out).filePath(QStringLiteral("pop-notice.png"))));
    }
}
