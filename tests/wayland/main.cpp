// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop features on a real Wayland session: started by session.sh, which
// makes the headless sway desktop, the private session bus and the portals.
// Outside such a session (listing the tests, a plain run) every test skips.
#include <QApplication>

#include <gtest/gtest.h>

#include "base/app/Assets.h"

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    qem::InitAssets();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
