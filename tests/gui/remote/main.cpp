// The remote assistance windows against a real X server (a private Xvfb started
// here; the sharing side replays input on a second one). Without Xvfb the program
// runs offscreen and the tests that need X skip.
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
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
