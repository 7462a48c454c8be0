// The file managers' "send to colleagues" entry: written into the user's own
// applications folder with a command line that survives odd folder names, and
// gone again afterwards.
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/FileManagerAction.h"
#include "support/TestSupport.h"

using qem::platform::TFileManagerAction;

TEST(FileManagerAction, ExecArgumentsAreQuoted)
{
    struct Case { QString in; QString out; };
    const Case cases[] = {
        {"/opt/qem/qem-sendfile", R"("/opt/qem/qem-sendfile")"},
        {"/home/a b/qem", R"("/home/a b/qem")"},
        {R"(/x/$HOME`id`"q")", R"("/x/\\$HOME\\`id\\`\\"q\\"")"},
        {R"(/x\y)", R"("/x\\\\y")"},
        {"/50%/f", R"("/50%%/f")"},
    };
    for (const Case& c : cases) EXPECT_EQ(TFileManagerAction::QuoteExecArgument(c.in), c.out) << c.in.toStdString();
}

TEST(FileManagerAction, InstalledWhileRunningAndRemovedAfter)
{
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    qem::test::TempHome home;
    const QString program = home.file("qem-sendfile");
    const QString caption = QString::fromUtf8("Qem群发文件...");
    {
        TFileManagerAction missing("qem-test-sendfile", program, home.path(), caption);
        EXPECT_FALSE(missing.Install());   // no program: no entry
        EXPECT_FALSE(QFile::exists(missing.EntryPath()));
    }
    ASSERT_TRUE(qem::test::WriteFile(program, "#!/bin/sh\n"));
    ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QString path;
    {
        TFileManagerAction action("qem-test-sendfile", program, home.path(), caption);
        ASSERT_TRUE(action.Install());
        path = action.EntryPath();
        EXPECT_EQ(path, data.path() + "/applications/qem-test-sendfile.desktop");
        const QString text = QString::fromUtf8(qem::test::ReadFile(path));
        EXPECT_TRUE(text.contains("\nName=" + caption + "\n"));
        EXPECT_TRUE(text.contains("\nExec=\"" + program + "\" --home \"" + home.path() + "\" %f\n")) << text.toStdString();
        EXPECT_TRUE(text.contains("inode/directory"));
    }
    EXPECT_FALSE(QFile::exists(path));
    qunsetenv("XDG_DATA_HOME");
}
