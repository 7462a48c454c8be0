// SPDX-License-Identifier: GPL-3.0-or-later
// The qemctl processes need a Qt event loop in the test program (QProcess).
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
