// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TfrmAO: the narrow main window of the desktop program. It shows what the
// running copy (TQemCore) keeps: the local user with status and signature, the
// user tree, the recent contacts, the pages of the strip, the tray icon and the
// notices, and turns clicks into calls on the core. Conversation windows are
// reached only through the chat windows hook.
#include "base/protocol/TConversationKind.h"
#include "gui/main/TChatWindowsHook.h"
#include "gui/main/THeadPictures.h"

#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QStackedWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace qem {

class TQemCore;
class TAgentList;
class TGroupTree;
class TPageStrip;
class TPhoneBookTree;
class TTrayNotifier;
class TUserTree;
namespace platform { class TGlobalHotKeys; class TPortalShortcuts; }

class TfrmAO : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 260;
    static constexpr int kHeight = 560;
    static constexpr int kMsgHotKeyId = 1;
    static constexpr int kCaptureHotKeyId = 2;
    static constexpr int kDockVisible = 4;   // pixels left on screen while docked and away
    enum TDockEdge { DockLeft = 1, DockTop = 2, DockRight = 4 };

    // The core must have started. Builds the window, arranges the page buttons,
    // fills the trees from the core and takes over the unread queue it loaded.
    explicit TfrmAO(TQemCore& core, QWidget* parent = nullptr);
    ~TfrmAO() override;

    // The first showing: 50 pixels from the right screen edge, centred vertically;
    // with S_IsMinRun (and a tray to come back from) nothing is shown.
    void FirstShow();
    // Tray double-click without waiting messages, "打开窗口", a second start.
    void OpenWindow();
    // Tray double-click and the message hot key: the oldest waiting conversation,
    // or the window when nothing waits. Does nothing while a message box is open.
    void TrayDoubleClick();

    // ---- conversations --------------------------------------------------------------
    void SetChatWindows(std::unique_ptr<TChatWindowsHook> hook);
    TChatWindowsHook& ChatWindows() const { return *chats_; }
    // Drops the unread entry, stops the flashing and asks the hook to open the window.
    void OpenChat(const QByteArray& key);
    void OpenGroup(const QByteArray& groupId);

    // ---- commands ----------------------------------------------------------------------
    // The manual refresh; false when the last one (or the start) is under 10 s ago.
    bool RequestRefresh();
    void ShowUserInfo(const QByteArray& key);
    void Search(const QString& text);
    // "退出": the questions (unless asked is false), then offline and the end.
    // False when the user cancelled.
    bool ExitProgram(bool ask = true);
    // Stops everything without a question (session end); runs once.
    void TearDown();
    // The close and minimise buttons of the title.
    void CloseButton();
    void MinimiseButton();
    void ShowPage(int page);
    // After the settings changed (the settings dialog): the display switches of
    // the user tree, stay-on-top and the two hot keys are taken up again.
    void ApplySettings();
    // Every user node captioned again with the tree details of S_ShowType.
    void RecaptionTree();

    // Handlers of the commands that other windows provide; a menu item stays
    // disabled while its handler is unset.
    void SetGroupSendHandler(std::function<void()> handler);
    void SetSettingsHandler(std::function<void()> handler);
    // The message manager ("消息管理器" in the main menu).
    void SetMessageManagerHandler(std::function<void()> handler);
    void SetUpdateHandler(std::function<void()> handler);

    // ---- parts, for the program and the tests ------------------------------------------
    TQemCore& Core() const { return core_; }
    const THeadPictures& Heads() const { return heads_; }
    TUserTree* UserTree() const { return tvMyFriend_; }
    TGroupTree* GroupTree() const;
    QTreeWidget* RecentTree() const { return tvRecent_; }
    QMenu* RecentMenu() const { return pmRecent_; }
    TPageStrip* PageStrip() const { return strip_; }
    TTrayNotifier* Notifier() const { return notifier_; }
    QLineEdit* SearchBox() const { return edtSearch_; }
    QTreeWidget* SearchList() const { return lvSearch_; }
    TPhoneBookTree* PhoneBookTree() const { return tvMyPhoneBook_; }
    TAgentList* AgentList() const { return lvMyAgent_; }
    QLabel* PageCaption(int page) const { return captions_.value(page); }
    int CurrentPage() const;
    QWidget* PageWidget(int page) const { return pageWidgets_.value(page); }
    QLabel* StatusLabel() const { return lblName_; }
    QLabel* SignatureLabel() const { return lblSign_; }
    QLineEdit* SignatureEdit() const { return edtSign_; }
    QLabel* IpLabel() const { return lblIp_; }
    QLabel* StoreFailureLabel() const { return lblStoreFailure_; }
    QMenu* MainMenu() const { return pmMain_; }
    QMenu* StatusMenu() const { return pmStatus_; }
    QMenu* UserMenu() const { return pmUser_; }
    // The menu as the tray shows it, or as the window shows it.
    void PrepareMainMenu(bool forTray);
    int DockedEdges() const { return docked_; }
    bool HasTray() const;
    bool HotKeyFailureReported() const { return hotKeyFailureReported_; }
    // A hint given once in the profile's life (first close to the tray, first
    // capture to the clipboard): a tray balloon where there is a tray, and the
    // status line. False when it was given before.
    bool SayOnce(const QByteArray& hint, const QString& text);
    QString LastHint() const { return lastHint_; }

signals:
    // The program should end now (after ExitProgram or TearDown).
    void exitRequested();
    // The capture hot key was pressed (the capture window connects here).
    void captureRequested();
    // The window and its user tree were painted for the first time.
    void firstExposed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildUi();
    QWidget* buildTitle();
    QWidget* buildPages();
    QWidget* buildStatusBar();
    void buildMenus();
    void connectCore();
    void loadFromCore();
    void registerHotKeys();
    void bindPortalKeys();

    void updateCaption();
    void updateLocalUser();
    bool inRecent(const QByteArray& key) const;
    void updateRecent();
    void onUserAdded(const QByteArray& key);
    void onUserChanged(const QByteArray& key);
    void onUserOffline(const QByteArray& key);
    void onUnreadQueued(const QByteArray& key, TConversationKind kind, const QByteArray& name, const QByteArray& text,
                        bool popupAllowed);
    void onUnreadChanged();
    void onRefreshFinished();
    void reloadFlashing();
    void chooseStatus(int status);
    void beginSignatureEdit();
    void endSignatureEdit(bool keep);
    void showSearchList(bool show);
    void openSearchRow(QTreeWidgetItem* row);
    void userTreeMenu(const QPoint& pos);
    void setExpandedAll(bool expanded);
    void openRecent(const QByteArray& key, bool isGroup);
    void showAbout();
    void dockStep();
    void keepOnScreen();
    QRect screenArea() const;

    TQemCore& core_;
    THeadPictures heads_;
    std::unique_ptr<TChatWindowsHook> chats_;

    QWidget* pnlTitle_ = nullptr;
    QLabel* imgHead_ = nullptr;
    QLabel* lblName_ = nullptr;
    QLabel* lblSign_ = nullptr;
    QLineEdit* edtSign_ = nullptr;
    QLineEdit* edtSearch_ = nullptr;
    QTreeWidget* lvSearch_ = nullptr;
    TPageStrip* strip_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QHash<int, QLabel*> captions_;
    QHash<int, QWidget*> pageWidgets_;
    TUserTree* tvMyFriend_ = nullptr;
    QTreeWidget* tvRecent_ = nullptr;
    QTreeWidget* tvMyGroup_ = nullptr;
    QListWidget* lvMyDesk_ = nullptr;
    TAgentList* lvMyAgent_ = nullptr;
    TPhoneBookTree* tvMyPhoneBook_ = nullptr;
    QLabel* lblIp_ = nullptr;
    QLabel* imgWarning_ = nullptr;
    QLabel* lblStoreFailure_ = nullptr;
    QString lastHint_;
    QLabel* lblHint_ = nullptr;

    QMenu* pmMain_ = nullptr;
    QMenu* pmRecent_ = nullptr;
    QMenu* pmStatus_ = nullptr;
    QMenu* pmUser_ = nullptr;
    QAction* actOpen_ = nullptr;
    QAction* actRecent_ = nullptr;
    QAction* actRefresh_ = nullptr;
    QAction* actExpandAll_ = nullptr;
    QAction* actCollapseAll_ = nullptr;
    QAction* actSettings_ = nullptr;
    QAction* actMsgManage_ = nullptr;
    QAction* actUpdate_ = nullptr;
    QAction* actGroupSend_ = nullptr;
    QAction* actUserGroupSend_ = nullptr;
    QAction* actUserSettings_ = nullptr;
    std::function<void()> onGroupSend_, onSettings_, onUpdate_, onMsgManage_;

    TTrayNotifier* notifier_ = nullptr;
    platform::TGlobalHotKeys* hotKeys_ = nullptr;
    platform::TPortalShortcuts* portalKeys_ = nullptr;  // Wayland: the desktop portal's keys
    bool hotKeyFailureReported_ = false;
    bool noTrayTold_ = false;  // closing without a tray minimises: said once per run

    QTimer tmr1_;                 // edge docking, 100 ms
    QTimer tmrCutForm_;           // 200 ms from the capture hot key to the capture window
    QPointer<QWidget> cutOwner_;  // the window active when the capture hot key came
    int docked_ = 0;
    bool moving_ = false;
    QPoint moveOffset_;
    bool exiting_ = false;
    bool tornDown_ = false;
    bool firstExposed_ = false;
    bool queuedJustNow_ = false;
    QByteArray editingSignFrom_;
};

} // namespace qem
