// SPDX-License-Identifier: GPL-3.0-or-later
// The program folder and the data folders inside it.
#include "support/TestSupport.h"

#include "base/app/TDataPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstdlib>

namespace qem::test {
namespace {

// A missing file yields "<missing>", which differs from any expected contents, so the comparison
// fails with a readable value.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Parent folders are created first, so a test can write straight into QemData or Data.
bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

TEST(DataPathsTest, ProgramFolderComesFromTheOptionThenTheVariableThenTheExecutable)
{
    // Two separate folders so that the option's result and the variable's result can be told
    // apart.
    TempHome a, b;
    ::setenv("QEM_HOME", qPrintable(b.path()), 1);
    // The explicit argument wins even while QEM_HOME is set.
    EXPECT_EQ(TDataPaths::ResolveProgramFolder(a.path()), QDir(a.path()).absolutePath());
    EXPECT_EQ(TDataPaths::ResolveProgramFolder(), QDir(b.path()).absolutePath());
    ::unsetenv("QEM_HOME");
    // The test program's own folder is writable, so it is the program folder.
    EXPECT_EQ(QDir(TDataPaths::ResolveProgramFolder()).canonicalPath(), QDir(binDir()).canonicalPath());
    // A relative option is taken from the working folder.
    EXPECT_EQ(TDataPaths::ResolveProgramFolder(QStringLiteral("rel")), QDir::current().absoluteFilePath(QStringLiteral("rel")));

    // The layout expected: the current store in QemData/QemInfo.dz, the older one in
    // Data/QemInfo.dz, both under the program folder.
    const TDataPaths paths(a.path());
    EXPECT_EQ(paths.DataFolder(), a.path() + QStringLiteral("/QemData"));
    EXPECT_EQ(paths.DatabasePath(), a.path() + QStringLiteral("/QemData/QemInfo.dz"));
    EXPECT_EQ(paths.LegacyDatabasePath(), a.path() + QStringLiteral("/Data/QemInfo.dz"));
}

TEST(DataPathsTest, LegacyDatabaseIsMovedIntoQemDataReplacingTheFileThere)
{
    TempHome home;
    const TDataPaths paths(home.path());
    QString error;
    // With no legacy file the move succeeds and creates nothing, not even the QemData folder.
    EXPECT_TRUE(paths.MoveLegacyDatabase(&error)) << "nothing to move";
    EXPECT_FALSE(QFileInfo::exists(paths.DataFolder()));

    ASSERT_TRUE(writeFile(paths.LegacyDatabasePath(), "older copy's store"));
    // Both files exist, so the move has to replace the one already in QemData.
    ASSERT_TRUE(writeFile(paths.DatabasePath(), "to be replaced"));
    ASSERT_TRUE(paths.MoveLegacyDatabase(&error)) << error.toStdString();
    EXPECT_EQ(readAll(paths.DatabasePath()), "older copy's store");
    EXPECT_FALSE(QFileInfo::exists(paths.LegacyDatabasePath()));
    // Exactly one file is left in QemData: no temporary or backup copy remains.
    EXPECT_EQ(QDir(paths.DataFolder()).entryList(QDir::Files), QStringList{QStringLiteral("QemInfo.dz")});
}

TEST(DataPathsTest, FailuresKeepTheOldDatabaseAndGiveAReason)
{
    TempHome home;
    const TDataPaths paths(home.path());
    ASSERT_TRUE(writeFile(paths.LegacyDatabasePath(), "keep me"));
    // A plain file at the QemData path stops the folder from being created.
    ASSERT_TRUE(writeFile(paths.DataFolder(), "a file where the folder belongs"));
    QString error;
    EXPECT_FALSE(paths.MakeDataFolder(&error));
    EXPECT_TRUE(error.contains(QLatin1String("QemData"))) << error.toStdString();
    error.clear();
    // The move needs QemData, so it fails too, and the legacy file keeps its bytes.
    EXPECT_FALSE(paths.MoveLegacyDatabase(&error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(readAll(paths.LegacyDatabasePath()), "keep me");

    // A folder in the way of the target: the copy cannot replace it.
    QFile::remove(paths.DataFolder());
    // mkpath makes a folder named QemInfo.dz, creating QemData on the way.
    ASSERT_TRUE(QDir().mkpath(paths.DatabasePath()));
    EXPECT_FALSE(paths.MoveLegacyDatabase(&error));
    EXPECT_EQ(readAll(paths.LegacyDatabasePath()), "keep me");
    // The failed copy leaves no file in QemData.
    EXPECT_EQ(QDir(paths.DataFolder()).entryList(QDir::Files), QStringList()) << "no partial copy left";

    // Creating QemData, also under a missing program folder.
    const TDataPaths nested(home.file(QStringLiteral("a/b")));
    // Both missing parents, a and b, are created along with QemData.
    EXPECT_TRUE(nested.MakeDataFolder(&error)) << error.toStdString();
    EXPECT_TRUE(QFileInfo(nested.DataFolder()).isDir());
}

} // namespace
} // namespace qem::test
