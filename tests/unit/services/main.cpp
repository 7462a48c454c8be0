// SPDX-License-Identifier: GPL-3.0-or-later
// Test program for the platform services that need an event loop. Started with
// "--helper primary|secondary <folder>" it plays another copy of the program
// for the single-instance tests instead of running the tests.
#include <QCoreApplication>
#include <QTextStream>

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/TSingleInstance.h"

namespace {

int RunHelper(const QString& role, const QString& folder)
{
    qem::platform::TSingleInstance instance(folder);
    if (role == QLatin1String("primary")) {
        if (!instance.TryBecomePrimary()) return 3;
        QObject::connect(&instance, &qem::platform::TSingleInstance::openWindowRequested, [] {
            std::fputs("open\n", stdout);
            std::fflush(stdout);
        });
        QObject::connect(&instance, &qem::platform::TSingleInstance::actionRequested,
                         [](qem::platform::TSingleInstance::TAction action) {
                             std::fputs(action == qem::platform::TSingleInstance::TAction::Capture ? "capture\n"
                                                                                                 : "open message\n",
                                        stdout);
                             std::fflush(stdout);
                         });
        std::fputs("primary\n", stdout);
        std::fflush(stdout);
        return QCoreApplication::exec();
    }
    // A second start: hand over to the running copy and end.
    if (instance.TryBecomePrimary()) {
        std::fputs("primary\n", stdout);
        return 2;
    }
    return instance.NotifyPrimary() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && QByteArray(argv[1]) == "--helper")
        return RunHelper(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
