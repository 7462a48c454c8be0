// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/conversation/TConversationPane.h"

#include "gui/widgets/FileDialogs.h"
#include "base/app/Assets.h"
#include "platform/Logging.h"
#include "base/app/RecordRows.h"
#include "base/app/SaveCopy.h"
#include "base/app/TQemCore.h"
#include "base/chat/ChatCompose.h"
#include "base/chat/PictureNumbers.h"
#include "base/chat/ViewMessage.h"
#include "gui/capture/TCaptureOwner.h"
#include "gui/capture/TCopyScreenForm.h"
#include "gui/chat/ChatFonts.h"
#include "gui/chat/TComposeEdit.h"
#include "gui/chat/TFrmFace.h"
#include "gui/chat/TMessageView.h"
#include "gui/conversation/ConversationStyle.h"
#include "gui/conversation/BindSetting.h"
#include "gui/widgets/TUserHintWindow.h"
#include "gui/widgets/TPrompt.h"
#include "platform/desktop/WindowHelpers.h"

#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

namespace qem {

namespace {
// Because the splitter is built with setChildrenCollapsible(false), the compose area never goes
// below 120 pixels and the view frame never below 100.
constexpr int kComposeMinimum = 120;
constexpr int kViewMinimum = 100;
} // namespace

// Builds the framed view and the compose area into one vertical splitter. pictures_ fetches
// message pictures through the core, and owner_ is the capture owner that TCopyScreenForm reports
// back to.
TConversationPane::TConversationPane(TQemCore& core, TCaptureOwner& owner, QWidget* parent, TParts parts)
    : QWidget(parent), core_(core), owner_(owner), pictures_(std::make_unique<TPictureFetcher>(core))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    QWidget* viewFrame = nullptr;
    view_ = MakeFramedView(this, QStringLiteral("wbMessage"), viewFrame);
    viewFrame->setMinimumHeight(kViewMinimum);

    splitter_ = new QSplitter(Qt::Vertical, this);
    splitter_->setChildrenCollapsible(false);
    splitter_->setHandleWidth(5);
    splitter_->addWidget(viewFrame);
    splitter_->addWidget(buildComposeArea());
    // Only the view takes extra height, so resizing the window grows the conversation while the
    // compose area keeps its 120 starting pixels.
    splitter_->setStretchFactor(0, 1);
    splitter_->setStretchFactor(1, 0);
    splitter_->setSizes({260, kComposeMinimum});
    layout->addWidget(splitter_, 1);
    // In ComposeOnly mode the view and the history button are hidden. The button is also taken out
    // of toolList_, so Tools() leaves it out and AddTool appends at the end. The button stays in
    // tools_, so ToolInsertIndex still counts it.
    if (parts == TParts::ComposeOnly) {
        viewFrame->hide();
        btnHistory_->hide();
        toolList_.removeAll(btnHistory_);
    }

    // Hint() uses this pale-yellow popup to show its warnings beside the send button.
    hint_ = new TUserHintWindow(this);
    hint_->SetColor(QColor(255, 255, 205));
    hint_->SetHideDelay(1500);

    AttachViewMenu(view_);
    // After a download ends, the live view swaps the placeholder for the local file. The key and
    // the flag are ignored here.
    connect(pictures_.get(), &TPictureFetcher::fetched, this,
            [this](const QByteArray&, const QString& localPath, bool) { view_->ReplacePicturePlaceholder(localPath); });

    // Each BindSetting applies the current value now and again on every settingsChanged. That is
    // how a font or send mode chosen in any pane reaches all of them. It must run after
    // buildComposeArea, because the lambdas use compose_ and the send-mode actions.
    BindSetting(core_, this, [](const TQemSysInfo& s) { return s.Font; },
                [this](const TStoreFont& f) { compose_->SetComposeFont(ToQFont(f), ToQColor(f)); });
    BindSetting(core_, this, [](const TQemSysInfo& s) { return s.SendType; },
                [this](int type) { SetSendType(type); });
}

TConversationPane::~TConversationPane()
{
    // Stops the outstanding picture downloads before the fetcher and the view are destroyed.
    pictures_->Abort();
}

QToolButton* TConversationPane::NewTool(const QString& icon, const QString& tip)
{
    // The button is parented to composeArea_, so this works only once buildComposeArea has created
    // that widget. NoFocus keeps the keyboard in the compose box when a tool is clicked.
    auto* b = new QToolButton(composeArea_);
    b->setIcon(QIcon(IconResource(icon, 20)));
    b->setIconSize(QSize(20, 20));
    b->setToolTip(tip);
    b->setText(tip);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

// The layout always ends with the stretch and then the history button. count - 2 is therefore the
// stretch's index: with four tools, a stretch and history, count is 6 and new tools go in at 4,
// after capture.
int TConversationPane::ToolInsertIndex() const
{
    // Before the stretch and the history button.
    return tools_->count() - 2;
}

void TConversationPane::AddTool(QToolButton* tool)
{
    tools_->insertWidget(ToolInsertIndex(), tool);
    // Keeps history last in toolList_ when it is there. The full list has size 5, so the new tool
    // goes in at 4. The ComposeOnly list has size 4 and no history, so the new tool is appended at
    // 4.
    toolList_.insert(toolList_.indexOf(btnHistory_) < 0 ? toolList_.size() : toolList_.size() - 1, tool);
}

QWidget* TConversationPane::buildComposeArea()
{
    composeArea_ = new QWidget(this);
    composeArea_->setMinimumHeight(kComposeMinimum);
    auto* layout = new QVBoxLayout(composeArea_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* toolbar = new QWidget(composeArea_);
    toolbar->setObjectName(QStringLiteral("ComposeToolbar"));
    toolbar->setAttribute(Qt::WA_StyledBackground);
    // The row never widens the window: a window's own tools may take its last pixels.
    toolbar->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    tools_ = new QHBoxLayout(toolbar);
    tools_->setContentsMargins(3, 1, 3, 1);
    tools_->setSpacing(1);
    QToolButton* font = NewTool(QStringLiteral("font"), QStringLiteral("字体设置"));
    font->setObjectName(QStringLiteral("btnFont"));
    QToolButton* face = NewTool(QStringLiteral("emoticon"), QStringLiteral("发送表情"));
    face->setObjectName(QStringLiteral("btnFace"));
    QToolButton* picture = NewTool(QStringLiteral("picture"), QStringLiteral("发送图片"));
    picture->setObjectName(QStringLiteral("btnPicture"));
    btnCapture_ = NewTool(QStringLiteral("capture"), QStringLiteral("截取屏幕图像"));
    btnCapture_->setObjectName(QStringLiteral("btnCutForm"));
    {
        // "whole" is checked again on every trigger so that it stays marked as the default. "hide"
        // hides the window first. With MenuButtonPopup, the main part of the button captures
        // without hiding and the arrow opens this menu.
        auto* pmCutForm = new QMenu(btnCapture_);
        QAction* whole = pmCutForm->addAction(QStringLiteral("截取当前屏幕"));
        whole->setCheckable(true);
        whole->setChecked(true);
        QAction* hide = pmCutForm->addAction(QStringLiteral("隐藏当前窗体"));
        connect(whole, &QAction::triggered, this, [this, whole] {
            whole->setChecked(true);
            StartCapture(false);
        });
        connect(hide, &QAction::triggered, this, [this] { StartCapture(true); });
        btnCapture_->setMenu(pmCutForm);
        btnCapture_->setPopupMode(QToolButton::MenuButtonPopup);
    }
    btnHistory_ = NewTool(QStringLiteral("history"), QStringLiteral("查看聊天记录"));
    btnHistory_->setObjectName(QStringLiteral("btnHistory"));
    btnHistory_->setText(QStringLiteral("聊天记录"));
    btnHistory_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Toggling emits historyToggled; SetHistoryChecked drives the same check from code.
    btnHistory_->setCheckable(true);
    // The list order matches the layout order of the buttons.
    toolList_ = {font, face, picture, btnCapture_, btnHistory_};
    for (QToolButton* b : {font, face, picture, btnCapture_}) tools_->addWidget(b);
    tools_->addStretch(1);
    tools_->addWidget(btnHistory_);
    layout->addWidget(toolbar);

    auto* composeFrame = new QWidget(composeArea_);
    composeFrame->setObjectName(QStringLiteral("ComposeFrame"));
    composeFrame->setAttribute(Qt::WA_StyledBackground);
    auto* frameLayout = new QVBoxLayout(composeFrame);
    frameLayout->setContentsMargins(1, 1, 1, 1);
    compose_ = new TComposeEdit(composeFrame);
    compose_->setObjectName(QStringLiteral("ComposeBox"));
    compose_->SetDataFolder(core_.Paths().DataFolder());
    frameLayout->addWidget(compose_);
    layout->addWidget(composeFrame, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 5, 0, 0);
    buttons->setSpacing(0);
    buttons->addStretch(1);
    // The & marks give the Alt+C and Alt+S mnemonics.
    btnClose_ = new QPushButton(QStringLiteral("关闭(&C)"), composeArea_);
    btnClose_->setObjectName(QStringLiteral("CloseButton"));
    btnClose_->setFocusPolicy(Qt::NoFocus);
    buttons->addWidget(btnClose_);
    buttons->addSpacing(8);
    btnSend_ = new QPushButton(QStringLiteral("发送(&S)"), composeArea_);
    btnSend_->setObjectName(QStringLiteral("SendButton"));
    btnSend_->setFocusPolicy(Qt::NoFocus);
    buttons->addWidget(btnSend_);
    btnSendMode_ = new QToolButton(composeArea_);
    btnSendMode_->setObjectName(QStringLiteral("SendMode"));
    btnSendMode_->setArrowType(Qt::DownArrow);
    btnSendMode_->setPopupMode(QToolButton::InstantPopup);
    btnSendMode_->setFocusPolicy(Qt::NoFocus);
    btnSendMode_->setToolTip(QStringLiteral("发送方式"));
    auto* menu = new QMenu(btnSendMode_);
    // The group is exclusive by default, so at most one send mode shows as checked. SetSendType
    // sets both actions explicitly in any case.
    auto* group = new QActionGroup(menu);
    actCtrlEnter_ = menu->addAction(QStringLiteral("按 Ctrl+回车键发送消息"));
    actEnter_ = menu->addAction(QStringLiteral("按回车键发送消息"));
    for (QAction* a : {actCtrlEnter_, actEnter_}) {
        a->setCheckable(true);
        group->addAction(a);
    }
    btnSendMode_->setMenu(menu);
    buttons->addWidget(btnSendMode_);
    layout->addLayout(buttons);
    // The arrow is 18 pixels wide and exactly as tall as the send button, so the two line up as
    // one split button.
    btnSendMode_->setFixedSize(18, btnSend_->sizeHint().height());

    connect(font, &QToolButton::clicked, this, &TConversationPane::ChooseFont);
    connect(face, &QToolButton::clicked, this, &TConversationPane::ShowFacePicker);
    connect(picture, &QToolButton::clicked, this, &TConversationPane::ChoosePicture);
    connect(btnCapture_, &QToolButton::clicked, this, [this] { StartCapture(false); });
    // StartCapture restarts this single-shot 200 ms timer, so clicks closer together than that
    // lead to one timeout. On timeout the compose box gets focus back, and the capture form opens
    // for owner_ with the data folder, the program folder and the local key.
    tmrCutForm_.setSingleShot(true);
    tmrCutForm_.setInterval(200);
    connect(&tmrCutForm_, &QTimer::timeout, this, [this] {
        compose_->setFocus();
        TCopyScreenForm::Open(&owner_, TCapturePlaces{core_.Paths().DataFolder(), core_.Paths().ProgramFolder(),
                                                      core_.LocalKey()});
    });
    connect(btnHistory_, &QToolButton::toggled, this, &TConversationPane::historyToggled);
    // The pane does not send by itself. Both the send button and the compose box's own send key
    // raise sendRequested for the owning window to handle.
    connect(btnSend_, &QPushButton::clicked, this, &TConversationPane::sendRequested);
    connect(btnClose_, &QPushButton::clicked, this, &TConversationPane::closeRequested);
    connect(compose_, &TComposeEdit::sendRequested, this, &TConversationPane::sendRequested);
    // Writes the choice (1 Ctrl+Enter, 0 Enter) to the settings and then applies it here at once.
    // This pane shows the choice even if the write fails; a successful write reapplies it through
    // BindSetting.
    auto chooseMode = [this](int type) {
        // Every open pane follows through the settings; a failed write is reported by the core.
        if (!core_.SetSendType(type)) qCWarning(lcGui) << "the send mode applies to this run only";
        SetSendType(type);
    };
    connect(actCtrlEnter_, &QAction::triggered, this, [chooseMode] { chooseMode(1); });
    connect(actEnter_, &QAction::triggered, this, [chooseMode] { chooseMode(0); });
    return composeArea_;
}

// ---- messages ---------------------------------------------------------------------------

void TConversationPane::AppendLiveRow(const TTalkRow& row, const TPictureFetcher::TSender& from)
{
    // The view returns the keys of pictures it could only show as placeholders. These are fetched
    // from the sender, and the fetched connection in the constructor swaps each one in.
    const QList<QByteArray> pictures = view_->AppendMessage(RowToViewMessage(row, TRowPlace::Live));
    if (!pictures.isEmpty()) pictures_->Fetch(pictures, from);
}

void TConversationPane::ShowEarlier(TConversationKind kind, const QByteArray& key)
{
    // Up to 10 recent stored rows are shown as earlier messages, followed by a grey rule that
    // separates them from live ones. An empty result adds neither rows nor the rule.
    constexpr int kEarlierRows = 10;
    std::vector<TTalkRow> rows;
    // A failed read is logged by the service and shows nothing earlier.
    if (!core_.History().ReadRecent(kind, key, kEarlierRows, rows) || rows.empty()) return;
    for (const TTalkRow& row : rows) {
        TMessageInput m = RowToViewMessage(row, TRowPlace::History);
        m.Earlier = true;
        view_->AppendMessage(m);
    }
    view_->AppendHtml(QStringLiteral("<hr style=\"color:#C8C8C8\" width=\"100%\">"));
}

void TConversationPane::AppendOwn(const QByteArray& chatText, const TFontInfo& font)
{
    // The sender name comes from the core and the stamp is the local time as "yyyy-MM-dd
    // HH:mm:ss".
    view_->AppendMessage(core_.DisplayName(), QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                         font, false, false, true, chatText);
}

QByteArray TConversationPane::ComposedChatText()
{
    // Turns the compose box into chat text and then rewrites its picture references. Numbers from
    // kFirstInsertedPictureNumber upward resolve to the program's inserted pictures. Lower numbers
    // resolve to custom emoticons of the set picker, or else of the pane's own picker. With
    // neither picker, the path is empty, and no picker is created here, unlike FacePicker().
    TSendPictures pictures;
    pictures.SendFaceFolder = QDir(core_.Paths().DataFolder()).filePath(QStringLiteral("SendFace"));
    pictures.OwnKey = core_.LocalKey();
    pictures.Now = QDateTime::currentDateTime();
    TFrmFace* picker = facePicker_ ? facePicker_.data() : ownPicker_.get();
    pictures.PathOf = [picker](int number) {
        if (number >= kFirstInsertedPictureNumber) return ProgramInsertedPictures().PathOf(number);
        return picker ? picker->CustomPicturePath(number) : QString();
    };
    return RewritePictureReferences(compose_->ComposeToChatText(), pictures);
}

void TConversationPane::ComposeDone()
{
    // The owner calls this after a successful send: the box is emptied and keeps the keyboard.
    compose_->clear();
    compose_->setFocus();
}

void TConversationPane::Hint(const QString& text)
{
    // lastHint_ keeps the latest text. The popup appears 28 pixels right of the send button's
    // top-left corner, in screen coordinates.
    lastHint_ = text;
    hint_->ShowAt(btnSend_->mapToGlobal(QPoint(28, 0)), 30, QPixmap(IconResource(QStringLiteral("warning"), 16)), text);
}

// ---- the view's menu -----------------------------------------------------------------------

void TConversationPane::AttachViewMenu(TMessageView* view)
{
    // clickedPicture_ records the last picture clicked or right-clicked in any view attached here.
    connect(view, &TMessageView::pictureClicked, this, [this](const QString& path) { clickedPicture_ = path; });
    connect(view, &TMessageView::contextMenuRequested, this,
            [this, view](const QPoint& pos, const QString& picture) { ShowViewMenu(view, pos, picture); });
}

void TConversationPane::ShowViewMenu(TMessageView* view, const QPoint& globalPos, const QString& picture)
{
    clickedPicture_ = picture;
    // A new menu is built on each request and deletes itself when closed; lastMenu_ refers to the
    // latest one.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(QStringLiteral("复制"), this, [view, picture] {
        // On a picture with nothing selected, "复制" copies the image itself. If the file does not
        // load as an image, nothing is copied. Otherwise the selection is copied.
        if (!picture.isEmpty() && !view->hasSelection()) {
            const QImage image(picture);
            if (!image.isNull()) QApplication::clipboard()->setImage(image);
            return;
        }
        view->copy();
    });
    menu->addAction(QStringLiteral("全选"), this, [view] { view->selectAll(); });
    // "清空" clears only the view the menu was opened on.
    menu->addAction(QStringLiteral("清空"), this, [view] { view->Clear(); });
    // The picture items appear only when the menu was opened over a picture.
    if (!picture.isEmpty()) {
        menu->addSeparator();
        menu->addAction(QStringLiteral("图片另存为..."), this, [this, picture] {
            const QString target = prompt::SaveFile(this, dialog_purpose::kPicture, QStringLiteral("图片另存为"),
                                                    QFileInfo(picture).fileName());
            // An empty target means the save dialog was cancelled.
            if (target.isEmpty()) return;
            // Onto itself: kept as it is; elsewhere: replaced only by a complete copy (failures are logged).
            SaveCopy(picture, target);
        });
        menu->addAction(QStringLiteral("添加自定义表情"), this, [this, picture] {
            // FacePicker() creates the pane's own picker when none is set. A Failed result shows
            // no notice.
            switch (FacePicker()->AddCustomFromConversation(picture)) {
            case TFrmFace::TAddResult::Exists:
                prompt::Notice(this, QStringLiteral("此表情已存在于自定义表情中！"));
                break;
            case TFrmFace::TAddResult::Added: prompt::Notice(this, QStringLiteral("自定义表情添加成功！")); break;
            case TFrmFace::TAddResult::Failed: break;
            }
        });
    }
    lastMenu_ = menu;
    menu->popup(globalPos);
}

// ---- tools ----------------------------------------------------------------------------------

void TConversationPane::ChooseFont()
{
    // The dialog edits a copy of the settings font, and a cancel changes nothing. The compose box
    // takes the new font through the constructor's BindSetting, not here.
    TStoreFont font = core_.Settings().Font;
    if (!ChooseChatFont(window(), font)) return;
    // Every open pane follows through the settings; a failed write is reported by the core.
    if (!core_.SetComposeFont(font)) qCWarning(lcGui) << "the message font applies to this run only";
}

void TConversationPane::ChoosePicture()
{
    // An empty path means the dialog was cancelled and nothing is inserted.
    const QString path = prompt::OpenFile(window(), dialog_purpose::kPicture, QStringLiteral("发送图片"),
                                          QStringLiteral("图片文件 (*.gif *.png *.jpg *.jpeg *.bmp *.ico)"));
    if (!path.isEmpty()) InsertPictureFile(path);
}

void TConversationPane::SetFacePicker(TFrmFace* picker) { facePicker_ = picker; }

TFrmFace* TConversationPane::FacePicker()
{
    // The set picker wins. Otherwise the pane's own picker is built once, on first need, and then
    // reused.
    if (facePicker_) return facePicker_;
    if (!ownPicker_) ownPicker_ = std::make_unique<TFrmFace>(core_.Paths().DataFolder());
    return ownPicker_.get();
}

void TConversationPane::ShowFacePicker()
{
    // The picker serves the compose box and is placed against the compose area's top edge in
    // screen coordinates.
    FacePicker()->ShowFor(compose_, window(), composeArea_->mapToGlobal(QPoint(0, 0)).y());
}

void TConversationPane::StartCapture(bool hide)
{
    // Hiding the window happens now; the capture form opens only when the timer fires.
    // InsertCapturedPicture shows the window again.
    if (hide) window()->hide();
    tmrCutForm_.start();
}

bool TConversationPane::InsertPictureFile(const QString& path)
{
    // When the compose box rejects the file, the window is left as it was and false is returned.
    if (!compose_->InsertPictureFile(path)) return false;
    if (window()->isMinimized()) window()->showNormal();
    compose_->setFocus();
    return true;
}

void TConversationPane::InsertCapturedPicture(const QString& path)
{
    // The window may have been hidden by StartCapture(true), so it is shown again first. The
    // insert result is ignored here, and the window is raised and focused even if the insert
    // failed.
    QWidget* w = window();
    if (!w->isVisible()) w->show();
    InsertPictureFile(path);
    platform::BringToFront(w);
    compose_->setFocus();
}

void TConversationPane::SetSendType(int sendType)
{
    // Any value other than 0 means Ctrl+Enter; for example, 2 becomes 1. The compose box and both
    // menu actions follow the normalised value.
    sendType_ = sendType == 0 ? 0 : 1;
    compose_->SetSendType(sendType_);
    actCtrlEnter_->setChecked(sendType_ == 1);
    actEnter_->setChecked(sendType_ == 0);
}

void TConversationPane::SetHistoryChecked(bool checked)
{
    // An actual change here still emits toggled and so historyToggled, so whatever handles that
    // signal also runs for changes made from code.
    if (btnHistory_->isChecked() != checked) btnHistory_->setChecked(checked);
}

void TConversationPane::HidePopups()
{
    hint_->hide();
    // Hides whichever picker is in use, without creating one.
    if (TFrmFace* picker = facePicker_ ? facePicker_.data() : ownPicker_.get()) picker->hide();
}

QAbstractButton* TConversationPane::SendButton() const { return btnSend_; }
QAbstractButton* TConversationPane::CloseButton() const { return btnClose_; }
QAbstractButton* TConversationPane::CaptureButton() const { return btnCapture_; }
QAbstractButton* TConversationPane::HistoryButton() const { return btnHistory_; }
// The buttons come back in layout order, with history last when it is present.
QList<QToolButton*> TConversationPane::Tools() const { return toolList_; }
QList<QAction*> TConversationPane::SendModeActions() const { return {actCtrlEnter_, actEnter_}; }

} // namespace qem
