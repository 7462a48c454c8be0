// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The entry of every desktop test program: its windows run on the offscreen
// platform (real painting, no display) or, for the programs that need real pixels
// from the screen, on a private Xvfb. QEM_GUI_TEST_PLATFORM=xcb runs the offscreen
// programs on the display in DISPLAY instead (with a window manager, screenshots
// carry their title bars).
//
//   int main(int argc, char** argv) { return qem::test::RunOffscreenTests(argc, argv); }
#include "base/app/Assets.h"
#include "support/VirtualDisplay.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

namespace qem::test {

struct TDesktopTestOptions {
    // A private Xvfb when one can start (the screen grab reads real pixels);
    // offscreen otherwise, where the tests that need a real screen skip.
    bool VirtualDisplay = false;
    // Offscreen with one 1280 x 800 screen at 96 dpi and no window frames, so that
    // window sizes and positions are the same on every machine.
    bool FixedScreen = false;
};

inline QtMessageHandler& PreviousMessageHandler()
{
    static QtMessageHandler previous = nullptr;
    return previous;
}

// The offscreen platform says so for every window it cannot raise or size-hint, and
// Qt for every test machine without a runtime folder: neither tells a test anything.
inline void QuietOffscreenHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.startsWith(QLatin1String("This plugin does not support"))) return;
    if (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR"))) return;
    if (QtMessageHandler previous = PreviousMessageHandler()) previous(type, context, message);
    else std::fprintf(stderr, "%s\n", qPrintable(message));
}

inline int RunOffscreenTests(int argc, char** argv, TDesktopTestOptions options = {})
{
    VirtualDisplay display; // outlives the application and its X connection
    QTemporaryDir config; // the fixed screen's description
    const QByteArray platform = qgetenv("QEM_GUI_TEST_PLATFORM");
    if (options.VirtualDisplay) {
        const bool x = !ListingOnly(argc, argv) && display.Start();
        qputenv("QT_QPA_PLATFORM", x ? QByteArray("xcb") : QByteArray("offscreen"));
    } else if (!platform.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", platform);
    } else if (options.FixedScreen) {
        const QString file = config.filePath(QStringLiteral("screens.json"));
        QFile f(file);
        if (f.open(QIODevice::WriteOnly))
            f.write(R"({"synchronousWindowSystemEvents": false, "windowFrameMargins": false,
                       "screens": [{"name": "screen", "x": 0, "y": 0, "width": 1280, "height": 800,
                                    "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        f.close();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(file));
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    PreviousMessageHandler() = qInstallMessageHandler(QuietOffscreenHandler);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // Windows hidden by a test must not end the application.
    QApplication::setQuitOnLastWindowClosed(false);
    InitAssets();
    const int result = RUN_ALL_TESTS();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}

} // namespace qem::test
