// SPDX-License-Identifier: GPL-3.0-or-later
// The "我的桌面" page: shortcuts stored, listed, opened, renamed and deleted.
#include <gtest/gtest.h>

#include "base/app/TQemCore.h"
#include "base/store/TDMOperate.h"
#include "base/text/Gbk.h"
#include "gui/desktop/TDesktopList.h"
#include "gui/desktop/TfrmAddShortcut.h"
#include "support/ScriptedPrompts.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <memory>

using namespace qem;
using namespace qem::test;

namespace {
// Fixture that starts a core in a temporary home and builds a desktop list over it; each test adds
// shortcuts through the list and checks both the widget and the rows in the core's store.
class DesktopPage : public ::testing::Test {
protected:
    TempHome home;
    TempHome files;
    TScriptedPrompts prompts;
    std::unique_ptr<TQemCore> core;
    std::unique_ptr<TDesktopList> list;
    // Every URL the list asks to open, in order, collected by the OpenUrl hook instead of reaching
    // the desktop.
    QList<QUrl> opened;

    void SetUp() override
    {
        TQemOptions o;
        o.Home = home.path();
        o.Ip = QStringLiteral("127.255.255.2");
        o.UserKey = "0B00000000A1";
        o.Presence = false;
        core = std::make_unique<TQemCore>(o);
        QString error;
        ASSERT_TRUE(core->Start(&error)) << error.toStdString();
        // The list is built only after Start succeeds, so Load reads the running core's store.
        Reload();
    }
    void TearDown() override
    {
        // The list goes first, while the core it was built from is still open.
        list.reset();
        core->Close();
    }
    void Reload()
    {
        // Each reload replaces the list with a fresh one loaded from the store, so tests see only
        // what was persisted; item pointers taken from the old list no longer hold after this.
        list = std::make_unique<TDesktopList>(*core);
        // Reports success, so the list treats every open as done.
        list->OpenUrl = [this](const QUrl& url) { opened.append(url); return true; };
        ASSERT_TRUE(list->Load());
    }
    std::vector<TShortcutRow> Stored()
    {
        std::vector<TShortcutRow> rows;
        // EXPECT rather than ASSERT because the helper returns a value; a failed load yields an
        // empty vector.
        EXPECT_TRUE(core->Store().LoadShortcuts(rows));
        return rows;
    }
    // Clearing first leaves exactly this item selected and current, so OpenSelected opens one URL.
    void Open(QListWidgetItem* item)
    {
        list->clearSelection();
        list->setCurrentItem(item);
        item->setSelected(true);
        list->OpenSelected();
    }
};

} // namespace

// A path listed already is selected with the box and nothing is added; a file,
// a folder and a web address each get their caption, image and way of opening.
TEST_F(DesktopPage, AddingOpeningAndDuplicates)
{
    ASSERT_TRUE(WriteFile(files.file(Utf8("周报.xls")), "x"));
    ASSERT_TRUE(QDir().mkpath(files.file(QStringLiteral("projects"))));
    ASSERT_TRUE(list->AddPath(files.file(Utf8("周报.xls"))));
    ASSERT_TRUE(list->AddPath(files.file(QStringLiteral("projects"))));
    ASSERT_TRUE(list->AddPath(QStringLiteral("  www.example.com/a ")));
    ASSERT_TRUE(list->AddPath(QStringLiteral("HTTP://intranet/x")));
    ASSERT_TRUE(list->AddPath(QStringLiteral("https://mail.example.com")));
    ASSERT_EQ(list->count(), 5);

    // Image index per kind as the cases show: 2 for a file, 1 for a folder, 0 for a web address.
    // Rows keep the order of the AddPath calls.
    struct Case { int row; QString caption; int image; QString url; };
    const Case cases[] = {
        {0, Utf8("周报.xls"), 2, QUrl::fromLocalFile(files.file(Utf8("周报.xls"))).toString()},
        {1, QStringLiteral("projects"), 1, QUrl::fromLocalFile(files.file(QStringLiteral("projects"))).toString()},
        {2, QStringLiteral("www.example.com/a"), 0, QStringLiteral("http://www.example.com/a")},
        {3, QStringLiteral("HTTP://intranet/x"), 0, QStringLiteral("http://intranet/x")},
        {4, QStringLiteral("https://mail.example.com"), 0, QStringLiteral("https://mail.example.com")},
    };
    for (const Case& c : cases) {
        QListWidgetItem* item = list->item(c.row);
        EXPECT_EQ(item->text(), c.caption);
        EXPECT_EQ(item->data(TDesktopList::kImageRole).toInt(), c.image) << c.caption.toStdString();
        opened.clear();
        Open(item);
        ASSERT_EQ(opened.size(), 1);
        EXPECT_EQ(opened[0].toString(), c.url);
    }

    // Row 2 was added with surrounding spaces, so the duplicate check compares trimmed text; the
    // existing row becomes the only selection and nothing is stored.
    EXPECT_FALSE(list->AddPath(QStringLiteral("www.example.com/a")));
    EXPECT_EQ(prompts.LastText(), Utf8("此地址快捷方式已存在。"));
    EXPECT_EQ(list->count(), 5);
    ASSERT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(list->selectedItems()[0], list->item(2));
    EXPECT_EQ(Stored().size(), 5u);

    // A drop of a listed path is refused with its own box; a new one is added.
    ASSERT_TRUE(WriteFile(files.file(QStringLiteral("new.txt")), "n"));
    // One listed path and one new one in a single drop: the listed path gets its box and the new
    // file is still added, making six rows.
    list->AddDropped({files.file(QStringLiteral("projects")), files.file(QStringLiteral("new.txt"))});
    EXPECT_EQ(prompts.LastText(), Utf8("“") + files.file(QStringLiteral("projects")) + Utf8("”快捷方式已存在！"));
    EXPECT_EQ(list->count(), 6);

    // Listed again from the store in the same order.
    Reload();
    ASSERT_EQ(list->count(), 6);
    EXPECT_EQ(list->item(2)->text(), QStringLiteral("www.example.com/a"));
    EXPECT_EQ(list->item(5)->text(), QStringLiteral("new.txt"));
}

// Rename: over 200 characters is refused and keeps the caption; up to 200 is
// stored; delete takes the selected rows out of the store.
TEST_F(DesktopPage, RenameLimitAndDelete)
{
    ASSERT_TRUE(list->AddPath(QStringLiteral("intranet.local")));
    ASSERT_TRUE(list->AddPath(QStringLiteral("wiki.local")));
    QListWidgetItem* item = list->item(0);

    // 201 characters, one past the limit; the caption is left unchanged on refusal.
    EXPECT_FALSE(list->Rename(item, QString(201, QChar(0x4E2D))));
    EXPECT_EQ(prompts.LastText(), Utf8("新名称长度超长，重命名失败！"));
    EXPECT_EQ(item->text(), QStringLiteral("intranet.local"));

    const QString name = QString(200, QChar(0x4E2D));
    // Exactly 200 characters is accepted, and the reload shows it was stored.
    EXPECT_TRUE(list->Rename(item, name));
    Reload();
    EXPECT_EQ(list->item(0)->text(), name);

    // Deleting asks first: Cancel keeps the shortcut, OK removes it.
    list->item(1)->setSelected(true);
    // Queues the answer for the next question; Cancel here must leave both the widget and the
    // store untouched.
    prompts.Reply(false);
    list->DeleteSelected();
    EXPECT_EQ(prompts.Asked.last().Type, TPromptType::Ask);
    EXPECT_EQ(prompts.Asked.last().Caption, Utf8("询问"));
    EXPECT_EQ(prompts.LastText(), Utf8("确定删除选中的文件快捷方式？"));
    EXPECT_EQ(list->count(), 2);
    EXPECT_EQ(Stored().size(), 2u);
    prompts.Reply(true);
    list->DeleteSelected();
    // Both queued answers were consumed, one per delete.
    EXPECT_EQ(prompts.Pending(), 0);
    EXPECT_EQ(list->count(), 1);
    ASSERT_EQ(Stored().size(), 1u);
    // Names are stored GBK-encoded, so the remaining row decodes back to the renamed caption: the
    // first shortcut survived and the selected second one was deleted.
    EXPECT_EQ(GbkToUnicode(Stored()[0].ShortcutName), name);
}

// Pictures of the page and of the dialog. Runs only when QEM_SCREENSHOT_DIR names
// the folder to write into.
TEST_F(DesktopPage, Screenshot)
{
    const QString out = qEnvironmentVariable("QEM_SCREENSHOT_DIR");
    if (out.isEmpty()) GTEST_SKIP() << "set QEM_SCREENSHOT_DIR to write the pictures";
    QDir().mkpath(out);
    ASSERT_TRUE(WriteFile(files.file(Utf8("季度报告.docx")), "q"));
    ASSERT_TRUE(QDir().mkpath(files.file(Utf8("项目资料"))));
    list->AddPath(files.file(Utf8("季度报告.docx")));
    list->AddPath(files.file(Utf8("项目资料")));
    list->AddPath(QStringLiteral("www.example.com"));
    // A fixed size gives pictures of stable dimensions; processing events lets layout and painting
    // finish before the grab.
    list->resize(260, 360);
    list->show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(list->grab().save(QDir(out).filePath(QStringLiteral("desktop_page.png"))));
    TfrmAddShortcut dialog;
    // The dialog is pictured with a web address already typed into its path box.
    dialog.PathEdit()->setText(QStringLiteral("www.example.com"));
    dialog.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog.grab().save(QDir(out).filePath(QStringLiteral("add_shortcut.png"))));
}
