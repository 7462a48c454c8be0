// SPDX-License-Identifier: GPL-3.0-or-later
// Remote assistance from a Wayland desktop: the sharing side's frames come from
// the screen cast or, where it cannot start (here: no DMA-BUF under pixman), the
// screenshot portal at the sharing rate, and hold the desktop's pixels; input
// cannot be replayed there, so control granted is taken back and the colleague
// told why in the conversation. qemctl run inside the desktop shares the same way.
#include <gtest/gtest.h>

#include "WaylandSession.h"
#include "base/app/TQemCore.h"
#include "base/protocol/TDispatcher.h"
#include "base/protocol/TMsgType.h"
#include "base/remote/TRemoteAssist.h"
#include "base/text/Gbk.h"
#include "gui/chat/TChatWindows.h"
#include "gui/remote/TRemoteAssistWindows.h"
#include "support/CtlCopy.h"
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

    // ownPorts: ports of this test's own; else the usual ones (a qemctl copy's).
    Copy(const QString& ip, const QByteArray& key, const char* name, bool ownPorts = true)
    {
        TQemOptions o;
        o.Home = home.path();
        o.Ip = ip;
        o.UserKey = key;
        o.Name = QString::fromUtf8(name);
        if (ownPorts) {
            o.UdpPort = 26311;
            o.FilePort = 26312;
            o.PicPort = 26313;
        }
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
        remote->Ask = [](QWidget*, const QString&) { return true; };
        remote->Notice = [](QWidget*, const QString&) {};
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
    EXPECT_EQ(last, expected); // the desktop's own pixels, in the wire's 8-bit form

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

TEST(WaylandRemote, QemctlInsideTheDesktopSharesTheScreenItShows)
{
    if (!InWaylandSession()) GTEST_SKIP() << "not inside the headless Wayland session (tests/wayland/session.sh)";
    const QImage known = KnownPicture(QGuiApplication::primaryScreen()->geometry().size());
    auto desk = ShowOnOutput(known);
    const QByteArray keyA = "0E00000000C1", keyB = "0E00000000D2";
    Copy b(QStringLiteral("127.255.255.5"), keyB, "协助者", false);
    ASSERT_TRUE(b.Start());
    CtlCopy a(QStringLiteral("127.255.255.4"), QString::fromLatin1(keyA), QStringLiteral("sharer"));
    a.SetEnv(QStringLiteral("WAYLAND_DISPLAY"), qEnvironmentVariable("WAYLAND_DISPLAY"));
    a.SetEnv(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    ASSERT_TRUE(a.Start()) << a.Stderr().constData();
    ASSERT_TRUE(a.Wait(UserEvent(QString::fromLatin1(keyB), true)));
    ASSERT_TRUE(WaitUntil([&] { return b.core->Users().Find(keyA) != nullptr; }));

    QByteArray last;
    int frames = 0;
    QObject::connect(b.core->Remote(), &TRemoteAssist::frameReceived, [&](const QByteArray& bitmap) {
        last = bitmap;
        ++frames;
    });
    a.Command(
        {{QStringLiteral("cmd"), QStringLiteral("remote-ask")}, {QStringLiteral("to"), QString::fromLatin1(keyB)}});
    ASSERT_TRUE(WaitUntil([&] { return b.core->Remote()->Viewing() && frames >= 3; })) << a.Stderr().constData();
    EXPECT_EQ(last, EncodeScreenFrame(known)); // the desktop's pixels, not the test picture

    // The screen cast was tried first; where it cannot start, screenshots with the reason.
    auto source = a.Wait([](const QJsonObject& e) {
        const QString s = e.value(QStringLiteral("source")).toString();
        return e.value(QStringLiteral("event")).toString() == QLatin1String("remote-screen")
            && (s == QLatin1String("stream") || s == QLatin1String("screenshots"));
    });
    ASSERT_TRUE(source);
    EXPECT_TRUE(a.Has([](const QJsonObject& e) {
        return e.value(QStringLiteral("event")).toString() == QLatin1String("remote-screen")
            && e.value(QStringLiteral("source")).toString() == QLatin1String("starting");
    }));
    if (source->value(QStringLiteral("source")).toString() == QLatin1String("screenshots"))
        EXPECT_FALSE(source->value(QStringLiteral("why")).toString().isEmpty());
    a.Command({{QStringLiteral("cmd"), QStringLiteral("remote-cancel")}});
    ASSERT_TRUE(WaitUntil([&] { return !b.core->Remote()->Viewing(); }));
    EXPECT_TRUE(a.Quit());
}
