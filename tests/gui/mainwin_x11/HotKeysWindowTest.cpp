// The message hot key on a real X server: pressed through XTEST it does what
// the tray double-click does; a key another program holds is reported once.
#include "gui/mainwin/MainWinSupport.h"

#include <QGuiApplication>
#include <QLabel>

#include <xcb/xcb.h>

#include <dlfcn.h>

#include <cstdlib>
#include <vector>

using namespace qem;
using namespace qem::test;

namespace {

constexpr quint32 kControlL = 0xffe3, kShiftL = 0xffe1;

// Another client of the display: types through XTEST (libxcb-xtest, opened at
// run time) and holds grabs of its own.
class OtherClient {
public:
    OtherClient()
    {
        conn_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(conn_)) return;
        const xcb_setup_t* setup = xcb_get_setup(conn_);
        root_ = xcb_setup_roots_iterator(setup).data->root;
        lib_ = dlopen("libxcb-xtest.so.0", RTLD_NOW);
        if (lib_) fake_ = reinterpret_cast<FakeInput>(dlsym(lib_, "xcb_test_fake_input"));
        min_ = setup->min_keycode;
        auto* reply = xcb_get_keyboard_mapping_reply(
            conn_, xcb_get_keyboard_mapping(conn_, min_, setup->max_keycode - min_ + 1), nullptr);
        if (reply) {
            per_ = reply->keysyms_per_keycode;
            const xcb_keysym_t* s = xcb_get_keyboard_mapping_keysyms(reply);
            syms_.assign(s, s + xcb_get_keyboard_mapping_keysyms_length(reply));
            std::free(reply);
        }
    }
    ~OtherClient()
    {
        xcb_disconnect(conn_);
        if (lib_) dlclose(lib_);
    }
    bool CanType() const { return fake_ && per_ > 0; }
    xcb_keycode_t Keycode(quint32 keysym) const
    {
        for (size_t i = 0; per_ > 0 && i < syms_.size(); ++i)
            if (syms_[i] == keysym) return static_cast<xcb_keycode_t>(min_ + i / per_);
        return 0;
    }
    void Type(const std::vector<quint32>& keysyms)
    {
        for (quint32 k : keysyms) fake_(conn_, XCB_KEY_PRESS, Keycode(k), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        for (auto it = keysyms.rbegin(); it != keysyms.rend(); ++it)
            fake_(conn_, XCB_KEY_RELEASE, Keycode(*it), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        Sync();
    }
    bool Grab(quint32 keysym, quint16 modifiers)
    {
        xcb_generic_error_t* error = xcb_request_check(
            conn_, xcb_grab_key_checked(conn_, 1, root_, modifiers, Keycode(keysym), XCB_GRAB_MODE_ASYNC,
                                        XCB_GRAB_MODE_ASYNC));
        std::free(error);
        return error == nullptr;
    }

private:
    using FakeInput = xcb_void_cookie_t (*)(xcb_connection_t*, uint8_t, uint8_t, uint32_t, xcb_window_t, int16_t,
                                            int16_t, uint8_t);
    void Sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = 0;
    void* lib_ = nullptr;
    FakeInput fake_ = nullptr;
    xcb_keycode_t min_ = 0;
    int per_ = 0;
    std::vector<xcb_keysym_t> syms_;
};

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
        store.ReadSettings(s);
        s.MsgHotKey = kDefaultMsgHotKey;
        s.ScreenShot = 0x4041;   // Ctrl+A
        store.WriteSettings(s);
    });
    ASSERT_TRUE(c.started) << qPrintable(c.error);
    TfrmAO& w = *c.window;
    EXPECT_FALSE(w.HotKeyFailureReported());
    int captures = 0;
    QObject::connect(&w, &TfrmAO::captureRequested, [&] { ++captures; });
    c.core->AddOrUpdateUser(Colleague(3, "李四", "研发部"));
    c.core->QueueUnread(TestKey(3), false, TUnreadQueue::User, G("李四"), G("hi"));

    keyboard.Type({kControlL, kShiftL, 'z'});
    ASSERT_TRUE(WaitUntil([&] { return !c.chatsOpened.isEmpty(); }));
    EXPECT_EQ(c.chatsOpened, (QList<QByteArray>{TestKey(3)}));
    EXPECT_TRUE(c.core->Unread().IsEmpty());

    // Nothing waits: the key shows the window.
    w.hide();
    keyboard.Type({kControlL, kShiftL, 'z'});
    EXPECT_TRUE(WaitUntil([&] { return w.isVisible(); }));

    keyboard.Type({kControlL, 'a'});
    EXPECT_TRUE(WaitUntil([&] { return captures == 1; }));
}

TEST(MainWindowHotKeys, KeysThatCannotBeGrabbedAreReportedOnce)
{
    if (!OnX11()) GTEST_SKIP() << "no X server (Xvfb) could be started";
    OtherClient other;
    ASSERT_TRUE(other.Grab('z', XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT));

    // The message key is held elsewhere and the capture key has no key at all.
    TWindowCopy c(2, QStringLiteral("张三"), 47310, false, [](TDMOperate& store) {
        TQemSysInfo s;
        store.ReadSettings(s);
        s.MsgHotKey = kDefaultMsgHotKey;
        s.ScreenShot = 0x4001;
        store.WriteSettings(s);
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
