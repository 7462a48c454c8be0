// SPDX-License-Identifier: GPL-3.0-or-later
// One copy per user and program folder, checked with real processes.
#include <QCoreApplication>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>

#include <gtest/gtest.h>

#include "Wait.h"
#include "platform/TSingleInstance.h"
#include "support/TestSupport.h"

using qem::platform::TSingleInstance;
using qem::test::WaitUntil;

namespace {

// A helper runs this same test binary as a separate process, with "--helper", a role and a folder.
// It gathers standard output as it arrives, so a test can wait for lines such as "primary\n" or
// "open\n".
struct Helper {
    QProcess process;
    QByteArray output;

    void Start(const char* role, const QString& folder)
    {
        process.setProgram(QCoreApplication::applicationFilePath());
        process.setArguments({QStringLiteral("--helper"), QString::fromLatin1(role), folder});
        // The lambda captures this, so a Helper must stay where it is once started.
        QObject::connect(&process, &QProcess::readyReadStandardOutput,
                         [this] { output += process.readAllStandardOutput(); });
        process.start();
    }
    // Returns false if the process does not stop within WaitUntil's limit. A crash or kill reports
    // exit code -1 instead of a code the process never returned.
    bool Finished(int* exitCode)
    {
        if (!WaitUntil([&] { return process.state() == QProcess::NotRunning; })) return false;
        // This picks up output that was still unread when the process ended.
        output += process.readAllStandardOutput();
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        return true;
    }
    // A helper left running by a failed assertion is killed here, with at most five seconds of
    // waiting, so no process outlives the test.
    ~Helper()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

} // namespace

TEST(SingleInstance, SecondStartHandsOverToTheRunningCopyAndEnds)
{
    qem::test::TempHome home;
    int requests = 0;
    {
        TSingleInstance primary(home.path());
        QObject::connect(&primary, &TSingleInstance::openWindowRequested, [&] { ++requests; });
        ASSERT_TRUE(primary.TryBecomePrimary());
        EXPECT_TRUE(primary.IsPrimary());
        // Server names are derived from the folder and carry the "qem-" prefix.
        EXPECT_TRUE(primary.ServerName().startsWith(QStringLiteral("qem-")));

        // A stranger writing something else is sent away without a request.
        QLocalSocket stranger;
        stranger.connectToServer(primary.SocketPath());
        ASSERT_TRUE(WaitUntil([&] { return stranger.state() == QLocalSocket::ConnectedState; }));
        stranger.write("show me everything\n");
        // The primary closes a connection whose line it does not know, and it neither answers nor
        // raises openWindowRequested.
        ASSERT_TRUE(WaitUntil([&] { return stranger.state() == QLocalSocket::UnconnectedState; }));
        EXPECT_EQ(requests, 0);

        // Two starts in a row show that the primary keeps serving after its first handover. Each
        // secondary exits with 0 and raises the count by exactly one.
        for (int start = 1; start <= 2; ++start) {
            Helper second;
            second.Start("secondary", home.path());
            int code = -1;
            ASSERT_TRUE(second.Finished(&code));
            EXPECT_EQ(code, 0) << second.output.constData();
            ASSERT_TRUE(WaitUntil([&] { return requests == start; }));
        }
    }
    // Once the running copy ended, the next start runs on its own.
    Helper next;
    next.Start("secondary", home.path());
    int code = -1;
    ASSERT_TRUE(next.Finished(&code));
    // Exit code 2 marks a secondary start that found no running copy and went on alone.
    EXPECT_EQ(code, 2);
}

TEST(SingleInstance, OtherProgramFolderRunsSideBySide)
{
    qem::test::TempHome homeA;
    qem::test::TempHome homeB;
    // The name depends on the normalised folder, so "/./" added to the path maps to the same copy,
    // while another folder gets another name.
    EXPECT_NE(TSingleInstance::ServerNameFor(homeA.path()), TSingleInstance::ServerNameFor(homeB.path()));
    // The same folder written another way is the same copy.
    EXPECT_EQ(TSingleInstance::ServerNameFor(homeA.path()),
              TSingleInstance::ServerNameFor(homeA.path() + QStringLiteral("/./")));

    TSingleInstance primary(homeA.path());
    ASSERT_TRUE(primary.TryBecomePrimary());
    Helper other;
    other.Start("secondary", homeB.path());
    int code = -1;
    ASSERT_TRUE(other.Finished(&code));
    EXPECT_EQ(code, 2);
}

TEST(SingleInstance, RunningCopyInAnotherProcessGetsTheRequest)
{
    qem::test::TempHome home;
    Helper first;
    first.Start("primary", home.path());
    // The in-process instance must not try before the helper has reported that it became primary,
    // or the two would race.
    ASSERT_TRUE(WaitUntil([&] { return first.output.contains("primary\n"); })) << first.output.constData();

    TSingleInstance second(home.path());
    EXPECT_FALSE(second.TryBecomePrimary());
    // NotifyPrimary reaches the helper, which then prints "open".
    EXPECT_TRUE(second.NotifyPrimary());
    EXPECT_TRUE(WaitUntil([&] { return first.output.contains("open\n"); }));
    // The actions a desktop binds to keys reach it the same way.
    EXPECT_TRUE(second.SendAction(TSingleInstance::TAction::Capture));
    EXPECT_TRUE(second.SendAction(TSingleInstance::TAction::OpenMessage));
    // Actions arrive in the order they were sent, each on its own line.
    EXPECT_TRUE(WaitUntil([&] { return first.output.contains("capture\nopen message\n"); })) << first.output.constData();
}

TEST(SingleInstance, CopyThatDiedLeavesNothingInTheWay)
{
    qem::test::TempHome home;
    QString socketPath;
    {
        Helper crashed;
        crashed.Start("primary", home.path());
        ASSERT_TRUE(WaitUntil([&] { return crashed.output.contains("primary\n"); }));
        // A SIGKILL leaves the socket file behind with nobody listening, which is the case tested
        // below.
        crashed.process.kill(); // SIGKILL: no clean-up at all
        ASSERT_TRUE(crashed.process.waitForFinished(10000));
    }
    TSingleInstance instance(home.path());
    // The dead copy's socket is still there, nobody listening on it.
    EXPECT_TRUE(QFileInfo::exists(instance.SocketPath()));
    // With the 2000 ms limit, NotifyPrimary fails on the stale socket instead of hanging.
    EXPECT_FALSE(instance.NotifyPrimary(2000));

    // Becoming primary still succeeds although the dead copy's socket file is there.
    ASSERT_TRUE(instance.TryBecomePrimary());
    int requests = 0;
    QObject::connect(&instance, &TSingleInstance::openWindowRequested, [&] { ++requests; });
    Helper second;
    second.Start("secondary", home.path());
    int code = -1;
    ASSERT_TRUE(second.Finished(&code));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(WaitUntil([&] { return requests == 1; }));
}

// A path handed over arrives once, whole; a request that is not a clean absolute
// path in hex is not confirmed and delivers nothing.
TEST(SingleInstance, PathsHandedOverOnlyWhole)
{
    qem::test::TempHome folder;
    TSingleInstance primary(folder.path());
    ASSERT_TRUE(primary.TryBecomePrimary());
    QStringList received;
    QObject::connect(&primary, &TSingleInstance::pathReceived, [&](const QString& p) { received << p; });
    std::vector<TSingleInstance::TAction> actions;
    QObject::connect(&primary, &TSingleInstance::actionRequested, [&](TSingleInstance::TAction a) { actions.push_back(a); });

    // Each question uses a fresh connection. It collects the reply until a newline or until the
    // primary hangs up. A rejected line gives "" because the connection closes unanswered, and if
    // WaitUntil times out, whatever arrived so far is returned.
    auto ask = [&](const QByteArray& line) {
        QLocalSocket socket;
        socket.connectToServer(primary.SocketPath());
        EXPECT_TRUE(WaitUntil([&] { return socket.state() == QLocalSocket::ConnectedState; }));
        socket.write(line);
        QByteArray answer;
        WaitUntil([&] {
            answer += socket.readAll();
            return socket.state() == QLocalSocket::UnconnectedState || answer.endsWith('\n');
        });
        return answer;
    };
    const QString good = QString::fromUtf8("/tmp/资料 1/a.txt");
    // The path travels as hex of its UTF-8 bytes, so blanks and non-ASCII letters survive;
    // example: "/" becomes "2f".
    EXPECT_EQ(ask("send path " + good.toUtf8().toHex() + "\n"), "ok\n");
    // The rejected lines are in order: not hex, a relative path, an empty path, and a path with an
    // embedded NUL byte.
    for (const QByteArray& bad : {QByteArray("send path zz\n"), QByteArray("send path ") + QByteArray("a.txt").toHex() + "\n",
                                  QByteArray("send path \n"), QByteArray("send path ") + QByteArray("/a\0b", 4).toHex() + "\n"})
        EXPECT_EQ(ask(bad), "") << bad.constData();
    EXPECT_EQ(received, QStringList{good});
    // Actions are whole words only; anything else is left unanswered.
    EXPECT_EQ(ask("capture\n"), "ok\n");
    EXPECT_EQ(ask("open message\n"), "ok\n");
    // Case matters, trailing words are refused, and a line with no newline is not taken as a
    // request.
    for (const QByteArray& bad : {QByteArray("capture now\n"), QByteArray("open message"), QByteArray("Capture\n")})
        EXPECT_EQ(ask(bad), "") << bad.constData();
    EXPECT_EQ(actions, (std::vector{TSingleInstance::TAction::Capture, TSingleInstance::TAction::OpenMessage}));
    // The action requests delivered no path, so only the one good path was received.
    EXPECT_TRUE(received.size() == 1);
}
