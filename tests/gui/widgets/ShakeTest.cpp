// SPDX-License-Identifier: GPL-3.0-or-later
#include <QWidget>

#include <gtest/gtest.h>

#include "platform/desktop/WindowHelpers.h"

TEST(ShakeWindow, TwoHundredOneSmallStepsThatAddUp)
{
    // The test expects 201 offsets from the resting position, the same list for the same seed and
    // a different list for another seed.
    const auto path = qem::platform::ShakePath(12345);
    ASSERT_EQ(path.size(), 201u);
    // Steps are measured from the origin, so the first offset is also limited to 3 pixels.
    QPoint previous(0, 0);
    bool moved = false, negative = false, positive = false;
    for (const QPoint& p : path) {
        const QPoint step = p - previous;
        EXPECT_LE(std::abs(step.x()), 3);
        EXPECT_LE(std::abs(step.y()), 3);
        moved |= !step.isNull();
        negative |= step.x() < 0 || step.y() < 0;
        positive |= step.x() > 0 || step.y() > 0;
        previous = p;
    }
    EXPECT_TRUE(moved && negative && positive);
    EXPECT_EQ(qem::platform::ShakePath(12345), path);
    EXPECT_NE(qem::platform::ShakePath(54321), path);
}

TEST(ShakeWindow, WindowEndsWhereItWas)
{
    QWidget window;
    window.setGeometry(200, 150, 300, 200);
    window.show();
    const QRect before = window.geometry();
    qem::platform::ShakeWindow(&window, 7);
    EXPECT_EQ(window.geometry(), before);
    // This call uses ShakeWindow's default second argument; in both calls the geometry must come
    // back unchanged.
    qem::platform::ShakeWindow(&window);
    EXPECT_EQ(window.geometry(), before);
}
