#include "support/TestSupport.h"
#include <QApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include "platform/desktop/WindowHelpers.h"

using qem::test::WaitUntil;

namespace {

} // namespace

TEST(WindowHelpers, BringToFrontActivatesAndShakeReturnsHome)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "no X server";
    QWidget first, second;
    first.setGeometry(100, 100, 300, 200);
    second.setGeometry(200, 150, 300, 200);
    first.show();
    second.show();
    ASSERT_TRUE(WaitUntil([&] { return first.windowHandle()->isExposed() && second.windowHandle()->isExposed(); }));

    qem::platform::BringToFront(&second);
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == &second; }));
    qem::platform::BringToFront(&first);
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == &first; }));

    // A hidden window comes back too.
    second.hide();
    qem::platform::BringToFront(&second);
    EXPECT_TRUE(second.isVisible());
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == &second; }));

    qem::platform::FlashWindow(&first); // inactive: asks for attention, nothing to check without a manager

    const QRect before = second.geometry();
    qem::platform::ShakeWindow(&second);
    EXPECT_EQ(second.geometry(), before);
    ASSERT_TRUE(WaitUntil([&] { return second.geometry() == before; }));

    EXPECT_FALSE(qem::platform::IsCompositingActive()); // a bare Xvfb has no compositing manager
}
