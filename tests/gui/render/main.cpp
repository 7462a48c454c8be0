// The conversation view tests run a real web engine: the scheme is registered and
// the application created before GoogleTest runs. Without a display they use the
// offscreen platform.
#include <QApplication>
#include <gtest/gtest.h>

#include "gui/chat/TViewScheme.h"

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    qem::RegisterViewScheme();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
