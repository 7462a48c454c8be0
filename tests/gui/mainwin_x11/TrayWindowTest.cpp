// SPDX-License-Identifier: GPL-3.0-or-later
// With a notification area (a tray manager owning _NET_SYSTEM_TRAY_S0 on a
// private X server), the window lives in the tray: it may start hidden, and
// the close and minimise buttons hide it instead of ending the program.
#include "gui/mainwin/MainWinSupport.h"

#include <QGuiApplication>
#include <QSystemTrayIcon>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

using namespace qem;
using namespace qem::test;

namespace {

bool OnX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// The least a tray manager does for Qt to see a tray: own the selection.
class TrayOwner {
public:
    TrayOwner()
    {
        conn_ = xcb_connect(nullptr, &screen_);
        if (xcb_connection_has_error(conn_)) return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
        window_ = xcb_generate_id(conn_);
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen_);
        auto* reply = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, uint16_t(name.size()), name.constData()),
                                            nullptr);
        if (!reply) return;
        selection_ = reply->atom;
        std::free(reply);
        xcb_set_selection_owner(conn_, window_, selection_, XCB_CURRENT_TIME);
        // Tell the clients, as a manager does on start.
        xcb_client_message_event_t e;
        std::memset(&e, 0, sizeof e);
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = screen->root;
        auto* manager = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, 7, "MANAGER"), nullptr);
        e.type = manager ? manager->atom : 0;
        std::free(manager);
        e.data.data32[0] = XCB_CURRENT_TIME;
        e.data.data32[1] = selection_;
        e.data.data32[2] = window_;
        xcb_send_event(conn_, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&e));
        std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
        owned_ = true;
    }
    ~TrayOwner() { xcb_disconnect(conn_); }
    bool Owned() const { return owned_; }

private:
    xcb_connection_t* conn_ = nullptr;
    int screen_ = 0;
    xcb_window_t window_ = 0;
    xcb_atom_t selection_ = 0;
    bool owned_ = false;
};

} // namespace

TEST(MainWindowTray, WindowLivesInTheTray)
{
    if (!OnX11()) GTEST_SKIP() << "no X server (Xvfb) could be started";
    TrayOwner tray;
    ASSERT_TRUE(tray.Owned());
    ASSERT_TRUE(WaitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));

    TWindowCopy c(2, QStringLiteral("张三"), 47320, false, [](TDMOperate& store) {
        TQemSysInfo s;
        EXPECT_TRUE(store.ReadSettings(s));
        s.IsMinRun = true;
        s.MsgHotKey = 0;
        EXPECT_TRUE(store.WriteSettings(s));
    });
    ASSERT_TRUE(c.started) << qPrintable(c.error);
    TfrmAO& w = *c.window;
    ASSERT_TRUE(w.HasTray());
    QSystemTrayIcon* icon = w.Notifier()->Tray();
    EXPECT_TRUE(icon->isVisible());
    EXPECT_EQ(icon->toolTip(), QStringLiteral("Qem2010"));
    EXPECT_EQ(icon->contextMenu(), w.MainMenu());

    // Started hidden; the tray's double-click brings the window.
    w.FirstShow();
    EXPECT_FALSE(w.isVisible());
    w.TrayDoubleClick();
    EXPECT_TRUE(w.isVisible());

    // The close button hides (no question); so does the minimise button.
    w.CloseButton();
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(TfrmDlg::IsAnyOpen());
    EXPECT_TRUE(c.core->Started());
    w.OpenWindow();
    w.MinimiseButton();
    EXPECT_FALSE(w.isVisible());

    // Waiting messages animate the tray icon and list themselves in its tip.
    c.core->Presence().AddOrUpdateUser(Colleague(3, "李四", "研发部"));
    c.core->Conversations().QueueUnread(TestKey(3), false, TConversationKind::User, Gbk("李四"), Gbk("hi"));
    EXPECT_TRUE(w.Notifier()->Animating());
    EXPECT_EQ(icon->toolTip(), QStringLiteral("李四           (1)"));

    // With S_IsCloseMin the close button ends the program (after the question).
    c.core->Settings().IsCloseMin = true;
    w.OpenWindow();
    QString asked;
    WhenDialogOpen([&](TfrmDlg* dlg) {
        asked = dlg->Text();
        dlg->CancelButton()->click();
    });
    w.CloseButton();
    EXPECT_EQ(asked, QStringLiteral("确定退出“Qem2010”?"));
    EXPECT_TRUE(w.isVisible());
}
