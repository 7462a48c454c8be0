// SPDX-License-Identifier: GPL-3.0-or-later
// The real program twice on one program folder: the second start hands over to
// the first and ends without a window.
#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>

using qem::test::TempHome;

namespace {

// Reads the process's stderr until it holds `text` (or the time is up).
bool WaitForOutput(QProcess& p, QByteArray& seen, const QByteArray& text, int timeoutMs = 20000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!seen.contains(text)) {
        if (deadline.hasExpired() || p.state() == QProcess::NotRunning) return false;
        p.waitForReadyRead(50);
        seen += p.readAllStandardError();
    }
    return true;
}

} // namespace

TEST(SingleInstance, SecondStartOpensTheFirstWindowAndEnds)
{
    TempHome home;
    QDir(home.path()).mkpath(QStringLiteral("run"));
    QFile::setPermissions(home.file(QStringLiteral("run")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QEM_STARTUP_PROBE"), QStringLiteral("1"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.file(QStringLiteral("run")));
    const QString program = qem::test::binDir() + QStringLiteral("/qem");
    // An address of its own, so the default ports do not meet another test's.
    const QStringList args = {QStringLiteral("--home"), home.path(), QStringLiteral("--ip"),
                              QStringLiteral("127.255.255.231"), QStringLiteral("--user-key"),
                              QStringLiteral("0A00000000E7"), QStringLiteral("--name"), QStringLiteral("张三")};

    QProcess first;
    first.setProcessEnvironment(env);
    first.start(program, args);
    ASSERT_TRUE(first.waitForStarted(10000));
    QByteArray firstErr;
    ASSERT_TRUE(WaitForOutput(first, firstErr, "QEM_PROBE exposed")) << firstErr.constData();

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(program, args);
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_FALSE(second.readAllStandardError().contains("QEM_PROBE exposed"));

    EXPECT_TRUE(WaitForOutput(first, firstErr, "QEM_PROBE open_window")) << firstErr.constData();
    EXPECT_EQ(first.state(), QProcess::Running);

    // SIGTERM ends it the orderly way ("退出" without the question).
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(15000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
}
