// SPDX-License-Identifier: GPL-3.0-or-later
// Saving a copy of a file under a chosen name: the file itself, a link to it,
// a new name and an existing one.
#include "support/TestSupport.h"

#include "base/app/SaveCopy.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

namespace qem::test {
namespace {

TEST(SaveCopy, TheFileItselfStaysAndOtherTargetsGetItsBytes)
{
    TempHome home;
    // The source lives in a subfolder so that the final listing of the home folder holds only the
    // targets.
    const QString picture = home.file(QStringLiteral("ReceiveFace/p.gif"));
    const QByteArray bytes("GIF89a picture bytes");
    ASSERT_TRUE(WriteFile(picture, bytes));
    ASSERT_TRUE(WriteFile(home.file(QStringLiteral("old.gif")), "an older file"));
    // A symbolic link: writing through it reaches the source's own bytes.
    ASSERT_TRUE(QFile::link(picture, home.file(QStringLiteral("symlink.gif"))));
    // A hard link shares the source's data under another name, so truncating it for writing would
    // also empty the source.
    ASSERT_EQ(::link(QFile::encodeName(picture).constData(),
                     QFile::encodeName(home.file(QStringLiteral("hard.gif"))).constData()),
              0);

    struct Case {
        const char* what;
        QString target;
    };
    // The first four targets all reach the source file itself; only the last two are separate
    // files, and old.gif already has other contents to be overwritten.
    const std::vector<Case> cases = {
        {"the same path", picture},
        {"the same file by another spelling", home.file(QStringLiteral("ReceiveFace/../ReceiveFace/./p.gif"))},
        {"a symbolic link to it", home.file(QStringLiteral("symlink.gif"))},
        {"a hard link of it", home.file(QStringLiteral("hard.gif"))},
        {"a new name", home.file(QStringLiteral("new.gif"))},
        {"an existing other file", home.file(QStringLiteral("old.gif"))},
    };
    // Cases run in order on the same folder, so each one also checks that the earlier ones left
    // the source intact.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        EXPECT_TRUE(SaveCopy(picture, c.target, &error)) << error.toStdString();
        // The source must keep its bytes in every case, including those where target and source
        // are the same file.
        EXPECT_EQ(ReadFile(picture), bytes);
        EXPECT_EQ(ReadFile(c.target), bytes);
    }
    // Nothing is left beside the targets.
    EXPECT_EQ(QDir(home.path()).entryList(QDir::Files, QDir::Name),
              QStringList({QStringLiteral("hard.gif"), QStringLiteral("new.gif"), QStringLiteral("old.gif"),
                           QStringLiteral("symlink.gif")}));
}

TEST(SaveCopy, AFailedCopyLeavesTheTargetAsItWas)
{
    TempHome home;
    const QString target = home.file(QStringLiteral("kept.gif"));
    ASSERT_TRUE(WriteFile(target, "kept"));
    QString error;
    // A missing source fails with a reason and leaves the existing target's bytes untouched.
    EXPECT_FALSE(SaveCopy(home.file(QStringLiteral("missing.gif")), target, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(ReadFile(target), QByteArray("kept"));
    ASSERT_TRUE(WriteFile(home.file(QStringLiteral("p.gif")), "new"));
    // A target in a folder that does not exist fails; SaveCopy does not create folders.
    EXPECT_FALSE(
        SaveCopy(home.file(QStringLiteral("p.gif")), home.file(QStringLiteral("no/such/folder/x.gif")), &error));
}

} // namespace
} // namespace qem::test
