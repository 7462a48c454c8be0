// SPDX-License-Identifier: GPL-3.0-or-later
// Remote assistance from a Wayland desktop: the sharing side's frames come from
// the screenshot portal at the sharing rate and hold the desktop's pixels; input
// cannot be replayed there, so control granted is taken back and the colleague
// told why in the conversation.
#include <gtest/gtest.h>

#include "WaylandSession.h"
#include "base/app/TQemCore.h"
#include "base/protocol/TDispatcher.h"
#include "base/protocol/TMsgType.h"
#include "base/remote/TRemoteAssist.h"
#include "base/text/Gbk.h"
#include "gui/chat/TChatWindows.h"
#include "gui/remote/TRemoteAssistWindows.h"
#include "support/ScriptedPrompts.h"
#include "support/TestSupport.h"

#include <QGuiApplication>
#include <QScreen>

using namespace qem;
using namespace qem::test;

namespace {

struct Copy {
    TempHome home;
    std::unique_ptr<TQemCore> core;
    std::unique_ptr<TChatWindows> chats;
    std::unique_ptr<TRemoteAssistWindows> remote;
    TScriptedPrompts prompts;

    Copy(const QString& ip, const QByteArray& key, const char* name)
    {
        TQemOptions o;
        o.Home = home.path();
        o.Ip = ip;
        o.UserKey = key;
        o.Name = QString::fromUtf8(name);
        o.UdpPort = 26311;
        o.FilePort = 26312;
        o.PicPort = 26313;
        core = std::make_unique<TQemCore>(o);
    }
    ~Copy()
    {
        remote.reset();
        chats.reset();
        core.reset();
    }
    bool Start()
    {
        QString error;
        if (!core->Start(&error)) return false;
        chats = std::make_unique<TChatWindows>(*core);
        remote = std::make_unique<TRemoteAssistWindows>(*core, *chats);
        prompts.Respond = [](const TPromptRequest&) { return TPromptAnswer{true, {}, {}}; }; // yes to every question
        return true;
    }
};

} // namespace

TEST(WaylandRemote, SharedFramesComeFromThePortalAndControlIsRefusedWithAReason)
{
    if (!InWaylandSession()) GTEST_SKIP() << "not inside the headless Wayland session (tests/wayland/session.sh)";
    const QByteArray keyA = "0E00000000A1", keyB = "0E00000000B2";
    Copy a(QStringLiteral("127.255.255.2"), keyA, "共享者");
    Copy b(QStringLiteral("127.255.255.3"), keyB, "协助者");
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    // Input cannot be replayed on Wayland; the screen is still lent.
    EXPECT_FALSE(a.remote->UseDesktop());
    ASSERT_TRUE(WaitUntil([&] { return a.core->Users().Find(keyB) && b.core->Users().Find(keyA); }));

    const QImage known = KnownPicture(QGuiApplication::primaryScreen()->geometry().size());
    auto desk = ShowOnOutput(known);
    const QByteArray expected = EncodeScreenFrame(known);
    QByteArray last;
    int frames = 0;
    QObject::connect(b.core->Remote(), &TRemoteAssist::frameReceived, [&](const QByteArray& bitmap) {
        last = bitmap;
        ++frames;
    });
    QList<QByteArray> chatFromA;
    b.core->Dispatcher().Register(TMsgType::Chat, [&](const TIncoming& in) {
        if (in.SourceIp == QStringLiteral("127.255.255.2")) chatFromA << in.Message.Text;
    });

    ASSERT_EQ(a.core->Remote()->AskAssistance(keyB), TRemoteAssist::TAsk::Sent);
    ASSERT_TRUE(WaitUntil([&] { return b.core->Remote()->Viewing() && frames >= 3; }));
    EXPECT_EQ(last, expected);  // the desktop's own pixels, in the wire's 8-bit form

    // Control granted by the viewer is taken back at once, with the reason sent along.
    ASSERT_TRUE(a.core->Remote()->AskControl());
    bool granted = false;
    QObject::connect(a.core->Remote(), &TRemoteAssist::controlGranted, [&] { granted = true; });
    ASSERT_TRUE(WaitUntil([&] { return granted; }));
    ASSERT_TRUE(WaitUntil([&] { return !chatFromA.isEmpty(); }));
    EXPECT_TRUE(GbkToUnicode(chatFromA.first()).contains(QStringLiteral("无法被远程控制")))
        << qPrintable(GbkToUnicode(chatFromA.first()));
    ASSERT_TRUE(WaitUntil([&] { return !b.core->Remote()->ControlOn() && !a.core->Remote()->State().Control; }));
    EXPECT_EQ(a.core->Remote()->InputReplayed(), 0u);
    // Sharing goes on.
    const int before = frames;
    ASSERT_TRUE(WaitUntil([&] { return frames > before; }));
    a.core->Remote()->CancelAssistance();
}
