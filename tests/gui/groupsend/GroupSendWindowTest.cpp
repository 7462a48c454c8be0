// SPDX-License-Identifier: GPL-3.0-or-later
// TfrmGroupSend with a running copy and three colleagues made of bare engines.
#include <gtest/gtest.h>

#include "base/app/TQemCore.h"
#include "base/net/TUdpObject.h"
#include "base/text/Gbk.h"
#include "gui/chat/TComposeEdit.h"
#include "gui/groupsend/TfrmGroupSend.h"
#include "gui/main/THeadPictures.h"
#include "gui/main/TUserTree.h"
#include "gui/transfer/TFileSendPane.h"
#include "gui/widgets/TUserHintWindow.h"
#include "platform/TSingleInstance.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QTreeWidget>

#include <algorithm>
#include <memory>

using namespace qem;
using namespace qem::test;
using namespace std::chrono_literals;

namespace {

const QString kIpA = QStringLiteral("127.255.255.2");
struct Peer {
    QByteArray key;
    QByteArray name;
    QString ip;
    std::unique_ptr<TUdpObject> engine;
    QList<TMessage> received;   // offers, chat and shakes
    qint32 msgNo = 1000;

    Peer(int n, const char* displayName)
        : key(QByteArray("0B00000000") + QByteArray::number(10 + n)),
          name(UnicodeToGbk(Utf8(displayName))),
          ip(QStringLiteral("127.255.255.%1").arg(20 + n))
    {
        TUdpObjectConfig config;
        config.LocalIp = ip;
        engine = std::make_unique<TUdpObject>(BuildMsgHead(TMsgType::Identity, name, key), config);
        QObject::connect(engine.get(), &TUdpObject::messageReceived, engine.get(),
                         [this](qint32, const QString&, const TMessage& m) {
                             for (TMsgType t : {TMsgType::Chat, TMsgType::FileOffer, TMsgType::Shake})
                                 if (IsType(m.Head.MsgType, t)) received.append(m);
                         });
        EXPECT_TRUE(engine->SetActive(true));
    }
    void Announce(TMsgType type)
    {
        TMessage m;
        m.Head = BuildMsgHead(type, name, key);
        m.User.UserName = name;
        m.User.UserMac = key;
        m.User.UserIp = ip.toLatin1();
        m.User.UserHead = "5";
        m.User.UserStatus = 1;
        m.User.UserGroup = UnicodeToGbk(Utf8("研发部"));
        m.User.UserPcName = "PC-" + QByteArray::number(msgNo);
        engine->Send(kIpA, {}, m, msgNo++);
    }
};

class GroupSendWindow : public ::testing::Test {
protected:
    TempHome home;
    TempHome files;
    std::unique_ptr<TQemCore> core;
    std::vector<std::unique_ptr<Peer>> peers;
    std::unique_ptr<TfrmGroupSend> window;

    void SetUp() override
    {
        TQemOptions o;
        o.Home = home.path();
        o.Ip = kIpA;
        o.UserKey = "0B00000000A1";
        o.Name = Utf8("甲");
        core = std::make_unique<TQemCore>(o);
        QString error;
        ASSERT_TRUE(core->Start(&error)) << error.toStdString();
        int n = 0;
        for (const char* name : {"张伟", "李娜", "王芳"}) {
            peers.push_back(std::make_unique<Peer>(n++, name));
            peers.back()->Announce(TMsgType::Online);
        }
        ASSERT_TRUE(WaitUntil([&] {
            for (const auto& p : peers)
                if (!core->Users().Find(p->key) || !core->Users().Find(p->key)->Online) return false;
            return true;
        }));
        window = std::make_unique<TfrmGroupSend>(*core);
    }
    void TearDown() override
    {
        window.reset();
        core->Close();
    }
    QString Count(QLabel* l) const { return l->text(); }
    // Rows follow the order the announcements arrived in, which three engines
    // sending at once do not fix: choose a colleague by key.
    void Select(int peer)
    {
        const QList<QTreeWidgetItem*> rows = window->RecipientList()->findItems(
            QString::fromLatin1(peers[size_t(peer)]->key), Qt::MatchExactly, TfrmGroupSend::ColKey);
        ASSERT_EQ(rows.size(), 1);
        rows.front()->setSelected(true);
    }
};

} // namespace

// Showing lists the online colleagues; sending refuses without recipients and
// without content (the window stays), and files with an empty message go out
// to the chosen colleagues only and close the window.
TEST_F(GroupSendWindow, RefusalsThenFilesAloneCloseTheWindow)
{
    window->ShowWindow();
    ASSERT_EQ(window->RecipientList()->topLevelItemCount(), 3);
    EXPECT_EQ(Count(window->AllCount()), QStringLiteral("3"));
    EXPECT_EQ(Count(window->SelCount()), QStringLiteral("0"));

    EXPECT_EQ(window->Send(), TGroupSend::TResult::NoRecipient);
    EXPECT_EQ(window->Hint()->Text(), Utf8("请选择接收好友！"));
    Select(0);
    Select(2);
    EXPECT_EQ(Count(window->SelCount()), QStringLiteral("2"));
    EXPECT_EQ(window->Send(), TGroupSend::TResult::Empty);
    EXPECT_EQ(window->Hint()->Text(), Utf8("消息内容不能为空！"));
    EXPECT_TRUE(window->isVisible());

    ASSERT_TRUE(WriteFile(files.file(QStringLiteral("a.txt")), "a"));
    ASSERT_TRUE(WriteFile(files.file(QStringLiteral("b.txt")), "b"));
    ASSERT_TRUE(window->Files()->AddOfferItem(files.file(QStringLiteral("a.txt"))));
    ASSERT_TRUE(window->Files()->AddOfferItem(files.file(QStringLiteral("b.txt"))));
    EXPECT_EQ(Count(window->FileCount()), QStringLiteral("2"));
    EXPECT_EQ(window->Send(), TGroupSend::TResult::Sent);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->Files()->Count(), 0);

    ASSERT_TRUE(WaitUntil([&] { return peers[0]->received.size() == 1 && peers[2]->received.size() == 1; }));
    for (int i : {0, 2}) {
        const TMessage& m = peers[size_t(i)]->received[0];
        EXPECT_TRUE(IsType(m.Head.MsgType, TMsgType::FileOffer));
        const QList<TOfferItem> items = ParseOfferText(m.Text);
        ASSERT_EQ(items.size(), 2);
        EXPECT_EQ(items[0].Name, "b.txt");   // last listed first
    }
    EXPECT_TRUE(peers[1]->received.isEmpty());

    // The next show starts empty.
    window->ShowWindow();
    EXPECT_EQ(Count(window->SelCount()), QStringLiteral("0"));
    EXPECT_EQ(Count(window->FileCount()), QStringLiteral("0"));
}

// Text goes to every chosen colleague; a colleague going offline leaves the
// list and both counters; the shake lock refuses a second shake at once.
TEST_F(GroupSendWindow, TextOfflineRecipientAndShakeLock)
{
    window->ShowWindow();
    window->Preselect({peers[0]->key, peers[1]->key, peers[2]->key});
    EXPECT_EQ(Count(window->SelCount()), QStringLiteral("3"));

    peers[1]->Announce(TMsgType::Offline);
    ASSERT_TRUE(WaitUntil([&] { return window->RecipientList()->topLevelItemCount() == 2; }));
    EXPECT_EQ(Count(window->AllCount()), QStringLiteral("2"));
    EXPECT_EQ(Count(window->SelCount()), QStringLiteral("2"));

    EXPECT_EQ(window->Shake(), TGroupSend::TResult::Sent);
    EXPECT_EQ(window->Shake(), TGroupSend::TResult::ShakeLocked);
    EXPECT_EQ(window->Hint()->Text(), Utf8("你不能频繁使用闪屏振动！"));
    EXPECT_TRUE(window->isVisible());

    window->Compose()->setPlainText(Utf8("下午三点开会"));
    EXPECT_EQ(window->Send(), TGroupSend::TResult::Sent);
    EXPECT_FALSE(window->isVisible());
    for (int i : {0, 2}) {
        ASSERT_TRUE(WaitUntil([&] { return peers[size_t(i)]->received.size() == 2; }));
        EXPECT_TRUE(IsType(peers[size_t(i)]->received[0].Head.MsgType, TMsgType::Shake));
        EXPECT_TRUE(IsType(peers[size_t(i)]->received[1].Head.MsgType, TMsgType::Chat));
        EXPECT_EQ(GbkToUnicode(peers[size_t(i)]->received[1].Text), Utf8("下午三点开会"));
    }
    EXPECT_TRUE(peers[1]->received.isEmpty());
}

// The send-file program hands its one path to the running copy; two calls in a
// row collect in one list of the shown window. Without a path, or without a
// running copy, it ends at once.
TEST_F(GroupSendWindow, SendFileProgramHandsPathsOver)
{
    const QString program = binDir() + QStringLiteral("/qem-sendfile");
    TempHome folder;
    auto run = [&](const QStringList& args) {
        QProcess p;
        p.start(program, args);
        EXPECT_TRUE(WaitUntil([&] { return p.state() == QProcess::NotRunning; }));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        return p.exitCode();
    };
    ASSERT_TRUE(WriteFile(files.file(Utf8("报告.doc")), "r"));
    ASSERT_TRUE(WriteFile(files.file(QStringLiteral("pics/x.png")), "x"));
    // No copy runs for this folder yet: nothing happens.
    EXPECT_EQ(run({QStringLiteral("--home"), folder.path(), files.file(Utf8("报告.doc"))}), 0);

    platform::TSingleInstance single(folder.path());
    ASSERT_TRUE(single.TryBecomePrimary());
    QObject::connect(&single, &platform::TSingleInstance::pathReceived, window.get(),
                     [&](const QString& path) { window->HandOverPath(path); });
    EXPECT_EQ(run({QStringLiteral("--home"), folder.path()}), 0);
    EXPECT_FALSE(window->isVisible());

    EXPECT_EQ(run({QStringLiteral("--home"), folder.path(), files.file(Utf8("报告.doc"))}), 0);
    ASSERT_TRUE(WaitUntil([&] { return window->Files()->Count() == 1; }));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(run({QStringLiteral("--home"), folder.path(), files.file(QStringLiteral("pics"))}), 0);
    ASSERT_TRUE(WaitUntil([&] { return window->Files()->Count() == 2; }));
    EXPECT_EQ(Count(window->FileCount()), QStringLiteral("2"));
    EXPECT_EQ(Count(window->SelCount()), QStringLiteral("0"));   // nobody preselected on this path
    const QTreeWidget* list = window->Files()->List();
    EXPECT_EQ(list->topLevelItem(0)->text(0), Utf8("报告.doc"));
    EXPECT_EQ(list->topLevelItem(1)->text(0), QStringLiteral("pics"));
}

// A picture of the window with colleagues, a selection, files and text. Runs
// only when QEM_SCREENSHOT_DIR names the folder to write into.
TEST_F(GroupSendWindow, Screenshot)
{
    const QString out = qEnvironmentVariable("QEM_SCREENSHOT_DIR");
    if (out.isEmpty()) GTEST_SKIP() << "set QEM_SCREENSHOT_DIR to write the picture";
    QDir().mkpath(out);
    window->ShowWindow();
    Select(0);
    Select(1);
    ASSERT_TRUE(WriteFile(files.file(Utf8("季度报告.docx")), "q"));
    ASSERT_TRUE(WriteFile(files.file(Utf8("项目资料/说明.txt")), "x"));
    window->Files()->AddOfferItem(files.file(Utf8("季度报告.docx")));
    window->Files()->AddOfferItem(files.file(Utf8("项目资料")));
    window->Compose()->setPlainText(Utf8("各位好，资料见附件。"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->grab().save(QDir(out).filePath(QStringLiteral("group_send.png"))));
}

// Opened from the friend tree: a user node chooses that colleague, a department
// node all of its colleagues; a hidden tree chooses nobody.
TEST_F(GroupSendWindow, PreselectionFromTheFriendTree)
{
    THeadPictures heads(home.file(QStringLiteral("QemData/UserHead")));
    TUserTree tree(heads);
    for (const auto& p : peers) tree.AddUserNode(*core->Users().Find(p->key));
    EXPECT_TRUE(PreselectionFromTree(&tree).isEmpty());   // not showing
    tree.show();
    QTreeWidgetItem* user = tree.FindUser(peers[1]->key);
    ASSERT_NE(user, nullptr);
    tree.setCurrentItem(user);
    EXPECT_EQ(PreselectionFromTree(&tree), QList<QByteArray>{peers[1]->key});

    tree.setCurrentItem(user->parent());   // the department 研发部 holds all three
    QList<QByteArray> keys = PreselectionFromTree(&tree);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (QList<QByteArray>{peers[0]->key, peers[1]->key, peers[2]->key}));

    window->ShowWindow();
    window->Preselect(keys);
    EXPECT_EQ(Count(window->SelCount()), QStringLiteral("3"));
}
