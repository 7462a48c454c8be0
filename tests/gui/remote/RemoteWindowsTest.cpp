// SPDX-License-Identifier: GPL-3.0-or-later
// Remote assistance on the desktop: two running copies in this process, the
// sharing side driven through its chat window's buttons, the viewing side
// answering through its questions and working the remote assistance window. The
// sharing side replays input with XTEST on a second virtual display, whose
// pointer and keys the test reads back.
#include <gtest/gtest.h>

#include "base/app/TQemCore.h"
#include "base/net/PicBitmap.h"
#include "base/remote/TRemoteAssist.h"
#include "gui/chat/TChatWindows.h"
#include "gui/chat/TfrmTalk.h"
#include "gui/remote/TFrmRemote.h"
#include "gui/remote/TFrmShowRemote.h"
#include "gui/remote/TRemoteAssistWindows.h"
#include "gui/remote/TfrmLongControl.h"
#include "support/ScriptedPrompts.h"
#include "support/TestSupport.h"
#include "support/VirtualDisplay.h"

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScrollBar>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace qem;
using namespace qem::test;

namespace {

const QString kIpA = QStringLiteral("127.255.255.2");
const QString kIpB = QStringLiteral("127.255.255.3");
const QByteArray kKeyA = "0D00000000A1";
const QByteArray kKeyB = "0D00000000B2";

bool OnX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

QString ShotDir() { return qEnvironmentVariable("QEM_SCREENSHOT_DIR"); }
void Shot(QWidget* w, const char* name)
{
    if (ShotDir().isEmpty()) return;
    QDir().mkpath(ShotDir());
    EXPECT_TRUE(w->grab().save(QDir(ShotDir()).filePath(QString::fromLatin1(name))));
}

QByteArray Frame(int w, int h, quint32 colour)
{
    std::vector<quint32> pixels(size_t(w) * size_t(h), colour);
    for (int x = 0; x < w; ++x) pixels[size_t(x)] = 0xFF000000;   // a dark top row
    return EncodeBitmap8(reinterpret_cast<const uchar*>(pixels.data()), w, h, qsizetype(w) * 4);
}

struct Copy {
    TempHome home;
    std::unique_ptr<TQemCore> core;
    std::unique_ptr<TChatWindows> chats;
    std::unique_ptr<TRemoteAssistWindows> remote;

    Copy(const QString& ip, const QByteArray& key, const char* name)
    {
        TQemOptions o;
        o.Home = home.path();
        o.Ip = ip;
        o.UserKey = key;
        o.Name = QString::fromUtf8(name);
        o.UdpPort = 26111;
        o.FilePort = 26112;
        o.PicPort = 26113;
        o.AckTimeout = std::chrono::milliseconds(120000);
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
        return true;
    }
    TRemoteAssist& Remote() { return *core->Remote(); }
};

// The pointer of another X display, read by a client of its own.
struct Pointer {
    xcb_connection_t* conn = nullptr;
    xcb_window_t root = 0;
    explicit Pointer(const QByteArray& display)
    {
        conn = xcb_connect(display.constData(), nullptr);
        if (!xcb_connection_has_error(conn)) root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
    }
    ~Pointer() { xcb_disconnect(conn); }
    bool Ok() const { return root != 0; }
    // Position and button mask.
    bool Read(QPoint& at, quint16& mask) const
    {
        xcb_query_pointer_reply_t* r = xcb_query_pointer_reply(conn, xcb_query_pointer(conn, root), nullptr);
        if (!r) return false;
        at = QPoint(r->root_x, r->root_y);
        mask = r->mask;
        std::free(r);
        return true;
    }
    // Whether the key that carries keysym is held down on that display.
    bool KeyDown(quint32 keysym) const
    {
        const xcb_setup_t* setup = xcb_get_setup(conn);
        xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
            conn, xcb_get_keyboard_mapping(conn, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1),
            nullptr);
        if (!map) return false;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        int code = 0;
        for (int i = 0; i < xcb_get_keyboard_mapping_keysyms_length(map) && !code; ++i)
            if (syms[i] == keysym) code = setup->min_keycode + i / map->keysyms_per_keycode;
        std::free(map);
        xcb_query_keymap_reply_t* keys = xcb_query_keymap_reply(conn, xcb_query_keymap(conn), nullptr);
        if (!keys || !code) {
            std::free(keys);
            return false;
        }
        const bool down = keys->keys[code / 8] >> (code % 8) & 1;
        std::free(keys);
        return down;
    }
    bool At(const QPoint& want, bool button1) const
    {
        QPoint at;
        quint16 mask = 0;
        return Read(at, mask) && at == want && ((mask & XCB_BUTTON_MASK_1) != 0) == button1;
    }
};

void Mouse(QWidget* w, QEvent::Type type, const QPoint& at, Qt::MouseButton button = Qt::NoButton)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::MouseButtons();
    QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

} // namespace

// The viewer centres a picture smaller than itself, gives a larger one scroll
// bars that move it, and a resize puts it back at the top-left corner.
TEST(RemoteWindows, ViewerFitsOrScrolls)
{
    TFrmShowRemote viewer;
    viewer.resize(400, 300);
    viewer.show();
    QWidget* panel = viewer.Panel();
    TFrmRemote* picture = viewer.PictureWindow();
    ASSERT_TRUE(viewer.ShowFrame(Frame(100, 80, 0xFF336699)));
    EXPECT_EQ(picture->size(), QSize(100, 80));
    EXPECT_EQ(picture->pos(), QPoint((panel->width() - 100) / 2, (panel->height() - 80) / 2));
    EXPECT_FALSE(viewer.VerticalBar()->isEnabled());
    EXPECT_FALSE(viewer.HorizontalBar()->isEnabled());

    ASSERT_TRUE(viewer.ShowFrame(Frame(900, 700, 0xFF669933)));
    EXPECT_EQ(picture->pos(), QPoint(0, 0));
    EXPECT_TRUE(viewer.VerticalBar()->isEnabled());
    EXPECT_EQ(viewer.VerticalBar()->maximum(), 700 - panel->height());
    EXPECT_EQ(viewer.HorizontalBar()->maximum(), 900 - panel->width());
    viewer.HorizontalBar()->setValue(120);
    viewer.VerticalBar()->setValue(45);
    EXPECT_EQ(picture->pos(), QPoint(-120, -45));
    // The next frame of the same size keeps the place; a broken one leaves the picture.
    ASSERT_TRUE(viewer.ShowFrame(Frame(900, 700, 0xFF000000)));
    EXPECT_EQ(picture->pos(), QPoint(-120, -45));
    EXPECT_FALSE(viewer.ShowFrame("BM broken"));
    EXPECT_EQ(picture->size(), QSize(900, 700));

    viewer.resize(500, 400);
    EXPECT_EQ(viewer.VerticalBar()->value(), 0);
    EXPECT_EQ(picture->pos(), QPoint(0, 0));
    EXPECT_EQ(viewer.VerticalBar()->maximum(), 700 - panel->height());
    viewer.resize(1000, 800);
    EXPECT_FALSE(viewer.HorizontalBar()->isEnabled());
    EXPECT_EQ(picture->x(), (panel->width() - 900) / 2);
}

// Under X: the sharing side asks from its chat window, the viewer accepts, frames
// show, control is asked and granted from the buttons, and the viewer's mouse
// moves and clicks the sharing side's pointer. The keyboard is grabbed only
// while control is on and the window is active.
TEST(RemoteWindows, ViewerMovesAndClicksTheSharedPointer)
{
    if (!OnX11()) GTEST_SKIP() << "no X server (Xvfb) could be started";
    // The sharing side's own desktop: a second display, so that replayed clicks
    // cannot land on the viewer.
    const QByteArray ownDisplay = qgetenv("DISPLAY");
    VirtualDisplay shared;
    const bool started = shared.Start();
    const QByteArray sharedDisplay = qgetenv("DISPLAY");
    qputenv("DISPLAY", ownDisplay);
    if (!started) GTEST_SKIP() << "no second Xvfb";
    Pointer pointer(sharedDisplay);
    ASSERT_TRUE(pointer.Ok());

    TScriptedPrompts prompts; // every question answered yes
    prompts.Respond = [](const TPromptRequest&) { return TPromptAnswer{true, {}, {}}; };
    Copy a(kIpA, kKeyA, "甲"), b(kIpB, kKeyB, "乙");
    ASSERT_TRUE(a.Start() && b.Start());
    ASSERT_TRUE(WaitUntil([&] { return a.core->Users().Find(kKeyB) && b.core->Users().Find(kKeyA); }));
    if (!a.remote->UseDesktop(QString::fromLatin1(sharedDisplay))) GTEST_SKIP() << "XTEST is not available";

    TfrmTalk* talk = a.chats->Show(kKeyB);
    ASSERT_TRUE(talk);
    QAbstractButton* btnLongHelp = talk->RemoteButton(0);
    QAbstractButton* btnControl = talk->RemoteButton(2);
    EXPECT_TRUE(btnLongHelp->isVisible());
    EXPECT_FALSE(btnControl->isEnabled());

    // From the first capture to the frame on the viewer's screen.
    QElapsedTimer latency;
    qint64 shownAfter = -1;
    QObject::connect(&a.Remote(), &TRemoteAssist::sharingStarted, [&] { latency.start(); });
    TfrmLongControl& window = b.remote->ControlWindow();
    QObject::connect(window.Viewer(), &TFrmShowRemote::frameShown, [&] {
        if (shownAfter < 0 && latency.isValid()) shownAfter = latency.elapsed();
    });
    btnLongHelp->click();
    EXPECT_TRUE(talk->RemoteButton(1)->isVisible());
    ASSERT_TRUE(WaitUntil([&] { return window.isVisible() && window.Viewer()->FramesShown() >= 1; }));
    ASSERT_EQ(prompts.Texts(TPromptType::Ask).size(), 1);
    EXPECT_EQ(prompts.Texts(TPromptType::Ask)[0], QStringLiteral("甲发来了远程桌面请求，确定接收？"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("与 甲 远程中..."));
    std::printf("capture to shown: %lld ms (first frame)\n", static_cast<long long>(shownAfter));
    RecordProperty("capture_to_shown_ms", static_cast<int>(shownAfter));
    EXPECT_EQ(window.Viewer()->PictureWindow()->Image().size(), QGuiApplication::primaryScreen()->size());
    EXPECT_FALSE(window.CancelControlButton()->isEnabled());
    EXPECT_FALSE(window.KeyboardGrabbed());

    ASSERT_TRUE(WaitUntil([&] { return btnControl->isEnabled(); }));
    btnControl->click();
    EXPECT_TRUE(talk->RemoteButton(3)->isVisible());
    ASSERT_TRUE(WaitUntil([&] { return a.Remote().State().Stage == TRemoteState::UnderControl; }));
    ASSERT_EQ(prompts.Texts(TPromptType::Ask).size(), 2);
    EXPECT_EQ(prompts.Texts(TPromptType::Ask)[1], QStringLiteral("甲发来了远程桌面控制请求，确定开始控制？"));
    EXPECT_TRUE(window.CancelControlButton()->isEnabled());
    window.activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return window.isActiveWindow(); }));
    EXPECT_TRUE(window.KeyboardGrabbed());
    // Another window active: local keys stay local.
    talk->activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return talk->isActiveWindow(); }));
    EXPECT_FALSE(window.KeyboardGrabbed());
    window.activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return window.isActiveWindow(); }));
    EXPECT_TRUE(window.KeyboardGrabbed());

    TFrmRemote* picture = window.Viewer()->PictureWindow();
    Mouse(picture, QEvent::MouseMove, QPoint(123, 45));
    ASSERT_TRUE(WaitUntil([&] { return pointer.At(QPoint(123, 45), false); }));
    Mouse(picture, QEvent::MouseButtonPress, QPoint(200, 100), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return pointer.At(QPoint(200, 100), true); }));
    Mouse(picture, QEvent::MouseButtonRelease, QPoint(200, 100), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return pointer.At(QPoint(200, 100), false); }));
    if (!ShotDir().isEmpty()) {
        // For the picture: the shared desktop holds the sharing side's chat window.
        QImage desktop(QGuiApplication::primaryScreen()->size(), QImage::Format_RGB32);
        desktop.fill(QColor(0x3A, 0x6E, 0xA5));
        {
            QPainter p(&desktop);
            p.drawImage(QPoint(60, 40), talk->grab().toImage());
        }
        const QByteArray frame = EncodeBitmap8(desktop.constBits(), desktop.width(), desktop.height(), desktop.bytesPerLine());
        a.Remote().CaptureFrame = [frame] { return QByteArray(frame); };
        const quint64 shown = window.Viewer()->FramesShown();
        ASSERT_TRUE(WaitUntil([&] { return window.Viewer()->FramesShown() >= shown + 2; }));
    }
    Shot(&window, "remote-control-window.png");
    Shot(talk, "chat-window-remote.png");

    // A key pressed in the viewer is held on the shared display until released.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(picture, &press);
    ASSERT_TRUE(WaitUntil([&] { return pointer.KeyDown(0x61); }));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(picture, &release);
    ASSERT_TRUE(WaitUntil([&] { return !pointer.KeyDown(0x61); }));

    // Control given up from the window while a key is held: no more keyboard
    // grab, no more input, and the key is let go on the shared display.
    QCoreApplication::sendEvent(picture, &press);
    ASSERT_TRUE(WaitUntil([&] { return pointer.KeyDown(0x61); }));
    const quint64 taken = a.Remote().InputReplayed();
    window.CancelControlButton()->click();
    ASSERT_TRUE(WaitUntil([&] { return !pointer.KeyDown(0x61); }));
    EXPECT_FALSE(window.KeyboardGrabbed());
    EXPECT_FALSE(window.CancelControlButton()->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return a.Remote().State().Stage == TRemoteState::Viewing; }));
    EXPECT_TRUE(btnControl->isVisible());
    Mouse(picture, QEvent::MouseMove, QPoint(10, 10));
    EXPECT_EQ(a.Remote().InputReplayed(), taken);

    // The sharing side stops: the window closes without asking.
    talk->RemoteButton(1)->click();
    ASSERT_TRUE(WaitUntil([&] { return !window.isVisible(); }));
    EXPECT_EQ(prompts.Texts(TPromptType::Ask).size(), 2);
    EXPECT_TRUE(btnLongHelp->isVisible());
    EXPECT_FALSE(btnControl->isEnabled());
    talk->close();
}

// The program ends while viewing: its chat windows go first, then the copy
// closes, ends the remote assistance (the window closes without a question) and
// tells the sharing side.
TEST(RemoteWindows, ExitWhileViewingTellsTheSharingSide)
{
    TScriptedPrompts prompts; // every question answered yes
    prompts.Respond = [](const TPromptRequest&) { return TPromptAnswer{true, {}, {}}; };
    Copy a(kIpA, kKeyA, "甲"), b(kIpB, kKeyB, "乙");
    ASSERT_TRUE(a.Start() && b.Start());
    ASSERT_TRUE(WaitUntil([&] { return a.core->Users().Find(kKeyB) && b.core->Users().Find(kKeyA); }));
    a.Remote().CaptureFrame = [] { return Frame(320, 200, 0xFF3A6EA5); };
    ASSERT_EQ(a.Remote().AskAssistance(kKeyB), TRemoteAssist::TAsk::Sent);
    TfrmLongControl& window = b.remote->ControlWindow();
    ASSERT_TRUE(WaitUntil([&] { return window.isVisible() && window.Viewer()->FramesShown() >= 1; }));

    b.chats.reset();   // as the main window's tear-down does
    b.core->Close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(prompts.Texts(TPromptType::Ask).size(), 1); // no question on the way out
    ASSERT_TRUE(WaitUntil([&] { return !a.Remote().State().Active(); }));
    EXPECT_FALSE(a.Remote().Sharing());
}
