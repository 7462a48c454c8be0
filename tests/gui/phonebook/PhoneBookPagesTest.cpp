// SPDX-License-Identifier: GPL-3.0-or-later
// The phone-book tree, the extension list, the contact dialog and the search list's
// phone-book rows, in a real main window over a real store. Questions, file dialogs
// and the contact dialog are scripted through the pages' prompts.
#include "base/app/TQemCore.h"
#include "base/phonebook/TPhoneBook.h"
#include "base/text/Gbk.h"
#include "gui/main/PageOrder.h"
#include "gui/main/TfrmAO.h"
#include "gui/phonebook/TPhoneBookPages.h"
#include "gui/phonebook/TfrmLinkman.h"
#include "support/ScriptedPrompts.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace qem::test {
namespace {
QString Sheets(const char* name) { return sourceDir() + QStringLiteral("/tests/unit/phonebook/sheets/") + QString::fromUtf8(name); }

QString ScreenshotDir() { return QString::fromLocal8Bit(qgetenv("QEM_SCREENSHOT_DIR")); }
// The window with its frame as the screen shows it (on X11), else as it paints itself.
void Shot(QWidget& w, const char* name)
{
    if (ScreenshotDir().isEmpty()) return;
    QDir().mkpath(ScreenshotDir());
    QImage image;
    // On X11 the window is grabbed from the screen over its frame geometry, so the frame drawn by
    // the window manager is included. The grab repeats every 200 ms until two grabs in a row are
    // equal, with a 10 s limit, so painting and placement have settled. If the limit is hit, the
    // last grab is what gets saved.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        w.raise();
        w.activateWindow();
        QImage last;
        WaitUntil([&] {
            QEventLoop loop;
            QTimer::singleShot(200, &loop, &QEventLoop::quit);
            loop.exec();
            const QRect r = w.frameGeometry();
            image = QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
            // The first pass can never count as settled because there is no earlier grab yet, so
            // at least two grabs are taken.
            const bool settled = !last.isNull() && image == last;
            last = image;
            return settled;
        }, 10000);
    } else {
        // Offscreen there is no screen to grab, so the widget paints itself into the image,
        // without any frame.
        image = w.grab().toImage();
    }
    // The picture is written as name plus ".png" in the folder from QEM_SCREENSHOT_DIR. A failed
    // write fails the test instead of passing unnoticed.
    EXPECT_TRUE(image.save(QDir(ScreenshotDir()).filePath(QString::fromLatin1(name) + QStringLiteral(".png"))));
}

// A started copy (no presence) with its main window; every prompt is scripted.
struct TBookCopy {
    // Each copy gets its own temporary home, so the stores of different tests never share files.
    TempHome home;
    std::unique_ptr<TQemCore> core;
    std::unique_ptr<TfrmAO> window;
    TScriptedPrompts prompts;
    // Records each Tell box as "caption|text", in the order shown, so tests can check the messages
    // by index.
    QStringList told;                  // "caption|text" of every box
    QStringList asked;
    // The same answer is given to every Ask question until a test changes it; false plays the
    // cancel button.
    bool answer = true;                // what the questions answer
    // By default the contact dialog is left alone and reported as not accepted, so an action that
    // unexpectedly opens it changes nothing.
    std::function<bool(TfrmLinkman&)> dialog = [](TfrmLinkman&) { return false; };
    // An empty path sends a reply with no paths at all.
    QString openPath, savePath;
    // This index picks one of the ";;"-separated filters. An index out of range yields an empty
    // filter through QStringList::value.
    int filter = 0;

    // The port is the UDP port, and the file and picture ports are port+1 and port+2. Each test
    // passes a port 10 above the last one, so no two copies bind the same ports. If Start fails,
    // window stays null, and every test stops at ASSERT_TRUE(w.window).
    explicit TBookCopy(quint16 port)
    {
        TQemOptions o;
        o.Home = home.path();
        o.Ip = QStringLiteral("127.255.255.40");
        o.UserKey = "0A0000000040";
        o.Name = QStringLiteral("测试");
        o.UdpPort = port;
        o.FilePort = quint16(port + 1);
        o.PicPort = quint16(port + 2);
        o.Presence = false;
        core = std::make_unique<TQemCore>(o);
        QString error;
        if (!core->Start(&error)) return;
        window = std::make_unique<TfrmAO>(*core);
        // The lambda captures this, so the TBookCopy must stay where it was constructed.
        prompts.Respond = [this](const TPromptRequest& r) {
            TPromptAnswer reply;
            switch (r.Type) {
            case TPromptType::Ask:
                asked.append(r.Text);
                reply.Yes = answer;
                break;
            case TPromptType::Tell: told.append(r.Caption + QStringLiteral("|") + r.Text); break;
            case TPromptType::OpenFile:
            case TPromptType::SaveFile: {
                const QString path = r.Type == TPromptType::OpenFile ? openPath : savePath;
                if (!path.isEmpty()) reply.Paths = {path};
                // Example: with the filters "a;;b" and filter set to 1, the reply carries "b". The
                // export code decides the file extension from this filter.
                reply.Filter = r.Filter.split(QStringLiteral(";;")).value(filter);
                break;
            }
            default: break;
            }
            return reply;
        };
        // Contact dialogs go through the dialog member, so a test can swap the script by assigning
        // w.dialog before calling the action.
        Tree().RunContactDialog = [this](TfrmLinkman& dlg) { return dialog(dlg); };
    }
    // The window is built on the core, so it is torn down and destroyed before the core is closed.
    ~TBookCopy()
    {
        if (window) window->TearDown();
        window.reset();
        if (core) core->Close();
    }
    TPhoneBookTree& Tree() { return *window->PhoneBookTree(); }
    TAgentList& Agents() { return *window->AgentList(); }
    TPhoneBook& Book() { return core->PhoneBook(); }
    // Walks every item of the tree depth-first and returns the first contact-level node whose
    // first column equals the UTF-8 name. It returns null when there is none; with duplicate names
    // it returns the first in tree order.
    QTreeWidgetItem* Contact(const char* name)
    {
        for (QTreeWidgetItemIterator it(&Tree()); *it; ++it)
            if (TPhoneBookTree::LevelOf(*it) == TPhoneBookTree::LevelContact && (*it)->text(0) == QString::fromUtf8(name))
                return *it;
        return nullptr;
    }
};

// Name and groups are converted to GBK, as the store holds them. The phone bytes are stored as
// given, in the "number,flag," form when a flag is included.
TLinkmanRow Row(const char* name, const char* group, const char* sub, const QByteArray& phone)
{
    TLinkmanRow c;
    c.EmpName = Gbk(name);
    c.GroupName = Gbk(group);
    c.SmallGroup = Gbk(sub);
    c.EmpPhone = phone;
    return c;
}

// Separators are skipped, so comparisons check only the action texts, in menu order.
QStringList MenuTexts(QMenu* menu)
{
    QStringList texts;
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) texts.append(a->text());
    return texts;
}

TEST(PhoneBookPages, NumberNodesMenusAndTheDialogForASingleNumber)
{
    TBookCopy w(47510);
    ASSERT_TRUE(w.window);
    // Numbers are stored as number,flag pairs, each field ending in a comma. "123,0,456,1,"
    // becomes two children: 123 with flag 0 and 456 with flag 1.
    TLinkmanRow two = Row("张三", "研发部", "平台组", "123,0,456,1,");
    TLinkmanRow one = Row("王五", "研发部", "平台组", "13800138000");
    ASSERT_TRUE(w.Book().AddContact(two));
    ASSERT_TRUE(w.Book().AddContact(one));

    QTreeWidgetItem* zhang = w.Contact("张三");
    ASSERT_NE(zhang, nullptr);
    ASSERT_EQ(zhang->childCount(), 2);
    EXPECT_EQ(zhang->child(0)->text(0), QStringLiteral("123"));
    EXPECT_EQ(zhang->child(0)->data(0, TPhoneBookTree::kDataRole).toInt(), 0);
    EXPECT_EQ(zhang->child(1)->text(0), QStringLiteral("456"));
    EXPECT_EQ(zhang->child(1)->data(0, TPhoneBookTree::kDataRole).toInt(), 1);
    // A number imported without a flag shows as one local number.
    ASSERT_EQ(w.Contact("王五")->childCount(), 1);
    EXPECT_EQ(w.Contact("王五")->child(0)->text(0), QStringLiteral("13800138000"));
    EXPECT_EQ(w.Contact("王五")->child(0)->data(0, TPhoneBookTree::kDataRole).toInt(), 0);

    // The menu follows the node under the click.
    using L = QStringList;
    // A click on empty space gives the general menu, a group node adds 删除组, and a contact node
    // adds edit and delete. A number node gets no entries at all.
    EXPECT_EQ(MenuTexts(w.Tree().MenuFor(nullptr)), (L{QStringLiteral("添加联系人"), QStringLiteral("导入联系人"), QStringLiteral("导出联系人"), QStringLiteral("联系人模板")}));
    EXPECT_EQ(MenuTexts(w.Tree().MenuFor(zhang->parent())),
              (L{QStringLiteral("添加联系人"), QStringLiteral("导入联系人"), QStringLiteral("导出联系人"), QStringLiteral("删除组"), QStringLiteral("联系人模板")}));
    EXPECT_EQ(MenuTexts(w.Tree().MenuFor(zhang)), (L{QStringLiteral("添加联系人"), QStringLiteral("编辑联系人"), QStringLiteral("删除联系人"), QStringLiteral("联系人模板")}));
    EXPECT_TRUE(MenuTexts(w.Tree().MenuFor(zhang->child(0))).isEmpty());

    // Editing the single-number contact: the number is the one row of the list (local),
    // and OK stores it with its flag.
    QTreeWidgetItem* wang = w.Contact("王五");
    w.dialog = [](TfrmLinkman& dlg) {
        EXPECT_EQ(dlg.windowTitle(), QStringLiteral("编辑联系人"));
        EXPECT_TRUE(dlg.NumberEdit()->text().isEmpty());
        EXPECT_EQ(dlg.NumberList()->topLevelItemCount(), 1);
        EXPECT_EQ(dlg.NumberList()->topLevelItem(0)->text(0), QStringLiteral("13800138000"));
        EXPECT_EQ(dlg.NumberList()->topLevelItem(0)->text(1), QString::fromUtf8("本地"));
        dlg.accept();
        return dlg.result() == QDialog::Accepted;
    };
    w.Tree().EditContact(wang);
    EXPECT_EQ(w.told.value(0), QStringLiteral("提示|联系人修改成功！"));
    const TLinkmanRow* stored = w.Book().Find(one.EmpID);
    ASSERT_NE(stored, nullptr);
    // The bare imported number comes back stored with its local flag added: "13800138000" becomes
    // "13800138000,0,".
    EXPECT_EQ(stored->EmpPhone, QByteArray("13800138000,0,"));
    ASSERT_NE(w.Contact("王五"), nullptr);
    EXPECT_EQ(w.Contact("王五")->childCount(), 1);
    EXPECT_TRUE(w.Contact("王五")->isExpanded());
}

TEST(PhoneBookPages, AddingAsksToMergeAndDeletingTheLastContactRemovesItsGroups)
{
    TBookCopy w(47520);
    ASSERT_TRUE(w.window);
    TLinkmanRow first = Row("张三", "研发部", "平台组", "123,0,");
    ASSERT_TRUE(w.Book().AddContact(first));
    // Selecting the sub-group node makes the add dialog start with both its group and its
    // sub-group filled in.
    w.Tree().setCurrentItem(w.Contact("张三")->parent());   // a sub-group node presets both groups

    w.dialog = [](TfrmLinkman& dlg) {
        EXPECT_EQ(dlg.windowTitle(), QStringLiteral("添加联系人"));
        EXPECT_EQ(dlg.GroupBox()->currentText(), QStringLiteral("研发部"));
        EXPECT_EQ(dlg.SubGroupBox()->currentText(), QStringLiteral("平台组"));
        dlg.NameEdit()->setText(QStringLiteral("张三"));
        dlg.NumberEdit()->setText(QStringLiteral("456"));
        dlg.OutlandBox()->setChecked(true);
        dlg.AddNumber();
        dlg.accept();
        return dlg.result() == QDialog::Accepted;
    };
    // Answering no to the duplicate-name question merges the new number into the existing contact
    // instead of adding a second one.
    w.answer = false;   // 取消: merge into the existing contact
    w.Tree().AddContact();
    ASSERT_EQ(w.asked.size(), 1);
    EXPECT_TRUE(w.asked[0].startsWith(QStringLiteral("张三 已存在于联系人列表中，添加或修改？")));
    EXPECT_EQ(w.told.value(0), QStringLiteral("提示|联系人修改成功！"));
    ASSERT_EQ(w.Book().Contacts().size(), 1);
    // The merged number is appended with flag 1 because the dialog's outland box was checked.
    EXPECT_EQ(w.Book().Contacts()[0].EmpPhone, QByteArray("123,0,456,1,"));
    EXPECT_EQ(w.Contact("张三")->childCount(), 2);

    w.answer = true;    // 确定: a second contact of the same name
    w.Tree().AddContact();
    EXPECT_EQ(w.told.value(1), QStringLiteral("提示|联系人添加成功！"));
    EXPECT_EQ(w.Book().Contacts().size(), 2);

    for (const TLinkmanRow& c : w.Book().Contacts()) w.Tree().DeleteContact(w.Tree().ContactNode(c.EmpID));
    // The third message is the delete confirmation; both contacts share the name 张三.
    EXPECT_EQ(w.told.value(2), QStringLiteral("提示|联系人‘张三’删除成功！"));
    EXPECT_EQ(w.Tree().topLevelItemCount(), 0);   // sub-group and group went with the last contact
}

TEST(PhoneBookPages, ImportRefusalsAndExportScope)
{
    TBookCopy w(47530);
    ASSERT_TRUE(w.window);
    // A sheet with agent columns is refused with an error box and leaves the tree empty.
    w.openPath = Sheets("agent.xls");   // the wrong columns for contacts
    w.Tree().ImportContacts();
    EXPECT_EQ(w.told.value(0), QStringLiteral("错误|您选择的文件格式不正确！"));
    EXPECT_EQ(w.Tree().topLevelItemCount(), 0);

    w.openPath = Sheets("linkman.xlsx");
    w.Tree().ImportContacts();
    ASSERT_EQ(w.Tree().topLevelItemCount(), 2);
    EXPECT_EQ(w.Contact("张三")->childCount(), 1); // one number without a flag: one local number
    EXPECT_EQ(w.Contact("李四")->childCount(), 2);

    TempHome out;
    w.savePath = out.file(QStringLiteral("market"));
    // Filter 1 makes the export write an .xlsx file, so "market" becomes "market.xlsx". The two
    // rows read back are the header and the single 市场部 contact.
    w.filter = 1;
    w.Tree().ExportContacts(w.Tree().topLevelItem(1));   // the group 市场部
    EXPECT_EQ(w.told.last(), QStringLiteral("提示|文件导出成功！"));
    TSheetRows rows;
    ASSERT_TRUE(ReadSheet(out.file(QStringLiteral("market.xlsx")), rows, nullptr));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[1][0], QStringLiteral("王五"));
}

TEST(PhoneBookPages, ExtensionListSortsExportsAndClears)
{
    TBookCopy w(47540);
    ASSERT_TRUE(w.window);
    EXPECT_EQ(MenuTexts(w.Agents().Menu()), (QStringList{QStringLiteral("分机模板"), QStringLiteral("导入分机列表"), QStringLiteral("导出分机列表"), QStringLiteral("清空分机列表")}));
    w.openPath = Sheets("agent.xlsx");
    w.Agents().ImportAgents();
    ASSERT_EQ(w.Agents().topLevelItemCount(), 2);
    EXPECT_EQ(w.Agents().topLevelItem(0)->text(2), QStringLiteral("张三"));

    // A first click on a column sorts it ascending, and a second click on the same column reverses
    // the order.
    w.Agents().SortByColumn(1);   // 部门 ascending, then reversed by a second click
    const QString firstAscending = w.Agents().topLevelItem(0)->text(1);
    w.Agents().SortByColumn(1);
    EXPECT_NE(w.Agents().topLevelItem(0)->text(1), firstAscending);

    TempHome out;
    w.savePath = out.file(QStringLiteral("a.xls"));
    // With filter 0 the extension is appended even though the name already ends in it, so "a.xls"
    // is written as "a.xls.xls". The three rows are the header plus the two agents.
    w.filter = 0;
    w.Agents().ExportAgents();
    TSheetRows rows;
    ASSERT_TRUE(ReadSheet(out.file(QStringLiteral("a.xls.xls")), rows, nullptr));
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[1][0], w.Agents().topLevelItem(0)->text(1));   // in the order shown

    w.Agents().ClearAgents();
    // The clear action asks first, and the scripted yes lets it go on.
    EXPECT_EQ(w.asked.value(0), QStringLiteral("确定清空分机列表？"));
    EXPECT_EQ(w.told.last(), QStringLiteral("提示|分机列表清空成功！"));
    EXPECT_EQ(w.Agents().topLevelItemCount(), 0);
}

TEST(PhoneBookPages, SearchListsContactsAndOpensTheirNode)
{
    TBookCopy w(47550);
    ASSERT_TRUE(w.window);
    TLinkmanRow c = Row("测试员", "研发部", "平台组", "8001,0,");
    ASSERT_TRUE(w.Book().AddContact(c));
    w.window->show();
    // "CS" matches the local user "测试" and the contact: a separator row between.
    w.window->Search(QStringLiteral("CS"));
    QTreeWidget* list = w.window->SearchList();
    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(list->topLevelItem(1)->text(5), QStringLiteral("0"));
    QTreeWidgetItem* row = list->topLevelItem(2);
    EXPECT_EQ((QStringList{row->text(0), row->text(1), row->text(2), row->text(3), row->text(5)}),
              (QStringList{QStringLiteral("测试员"), QStringLiteral("研发部"), QStringLiteral("联系人"), QStringLiteral("平台组"), QStringLiteral("2")}));
    // By number too; opening the row shows the phone book with the contact selected.
    w.window->Search(QStringLiteral("8001"));
    ASSERT_EQ(list->topLevelItemCount(), 1);
    // Emitting itemActivated directly stands in for a double-click or Enter on the row.
    emit list->itemActivated(list->topLevelItem(0), 0);
    EXPECT_EQ(w.window->CurrentPage(), int(kPagePhoneBook));
    EXPECT_EQ(w.Tree().currentItem(), w.Tree().ContactNode(c.EmpID));
}

// A contact that holds more than a person may type (an imported one) keeps every
// field whole through the dialog, numbers too, also when a number is changed; a
// contact within the store's widths still bounds what is typed.
TEST(ContactDialog, EditingKeepsWhatTheContactHolds)
{
    TLinkmanRow held;
    // Every field is longer than the 20 characters the dialog's edits accept, which is checked at
    // the end of this test.
    held.EmpName = UnicodeToGbk(QString(25, QChar(0x5F20)));
    held.GroupName = UnicodeToGbk(QStringLiteral("研发部") + QString(27, QLatin1Char('g')));
    held.SmallGroup = UnicodeToGbk(QString(24, QLatin1Char('s')));
    held.EMail = QByteArray(50, 'm');
    held.Remark = UnicodeToGbk(QString(260, QChar(0x4E2D)));
    held.EmpSex = Gbk("未知");
    held.EmpBirth = "1985-03-12";
    // This number is longer than the 20 characters a person can type into the number entry.
    const QByteArray longNumber = "0101234567890123456789012"; // 25 digits
    struct Case {
        const char* name;
        QByteArray phone, saved;
    };
    const Case cases[] = {
        {"one number in the entry", longNumber, longNumber + ",0,"},
        {"numbers in the list", longNumber + ",1,13800138000,0,", longNumber + ",1,13800138000,0,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        held.EmpPhone = c.phone;
        TfrmLinkman dlg;
        dlg.SetContact(held, false, {QStringLiteral("研发部")}, {QStringLiteral("平台组")});
        // Takes the first row into the entry and adds it back unchanged, so the long number passes
        // through the entry's limit once.
        if (dlg.NumberList()->topLevelItemCount() > 0) { // change the long number without changing it
            dlg.EditRow(dlg.NumberList()->topLevelItem(0));
            dlg.AddNumber();
        }
        dlg.accept();
        ASSERT_EQ(dlg.result(), QDialog::Accepted);
        const TLinkmanRow back = dlg.Contact();
        EXPECT_EQ(back.EmpName, held.EmpName);
        EXPECT_EQ(back.GroupName, held.GroupName);
        EXPECT_EQ(back.SmallGroup, held.SmallGroup);
        EXPECT_EQ(back.EMail, held.EMail);
        EXPECT_EQ(back.Remark, held.Remark);
        EXPECT_EQ(back.EmpSex, held.EmpSex);
        EXPECT_EQ(back.EmpPhone, c.saved);
    }

    TfrmLinkman fresh;
    fresh.SetContact(TLinkmanRow{}, true, {QStringLiteral("研发部")}, {});
    // Thirty characters are typed into each edit of a new contact, and each edit keeps only 20.
    const QString typed(30, QLatin1Char('9'));
    for (QLineEdit* e :
         {fresh.NameEdit(), fresh.GroupBox()->lineEdit(), fresh.SubGroupBox()->lineEdit(), fresh.NumberEdit()}) {
        e->setText(typed);
        EXPECT_EQ(e->text().size(), 20) << e->objectName().toStdString();
    }
}

TEST(PhoneBookPages, Screenshots)
{
    // Runs only when QEM_SCREENSHOT_DIR is set, since Shot writes nothing otherwise.
    if (ScreenshotDir().isEmpty()) GTEST_SKIP() << "set QEM_SCREENSHOT_DIR to write the pictures";
    TBookCopy w(47560);
    ASSERT_TRUE(w.window);
    ASSERT_TRUE(w.Book().ImportContacts(Sheets("linkman.xls")).Ok);
    ASSERT_TRUE(w.Book().ImportAgents(Sheets("agent.xls")).Ok);
    w.window->show();
    w.window->ShowPage(kPagePhoneBook);
    w.Tree().expandAll();
    w.Tree().setCurrentItem(w.Contact("李四"));
    QApplication::processEvents();
    Shot(*w.window, "main-window-phonebook");
    w.window->ShowPage(kPageExtensions);
    QApplication::processEvents();
    Shot(*w.window, "main-window-extensions");

    TfrmLinkman dlg;
    // The contact node's kDataRole holds the contact's id, which is used here to look up the
    // stored row.
    dlg.SetContact(*w.Book().Find(w.Contact("李四")->data(0, TPhoneBookTree::kDataRole).toLongLong()), false,
                   {QStringLiteral("研发部"), QStringLiteral("市场部")}, {QStringLiteral("平台组"), QStringLiteral("测试组"), QStringLiteral("华东")});
    dlg.show();
    QApplication::processEvents();
    Shot(dlg, "phonebook-contact-dialog");
}

} // namespace
} // namespace qem::test
