// SPDX-License-Identifier: GPL-3.0-or-later
// The message hot key on a real X server: pressed through XTEST it does what
// the tray double-click does; a key another program holds is reported once.
#include "gui/mainwin/MainWinSupport.h"

#include <QGuiApplication>
#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <xcb/xcb.h>

#include <dlfcn.h>

#include <cstdlib>
#include <vector>
#include "support/XTestClient.h"
#include "gui/capture/TCopyScreenForm.h"

using namespace qem;
using namespace qem::test;

namespace {

constexpr quint32 kControlL = 0xffe3, kShiftL = 0xffe1;


bool OnX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

} // namespace

TEST(MainWindowHotKeys, MessageKeyOpensTheOldestWaitingConversation)
{
    if (!OnX11()) GTEST_SKIP() << "no X server (Xvfb) could be started";
    OtherClient keyboard;
    if (!keyboard.CanType()) GTEST_SKIP() << "XTEST is not available";

    // Ctrl+Shift+Z, the message key a new store holds.
    TWindowCopy c(2, QStringLiteral("张三"), 47300, false, [](TDMOperate& store) {
        TQemSysInfo s;
        EXPECT_TRUE(store.ReadSettings(s));
        s.MsgHotKey = kDefaultMsgHotKey;
        s.ScreenShot = 0x4041;   // Ctrl+A
        EXPECT_TRUE(store.WriteSettings(s));
    });
    ASSERT_TRUE(c.started) << qPrintable(c.error);
    TfrmAO& w = *c.window;
    EXPECT_FALSE(w.HotKeyFailureReported());
    int captures = 0;
    QObject::connect(&w, &TfrmAO::captureRequested, [&] { ++captures; });
    c.core->Presence().AddOrUpdateUser(Colleague(3, "李四", "研发部"));
    c.core->Conversations().QueueUnread(TestKey(3), false, TConversationKind::User, Gbk("李四"), Gbk("hi"));

    keyboard.Type({kControlL, kShiftL, 'z'});
    ASSERT_TRUE(WaitUntil([&] { return !c.chatsOpened.isEmpty(); }));
    EXPECT_EQ(c.chatsOpened, (QList<QByteArray>{TestKey(3)}));
    EXPECT_TRUE(c.core->Conversations().Unread().IsEmpty());

    // Nothing waits: the key shows the window.
    w.hide();
    keyboard.Type({kControlL, kShiftL, 'z'});
    EXPECT_TRUE(WaitUntil([&] { return w.isVisible(); }));

    // The capture key opens the capture window; pressed again while it is open, nothing more.
    keyboard.Type({kControlL, 'a'});
    EXPECT_TRUE(WaitUntil([&] { return captures == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return TCopyScreenForm::Current() != nullptr; }));
    QPointer<TCopyScreenForm> capture = TCopyScreenForm::Current();
    keyboard.Type({kControlL, 'a'});
    EXPECT_TRUE(WaitUntil([&] { return captures == 2; }));
    QEventLoop settle;   // past the 200 ms the second key would take to open a window
    QTimer::singleShot(500, &settle, &QEventLoop::quit);
    settle.exec();
    EXPECT_EQ(TCopyScreenForm::Current(), capture.data());
    int captureWindows = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (qobject_cast<TCopyScreenForm*>(top) && top->isVisible()) ++captureWindows;
    EXPECT_EQ(captureWindows, 1);
    capture->close();
    EXPECT_TRUE(WaitUntil([&] { return capture.isNull(); }));
}

TEST(MainWindowHotKeys, KeysThatCannotBeGrabbedAreReportedOnce)
{
    if (!OnX11()) GTEST_SKIP() << "no X server (Xvfb) could be started";
    OtherClient other;
    ASSERT_TRUE(other.Grab('z', XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT));

    // The message key is held elsewhere and the capture key has no key at all.
    TWindowCopy c(2, QStringLiteral("张三"), 47310, false, [](TDMOperate& store) {
        TQemSysInfo s;
        EXPECT_TRUE(store.ReadSettings(s));
        s.MsgHotKey = kDefaultMsgHotKey;
        s.ScreenShot = 0x4001;
        EXPECT_TRUE(store.WriteSettings(s));
    });
    ASSERT_TRUE(c.started) << qPrintable(c.error);
    TfrmAO& w = *c.window;
    w.FirstShow();
    EXPECT_TRUE(w.HotKeyFailureReported());
    auto* warning = w.findChild<QLabel*>(QStringLiteral("imgWarning"));
    ASSERT_NE(warning, nullptr);
    EXPECT_TRUE(warning->isVisible());
    EXPECT_TRUE(warning->toolTip().contains(QStringLiteral("Ctrl+Shift+Z"))) << qPrintable(warning->toolTip());
    EXPECT_TRUE(w.isVisible());   // not fatal
}
