// SPDX-License-Identifier: GPL-3.0-or-later
// Files and folders through the chat windows of two running copies in this
// process: 李明 (127.255.255.40) offers from his chat window, 张三
// (127.255.255.41) gets his window opened by the offer and receives from its
// receive panel. The save dialog is answered through the pane's hooks, message
// boxes by pressing their buttons.
#include "support/TestSupport.h"
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMap>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScreen>
#include <QTcpServer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

#include "ChatTestSupport.h"
#include "base/text/StoredText.h"
#include "gui/chat/TChatWindows.h"
#include "gui/chat/TComposeEdit.h"
#include "gui/chat/TViewScheme.h"
#include "gui/chat/TfrmTalk.h"
#include "gui/transfer/TFileReceivePane.h"
#include "gui/transfer/TFileSendPane.h"
#include "gui/widgets/TUserHintWindow.h"
#include "support/ScriptedPrompts.h"

using namespace qem;
using namespace qem::test;

namespace {

const QByteArray kKeyA = "0A0000000040";
const QByteArray kKeyB = "0A0000000041";

bool Online(TCopy& copy, const QByteArray& key)
{
    TUserObject* u = copy.Core->Users().Find(key);
    return u && u->Online;
}

// Every stored row of the conversation with key, read or not, as text.
QStringList StoredTexts(TCopy& copy, const QByteArray& key)
{
    std::vector<TTalkRow> rows;
    THistoryFilter filter;
    filter.Owner = key;
    EXPECT_TRUE(copy.Core->Store().FindUserMessages(filter, rows));
    std::vector<TTalkRow> unread;
    EXPECT_TRUE(copy.Core->Store().LoadUnreadUserMessages(key, unread));
    rows.insert(rows.end(), unread.begin(), unread.end());
    QStringList texts;
    for (const TTalkRow& r : rows) texts << GbkToUnicode(DecodeStoredText(r.SendMsg));
    return texts;
}

QStringList Captions(const QTreeWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(0);
    return out;
}

// Local files dropped on a widget.
void DropFiles(QWidget* target, const QStringList& paths)
{
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
}

} // namespace

// 李明 offers a file and a folder tree from his chat window; 张三's window opens
// with the two items in its receive panel, 全部接收 brings them over unchanged
// while 李明's window shows the progress, and both views show the notices. A
// file dropped on 李明's compose box is offered next; 张三's open window adds
// it, and closing that window during its download asks first (Cancel keeps it,
// OK cancels), keeping the waiting and received rows for the next window.
TEST(ChatFiles, OfferReceiveAllAndCloseDuringADownload)
{
    TCopy a(QStringLiteral("127.255.255.40"), kKeyA, QStringLiteral("李明"), true);
    TCopy b(QStringLiteral("127.255.255.41"), kKeyB, QStringLiteral("张三"), true);
    ASSERT_TRUE(a.started) << a.startError.toStdString();
    ASSERT_TRUE(b.started) << b.startError.toStdString();
    SetViewProgramFolder(b.Home.path());
    ASSERT_TRUE(WaitUntil([&] { return Online(a, kKeyB) && Online(b, kKeyA); }));

    TempHome files;   // 李明's files
    TempHome inbox;   // where 张三 saves
    const QByteArray report = RandomBytes(2 * 1048576 + 4321, 7);
    ASSERT_TRUE(WriteFile(files.file(QStringLiteral("季度报告.bin")), report));
    ASSERT_TRUE(WriteFile(files.file(QStringLiteral("proj/top.txt")), "top"));
    ASSERT_TRUE(WriteFile(files.file(QStringLiteral("proj/sub/a.bin")), RandomBytes(70000, 8)));
    ASSERT_TRUE(QDir().mkpath(files.file(QStringLiteral("proj/empty"))));

    TChatWindows windowsA(*a.Core);
    TChatWindows windowsB(*b.Core);
    TfrmTalk* atA = windowsA.Show(kKeyB);
    ASSERT_TRUE(WaitUntil([&] { return atA->IsLoaded(); }));
    TFileSendPane* send = atA->SendPane();
    // The file and folder buttons sit in the header, enabled; the offer list shows
    // only while it holds items.
    EXPECT_TRUE(send->FileButton()->isVisibleTo(atA) && send->FileButton()->isEnabled());
    EXPECT_TRUE(send->FolderButton()->isVisibleTo(atA) && send->FolderButton()->isEnabled());
    EXPECT_FALSE(send->List()->isVisibleTo(atA));
    ASSERT_TRUE(send->AddOfferItem(files.file(QStringLiteral("季度报告.bin"))));
    ASSERT_TRUE(send->AddOfferItem(files.file(QStringLiteral("proj"))));
    EXPECT_TRUE(send->List()->isVisibleTo(atA));

    // What 李明's window shows while 张三 downloads (seen right after each event).
    bool progressShown = false;
    QStringList progressLabels;
    QObject::connect(&a.Core.get()->Transfers(), &TTransfers::serveBegin, atA,
                     [&] { progressShown |= send->ProgressBar()->isVisibleTo(atA); });
    QObject::connect(&a.Core.get()->Transfers(), &TTransfers::serveProgress, atA, [&] { progressLabels << send->CountLabel()->text(); });

    // An offer alone, nothing typed, is sent.
    atA->SendButton()->click();
    EXPECT_EQ(send->Count(), 0);
    EXPECT_FALSE(atA->Hint()->isVisible());
    EXPECT_TRUE(ViewShows(*atA->View(), QStringLiteral("消息：你给 张三 发送了2个文件(夹) ")));

    // 张三's window opens for the offer with its receive panel in place of the details.
    TfrmTalk* atB = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        atB = windowsB.Find(kKeyA);
        return atB && atB->isVisible() && atB->ReceivePane()->WaitingList()->topLevelItemCount() == 2;
    }));
    TFileReceivePane* recv = atB->ReceivePane();
    EXPECT_EQ(Captions(recv->WaitingList()), QStringList({QStringLiteral("proj"), QStringLiteral("季度报告.bin")}));
    EXPECT_TRUE(recv->isVisibleTo(atB));
    EXPECT_FALSE(atB->DetailsVisible());
    EXPECT_EQ(atB->minimumSize(), QSize(600, 500));
    ASSERT_TRUE(WaitUntil([&] { return atB->IsLoaded(); }));
    EXPECT_TRUE(ViewShows(*atB->View(), QStringLiteral("消息：李明 给你发了 2 个文件（夹）")));

    QStringList asked;
    QStringList answers = {inbox.file(QStringLiteral("报告.bin")), inbox.file(QStringLiteral("proj_in"))};
    TScriptedPrompts prompts; // the save dialogs answered from answers; questions scripted below
    prompts.Respond = [&](const TPromptRequest& r) {
        TPromptAnswer reply;
        if (r.Type != TPromptType::SaveFile) return reply;
        asked << r.Proposed;
        if (!answers.isEmpty()) reply.Paths = {answers.takeFirst()};
        return reply;
    };
    EXPECT_EQ(windowsB.KeysWithFilesToReceive(), QList<QByteArray>{kKeyA});
    atB->findChild<QPushButton*>(QStringLiteral("btnReceiveAll"))->click();
    ASSERT_TRUE(WaitUntil([&] {
        return !recv->Busy() && recv->ReceivedList()->topLevelItemCount() == 2;
    }));
    EXPECT_EQ(asked, QStringList({QStringLiteral("季度报告.bin"), QStringLiteral("proj")}));
    EXPECT_EQ(recv->WaitingList()->topLevelItemCount(), 0);
    EXPECT_TRUE(windowsB.KeysWithFilesToReceive().isEmpty());
    EXPECT_EQ(ReadFile(inbox.file(QStringLiteral("报告.bin"))), report);
    EXPECT_EQ(Tree(inbox.file(QStringLiteral("proj_in"))), Tree(files.file(QStringLiteral("proj"))));
    EXPECT_EQ(QDir(inbox.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList({QStringLiteral("proj_in"), QStringLiteral("报告.bin")}));

    EXPECT_TRUE(progressShown);
    EXPECT_FALSE(progressLabels.isEmpty());
    EXPECT_TRUE(ViewShows(*atB->View(), QStringLiteral("’接收完成，保存于‘")));
    EXPECT_TRUE(ViewShows(*atA->View(), QStringLiteral("文件发送完成")));
    EXPECT_TRUE(ViewShows(*atA->View(), QStringLiteral("消息：张三 开始接收‘")));
    ASSERT_TRUE(WaitUntil([&] { return !send->ProgressBar()->isVisibleTo(atA); }));

    // A file dropped on the compose box joins the offer list, not the text.
    ASSERT_TRUE(WriteFile(files.file(QStringLiteral("big.bin")), RandomBytes(4096, 9)));
    DropFiles(atA->ComposeBox()->viewport(), {files.file(QStringLiteral("big.bin"))});
    ASSERT_TRUE(WaitUntil([&] { return send->Count() == 1; }));
    EXPECT_EQ(atA->ComposeBox()->CharacterCount(), 0);
    atA->SendButton()->click();
    ASSERT_TRUE(WaitUntil([&] { return recv->WaitingList()->topLevelItemCount() == 1; }));
    EXPECT_EQ(windowsB.Find(kKeyA), atB);
    EXPECT_EQ(Captions(recv->WaitingList()), QStringList({QStringLiteral("big.bin")}));

    // 张三 now looks for 李明's file server where nothing ever answers: the
    // download stays running.
    const QString silentIp = QStringLiteral("127.255.255.42");
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress(silentIp), a.Core->FilePort()));
    b.Core->Users().Find(kKeyA)->Info.UserIp = silentIp.toLatin1();
    answers = {inbox.file(QStringLiteral("big.bin"))};
    recv->WaitingList()->setCurrentItem(recv->WaitingList()->topLevelItem(0));
    recv->ReceiveOne();
    ASSERT_TRUE(recv->Busy());
    EXPECT_EQ(windowsB.KeysWithFilesToReceive(), QList<QByteArray>{kKeyA});

    prompts.Reply(false);
    atB->close();
    EXPECT_EQ(prompts.LastText(), QStringLiteral("您正在接收文件，关闭将终止接收，确定关闭？"));
    EXPECT_TRUE(atB->isVisible());
    EXPECT_TRUE(recv->Busy());

    prompts.Reply(true);
    atB->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(windowsB.Find(kKeyA), nullptr);
    EXPECT_TRUE(StoredTexts(b, kKeyA).contains(QStringLiteral("消息：‘big.bin’取消接收")));

    // The next window shows the rows the closed one had.
    atB = windowsB.Open(kKeyA);
    ASSERT_NE(atB, nullptr);
    EXPECT_EQ(Captions(atB->ReceivePane()->WaitingList()), QStringList({QStringLiteral("big.bin")}));
    EXPECT_EQ(Captions(atB->ReceivePane()->ReceivedList()), QStringList({QStringLiteral("报告.bin"), QStringLiteral("proj_in")}));
    EXPECT_FALSE(atB->DetailsVisible());
}

// Pictures of the two sides for a person to look at (QEM_SCREENSHOT_DIR, on a
// virtual X server with a window manager: QEM_GUI_TEST_PLATFORM=xcb).
TEST(ChatFiles, Screenshots)
{
    const QString out = qEnvironmentVariable("QEM_SCREENSHOT_DIR");
    if (out.isEmpty()) GTEST_SKIP() << "set QEM_SCREENSHOT_DIR to write the pictures";
    QDir().mkpath(out);
    const QByteArray keyZhang = "0A0000000062";
    const QByteArray keyLi = "0A0000000063";
    TCopy zhang(QStringLiteral("127.255.255.62"), keyZhang, QStringLiteral("张三"), true);
    TCopy li(QStringLiteral("127.255.255.63"), keyLi, QStringLiteral("李明"), true);
    ASSERT_TRUE(zhang.started && li.started);
    zhang.Core->LocalUser()->Info.UserGroup = Gbk(QStringLiteral("市场部"));
    li.Core->LocalUser()->Info.UserGroup = Gbk(QStringLiteral("研发部"));
    SetViewProgramFolder(li.Home.path());
    ASSERT_TRUE(WaitUntil([&] { return Online(zhang, keyLi) && Online(li, keyZhang); }));

    TempHome files;
    ASSERT_TRUE(WriteFile(files.file(QStringLiteral("季度报告.xlsx")), RandomBytes(3 * 1048576, 1)));
    ASSERT_TRUE(WriteFile(files.file(QStringLiteral("产品资料/说明.txt")), "readme"));
    ASSERT_TRUE(WriteFile(files.file(QStringLiteral("会议纪要.docx")), RandomBytes(50000, 2)));

    TChatWindows windowsZhang(*zhang.Core);
    TChatWindows windowsLi(*li.Core);
    TfrmTalk* atZhang = windowsZhang.Show(keyLi);
    atZhang->setGeometry(40, 60, 640, 600);
    ASSERT_TRUE(WaitUntil([&] { return atZhang->IsLoaded(); }));
    Type(atZhang->ComposeBox(), QStringLiteral("这是季度报告和产品资料，请查收"));
    ASSERT_TRUE(atZhang->SendPane()->AddOfferItem(files.file(QStringLiteral("季度报告.xlsx"))));
    ASSERT_TRUE(atZhang->SendPane()->AddOfferItem(files.file(QStringLiteral("产品资料"))));
    Press(atZhang->ComposeBox(), Qt::Key_Return, Qt::ControlModifier);

    TfrmTalk* atLi = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        atLi = windowsLi.Find(keyZhang);
        return atLi && atLi->IsLoaded() && atLi->ReceivePane()->WaitingList()->topLevelItemCount() == 2;
    }));
    atLi->setGeometry(700, 60, 640, 600);
    ASSERT_TRUE(ViewShows(*atLi->View(), QStringLiteral("请查收")));
    atLi->ReceivePane()->WaitingList()->setCurrentItem(atLi->ReceivePane()->WaitingList()->topLevelItem(1));
    WaitUntil([&] { return atLi->frameGeometry().top() < atLi->geometry().top(); }, 5000);
    auto grab = [](QWidget* w) {
        QImage last, now;
        WaitUntil([&] {
            QEventLoop loop;
            QTimer::singleShot(150, &loop, &QEventLoop::quit);
            loop.exec();
            const QRect r = w->frameGeometry();
            now = QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
            const bool same = !last.isNull() && now == last;
            last = now;
            return same;
        }, 15000);
        return now;
    };
    atLi->activateWindow();
    ASSERT_TRUE(grab(atLi).save(QDir(out).filePath(QStringLiteral("chat-files-receive.png"))));

    // 李明 receives the report (its notices show at both sides); the picture of
    // 张三's side holds the progress of a running download still.
    TempHome inbox;
    TScriptedPrompts prompts;
    prompts.Respond = [&](const TPromptRequest& r) { return TPromptAnswer{false, {inbox.file(r.Proposed)}, {}}; };
    atLi->ReceivePane()->ReceiveOne();
    ASSERT_TRUE(WaitUntil([&] { return atLi->ReceivePane()->ReceivedList()->topLevelItemCount() == 1; }));
    ASSERT_TRUE(ViewShows(*atZhang->View(), QStringLiteral("文件发送完成")));
    ASSERT_TRUE(atZhang->SendPane()->AddOfferItem(files.file(QStringLiteral("会议纪要.docx"))));
    const QString path = files.file(QStringLiteral("产品资料")) + QLatin1Char('/');
    emit zhang.Core->Transfers().serveBegin(keyLi, path, 3 * 1048576);
    emit zhang.Core->Transfers().serveProgress(keyLi, 1258291);
    atZhang->activateWindow();
    WaitUntil([&] { return atZhang->frameGeometry().top() < atZhang->geometry().top(); }, 5000);
    ASSERT_TRUE(grab(atZhang).save(QDir(out).filePath(QStringLiteral("chat-files-send.png"))));
}
