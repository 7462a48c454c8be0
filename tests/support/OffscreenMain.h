#pragma once
// The entry of a desktop test program that runs its windows on the offscreen
// platform: real painting, no display. QEM_GUI_TEST_PLATFORM=xcb runs the same
// tests on a real (virtual) display.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>

namespace qem::test {

inline QtMessageHandler& PreviousMessageHandler()
{
    static QtMessageHandler previous = nullptr;
    return previous;
}

// The offscreen platform says so for every window it cannot raise or size-hint.
inline void QuietOffscreenHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.startsWith(QLatin1String("This plugin does not support"))) return;
    if (QtMessageHandler previous = PreviousMessageHandler()) previous(type, context, message);
    else std::fprintf(stderr, "%s\n", qPrintable(message));
}

inline int RunOffscreenTests(int argc, char** argv)
{
    const QByteArray platform = qgetenv("QEM_GUI_TEST_PLATFORM");
    qputenv("QT_QPA_PLATFORM", platform.isEmpty() ? QByteArray("offscreen") : platform);
    PreviousMessageHandler() = qInstallMessageHandler(QuietOffscreenHandler);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

} // namespace qem::test
