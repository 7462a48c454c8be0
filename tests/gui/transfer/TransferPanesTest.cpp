// SPDX-License-Identifier: GPL-3.0-or-later
// The transfer panes of a conversation between two running copies in this
// process: 甲 (127.255.255.2) offers from its send pane, 乙 (127.255.255.3)
// receives or refuses in its receive pane. The copies use ports of their own
// (25111-25113). Dialogs are answered through the panes' hooks, message boxes
// by pressing their buttons.
#include <gtest/gtest.h>

#include "base/app/TQemCore.h"
#include "base/net/WirePath.h"
#include "base/text/Gbk.h"
#include "base/text/StoredText.h"
#include "base/transfer/TFileReceiver.h"
#include "gui/transfer/TFileReceivePane.h"
#include "gui/transfer/TFileSendPane.h"
#include "support/ScriptedPrompts.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMap>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

#include <unistd.h>

#include <functional>
#include <memory>

using namespace qem;
using namespace qem::test;

namespace {

const QString kIpSilent = QStringLiteral("127.255.255.4");
constexpr quint16 kUdpPort = 25111;
constexpr quint16 kFilePort = 25112;
constexpr quint16 kPicPort = 25113;
// Every stored row of the conversation with key, as text (nothing here marks rows read).
QStringList Rows(TQemCore& core, const QByteArray& key)
{
    std::vector<TTalkRow> rows;
    EXPECT_TRUE(core.Store().LoadUnreadUserMessages(key, rows));
    QStringList texts;
    for (const TTalkRow& r : rows) texts << GbkToUnicode(DecodeStoredText(r.SendMsg));
    return texts;
}

QStringList Captions(const QTreeWidget* list, int column = 0)
{
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(column);
    return out;
}

struct SeenBox {
    QString caption;
    QString text;
};

struct Copy {
    TempHome home;
    std::unique_ptr<TQemCore> core;

    Copy(const QString& ip, const QByteArray& key, const char* name)
    {
        TQemOptions o;
        o.Home = home.path();
        o.Ip = ip;
        o.UserKey = key;
        o.Name = Utf8(name);
        o.UdpPort = kUdpPort;
        o.FilePort = kFilePort;
        o.PicPort = kPicPort;
        o.AckTimeout = std::chrono::milliseconds(3000);
        core = std::make_unique<TQemCore>(o);
    }
    TUserObject* User(const QByteArray& key) const { return core->Users().Find(key); }
};

class TransferPanes : public ::testing::Test {
protected:
    // ctest runs every test as a process of its own, several at once: each test has
    // addresses and keys of its own (the ports are shared; copies of other tests
    // only show up as further colleagues).
    void PickAddresses()
    {
        static const char* const kTests[] = {
            "OfferAndReceiveAllOfAFileAndAFolderTree", "RefuseOneRefuseAllAndHideThePanel",
            "ReceiveAllEndsWhenTheSaveDialogIsCancelled", "ClosingDuringADownloadAsksAndCancels",
            "ListsSurviveClosingAndReopening", "FailedDownloadsLeaveTheItemWaiting",
            "OfferListAddsOnceAndRefusesWithTheMessageBoxes", "OpeningReceivedItems", "Screenshot",
        };
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        int index = 0;
        while (index < int(std::size(kTests)) && name != kTests[index]) ++index;
        ASSERT_LT(index, int(std::size(kTests))) << "give " << name << " addresses of its own";
        ipA = QStringLiteral("127.255.255.%1").arg(10 + 2 * index);
        ipB = QStringLiteral("127.255.255.%1").arg(11 + 2 * index);
        keyA = QStringLiteral("0C00000000%1").arg(10 + 2 * index, 2, 16, QLatin1Char('0')).toUpper().toLatin1();
        keyB = QStringLiteral("0C00000000%1").arg(11 + 2 * index, 2, 16, QLatin1Char('0')).toUpper().toLatin1();
    }

    void SetUp() override
    {
        PickAddresses();
        if (HasFatalFailure()) return;
        prompts.Respond = [this](const TPromptRequest& r) { return Respond(r); };
        a = std::make_unique<Copy>(ipA, keyA, "甲");
        b = std::make_unique<Copy>(ipB, keyB, "乙");
        QString error;
        ASSERT_TRUE(a->core->Start(&error)) << error.toStdString();
        ASSERT_TRUE(b->core->Start(&error)) << error.toStdString();
        ASSERT_TRUE(WaitUntil([&] {
            return a->User(keyB) && a->User(keyB)->Online && b->User(keyA) && b->User(keyA)->Online;
        }));
        hostA = std::make_unique<QWidget>();
        hostB = std::make_unique<QWidget>();
        send = new TFileSendPane(*a->core, keyB, hostA.get());
        makeReceivePane();
        QObject::connect(&a->core.get()->Transfers(), &TTransfers::offerRefused,
                         [this](const QByteArray& key, const QByteArray& text) {
                             if (key == keyB) refusedAtA << GbkToUnicode(text);
                         });
    }

    void TearDown() override
    {
        hostA.reset();
        hostB.reset();
        b.reset();
        a.reset();
    }

    void makeReceivePane() { recv = new TFileReceivePane(*b->core, keyA, hostB.get()); }

    // Answers the save dialogs from saveAnswers and the message boxes as scripted
    // by AnswerNextBox.
    TPromptAnswer Respond(const TPromptRequest& r)
    {
        TPromptAnswer reply;
        if (r.Type == TPromptType::SaveFile) {
            asked << r.Proposed;
            const QString path = saveAnswers.isEmpty() ? QString() : saveAnswers.takeFirst();
            if (!path.isEmpty()) reply.Paths = {path};
        } else if ((r.Type == TPromptType::Tell || r.Type == TPromptType::Ask) && !boxes.isEmpty()) {
            const auto [ok, seen] = boxes.takeFirst();
            if (seen) *seen = {r.Caption, r.Text};
            reply.Yes = ok;
        }
        return reply;
    }

    // Presses OK (or Cancel) on the next message box and tells what it said.
    void AnswerNextBox(bool ok, SeenBox* seen = nullptr) { boxes.append({ok, seen}); }

    // Lists the paths in 甲's pane, sends the offer and waits until 乙's pane shows it.
    void Offer(const QStringList& paths)
    {
        const int before = recv->WaitingList()->topLevelItemCount();
        for (const QString& p : paths) ASSERT_TRUE(send->AddOfferItem(p)) << p.toStdString();
        ASSERT_TRUE(send->SendOffer());
        ASSERT_TRUE(WaitUntil([&] { return recv->WaitingList()->topLevelItemCount() == before + paths.size(); }));
    }

    QTreeWidgetItem* Select(const QString& caption)
    {
        QTreeWidget* list = recv->WaitingList();
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            if (list->topLevelItem(i)->text(0) == caption) {
                list->setCurrentItem(list->topLevelItem(i));
                return list->topLevelItem(i);
            }
        }
        ADD_FAILURE() << "no waiting item " << caption.toStdString();
        return nullptr;
    }

    bool WaitIdle()
    {
        return WaitUntil([&] { return !recv->Busy() && recv->ReceiveResult() != -1; });
    }

    QString ipA, ipB;
    QByteArray keyA, keyB;
    std::unique_ptr<Copy> a, b;
    std::unique_ptr<QWidget> hostA, hostB;
    TFileSendPane* send = nullptr;
    TFileReceivePane* recv = nullptr;
    TScriptedPrompts prompts;
    QList<std::pair<bool, SeenBox*>> boxes; // the next message boxes' answers
    QStringList saveAnswers;   // what the save dialog answers, in turn; "" cancels
    QStringList asked;         // the captions the save dialog was opened with
    QStringList refusedAtA;    // texts of the refusals 甲 got
    TempHome files;            // 甲's files
    TempHome inbox;            // where 乙 saves
};

} // namespace

// A file and a folder tree go from 甲 to 乙 with 全部接收: the save dialog asks
// for the last item first, each download waits for the one before, the bytes
// and the tree arrive unchanged inside the chosen targets and nowhere else, the
// progress shows at 甲, and both sides store their notices.
TEST_F(TransferPanes, OfferAndReceiveAllOfAFileAndAFolderTree)
{
    const QByteArray report = RandomBytes(3 * 1048576 + 12345, 1);
    ASSERT_TRUE(WriteFile(files.file(QStringLiteral("report.txt")), report));
    ASSERT_TRUE(WriteFile(files.file(QStringLiteral("proj/top.txt")), "top"));
    ASSERT_TRUE(WriteFile(files.file(QStringLiteral("proj/sub/a.bin")), RandomBytes(70000, 2)));
    ASSERT_TRUE(WriteFile(files.file(QStringLiteral("proj/sub/deeper/b.txt")), "b"));
    ASSERT_TRUE(QDir().mkpath(files.file(QStringLiteral("proj/empty"))));

    // What 甲's pane shows while 乙 downloads (seen right after the pane handled each event).
    QStringList sendLabels;
    bool sendBarShown = false;
    QObject::connect(&a->core.get()->Transfers(), &TTransfers::serveBegin, [&] { sendBarShown |= send->ProgressBar()->isVisibleTo(hostA.get()); });
    QObject::connect(&a->core.get()->Transfers(), &TTransfers::serveProgress, [&] { sendLabels << send->CountLabel()->text(); });
    QStringList receiveLabels;
    QObject::connect(&recv->Receiver(), &TFileReceiver::progress, [&] { receiveLabels << recv->ProgressLabel()->text(); });
    int panelShown = 0;
    QObject::connect(recv, &TFileReceivePane::panelVisibilityChanged, [&](bool v) { panelShown += v; });

    Offer({files.file(QStringLiteral("report.txt")), files.file(QStringLiteral("proj"))});
    EXPECT_EQ(send->Count(), 0);
    // 乙 lists them in the order 甲 wrote them: the last listed first.
    EXPECT_EQ(Captions(recv->WaitingList()), QStringList({QStringLiteral("proj"), QStringLiteral("report.txt")}));
    EXPECT_EQ(Captions(recv->WaitingList(), 1), QStringList({Utf8("目录"), Utf8("文件")}));
    EXPECT_TRUE(recv->PanelShown());
    EXPECT_EQ(panelShown, 1);
    EXPECT_FALSE(recv->ReceiveButtons()->isHidden());

    saveAnswers = {inbox.file(QStringLiteral("saved.txt")), inbox.file(QStringLiteral("proj_in"))};
    recv->ReceiveAll();
    ASSERT_TRUE(WaitUntil([&] { return recv->ReceivedList()->topLevelItemCount() == 2 && !recv->Busy(); }));
    EXPECT_EQ(asked, QStringList({QStringLiteral("report.txt"), QStringLiteral("proj")}));
    EXPECT_EQ(recv->ReceiveResult(), 1);

    EXPECT_EQ(ReadFile(inbox.file(QStringLiteral("saved.txt"))), report);
    EXPECT_EQ(Tree(inbox.file(QStringLiteral("proj_in"))), Tree(files.file(QStringLiteral("proj"))));
    EXPECT_EQ(Tree(inbox.path()).keys().size(), Tree(files.file(QStringLiteral("proj"))).size() + 2)
        << "only the two targets were written";

    EXPECT_EQ(recv->WaitingList()->topLevelItemCount(), 0);
    EXPECT_EQ(Captions(recv->ReceivedList()), QStringList({QStringLiteral("saved.txt"), QStringLiteral("proj_in")}));
    EXPECT_FALSE(recv->ReceiveButtons()->isHidden());
    EXPECT_TRUE(recv->ProgressBar()->isHidden());
    EXPECT_TRUE(recv->ProgressLabel()->isHidden());
    EXPECT_TRUE(recv->StopButton()->isHidden());
    // 乙's entry for 甲 follows the lists.
    EXPECT_EQ(ParseFileListText(b->User(keyA)->PendingFiles).size(), 0);
    EXPECT_EQ(ParseFileListText(b->User(keyA)->ReceivedFiles).size(), 2);

    // Notices name the paths as this system writes them, not in the wire form.
    const QString shownFile = QDir::toNativeSeparators(files.file(QStringLiteral("report.txt")));
    const QString shownFolder = QDir::toNativeSeparators(files.file(QStringLiteral("proj")) + QStringLiteral("/"));
    ASSERT_TRUE(WaitUntil([&] { return Rows(*a->core, keyB).size() == 5; }));
    EXPECT_EQ(Rows(*a->core, keyB),
              QStringList({
                  Utf8("消息：你给 乙 发送了2个文件(夹) "),
                  Utf8("消息：乙 开始接收‘") + shownFile + Utf8("’"),
                  Utf8("消息：‘") + shownFile + Utf8("’文件发送完成"),
                  Utf8("消息：乙 开始接收‘") + shownFolder + Utf8("’"),
                  Utf8("消息：‘") + shownFolder + Utf8("’文件发送完成"),
              }));
    EXPECT_EQ(Rows(*b->core, keyA),
              QStringList({
                  Utf8("消息：甲 给你发了 2 个文件（夹）"),
                  Utf8("消息：开始接收文件‘report.txt’"),
                  Utf8("消息：‘report.txt’接收完成，保存于‘") + inbox.file(QStringLiteral("saved.txt")) + Utf8("’"),
                  Utf8("消息：开始接收文件‘proj’"),
                  Utf8("消息：‘proj’接收完成，保存于‘") + inbox.file(QStringLiteral("proj_in")) + Utf8("’"),
              }));

    EXPECT_TRUE(sendBarShown);
    ASSERT_FALSE(sendLabels.isEmpty());
    EXPECT_TRUE(sendLabels.contains(QStringLiteral("3.01M/3.01M"))) << sendLabels.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(send->ProgressBar()->isHidden());
    EXPECT_TRUE(send->CountLabel()->isHidden());
    for (const QString& label : receiveLabels)
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d\\dM/\\d+\\.\\d\\dM$")).match(label).hasMatch()) << label.toStdString();
}

// 拒绝 sends the selected caption, 全部拒绝 every caption in list order joined
// with "、"; 关闭显示 asks before refusing what still waits.
TEST_F(TransferPanes, RefuseOneRefuseAllAndHideThePanel)
{
    for (const char* name : {"b.xls", "a.doc", "c.txt", "d.txt"}) ASSERT_TRUE(WriteFile(files.file(QString::fromUtf8(name)), name));
    Offer({files.file(QStringLiteral("b.xls")), files.file(QStringLiteral("a.doc")), files.file(QStringLiteral("c.txt"))});
    ASSERT_EQ(Captions(recv->WaitingList()), QStringList({QStringLiteral("c.txt"), QStringLiteral("a.doc"), QStringLiteral("b.xls")}));

    QPushButton* receive = hostB->findChild<QPushButton*>(QStringLiteral("btnReceive"));
    QPushButton* refuse = hostB->findChild<QPushButton*>(QStringLiteral("btnCancel"));
    ASSERT_TRUE(receive && refuse);
    EXPECT_FALSE(refuse->isEnabled()) << "nothing selected yet";
    Select(QStringLiteral("c.txt"));
    EXPECT_TRUE(receive->isEnabled());
    refuse->click();
    EXPECT_EQ(Captions(recv->WaitingList()), QStringList({QStringLiteral("a.doc"), QStringLiteral("b.xls")}));
    EXPECT_FALSE(refuse->isEnabled());

    hostB->findChild<QPushButton*>(QStringLiteral("btnCancelAll"))->click();
    EXPECT_EQ(recv->WaitingList()->topLevelItemCount(), 0);
    ASSERT_TRUE(WaitUntil([&] { return refusedAtA.size() == 2; }));
    EXPECT_EQ(refusedAtA, QStringList({QStringLiteral("c.txt"), Utf8("a.doc、b.xls")}));
    EXPECT_EQ(Rows(*b->core, keyA).mid(1),
              QStringList({Utf8("消息：你拒绝‘c.txt’文件（夹）的接收"), Utf8("消息：你拒绝接收所有文件（夹）")}));
    EXPECT_EQ(Rows(*a->core, keyB).mid(1),
              QStringList({Utf8("消息：乙 取消接收文件 ‘c.txt’"), Utf8("消息：乙 取消接收文件 ‘a.doc、b.xls’")}));

    // 关闭显示 with an item waiting: Cancel keeps everything, OK refuses it and hides.
    Offer({files.file(QStringLiteral("d.txt"))});
    SeenBox box;
    AnswerNextBox(false, &box);
    recv->HideReceivePanel();
    EXPECT_EQ(box.caption, Utf8("询问"));
    EXPECT_EQ(box.text, Utf8("您还有文件没有接收，确定拒绝？"));
    EXPECT_TRUE(recv->PanelShown());
    EXPECT_EQ(recv->WaitingList()->topLevelItemCount(), 1);

    bool hiddenSignal = false;
    QObject::connect(recv, &TFileReceivePane::panelVisibilityChanged, [&](bool v) { hiddenSignal = !v; });
    AnswerNextBox(true);
    hostB->findChild<QToolButton*>(QStringLiteral("btn10"))->click();
    EXPECT_FALSE(recv->PanelShown());
    EXPECT_TRUE(hiddenSignal);
    ASSERT_TRUE(WaitUntil([&] { return refusedAtA.size() == 3; }));
    EXPECT_EQ(refusedAtA.last(), QStringLiteral("d.txt"));
    EXPECT_TRUE(b->User(keyA)->PendingFiles.isEmpty());
    EXPECT_TRUE(b->User(keyA)->ReceivedFiles.isEmpty());
}

// 全部接收 whose save dialog is cancelled at the second item receives the first
// only, shows the buttons again and asks nothing more.
TEST_F(TransferPanes, ReceiveAllEndsWhenTheSaveDialogIsCancelled)
{
    ASSERT_TRUE(WriteFile(files.file(QStringLiteral("one.txt")), "first"));
    ASSERT_TRUE(WriteFile(files.file(QStringLiteral("two.txt")), "second"));
    Offer({files.file(QStringLiteral("one.txt")), files.file(QStringLiteral("two.txt"))});
    ASSERT_EQ(Captions(recv->WaitingList()), QStringList({QStringLiteral("two.txt"), QStringLiteral("one.txt")}));

    saveAnswers = {inbox.file(QStringLiteral("one.txt")), QString()};
    recv->ReceiveAll();
    ASSERT_TRUE(WaitUntil([&] { return asked.size() == 2; }));
    EXPECT_EQ(asked, QStringList({QStringLiteral("one.txt"), QStringLiteral("two.txt")}));
    EXPECT_EQ(ReadFile(inbox.file(QStringLiteral("one.txt"))), "first");
    EXPECT_EQ(Captions(recv->WaitingList()), QStringList({QStringLiteral("two.txt")}));
    EXPECT_EQ(Captions(recv->ReceivedList()), QStringList({QStringLiteral("one.txt")}));
    EXPECT_FALSE(recv->ReceiveButtons()->isHidden());
    EXPECT_FALSE(recv->Busy());

    // Nothing more is asked: the next dialog is the one a new 全部接收 opens.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(asked.size(), 2);
    saveAnswers = {inbox.file(QStringLiteral("two.txt"))};
    recv->ReceiveAll();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(ReadFile(inbox.file(QStringLiteral("two.txt"))), "second");
    EXPECT_EQ(asked.size(), 3);
}

// While a download runs (here one that the colleague's side never answers),
// closing asks first: Cancel keeps it running, OK cancels it (stored as
// cancelled, the item stays). An offer arriving during a download joins the
// list; the stop button cancels with its own notice.
TEST_F(TransferPanes, ClosingDuringADownloadAsksAndCancels)
{
    ASSERT_TRUE(WriteFile(files.file(QStringLiteral("big.bin")), RandomBytes(4096, 3)));
    Offer({files.file(QStringLiteral("big.bin"))});
    // 乙 now looks for 甲's file server at an address where nothing ever answers.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress(kIpSilent), kFilePort));
    b->User(keyA)->Info.UserIp = kIpSilent.toLatin1();

    EXPECT_TRUE(recv->ConfirmClose()) << "nothing runs: no question";
    Select(QStringLiteral("big.bin"));
    saveAnswers = {inbox.file(QStringLiteral("big.bin"))};
    recv->ReceiveOne();
    ASSERT_TRUE(recv->Busy());
    EXPECT_TRUE(recv->ReceiveButtons()->isHidden());

    SeenBox box;
    AnswerNextBox(false, &box);
    EXPECT_FALSE(recv->ConfirmClose());
    EXPECT_EQ(box.caption, Utf8("询问"));
    EXPECT_EQ(box.text, Utf8("您正在接收文件，关闭将终止接收，确定关闭？"));
    EXPECT_TRUE(recv->Busy());

    AnswerNextBox(true);
    EXPECT_TRUE(recv->ConfirmClose());
    EXPECT_FALSE(recv->Busy());
    EXPECT_EQ(recv->ReceiveResult(), 2);
    EXPECT_EQ(Captions(recv->WaitingList()), QStringList({QStringLiteral("big.bin")}));
    EXPECT_FALSE(recv->ReceiveButtons()->isHidden());
    EXPECT_EQ(Rows(*b->core, keyA).mid(1),
              QStringList({Utf8("消息：开始接收文件‘big.bin’"), Utf8("消息：‘big.bin’取消接收")}));

    Select(QStringLiteral("big.bin"));
    saveAnswers = {inbox.file(QStringLiteral("big.bin"))};
    recv->ReceiveOne();
    ASSERT_TRUE(recv->Busy());
    // An offer arriving meanwhile joins the list; the buttons stay hidden.
    ASSERT_TRUE(WriteFile(files.file(QStringLiteral("late.txt")), "l"));
    Offer({files.file(QStringLiteral("late.txt"))});
    EXPECT_EQ(Captions(recv->WaitingList()), QStringList({QStringLiteral("big.bin"), QStringLiteral("late.txt")}));
    EXPECT_TRUE(recv->ReceiveButtons()->isHidden());
    EXPECT_TRUE(recv->Busy());

    recv->StopReceiving();
    EXPECT_FALSE(recv->Busy());
    EXPECT_FALSE(recv->ReceiveButtons()->isHidden());
    EXPECT_EQ(Rows(*b->core, keyA).mid(3),
              QStringList({Utf8("消息：开始接收文件‘big.bin’"), Utf8("消息：甲 给你发了 1 个文件（夹）"),
                           Utf8("消息：‘big.bin’取消接收"), Utf8("消息：你中断接收 甲 发的文件（夹）")}));
}

// The waiting and received rows live in 乙's entry for 甲: a pane made after the
// window closed shows them again, the panel open.
TEST_F(TransferPanes, ListsSurviveClosingAndReopening)
{
    ASSERT_TRUE(WriteFile(files.file(QStringLiteral("f1.txt")), "1"));
    ASSERT_TRUE(WriteFile(files.file(QStringLiteral("f2.txt")), "2"));
    ASSERT_TRUE(WriteFile(files.file(QStringLiteral("d/in.txt")), "in"));
    Offer({files.file(QStringLiteral("f1.txt")), files.file(QStringLiteral("f2.txt")), files.file(QStringLiteral("d"))});
    ASSERT_EQ(Captions(recv->WaitingList()), QStringList({QStringLiteral("d"), QStringLiteral("f2.txt"), QStringLiteral("f1.txt")}));
    for (const char* caption : {"d", "f1.txt"}) {
        Select(Utf8(caption));
        saveAnswers = {inbox.file(Utf8(caption) + QStringLiteral("_saved"))};
        recv->ReceiveOne();
        ASSERT_TRUE(WaitIdle());
        ASSERT_EQ(recv->ReceiveResult(), 1);
    }
    recv->SaveLists();
    delete recv;
    const TUserObject* entry = b->User(keyA);
    EXPECT_EQ(ParseFileListText(entry->PendingFiles),
              QList<TFileListRow>({{ToWirePath(files.file(QStringLiteral("f2.txt"))), OfferTypeFile()}}));
    EXPECT_EQ(ParseFileListText(entry->ReceivedFiles),
              QList<TFileListRow>({{UnicodeToGbk(inbox.file(QStringLiteral("d_saved"))), OfferTypeFolder()},
                                   {UnicodeToGbk(inbox.file(QStringLiteral("f1.txt_saved"))), OfferTypeFile()}}));

    makeReceivePane();
    EXPECT_TRUE(recv->PanelShown());
    EXPECT_EQ(Captions(recv->WaitingList()), QStringList({QStringLiteral("f2.txt")}));
    EXPECT_EQ(Captions(recv->WaitingList(), 1), QStringList({Utf8("文件")}));
    EXPECT_EQ(Captions(recv->ReceivedList()), QStringList({QStringLiteral("d_saved"), QStringLiteral("f1.txt_saved")}));
    EXPECT_EQ(recv->ReceivedList()->topLevelItem(0)->toolTip(0), inbox.file(QStringLiteral("d_saved")));

    // The restored item is received like any other.
    Select(QStringLiteral("f2.txt"));
    saveAnswers = {inbox.file(QStringLiteral("f2.txt"))};
    recv->ReceiveOne();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(ReadFile(inbox.file(QStringLiteral("f2.txt"))), "2");
}

// A file deleted after it was offered: 甲's file server answers not found (-1),
// 乙's download fails and the item stays waiting. A folder that cannot be made
// here fails at once, the same way.
TEST_F(TransferPanes, FailedDownloadsLeaveTheItemWaiting)
{
    ASSERT_TRUE(WriteFile(files.file(QStringLiteral("gone.txt")), "x"));
    Offer({files.file(QStringLiteral("gone.txt"))});
    ASSERT_TRUE(QFile::remove(files.file(QStringLiteral("gone.txt"))));
    QList<int> statuses;
    QObject::connect(&a->core.get()->Transfers(), &TTransfers::serveEnded,
                     [&](const QString&, const QString&, int, int status) { statuses << status; });
    Select(QStringLiteral("gone.txt"));
    saveAnswers = {inbox.file(QStringLiteral("gone.txt"))};
    recv->ReceiveOne();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(recv->ReceiveResult(), 0);
    EXPECT_EQ(Captions(recv->WaitingList()), QStringList({QStringLiteral("gone.txt")}));
    EXPECT_EQ(recv->ReceivedList()->topLevelItemCount(), 0);
    ASSERT_TRUE(WaitUntil([&] { return statuses.size() == 1; }));
    EXPECT_EQ(statuses.front(), -1);
    const QString shown = QDir::toNativeSeparators(files.file(QStringLiteral("gone.txt")));
    EXPECT_EQ(Rows(*a->core, keyB).last(), Utf8("消息：‘") + shown + Utf8("’文件不存在，文件发送失败"));
    EXPECT_EQ(Rows(*b->core, keyA).last(), Utf8("消息：‘gone.txt’接收失败"));
    EXPECT_TRUE(send->ProgressBar()->isHidden());

    ASSERT_TRUE(WriteFile(files.file(QStringLiteral("d/in.txt")), "in"));
    ASSERT_TRUE(WriteFile(inbox.file(QStringLiteral("plain")), "a file where the folder would go"));
    Offer({files.file(QStringLiteral("d"))});
    Select(QStringLiteral("d"));
    saveAnswers = {inbox.file(QStringLiteral("plain/d"))};
    recv->ReceiveOne();
    EXPECT_FALSE(recv->Busy());
    EXPECT_EQ(recv->ReceiveResult(), 0);
    EXPECT_FALSE(recv->ReceiveButtons()->isHidden());
    EXPECT_EQ(Captions(recv->WaitingList()), QStringList({QStringLiteral("gone.txt"), QStringLiteral("d")}));
    EXPECT_EQ(Rows(*b->core, keyA).mid(Rows(*b->core, keyA).size() - 2),
              QStringList({Utf8("消息：开始接收文件‘d’"), Utf8("消息：‘d’接收失败")}));
}

// The offer list: files and folders once each, refusals in the message boxes,
// the dialogs, drops, the Delete key and the order of the offer.
TEST_F(TransferPanes, OfferListAddsOnceAndRefusesWithTheMessageBoxes)
{
    ASSERT_TRUE(WriteFile(files.file(QStringLiteral("a.txt")), "a"));
    ASSERT_TRUE(WriteFile(files.file(QStringLiteral("b.txt")), "b"));
    ASSERT_TRUE(WriteFile(files.file(QStringLiteral("c.txt")), "c"));
    ASSERT_TRUE(WriteFile(files.file(QStringLiteral("dir/x.txt")), "x"));
    ASSERT_TRUE(WriteFile(files.file(QStringLiteral("back\\slash.txt")), "s"));
    const QString noGbk = files.file(Utf8("smile😀.txt")); // a character GBK lacks
    ASSERT_TRUE(WriteFile(noGbk, "s"));
    const QString longPath = files.file(QString(260, QLatin1Char('n')));

    struct Case {
        QString path;
        bool listed;
        QString box;   // the text of the refusal box
    } cases[] = {
        {files.file(QStringLiteral("a.txt")), true, {}},
        {files.file(QStringLiteral("a.txt")), true, {}}, // listed once
        {files.file(QStringLiteral("dir")), true, {}},
        {files.file(QStringLiteral("dir")) + QStringLiteral("/"), true, {}}, // the same folder
        {files.file(QStringLiteral("not-there")), true, {}}, // taken as a folder
        {QStringLiteral("/"), false, Utf8("不能发送整个硬盘！")},
        {longPath, false, Utf8("【 ") + longPath + Utf8(" 】\r\r 文件名称过长！")},
        {files.file(QStringLiteral("back\\slash.txt")), false,
         Utf8("‘") + files.file(QStringLiteral("back\\slash.txt")) + Utf8("’ 文件名称含有不能发送的字符！")},
        {noGbk, false, Utf8("‘") + noGbk + Utf8("’ 文件名称含有不能发送的字符！")},
    };
    for (const Case& c : cases) {
        SeenBox box;
        if (!c.box.isEmpty()) AnswerNextBox(true, &box);
        EXPECT_EQ(send->AddOfferItem(c.path), c.listed) << c.path.toStdString();
        EXPECT_EQ(box.text, c.box) << c.path.toStdString();
    }
    if (::geteuid() != 0) {   // root reads every file
        ASSERT_TRUE(QFile::setPermissions(files.file(QStringLiteral("c.txt")), QFileDevice::WriteOwner));
        SeenBox box;
        AnswerNextBox(true, &box);
        EXPECT_FALSE(send->AddOfferItem(files.file(QStringLiteral("c.txt"))));
        EXPECT_EQ(box.text, Utf8("‘") + files.file(QStringLiteral("c.txt")) + Utf8("’ 文件已打开，不能发送！"));
        QFile::setPermissions(files.file(QStringLiteral("c.txt")), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    QTreeWidget* list = send->List();
    EXPECT_EQ(Captions(list), QStringList({QStringLiteral("a.txt"), QStringLiteral("dir"), QStringLiteral("not-there")}));
    EXPECT_EQ(list->topLevelItem(0)->toolTip(0), files.file(QStringLiteral("a.txt")));
    EXPECT_FALSE(list->topLevelItem(0)->icon(0).isNull());

    // The file dialog (several files) and the folder dialog, asked again after a whole disk.
    prompts.Reply({files.file(QStringLiteral("b.txt")), files.file(QStringLiteral("a.txt"))});
    hostA->findChild<QToolButton*>(QStringLiteral("btnFile"))->click();
    prompts.Reply("/");
    prompts.Reply({files.file(QStringLiteral("dir/../dir"))});
    SeenBox box;
    AnswerNextBox(true, &box);
    hostA->findChild<QToolButton*>(QStringLiteral("btnFolder"))->click();
    EXPECT_EQ(box.text, Utf8("不能发送整个硬盘，请重新选择！"));
    EXPECT_EQ(prompts.Texts(TPromptType::Folder), QStringList({Utf8("选择操作目录"), Utf8("选择操作目录")}));
    EXPECT_EQ(Captions(list), QStringList({QStringLiteral("a.txt"), QStringLiteral("dir"), QStringLiteral("not-there"), QStringLiteral("b.txt")}));

    // Files dropped on the chat window (here the host) are listed like dropped on the list.
    QWidget other(hostA.get());
    send->AcceptDropsOn(&other);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(files.file(QStringLiteral("c.txt"))), QUrl(QStringLiteral("https://example.org/x"))});
    // Qt hands a drop only to the widget that accepted the drag entering it.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&other, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&other, &drop);
    EXPECT_TRUE(drop.isAccepted());
    ASSERT_TRUE(WaitUntil([&] { return list->topLevelItemCount() == 5; }));
    EXPECT_EQ(list->topLevelItem(4)->text(0), QStringLiteral("c.txt"));

    // The Delete key removes the selected items.
    list->topLevelItem(1)->setSelected(true);
    list->topLevelItem(2)->setSelected(true);
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(list, &del);
    EXPECT_EQ(Captions(list), QStringList({QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")}));

    // The offer lists the items from the last to the first.
    const QList<TOfferItem> offer = send->TakeOffer();
    ASSERT_EQ(offer.size(), 3);
    EXPECT_EQ(offer[0].Path, ToWirePath(files.file(QStringLiteral("c.txt"))));
    EXPECT_EQ(offer[2].Name, "a.txt");
    EXPECT_EQ(offer[2].Type, OfferTypeFile());
    EXPECT_EQ(send->Count(), 0);
    EXPECT_FALSE(send->SendOffer()) << "nothing listed, nothing offered";

    // An item removed before sending is never served: 乙 cannot fetch it.
    ASSERT_TRUE(send->AddOfferItem(files.file(QStringLiteral("b.txt"))));
    ASSERT_TRUE(send->AddOfferItem(files.file(QStringLiteral("a.txt"))));
    list->clearSelection();
    list->topLevelItem(0)->setSelected(true);
    send->RemoveSelected();
    ASSERT_TRUE(send->SendOffer());
    ASSERT_TRUE(WaitUntil([&] { return recv->WaitingList()->topLevelItemCount() == 1; }));
    ASSERT_EQ(Captions(recv->WaitingList()), QStringList({QStringLiteral("a.txt")}));
    TFileReceiver probe(*b->core, keyA);
    int result = -1;
    QObject::connect(&probe, &TFileReceiver::ended, [&](int r) { result = r; });
    ASSERT_TRUE(probe.Receive({"b.txt", OfferTypeFile(), ToWirePath(files.file(QStringLiteral("b.txt")))}, inbox.file(QStringLiteral("b.txt"))));
    ASSERT_TRUE(WaitUntil([&] { return result >= 0; }));
    EXPECT_EQ(result, 0);
}

// The received items open through the desktop: a file selected in its folder, a
// folder itself; what is missing gets the boxes.
TEST_F(TransferPanes, OpeningReceivedItems)
{
    ASSERT_TRUE(WriteFile(inbox.file(QStringLiteral("here.txt")), "h"));
    ASSERT_TRUE(QDir().mkpath(inbox.file(QStringLiteral("folder"))));
    const QString gone = inbox.file(QStringLiteral("gone.txt"));
    const QString lost = inbox.file(QStringLiteral("lost/gone.txt"));
    b->User(keyA)->ReceivedFiles = BuildFileListText({
        {UnicodeToGbk(inbox.file(QStringLiteral("here.txt"))), OfferTypeFile()},
        {UnicodeToGbk(inbox.file(QStringLiteral("folder"))), OfferTypeFolder()},
        {UnicodeToGbk(gone), OfferTypeFile()},
        {UnicodeToGbk(lost), OfferTypeFile()},
    });
    delete recv;
    makeReceivePane();
    QStringList calls;
    bool desktopAnswers = true;
    recv->Hooks().ShowInFolder = [&](const QString& p) { calls << QStringLiteral("select ") + p; return desktopAnswers; };
    recv->Hooks().OpenFolder = [&](const QString& p) { calls << QStringLiteral("folder ") + p; return desktopAnswers; };
    recv->Hooks().OpenPath = [&](const QString& p) { calls << QStringLiteral("open ") + p; return desktopAnswers; };

    const QString notFile = Utf8("您选择的不是文件或文件不存在！");
    struct Case {
        int row;
        bool folderButton;       // btn8, else btn9
        QString call;
        QString box;
    } cases[] = {
        {0, true, QStringLiteral("select ") + inbox.file(QStringLiteral("here.txt")), {}},
        {0, false, QStringLiteral("open ") + inbox.file(QStringLiteral("here.txt")), {}},
        {1, true, QStringLiteral("folder ") + inbox.file(QStringLiteral("folder")), {}},
        {1, false, {}, notFile},
        {2, true, QStringLiteral("folder ") + inbox.path(), {}},
        {2, false, {}, notFile},
        {3, true, {}, Utf8("路径 ") + lost + Utf8(" 不存在或无效目录")},
        {3, false, {}, notFile},
    };
    for (const Case& c : cases) {
        calls.clear();
        recv->ReceivedList()->setCurrentItem(recv->ReceivedList()->topLevelItem(c.row));
        SeenBox box;
        if (!c.box.isEmpty()) AnswerNextBox(true, &box);
        hostB->findChild<QToolButton*>(c.folderButton ? QStringLiteral("btn8") : QStringLiteral("btn9"))->click();
        EXPECT_EQ(calls, c.call.isEmpty() ? QStringList() : QStringList{c.call}) << c.row << c.folderButton;
        EXPECT_EQ(box.text, c.box) << c.row << c.folderButton;
    }

    // Double-click opens files and folders alike; a desktop that cannot be asked gets the box.
    calls.clear();
    recv->OpenReceivedItem(recv->ReceivedList()->topLevelItem(1));
    EXPECT_EQ(calls, QStringList{QStringLiteral("open ") + inbox.file(QStringLiteral("folder"))});
    desktopAnswers = false;
    SeenBox box;
    AnswerNextBox(true, &box);
    recv->ReceivedList()->setCurrentItem(recv->ReceivedList()->topLevelItem(0));
    recv->OpenReceivedFolder();
    EXPECT_EQ(box.text, Utf8("路径 ") + inbox.file(QStringLiteral("here.txt")) + Utf8(" 不存在或无效目录"));
}

TEST(TransferProgress, LabelAndBar)
{
    struct Case {
        qint64 bytes, total;
        const char* label;
        int percent;
    } cases[] = {
        {0, 0, "0.00M/0.00M", 0},
        {0, 1048576, "0.00M/1.00M", 0},
        {1572864, 3145728, "1.50M/3.00M", 50},
        {1, 3, "0.00M/0.00M", 33},
        {2, 3, "0.00M/0.00M", 66},
        {10485760, 10485760, "10.00M/10.00M", 100},
        {5368709120LL, 10737418240LL, "5120.00M/10240.00M", 50},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TransferProgressText(c.bytes, c.total), QString::fromLatin1(c.label));
        EXPECT_EQ(TransferPercent(c.bytes, c.total), c.percent) << c.bytes << "/" << c.total;
    }
}

// Pictures of the two panes filled, in a plain window shaped like the chat
// window (conversation and compose box on the left, the side panel on the
// right). Runs only when QEM_SCREENSHOT_DIR names the folder to write into.
TEST_F(TransferPanes, Screenshot)
{
    const QString out = QString::fromLocal8Bit(qgetenv("QEM_SCREENSHOT_DIR"));
    if (out.isEmpty()) GTEST_SKIP() << "set QEM_SCREENSHOT_DIR to write the pictures";
    QDir().mkpath(out);

    ASSERT_TRUE(WriteFile(files.file(Utf8("季度报告.docx")), RandomBytes(5000, 4)));
    ASSERT_TRUE(WriteFile(files.file(QStringLiteral("photo.png")), RandomBytes(3000, 5)));
    ASSERT_TRUE(WriteFile(files.file(Utf8("项目资料/说明.txt")), "x"));
    ASSERT_TRUE(WriteFile(files.file(QStringLiteral("budget.xls")), "b"));
    ASSERT_TRUE(WriteFile(files.file(QStringLiteral("notes.txt")), "n"));
    Offer({files.file(QStringLiteral("budget.xls")), files.file(Utf8("项目资料")),
           files.file(QStringLiteral("photo.png")), files.file(Utf8("季度报告.docx"))});
    Select(QStringLiteral("budget.xls"));
    saveAnswers = {inbox.file(QStringLiteral("budget.xls"))};
    recv->ReceiveOne();
    ASSERT_TRUE(WaitIdle());
    Select(QStringLiteral("photo.png"));
    saveAnswers = {inbox.file(QStringLiteral("photo.png"))};
    recv->ReceiveOne();
    ASSERT_TRUE(WaitIdle());
    Select(Utf8("项目资料"));
    for (const QString& p :
         {files.file(QStringLiteral("notes.txt")), files.file(Utf8("季度报告.docx")), files.file(Utf8("项目资料"))})
        ASSERT_TRUE(send->AddOfferItem(p));

    QWidget window;
    window.resize(600, 460);
    auto* columns = new QHBoxLayout(&window);
    columns->setContentsMargins(6, 6, 6, 6);
    auto* left = new QVBoxLayout;
    auto* view = new QLabel(Utf8("（对话内容）"));
    view->setAlignment(Qt::AlignCenter);
    view->setStyleSheet(QStringLiteral("background: white; border: 1px solid #9bb8d3; color: #888;"));
    left->addWidget(view, 3);
    auto* toolbar = new QHBoxLayout;
    toolbar->addWidget(new QLabel(Utf8("工具栏：")));
    toolbar->addStretch(1);
    left->addLayout(toolbar);
    send->MoveButtonsTo(toolbar, 1);
    auto* compose = new QLabel(Utf8("（输入框）"));
    compose->setAlignment(Qt::AlignCenter);
    compose->setStyleSheet(QStringLiteral("background: white; border: 1px solid #9bb8d3; color: #888;"));
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(compose, 3);
    send->setParent(nullptr);
    bottom->addWidget(send, 2);
    left->addLayout(bottom, 2);
    columns->addLayout(left, 1);
    recv->setParent(nullptr);
    recv->setFixedWidth(200);
    columns->addWidget(recv);
    window.show();
    ASSERT_TRUE(recv->isVisible());
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.grab().save(QDir(out).filePath(QStringLiteral("transfer_panes.png"))));

    // A download each way: the colleague fetching 季度报告.docx, and 乙 receiving 项目资料.
    emit a->core->Transfers().serveBegin(keyB, files.file(Utf8("季度报告.docx")), 3 * 1048576);
    emit a->core->Transfers().serveProgress(keyB, 1572864);
    emit recv->Receiver().begin(5 * 1048576);
    emit recv->Receiver().progress(3 * 1048576 + 524288, 5 * 1048576);
    recv->ReceiveButtons()->hide();
    // Both labels get room for their whole text.
    EXPECT_TRUE(WaitUntil([&] {
        return send->CountLabel()->width() >= send->CountLabel()->sizeHint().width()
               && recv->ProgressLabel()->width() >= recv->ProgressLabel()->sizeHint().width();
    }, 5000));
    EXPECT_EQ(send->CountLabel()->text(), QStringLiteral("1.50M/3.00M"));
    EXPECT_EQ(recv->ProgressLabel()->text(), QStringLiteral("3.50M/5.00M"));
    EXPECT_TRUE(window.grab().save(QDir(out).filePath(QStringLiteral("transfer_panes_progress.png"))));
    // The panes belong to the window now.
    send = nullptr;
    recv = nullptr;
}
