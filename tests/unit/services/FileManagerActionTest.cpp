// SPDX-License-Identifier: GPL-3.0-or-later
// The file managers' "send to colleagues" entry: written into the user's own
// applications folder with a command line that survives odd folder names, and
// gone again afterwards.
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/FileManagerAction.h"
#include "support/TestSupport.h"

using qem::platform::TFileManagerAction;

// Each argument is wrapped in double quotes for the Exec key of a desktop entry. Inside, $,
// backtick, " and backslash get a backslash, and that backslash is doubled again, so one input
// backslash becomes four. % is doubled so it is not taken as a field code such as %f.
TEST(FileManagerAction, ExecArgumentsAreQuoted)
{
    struct Case { QString in; QString out; };
    const Case cases[] = {
        {QStringLiteral("/opt/qem/qem-sendfile"), QStringLiteral(R"("/opt/qem/qem-sendfile")")},
        {QStringLiteral("/home/a b/qem"), QStringLiteral(R"("/home/a b/qem")")},
        {QStringLiteral(R"(/x/$HOME`id`"q")"), QStringLiteral(R"("/x/\\$HOME\\`id\\`\\"q\\"")")},
        {QStringLiteral(R"(/x\y)"), QStringLiteral(R"("/x\\\\y")")},
        {QStringLiteral("/50%/f"), QStringLiteral(R"("/50%%/f")")},
    };
    for (const Case& c : cases) EXPECT_EQ(TFileManagerAction::QuoteExecArgument(c.in), c.out) << c.in.toStdString();
}

TEST(FileManagerAction, InstalledWhileRunningAndRemovedAfter)
{
    QTemporaryDir data;
    // The entry is written under XDG_DATA_HOME, so pointing it at a temporary folder keeps the
    // user's real applications folder untouched. The check on the entry path below relies on this,
    // and the variable is unset at the end so later tests see the normal environment.
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    qem::test::TempHome home;
    const QString program = home.file(QStringLiteral("qem-sendfile"));
    const QString caption = QString::fromUtf8("Qem群发文件...");
    {
        // The inner scope makes the destructor run before the next step, so nothing written here
        // could linger into the install below.
        TFileManagerAction missing(QStringLiteral("qem-test-sendfile"), program, home.path(), caption);
        EXPECT_FALSE(missing.Install());   // no program: no entry
        EXPECT_FALSE(QFile::exists(missing.EntryPath()));
    }
    // Install succeeds only once the program file exists; it is made owner-executable like a real
    // helper program.
    ASSERT_TRUE(qem::test::WriteFile(program, "#!/bin/sh\n"));
    ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QString path;
    {
        TFileManagerAction action(QStringLiteral("qem-test-sendfile"), program, home.path(), caption);
        ASSERT_TRUE(action.Install());
        path = action.EntryPath();
        EXPECT_EQ(path, data.path() + QStringLiteral("/applications/qem-test-sendfile.desktop"));
        const QString text = QString::fromUtf8(qem::test::ReadFile(path));
        EXPECT_TRUE(text.contains(QStringLiteral("\nName=") + caption + QStringLiteral("\n")));
        // The Exec line quotes the program and the home folder after --home, then passes %f, the
        // file chosen in the file manager.
        EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"") + program + QStringLiteral("\" --home \"") + home.path() + QStringLiteral("\" %f\n"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("inode/directory")));
    }
    // Destroying the action at the end of the scope removes its entry file.
    EXPECT_FALSE(QFile::exists(path));
    qunsetenv("XDG_DATA_HOME");
}
