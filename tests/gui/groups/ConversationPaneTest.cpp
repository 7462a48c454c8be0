// SPDX-License-Identifier: GPL-3.0-or-later
// The conversation pane as the chat, group and discussion windows share it, with
// the three windows open at once on one copy; and the group windows closing under
// their own dialogs when the group is removed.
#include <gtest/gtest.h>

#include "base/groups/TGroupService.h"
#include "base/app/RecordRows.h"
#include "gui/capture/TCopyScreenForm.h"
#include "gui/capture/CaptureLogic.h"
#include "gui/chat/TComposeEdit.h"
#include "gui/chat/TMessageView.h"
#include "gui/chat/TfrmTalk.h"
#include "gui/conversation/TConversationPane.h"
#include "gui/groups/TGroupTree.h"
#include "gui/groups/TGroupWindows.h"
#include "gui/groupsend/TfrmGroupSend.h"
#include "gui/groups/TfrmBBS.h"
#include "gui/groups/TfrmCheckPwd.h"
#include "gui/groups/TfrmGroupInfo.h"
#include "gui/groups/TfrmGroupMember.h"
#include "gui/groups/TfrmGroupTalk.h"
#include "gui/main/THeadPictures.h"
#include "gui/mainwin/MainWinSupport.h"
#include "gui/render/ViewTestSupport.h"
#include "base/text/StoredText.h"
#include "gui/widgets/TfrmDlg.h"
#include "support/ScriptedPrompts.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QToolButton>

#include <span>

using namespace qem;
using namespace qem::test;

namespace {

// Two copies that know each other; A holds a group and a discussion group of both.
struct Colleagues {
    TCopy a;
    TCopy b;
    explicit Colleagues(quint16 port) : a(2, QStringLiteral("张伟"), port, true), b(3, QStringLiteral("李娜"), port, true) {}
    bool Start()
    {
        if (!a.started || !b.started) return false;
        return WaitUntil([&] {
            const TUserObject* u = a.core->Users().Find(TestKey(3));
            const TUserObject* v = b.core->Users().Find(TestKey(2));
            return u && u->Online && v && v->Online;
        });
    }
    // A new group (or discussion group) of A with B, once both copies hold it.
    QByteArray NewGroup(bool discussion)
    {
        QByteArray id;
        if (discussion) {
            id = a.core->Groups()->CreateDiscussion(Gbk("方案讨论"), {TestKey(3)})->Info.GroupID;
        } else {
            TGroupInfo info;
            info.GroupName = Gbk("研发中心");
            info.GroupOwnPWD = "owner1";
            info.GroupAdminPWD = "admin1";
            id = a.core->Groups()->CreateGroup(info, {TestKey(3)})->Info.GroupID;
        }
        const bool both = WaitUntil([&] {
            const TGroupEntry* e = b.core->Groups()->Find(id);
            return e && e->Active() && e->Members.size() == 2 && a.core->Groups()->Find(id)->Members.size() == 2;
        });
        return both ? id : QByteArray();
    }
    // A takes B out of the group: B's copy gets the removal.
    void RemoveB(const QByteArray& id, bool discussion)
    {
        if (discussion) a.core->Groups()->ApplyDiscussionMembers(a.core->Groups()->Find(id)->Info, {}, {TestKey(3)});
        else a.core->Groups()->ChangeMembers(id, {}, {TestKey(3)});
    }
};

const QStringList kSharedTools = {QStringLiteral("字体设置"), QStringLiteral("发送表情"), QStringLiteral("发送图片"),
                                  QStringLiteral("截取屏幕图像"), QStringLiteral("查看聊天记录")};

// The shared tools of a pane's row, in their order (a window's own left out).
QStringList SharedTools(const TConversationPane& pane)
{
    QStringList tips;
    for (const QToolButton* b : pane.Tools())
        if (kSharedTools.contains(b->toolTip()) && b->isVisibleTo(b->window())) tips.append(b->toolTip());
    return tips;
}

QStringList MenuItems(const QMenu* menu)
{
    QStringList items;
    for (const QAction* a : menu->actions())
        if (!a->isSeparator()) items.append(a->text());
    return items;
}

// Selects a part of the capture window and sends it.
void SendCapture(TCopyScreenForm* capture)
{
    for (auto [type, at] : {std::pair{QEvent::MouseButtonPress, QPoint(100, 100)},
                            std::pair{QEvent::MouseMove, QPoint(200, 180)},
                            std::pair{QEvent::MouseButtonRelease, QPoint(200, 180)}}) {
        QMouseEvent e(type, at, capture->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(capture, &e);
    }
    capture->SendCapture();
}

} // namespace

// A chat, a group and a discussion window open at once (and the group send
// window): one tool row, one view menu, settings chosen in one window shown in
// all, and each window's capture in its own compose box.
TEST(ConversationPane, ChatGroupAndDiscussionWindowsShareOnePane)
{
    Colleagues t(25711);
    ASSERT_TRUE(t.Start());
    const QByteArray group = t.NewGroup(false);
    const QByteArray discussion = t.NewGroup(true);
    ASSERT_FALSE(group.isEmpty());
    ASSERT_FALSE(discussion.isEmpty());
    TGroupWindows windows(*t.a.core);
    auto* chat = new TfrmTalk(*t.a.core, TestKey(3));
    chat->setAttribute(Qt::WA_DeleteOnClose);
    chat->show();
    TfrmGroupTalk* groupWindow = windows.Show(group);
    TfrmBBS* discussionWindow = windows.ShowDiscussion(discussion);
    ASSERT_TRUE(groupWindow);
    ASSERT_TRUE(discussionWindow);
    TScriptedPrompts prompts; // every question answered yes
    prompts.Respond = [](const TPromptRequest&) { return TPromptAnswer{true, {}, {}}; };
    TfrmGroupSend groupSend(*t.a.core);
    groupSend.ShowWindow();
    const struct {
        const char* Name;
        QWidget* Window;
        TConversationPane* Pane;
    } all[] = {{"chat", chat, chat->Pane()},
               {"group", groupWindow, groupWindow->Pane()},
               {"discussion", discussionWindow, discussionWindow->Pane()},
               {"group send", &groupSend, groupSend.Pane()}};
    const auto conversations = std::span(all).first(3);

    // One tool row: the shared tools in one order, the history button last (group
    // send has no history); each window adds its own tools (shake, files, ...).
    for (const auto& w : conversations) EXPECT_EQ(SharedTools(*w.Pane), kSharedTools) << w.Name;
    EXPECT_EQ(SharedTools(*groupSend.Pane()), kSharedTools.first(4));

    // The send mode chosen in the group window, then the font as a window stores it:
    // every open window shows them at once.
    groupWindow->Pane()->SendModeActions()[1]->trigger();
    TStoreFont font = t.a.core->Settings().Font;
    font.FontSize = 16;
    font.Bold = true;
    ASSERT_TRUE(t.a.core->SetComposeFont(font));
    for (const auto& w : all) {
        SCOPED_TRACE(w.Name);
        EXPECT_EQ(w.Pane->SendType(), 0);
        EXPECT_EQ(w.Pane->Compose()->SendType(), 0);
        EXPECT_TRUE(w.Pane->SendModeActions()[1]->isChecked());
        EXPECT_FALSE(w.Pane->SendModeActions()[0]->isChecked());
        EXPECT_EQ(w.Pane->Compose()->font().pointSize(), 16);
        EXPECT_TRUE(w.Pane->Compose()->font().bold());
    }
    discussionWindow->Pane()->SendModeActions()[0]->trigger();
    EXPECT_EQ(t.a.core->Settings().SendType, 1);
    for (const auto& w : all) EXPECT_EQ(w.Pane->Compose()->SendType(), 1) << w.Name;

    // The view menu: copy, select all and clear everywhere; on a picture also
    // "save as" and "add to my emoticons".
    const QString picture = t.a.home.path() + QStringLiteral("/shot.png");
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(picture));
    for (const auto& w : conversations) {
        SCOPED_TRACE(w.Name);
        w.Pane->ShowViewMenu(w.Pane->View(), QPoint(50, 50), QString());
        ASSERT_TRUE(w.Pane->LastViewMenu());
        EXPECT_EQ(MenuItems(w.Pane->LastViewMenu()),
                  (QStringList{QStringLiteral("复制"), QStringLiteral("全选"), QStringLiteral("清空")}));
        w.Pane->LastViewMenu()->close();
        w.Pane->ShowViewMenu(w.Pane->View(), QPoint(50, 50), picture);
        EXPECT_EQ(MenuItems(w.Pane->LastViewMenu()),
                  (QStringList{QStringLiteral("复制"), QStringLiteral("全选"), QStringLiteral("清空"),
                               QStringLiteral("图片另存为..."), QStringLiteral("添加自定义表情")}));
        w.Pane->LastViewMenu()->close();
    }

    // A capture started from each window lands in that window's compose box only.
    for (const auto& w : all) {
        SCOPED_TRACE(w.Name);
        for (const auto& o : all) o.Pane->Compose()->clear();
        qobject_cast<QToolButton*>(w.Pane->CaptureButton())->click();
        ASSERT_TRUE(WaitUntil([] { return TCopyScreenForm::Current() != nullptr; }));
        QPointer<TCopyScreenForm> capture = TCopyScreenForm::Current();
        SendCapture(capture);
        ASSERT_TRUE(WaitUntil([&] { return capture.isNull(); }));
        for (const auto& o : all)
            EXPECT_EQ(o.Pane->Compose()->PictureNumbers().size(), o.Pane == w.Pane ? 1 : 0) << "in " << o.Name;
    }

    chat->close();
    windows.CloseAll();
}

// A removal of the group arriving while one of the window's modal dialogs is open
// closes the dialog first and then the window, which goes away once the dialog's
// event loop has returned.
TEST(ConversationPane, RemovalWhileADialogIsOpenClosesTheDialogThenTheWindow)
{
    Colleagues t(25714);
    ASSERT_TRUE(t.Start());
    TGroupWindows windows(*t.b.core);
    // The dialog to be open when the removal comes: the role prompt is passed as a
    // member on the way to the details and member dialogs.
    const struct {
        const char* Name;
        bool Discussion;
        std::function<void(TGroupWindowBase*)> Open;
        std::function<bool(QWidget*)> IsTarget;
    } cases[] = {
        {"role prompt", false, [](TGroupWindowBase* w) { w->findChild<QToolButton*>(QStringLiteral("btnDetails"))->click(); },
         [](QWidget* m) { return qobject_cast<TfrmCheckPwd*>(m) != nullptr; }},
        {"details", false, [](TGroupWindowBase* w) { w->findChild<QToolButton*>(QStringLiteral("btnDetails"))->click(); },
         [](QWidget* m) { return qobject_cast<TfrmGroupInfo*>(m) != nullptr; }},
        {"members", false, [](TGroupWindowBase* w) { w->findChild<QToolButton*>(QStringLiteral("btnMembers"))->click(); },
         [](QWidget* m) { return qobject_cast<TfrmGroupMember*>(m) != nullptr; }},
        {"picture file", false, [](TGroupWindowBase* w) { w->Pane()->ChoosePicture(); },
         [](QWidget* m) { return qobject_cast<QFileDialog*>(m) != nullptr; }},
        {"leave question", true, [](TGroupWindowBase* w) { w->findChild<QToolButton*>(QStringLiteral("btnQuit"))->click(); },
         [](QWidget* m) { return qobject_cast<TfrmDlg*>(m) != nullptr; }},
        {"discussion picture file", true, [](TGroupWindowBase* w) { w->Pane()->ChoosePicture(); },
         [](QWidget* m) { return qobject_cast<QFileDialog*>(m) != nullptr; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QByteArray id = t.NewGroup(c.Discussion);
        ASSERT_FALSE(id.isEmpty());
        TGroupWindowBase* opened = nullptr;
        if (c.Discussion) opened = windows.ShowDiscussion(id);
        else opened = windows.Show(id);
        ASSERT_TRUE(opened);
        QPointer<TGroupWindowBase> window(opened);
        QPointer<QWidget> dialog;
        bool removalSent = false;
        // Watches the modal dialogs from inside their event loops.
        QTimer watch;
        watch.setInterval(10);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || removalSent) return;
            if (c.IsTarget(modal)) {
                dialog = modal;
                removalSent = true;
                t.RemoveB(id, c.Discussion);
            } else if (auto* prompt = qobject_cast<TfrmCheckPwd*>(modal)) {
                prompt->Confirm();   // as a member
            }
        });
        watch.start();
        // Returns once the dialogs have ended.
        c.Open(window);
        watch.stop();
        EXPECT_TRUE(removalSent);
        EXPECT_TRUE(dialog.isNull() || !dialog->isVisible());
        ASSERT_TRUE(WaitUntil([&] { return window.isNull(); }));
        EXPECT_EQ(c.Discussion ? static_cast<QWidget*>(windows.Discussion(id)) : windows.Window(id), nullptr);
    }
}

// The group page's menu reaches the colleague's details, group send and the
// settings; group send opened from it takes the chosen group's online colleagues.
TEST(ConversationPane, GroupPageMenuAndGroupSendChoice)
{
    Colleagues t(25717);
    ASSERT_TRUE(t.Start());
    const QByteArray id = t.NewGroup(false);
    ASSERT_FALSE(id.isEmpty());
    THeadPictures heads(t.a.core->Paths().DataFolder() + QStringLiteral("/UserHead"));
    TGroupTree tree(*t.a.core, heads);
    tree.show();
    QTreeWidgetItem* group = tree.GroupNode(id);
    ASSERT_TRUE(group);
    group->setExpanded(true);
    QTreeWidgetItem* member = nullptr;
    for (int i = 0; i < group->childCount(); ++i)
        if (group->child(i)->text(0) == QStringLiteral("李娜")) member = group->child(i);
    ASSERT_TRUE(member);

    const QStringList memberMenu = MenuItems(tree.MenuFor(member));
    for (const QString& item : {QStringLiteral("好友信息"), QStringLiteral("群发文件"), QStringLiteral("系统设置")})
        EXPECT_TRUE(memberMenu.contains(item)) << item.toStdString();
    QByteArray infoFor;
    int groupSends = 0, settings = 0;
    QObject::connect(&tree, &TGroupTree::userInfoRequested, [&](const QByteArray& key) { infoFor = key; });
    QObject::connect(&tree, &TGroupTree::groupSendRequested, [&] { ++groupSends; });
    QObject::connect(&tree, &TGroupTree::settingsRequested, [&] { ++settings; });
    for (QAction* a : tree.MenuFor(member)->actions())
        if (a->text() == QStringLiteral("好友信息") || a->text() == QStringLiteral("系统设置")) a->trigger();
    EXPECT_EQ(infoFor, TestKey(3));
    EXPECT_EQ(settings, 1);
    for (QAction* a : tree.MenuFor(group)->actions())
        if (a->text() == QStringLiteral("群发文件")) a->trigger();
    EXPECT_EQ(groupSends, 1);

    // The choice group send takes: the member, or the group's online colleagues.
    tree.setCurrentItem(member);
    EXPECT_EQ(tree.SelectedColleagues(), QList<QByteArray>{TestKey(3)});
    tree.setCurrentItem(group);
    EXPECT_EQ(tree.SelectedColleagues(), QList<QByteArray>{TestKey(3)});
    TfrmGroupSend groupSend(*t.a.core);
    groupSend.ShowWindow();
    groupSend.Preselect(tree.SelectedColleagues());
    EXPECT_EQ(groupSend.SelectedKeys(), QList<QByteArray>{TestKey(3)});
}

// A group window opened again shows the last ten messages of the history greyed,
// above a line, and the new ones below it as usual.
TEST(ConversationPane, ReopenedConversationShowsItsLastTenMessagesGreyed)
{
    Colleagues t(25720);
    ASSERT_TRUE(t.Start());
    const QByteArray id = t.NewGroup(false);
    ASSERT_FALSE(id.isEmpty());
    for (int i = 1; i <= 12; ++i) {
        TMessageEntry e;
        e.SendName = Gbk("李娜");
        e.SendIP = "127.255.255.3";
        e.IsSend = 0;
        e.IsRead = 1;
        e.SendDate = QDateTime(QDate::currentDate(), QTime(8, 0)).addSecs(i);
        e.StoredText = EncodeStoredText("earlier " + QByteArray::number(i));
        e.Key = id;
        e.Name = Gbk("研发中心");
        ASSERT_TRUE(t.a.core->Store().AddGroupMessage(e));
    }
    TGroupWindows windows(*t.a.core);
    TfrmGroupTalk* w = windows.Show(id);
    ASSERT_TRUE(w);
    ASSERT_TRUE(ViewShows(*w->View(), QStringLiteral("earlier 12")));
    const QString shown = ViewText(*w->View());
    EXPECT_TRUE(shown.contains(QStringLiteral("earlier 3")));
    EXPECT_FALSE(shown.contains(QStringLiteral("earlier 2"))); // rows 1 and 2 stay in the history
    EXPECT_TRUE(w->View()->toHtml().contains(QStringLiteral("#a0a0a0"), Qt::CaseInsensitive));

    ASSERT_EQ(t.b.core->Groups()->SendChat(id, Gbk("新消息"), BuildFontInfo()), TGroupService::SendResult::Sent);
    ASSERT_TRUE(ViewShows(*w->View(), QStringLiteral("新消息")));
    EXPECT_GT(ViewText(*w->View()).indexOf(QStringLiteral("新消息")),
              ViewText(*w->View()).indexOf(QStringLiteral("earlier 12")));
    windows.CloseAll();
}
