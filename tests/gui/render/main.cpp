// The conversation view tests: the application and the built-in pictures exist
// before GoogleTest runs. Without a display they use the offscreen platform.
#include <QApplication>
#include <gtest/gtest.h>

#include "base/app/Assets.h"

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    qem::InitAssets();
    return RUN_ALL_TESTS();
}
