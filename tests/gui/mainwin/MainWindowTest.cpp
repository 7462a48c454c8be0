// SPDX-License-Identifier: GPL-3.0-or-later
// The main window over a running copy: creation, the page strip, the user tree,
// waiting messages, search, status, signature and leaving.
#include "MainWinSupport.h"

#include "base/app/RecordRows.h"
#include "base/chat/ChatText.h"
#include "base/protocol/Records.h"
#include "gui/main/PageOrder.h"
#include "gui/main/THeadPictures.h"
#include "gui/main/TPageStrip.h"
#include "gui/main/TUserTree.h"
#include "gui/chat/TChatWindows.h"
#include "gui/chat/TfrmTalk.h"
#include "gui/main/TTalkWindowsHook.h"
#include "gui/main/TfrmUserInfo.h"
#include "gui/widgets/TfrmPopNotice.h"

#include <QAction>
#include <QCursor>
#include <QScreen>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeWidget>

using namespace qem;
using namespace qem::test;

namespace {
// Lists the page numbers of the buttons that are not hidden, sorted by their y coordinate, so a
// test can compare what is laid out on screen with the strip's own Order(). A hidden button leaves
// its page out of the result.
QList<int> PagesTopToBottom(TPageStrip* strip)
{
    QList<TPageButton*> buttons;
    for (TPageButton* b : strip->Buttons())
        if (!b->isHidden()) buttons << b;
    // std::sort is not stable, so two buttons at the same y would come out in an unspecified
    // order. The assertions that use this list expect each button to sit on its own row.
    std::sort(buttons.begin(), buttons.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
    QList<int> pages;
    for (TPageButton* b : buttons) pages << b->Page();
    return pages;
}

// Builds a mouse event at a global point, mapped into the target's local coordinates, and delivers
// it with sendEvent. The widget has therefore handled it before the next line runs.
void SendMouse(QWidget* target, QEvent::Type type, const QPoint& global, Qt::MouseButtons buttons)
{
    // Move events carry Qt::NoButton as their triggering button, while presses and releases name
    // the left button. `buttons` is the held-button state, which callers pass as NoButton on
    // release.
    QMouseEvent e(type, QPointF(target->mapFromGlobal(global)), QPointF(global),
                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &e);
}

// Presses on the page button, moves in steps and releases at `to` (global).
void Drag(TPageStrip* strip, int page, const QPoint& to)
{
    // Every event of the drag goes to the pressed button, as the button that got the press would
    // receive them under Qt's mouse grab.
    TPageButton* b = strip->Button(page);
    const QPoint from = b->mapToGlobal(b->rect().center());
    SendMouse(b, QEvent::MouseButtonPress, from, Qt::LeftButton);
    // A 6-pixel step near the press point comes before the jump to `to`, so the button sees
    // movement starting at the press before the far move.
    SendMouse(b, QEvent::MouseMove, from + QPoint(0, 6), Qt::LeftButton);
    SendMouse(b, QEvent::MouseMove, to, Qt::LeftButton);
    // The release reports no held buttons, because nothing is held once it has been handled.
    SendMouse(b, QEvent::MouseButtonRelease, to, Qt::NoButton);
}

// Gives the global centre of a page's button, used as the drop point of a drag.
QPoint CentreOf(TPageStrip* strip, int page)
{
    TPageButton* b = strip->Button(page);
    return b->mapToGlobal(b->rect().center());
}

// Sends a press and a release for each character, with key code 0 and the character as the event's
// text. Whatever the widget does with a character, it must do it from that text, for example the
// search box dropping spaces.
void TypeInto(QWidget* w, const QString& text)
{
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}

// Only a press is sent, with no release. The Return and Escape checks below need the widget to act
// on the press alone.
void PressKey(QWidget* w, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

// Column 0 of each top-level item, in tree order.
QStringList TopLevelTexts(QTreeWidget* tree)
{
    QStringList texts;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) texts << tree->topLevelItem(i)->text(0);
    return texts;
}

// Pixmaps are converted to one ARGB32 format, so equal QImages mean equal pixels and not merely
// equal formats.
QImage Image(const QPixmap& p) { return p.toImage().convertToFormat(QImage::Format_ARGB32); }

} // namespace

TEST(MainWindow, FreshFolderShowsTheLocalUserWithPagesInNumberOrder)
{
    // Presence is off, so this copy hears no one else and its tree starts with the local user
    // only.
    TWindowCopy c(2, Utf8("张三"), 47100, false);
    ASSERT_TRUE(c.started) << qPrintable(c.error);
    TfrmAO& w = *c.window;
    w.FirstShow();
    // The offscreen desktop has no tray: the window must be there to be found.
    EXPECT_FALSE(w.HasTray());
    EXPECT_TRUE(w.isVisible());

    // Page number 5 has no button. The default order is the other six pages in ascending number
    // order.
    EXPECT_EQ(w.PageStrip()->Order(), (QList<int>{1, 2, 3, 4, 6, 7}));
    EXPECT_EQ(PagesTopToBottom(w.PageStrip()), (QList<int>{1, 2, 3, 4, 6, 7}));
    EXPECT_EQ(w.CurrentPage(), kPageFriends);
    EXPECT_TRUE(w.PageStrip()->Button(kPageFriends)->isChecked());
    EXPECT_EQ(w.PageCaption(kPageFriends)->text(), Utf8("我的好友(在线人数: 1)"));
    EXPECT_EQ(w.PageCaption(kPageRecent)->text(), Utf8("最近联系的好友"));
    EXPECT_EQ(w.PageCaption(kPageGroups)->text(), Utf8("我的群/讨论组"));
    EXPECT_EQ(w.PageCaption(kPageDesktop)->text(), Utf8("我的桌面"));
    EXPECT_EQ(w.PageCaption(kPageExtensions)->text(), Utf8("分机列表"));
    EXPECT_EQ(w.PageCaption(kPagePhoneBook)->text(), Utf8("我的电话簿"));
    EXPECT_TRUE(c.core->Store().ReadWinArray().isEmpty());   // arranging writes nothing

    TUserTree* tree = w.UserTree();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    // The local user sits in its own branch, whose caption carries its member count.
    EXPECT_EQ(tree->topLevelItem(0)->text(0), Utf8("自己(1)"));
    ASSERT_EQ(tree->topLevelItem(0)->childCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->child(0)->text(0), Utf8("张三"));
    // KeyOf reads the key kept on the node, here the host-2 key "0A0000000002".
    EXPECT_EQ(TUserTree::KeyOf(tree->topLevelItem(0)->child(0)), TestKey(2));

    EXPECT_TRUE(w.StatusLabel()->text().contains(Utf8("张三")));
    EXPECT_TRUE(w.StatusLabel()->text().contains(Utf8("[在线▼]")));
    EXPECT_EQ(w.SignatureLabel()->text(), Utf8("编辑个性签名"));
    EXPECT_TRUE(w.SignatureLabel()->font().italic());
    // The label shows the Ip option the copy was started with.
    EXPECT_EQ(w.IpLabel()->text(), Utf8("IP:127.255.255.2"));
    EXPECT_EQ(w.SearchBox()->placeholderText(), Utf8("搜索好友..."));
    EXPECT_EQ(w.Notifier()->Hint(), Utf8("Qem2010"));
    // Only one tray frame exists while nothing waits. A waiting message later adds a second frame.
    EXPECT_EQ(w.Notifier()->Frames().size(), 1);
}

// The saved order places the buttons; whatever it is, the window opens on the colleagues.
TEST(MainWindow, StoredWinArrayOrdersTheButtonsAndTheUserTreeShowsFirst)
{
    struct Case { const char* stored; QList<int> order; };
    // "3,1,x,7": pages 3, 1 and 7 keep their stored order, "x" is dropped, and the pages not named
    // (2, 4, 6) follow in ascending order. In the second case the repeated 7 counts once, 0 and 10
    // are out of range, and 5 has no button, giving 7,2 and then 1,3,4,6. Spaces around the
    // numbers are trimmed, and an empty string gives the default order.
    const Case cases[] = {
        {"3,1,x,7", {3, 1, 7, 2, 4, 6}},
        {"7,7,0,10,5,2", {7, 2, 1, 3, 4, 6}},   // repeats, out-of-range and absent pages skipped
        {" 6 , 4 ", {6, 4, 1, 2, 3, 7}},
        {"", {1, 2, 3, 4, 6, 7}},
    };
    // Each case builds a fresh copy with its own folder. The copy is destroyed at the end of the
    // iteration, so the next case can reuse the same port.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.stored);
        TWindowCopy c(2, Utf8("张三"), 47110, false,
                      [&](TDMOperate& store) { EXPECT_TRUE(store.WriteWinArray(k.stored)); });
        ASSERT_TRUE(c.started) << qPrintable(c.error);
        TfrmAO& w = *c.window;
        EXPECT_EQ(w.PageStrip()->Order(), k.order);
        EXPECT_EQ(PagesTopToBottom(w.PageStrip()), k.order);
        // Positions count from 1: the i-th entry of the order has position i + 1.
        for (int i = 0; i < k.order.size(); ++i) EXPECT_EQ(w.PageStrip()->Button(k.order[i])->Position(), i + 1);
        EXPECT_EQ(w.CurrentPage(), int(kPageFriends));
        // The friends button is the only one checked, whatever the stored order put first.
        for (TPageButton* b : w.PageStrip()->Buttons()) EXPECT_EQ(b->isChecked(), b->Page() == kPageFriends);
        EXPECT_EQ(w.PageWidget(kPageFriends)->isVisibleTo(&w), true);
    }
}

TEST(MainWindow, DraggingAPageButtonRotatesTheStripAndStoresTheOrder)
{
    TWindowCopy c(2, Utf8("张三"), 47120, false);
    ASSERT_TRUE(c.started) << qPrintable(c.error);
    TfrmAO& w = *c.window;
    w.FirstShow();
    TPageStrip* strip = w.PageStrip();
    // Before any drag, page 2 is second from the top, so this is the top edge of position 2.
    const int topOfSecond = strip->Button(2)->y();

    // Upwards: the phone book (position 6) onto the recent page (position 2).
    Drag(strip, kPagePhoneBook, CentreOf(strip, kPageRecent));
    EXPECT_FALSE(strip->IsDragging());
    // Page 7 leaves position 6 and is inserted at position 2, and the pages in between move down
    // one slot: 1,2,3,4,6,7 becomes 1,7,2,3,4,6.
    EXPECT_EQ(strip->Order(), (QList<int>{1, 7, 2, 3, 4, 6}));
    EXPECT_EQ(PagesTopToBottom(strip), (QList<int>{1, 7, 2, 3, 4, 6}));
    // The moved button now takes the slot that page 2 held before the drag.
    EXPECT_EQ(strip->Button(kPagePhoneBook)->y(), topOfSecond);
    // The order is stored as a comma-separated list without spaces.
    EXPECT_EQ(c.core->Store().ReadWinArray(), QByteArray("1,7,2,3,4,6"));
    EXPECT_EQ(w.CurrentPage(), kPageFriends);   // a drag is no click

    // Downwards: the friends page (position 1) onto the desktop (position 5).
    Drag(strip, kPageFriends, CentreOf(strip, kPageDesktop));
    // From 1,7,2,3,4,6, page 1 leaves position 1 and the others move up one slot. Page 1 then
    // lands at position 5, where the desktop page 4 was, and page 4 moves up to position 4.
    EXPECT_EQ(strip->Order(), (QList<int>{7, 2, 3, 4, 1, 6}));
    EXPECT_EQ(c.core->Store().ReadWinArray(), QByteArray("7,2,3,4,1,6"));

    // Released on empty space, or on the dragged button itself: nothing changes.
    Drag(strip, kPageGroups, strip->mapToGlobal(QPoint(strip->width() / 2, strip->height() - 3)));
    Drag(strip, kPageGroups, CentreOf(strip, kPageGroups) + QPoint(0, 8));
    EXPECT_EQ(strip->Order(), (QList<int>{7, 2, 3, 4, 1, 6}));
    EXPECT_EQ(c.core->Store().ReadWinArray(), QByteArray("7,2,3,4,1,6"));

    // The next start arranges the stored order and still opens on the colleagues.
    TfrmAO next(*c.core);
    EXPECT_EQ(next.PageStrip()->Order(), (QList<int>{7, 2, 3, 4, 1, 6}));
    EXPECT_EQ(next.CurrentPage(), int(kPageFriends));
}

TEST(MainWindow, UserTreeFollowsAnnouncementsDepartmentsAndGoingOffline)
{
    TWindowCopy c(2, Utf8("张三"), 47130, false);
    ASSERT_TRUE(c.started) << qPrintable(c.error);
    TfrmAO& w = *c.window;
    TQemCore& core = *c.core;
    TUserTree* tree = w.UserTree();

    // Users are fed straight into the presence list as announcements would be. With presence off,
    // no network traffic is involved.
    core.Presence().AddOrUpdateUser(Colleague(3, "李四", "研发部"));
    core.Presence().AddOrUpdateUser(Colleague(4, "王五", "研发部"));
    // A department made only of spaces counts as blank, and the user lands under 未分组.
    core.Presence().AddOrUpdateUser(Colleague(5, "赵六", "  "));
    core.Presence().AddOrUpdateUser(Colleague(6, "钱七", "市场部", kStatusBusy));
    // Departments in byte order of their GBK names, "自己(1)" first.
    EXPECT_EQ(TopLevelTexts(tree),
              (QStringList{Utf8("自己(1)"), Utf8("市场部(1)"), Utf8("未分组(1)"), Utf8("研发部(2)")}));
    // The online count includes the local user: four colleagues plus one.
    EXPECT_EQ(w.PageCaption(kPageFriends)->text(), Utf8("我的好友(在线人数: 5)"));
    ASSERT_NE(tree->FindUser(TestKey(6)), nullptr);
    // A busy user shows the status suffix after the name.
    EXPECT_EQ(tree->FindUser(TestKey(6))->text(0), Utf8("钱七[忙碌]"));
    EXPECT_EQ(tree->FindUser(TestKey(3))->parent(), tree->FindDepartment(Gbk("研发部")));

    // A department change moves the node; the last user leaving removes the department.
    core.Presence().AddOrUpdateUser(Colleague(4, "王五", "市场部"));
    EXPECT_EQ(tree->FindUser(TestKey(4))->parent(), tree->FindDepartment(Gbk("市场部")));
    EXPECT_EQ(tree->FindDepartment(Gbk("研发部"))->text(0), Utf8("研发部(1)"));
    EXPECT_EQ(tree->FindDepartment(Gbk("市场部"))->text(0), Utf8("市场部(2)"));
    // 李四 was the last member of 研发部, so the branch is removed and FindDepartment returns nullptr.
    core.Presence().AddOrUpdateUser(Colleague(3, "李四", "市场部"));
    EXPECT_EQ(tree->FindDepartment(Gbk("研发部")), nullptr);
    EXPECT_FALSE(TopLevelTexts(tree).join(QLatin1Char(',')).contains(Utf8("研发部")));

    // Going offline: the node goes, an emptied department with it, the count drops.
    core.Presence().SetOffline(TestKey(5));
    EXPECT_EQ(tree->FindUser(TestKey(5)), nullptr);
    EXPECT_EQ(tree->FindDepartment(Gbk("未分组")), nullptr);
    EXPECT_EQ(w.PageCaption(kPageFriends)->text(), Utf8("我的好友(在线人数: 4)"));
    // An empty department string leads to the same 未分组 branch as a blank one, which is created
    // again.
    core.Presence().AddOrUpdateUser(Colleague(5, "赵六", ""));
    EXPECT_NE(tree->FindUser(TestKey(5)), nullptr);
    EXPECT_EQ(w.PageCaption(kPageFriends)->text(), Utf8("我的好友(在线人数: 5)"));

    // New display switches from the settings dialog renew every node's text.
    core.Settings().ShowType = 1 | 2;
    w.ApplySettings();
    EXPECT_EQ(tree->FindUser(TestKey(4))->text(0), Utf8("王五(pc4,127.255.255.4)"));
    // The self node takes its computer name from the core's ComputerName, not from a stored pc
    // field.
    EXPECT_EQ(tree->SelfItem()->text(0),
              Utf8("张三(") + QString::fromLatin1(c.core->ComputerName()) + Utf8(",127.255.255.2)"));
    // A user with a status suffix shows only the suffix, even with the display switches on.
    EXPECT_EQ(tree->FindUser(TestKey(6))->text(0), Utf8("钱七[忙碌]"));

    // The manual refresh only runs 10 seconds after the start (or the previous one).
    EXPECT_FALSE(w.RequestRefresh());
    EXPECT_NE(tree->FindUser(TestKey(3)), nullptr);
    EXPECT_EQ(w.PageCaption(kPageFriends)->text(), Utf8("我的好友(在线人数: 5)"));
}

TEST(MainWindow, NodeTextFollowsTheDisplaySwitches)
{
    // The spaces around the name are trimmed in every case below.
    TUserInfo u = Colleague(3, " 李四 ", "研发部");
    u.UserSign = Gbk("认真工作");
    u.UserSim = "13800000000";
    u.UserOfficePhoto = " ";
    struct Case { qint32 showType; int status; const char* text; };
    // Bit 4 adds the key, bit 8 the signature and bit 16 the mobile number. With all five bits set
    // (31), a status of 2 or 5 still shows only the status suffix. Status 1 adds no suffix.
    const Case cases[] = {
        {0, 1, "李四"},
        {1, 1, "李四(pc3)"},
        {1 | 2 | 4, 1, "李四(pc3,127.255.255.3,0A0000000003)"},
        {8 | 16, 1, "李四(认真工作,13800000000)"},
        {31, 2, "李四[离开]"},
        {31, 5, "李四[隐身]"},
    };
    for (const Case& k : cases) {
        u.UserStatus = k.status;
        // UserNodeText works on GBK bytes, so its result is converted back to Unicode to compare
        // with the UTF-8 literal.
        EXPECT_EQ(GbkToUnicode(UserNodeText(u, TShowSwitches::FromShowType(k.showType))), Utf8(k.text)) << k.showType;
    }
}

TEST(MainWindow, TwoCopiesMeetAndThreeMessagesWaitAsOneFlashingEntry)
{
    // Both copies use the same port with presence on, so each hears the other's broadcasts. The
    // single-copy tests give each copy a port of its own.
    TWindowCopy a(2, Utf8("张三"), 47140, true);
    ASSERT_TRUE(a.started) << qPrintable(a.error);
    // Pop-ups and sound are switched on so that a message reaches the notifier's pop-up and sound
    // paths.
    a.core->Settings().PopMsg = true;
    a.core->Settings().PlaySound = true;
    // b has no window. Its department and head come from a self row saved before its start.
    TCopy b(3, Utf8("李四"), 47140, true, [](TDMOperate& store) {
        TUserRow self;
        self.UserMac = TestKey(3);
        self.UserName = Gbk("李四");
        self.UserGroup = Gbk("研发部");
        self.UserHead = "7";
        EXPECT_TRUE(store.SaveUser(self, {}, true));
    });
    ASSERT_TRUE(b.started) << qPrintable(b.error);
    TfrmAO& w = *a.window;
    TUserTree* tree = w.UserTree();

    // Polls until b's announcement has reached a's tree.
    ASSERT_TRUE(WaitUntil([&] { return tree->FindUser(TestKey(3)) != nullptr; }));
    EXPECT_EQ(tree->FindDepartment(Gbk("研发部"))->text(0), Utf8("研发部(1)"));
    // Before sending, b must list a as online, so the three chats go to a known, online user.
    ASSERT_TRUE(WaitUntil([&] {
        const TUserObject* me = b.core->Users().Find(TestKey(2));
        return me && me->Online;
    }));

    // Nine GBK characters, 18 bytes: short enough to show in full in the pop-up.
    const QByteArray nine = Gbk("一二三四五六七八九");
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(b.core->Conversations().SendChat(TestKey(2), nine, BuildFontInfo()), TSendCheck::Ok);
    // Three messages from one sender collapse into a single unread entry whose Count reaches 3.
    ASSERT_TRUE(WaitUntil([&] {
        const TUnreadQueue::Entry* e = a.core->Conversations().Unread().Find(TestKey(3));
        return e && e->Count == 3;
    }));
    EXPECT_EQ(a.core->Conversations().Unread().Entries().size(), 1);
    // Each message asks for a sound, giving 3 requests even though there is only one entry.
    EXPECT_EQ(w.Notifier()->SoundsRequested(), 3);
    EXPECT_TRUE(tree->IsFlashing(TestKey(3)));
    EXPECT_EQ(tree->FlashingKeys().size(), 1);

    // The corner pop-up: the message's first line, up to 60 characters.
    TfrmPopNotice* pop = w.Notifier()->PopNotice();
    EXPECT_EQ(pop->Title(), Utf8("新消息"));
    // The pop-up text is a leading newline, the sender with a full-width colon, a blank line, a
    // space and then the message.
    EXPECT_EQ(pop->Text(), Utf8("\n李四：\n\n 一二三四五六七八九"));
    EXPECT_EQ(pop->LinkText(), QStringLiteral("1") + QString::fromLatin1(TestKey(3)));
    // 70 copies of one character are over the 60-character limit: the first 60 are kept and "..."
    // is appended.
    const QString seventy = QString(70, QChar(0x5B57));
    // Text after a line break is cut and marked with "...". A trailing CRLF with nothing after it
    // is not a second line. UnreadNoticeText's raw form separates lines with "\n\r" pairs, where
    // the pop-up's Text() above shows plain "\n".
    const struct {
        QString text, shown;
    } summaries[] = {
        {Utf8("一二三四五六七八九"), Utf8("一二三四五六七八九")},
        {seventy, seventy.left(60) + QStringLiteral("...")},
        {Utf8("第一行\r\n第二行"), Utf8("第一行...")},
        {Utf8("只有一行\r\n"), Utf8("只有一行")},
    };
    for (const auto& c : summaries)
        EXPECT_EQ(GbkToUnicode(UnreadNoticeText(Gbk("李四"), UnicodeToGbk(c.text))),
                  Utf8("\n\r李四：\n\r\n\r ") + c.shown)
            << c.text.toStdString();

    // Flashing: the node and its collapsed department lose their picture together.
    QTreeWidgetItem* node = tree->FindUser(TestKey(3));
    QTreeWidgetItem* department = node->parent();
    ASSERT_FALSE(department->isExpanded());
    // Stopping all flashing and starting again puts the flash in a known phase, so the first step
    // hides the picture.
    tree->StopAllFlash();
    tree->StartFlash(TestKey(3));
    tree->FlashStep();
    // While the department is collapsed, it hides its picture together with the flashing node
    // inside it.
    EXPECT_FALSE(TUserTree::ShowsPicture(node));
    EXPECT_FALSE(TUserTree::ShowsPicture(department));
    tree->FlashStep();
    EXPECT_TRUE(TUserTree::ShowsPicture(node));
    EXPECT_TRUE(TUserTree::ShowsPicture(department));
    department->setExpanded(true);   // an open branch shows its own picture
    tree->FlashStep();
    EXPECT_FALSE(TUserTree::ShowsPicture(node));
    EXPECT_TRUE(TUserTree::ShowsPicture(department));

    // The tray: frame 1 is the sender's head; the hint lists the waiting conversation.
    ASSERT_EQ(w.Notifier()->Frames().size(), 2);
    EXPECT_TRUE(w.Notifier()->Animating());
    const TUserObject* li = a.core->Users().Find(TestKey(3));
    EXPECT_EQ(Image(w.Notifier()->Frames()[1]), Image(w.Heads().ForUser(li->Info, true)));
    // Each hint line is the name padded with spaces, the waiting count in parentheses and a "\n\r"
    // ending.
    EXPECT_EQ(w.Notifier()->Hint(), Utf8("李四           (3)\n\r"));

    // A later conversation neither changes the tray picture nor the order of the hint.
    a.core->Conversations().QueueUnread(TestKey(9), false, TConversationKind::User, Gbk("王五"), Gbk("hi"));
    // The tray picture stays the head of the first waiting sender.
    EXPECT_EQ(Image(w.Notifier()->Frames()[1]), Image(w.Heads().ForUser(li->Info, true)));
    EXPECT_EQ(w.Notifier()->Hint(), Utf8("李四           (3)\n\r王五           (1)\n\r"));
    EXPECT_EQ(pop->LinkText(), QStringLiteral("1") + QString::fromLatin1(TestKey(3)));   // no pop-up for it

    // The tray double-click opens the oldest conversation first.
    w.TrayDoubleClick();
    EXPECT_EQ(a.chatsOpened, (QList<QByteArray>{TestKey(3)}));
    // Opening the conversation removes its entry, stops the node's flashing and restores its
    // picture.
    EXPECT_FALSE(a.core->Conversations().Unread().Contains(TestKey(3)));
    EXPECT_FALSE(tree->IsFlashing(TestKey(3)));
    EXPECT_TRUE(TUserTree::ShowsPicture(node));
    EXPECT_EQ(w.Notifier()->Hint(), Utf8("王五           (1)\n\r"));
    w.TrayDoubleClick();
    EXPECT_EQ(a.chatsOpened, (QList<QByteArray>{TestKey(3), TestKey(9)}));
    // With the queue empty, the hint returns to the idle text, one frame remains and the animation
    // stops.
    EXPECT_EQ(w.Notifier()->Hint(), Utf8("Qem2010"));
    EXPECT_EQ(w.Notifier()->Frames().size(), 1);
    EXPECT_FALSE(w.Notifier()->Animating());
    w.TrayDoubleClick();   // nothing waits: the window
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(a.chatsOpened.size(), 2);

    // Going invisible removes the user here, and its department with it.
    b.core->Presence().SetStatus(kStatusInvisible);
    ASSERT_TRUE(WaitUntil([&] { return tree->FindUser(TestKey(3)) == nullptr; }));
    EXPECT_EQ(tree->FindDepartment(Gbk("研发部")), nullptr);
    EXPECT_EQ(w.PageCaption(kPageFriends)->text(), Utf8("我的好友(在线人数: 1)"));
}

TEST(MainWindow, NoticesOpenTheirConversationAndKeepAtLeastThreeSeconds)
{
    TWindowCopy c(2, Utf8("张三"), 47150, false);
    ASSERT_TRUE(c.started) << qPrintable(c.error);
    TQemCore& core = *c.core;
    TfrmAO& w = *c.window;
    core.Presence().AddOrUpdateUser(Colleague(3, "李四", "研发部"));
    core.Settings().PopMsg = true;
    // The keep time is set to 1, but the notice below keeps 3 seconds, the lowest it allows.
    core.Settings().PopKeepTime = 1;
    TfrmPopNotice* pop = w.Notifier()->PopNotice();

    // The literal is split into pieces so that "\0" followed by "12" cannot become the octal
    // escape "\012". The explicit length of 6 keeps the embedded NULs in the byte array. The
    // segment between the NULs shows in the pop-up as [表情].
    core.Conversations().QueueUnread("G100", true, TConversationKind::Group, Gbk("研发群"),
                                     QByteArray("\0"
                                                "12"
                                                "\0"
                                                "ok",
                                                6));
    EXPECT_EQ(pop->Title(), Utf8("群消息"));
    EXPECT_EQ(pop->Text(), Utf8("\n研发群：\n\n [表情]ok"));
    EXPECT_EQ(pop->KeepTime(), 3);
    EXPECT_TRUE(w.Notifier()->Frames().size() == 2);
    // A group message uses the group icon as tray frame 1, not a user's head.
    EXPECT_EQ(Image(w.Notifier()->Frames()[1]), Image(QPixmap(QStringLiteral(":/icons/20/group.png"))));

    // Online and offline notices are about no conversation: their link opens nothing.
    emit core.Presence().presenceNotice(Utf8("上线通知"), Gbk("\n\r李四 上线了！"), TestKey(3));
    EXPECT_EQ(pop->Title(), Utf8("上线通知"));
    EXPECT_EQ(pop->LinkText(), ConversationTag(std::nullopt, TestKey(3)));
    // Presses at the centre of the pop-up's link. Only a press is sent, with no release.
    auto clickLink = [&] {
        const QPoint at = pop->LinkRect().center();
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), QPointF(pop->mapToGlobal(at)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(pop, &press);
    };
    clickLink();
    EXPECT_TRUE(c.chatsOpened.isEmpty());
    EXPECT_TRUE(c.groupsOpened.isEmpty());

    // A user message replaces the presence notice, and its link now opens that chat and clears the
    // entry.
    core.Conversations().QueueUnread(TestKey(3), true, TConversationKind::User, Gbk("李四"), Gbk("hello"));
    clickLink();
    EXPECT_EQ(c.chatsOpened, (QList<QByteArray>{TestKey(3)}));
    EXPECT_FALSE(core.Conversations().Unread().Contains(TestKey(3)));
    // Opening the group clears every G100 entry, including the one queued at the start, so the
    // queue ends empty.
    core.Conversations().QueueUnread("G100", true, TConversationKind::Group, Gbk("研发群"), Gbk("again"));
    clickLink();
    EXPECT_EQ(c.groupsOpened, (QList<QByteArray>{"G100"}));
    EXPECT_TRUE(core.Conversations().Unread().IsEmpty());
}

TEST(MainWindow, SearchFindsUsersByPinyinInitialsAndEnterOpensASingleResult)
{
    TWindowCopy c(2, Utf8("张三"), 47160, false);
    ASSERT_TRUE(c.started) << qPrintable(c.error);
    TfrmAO& w = *c.window;
    w.FirstShow();
    c.core->Presence().AddOrUpdateUser(Colleague(3, "李四", "研发部"));
    c.core->Presence().AddOrUpdateUser(Colleague(4, "王五", "研发部"));
    c.core->Presence().AddOrUpdateUser(Colleague(5, "赵六", "市场部"));
    QTreeWidget* list = w.SearchList();

    auto names = [&] {
        QStringList out;
        for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(0);
        return out;
    };
    struct Case { const char* typed; QStringList found; };
    // Initials match in either case, and a department's initials find its members. A Chinese
    // character matches within the name. "PC" matches the pc3..pc5 computer names in tree order,
    // where 市场部 comes before 研发部. "qq" finds nothing.
    const Case cases[] = {
        {"zs", {Utf8("张三")}},
        {"ZS", {Utf8("张三")}},
        {"yfb", {Utf8("李四"), Utf8("王五")}}, // the department's initials
        {"王", {Utf8("王五")}},
        {"PC", {Utf8("赵六"), Utf8("李四"), Utf8("王五")}}, // computer names, in tree order
        {"qq", {}},
    };
    for (const Case& k : cases) {
        w.Search(Utf8(k.typed));
        EXPECT_EQ(names(), k.found) << k.typed;
        // The list shows only when there are results.
        EXPECT_EQ(list->isVisible(), !k.found.isEmpty()) << k.typed;
    }
    w.Search(Utf8("ls"));
    ASSERT_EQ(list->topLevelItemCount(), 1);
    QTreeWidgetItem* row = list->topLevelItem(0);
    // Columns 1 to 4 carry the department, the 好 友 kind, the computer name and the key.
    EXPECT_EQ(row->text(1), Utf8("研发部"));
    EXPECT_EQ(row->text(2), Utf8("好 友"));
    EXPECT_EQ(row->text(3), Utf8("pc3"));
    EXPECT_EQ(row->text(4), QString::fromLatin1(TestKey(3)));
    EXPECT_EQ(row->text(5), Utf8("1"));
    // The list sits 2 pixels in from the left and is 6 pixels narrower than the window.
    EXPECT_EQ(list->x(), 2);
    EXPECT_EQ(list->width(), w.width() - 6);

    // Typed keys: spaces are dropped; Enter opens only a single result.
    w.SearchBox()->clear();
    w.SearchBox()->setFocus();
    // The space between y and f is dropped as it is typed.
    TypeInto(w.SearchBox(), Utf8("y f"));
    EXPECT_EQ(w.SearchBox()->text(), Utf8("yf"));
    EXPECT_EQ(list->topLevelItemCount(), 2);
    // With two results, Return opens nothing.
    PressKey(w.SearchBox(), Qt::Key_Return);
    EXPECT_TRUE(c.chatsOpened.isEmpty());
    TypeInto(w.SearchBox(), Utf8("b"));
    w.SearchBox()->clear();
    TypeInto(w.SearchBox(), Utf8("zl"));
    ASSERT_EQ(list->topLevelItemCount(), 1);
    // The groups page is shown first, so the check below proves that opening a search result
    // returns the window to the friends page.
    w.ShowPage(kPageGroups);
    PressKey(w.SearchBox(), Qt::Key_Return);
    EXPECT_EQ(c.chatsOpened, (QList<QByteArray>{TestKey(5)}));
    EXPECT_EQ(w.CurrentPage(), kPageFriends);
    EXPECT_FALSE(list->isVisible());

    // The clear button shows only with text, and empties the box as deleting would.
    QAction* clear = w.SearchBox()->findChild<QAction*>(QStringLiteral("actClearSearch"));
    ASSERT_NE(clear, nullptr);
    w.SearchBox()->clear();
    EXPECT_FALSE(clear->isVisible());
    TypeInto(w.SearchBox(), Utf8("zl"));
    EXPECT_TRUE(clear->isVisible());
    EXPECT_TRUE(list->isVisible());
    clear->trigger();
    EXPECT_TRUE(w.SearchBox()->text().isEmpty());
    EXPECT_FALSE(clear->isVisible());
    EXPECT_FALSE(list->isVisible());

    // A press outside the box and the list hides the list.
    TypeInto(w.SearchBox(), Utf8("x"));
    // Search is called directly to fill the list whatever the box holds, so the outside press
    // below has a visible list to hide.
    w.Search(Utf8("pc"));
    ASSERT_TRUE(list->isVisible());
    QWidget* elsewhere = w.UserTree()->viewport();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(elsewhere->mapToGlobal(QPoint(5, 5))),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(elsewhere, &press);
    EXPECT_FALSE(list->isVisible());
}

TEST(MainWindow, StatusMenuAndSignatureChangeTheLocalUser)
{
    TWindowCopy c(2, Utf8("张三"), 47180, false);
    ASSERT_TRUE(c.started) << qPrintable(c.error);
    TfrmAO& w = *c.window;
    w.FirstShow();

    QStringList captions;
    // Five status actions in this order: online, away, busy, working, invisible.
    for (QAction* a : w.StatusMenu()->actions()) captions << a->text();
    EXPECT_EQ(captions, (QStringList{Utf8("在线"), Utf8("离开"), Utf8("忙碌"), Utf8("工作"), Utf8("隐身")}));
    const QImage onlineFrame = Image(w.Notifier()->Frames()[0]);
    // Index 2 is 忙碌, busy. Choosing it updates the status label, the self node, the check mark and
    // tray frame 0.
    w.StatusMenu()->actions().at(2)->trigger();
    EXPECT_EQ(c.core->Presence().Status(), kStatusBusy);
    EXPECT_TRUE(w.StatusLabel()->text().contains(Utf8("[忙碌▼]")));
    EXPECT_EQ(w.UserTree()->SelfItem()->text(0), Utf8("张三[忙碌]"));
    EXPECT_TRUE(w.StatusMenu()->actions().at(2)->isChecked());
    // Frame 0 of the tray carries the status badge at (6,6).
    const QImage busyFrame = Image(w.Notifier()->Frames()[0]);
    const QImage badge = Image(THeadPictures::StatusBadge(kStatusBusy));
    ASSERT_FALSE(badge.isNull());
    EXPECT_NE(busyFrame, onlineFrame);
    const QPoint inside(badge.width() / 2, badge.height() / 2);
    // The badge's centre pixel is required to be fully opaque, so the frame pixel must equal it
    // exactly and does not depend on blending.
    ASSERT_EQ(qAlpha(badge.pixel(inside)), 255);
    EXPECT_EQ(busyFrame.pixel(inside + QPoint(6, 6)), badge.pixel(inside));
    w.StatusMenu()->actions().at(0)->trigger();
    // Going back online gives exactly the frame shown before busy.
    EXPECT_EQ(Image(w.Notifier()->Frames()[0]), onlineFrame);

    // The signature line becomes an edit box that takes at most 80 GBK bytes while
    // typing: a character that would not fit is refused, a smaller one still fits.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), QPointF(w.SignatureLabel()->mapToGlobal(QPoint(3, 3))),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // A press on the signature label swaps it for the edit box.
    QApplication::sendEvent(w.SignatureLabel(), &press);
    ASSERT_TRUE(w.SignatureEdit()->isVisible());
    w.SignatureEdit()->clear();
    auto type = [&](const QString& text) {
        for (QChar ch : text) {
            QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(w.SignatureEdit(), &key);
        }
    };
    type(QString(39, QChar(0x5FD9)) + QStringLiteral("a"));   // 忙 x 39 + a: 79 bytes
    // 忙 takes 2 GBK bytes: 79 + 2 = 81 is over 80, so it is refused and the text stays at 79
    // bytes.
    type(Utf8("忙"));
    EXPECT_EQ(UnicodeToGbk(w.SignatureEdit()->text()).size(), 79);
    // "b" brings the text to 80 bytes and fits; "c" would make 81 and is refused.
    type(QStringLiteral("bc"));
    EXPECT_EQ(w.SignatureEdit()->text(), QString(39, QChar(0x5FD9)) + QStringLiteral("ab"));
    // Return commits the edit text as the local user's signature.
    PressKey(w.SignatureEdit(), Qt::Key_Return);
    EXPECT_EQ(c.core->LocalUser()->Info.UserSign, UnicodeToGbk(QString(39, QChar(0x5FD9)) + QStringLiteral("ab")));
    QApplication::sendEvent(w.SignatureLabel(), &press);
    ASSERT_TRUE(w.SignatureEdit()->isVisible());
    // setText bypasses typing. Return still commits it, hides the edit box and shows the text on
    // the label without italics.
    w.SignatureEdit()->setText(Utf8("今天也要加油"));
    PressKey(w.SignatureEdit(), Qt::Key_Return);
    EXPECT_FALSE(w.SignatureEdit()->isVisible());
    EXPECT_EQ(c.core->LocalUser()->Info.UserSign, Gbk("今天也要加油"));
    EXPECT_EQ(w.SignatureLabel()->text(), Utf8("今天也要加油"));
    EXPECT_FALSE(w.SignatureLabel()->font().italic());
    // The signature is also written to the store, whose only user row is the local user.
    std::vector<TUserRow> rows;
    ASSERT_TRUE(c.core->Store().LoadUsers(rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].UserSign, Gbk("今天也要加油"));

    QApplication::sendEvent(w.SignatureLabel(), &press);
    w.SignatureEdit()->clear();
    // Committing an empty signature brings back the placeholder text in italics.
    PressKey(w.SignatureEdit(), Qt::Key_Return);
    EXPECT_EQ(w.SignatureLabel()->text(), Utf8("编辑个性签名"));
    EXPECT_TRUE(w.SignatureLabel()->font().italic());
}

TEST(MainWindow, LeavingAsksFirstThenAnnouncesOffline)
{
    TWindowCopy c(2, Utf8("张三"), 47190, false);
    ASSERT_TRUE(c.started) << qPrintable(c.error);
    TfrmAO& w = *c.window;
    w.FirstShow();
    int exits = 0;
    // Counts exitRequested emissions, to check that leaving emits it exactly once.
    QObject::connect(&w, &TfrmAO::exitRequested, [&] { ++exits; });

    // Without a tray the close button does not hide the window, which could not be
    // found again: it goes to the task bar, and the first time says so.
    w.CloseButton();
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.isMinimized());
    TfrmPopNotice* pop = w.Notifier()->PopNotice();
    EXPECT_TRUE(pop->isVisible());
    EXPECT_TRUE(pop->Text().contains(Utf8("最小化到任务栏"))) << qPrintable(pop->Text());
    // Once the pop-up is hidden, a second close minimises the window again without showing it.
    pop->hide();
    w.OpenWindow();
    w.CloseButton();
    EXPECT_FALSE(pop->isVisible());
    EXPECT_TRUE(w.isMinimized());
    w.OpenWindow();

    // Leaving asks first.
    QString asked;
    // The handler is set up before ExitProgram, because the question box runs its own loop and
    // blocks ExitProgram until it is answered. The timer fires inside that loop.
    WhenDialogOpen([&](TfrmDlg* dlg) {
        asked = dlg->windowTitle() + QLatin1Char('|') + dlg->Text();
        dlg->CancelButton()->click();
    });
    // Cancelling makes ExitProgram return false: the window stays up, the core keeps running and
    // nothing is emitted.
    EXPECT_FALSE(w.ExitProgram(true));
    EXPECT_EQ(asked, Utf8("询问|确定退出“Qem2010”?"));
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(c.core->Started());
    EXPECT_EQ(exits, 0);

    // Chat windows still receiving files: one question each, never the plain one.
    c.hook->filesToReceive = {TestKey(3), TestKey(4)};
    QStringList questions;
    // After the first answer, the handler sets itself up again for the second box and stops after
    // two. It is a std::function captured by reference so that it can refer to itself.
    std::function<void(TfrmDlg*)> answer = [&](TfrmDlg* dlg) {
        questions << dlg->Text();
        dlg->OkButton()->click();
        if (questions.size() < 2) WhenDialogOpen(answer);
    };
    WhenDialogOpen(answer);
    // With both questions confirmed, the program leaves: exitRequested fires once, the core stops
    // and the window is hidden.
    EXPECT_TRUE(w.ExitProgram());
    EXPECT_EQ(questions,
              (QStringList{Utf8("你还有文件未接收完成，确定退出“Qem2010”?"),
                           Utf8("你还有文件未接收完成，确定退出“Qem2010”?")}));
    EXPECT_EQ(exits, 1);
    EXPECT_FALSE(c.core->Started());
    EXPECT_FALSE(w.isVisible());
    w.TearDown();   // runs once
    EXPECT_EQ(exits, 1);
}

TEST(MainWindow, TrayDoubleClickDoesNothingWhileAMessageBoxIsOpen)
{
    TWindowCopy c(2, Utf8("张三"), 47200, false);
    ASSERT_TRUE(c.started) << qPrintable(c.error);
    TfrmAO& w = *c.window;
    c.core->Presence().AddOrUpdateUser(Colleague(3, "李四", "研发部"));
    c.core->Conversations().QueueUnread(TestKey(3), false, TConversationKind::User, Gbk("李四"), Gbk("hi"));
    // This runs inside the notice's own loop: the double-click while a modal box is open must open
    // nothing. OK then closes the box.
    WhenDialogOpen([&](TfrmDlg* dlg) {
        w.TrayDoubleClick();
        dlg->OkButton()->click();
    });
    // prompt::Notice returns only after the box above has been answered.
    prompt::Notice(nullptr, Utf8("提示文字"));
    EXPECT_TRUE(c.chatsOpened.isEmpty());
    EXPECT_TRUE(c.core->Conversations().Unread().Contains(TestKey(3)));
    // Once the box is gone, the same double-click opens the waiting chat.
    w.TrayDoubleClick();
    EXPECT_EQ(c.chatsOpened, (QList<QByteArray>{TestKey(3)}));
}

TEST(MainWindow, UserMenuAndInformationWindow)
{
    TWindowCopy c(2, Utf8("张三"), 47210, false);
    ASSERT_TRUE(c.started) << qPrintable(c.error);
    TfrmAO& w = *c.window;
    TUserInfo li = Colleague(3, "李四", "研发部");
    // Gender 1 is shown as 男 in the information window.
    li.UserGender = 1;
    li.UserMail = "li@example.com";
    c.core->Presence().AddOrUpdateUser(li);

    auto visibleItems = [](QMenu* menu) {
        QStringList out;
        for (QAction* a : menu->actions())
            if (a->isVisible() && !a->isSeparator()) out << a->text();
        return out;
    };
    // Commands of windows that are not there yet stay out of the menus until their handler is set.
    EXPECT_EQ(visibleItems(w.UserMenu()),
              (QStringList{Utf8("聊天"), Utf8("好友信息"), Utf8("刷新"), Utf8("全部展开"), Utf8("全部收起")}));
    int settingsShown = 0;
    // Setting the handlers makes 群发文件 and 系统设置 appear in the menu.
    w.SetGroupSendHandler([] {});
    w.SetSettingsHandler([&] { ++settingsShown; });
    EXPECT_EQ(visibleItems(w.UserMenu()),
              (QStringList{Utf8("聊天"), Utf8("群发文件"), Utf8("好友信息"), Utf8("刷新"), Utf8("系统设置"),
                           Utf8("全部展开"), Utf8("全部收起")}));
    // actions() also holds hidden entries and separators, so index 5 counts over all of them, not
    // over the visible list above. The count confirms that it reaches the settings handler.
    w.UserMenu()->actions().at(5)->trigger();
    EXPECT_EQ(settingsShown, 1);

    // The tray's menu: 打开窗口, 更新, 关于我们, 退出 shown; 刷新 and the tree commands not.
    w.SetUpdateHandler([] {});
    const QStringList tray = visibleItems(w.MainMenu());
    for (const char* shown : {"打开窗口", "更新", "关于我们", "退出"}) EXPECT_TRUE(tray.contains(Utf8(shown))) << shown;
    for (const char* hidden : {"刷新", "全部展开", "全部收起"}) EXPECT_FALSE(tray.contains(Utf8(hidden))) << hidden;
    // PrepareMainMenu(false) shows the other set: 刷新 appears and 打开窗口 goes.
    w.PrepareMainMenu(false);
    EXPECT_TRUE(visibleItems(w.MainMenu()).contains(Utf8("刷新")));
    EXPECT_FALSE(visibleItems(w.MainMenu()).contains(Utf8("打开窗口")));

    w.ShowUserInfo(TestKey(3));
    // A second request for the same user reuses the open window rather than opening another.
    w.ShowUserInfo(TestKey(3));
    QList<TfrmUserInfo*> windows;
    // The information window is found among the visible top-level widgets.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* info = qobject_cast<TfrmUserInfo*>(top); info && info->isVisible()) windows << info;
    ASSERT_EQ(windows.size(), 1);
    TfrmUserInfo* info = windows.first();
    EXPECT_EQ(info->windowTitle(), Utf8("好友 李四 的详细信息"));
    EXPECT_EQ(info->FieldText(QStringLiteral("edtGroup")), Utf8("研发部"));
    EXPECT_EQ(info->FieldText(QStringLiteral("edtGender")), Utf8("男"));
    EXPECT_EQ(info->FieldText(QStringLiteral("edtMac")), QString::fromLatin1(TestKey(3)));
    EXPECT_EQ(info->FieldText(QStringLiteral("edtMail")), Utf8("li@example.com"));
    // The QPointer turns null once the window is deleted. Deletion comes after Escape is handled,
    // so it is polled.
    QPointer<TfrmUserInfo> alive(info);
    PressKey(info, Qt::Key_Escape);
    ASSERT_TRUE(WaitUntil([&] { return alive.isNull(); }));
}

TEST(MainWindow, RecentContactsNewestFirstInTreeAndMenu)
{
    TWindowCopy c(2, Utf8("张三"), 47220, false);
    ASSERT_TRUE(c.started) << qPrintable(c.error);
    TfrmAO& w = *c.window;
    c.core->Presence().AddOrUpdateUser(Colleague(3, "李四", "研发部"));
    // 22 groups and then one user make 23 recent entries: the tree keeps the newest 20 and the
    // menu the newest 10.
    for (int i = 0; i < 22; ++i)
        c.core->Conversations().AddRecent("G" + QByteArray::number(i), Gbk("群") + QByteArray::number(i), true);
    c.core->Conversations().AddRecent(TestKey(3), Gbk("李四"), false);
    EXPECT_EQ(w.RecentTree()->topLevelItemCount(), 20);
    EXPECT_EQ(w.RecentMenu()->actions().size(), 10);
    // The newest entry comes first, shown as the name with the key in parentheses.
    EXPECT_EQ(w.RecentTree()->topLevelItem(0)->text(0), Utf8("李四(0A0000000003)"));
    EXPECT_EQ(w.RecentTree()->topLevelItem(1)->text(0), Utf8("群21(G21)"));
    // Entry 0 is the user, opened through OpenChat; entry 1 is group G21, opened through
    // OpenGroup.
    w.RecentMenu()->actions().at(0)->trigger();
    w.RecentMenu()->actions().at(1)->trigger();
    EXPECT_EQ(c.chatsOpened, (QList<QByteArray>{TestKey(3)}));
    EXPECT_EQ(c.groupsOpened, (QList<QByteArray>{"G21"}));
}

TEST(UserTree, ExpandedDepartmentsReturnAfterARefreshOnce)
{
    // The tree is used on its own here, with no window or core: nodes are added directly.
    THeadPictures heads(QString{});
    TUserTree tree(heads);
    TUserObject self, li, wang;
    self.Info = Colleague(2, "张三", "");
    li.Info = Colleague(3, "李四", "研发部");
    wang.Info = Colleague(4, "王五", "市场部");
    tree.AddSelf(self);
    tree.AddUserNode(li);
    tree.AddUserNode(wang);
    EXPECT_FALSE(tree.FindDepartment(Gbk("研发部"))->isExpanded()); // new branches start closed
    tree.FindDepartment(Gbk("研发部"))->setExpanded(true);

    // The names of open branches are taken before the refresh empties the tree.
    const QStringList expanded = tree.ExpandedDepartments();
    EXPECT_EQ(expanded, QStringList{Utf8("研发部")});
    // ClearForRefresh keeps only the self node. RememberExpanded opens the named departments when
    // they are created again.
    tree.ClearForRefresh();
    tree.RememberExpanded(expanded);
    EXPECT_EQ(TopLevelTexts(&tree), QStringList{Utf8("自己(1)")});
    EXPECT_EQ(tree.FindUser(TestKey(2)), tree.SelfItem());
    // The users are added back in a different order. Only the remembered branch opens.
    tree.AddUserNode(wang);
    tree.AddUserNode(li);
    EXPECT_TRUE(tree.FindDepartment(Gbk("研发部"))->isExpanded());
    EXPECT_FALSE(tree.FindDepartment(Gbk("市场部"))->isExpanded());
    // Remembered once: re-created later, it starts closed again.
    tree.RemoveUserNode(TestKey(3));
    tree.AddUserNode(li);
    EXPECT_FALSE(tree.FindDepartment(Gbk("研发部"))->isExpanded());
}

TEST(MainWindow, DockedAtTheLeftEdgeItSlidesAwayAndBack)
{
    TWindowCopy c(2, Utf8("张三"), 47230, false);
    ASSERT_TRUE(c.started) << qPrintable(c.error);
    TfrmAO& w = *c.window;
    w.FirstShow();
    // The available area of the window's screen: the limits for dragging and docking.
    const QRect area = w.screen()->availableGeometry();
    QWidget* title = w.findChild<QWidget*>(QStringLiteral("pnlTitle"));
    ASSERT_NE(title, nullptr);

    // Dragged by its title past the left edge: kept on the screen, docked left.
    const QPoint grab = title->mapToGlobal(QPoint(120, 8));
    SendMouse(title, QEvent::MouseButtonPress, grab, Qt::LeftButton);
    // The drag ends 80 pixels past the area's left edge, by moving left by the window's distance
    // from the edge plus 80. The window is held at the edge.
    SendMouse(title, QEvent::MouseMove, grab - QPoint(w.x() - area.left() + 80, 0), Qt::LeftButton);
    SendMouse(title, QEvent::MouseButtonRelease, grab - QPoint(w.x() - area.left() + 80, 0), Qt::NoButton);
    EXPECT_EQ(w.x(), area.left());
    EXPECT_EQ(w.DockedEdges(), int(TfrmAO::DockLeft));

    // The mouse elsewhere: four pixels stay on the screen; over them: back in full.
    QCursor::setPos(area.center() + QPoint(area.width() / 4, 0));
    // Slid out, only kDockVisible pixels stay on the screen, so x = left + kDockVisible - width.
    EXPECT_TRUE(WaitUntil([&] { return w.x() == area.left() + TfrmAO::kDockVisible - w.width(); })) << w.x();
    // The cursor one pixel inside the edge is over the visible strip, so the window slides back in
    // full.
    QCursor::setPos(area.left() + 1, w.y() + 100);
    EXPECT_TRUE(WaitUntil([&] { return w.x() == area.left(); })) << w.x();

    // Dragged away from every edge it stays where it is put.
    const QPoint grab2 = title->mapToGlobal(QPoint(120, 8));
    SendMouse(title, QEvent::MouseButtonPress, grab2, Qt::LeftButton);
    // A 100-pixel drag to the right moves the window from the edge to left + 100 and ends the
    // dock.
    SendMouse(title, QEvent::MouseMove, grab2 + QPoint(100, 0), Qt::LeftButton);
    SendMouse(title, QEvent::MouseButtonRelease, grab2 + QPoint(100, 0), Qt::NoButton);
    EXPECT_EQ(w.DockedEdges(), 0);
    EXPECT_EQ(w.x(), area.left() + 100);
}

TEST(MainWindow, TheRealChatWindowIsReachedThroughTheHook)
{
    TWindowCopy c(2, Utf8("张三"), 47240, false);
    ASSERT_TRUE(c.started) << qPrintable(c.error);
    TfrmAO& w = *c.window;
    QByteArray details;
    // The hook drives real chat windows. Its callback records the key for which details were
    // requested.
    auto hook = std::make_unique<TTalkWindowsHook>(*c.core, [&](const QByteArray& key) { details = key; });
    TTalkWindowsHook* talk = hook.get();
    w.SetChatWindows(std::move(hook));
    // The registry listens from the start; no window exists before one is wanted.
    ASSERT_NE(talk->Existing(), nullptr);
    EXPECT_TRUE(talk->Existing()->Windows().isEmpty());

    c.core->Presence().AddOrUpdateUser(Colleague(3, "李四", "研发部"));
    c.core->Conversations().QueueUnread(TestKey(3), false, TConversationKind::User, Gbk("李四"), Gbk("hi"));
    ASSERT_TRUE(w.UserTree()->IsFlashing(TestKey(3)));
    w.OpenChat(TestKey(3));
    ASSERT_NE(talk->Existing(), nullptr);
    TfrmTalk* window = talk->Existing()->Find(TestKey(3));
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    // IsChatShowing is a callable: the check confirms it is set before calling it.
    EXPECT_TRUE(c.core->Conversations().IsChatShowing && c.core->Conversations().IsChatShowing(TestKey(3)));
    EXPECT_FALSE(c.core->Conversations().Unread().Contains(TestKey(3)));
    EXPECT_FALSE(w.UserTree()->IsFlashing(TestKey(3)));
    // A details request from the window registry reaches the hook's callback with the same key.
    emit talk->Existing()->detailsRequested(TestKey(3));
    EXPECT_EQ(details, TestKey(3));

    // Leaving closes the conversation windows with the program.
    QPointer<TfrmTalk> alive(window);
    // The pointer is checked right after TearDown, with no wait, so the chat window must already
    // be deleted when TearDown returns.
    w.TearDown();
    EXPECT_TRUE(alive.isNull());
}

// A store write that fails shows in the status bar, with the reason in its tooltip.
TEST(MainWindow, FailedStoreWriteShowsInTheStatusBar)
{
    TWindowCopy c(2, Utf8("张三"), 47250, false);
    ASSERT_TRUE(c.started) << qPrintable(c.error);
    TfrmAO& w = *c.window;
    w.FirstShow();
    EXPECT_FALSE(w.StoreFailureLabel()->isVisible());
    // Holding the database lock makes the store write behind SetSendType fail, so the call returns
    // false.
    TStoreLock lock(c.core->Paths().DatabasePath());
    ASSERT_TRUE(lock.Locked());
    EXPECT_FALSE(c.core->SetSendType(0));
    EXPECT_TRUE(w.StoreFailureLabel()->isVisible());
    EXPECT_EQ(w.StoreFailureLabel()->text(), Utf8("数据保存失败"));
    // The tooltip names the store operation that failed.
    EXPECT_TRUE(w.StoreFailureLabel()->toolTip().contains(QStringLiteral("WriteSendType")));
}
