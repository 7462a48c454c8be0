// SPDX-License-Identifier: GPL-3.0-or-later
// The copies in this program hand their events to the test thread, which runs
// the Qt event loop while it waits.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
