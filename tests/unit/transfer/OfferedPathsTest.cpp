// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "base/transfer/TOfferedPaths.h"
#include "support/TestSupport.h"

#include <QFile>

using namespace qem;

namespace {
const QDateTime kT0 = QDateTime::fromSecsSinceEpoch(1'700'000'000);
}

// What is served, and for how long: an offered file by its exact path, anything
// inside an offered folder, for 7 days from the offer, across a reload.
TEST(OfferedPaths, ServesOfferedFilesAndFolderContentsForSevenDaysAcrossReloads)
{
    test::TempHome dir;
    const QString file = dir.file(QStringLiteral("list.txt"));
    {
        TOfferedPaths list(file);
        ASSERT_TRUE(list.Load(kT0));
        ASSERT_TRUE(list.Add("K1", QStringLiteral("/data/a.txt"), false, kT0));
        ASSERT_TRUE(list.Add("K1", QStringLiteral("/data/dir/"), true, kT0));
    }
    TOfferedPaths list(file);
    ASSERT_TRUE(list.Load(kT0.addDays(1)));
    struct Case {
        const char* path;
        bool folder;
        qint64 afterSeconds;
        bool allowed;
    } cases[] = {
        {"/data/a.txt", false, 0, true},
        {"/data/a.txt", true, 0, false},          // a file is not listed as a folder
        {"/data/b.txt", false, 0, false},
        {"/data/dir/x/y.txt", false, 0, true},
        {"/data/dir", true, 0, true},
        {"/data/dir/../a.txt", false, 0, true},   // judged on the clean path
        {"/data/dir/../b.txt", false, 0, false},
        {"/data/dirx/y.txt", false, 0, false},
        {"/data/a.txt", false, TOfferedPaths::kKeepSeconds, true},
        {"/data/a.txt", false, TOfferedPaths::kKeepSeconds + 1, false},
        {"/data/dir/y.txt", false, TOfferedPaths::kKeepSeconds + 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(list.Allows(QString::fromUtf8(c.path), c.folder, kT0.addSecs(c.afterSeconds)), c.allowed)
            << c.path << " +" << c.afterSeconds;

    // Expired entries and lines that do not read go at the next load.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("garbage\n1700000000\tK1\tX\t/data/z\n1700000000\tK1\tF\trelative/path\n");
    f.close();
    TOfferedPaths later(file);
    ASSERT_TRUE(later.Load(kT0.addDays(3)));
    EXPECT_EQ(later.Entries().size(), 2);
    TOfferedPaths expired(file);
    ASSERT_TRUE(expired.Load(kT0.addDays(8)));
    EXPECT_TRUE(expired.Entries().isEmpty());
    TOfferedPaths reread(file);
    ASSERT_TRUE(reread.Load(kT0));
    EXPECT_TRUE(reread.Entries().isEmpty());
}

// Removal by path or by a condition is written at once; a path that cannot be
// kept in a line is served while the program runs but not written.
TEST(OfferedPaths, RemovalsAreWrittenAndUnwritablePathsStayInMemory)
{
    test::TempHome dir;
    const QString file = dir.file(QStringLiteral("list.txt"));
    TOfferedPaths list(file);
    ASSERT_TRUE(list.Add("K1", QStringLiteral("/d/one"), false, kT0));
    ASSERT_TRUE(list.Add("K2", QStringLiteral("/d/two"), false, kT0));
    ASSERT_TRUE(list.Add("K1", QStringLiteral("/d/tab\there"), false, kT0));
    EXPECT_TRUE(list.Allows(QStringLiteral("/d/tab\there"), false, kT0));
    ASSERT_TRUE(list.Remove(QStringLiteral("/d/one")));
    ASSERT_TRUE(list.RemoveIf([](const TOfferedPaths::TEntry& e) { return e.Key == "K2"; }));
    EXPECT_EQ(list.Entries().size(), 1);
    TOfferedPaths reread(file);
    ASSERT_TRUE(reread.Load(kT0));
    EXPECT_TRUE(reread.Entries().isEmpty());
}
