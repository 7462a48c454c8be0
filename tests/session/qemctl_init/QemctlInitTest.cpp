// SPDX-License-Identifier: GPL-3.0-or-later
// qemctl --home DIR init, run as its own process.
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <sqlite3.h>

#include <gtest/gtest.h>

namespace qem::test {
namespace {

// exitCode stays -1, with out and err empty, when the process did not end normally.
struct TRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the built qemctl from binDir() with at most a minute to finish. On a timeout or crash it
// kills the process, records a failure and returns the default TRun. Otherwise it returns the exit
// code and both captured streams.
TRun qemctl(const QStringList& args)
{
    QProcess p;
    p.setProgram(binDir() + QStringLiteral("/qemctl"));
    p.setArguments(args);
    p.start();
    TRun r;
    // A crash ends in CrashExit, which counts as failure here just like a timeout.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit) {
        p.kill();
        // Waits again after the kill, so the process has ended before the QProcess is destroyed.
        p.waitForFinished();
        ADD_FAILURE() << "qemctl did not finish";
        return r;
    }
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Returns the first column of the first row as text. It returns empty when the file can't be
// opened, the SQL fails or there are no rows. Opening read-only means a query never creates a
// missing database.
QByteArray query(const QString& path, const char* sql)
{
    sqlite3* db = nullptr;
    QByteArray result;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            result = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        // sqlite3_finalize and sqlite3_close accept null, so both run even when prepare or open
        // failed. A failed open can still leave a handle that needs closing.
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return result;
}

TEST(QemctlInit, PreparesTheStoreAndPrintsItsPath)
{
    TempHome home;
    // A program folder that does not exist yet, with a Chinese name: the path is printed in UTF-8.
    const QString dir = home.file(QStringLiteral("用户 一"));
    const QString db = dir + QStringLiteral("/QemData/QemInfo.dz");
    // The folder does not exist yet, so init has to create the folder, the QemData subfolder and
    // the database in one run.
    TRun r = qemctl({QStringLiteral("--home"), dir, QStringLiteral("init")});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    // Stdout is exactly the database path in UTF-8 plus a newline, so scripts can read it as one
    // line.
    EXPECT_EQ(r.out, db.toUtf8() + "\n");
    EXPECT_TRUE(r.err.isEmpty()) << r.err.constData();
    EXPECT_EQ(query(db, "select SetValue from Tb_SysInfo where SetType = 'S_DB' and SetName = 'DB_Version'"), "209");
    EXPECT_EQ(query(db, "select count(*) from sqlite_master where type = 'table'"), "12");

    // The sqlite3 shell opens the file as it is.
    const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    // The shell check is skipped when sqlite3 is not on PATH. Otherwise the output is "ok" from
    // integrity_check, then the Tb_SysInfo row count, expected to be 33.
    if (!shell.isEmpty()) {
        QProcess p;
        p.start(shell, {db, QStringLiteral("pragma integrity_check; select count(*) from Tb_SysInfo;")});
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.readAllStandardOutput(), "ok\n33\n");
    }

    // Again on the prepared folder (options may follow the command): nothing changes.
    r = qemctl({QStringLiteral("init"), QStringLiteral("--home=") + dir, QStringLiteral("--ip"), QStringLiteral("127.0.0.2"), QStringLiteral("--name"), QStringLiteral("x")});
    // The second init takes --home= after the command, along with --ip and --name. It must still
    // exit 0 and print the same path.
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(r.out, db.toUtf8() + "\n");
}

TEST(QemctlInit, MovesALegacyDatabaseIn)
{
    TempHome home;
    // Prepare one store, then leave it where older copies kept it.
    TRun r = qemctl({QStringLiteral("--home"), home.path(), QStringLiteral("init")});
    ASSERT_EQ(r.exitCode, 0);
    const QString db = home.file(QStringLiteral("QemData/QemInfo.dz"));
    ASSERT_TRUE(QDir().mkpath(home.file(QStringLiteral("Data"))));
    // Moving the prepared file to Data/ and adding a marker row makes a moved-back file
    // distinguishable from a freshly created one.
    ASSERT_TRUE(QFile::rename(db, home.file(QStringLiteral("Data/QemInfo.dz"))));
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(home.file(QStringLiteral("Data/QemInfo.dz"))).constData(), &raw), SQLITE_OK);
        // The result of the insert is not checked. If the insert failed, the S_WinArray query
        // below returns empty and the test fails there.
        sqlite3_exec(raw, "insert into Tb_SysInfo values ('S_System','S_WinArray','2,1')", nullptr, nullptr, nullptr);
        sqlite3_close(raw);
    }
    r = qemctl({QStringLiteral("--home"), home.path(), QStringLiteral("init")});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    // The old file must be gone and the marker row must be found in QemData. This shows the file
    // was moved, not recreated.
    EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("Data/QemInfo.dz"))));
    EXPECT_EQ(query(db, "select SetValue from Tb_SysInfo where SetName = 'S_WinArray'"), "2,1");
}

// Three preparation failures: each must exit 1 and give a reason on stderr. The first case also
// checks that stdout stays empty.
TEST(QemctlInit, PreparationFailureExitsOneWithAReason)
{
    TempHome home;
    // The program folder is a file.
    const QString file = home.file(QStringLiteral("plain-file"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // --home names a regular file, so the QemData folder cannot be made under it. The reason given
    // must mention QemData.
    TRun r = qemctl({QStringLiteral("--home"), file, QStringLiteral("init")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_TRUE(r.err.contains("QemData")) << r.err.constData();

    // The database path is taken by a folder.
    ASSERT_TRUE(QDir().mkpath(home.file(QStringLiteral("h/QemData/QemInfo.dz"))));
    r = qemctl({QStringLiteral("--home"), home.file(QStringLiteral("h")), QStringLiteral("init")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("cannot prepare the database")) << r.err.constData();

    // The file is not a database.
    ASSERT_TRUE(QDir().mkpath(home.file(QStringLiteral("g/QemData"))));
    {
        QFile f(home.file(QStringLiteral("g/QemData/QemInfo.dz")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
    }
    r = qemctl({QStringLiteral("--home"), home.file(QStringLiteral("g")), QStringLiteral("init")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("not a database")) << r.err.constData();
}

// Each argument list is a usage error: no command, unknown command, --home without a value, an
// extra argument, or an unknown option. Each must exit 2 with the usage text and nothing on
// stdout.
TEST(QemctlInit, BadUsageExitsTwo)
{
    TempHome home;
    const QList<QStringList> cases = {
        {},
        {QStringLiteral("--home"), home.path()},
        {QStringLiteral("--home"), home.path(), QStringLiteral("frobnicate")},
        {QStringLiteral("--home")},
        {QStringLiteral("--home"), home.path(), QStringLiteral("init"), QStringLiteral("extra")},
        {QStringLiteral("--colour"), QStringLiteral("red"), QStringLiteral("init")},
    };
    for (const QStringList& args : cases) {
        // Labels any failure with the arguments that caused it.
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        const TRun r = qemctl(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains("usage: qemctl")) << r.err.constData();
        EXPECT_TRUE(r.out.isEmpty());
    }
    // Several cases passed home.path() as --home, yet none of them may have created QemData there.
    EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("QemData")))) << "nothing prepared on bad usage";
}

} // namespace
} // namespace qem::test
