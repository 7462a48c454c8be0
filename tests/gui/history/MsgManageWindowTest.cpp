// SPDX-License-Identifier: GPL-3.0-or-later
// TFrm_MsgManage over a running copy's store: the tree of conversations, presets,
// paging, the search with its refusal, deleting behind the question, exporting,
// and a picture of the window.
#include <gtest/gtest.h>

#include "base/app/TQemCore.h"
#include "base/text/Gbk.h"
#include "base/text/StoredText.h"
#include "gui/chat/TMessageView.h"
#include "gui/history/TFrm_MsgManage.h"
#include "support/ScriptedPrompts.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimeEdit>
#include <QTreeWidget>

#include <memory>

using namespace qem;
using namespace qem::test;

namespace {
// Li and Wang are the two colleagues the tests open or search by key; the third colleague is only
// ever seen in the tree.
const QByteArray kLi = "0C0000000002";
const QByteArray kWang = "0C0000000003";

// Builds a running copy whose store is filled directly, without any network traffic. It then
// scripts every prompt, so questions, notices and the save dialog are answered from the fields
// below.
class MsgManageWindow : public ::testing::Test {
protected:
    TempHome home;
    std::unique_ptr<TQemCore> core;
    std::unique_ptr<TFrm_MsgManage> window;
    // Stands in for the window's dialogs; SetUp gives it a Respond function that reads the fields
    // that follow.
    TScriptedPrompts prompts;
    QStringList asked, notices;
    QString exportTo;
    QString exportFilter = TFrm_MsgManage::ExportFilters().at(2); // GBK, CR LF
    // The reply to every question asked through the prompts; a test sets it to false to see a
    // refusal.
    bool answer = true;

    void SetUp() override
    {
        TQemOptions o;
        o.Home = home.path();
        o.Ip = QStringLiteral("127.255.255.2");
        o.UserKey = "0C0000000001";
        o.Name = Utf8("张三");
        o.Presence = false;
        core = std::make_unique<TQemCore>(o);
        QString error;
        ASSERT_TRUE(core->Start(&error)) << error.toStdString();
        TDMOperate& dm = core->Store();
        struct User {
            QByteArray key;
            const char* name;
            const char* group;
        };
        // Wang has an empty group, so the tree files him under the ungrouped folder; the other two
        // each get a department folder.
        for (const User& u : {User{kLi, "李四", "研发部"}, User{kWang, "王五", ""}, User{"0C0000000004", "赵六", "市场部"}}) {
            TUserRow row;
            row.UserMac = u.key;
            row.UserName = Gbk(u.name);
            row.UserGroup = Gbk(u.group);
            row.UserHead = "5";
            ASSERT_TRUE(dm.SaveUser(row, {}, false));
        }
        // G2 is saved and then marked deleted, so it is listed under the deleted-groups folder
        // rather than under the groups folder.
        for (const auto& [id, name, discussion, gone] :
             {std::tuple{"G1", "项目群", false, false}, std::tuple{"G2", "旧群", false, true},
              std::tuple{"D1", "午饭讨论", true, false}}) {
            TGroupRow g;
            g.GroupID = id;
            g.GroupName = Gbk(name);
            ASSERT_TRUE(discussion ? dm.SaveDiscussionGroup(g) : dm.SaveGroup(g));
            if (gone) {
                ASSERT_TRUE(dm.MarkGroupDeleted(id));
            }
        }
        // Every message falls on this day, so the default search range, which starts today, finds
        // none of them until searchEverything widens it.
        const QDateTime base(QDate(2026, 3, 2), QTime(9, 30, 0));
        // Even i are Zhang San's own messages, marked read; odd i are Li's, marked unread. That
        // gives 18 read rows, numbered 1, 3, … 35, so 第34条 is unread.
        for (int i = 0; i < 35; ++i)
            add(0, kLi, Gbk("李四"), i % 2 ? Gbk("李四") : Gbk("张三"),
                Gbk("第") + QByteArray::number(i + 1) + Gbk("条消息"), base.addSecs(i * 60), i % 2 ? 0 : 1);
        add(1, "G1", Gbk("项目群"), Gbk("王五"), Gbk("周报请今天交"), base.addSecs(3000));
        add(2, "D1", Gbk("午饭讨论"), Gbk("赵六"), Gbk("周报写完去吃饭"), base.addSecs(3100));
        // SearchingPagingAndExporting expects this three-byte tail to come out as 周报[表情] in the
        // export. This is the third 周报 hit, after the group and the discussion message.
        add(0, kWang, Gbk("王五"), Gbk("张三"),
            Gbk("周报")
                + QByteArray("\0"
                             "3"
                             "\0",
                             3),
            base.addSecs(3200));

        window = std::make_unique<TFrm_MsgManage>(*core);
        // A save request gets a path only when exportTo is set; otherwise the reply carries no
        // paths.
        prompts.Respond = [this](const TPromptRequest& r) {
            TPromptAnswer reply;
            if (r.Type == TPromptType::Ask) {
                asked << r.Text;
                reply.Yes = answer;
            } else if (r.Type == TPromptType::Tell) {
                notices << r.Text;
            } else if (r.Type == TPromptType::SaveFile && !exportTo.isEmpty()) {
                reply.Paths = {exportTo};
                reply.Filter = exportFilter;
            }
            return reply;
        };
    }
    void TearDown() override
    {
        window.reset();
        core->Close();
    }
    // kind picks the table: 0 for a colleague, 1 for a group, 2 for a discussion group. Any failed
    // insert fails the test at once.
    void add(int kind, const QByteArray& key, const QByteArray& name, const QByteArray& sender, const QByteArray& text,
             const QDateTime& when, int isRead = 1)
    {
        TMessageEntry e;
        e.Key = key;
        e.Name = name;
        e.SendName = sender;
        e.IsRead = isRead;
        e.SendDate = when;
        e.StoredText = EncodeStoredText(text);
        e.Font.FontName = Gbk("宋体");
        e.Font.FontSize = 10;
        TDMOperate& dm = core->Store();
        ASSERT_TRUE(kind == 0 ? dm.AddUserMessage(e) : kind == 1 ? dm.AddGroupMessage(e) : dm.AddDiscussionMessage(e));
    }
    QStringList topLevel() const
    {
        QStringList texts;
        for (int i = 0; i < window->Tree()->topLevelItemCount(); ++i) texts << window->Tree()->topLevelItem(i)->text(0);
        return texts;
    }
    // Covers all of 2026, so every stored message is inside the date range and only the text
    // filters.
    void searchEverything(const QString& text)
    {
        window->BeginDate()->setDate(QDate(2026, 1, 1));
        window->EndDate()->setDate(QDate(2026, 12, 31));
        window->TextEdit()->setText(text);
        window->Search();
    }
};

TEST_F(MsgManageWindow, TheTreeListsEveryConversationInItsFolder)
{
    window->ShowWindow();
    const QString separator = QStringLiteral("----------------------");
    // The separators split the colleague folders from the group folders and from the discussion
    // folders, so later indexes are fixed: 2 is 研发部, 5 is the deleted groups and 7 the discussion
    // groups.
    EXPECT_EQ(topLevel(),
              (QStringList{Utf8("市场部"), Utf8("未分组"), Utf8("研发部"), separator, Utf8("我的群"),
                           Utf8("已删除的群"), separator, Utf8("我的讨论组"), Utf8("已退出的讨论组")}));
    QTreeWidgetItem* rd = window->Tree()->topLevelItem(2);
    ASSERT_EQ(rd->childCount(), 1);
    EXPECT_EQ(rd->child(0)->text(0), Utf8("李四(0C0000000002)"));
    EXPECT_EQ(window->Tree()->topLevelItem(5)->child(0)->text(0), Utf8("旧群(G2)"));
    EXPECT_EQ(window->Tree()->topLevelItem(7)->child(0)->text(0), Utf8("午饭讨论(D1)"));
    EXPECT_EQ(window->BeginTime()->time(), QTime(0, 0));
    EXPECT_EQ(window->BeginDate()->date(), QDate::currentDate());

    // A folder opens and closes; a separator takes no selection; a conversation opens.
    window->OpenNode(rd);
    EXPECT_TRUE(rd->isExpanded());
    // Opening a conversation fills the caption and the page label. The discussion has one message,
    // so it shows one page.
    window->OpenNode(window->Tree()->topLevelItem(7)->child(0));
    EXPECT_EQ(window->CaptionLabel()->text(), Utf8("  在 [午饭讨论] 讨论组的聊天记录"));
    EXPECT_EQ(window->PageLabel()->text(), Utf8("第1页/共1页"));
}

TEST_F(MsgManageWindow, APresetOpensTheConversationOnItsLastPage)
{
    // Preset shows the window itself, selects the matching tree node and jumps to the last page.
    window->Preset(kLi, Gbk("李四"), TConversationKind::User);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->CaptionLabel()->text(), Utf8("  与 [李四] 的聊天记录"));
    EXPECT_EQ(window->PageLabel()->text(), Utf8("第1页/共1页")); // 18 read rows of 35
    ASSERT_NE(window->Tree()->currentItem(), nullptr);
    EXPECT_EQ(window->Tree()->currentItem()->text(0), Utf8("李四(0C0000000002)"));
    EXPECT_TRUE(window->View()->toPlainText().contains(Utf8("第35条消息")));
    EXPECT_FALSE(window->View()->toPlainText().contains(Utf8("第34条消息"))); // unread

    // The question comes first; "no" deletes nothing.
    answer = false;
    // The question is asked before anything is deleted, so with a "no" answer the page count stays
    // at 1.
    window->DeletePage();
    EXPECT_EQ(asked, QStringList{Utf8("确定删除该页记录？")});
    EXPECT_EQ(window->Service().Pages(), 1);
    answer = true;
    // Removing the only page leaves no pages, so the label reads page 0 of 0.
    window->DeletePage();
    EXPECT_EQ(window->PageLabel()->text(), Utf8("第0页/共0页"));
    EXPECT_TRUE(window->View()->toPlainText().trimmed().isEmpty());

    // Escape hides the window; it lives on.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Escape is sent straight to the window; the unique_ptr still owns it, so TearDown can reset
    // it.
    QApplication::sendEvent(window.get(), &escape);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(MsgManageWindow, SearchingPagingAndExporting)
{
    window->ShowWindow();
    window->BeginDate()->setDate(QDate(2026, 5, 1));
    // The end date is before the begin date, so Search gives only a notice; the caption is not
    // checked here.
    window->EndDate()->setDate(QDate(2026, 4, 1));
    window->Search();
    EXPECT_EQ(notices, QStringList{Utf8("开始时间不能大于结束时间，请重新输入！")});

    // The 18 hits match the 18 read rows; unread rows are neither shown nor found.
    searchEverything(Utf8("消息"));
    EXPECT_EQ(window->CaptionLabel()->text(), Utf8("  搜索到18条记录"));
    searchEverything(Utf8("周报"));
    EXPECT_EQ(window->CaptionLabel()->text(), Utf8("  搜索到3条记录"));
    const QString shown = window->View()->toPlainText();
    for (const char* heading : {"群[项目群]  王五", "讨论组[午饭讨论]  赵六", "张三 对 王五 说"})
        EXPECT_TRUE(shown.contains(Utf8(heading))) << heading;

    // The path has no extension, and the file is then read as found.txt, so the export adds the
    // extension. It writes with the GBK, CR LF filter.
    exportTo = home.file(QStringLiteral("found"));
    window->ExportAll();
    QFile f(home.file(QStringLiteral("found.txt")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains(Gbk("周报[表情]\r\n")));

    // An empty text with the full-year range gives a single page, which Page(0) leaves unchanged.
    searchEverything({});
    EXPECT_EQ(window->PageLabel()->text(), Utf8("第1页/共1页"));
    window->Page(0);   // already there: nothing changes
    EXPECT_EQ(window->PageLabel()->text(), Utf8("第1页/共1页"));
}

// A picture of the window with a mixed search result. Runs only when
// QEM_SCREENSHOT_DIR names the folder to write into.
TEST_F(MsgManageWindow, Screenshot)
{
    const QString out = qEnvironmentVariable("QEM_SCREENSHOT_DIR");
    if (out.isEmpty()) GTEST_SKIP() << "set QEM_SCREENSHOT_DIR to write the picture";
    QDir().mkpath(out);
    window->ShowWindow();
    // Opens the 市场部, 研发部, groups and discussion-groups folders so that the picture shows their
    // children.
    for (int i : {0, 2, 4, 7}) window->Tree()->topLevelItem(i)->setExpanded(true);
    searchEverything(Utf8("周报"));
    // Clears the selection so that the picture shows no highlighted conversation.
    window->Tree()->setCurrentItem(nullptr);
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->grab().save(QDir(out).filePath(QStringLiteral("message-manager.png"))));
}

} // namespace
