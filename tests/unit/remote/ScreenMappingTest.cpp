// SPDX-License-Identifier: GPL-3.0-or-later
// A viewer's point on the shared frame replayed where it lies on the sharing
// desktop: HiDPI screens (more physical pixels than frame pixels) and screens that
// do not start at the desktop's origin.
#include "base/remote/ScreenMapping.h"

#include <gtest/gtest.h>

namespace qem::test {
namespace {

TEST(ScreenMapping, FramePointsLandOnTheSharedScreen)
{
    struct Case {
        const char* name;
        TScreenMapping mapping;
        QPoint frame, desktop;
    };
    const TScreenMapping plain{{1920, 1080}, {0, 0, 1920, 1080}};
    const TScreenMapping hidpi{{1280, 720}, {0, 0, 2560, 1440}};
    const TScreenMapping right{{1920, 1080}, {1920, 0, 1920, 1080}};
    const TScreenMapping hidpiAside{{1280, 720}, {-2560, 300, 2560, 1440}};
    const TScreenMapping fractional{{1280, 720}, {0, 0, 1920, 1080}};
    const Case cases[] = {
        {"ratio 1 at the origin", plain, {10, 20}, {10, 20}},
        {"ratio 1, last pixel", plain, {1919, 1079}, {1919, 1079}},
        {"ratio 2", hidpi, {10, 20}, {20, 40}},
        {"ratio 2, last frame pixel", hidpi, {1279, 719}, {2558, 1438}},
        {"ratio 1, screen to the right", right, {10, 20}, {1930, 20}},
        {"ratio 2, screen left of and below the origin", hidpiAside, {100, 50}, {-2360, 400}},
        {"ratio 1.5", fractional, {101, 99}, {151, 148}},
        {"outside the frame stays on the screen", hidpiAside, {5000, -7}, {-2, 300}},
        {"no frame yet: taken as it is", TScreenMapping{{}, {0, 0, 2560, 1440}}, {10, 20}, {10, 20}},
        {"no screen known: taken as it is", TScreenMapping{{1280, 720}, {}}, {10, 20}, {10, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FrameToDesktop(c.frame, c.mapping), c.desktop);
    }
}

} // namespace
} // namespace qem::test
