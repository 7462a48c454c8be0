// The group windows run as real windows with real web views and running copies
// on loopback addresses. Without QEM_GUI_TEST_PLATFORM they use the offscreen
// platform with one 1280 x 800 screen; QEM_GUI_TEST_PLATFORM=xcb runs them on a
// (virtual) display instead.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "base/app/Assets.h"
#include "gui/chat/TViewScheme.h"

#include <cstdio>

namespace {

QtMessageHandler g_previous = nullptr;

void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // The offscreen platform says so for every window it cannot raise or size-hint.
    if (message.startsWith(QLatin1String("This plugin does not support"))) return;
    if (g_previous) g_previous(type, context, message);
    else std::fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir config;
    const QByteArray platform = qgetenv("QEM_GUI_TEST_PLATFORM");
    if (!platform.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", platform);
    } else {
        const QString file = config.filePath(QStringLiteral("screens.json"));
        QFile f(file);
        if (f.open(QIODevice::WriteOnly))
            f.write(R"({"synchronousWindowSystemEvents": false, "windowFrameMargins": false,
                       "screens": [{"name": "screen", "x": 0, "y": 0, "width": 1280, "height": 800,
                                    "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        f.close();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(file));
    }
    g_previous = qInstallMessageHandler(QuietHandler);
    ::testing::InitGoogleTest(&argc, argv);
    qem::RegisterViewScheme();
    QApplication app(argc, argv);
    qem::InitAssets();
    const int result = RUN_ALL_TESTS();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}
