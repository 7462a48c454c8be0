// The desktop services against a real X server: a private Xvfb started here on
// a display number it picks itself, ended when the tests end. Without Xvfb the
// program runs offscreen and the X11 tests skip.
#include <QApplication>
#include <QDeadlineTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include "support/VirtualDisplay.h"

#include <cstring>

using qem::test::ListingOnly;
using qem::test::VirtualDisplay;

int main(int argc, char** argv)
{
    VirtualDisplay display; // outlives the application and its X connection
    if (!ListingOnly(argc, argv) && display.Start()) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
