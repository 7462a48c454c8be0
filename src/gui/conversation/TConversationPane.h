// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TConversationPane: what every conversation window (one colleague, a group, a
// discussion group) shows the same way: the message view with its menu (复制, 全选,
// 清空, and on a picture 图片另存为... and 添加自定义表情), the compose box with its
// tool row (font, emoticons, pictures, screen capture; a window adds its own tools
// between them and the history button), and the send row (关闭, 发送 and the send
// mode). The message font and the send mode follow the settings in every open pane
// at once. The window keeps what is its own (who it sends to, its side panes) and
// forwards captures here.
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>

#include "base/chat/TPictureFetcher.h"
#include "base/history/THistoryService.h"

class QAbstractButton;
class QAction;
class QBoxLayout;
class QMenu;
class QPushButton;
class QSplitter;
class QToolButton;

namespace qem {

class TCaptureOwner;
class TComposeEdit;
class TFrmFace;
class TMessageView;
class TQemCore;
class TUserHintWindow;
struct TTalkRow;
struct TFontInfo;

class TConversationPane : public QWidget {
    Q_OBJECT
public:
    // Compose only: no view and no history button (a window that sends without a
    // conversation, as group send does).
    enum class TParts { Conversation, ComposeOnly };
    // owner: the window captures are delivered to (it forwards them to InsertCapturedPicture).
    TConversationPane(TQemCore& core, TCaptureOwner& owner, QWidget* parent, TParts parts = TParts::Conversation);
    ~TConversationPane() override;

    // A tool button styled like the row's own; AddTool puts it before the history button.
    QToolButton* NewTool(const QString& icon, const QString& tip);
    void AddTool(QToolButton* tool);
    // The tool row and the place AddTool uses, for a window's own set of buttons.
    QBoxLayout* ToolRow() const { return tools_; }
    int ToolInsertIndex() const;

    // ---- messages -------------------------------------------------------------------
    // A stored row shown live; the pictures of a received one are fetched from from.
    void AppendLiveRow(const TTalkRow& row, const TPictureFetcher::TSender& from);
    // A conversation opened again: its last ten read messages from the history,
    // greyed, above a thin line (nothing when it has none).
    void ShowEarlier(TConversationKind kind, const QByteArray& key);
    // The local user's message just sent.
    void AppendOwn(const QByteArray& chatText, const TFontInfo& font);
    // The compose box as chat text to send, its pictures copied into SendFace.
    QByteArray ComposedChatText();
    // After a send: empty the compose box and focus it.
    void ComposeDone();
    // A refusal or hint beside the send button.
    void Hint(const QString& text);
    QString LastHint() const { return lastHint_; }
    TPictureFetcher& Pictures() { return *pictures_; }

    // ---- the view's menu (also for a history view of the window) ----------------------
    void ShowViewMenu(TMessageView* view, const QPoint& globalPos, const QString& picture);
    // Puts the menu on a view: right click opens ShowViewMenu for it.
    void AttachViewMenu(TMessageView* view);
    QMenu* LastViewMenu() const { return lastMenu_; }
    QString ClickedPicture() const { return clickedPicture_; }

    // ---- tools ------------------------------------------------------------------------
    void ChooseFont();
    void ChoosePicture();
    void ShowFacePicker();
    // "截取屏幕图像": the capture window after 200 ms, the window hidden first when asked.
    void StartCapture(bool hide);
    void InsertCapturedPicture(const QString& path);
    bool InsertPictureFile(const QString& path);
    // The program's emoticon picker (else the pane makes one of its own when needed).
    void SetFacePicker(TFrmFace* picker);
    TFrmFace* FacePicker();
    void SetSendType(int sendType);
    int SendType() const { return sendType_; }
    void SetHistoryChecked(bool checked);
    // The window closes: the hint and the emoticon picker go.
    void HidePopups();

    // ---- controls ------------------------------------------------------------------
    TMessageView* View() const { return view_; }
    TComposeEdit* Compose() const { return compose_; }
    QWidget* ComposeArea() const { return composeArea_; }
    QSplitter* Splitter() const { return splitter_; }
    QAbstractButton* SendButton() const;
    QAbstractButton* CloseButton() const;
    QAbstractButton* CaptureButton() const;
    QAbstractButton* HistoryButton() const;
    // The tool row's buttons in order (the window's own included), history last.
    QList<QToolButton*> Tools() const;
    QList<QAction*> SendModeActions() const;

signals:
    void sendRequested();
    void closeRequested();
    void historyToggled(bool shown);

private:
    QWidget* buildComposeArea();

    TQemCore& core_;
    TCaptureOwner& owner_;
    std::unique_ptr<TPictureFetcher> pictures_;
    QPointer<TFrmFace> facePicker_;
    std::unique_ptr<TFrmFace> ownPicker_;
    int sendType_ = 1;
    QString lastHint_;
    QString clickedPicture_;
    QPointer<QMenu> lastMenu_;
    QTimer tmrCutForm_;   // 200 ms from the capture button to the capture window

    TMessageView* view_ = nullptr;
    QSplitter* splitter_ = nullptr;
    QWidget* composeArea_ = nullptr;
    TComposeEdit* compose_ = nullptr;
    QBoxLayout* tools_ = nullptr;
    QList<QToolButton*> toolList_;
    QToolButton* btnCapture_ = nullptr;
    QToolButton* btnHistory_ = nullptr;
    QPushButton* btnSend_ = nullptr;
    QPushButton* btnClose_ = nullptr;
    QToolButton* btnSendMode_ = nullptr;
    QAction* actCtrlEnter_ = nullptr;
    QAction* actEnter_ = nullptr;
    TUserHintWindow* hint_ = nullptr;
};

} // namespace qem
