// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/TestSupport.h"
#include <QApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include "platform/desktop/DisplaySession.h"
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
    // Activation is checked only once both windows are exposed, so a window that is slow to map is
    // not taken for a failed raise.
    ASSERT_TRUE(WaitUntil([&] { return first.windowHandle()->isExposed() && second.windowHandle()->isExposed(); }));

    qem::platform::BringToFront(&second);
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == &second; }));
    // Raising the second window and then the first checks that BringToFront moves activation in
    // both directions, not just once.
    qem::platform::BringToFront(&first);
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == &first; }));

    // A hidden window comes back too.
    second.hide();
    qem::platform::BringToFront(&second);
    // Visibility is checked straight after the call, before any event is processed, so
    // BringToFront itself has to show a hidden window.
    EXPECT_TRUE(second.isVisible());
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == &second; }));

    qem::platform::FlashWindow(&first); // inactive: asks for attention, nothing to check without a manager

    const QRect before = second.geometry();
    qem::platform::ShakeWindow(&second);
    // The geometry is compared twice: right after the call, and again after waiting for pending
    // events. ShakeWindow must leave the window where it started at both points.
    EXPECT_EQ(second.geometry(), before);
    ASSERT_TRUE(WaitUntil([&] { return second.geometry() == before; }));

    EXPECT_FALSE(qem::platform::IsCompositingActive()); // a bare Xvfb has no compositing manager
}

TEST(DisplaySession, WaylandIncludesXWaylandAndOtherPlatformsUseQt)
{
    using qem::platform::ClassifySession;
    using qem::platform::TDisplaySession;
    struct Case {
        const char* platform;
        const char* sessionType;
        const char* waylandDisplay;
        TDisplaySession expected;
    };
    // Reading the table: under xcb, a session type of "wayland" (in any case) or a set Wayland
    // socket such as "wayland-1" gives Wayland, while "x11", "tty" or empty facts give X11. A
    // wayland platform is Wayland whatever the session says. Offscreen and minimal give Other even
    // with Wayland facts.
    const Case cases[] = {
        {"xcb", "x11", "", TDisplaySession::X11},
        {"xcb", "", "", TDisplaySession::X11},
        {"xcb", "tty", "", TDisplaySession::X11},
        {"xcb", "wayland", "", TDisplaySession::Wayland},          // XWayland, told by the session
        {"xcb", "WAYLAND", "", TDisplaySession::Wayland},
        {"xcb", "", "wayland-1", TDisplaySession::Wayland},        // XWayland, told by the socket
        {"wayland", "", "", TDisplaySession::Wayland},
        {"wayland-egl", "x11", "", TDisplaySession::Wayland},      // the platform itself decides
        {"offscreen", "wayland", "wayland-0", TDisplaySession::Other},
        {"minimal", "", "", TDisplaySession::Other},
    };
    for (const Case& c : cases) {
        const qem::platform::TSessionFacts facts{QString::fromLatin1(c.platform), QString::fromLatin1(c.sessionType),
                                                 QString::fromLatin1(c.waylandDisplay)};
        // The failure message names all three facts, so a failing row can be found in the table.
        EXPECT_EQ(ClassifySession(facts), c.expected) << c.platform << " / " << c.sessionType << " / " << c.waylandDisplay;
    }
}
