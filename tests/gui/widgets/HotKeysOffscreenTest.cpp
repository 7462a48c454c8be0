// SPDX-License-Identifier: GPL-3.0-or-later
#include <QGuiApplication>

#include <gtest/gtest.h>

#include "platform/desktop/THotKeys.h"

// Without an X display (offscreen, Wayland) no key can be grabbed: reported once, not fatal.
TEST(HotKeys, WithoutX11TheFailureIsReportedOnce)
{
    if (QGuiApplication::platformName() == QLatin1String("xcb")) GTEST_SKIP() << "runs on an X display";
    qem::platform::TGlobalHotKeys hotKeys;
    int failures = 0;
    QObject::connect(&hotKeys, &qem::platform::TGlobalHotKeys::registrationFailed, [&] { ++failures; });
    EXPECT_FALSE(hotKeys.Register(1, 0xC05A));
    EXPECT_EQ(failures, 1);
    EXPECT_TRUE(hotKeys.Register(2, 0));
    EXPECT_EQ(failures, 1);
}
