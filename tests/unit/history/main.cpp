// SPDX-License-Identifier: GPL-3.0-or-later
// The history service runs its index filling on timers: a core application
// object is there for them.
#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
