// SPDX-License-Identifier: GPL-3.0-or-later
// The group page, the group window and the group dialogs with running copies on
// loopback addresses under 127.255.255.255 (group chat goes by broadcast).
// Each test has ports of its own (tests of one program may run side by side):
// 25311 and up, three per test.
#include <gtest/gtest.h>

#include "base/groups/TGroupService.h"
#include "base/text/StoredText.h"
#include "gui/chat/TComposeEdit.h"
#include "gui/groups/GroupUserList.h"
#include "gui/groups/TGroupTree.h"
#include "gui/groups/TGroupWindows.h"
#include "gui/groups/TfrmCheckPwd.h"
#include "gui/groups/TfrmGroupMember.h"
#include "gui/groups/TfrmGroupTalk.h"
#include "gui/groups/TfrmNewGroup.h"
#include "gui/groups/TfrmShowGroupInfo.h"
#include "gui/share/TFrm_Share.h"
#include "gui/mainwin/MainWinSupport.h"
#include "gui/render/ViewTestSupport.h"
#include "gui/main/PageOrder.h"
#include "gui/main/THeadPictures.h"
#include "base/chat/MessageHtml.h"

#include <QThread>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QApplication>
#include <QToolButton>
#include <QTreeWidget>

using namespace qem;
using namespace qem::test;

namespace {


QString OutputDir() { return qEnvironmentVariable("QEM_SCREENSHOT_DIR"); }

void Shot(QWidget* w, const QString& name)
{
    if (OutputDir().isEmpty()) return;
    QDir().mkpath(OutputDir());
    QCoreApplication::processEvents();
    w->grab().save(OutputDir() + QLatin1Char('/') + name);
}

// Two copies that know each other, and a group made by the first with both.
struct TwoCopies {
    TCopy a;
    TCopy b;
    QByteArray id;
    explicit TwoCopies(quint16 port)
        : a(2, QStringLiteral("张伟"), port, true), b(3, QStringLiteral("李娜"), port, true) {}
    bool Start()
    {
        if (!a.started || !b.started) return false;
        if (!WaitUntil([&] {
                const TUserObject* u = a.core->Users().Find(TestKey(3));
                const TUserObject* v = b.core->Users().Find(TestKey(2));
                return u && u->Online && v && v->Online;
            }))
            return false;
        TGroupInfo info;
        info.GroupName = Gbk("研发中心");
        info.GroupNote = Gbk("本周五下午三点在三楼会议室评审新版本。");
        info.GroupOwnPWD = "owner1";
        info.GroupAdminPWD = "admin1";
        id = a.core->Groups()->CreateGroup(info, {TestKey(3)})->Info.GroupID;
        return WaitUntil([&] {
            const TGroupEntry* e = b.core->Groups()->Find(id);
            return e && e->Members.size() == 2 && a.core->Groups()->Find(id)->Members.size() == 2;
        });
    }
};

} // namespace

// The group window shows the bulletin, the members and what arrives; its sends
// are refused as hints (too long keeps the text; after leaving nothing goes).
TEST(GroupWindows, ChatMembersAndRefusals)
{
    TwoCopies t(25311);
    ASSERT_TRUE(t.Start());
    TGroupWindows windows(*t.b.core);
    TfrmGroupTalk* w = windows.Show(t.id);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("研发中心  群(") + QString::fromLatin1(t.id) + QLatin1Char(')'));
    EXPECT_EQ(w->Bulletin()->toPlainText(), QStringLiteral("本周五下午三点在三楼会议室评审新版本。"));
    EXPECT_EQ(w->MemberList()->topLevelItemCount(), 2);

    EXPECT_EQ(t.a.core->Groups()->SendChat(t.id, Gbk("大家好，今天下午评审。"), BuildFontInfo()),
              TGroupService::SendResult::Sent);
    ASSERT_TRUE(ViewShows(*w->View(), QStringLiteral("大家好，今天下午评审。")));
    // Shown at once: nothing is left unread or queued.
    EXPECT_TRUE(t.b.core->Groups()->TakeUnreadRows(t.id).empty());
    EXPECT_FALSE(t.b.core->Conversations().Unread().Contains(t.id));

    // 501 Chinese characters are 1002 bytes: refused, and the box keeps them.
    w->Compose()->setPlainText(QString(501, QChar(0x4E2D)));
    w->Send();
    EXPECT_EQ(w->LastHint(), QStringLiteral("消息内容过长，请分多次发送！"));
    EXPECT_EQ(w->Compose()->toPlainText().size(), 501);
    // 500 are exactly 1000 bytes: sent.
    w->Compose()->setPlainText(QString(500, QChar(0x4E2D)));
    w->Send();
    EXPECT_TRUE(w->Compose()->toPlainText().isEmpty());
    ASSERT_TRUE(WaitUntil([&] {
        const auto rows = t.a.core->Groups()->TakeUnreadRows(t.id);
        return !rows.empty() && DecodeStoredText(rows.back().SendMsg).size() == 1000;
    }));
    w->Compose()->setPlainText(QStringLiteral("收到"));
    w->Send();
    ASSERT_TRUE(ViewShows(*w->View(), QStringLiteral("收到")));
    EXPECT_TRUE(w->Compose()->toPlainText().isEmpty());

    // The strip's sharing button opens the one sharing window, again on a second click.
    auto* sharing = w->findChild<QToolButton*>(QStringLiteral("btnShare"));
    ASSERT_TRUE(sharing);
    sharing->click();
    sharing->click();
    int shown = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
        shown += qobject_cast<TFrm_Share*>(top) && top->isVisible();
    EXPECT_EQ(shown, 1);

    // A leaves: B's window drops its row.
    t.a.core->Groups()->Leave(t.id);
    ASSERT_TRUE(WaitUntil([&] { return w->MemberList()->topLevelItemCount() == 1; }));
}

// History: 31 rows of one day make two pages; the pane opens on the last one,
// which holds one message.
TEST(GroupWindows, HistoryPagesOfThirty)
{
    TwoCopies t(25321);
    ASSERT_TRUE(t.Start());
    for (int i = 1; i <= 31; ++i) {
        TMessageEntry e;
        e.SendName = Gbk("李娜");
        e.SendIP = "127.255.255.3";
        e.IsSend = 0;
        e.IsRead = 1;
        e.SendDate = QDateTime(QDate::currentDate(), QTime(8, 0)).addSecs(i);
        e.StoredText = EncodeStoredText("row " + QByteArray::number(i));
        e.Key = t.id;
        e.Name = Gbk("研发中心");
        ASSERT_TRUE(t.b.core->Store().AddGroupMessage(e));
    }
    TGroupWindows windows(*t.b.core);
    TfrmGroupTalk* w = windows.Show(t.id);
    const int width = w->width();
    w->ShowHistory(true);
    EXPECT_EQ(w->width(), width + 350 - 182);
    EXPECT_EQ(w->PageCount(), 2);
    EXPECT_EQ(w->Page(), 2);
    EXPECT_EQ(w->PageLabel()->text(), QStringLiteral("第2页/共2页"));
    ASSERT_TRUE(ViewShows(*w->HistoryView(), QStringLiteral("row 31")));
    EXPECT_FALSE(ViewText(*w->HistoryView()).contains(QStringLiteral("row 30")));
    w->ShowPage(1);
    EXPECT_EQ(w->PageLabel()->text(), QStringLiteral("第1页/共2页"));
    ASSERT_TRUE(ViewShows(*w->HistoryView(), QStringLiteral("row 30")));
    w->ShowHistory(false);
    EXPECT_EQ(w->width(), width);
}

// The group page lists "name(N)" with the members under it; the dialogs keep
// the local user in a new group and check roles by password.
TEST(GroupWindows, GroupPageAndDialogs)
{
    TwoCopies t(25331);
    ASSERT_TRUE(t.Start());
    THeadPictures heads(t.a.core->Paths().DataFolder() + QStringLiteral("/UserHead"));
    TGroupTree tree(*t.a.core, heads);
    ASSERT_EQ(tree.topLevelItemCount(), 1);
    EXPECT_EQ(tree.topLevelItem(0)->text(0), QStringLiteral("研发中心(2)"));
    TGroupInfo other;
    other.GroupName = Gbk("测试组");
    t.a.core->Groups()->CreateGroup(other, {});
    ASSERT_EQ(tree.topLevelItemCount(), 2);
    EXPECT_EQ(tree.topLevelItem(0)->text(0), QStringLiteral("测试组(1)"));   // GBK order: 测 B2E2 before 研 D1D0

    tree.ShowNewGroup();
    TfrmNewGroup* dlg = tree.NewGroupWindow();
    EXPECT_TRUE(dlg->IncludesSelf());
    EXPECT_EQ(dlg->NumberEdit()->text().size(), 20);
    QTreeWidgetItem* self = dlg->List()->RowOf(TestKey(2));
    ASSERT_TRUE(self);
    self->setCheckState(0, Qt::Unchecked);
    EXPECT_FALSE(dlg->IncludesSelf());
    self->setCheckState(0, Qt::Checked);
    EXPECT_TRUE(dlg->IncludesSelf());
    dlg->close();

    TfrmCheckPwd prompt(t.a.core->Groups()->Find(t.id)->Info);
    EXPECT_TRUE(prompt.MemberButton()->isChecked());
    EXPECT_FALSE(prompt.PasswordEdit()->isEnabled());
    prompt.AdminButton()->setChecked(true);
    EXPECT_TRUE(prompt.PasswordEdit()->isEnabled());
    prompt.PasswordEdit()->setText(QStringLiteral("admin1"));
    prompt.Confirm();
    EXPECT_EQ(prompt.Role(), kRoleAdmin);

    TfrmGroupMember members(*t.a.core, t.id, kRoleMember);
    EXPECT_FALSE(members.OkButton()->isEnabled());
    EXPECT_EQ(members.List()->CheckedKeys(), (QList<QByteArray>{TestKey(2), TestKey(3)}));
}

// The network group list counts each answer into the rows it names and leaves
// the other rows alone; no dialog of a group without passwords asks for a
// role, and a role proven once is kept while the group's window is open.
TEST(GroupWindows, NetworkListAndRememberedRoles)
{
    TwoCopies t(25351);
    ASSERT_TRUE(t.Start());
    TGroupService& g = *t.a.core->Groups();
    TGroupInfo open;
    open.GroupName = Gbk("开放组");
    const QByteArray free = g.CreateGroup(open, {})->Info.GroupID;

    TfrmShowGroupInfo list(*t.a.core);
    list.show();
    ASSERT_EQ(list.List()->topLevelItemCount(), 2);
    QTreeWidgetItem* first = list.List()->topLevelItem(0);
    QTreeWidgetItem* second = list.List()->topLevelItem(1);
    const int row = first->text(4).toLatin1() == t.id ? 0 : 1;
    ASSERT_TRUE(WaitUntil([&] { return list.List()->topLevelItem(row)->text(3) == QStringLiteral("2"); }));
    EXPECT_EQ(list.List()->topLevelItem(0), first); // the same rows, counted in place
    EXPECT_EQ(list.List()->topLevelItem(1), second);
    EXPECT_EQ(list.List()->topLevelItem(1 - row)->text(3), QStringLiteral("1"));
    list.close();

    // Answers the role prompt, if one comes, with the owner's password.
    int prompts = 0;
    auto answerPrompt = [&](const QString& password) {
        QTimer::singleShot(0, [&, password] {
            auto* prompt = qobject_cast<TfrmCheckPwd*>(QApplication::activeModalWidget());
            if (!prompt) return;
            ++prompts;
            if (password.isEmpty()) return prompt->reject();
            prompt->OwnerButton()->setChecked(true);
            prompt->PasswordEdit()->setText(password);
            prompt->Confirm();
        });
    };
    answerPrompt(QStringLiteral("owner1"));
    EXPECT_EQ(TfrmCheckPwd::AskFor(g, free), kRoleOwner);
    QCoreApplication::processEvents();
    EXPECT_EQ(prompts, 0);

    TGroupWindows windows(*t.a.core);
    TfrmGroupTalk* w = windows.Show(t.id);
    ASSERT_TRUE(w);
    answerPrompt(QStringLiteral("owner1"));
    EXPECT_EQ(TfrmCheckPwd::AskFor(g, t.id, w), kRoleOwner);
    EXPECT_EQ(prompts, 1);
    answerPrompt({});
    EXPECT_EQ(TfrmCheckPwd::AskFor(g, t.id, w), kRoleOwner); // no second prompt
    QCoreApplication::processEvents();
    EXPECT_EQ(prompts, 1);

    w->close(); // deletes itself: the proven role goes with it
    ASSERT_TRUE(WaitUntil([&] { return windows.Window(t.id) == nullptr; }));
    answerPrompt({});
    EXPECT_EQ(TfrmCheckPwd::AskFor(g, t.id), kRoleCancelled);
    EXPECT_EQ(prompts, 2);
}

// Pictures for a person to look at (QEM_SCREENSHOT_DIR): the group page of the
// main window, the group window with a conversation, the member dialog.
TEST(GroupWindows, Screenshots)
{
    if (OutputDir().isEmpty()) GTEST_SKIP() << "set QEM_SCREENSHOT_DIR to write the pictures";
    TwoCopies t(25341);
    ASSERT_TRUE(t.Start());
    TGroupInfo other;
    other.GroupName = Gbk("羽毛球俱乐部");
    t.a.core->Groups()->CreateGroup(other, {TestKey(3)});
    TfrmAO main(*t.a.core);
    main.Notifier()->SoundPlayer()->SetPlayer(QString());
    main.ShowPage(kPageGroups);
    main.show();
    auto* tree = main.findChild<TGroupTree*>();
    ASSERT_TRUE(tree);
    ASSERT_TRUE(WaitUntil([&] { return tree->topLevelItemCount() == 2 && tree->topLevelItem(1)->text(0).endsWith(QStringLiteral("(2)")); }));
    tree->expandAll();
    QThread::msleep(300);
    Shot(&main, QStringLiteral("group-page.png"));

    TGroupWindows windows(*t.b.core);
    TfrmGroupTalk* w = windows.Show(t.id);
    t.a.core->Groups()->SendChat(t.id, Gbk("各位，新版本的安装包已经放到共享目录了。"), BuildFontInfo());
    ASSERT_TRUE(ViewShows(*w->View(), QStringLiteral("安装包")));
    w->Compose()->setPlainText(QStringLiteral("好的，我下午装上试试。"));
    w->Send();
    ASSERT_TRUE(ViewShows(*w->View(), QStringLiteral("装上试试")));
    QThread::msleep(500);
    QCoreApplication::processEvents();
    Shot(w, QStringLiteral("group-talk.png"));

    TfrmGroupMember members(*t.a.core, t.id, kRoleOwner);
    members.show();
    QThread::msleep(200);
    Shot(&members, QStringLiteral("group-member.png"));
    main.TearDown();
}
