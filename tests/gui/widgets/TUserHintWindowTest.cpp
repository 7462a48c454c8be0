// SPDX-License-Identifier: GPL-3.0-or-later
#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

#include "GuiWait.h"
#include "gui/widgets/TUserHintWindow.h"

using qem::TUserHintWindow;
using qem::test::WaitUntil;

namespace {

// Grabs a fresh image on each call, so a colour set after ShowAt shows up without showing the hint
// again.
QColor PixelInsideBalloon(TUserHintWindow& hint)
{
    const QImage image = hint.grab().toImage();
    // Just inside the border, left of any picture or text.
    return image.pixelColor(2, image.height() / 2);
}

} // namespace

TEST(TUserHintWindow, SitsTenPixelsAboveThePointAndOffsetToTheLeft)
{
    TUserHintWindow hint;
    const QPoint point(500, 400);
    hint.ShowAt(point, 30, QPixmap(), QStringLiteral("消息内容不能为空！"));
    ASSERT_TRUE(hint.isVisible());
    const QRect balloon = hint.BalloonGeometry();
    // From point (500, 400) and 30, the left edge is 500 - 30 = 470: the second argument is
    // subtracted from x.
    EXPECT_EQ(balloon.left(), 470);
    EXPECT_EQ(balloon.top() + balloon.height(), 390); // lower edge 10 px above the point
    EXPECT_GT(balloon.width(), hint.fontMetrics().horizontalAdvance(QStringLiteral("消息内容不能为空！")));

    // A picture makes room for itself; the placement rule stays.
    QPixmap warning(32, 32);
    warning.fill(Qt::red);
    hint.ShowAt(QPoint(100, 300), 5, warning, QStringLiteral("你不能频繁使用闪屏振动！"));
    const QRect withPicture = hint.BalloonGeometry();
    // The same rule with other numbers: 100 - 5 = 95 for the left edge, and 300 - 10 = 290 for the
    // lower edge.
    EXPECT_EQ(withPicture.left(), 95);
    EXPECT_EQ(withPicture.top() + withPicture.height(), 290);
    EXPECT_GE(withPicture.height(), 32);
    EXPECT_GT(withPicture.width(), balloon.width());
}

TEST(TUserHintWindow, PaleYellowUnlessTheOwnerChoosesAnotherColour)
{
    TUserHintWindow hint;
    hint.ShowAt(QPoint(300, 300), 30, QPixmap(), QStringLiteral("提示"));
    EXPECT_EQ(PixelInsideBalloon(hint), QColor(255, 255, 128)); // Windows colour 0x80FFFF
    hint.SetColor(QColor(255, 255, 205));
    EXPECT_EQ(PixelInsideBalloon(hint), QColor(255, 255, 205));
}

TEST(TUserHintWindow, HidesByItsTimerOrAtOnce)
{
    TUserHintWindow hint;
    struct Case { int set; int expected; };
    // The table expects any value below 1 to become 1 and larger values to be kept as given.
    for (const Case c : {Case{-5, 1}, Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{1500, 1500}}) {
        hint.SetHideDelay(c.set);
        EXPECT_EQ(hint.HideDelay(), c.expected) << c.set;
    }

    hint.SetHideDelay(150);
    hint.ShowAt(QPoint(200, 200), 30, QPixmap(), QStringLiteral("一"));
    EXPECT_TRUE(hint.isVisible());
    EXPECT_TRUE(hint.IsHideTimerActive());
    // With a 150 ms delay, the timer alone must hide the window before WaitUntil gives up.
    EXPECT_TRUE(WaitUntil([&] { return !hint.isVisible(); }));

    // Showing again restarts the timer; HideHint does not wait for it.
    hint.SetHideDelay(60000);
    hint.ShowAt(QPoint(200, 200), 30, QPixmap(), QStringLiteral("二"));
    EXPECT_TRUE(hint.isVisible());
    hint.HideHint();
    EXPECT_FALSE(hint.isVisible());
    EXPECT_FALSE(hint.IsHideTimerActive());
}

TEST(TUserHintWindow, NeverTakesFocusOrClicks)
{
    TUserHintWindow hint;
    hint.ShowAt(QPoint(200, 200), 30, QPixmap(), QStringLiteral("一"));
    // Both the widget attribute and the window flags are checked, so clicks pass through and the
    // window never becomes active.
    EXPECT_TRUE(hint.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(hint.windowFlags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(hint.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_FALSE(hint.isActiveWindow());
}
