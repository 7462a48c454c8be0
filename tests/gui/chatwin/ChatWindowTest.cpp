// SPDX-License-Identifier: GPL-3.0-or-later
// The chat window on one running copy whose partner is a colleague it has heard
// of (online at an address where nothing listens): composing, the send checks,
// send modes, shakes, notices, history pages, the cascade, the emoticon picker.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDialog>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QToolButton>

#include "ChatTestSupport.h"
#include "base/chat/ChatText.h"
#include "base/chat/PictureNumbers.h"
#include "base/net/WirePath.h"
#include "base/text/StoredText.h"
#include "gui/capture/TCopyScreenForm.h"
#include "gui/chat/TChatWindows.h"
#include "gui/chat/TComposeEdit.h"
#include "gui/chat/TFrmFace.h"
#include "gui/chat/TViewScheme.h"
#include "gui/chat/TfrmTalk.h"
#include "gui/widgets/TUserHintWindow.h"
#include "support/ScriptedPrompts.h"

using namespace qem;
using namespace qem::test;

namespace {

// The own copy's key; the tests check that files this copy writes into SendFace and Temp carry it
// as a file name prefix.
const QByteArray kOwnKey = "0A00000000AA";
const QByteArray kPartner = "0B0000000001";
// The partner's address, shown in the detail lines and used as the sender address when a message
// is dispatched by hand. The long acknowledgement timeout set in TCopy keeps unanswered sends here
// from producing failure notices during a test.
const QString kNowhere = QStringLiteral("127.255.255.250");   // nothing listens there

// Every test calls Begin first, which fills copy_ and windows_. Each test passes a different
// number, from 20 to 32, so each copy gets its own loopback address.
class ChatWindowTest : public ::testing::Test {
protected:
    // Each test runs its copy on an address of its own (tests may run in parallel).
    void Begin(int n)
    {
        // Presence is passed as false here, unlike the two-copy conversation test; the partner is
        // added by hand further down.
        copy_ = std::make_unique<TCopy>(QStringLiteral("127.255.255.%1").arg(n), kOwnKey,
                                        QStringLiteral("李明"), false);
        ASSERT_TRUE(copy_->started) << copy_->startError.toStdString();
        // Picture addresses in the views resolve against this copy's folders, so the SendFace,
        // ReceiveFace and Temp paths the tests check all lie under Home.
        SetViewProgramFolder(copy_->Home.path());
        copy_->AddPartner(kPartner, QStringLiteral("张三"), kNowhere);
        // The windows are built only after the partner exists. A test that needs a picker to see
        // files already on disk builds a new TChatWindows itself.
        windows_ = std::make_unique<TChatWindows>(core());
    }

    void TearDown() override
    {
        // The windows go first, while the core they were built from still exists; the copy and its
        // temporary home go after them.
        windows_.reset();
        copy_.reset();
        // Windows closed during the test go now, before the next test's.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    TQemCore& core() { return *copy_->Core; }

    // Show returns the window for the key. The helper then polls IsLoaded, because the message
    // view loads later. When Show returns null, no wait happens and null is passed back.
    TfrmTalk* ShowLoaded(const QByteArray& key)
    {
        TfrmTalk* w = windows_->Show(key);
        EXPECT_NE(w, nullptr);
        if (w) {
            EXPECT_TRUE(WaitUntil([&] { return w->IsLoaded(); }));
        }
        return w;
    }

    // Returns the stored rows whose Owner is the given key. The tests index these rows in the
    // order the messages were sent, so Rows()[1] is the second message.
    std::vector<TTalkRow> Rows(const QByteArray& key = kPartner)
    {
        THistoryFilter filter;
        filter.Owner = key;
        std::vector<TTalkRow> rows;
        EXPECT_TRUE(core().Store().FindUserMessages(filter, rows));
        return rows;
    }

    // Turns the stored SendMsg back into chat text: GBK bytes with references wrapped in NUL
    // bytes, as Ref builds them.
    static QByteArray Text(const TTalkRow& row) { return DecodeStoredText(row.SendMsg); }

    static QString BodyText(TMessageView& view) { return ViewText(view); }

    std::unique_ptr<TCopy> copy_;
    std::unique_ptr<TChatWindows> windows_;
};

} // namespace

TEST_F(ChatWindowTest, AttachesThePartner)
{
    Begin(20);
    TUserInfo info = core().Users().Find(kPartner)->Info;
    info.UserSign = Gbk(QStringLiteral("今天也要加油"));
    // Changing the sign after the partner was added checks that a window opened later picks up the
    // current user record.
    core().Presence().AddOrUpdateUser(info);   // userChanged: the window follows
    TfrmTalk* w = windows_->Open(kPartner);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("与 张三 对话中"));
    // The line is the name, followed by the sign in round brackets.
    EXPECT_EQ(w->PartnerLine(), QStringLiteral("张三 (今天也要加油)"));
    // Each line comes from a field that AddPartner set. The host name is "PC-" plus the last four
    // characters of the key, so 0B0000000001 gives PC-0001. The IP address is kNowhere and the MAC
    // address is the key itself.
    EXPECT_EQ(w->DetailLines(), (QStringList{QStringLiteral("用户名  张三"), QStringLiteral("组  名  研发部"),
                                             QStringLiteral("主机名  PC-0001"),
                                             QStringLiteral("IP地址  127.255.255.250"),
                                             QStringLiteral("MAC地址 0B0000000001")}));
    EXPECT_FALSE(w->HeadIsGrey());
    EXPECT_FALSE(w->PhotoVisible());
    // After the partner goes offline, the head should be drawn grey, so the centre pixel must have
    // equal red, green and blue values.
    core().Presence().SetOffline(kPartner);
    EXPECT_TRUE(w->HeadIsGrey());
    const QImage head = w->HeadPixmap().toImage();
    const QColor centre = head.pixelColor(head.width() / 2, head.height() / 2);
    EXPECT_EQ(centre.red(), centre.green());
    EXPECT_EQ(centre.green(), centre.blue());
    // A key that was never added produces no window.
    EXPECT_EQ(windows_->Open("FFFFFFFFFFFF"), nullptr);
}

TEST_F(ChatWindowTest, ComposesTextEmoticonsAndPastedPictures)
{
    Begin(21);
    TfrmTalk* w = ShowLoaded(kPartner);
    TComposeEdit* box = w->ComposeBox();

    // A typed code inside a web address stays text.
    Type(box, QStringLiteral("http://a.cn/se"));
    // The emoticon code "se" sits inside the address without its slash, so it must not become
    // emoticon 3.
    EXPECT_EQ(box->ComposeToChatText(), QByteArray("http://a.cn/se"));
    box->clear();

    // Here "/se" becomes emoticon 3. The pasted bitmap then follows the text " x" as a second
    // picture.
    Type(box, QStringLiteral("你好/se x"));
    QImage bitmap(48, 32, QImage::Format_RGB32);
    bitmap.fill(QColor(0x3B, 0x78, 0xC8));
    QApplication::clipboard()->setImage(bitmap);
    Press(box, Qt::Key_V, Qt::ControlModifier);

    const QList<int> numbers = box->PictureNumbers();
    ASSERT_EQ(numbers.size(), 2);
    EXPECT_EQ(numbers[0], 3);
    const int pasted = numbers[1];
    // Pasted pictures get numbers of 100000 and up. Emoticons (3, 105) and custom emoticons (from
    // 10000) stay below that.
    EXPECT_GE(pasted, 100000);
    const QString pastedFile = ProgramInsertedPictures().PathOf(pasted);
    EXPECT_EQ(QFileInfo(pastedFile).absolutePath(), QFileInfo(copy_->Home.file(QStringLiteral("QemData/Temp"))).absoluteFilePath());
    EXPECT_EQ(QImage(pastedFile).size(), QSize(48, 32));
    // The expected chat text is the GBK text, then Ref("3"), then " x" with its space kept, then a
    // reference to the pasted number.
    EXPECT_EQ(box->ComposeToChatText(),
              Gbk(QStringLiteral("你好")) + Ref("3") + " x" + Ref(QByteArray::number(pasted)));

    // Sent: the picture goes as a copy in SendFace under the own key, the time and its number.
    Press(box, Qt::Key_Return, Qt::ControlModifier);
    // A successful send empties the box. The row is then read back from the store, not from the
    // view.
    EXPECT_EQ(box->CharacterCount(), 0);
    const std::vector<TTalkRow> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    // Four parts: the text, emoticon 3, " x", and the picture as a wire path. So parts[1] carries
    // the emoticon number and parts[3] carries the picture.
    const QList<TChatPart> parts = SplitChatText(Text(rows[0]));
    ASSERT_EQ(parts.size(), 4);
    EXPECT_EQ(parts[1].Text, QByteArray("3"));
    const QString sent = FromWirePath(parts[3].Text);
    EXPECT_EQ(QFileInfo(sent).absolutePath(), QFileInfo(copy_->Home.file(QStringLiteral("QemData/SendFace"))).absoluteFilePath());
    EXPECT_TRUE(FileNameOf(sent).startsWith(QString::fromLatin1(kOwnKey)));
    EXPECT_TRUE(FileNameOf(sent).endsWith(QString::number(pasted) + QStringLiteral(".png")));
    EXPECT_TRUE(QFileInfo(sent).isFile());
    // The own message shows its picture from SendFace.
    const QString shown = PictureAddress(TPictureFolder::SendFace, FileNameOf(sent));
    EXPECT_TRUE(WaitUntil([&] { return w->View()->PictureAddresses().contains(shown); }));
    EXPECT_EQ(ViewPicture(*w->View(), shown).width(), 48);
}

TEST_F(ChatWindowTest, SendChecksAndLimits)
{
    Begin(22);
    TfrmTalk* w = ShowLoaded(kPartner);
    TComposeEdit* box = w->ComposeBox();
    // The hint counts only when it is visible and its text matches exactly. This lets a later
    // check tell one refusal from another.
    auto hintShows = [&](const QString& text) {
        return w->Hint()->isVisible() && w->Hint()->Text() == text;
    };

    // Empty: refused.
    w->Send();
    EXPECT_TRUE(hintShows(QStringLiteral("消息内容不能为空！")));

    // 1001 bytes after trimming (999 + one double-byte character): refused, the box keeps it.
    const QString tooLong = QStringLiteral("  ") + QString(999, QLatin1Char('a')) + QStringLiteral("中");
    // mid(2) removes the two leading spaces, so the box holds 999 letters plus 中. That is 1000
    // characters, which the box accepts, but 1001 GBK bytes, which Send refuses.
    box->setPlainText(tooLong.mid(2));
    w->Send();
    EXPECT_TRUE(hintShows(QStringLiteral("消息内容过长，请分多次发送！")));
    EXPECT_EQ(box->toPlainText(), tooLong.mid(2));
    EXPECT_TRUE(Rows().empty());

    // Exactly 1000 bytes: sent.
    const QString exact = QString(998, QLatin1Char('a')) + QStringLiteral("中");
    box->setPlainText(exact);
    w->Send();
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Text(Rows()[0]), Gbk(exact));
    EXPECT_EQ(box->CharacterCount(), 0);

    // The box takes at most 1000 characters.
    box->setPlainText(QString(1005, QLatin1Char('b')));
    EXPECT_EQ(box->CharacterCount(), 1000);
    box->clear();

    // Only an emoticon is a message.
    box->InsertEmoticon(14);
    w->Send();
    ASSERT_EQ(Rows().size(), 2u);
    EXPECT_EQ(Text(Rows()[1]), Ref("14"));

    // A press inside the window takes the hint away.
    box->setPlainText(QStringLiteral("hi"));
    // With the partner offline, the send is refused and the row count stays at 2.
    core().Presence().SetOffline(kPartner);
    w->Send();
    EXPECT_TRUE(hintShows(QStringLiteral("对方已下线，不能发送消息！")));
    EXPECT_EQ(Rows().size(), 2u);
    // The press goes to the viewport at local point (5, 5), and the global position is mapped from
    // that same point.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), box->viewport()->mapToGlobal(QPointF(5, 5)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box->viewport(), &press);
    EXPECT_FALSE(w->Hint()->isVisible());
}

TEST_F(ChatWindowTest, SendModesLeaveNoStrayLineBreak)
{
    Begin(23);
    copy_->AddPartner("0B0000000002", QStringLiteral("王五"), kNowhere);
    TfrmTalk* other = windows_->Show("0B0000000002");
    TfrmTalk* w = ShowLoaded(kPartner);
    TComposeEdit* box = w->ComposeBox();

    // "按回车键发送消息": chosen in one window, marked in every one and stored.
    w->SendModeActions()[1]->trigger();
    EXPECT_EQ(w->SendType(), 0);
    EXPECT_EQ(other->SendType(), 0);
    EXPECT_TRUE(other->SendModeActions()[1]->isChecked());
    TQemSysInfo stored;
    ASSERT_TRUE(core().Store().ReadSettings(stored));
    EXPECT_EQ(stored.SendType, 0);

    Type(box, QStringLiteral("hello"));
    // In Enter mode, Return sends and leaves no line break behind in the box.
    Press(box, Qt::Key_Return);
    EXPECT_EQ(box->CharacterCount(), 0);
    EXPECT_EQ(box->toPlainText(), QString());
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Text(Rows()[0]), QByteArray("hello"));
    // Any modifier: Enter still sends.
    Type(box, QStringLiteral("again"));
    // Keypad Enter with Shift pressed also sends in this mode.
    Press(box, Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier);
    ASSERT_EQ(Rows().size(), 2u);
    EXPECT_EQ(Text(Rows()[1]), QByteArray("again"));
    EXPECT_EQ(box->CharacterCount(), 0);

    // "按 Ctrl+回车键发送消息": Enter breaks the line, Ctrl+Enter sends.
    w->SendModeActions()[0]->trigger();
    EXPECT_EQ(other->SendType(), 1);
    Type(box, QStringLiteral("hello"));
    // In Ctrl+Enter mode, a plain Return only breaks the line, so nothing new is stored yet.
    Press(box, Qt::Key_Return);
    Type(box, QStringLiteral("world"));
    EXPECT_EQ(Rows().size(), 2u);
    // Ctrl together with Shift still counts as Ctrl+Enter and sends.
    Press(box, Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(Rows().size(), 3u);
    // The line break is stored as CR LF.
    EXPECT_EQ(Text(Rows()[2]), QByteArray("hello\r\nworld"));
    EXPECT_EQ(box->CharacterCount(), 0);
    // The own messages show.
    EXPECT_TRUE(WaitUntil([&] { return BodyText(*w->View()).contains(QStringLiteral("hello \nworld")); }));
}

TEST_F(ChatWindowTest, ShakeIsLockedForTwoSeconds)
{
    Begin(24);
    TfrmTalk* w = ShowLoaded(kPartner);
    // Counts shake notices, meaning rows with IsSend 2 that contain the shake text. Repeated calls
    // show whether a second shake was stored.
    auto shakeNotices = [&] {
        int n = 0;
        for (const TTalkRow& r : Rows())
            if (r.IsSend == 2 && Text(r).contains(Gbk(QStringLiteral("发送了一个闪屏振动")))) ++n;
        return n;
    };
    const QPoint before = w->pos();
    w->SendShake();
    EXPECT_EQ(w->pos(), before);   // shaken and put back
    EXPECT_TRUE(w->ShakeLocked());
    EXPECT_EQ(shakeNotices(), 1);
    // A second shake inside the lock is refused with a hint and stores no new notice.
    w->SendShake();
    EXPECT_TRUE(w->Hint()->isVisible());
    EXPECT_EQ(w->Hint()->Text(), QStringLiteral("你不能频繁使用闪屏振动！"));
    EXPECT_EQ(shakeNotices(), 1);
    // The notice shows in the conversation.
    EXPECT_TRUE(ViewShows(*w->View(), QStringLiteral("消息：你给 张三 发送了一个闪屏振动")));
    // The lock goes after 2 seconds.
    EXPECT_TRUE(WaitUntil([&] { return !w->ShakeLocked(); }, 10000));
    // Once the lock is gone, a shake works again and a second notice row appears.
    w->SendShake();
    EXPECT_EQ(shakeNotices(), 2);
}

TEST_F(ChatWindowTest, NoticeBeforeTheViewLoadedShowsOnceReady)
{
    Begin(25);
    // Open creates the window without showing it, so its view is not loaded yet, unlike
    // ShowLoaded.
    TfrmTalk* w = windows_->Open(kPartner);
    ASSERT_FALSE(w->IsLoaded());
    w->AddNotice(Gbk(QStringLiteral("第一条")), true);
    w->AddNotice(Gbk(QStringLiteral("你给 张三 发送了1个文件(夹) ")) + Ref("3") + Ref("C:\\a.png"), true);
    EXPECT_TRUE(Rows().empty());   // nothing stored before the view is ready
    w->show();
    ASSERT_TRUE(WaitUntil([&] { return w->IsLoaded(); }));
    const std::vector<TTalkRow> rows = Rows();
    // Only the later of the two notices is kept, so the first one is neither stored nor shown.
    ASSERT_EQ(rows.size(), 1u);   // a later notice replaced the earlier one
    EXPECT_EQ(rows[0].IsSend, 2);
    EXPECT_EQ(rows[0].IsRead, 1);
    // The stored notice has the 消息： prefix. Its references are written out as [表情3] and
    // [图片C:\a.png] instead of being kept as NUL-wrapped references.
    EXPECT_EQ(Text(rows[0]), Gbk(QStringLiteral("消息：你给 张三 发送了1个文件(夹) [表情3][图片C:\\a.png]")));
    EXPECT_TRUE(ViewShows(*w->View(), QStringLiteral("消息：你给 张三 发送了1个文件(夹) [表情3][图片C:\\a.png]")));
    // A single 消息： in the view shows that the replaced first notice never reached it.
    EXPECT_EQ(BodyText(*w->View()).count(QStringLiteral("消息：")), 1);
}

TEST_F(ChatWindowTest, ReceivedPictureWhoseFetchFailsStillLosesItsPlaceholder)
{
    Begin(26);
    TfrmTalk* w = ShowLoaded(kPartner);
    QList<QPair<QString, int>> fetched;
    // Records the path and result of every pictureFetched signal so the fetches can be counted.
    QObject::connect(w, &TfrmTalk::pictureFetched, w, [&](const QString& path, int result) { fetched.append({path, result}); });

    TMessage m;
    m.Head = BuildMsgHead(TMsgType::Chat, Gbk(QStringLiteral("张三")), kPartner);
    m.Font = BuildFontInfo();
    // A picture, and references that name no file (nothing to fetch for them).
    m.Text = Gbk(QStringLiteral("看")) + Ref("C:\\pics\\chart.png") + Ref("C:\\pics\\..") + Ref("D:\\x\\") + "!";
    core().Dispatch(201, kNowhere, m);   // shown at once: the window is showing

    ASSERT_TRUE(WaitUntil([&] { return !fetched.isEmpty(); }));
    // Only chart.png is fetched; the two references that name no file start no fetch.
    EXPECT_EQ(fetched.size(), 1);
    // The target is the sender's file name placed in this copy's ReceiveFace folder.
    EXPECT_EQ(fetched[0].first, copy_->Home.file(QStringLiteral("QemData/ReceiveFace/chart.png")));
    // In the conversation test a served picture reports 1, so any other value means the fetch
    // failed.
    EXPECT_NE(fetched[0].second, 1);   // nobody served it
    // The view must end up with exactly this one picture address, so the placeholder is replaced
    // even after the failed fetch.
    EXPECT_TRUE(WaitUntil([&] {
        return w->View()->PictureAddresses() ==
               QStringList{PictureAddress(TPictureFolder::ReceiveFace, QStringLiteral("chart.png"))};
    }));
    EXPECT_EQ(w->PictureQueueSize(), 0);
    // Shown means read.
    EXPECT_EQ(Rows().back().IsRead, 1);
}

TEST_F(ChatWindowTest, HistoryOfADayInPagesOfThirty)
{
    Begin(27);
    // 31 rows today, one yesterday.
    const QDateTime today(QDate::currentDate(), QTime(8, 0));
    // The loop runs for i from 0 to 31, giving 32 rows. Row 0 is dated yesterday; rows 1 to 31
    // fall today at one-minute steps from 8:01.
    for (int i = 0; i <= 31; ++i) {
        TMessageEntry e;
        e.SendName = Gbk(QStringLiteral("张三"));
        e.SendIP = kNowhere.toLatin1();
        e.IsSend = 0;
        e.IsRead = 1;
        e.SendDate = i == 0 ? today.addDays(-1) : today.addSecs(i * 60);
        e.StoredText = EncodeStoredText("row " + QByteArray::number(i));
        e.Key = kPartner;
        e.Name = Gbk(QStringLiteral("李明"));
        ASSERT_TRUE(core().Store().AddUserMessage(e));
    }
    TfrmTalk* w = ShowLoaded(kPartner);
    EXPECT_FALSE(w->HistoryVisible());
    const int width = w->width();
    w->SetHistoryVisible(true);
    EXPECT_TRUE(w->HistoryVisible());
    // The history pane takes the side pane's place, so the width changes by the difference between
    // the two.
    EXPECT_EQ(w->width(), width + TfrmTalk::kHistoryPaneWidth - TfrmTalk::kSidePaneWidth);
    EXPECT_EQ(w->HistoryDay(), QDate::currentDate());
    // 31 rows today in pages of 30 make 2 pages, and the history opens on the last page.
    EXPECT_EQ(w->HistoryPageCount(), 2);
    EXPECT_EQ(w->HistoryLabel(), QStringLiteral("第2页/共2页"));
    TMessageView& history = *w->HistoryView();
    ASSERT_TRUE(WaitUntil([&] { return history.isLoaded(); }));
    // Page 2 holds only the 31st row of the day.
    EXPECT_EQ(BodyText(history).count(QStringLiteral("row ")), 1);
    EXPECT_TRUE(BodyText(history).contains(QStringLiteral("row 31")));

    // Buttons 0 to 3 are |<, <, > and >|.
    w->HistoryButton(2)->click();   // ">" on the last page: nothing
    EXPECT_EQ(w->HistoryLabel(), QStringLiteral("第2页/共2页"));
    w->HistoryButton(1)->click();   // "<"
    EXPECT_EQ(w->HistoryLabel(), QStringLiteral("第1页/共2页"));
    // Page 1 holds rows 1 to 30. Row 0 belongs to yesterday, so it appears on neither page.
    EXPECT_EQ(BodyText(history).count(QStringLiteral("row ")), 30);
    // The newline keeps "row 1" from matching row 10 to row 19.
    EXPECT_TRUE(BodyText(history).contains(QStringLiteral("row 1\n")));
    EXPECT_FALSE(BodyText(history).contains(QStringLiteral("row 0")));
    w->HistoryButton(0)->click();   // "|<" on the first page: nothing
    EXPECT_EQ(w->HistoryPage(), 1);
    w->HistoryButton(3)->click();   // ">|"
    EXPECT_EQ(w->HistoryPage(), 2);

    w->SetHistoryVisible(false);
    EXPECT_EQ(w->width(), width);
}

TEST_F(ChatWindowTest, WindowsOpenInACascade)
{
    Begin(28);
    // Adds keys 0B0000000002 to 0B0000000004, named 同事2 to 同事4.
    for (int i = 2; i <= 4; ++i)
        copy_->AddPartner("0B000000000" + QByteArray::number(i), QStringLiteral("同事%1").arg(i), kNowhere);
    const QSize size(600, 520);
    TfrmTalk* a = windows_->Show(kPartner);
    TfrmTalk* b = windows_->Show("0B0000000002");
    TfrmTalk* c = windows_->Show("0B0000000003");
    EXPECT_EQ(a->size(), size);
    // (1280 − 600) / 2 = 340 and (800 − 520) / 2 = 140.
    EXPECT_EQ(a->pos(), QPoint(340, 140));   // centred on the 1280 x 800 screen
    // Each further window is placed 15 right and 30 down from the last open one: 340 + 15 = 355
    // and 140 + 30 = 170.
    EXPECT_EQ(b->pos(), QPoint(355, 170));
    EXPECT_EQ(c->pos(), b->pos() + QPoint(15, 30));
    ASSERT_EQ(windows_->OpenWindows().size(), 3);

    // Near the right edge the next one goes to (15, 30).
    c->move(670, 100);
    // This records c's new position, so the next window cascades from 670. Since 670 + 15 + 600 =
    // 1285 goes past the 1280 screen width, the next window goes to (15, 30) instead.
    windows_->AddOpenWindow("0B0000000003", c->pos());
    TfrmTalk* d = windows_->Show("0B0000000004");
    EXPECT_EQ(d->pos(), QPoint(15, 30));

    // Closing removes the entry; the next window cascades from the last one still open.
    EXPECT_TRUE(d->close());
    EXPECT_TRUE(c->close());
    EXPECT_EQ(windows_->Find("0B0000000003"), nullptr);
    ASSERT_EQ(windows_->OpenWindows().size(), 2);
    // The last entry is b at (355, 170), so the reopened window should land at (370, 200).
    EXPECT_EQ(windows_->OpenWindows().last().Key, QByteArray("0B0000000002"));
    TfrmTalk* again = windows_->Show("0B0000000003");
    EXPECT_EQ(again->pos(), QPoint(370, 200));
    EXPECT_TRUE(windows_->IsShowing("0B0000000003"));
    // Escape closes the window.
    Press(again->ComposeBox(), Qt::Key_Escape);
    EXPECT_FALSE(windows_->IsShowing("0B0000000003"));
    EXPECT_EQ(windows_->Find("0B0000000003"), nullptr);
}

TEST_F(ChatWindowTest, FontChosenInOneWindowAppliesToAll)
{
    Begin(29);
    copy_->AddPartner("0B0000000002", QStringLiteral("王五"), kNowhere);
    TfrmTalk* other = windows_->Show("0B0000000002");
    TfrmTalk* w = ShowLoaded(kPartner);
    // The font button is found by its tooltip.
    QToolButton* fontButton = nullptr;
    for (QToolButton* b : w->findChildren<QToolButton*>())
        if (b->toolTip() == QStringLiteral("字体设置")) fontButton = b;
    ASSERT_NE(fontButton, nullptr);
    bool answered = false;
    // click() blocks in the dialog's own event loop, so this zero-delay timer runs while the
    // dialog is open. It waits for the modal widget, sets a 14 pt bold font and accepts the
    // dialog.
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(WaitUntil([] { return QApplication::activeModalWidget() != nullptr; }));
        QWidget* dialog = QApplication::activeModalWidget();
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("字体设置"));
        QFont font(QStringLiteral("DejaVu Serif"));
        font.setPointSize(14);
        font.setBold(true);
        dialog->findChild<QFontDialog*>()->setCurrentFont(font);
        answered = true;
        QMetaObject::invokeMethod(dialog, "accept");
    });
    fontButton->click();
    // This is true only if the timer code ran before click returned.
    ASSERT_TRUE(answered);

    TQemSysInfo stored;
    ASSERT_TRUE(core().Store().ReadSettings(stored));
    EXPECT_EQ(stored.Font.FontSize, 14);
    EXPECT_EQ(stored.Font.FontHeight, -19);
    EXPECT_TRUE(stored.Font.Bold);
    // The stored font must match the settings the core holds in memory.
    EXPECT_EQ(stored.Font, core().Settings().Font);
    // The window that did not open the dialog also takes the new font.
    EXPECT_EQ(other->ComposeBox()->font().pointSize(), 14);
    EXPECT_TRUE(other->ComposeBox()->font().bold());

    // Later messages travel with it.
    w->ComposeBox()->setPlainText(QStringLiteral("big"));
    w->Send();
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Rows()[0].FontSize, 14);
    // The bold style travels as the kStyleBold bit of FontStyle.
    EXPECT_EQ(Rows()[0].FontStyle & kStyleBold, kStyleBold);
}

TEST_F(ChatWindowTest, EmoticonPickerAndCustomEmoticons)
{
    Begin(30);
    // A custom emoticon waiting in DefinedFace is put on page 2 in the background.
    QImage star(24, 24, QImage::Format_ARGB32);
    star.fill(QColor(0xF5, 0xB0, 0x1E));
    QDir().mkpath(copy_->Home.file(QStringLiteral("QemData/face/DefinedFace")));
    // The file is saved before the new TChatWindows below is built, so its picker finds it while
    // loading.
    ASSERT_TRUE(star.save(copy_->Home.file(QStringLiteral("QemData/face/DefinedFace/star.png"))));
    windows_ = std::make_unique<TChatWindows>(core());   // a picker that finds it
    TFrmFace& picker = windows_->FacePicker();
    ASSERT_TRUE(WaitUntil([&] { return picker.Loaded(); }));
    EXPECT_EQ(picker.Pages().PageCount(), 2);
    // Custom emoticons are numbered from 10000 up.
    EXPECT_EQ(FileNameOf(picker.Pages().PathOf(10000)), QStringLiteral("star.png"));

    TfrmTalk* w = ShowLoaded(kPartner);
    w->ShowFacePicker();
    EXPECT_TRUE(picker.isVisible());
    EXPECT_EQ(picker.Target(), w->ComposeBox());
    EXPECT_EQ(picker.size(), QSize(452, 233));
    // QRect::bottom is top + height − 1, so bottom() + 1 is the row just under the picker. The
    // picker therefore sits directly above the compose area.
    EXPECT_EQ(picker.geometry().bottom() + 1, w->ComposeArea()->mapToGlobal(QPoint(0, 0)).y());
    // The picker is placed 100 pixels left of the chat window.
    EXPECT_EQ(picker.x(), w->x() - 100);

    // Cells count from 0 and emoticons from 1, so cell 2 holds emoticon 3.
    picker.HoverAt(QPoint(65, 5));   // cell 2: emoticon 3
    EXPECT_EQ(picker.HoveredCell(), 2);
    EXPECT_EQ(picker.HintText(), QStringLiteral("色 /se"));
    EXPECT_TRUE(picker.Preview()->isVisible());
    // The last cell is emoticon 105; picking closes the picker.
    picker.PickAt(QPoint(449, 202));
    EXPECT_FALSE(picker.isVisible());
    EXPECT_EQ(w->ComposeBox()->PictureNumbers(), QList<int>{105});

    // Page 2: the custom emoticon.
    w->ShowFacePicker();
    // Reopening the picker starts again on page 1.
    EXPECT_EQ(picker.CurrentPage(), 1);
    picker.SetPage(2);
    // The first cell of page 2 is the custom emoticon 10000.
    picker.PickAt(QPoint(3, 3));
    EXPECT_EQ(w->ComposeBox()->PictureNumbers(), (QList<int>{105, 10000}));
    w->Send();
    ASSERT_EQ(Rows().size(), 1u);
    const QList<TChatPart> parts = SplitChatText(Text(Rows()[0]));
    ASSERT_EQ(parts.size(), 4);
    EXPECT_EQ(parts[1].Text, QByteArray("105"));
    // The custom emoticon is sent as a copy in SendFace under its own file name, with no key
    // prefix, unlike pasted pictures.
    EXPECT_EQ(FromWirePath(parts[3].Text), copy_->Home.file(QStringLiteral("QemData/SendFace/star.png")));
    EXPECT_TRUE(QFileInfo::exists(copy_->Home.file(QStringLiteral("QemData/SendFace/star.png"))));

    // "添加自定义表情" from a picture in a conversation.
    QImage moon(30, 30, QImage::Format_RGB32);
    moon.fill(Qt::darkBlue);
    const QString received = copy_->Home.file(QStringLiteral("QemData/ReceiveFace/moon.png"));
    QDir().mkpath(QFileInfo(received).absolutePath());
    ASSERT_TRUE(moon.save(received));
    // The picture is copied into DefinedFace and becomes custom emoticon 10001.
    EXPECT_EQ(picker.AddCustomFromConversation(received), TFrmFace::TAddResult::Added);
    EXPECT_TRUE(QFileInfo::exists(copy_->Home.file(QStringLiteral("QemData/face/DefinedFace/moon.png"))));
    EXPECT_EQ(FileNameOf(picker.Pages().PathOf(10001)), QStringLiteral("moon.png"));
    // The same picture is refused the second time, and the count stays at 2 (star and moon).
    EXPECT_EQ(picker.AddCustomFromConversation(received), TFrmFace::TAddResult::Exists);
    EXPECT_EQ(picker.Pages().Count(), 2);
}

TEST_F(ChatWindowTest, ViewMenuCopiesAndCollectsAPicture)
{
    Begin(31);
    TfrmTalk* w = ShowLoaded(kPartner);
    QImage photo(36, 28, QImage::Format_RGB32);
    photo.fill(QColor(0x2F, 0x8F, 0x4F));
    const QString picture = copy_->Home.file(QStringLiteral("QemData/ReceiveFace/field.png"));
    QDir().mkpath(QFileInfo(picture).absolutePath());
    ASSERT_TRUE(photo.save(picture));

    // Emits the view's menu request at a point of the window, with a picture path or an empty
    // string. It then polls up to 5000 ms for a visible QMenu child and returns null if none shows
    // up.
    auto openMenu = [&](const QString& onPicture) -> QMenu* {
        emit w->View()->contextMenuRequested(w->mapToGlobal(QPoint(50, 120)), onPicture);
        QMenu* shown = nullptr;
        WaitUntil([&] {
            for (QMenu* m : w->findChildren<QMenu*>())
                if (m->isVisible()) shown = m;
            return shown != nullptr;
        }, 5000);
        return shown;
    };
    // Separators are listed as "-" so that the whole menu layout can be compared as one list.
    auto texts = [](QMenu* menu) {
        QStringList out;
        for (QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    };

    QMenu* plain = openMenu(QString());
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(texts(plain), (QStringList{QStringLiteral("复制"), QStringLiteral("全选"), QStringLiteral("清空")}));
    plain->close();

    QMenu* menu = openMenu(picture);
    ASSERT_NE(menu, nullptr);
    // On a picture, a separator and two picture actions follow the three plain ones; index 5 is
    // 添加自定义表情.
    EXPECT_EQ(texts(menu), (QStringList{QStringLiteral("复制"), QStringLiteral("全选"), QStringLiteral("清空"), QStringLiteral("-"), QStringLiteral("图片另存为..."), QStringLiteral("添加自定义表情")}));
    // "复制" on a picture with nothing selected: the picture goes to the clipboard.
    QApplication::clipboard()->clear();
    menu->actions()[0]->trigger();
    EXPECT_EQ(QApplication::clipboard()->image().size(), QSize(36, 28));
    menu->close();

    // "添加自定义表情": added once, refused the second time; both say so in a box.
    TScriptedPrompts prompts;
    for (int i = 0; i < 2; ++i) {
        QMenu* m = openMenu(picture);
        ASSERT_NE(m, nullptr);
        m->actions()[5]->trigger();
        m->close();
    }
    EXPECT_EQ(prompts.Texts(TPromptType::Tell),
              (QStringList{QStringLiteral("自定义表情添加成功！"), QStringLiteral("此表情已存在于自定义表情中！")}));
    EXPECT_TRUE(QFileInfo::exists(copy_->Home.file(QStringLiteral("QemData/face/DefinedFace/field.png"))));
    // This test's picker had no custom emoticons before, so the single add leaves a count of 1.
    EXPECT_EQ(windows_->FacePicker().Pages().Count(), 1);
}

// "隐藏当前窗体": the window hides, the capture window opens after the timer, and
// the picture sent from it lands in the compose box of the window shown again.
TEST_F(ChatWindowTest, CaptureFromAHiddenWindowLandsInTheComposeBox)
{
    Begin(32);
    TfrmTalk* w = ShowLoaded(kPartner);
    ASSERT_NE(w, nullptr);
    // The capture button has a menu with two modes, and the first one is checked.
    auto* button = qobject_cast<QToolButton*>(w->CaptureButton());
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->toolTip(), QStringLiteral("截取屏幕图像"));
    ASSERT_NE(button->menu(), nullptr);
    const QList<QAction*> items = button->menu()->actions();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->text(), QStringLiteral("截取当前屏幕"));
    EXPECT_TRUE(items[0]->isChecked());
    EXPECT_EQ(items[1]->text(), QStringLiteral("隐藏当前窗体"));

    // The window hides at once. The capture form appears only after a timer, so it is polled for.
    items[1]->trigger();
    EXPECT_FALSE(w->isVisible());
    ASSERT_TRUE(WaitUntil([] { return TCopyScreenForm::Current() != nullptr; }));
    // The QPointer turns null once the form is deleted, which is how the end of the capture is
    // detected.
    QPointer<TCopyScreenForm> capture = TCopyScreenForm::Current();
    // A drag from (100, 100) to (200, 180). The move carries the left button only among the held
    // buttons, and the release reports it as the button let go.
    for (auto [type, at] : {std::pair{QEvent::MouseButtonPress, QPoint(100, 100)},
                            std::pair{QEvent::MouseMove, QPoint(200, 180)},
                            std::pair{QEvent::MouseButtonRelease, QPoint(200, 180)}}) {
        QMouseEvent e(type, at, capture->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(capture, &e);
    }
    ASSERT_EQ(capture->State(), TCaptureState::Selected);
    capture->SendCapture();
    ASSERT_TRUE(WaitUntil([&] { return capture.isNull(); }));
    EXPECT_TRUE(w->isVisible());
    const QList<int> numbers = w->ComposeBox()->PictureNumbers();
    ASSERT_EQ(numbers.size(), 1);
    // A captured picture is numbered like a pasted one, 100000 or more.
    EXPECT_GE(numbers[0], 100000);
    // Exactly one file is in Temp, named with the own key first.
    const QStringList temp = QDir(core().Paths().DataFolder() + QStringLiteral("/Temp")).entryList(QDir::Files);
    ASSERT_EQ(temp.size(), 1);
    EXPECT_TRUE(temp[0].startsWith(QString::fromLatin1(kOwnKey)));
}
