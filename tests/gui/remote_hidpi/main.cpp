// SPDX-License-Identifier: GPL-3.0-or-later
// Remote control on a HiDPI screen: the program runs at a scale of 2 (Qt's
// QT_SCALE_FACTOR) on a private Xvfb, so the screen's logical pixels are half its
// physical ones. Without Xvfb the program runs offscreen and the tests skip.
#include <QApplication>

#include <gtest/gtest.h>

#include "support/VirtualDisplay.h"

using qem::test::ListingOnly;
using qem::test::VirtualDisplay;

int main(int argc, char** argv)
{
    VirtualDisplay display; // outlives the application and its X connection
    if (!ListingOnly(argc, argv) && display.Start()) qputenv("QT_QPA_PLATFORM", "xcb");
    else qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
