// The desktop program on the offscreen platform, next to qemctl peers, in a network namespace of its own.
#include "base/app/Assets.h"
#include "gui/chat/TViewScheme.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

QtMessageHandler g_previous = nullptr;

// The offscreen platform says so for every window it cannot raise or activate.
void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.startsWith(QLatin1String("This plugin does not support"))) return;
    if (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR"))) return;
    if (g_previous) g_previous(type, context, message);
    else std::fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    g_previous = qInstallMessageHandler(QuietHandler);
    qem::RegisterViewScheme();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    qem::InitAssets();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}
