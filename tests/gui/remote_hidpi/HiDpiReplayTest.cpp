// SPDX-License-Identifier: GPL-3.0-or-later
// At a device-pixel ratio of 2 the shared frame has the screen's logical size,
// while the X server places the pointer in physical pixels: a viewer's point is
// replayed where the frame showed it, and the frame's last pixel stays on screen.
#include "base/remote/ScreenMapping.h"
#include "platform/desktop/InputInjector.h"
#include "platform/desktop/ScreenGrab.h"
#include "support/TestSupport.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>

namespace qem::test {
namespace {

struct TRoot {
    QSize size;
    QPoint pointer;
};

// The root window's size and the pointer, from a connection of the test's own.
TRoot RootOfDisplay()
{
    TRoot root;
    xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(conn)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
        root.size = QSize(screen->width_in_pixels, screen->height_in_pixels);
        if (auto* reply = xcb_query_pointer_reply(conn, xcb_query_pointer(conn, screen->root), nullptr)) {
            root.pointer = QPoint(reply->root_x, reply->root_y);
            std::free(reply);
        }
    }
    xcb_disconnect(conn);
    return root;
}

TEST(RemoteHiDpi, ViewerPointsLandOnThePhysicalPixelsTheFrameShowed)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "no X server (Xvfb)";
    ASSERT_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0);
    const platform::TScreenGrab grab = platform::GrabPrimaryScreen();
    ASSERT_FALSE(grab.Picture.isNull()) << grab.Error.toStdString();
    const QSize physical = RootOfDisplay().size;
    EXPECT_EQ(grab.Picture.size(), physical / 2); // the frame: logical pixels
    EXPECT_EQ(grab.Physical, QRect(QPoint(0, 0), physical));

    auto injector = platform::TInputInjector::Open();
    if (!injector) GTEST_SKIP() << "XTEST is not available";
    const TScreenMapping mapping{grab.Picture.size(), grab.Physical};
    struct Case {
        QPoint frame, desktop;
    };
    const Case cases[] = {
        {{123, 45}, {246, 90}},
        {{grab.Picture.width() - 1, grab.Picture.height() - 1}, {physical.width() - 2, physical.height() - 2}},
        {{0, 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        const QPoint at = FrameToDesktop(c.frame, mapping);
        EXPECT_EQ(at, c.desktop);
        injector->MoveTo(at.x(), at.y());
        EXPECT_TRUE(WaitUntil([&] { return RootOfDisplay().pointer == c.desktop; })) << RootOfDisplay().pointer.x();
    }
}

} // namespace
} // namespace qem::test
