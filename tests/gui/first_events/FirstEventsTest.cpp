// SPDX-License-Identifier: GPL-3.0-or-later
// What a colleague sends first reaches the user although no chat window was
// opened since the start: the desktop program (main window, core, the real chat
// windows) next to a qemctl copy that, as the very first things, shakes, offers
// a file and sends a message with a picture.
#include <gtest/gtest.h>

#include "base/app/TQemCore.h"
#include "base/text/Gbk.h"
#include "gui/chat/TChatWindows.h"
#include "gui/chat/TfrmTalk.h"
#include "gui/main/TTalkWindowsHook.h"
#include "gui/main/TfrmAO.h"
#include "gui/transfer/TFileReceivePane.h"
#include "platform/TSoundPlayer.h"
#include "gui/main/TTrayNotifier.h"
#include "support/CtlCopy.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QTreeWidget>

using namespace qem;
using namespace qem::test;

TEST(FirstEvents, ShakeOfferAndPictureMessageReachTheUserWithNoWindowOpen)
{
    const QString kIpDesk = QStringLiteral("127.255.255.2");
    const QString kIpPeer = QStringLiteral("127.255.255.3");
    const QByteArray kKeyDesk = "0C00000000D1";
    const QString kKeyPeer = QStringLiteral("0C00000000E2");

    TempHome home;
    TQemOptions o;
    o.Home = home.path();
    o.Ip = kIpDesk;
    o.UserKey = kKeyDesk;
    o.Name = QStringLiteral("桌面");
    TQemCore core(o);
    QString error;
    ASSERT_TRUE(core.Start(&error)) << error.toStdString();
    TfrmAO window(core);
    window.Notifier()->SoundPlayer()->SetPlayer(QString());
    auto hook = std::make_unique<TTalkWindowsHook>(core, [](const QByteArray&) {});
    TTalkWindowsHook* talk = hook.get();
    window.SetChatWindows(std::move(hook));
    window.show();
    ASSERT_NE(talk->Existing(), nullptr);
    EXPECT_TRUE(talk->Existing()->Windows().isEmpty());

    // The peer: a file to offer and a picture its messages reference.
    CtlCopy peer(kIpPeer, kKeyPeer, QStringLiteral("对方"));
    const QByteArray picture = "picture bytes";
    ASSERT_TRUE(WriteFile(peer.Home() + QStringLiteral("/QemData/SendFace/E2-1.png"), picture));
    ASSERT_TRUE(WriteFile(peer.Home() + QStringLiteral("/files/plan.txt"), "plan"));
    ASSERT_TRUE(peer.Start()) << peer.Stderr().constData();
    ASSERT_TRUE(peer.Wait(UserEvent(QString::fromLatin1(kKeyDesk), true)));
    ASSERT_TRUE(WaitUntil([&] { return core.Users().Find(kKeyPeer.toLatin1()) != nullptr; }, 30000));

    peer.Command({{QStringLiteral("cmd"), QStringLiteral("shake")}, {QStringLiteral("to"), QString::fromLatin1(kKeyDesk)}});
    peer.Command({{QStringLiteral("cmd"), QStringLiteral("offer")}, {QStringLiteral("to"), QString::fromLatin1(kKeyDesk)}, {QStringLiteral("paths"), QJsonArray{peer.Home() + QStringLiteral("/files/plan.txt")}}});
    const QString text = QStringLiteral("看图") + QChar(0) + QStringLiteral(".\\QemData\\SendFace\\E2-1.png") + QChar(0);
    peer.Command({{QStringLiteral("cmd"), QStringLiteral("send")}, {QStringLiteral("to"), QString::fromLatin1(kKeyDesk)}, {QStringLiteral("text"), text}});

    // The shake opened the sender's window in normal state and shook it.
    TfrmTalk* chat = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (chat = talk->Existing()->Find(kKeyPeer.toLatin1())) != nullptr; }, 30000));
    EXPECT_TRUE(chat->isVisible());
    EXPECT_FALSE(chat->isMinimized());
    // The offer shows the receive panel with the file waiting.
    ASSERT_TRUE(WaitUntil([&] { return chat->ReceivePane()->WaitingList()->topLevelItemCount() == 1; }, 30000));
    EXPECT_TRUE(chat->ReceivePane()->isVisible());
    EXPECT_FALSE(chat->DetailsVisible());
    // The message shows in the open window (its rows read, nothing queued) and
    // its picture is fetched into ReceiveFace.
    const QString fetched = home.path() + QStringLiteral("/QemData/ReceiveFace/E2-1.png");
    ASSERT_TRUE(WaitUntil([&] {
        QFile f(fetched);
        return f.open(QIODevice::ReadOnly) && f.readAll() == picture && chat->PictureQueueSize() == 0
            && !chat->PictureClientBusy();
    }, 30000));
    ASSERT_TRUE(WaitUntil([&] {
        std::vector<TTalkRow> rows;
        return core.Store().LoadUnreadUserMessages(kKeyPeer.toLatin1(), rows) && rows.empty();
    }, 30000));
    EXPECT_FALSE(core.Conversations().Unread().Contains(kKeyPeer.toLatin1()));

    ASSERT_TRUE(peer.Quit());
    window.TearDown();
}
