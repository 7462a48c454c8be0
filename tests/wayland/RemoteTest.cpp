// SPDX-License-Identifier: GPL-3.0-or-later
// Remote assistance from a Wayland desktop: the sharing side's frames come from
// the screen cast or, where it cannot start (here: no DMA-BUF under pixman), the
// screenshot portal at the sharing rate, and hold the desktop's pixels (also from
// a qemctl copy running inside the desktop); the
// controlling colleague's input reaches the desktop's windows through the
// compositor's virtual pointer and keyboard, and only that colleague's, only while
// control is on. A desktop with no way to replay input takes control back and
// tells the colleague why in the conversation.
#include <gtest/gtest.h>

#include "WaylandSession.h"
#include "base/app/TQemCore.h"
#include "base/protocol/TDispatcher.h"
#include "base/net/TUdpObject.h"
#include "base/protocol/Records.h"
#include "base/protocol/TMsgType.h"
#include "base/remote/RemoteInput.h"
#include "base/remote/ScreenMapping.h"
#include "base/remote/TRemoteAssist.h"
#include "base/text/Gbk.h"
#include "gui/chat/TChatWindows.h"
#include "gui/remote/TRemoteAssistWindows.h"
#include "support/CtlCopy.h"
#include "support/ScriptedPrompts.h"
#include "support/TestSupport.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <vector>

using namespace qem;
using namespace qem::test;

namespace {

constexpr quint16 kUdpPort = 26311;

struct Copy {
    TempHome home;
    std::unique_ptr<TQemCore> core;
    std::unique_ptr<TChatWindows> chats;
    std::unique_ptr<TRemoteAssistWindows> remote;
    TScriptedPrompts prompts;

    // ownPorts: ports of this test's own; else the usual ones (a qemctl copy's).
    Copy(const QString& ip, const QByteArray& key, const char* name, bool ownPorts = true)
    {
        TQemOptions o;
        o.Home = home.path();
        o.Ip = ip;
        o.UserKey = key;
        o.Name = QString::fromUtf8(name);
        if (ownPorts) {
            o.UdpPort = kUdpPort;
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
        prompts.Respond = [](const TPromptRequest&) { return TPromptAnswer{true, {}, {}}; }; // yes to every question
        return true;
    }
};

} // namespace

// A desktop that offers neither virtual input devices nor a RemoteDesktop portal:
// here the compositor cannot be reached under the name the program is given.
TEST(WaylandRemote, SharedFramesComeFromThePortalAndControlIsRefusedWithAReason)
{
    if (!InWaylandSession()) GTEST_SKIP() << "not inside the headless Wayland session (tests/wayland/session.sh)";
    const QByteArray keyA = "0E00000000A1", keyB = "0E00000000B2";
    Copy a(QStringLiteral("127.255.255.2"), keyA, "共享者");
    Copy b(QStringLiteral("127.255.255.3"), keyB, "协助者");
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    // Input cannot be replayed; the screen is still lent.
    const QByteArray display = qgetenv("WAYLAND_DISPLAY");
    qputenv("WAYLAND_DISPLAY", "qem-no-such-display");
    EXPECT_FALSE(a.remote->UseDesktop());
    qputenv("WAYLAND_DISPLAY", display);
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

namespace {

// A bare messaging engine that sends input texts under any key from its own address.
struct Forger {
    std::unique_ptr<TUdpObject> engine;
    qint32 msgNo = 7000;
    explicit Forger(const QString& ip)
    {
        TUdpObjectConfig config;
        config.LocalIp = ip;
        engine = std::make_unique<TUdpObject>(BuildMsgHead(TMsgType::Identity, "x", "0E0000000051"), config);
        engine->SetPort(0);
        EXPECT_TRUE(engine->SetActive(true));
    }
    void Say(const QString& to, const QByteArray& asKey, const TRemoteInputEvent& event)
    {
        TMessage m;
        m.Head = BuildMsgHead(TMsgType::RemoteInput, "x", asKey);
        m.Text = FormatRemoteInput(event);
        engine->Send(to, {}, m, msgNo++, 1, kUdpPort);
    }
};

// A window over the whole output that writes down the pointer and keyboard events
// the compositor gives it.
class TInputLog : public QWidget {
public:
    struct TEvent {
        QEvent::Type Type;
        QPoint At;
        Qt::MouseButton Button = Qt::NoButton;
        int Key = 0;
        QString Text;
    };
    TInputLog()
    {
        setWindowFlags(Qt::FramelessWindowHint);
        setMouseTracking(true);
        setFocusPolicy(Qt::StrongFocus);
        setAutoFillBackground(true);
    }
    QList<TEvent> Events;
    bool Saw(QEvent::Type type, QPoint at) const
    {
        for (const TEvent& e : Events)
            if (e.Type == type && e.At == at) return true;
        return false;
    }
    qsizetype Count(QEvent::Type type) const
    {
        return std::count_if(Events.begin(), Events.end(), [type](const TEvent& e) { return e.Type == type; });
    }

protected:
    void mouseMoveEvent(QMouseEvent* e) override { Events.append({e->type(), e->position().toPoint()}); }
    void mousePressEvent(QMouseEvent* e) override { Events.append({e->type(), e->position().toPoint(), e->button()}); }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        Events.append({e->type(), e->position().toPoint(), e->button()});
    }
    void enterEvent(QEnterEvent* e) override { Events.append({QEvent::MouseMove, e->position().toPoint()}); }
    void keyPressEvent(QKeyEvent* e) override { Events.append({e->type(), {}, Qt::NoButton, e->key(), e->text()}); }
    void keyReleaseEvent(QKeyEvent* e) override { Events.append({e->type(), {}, Qt::NoButton, e->key(), e->text()}); }
};

} // namespace

// The controlling colleague's moves, clicks and keys reach a window of this
// desktop at the place of the frame they were made on; a third copy's input, the
// same text from the colleague's key at another address, and anything after
// control was taken back never do.
TEST(WaylandRemote, InputOfTheControllingColleagueReachesTheDesktopAndNoOneElses)
{
    if (!InWaylandSession()) GTEST_SKIP() << "not inside the headless Wayland session (tests/wayland/session.sh)";
    const QString ipA = QStringLiteral("127.255.255.2"), ipB = QStringLiteral("127.255.255.3"),
                  ipC = QStringLiteral("127.255.255.4");
    const QByteArray keyA = "0E00000000A1", keyB = "0E00000000B2", keyC = "0E00000000C3";
    Copy a(ipA, keyA, "共享者"), b(ipB, keyB, "协助者"), c(ipC, keyC, "旁人");
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    ASSERT_TRUE(c.Start());
    ASSERT_TRUE(a.remote->UseDesktop()) << "the compositor's virtual pointer and keyboard";
    ASSERT_TRUE(WaitUntil(
        [&] { return a.core->Users().Find(keyB) && a.core->Users().Find(keyC) && b.core->Users().Find(keyA); }));

    TInputLog window;
    window.showFullScreen();
    ASSERT_TRUE(WaitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(WaitUntil([&] { return window.geometry().size() == screen->geometry().size(); }));

    int frames = 0;
    QObject::connect(b.core->Remote(), &TRemoteAssist::frameReceived, [&] { ++frames; });
    ASSERT_EQ(a.core->Remote()->AskAssistance(keyB), TRemoteAssist::TAsk::Sent);
    ASSERT_TRUE(WaitUntil([&] { return b.core->Remote()->Viewing() && frames >= 2; }));
    ASSERT_TRUE(a.core->Remote()->AskControl());
    ASSERT_TRUE(WaitUntil([&] {
        return a.core->Remote()->State().Stage == TRemoteState::UnderControl && b.core->Remote()->ControlOn();
    }));

    // Where a frame's point lies in the window (the window covers the output).
    const TScreenMapping mapping{screen->geometry().size(), screen->geometry()};
    const auto inWindow = [&](QPoint framePoint) {
        return FrameToDesktop(framePoint, mapping) - screen->geometry().topLeft();
    };
    using K = TRemoteInputEvent::Kind;
    using B = TRemoteInputEvent::Button;
    const auto move = [](QPoint p) { return TRemoteInputEvent{K::MouseMove, B::Left, p.x(), p.y(), 0}; };

    // Others' input: dropped before it reaches the desktop.
    Forger stranger(ipC), elsewhere(QStringLiteral("127.255.255.5"));
    const QPoint forgedAt(700, 500);
    stranger.Say(ipA, keyC, move(forgedAt));
    stranger.Say(ipA, keyC, {K::MouseDown, B::Left, forgedAt.x(), forgedAt.y(), 0});
    elsewhere.Say(ipA, keyB, {K::MouseDown, B::Left, forgedAt.x(), forgedAt.y(), 0});
    ASSERT_TRUE(WaitUntil([&] { return a.core->Remote()->InputDropped() == 3; }));

    // The colleague's: a move, a click, and keys.
    const QPoint at(200, 150);
    ASSERT_TRUE(b.core->Remote()->SendInput(move(at)));
    ASSERT_TRUE(WaitUntil([&] { return window.Saw(QEvent::MouseMove, inWindow(at)); }));
    EXPECT_FALSE(window.Saw(QEvent::MouseMove, inWindow(forgedAt)));
    EXPECT_EQ(window.Count(QEvent::MouseButtonPress), 0);

    const QPoint clickAt(613, 407);
    ASSERT_TRUE(b.core->Remote()->SendInput({K::MouseDown, B::Right, clickAt.x(), clickAt.y(), 0}));
    ASSERT_TRUE(b.core->Remote()->SendInput({K::MouseUp, B::Right, clickAt.x(), clickAt.y(), 0}));
    ASSERT_TRUE(WaitUntil([&] { return window.Count(QEvent::MouseButtonRelease) == 1; }));
    EXPECT_TRUE(window.Saw(QEvent::MouseButtonPress, inWindow(clickAt)));
    EXPECT_TRUE(window.Saw(QEvent::MouseButtonRelease, inWindow(clickAt)));
    EXPECT_EQ(window.Events.last().Button, Qt::RightButton);

    ASSERT_TRUE(WaitUntil([&] { return QGuiApplication::focusWindow() == window.windowHandle(); }));
    const struct {
        std::vector<quint8> keys; // pressed in order, released in reverse
        int key;
        const char* text;
    } typed[] = {
        {{'Q'}, Qt::Key_Q, "q"},
        {{0x10, '1'}, Qt::Key_Exclam, "!"}, // Shift+1
        {{0xBA}, Qt::Key_Semicolon, ";"},
        {{0x0D}, Qt::Key_Return, "\r"},
    };
    for (const auto& t : typed) {
        window.Events.clear();
        for (quint8 k : t.keys) ASSERT_TRUE(b.core->Remote()->SendInput({K::KeyDown, B::Left, 0, 0, k}));
        for (auto k = t.keys.rbegin(); k != t.keys.rend(); ++k)
            ASSERT_TRUE(b.core->Remote()->SendInput({K::KeyUp, B::Left, 0, 0, *k}));
        ASSERT_TRUE(WaitUntil([&] { return window.Count(QEvent::KeyRelease) == qsizetype(t.keys.size()); })) << t.text;
        const auto pressed = std::find_if(window.Events.begin(), window.Events.end(),
                                          [&](const TInputLog::TEvent& e) { return e.Key == t.key; });
        QStringList seen;
        for (const auto& e : window.Events)
            seen << QStringLiteral("%1:%2:%3").arg(int(e.Type)).arg(e.Key, 0, 16).arg(e.Text);
        ASSERT_NE(pressed, window.Events.end()) << t.text << " saw " << qPrintable(seen.join(QLatin1Char(' ')));
        EXPECT_EQ(pressed->Type, QEvent::KeyPress) << t.text;
        EXPECT_EQ(pressed->Text, QString::fromLatin1(t.text));
    }

    // Control taken back while a button is held: the button is let go, the
    // colleague can no longer send, and the same input forged from the
    // colleague's address is dropped.
    window.Events.clear();
    ASSERT_TRUE(b.core->Remote()->SendInput({K::MouseDown, B::Left, at.x(), at.y(), 0}));
    ASSERT_TRUE(WaitUntil([&] { return window.Count(QEvent::MouseButtonPress) == 1; }));
    const quint64 replayed = a.core->Remote()->InputReplayed();
    ASSERT_TRUE(a.core->Remote()->WithdrawControl());
    ASSERT_TRUE(WaitUntil([&] { return window.Count(QEvent::MouseButtonRelease) == 1; }));
    window.Events.clear();
    ASSERT_TRUE(WaitUntil([&] { return !b.core->Remote()->ControlOn(); }));
    EXPECT_FALSE(b.core->Remote()->SendInput(move(at)));
    Forger atColleague(ipB);
    atColleague.Say(ipA, keyB, {K::MouseDown, B::Left, 100, 100, 0});
    atColleague.Say(ipA, keyB, {K::KeyDown, B::Left, 0, 0, 'Q'});
    ASSERT_TRUE(WaitUntil([&] { return a.core->Remote()->InputDropped() == 5; }));
    EXPECT_EQ(a.core->Remote()->InputReplayed(), replayed);
    EXPECT_EQ(window.Count(QEvent::MouseButtonPress), 0);
    EXPECT_EQ(window.Count(QEvent::KeyPress), 0);
    a.core->Remote()->CancelAssistance();
}

TEST(WaylandRemote, QemctlInsideTheDesktopSharesTheScreenItShows)
{
    if (!InWaylandSession()) GTEST_SKIP() << "not inside the headless Wayland session (tests/wayland/session.sh)";
    const QImage known = KnownPicture(QGuiApplication::primaryScreen()->geometry().size());
    auto desk = ShowOnOutput(known);
    const QByteArray keyA = "0E00000000C1", keyB = "0E00000000D2";
    Copy b(QStringLiteral("127.255.255.7"), keyB, "协助者", false);
    ASSERT_TRUE(b.Start());
    CtlCopy a(QStringLiteral("127.255.255.6"), QString::fromLatin1(keyA), QStringLiteral("sharer"));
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
