// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The conversation window with one colleague: the conversation view, the compose
// box with its toolbar and send button, a side pane with the colleague's details
// and photo, and a history pane with day selection and paging.
//
// Self-contained: it is built on a running TQemCore and a user key and does
// check, store and send through the core. Who opens, places, routes arrivals to
// and closes these windows is TChatWindows (one window per colleague).
#include <QDate>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

#include "base/protocol/Records.h"
#include "gui/capture/TCaptureOwner.h"

class QAbstractButton;
class QAction;
class QBoxLayout;
class QDateEdit;
class QLabel;
class QSplitter;
class QToolButton;
class QPushButton;

namespace qem {

class TComposeEdit;
class TFileReceivePane;
class TFileSendClient;
class TFileSendPane;
class TConversationPane;
class THistoryPane;
class TFrmFace;
class TMessageView;
class TQemCore;
class TUserHintWindow;
struct TUserObject;
struct TTalkRow;

class TfrmTalk : public QWidget, public TCaptureOwner {
    Q_OBJECT
public:
    static constexpr int kSidePaneWidth = 182;
    static constexpr int kHistoryPaneWidth = 350;

    TfrmTalk(TQemCore& core, const QByteArray& userKey, QWidget* parent = nullptr);
    ~TfrmTalk() override;

    const QByteArray& Key() const { return key_; }
    // The colleague's entry in the core's user list (null when unknown).
    TUserObject* Partner() const;

    // ---- what the registry and the main window call ---------------------------------
    // Caption, partner line, side pane, head picture and photo from the entry.
    void AttachUser();
    // The partner went offline: the head picture turns grey.
    void ShowPartnerOffline();
    // A head picture to show in place of the one the entry names.
    void ShowHeadPicture(const QPixmap& picture);
    // Shows the photo file, or clears and hides the photo panel when it does not load.
    void ShowPhoto(const QString& path);
    // Shows the partner's unread stored rows and marks them read (nothing before
    // the view has loaded; it runs then).
    void LoadUnread();
    // A grey notice line (GBK text). Before the view has loaded the latest notice
    // waits and is shown (stored) then. With store it is written as a notice row
    // and shown through LoadUnread.
    void AddNotice(const QByteArray& text, bool store);
    // Applies the settings' message font to the compose box.
    void ApplyComposeFont();
    // Marks the send mode (1 Ctrl+Enter, 0 Enter) in the menu and the compose box.
    void SetSendType(int sendType);
    // The program's emoticon picker (else the window makes one of its own when needed).
    void SetFacePicker(TFrmFace* picker);
    TFrmFace* FacePicker();

    // ---- the window's own operations ------------------------------------------------
    // The send button: checks, sends, shows and stores the message.
    void Send();
    // "屏幕振动".
    void SendShake();
    // Shakes the window on the screen.
    void ShakeWindow();
    void ShowFacePicker();
    // Inserts a picture file into the compose box (as "发送图片" and captures do).
    bool InsertPictureFile(const QString& path);
    // The capture button: "截取当前屏幕", or with hide "隐藏当前窗体" first; the
    // capture window opens 200 ms later unless one is open.
    void StartCapture(bool hide);
    QWidget* CaptureWindow() override { return this; }
    void InsertCapturedPicture(const QString& path) override;
    QAbstractButton* CaptureButton() const;
    void SetHistoryVisible(bool visible);
    bool HistoryVisible() const;
    void LoadHistoryDay(const QDate& day);
    void ShowHistoryPage(int page);

    // Sends the offer list when it holds items (true when something was
    // offered). Runs before the text is checked. Set to the send pane's offer.
    std::function<bool()> SendOffers;
    // Asked before the window closes; false keeps it open. Set to the receive
    // pane's question while a file is being received.
    std::function<bool()> CanClose;

    // The files of the conversation: the offer list with the file and folder
    // buttons (moved into the header) and the progress of the colleague's
    // downloads; the receive panel shown in place of the colleague's details.
    TFileSendPane* SendPane() const { return sendPane_; }
    TFileReceivePane* ReceivePane() const { return recvPane_; }
    // Whether the colleague's details show (they give way to the receive panel).
    bool DetailsVisible() const;
    // A download of the colleague's files runs, or offered items wait.
    bool HasFilesToReceive() const;

    // "远程协助": asks the colleague to view this desktop (refusals in a message box).
    void AskRemoteAssistance();
    // The remote assistance buttons: 0 btnLongHelp, 1 btnCancelHelp, 2 btnControl, 3 btnCancelControl.
    QAbstractButton* RemoteButton(int which) const;
    // The question before closing during remote assistance; tests replace it.
    std::function<bool(QWidget*, const QString&)> AskRemoteClose;

    // ---- state, for the registry and for tests -----------------------------------------
    bool IsLoaded() const { return loaded_; }
    bool ShakeLocked() const;
    int HistoryPageCount() const;
    int HistoryPage() const;
    QString HistoryLabel() const;
    QDate HistoryDay() const;
    int PictureQueueSize() const;
    bool PictureClientBusy() const;
    QString PartnerLine() const;
    QStringList DetailLines() const;
    bool HeadIsGrey() const { return headGrey_; }
    QPixmap HeadPixmap() const { return headPixmap_; }
    bool PhotoVisible() const;
    QString ClickedPicture() const;
    int SendType() const;

    TComposeEdit* ComposeBox() const { return compose_; }
    TMessageView* View() const { return view_; }
    TMessageView* HistoryView() const;
    TUserHintWindow* Hint() const { return hint_; }
    QAbstractButton* SendButton() const;
    QAbstractButton* ShakeButton() const;
    QAbstractButton* HistoryButton(int which) const;   // 0 |<, 1 <, 2 >, 3 >|
    QList<QAction*> SendModeActions() const;
    QWidget* ComposeArea() const;
    TConversationPane* Pane() const { return pane_; }

signals:
    // The window was shown the first time (the registry records its place).
    void firstShown(const QByteArray& key);
    // The window is closing (it goes away right after).
    void closed(const QByteArray& key);
    // The partner line was clicked: the colleague's details window.
    void detailsRequested(const QByteArray& key);
    // The history browser for this colleague.
    void historyBrowserRequested(const QByteArray& key, const QByteArray& name);
    // "创建讨论组": a new discussion group with this colleague checked.
    void discussionRequested(const QByteArray& key);
    // A message picture download ended (placeholder replaced); result as TFileSendClient::ended.
    void pictureFetched(const QString& localPath, int result);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildUi();
    QWidget* buildHeader();
    QWidget* buildSidePane();
    void onViewLoaded();
    void showHint(QAbstractButton* button, const QPoint& point, const QString& text);
    void updateHead();
    // The lock, the changed-key warning and the safety number, from the privacy service.
    void updatePrivacy();
    void updateSendPanel();
    void updateRemoteButtons();
    QString dataFolder() const;

    TQemCore& core_;
    QByteArray key_;
    bool loaded_ = false;
    bool shownOnce_ = false;
    bool hasPendingNotice_ = false;
    QByteArray pendingNotice_;

    // Head picture and photo shown.
    QPixmap headPixmap_;
    bool headGrey_ = false;
    QString headSource_;
    QByteArray photoName_;
    bool photoShown_ = false;

    // Controls.
    QLabel* imgHead_ = nullptr;
    QLabel* lblPartner_ = nullptr;
    QLabel* lblSign_ = nullptr;
    QToolButton* lblLock_ = nullptr; // shown while messages with the colleague are sealed
    QWidget* pnlKeyChanged_ = nullptr; // the colleague's keys changed: warning and accept
    QLabel* lblSafety_ = nullptr; // the safety number in the colleague's details
    TConversationPane* pane_ = nullptr;
    THistoryPane* history_ = nullptr;
    TMessageView* view_ = nullptr;
    TComposeEdit* compose_ = nullptr;
    QToolButton* btnShake_ = nullptr;
    QToolButton* btnLongHelp_ = nullptr;
    QToolButton* btnCancelHelp_ = nullptr;
    QToolButton* btnControl_ = nullptr;
    QToolButton* btnCancelControl_ = nullptr;
    QWidget* sidePane_ = nullptr;
    QWidget* pnlSelfInfo_ = nullptr;
    TFileReceivePane* recvPane_ = nullptr;
    TFileSendPane* sendPane_ = nullptr;
    QWidget* pnlSendFile_ = nullptr;
    QBoxLayout* headerTools_ = nullptr;
    int fileButtonsIndex_ = -1;
    QLabel* lblDetails_[5] = {};
    QWidget* photoPanel_ = nullptr;
    QLabel* imgPhoto_ = nullptr;
    TUserHintWindow* hint_ = nullptr;
};

} // namespace qem
