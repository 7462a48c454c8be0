#include "gui/chat/TfrmTalk.h"

#include "base/app/Assets.h"
#include "base/app/RecordRows.h"
#include "base/app/TQemCore.h"
#include "base/chat/ChatCompose.h"
#include "base/chat/ChatText.h"
#include "base/chat/ChatWindowLogic.h"
#include "base/chat/MessageHtml.h"
#include "platform/Logging.h"
#include "base/chat/PictureNumbers.h"
#include "base/chat/TPictureFetcher.h"
#include "base/net/TFileBlock.h"
#include "base/net/TFileSendClient.h"
#include "base/net/WirePath.h"
#include "base/text/Gbk.h"
#include "base/text/StoredText.h"
#include "gui/chat/ChatFonts.h"
#include "gui/chat/TComposeEdit.h"
#include "gui/chat/TFrmFace.h"
#include "gui/chat/TMessageView.h"
#include "gui/transfer/TFileReceivePane.h"
#include "gui/transfer/TFileSendPane.h"
#include "gui/widgets/TUserHintWindow.h"
#include "gui/capture/TCopyScreenForm.h"
#include "base/remote/TRemoteAssist.h"
#include "gui/remote/RemoteIcons.h"
#include "gui/widgets/TfrmDlg.h"
#include "platform/desktop/WindowHelpers.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace qem {

namespace {

constexpr int kOpeningWidth = 600;
constexpr int kOpeningHeight = 520;
constexpr int kComposeMinimum = 185;
constexpr int kViewMinimum = 100;
constexpr int kShakeLockMs = 2000;
const QColor kHintColor(255, 255, 205);
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

QByteArray Trimmed(const QByteArray& gbk) { return gbk.trimmed(); }

// Each pixel's three colour channels replaced by their average.
QPixmap Greyed(const QPixmap& pixmap)
{
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            const int avg = (qRed(p) + qGreen(p) + qBlue(p)) / 3;
            line[x] = qRgba(avg, avg, avg, qAlpha(p));
        }
    }
    return QPixmap::fromImage(image);
}

// The partner line: a click opens the colleague's details.
class TLinkLabel : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void()> OnClick;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && OnClick) OnClick();
        QLabel::mouseReleaseEvent(event);
    }
};

QToolButton* ToolButton(QWidget* parent, const QString& icon, const QString& tip, int iconSize = 20)
{
    auto* b = new QToolButton(parent);
    b->setIcon(QIcon(IconResource(icon, iconSize)));
    b->setIconSize(QSize(iconSize, iconSize));
    b->setToolTip(tip);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

const char* const kStyle = R"(
#TalkWindow { background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #E8F1FB, stop:0.12 #D9E7F7, stop:1 #CCDDF2); }
#TalkHeader QLabel#PartnerName { color: #12365E; font-size: 11pt; font-weight: bold; }
#TalkHeader QLabel#PartnerName:hover { color: #1F5FA8; text-decoration: underline; }
#TalkHeader QLabel#PartnerSign { color: #546E8C; }
#HeadFrame { background: white; border: 1px solid #8EABCF; border-radius: 3px; }
QToolButton { border: 1px solid transparent; border-radius: 3px; padding: 2px; }
QToolButton:hover { border-color: #E0B84C; background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #FFF8DC, stop:1 #FFE9A8); }
QToolButton:pressed, QToolButton:checked { border-color: #C99A2E; background: #FFDF8A; }
#ViewFrame, #ComposeFrame { background: white; border: 1px solid #94B1D6; }
#ComposeToolbar { background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #F7FAFE, stop:1 #E3EDF9); border: 1px solid #94B1D6; border-bottom: none; }
QTextEdit#ComposeBox { border: none; background: white; }
QPushButton#SendButton, QPushButton#CloseButton, QPushButton#PageBrowser {
  border: 1px solid #6F93C0; border-radius: 3px; padding: 3px 14px; color: #12365E;
  background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #FFFFFF, stop:1 #D6E4F5); }
QPushButton#SendButton { border-top-right-radius: 0; border-bottom-right-radius: 0; font-weight: bold; }
QPushButton#SendButton:hover, QPushButton#CloseButton:hover, QPushButton#PageBrowser:hover {
  background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #FFFBEA, stop:1 #FFE7A3); border-color: #D3A640; }
QToolButton#SendMode { border: 1px solid #6F93C0; border-left: none; border-radius: 0; border-top-right-radius: 3px;
  border-bottom-right-radius: 3px; background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #FFFFFF, stop:1 #D6E4F5); }
QToolButton#SendMode::menu-indicator { image: none; }
#SidePane, #HistoryPane { background: #F4F8FD; border: 1px solid #94B1D6; }
QLabel#PaneTitle { color: #12365E; font-weight: bold; padding: 4px 6px;
  background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #FFFFFF, stop:1 #DCE8F6); border-bottom: 1px solid #B7CCE6; }
QLabel#Detail { color: #2A3F57; padding: 1px 8px; }
#PhotoFrame { background: white; border: 1px solid #C3D4EA; }
QLabel#PageLabel { color: #2A3F57; }
QSplitter::handle { background: transparent; }
)";

} // namespace

TfrmTalk::TfrmTalk(TQemCore& core, const QByteArray& userKey, QWidget* parent)
    : QWidget(parent, Qt::Window), core_(core), key_(userKey)
{
    setObjectName(QStringLiteral("TalkWindow"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QString::fromLatin1(kStyle));
    setWindowIcon(QIcon(QStringLiteral(":/icons/qem-32.png")));
    if (TUserObject* user = Partner()) key_ = user->Info.UserMac;
    AskRemoteClose = [](QWidget* w, const QString& text) { return TfrmDlg::Ask(w, text); };

    pictures_ = std::make_unique<TPictureFetcher>(core_, key_);
    connect(pictures_.get(), &TPictureFetcher::fetched, this,
            [this](const QByteArray&, const QString& localPath, bool ok) {
                // Whatever the result: a failed picture shows as a broken one.
                view_->ReplacePicturePlaceholder(localPath);
                emit pictureFetched(localPath, ok ? TFileSendClient::kCompleted : TFileSendClient::kFailed);
            });

    shakeTimer_.setSingleShot(true);
    shakeTimer_.setInterval(kShakeLockMs);
    connect(&shakeTimer_, &QTimer::timeout, this, [this] { shakeLock_ = false; });

    hint_ = new TUserHintWindow(this);
    hint_->SetColor(kHintColor);
    hint_->SetHideDelay(1500);
    hint_->setFont(font());

    buildUi();
    SendOffers = [this] { return sendPane_->SendOffer(); };
    CanClose = [this] { return recvPane_->ConfirmClose(); };
    setMinimumSize(kOpeningWidth, kOpeningHeight);
    resize(kOpeningWidth, kOpeningHeight);
    // Centred until the registry places it in the cascade.
    if (QScreen* s = screen()) move(s->geometry().center() - rect().center());

    SetSendType(core_.Settings().SendType);
    ApplyComposeFont();

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
}

TfrmTalk::~TfrmTalk()
{
    qApp->removeEventFilter(this);
    if (pictures_) pictures_->Abort();
}

TUserObject* TfrmTalk::Partner() const
{
    return core_.Users().Find(key_);
}

QString TfrmTalk::dataFolder() const
{
    return core_.Paths().DataFolder();
}

// ---- layout ------------------------------------------------------------------------------

void TfrmTalk::buildUi()
{
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(6, 4, 6, 6);
    outer->setSpacing(5);

    auto* main = new QVBoxLayout;
    main->setSpacing(4);
    main->addWidget(buildHeader());

    auto* viewFrame = new QWidget(this);
    viewFrame->setObjectName(QStringLiteral("ViewFrame"));
    viewFrame->setAttribute(Qt::WA_StyledBackground);
    auto* viewLayout = new QVBoxLayout(viewFrame);
    viewLayout->setContentsMargins(1, 1, 1, 1);
    view_ = new TMessageView(viewFrame);
    view_->setViewBackground(Qt::white);
    viewLayout->addWidget(view_);
    viewFrame->setMinimumHeight(kViewMinimum);

    splitter_ = new QSplitter(Qt::Vertical, this);
    splitter_->setChildrenCollapsible(false);
    splitter_->setHandleWidth(5);
    splitter_->addWidget(viewFrame);
    splitter_->addWidget(buildComposeArea());
    splitter_->setStretchFactor(0, 1);
    splitter_->setStretchFactor(1, 0);
    splitter_->setSizes({260, kComposeMinimum});
    main->addWidget(splitter_, 1);

    outer->addLayout(main, 1);
    outer->addWidget(buildSidePane());
    outer->addWidget(buildHistoryPane());
    historyPane_->hide();

    // The file and folder buttons join the header; files dropped anywhere on the
    // window (the compose box passes them on) are offered.
    sendPane_->MoveButtonsTo(headerTools_, fileButtonsIndex_);
    for (QToolButton* b : {sendPane_->FileButton(), sendPane_->FolderButton()}) {
        const bool file = b == sendPane_->FileButton();
        b->setIcon(QIcon(IconResource(file ? QStringLiteral("send-file") : QStringLiteral("send-folder"), 32)));
        b->setIconSize(QSize(32, 32));
        b->setFocusPolicy(Qt::NoFocus);
    }
    sendPane_->AcceptDropsOn(this);
    // After the drop has been answered: the refusal boxes may come up.
    connect(compose_, &TComposeEdit::filesDropped, sendPane_,
            [pane = sendPane_](const QStringList& paths) {
                QPointer<TFileSendPane> alive(pane);
                for (const QString& p : paths)
                    if (alive) pane->AddOfferItem(p);
            },
            Qt::QueuedConnection);
    connect(sendPane_, &TFileSendPane::noticesStored, this, &TfrmTalk::LoadUnread);
    connect(recvPane_, &TFileReceivePane::noticesStored, this, &TfrmTalk::LoadUnread);

    connect(view_, &TMessageView::loaded, this, &TfrmTalk::onViewLoaded);
    for (TMessageView* v : {view_, historyView_}) {
        connect(v, &TMessageView::pictureClicked, this, [this](const QString& path) { clickedPicture_ = path; });
        connect(v, &TMessageView::contextMenuRequested, this,
                [this, v](const QPoint& pos, const QString& picture) { showViewMenu(v, pos, picture); });
    }
}

QWidget* TfrmTalk::buildHeader()
{
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("TalkHeader"));
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(8);

    auto* headFrame = new QWidget(header);
    headFrame->setObjectName(QStringLiteral("HeadFrame"));
    headFrame->setAttribute(Qt::WA_StyledBackground);
    headFrame->setFixedSize(46, 46);
    imgHead_ = new QLabel(headFrame);
    imgHead_->setGeometry(3, 3, 40, 40);
    imgHead_->setAlignment(Qt::AlignCenter);
    layout->addWidget(headFrame);

    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    auto* partner = new TLinkLabel(header);
    partner->OnClick = [this] { emit detailsRequested(key_); };
    lblPartner_ = partner;
    lblPartner_->setObjectName(QStringLiteral("PartnerName"));
    lblPartner_->setCursor(Qt::PointingHandCursor);
    lblPartner_->setToolTip(QStringLiteral("查看好友的详细信息"));
    lblSign_ = new QLabel(header);
    lblSign_->setObjectName(QStringLiteral("PartnerSign"));
    names->addStretch(1);
    names->addWidget(lblPartner_);
    names->addWidget(lblSign_);
    names->addStretch(1);
    layout->addLayout(names, 1);

    // The file and folder buttons of the send pane go here (buildUi), then the
    // remote assistance buttons: one of each pair shows at a time.
    headerTools_ = layout;
    fileButtonsIndex_ = layout->count();
    btnLongHelp_ = ToolButton(header, QStringLiteral("remote-assist"), QStringLiteral("远程协助"), 32);
    btnLongHelp_->setObjectName(QStringLiteral("btnLongHelp"));
    btnCancelHelp_ = ToolButton(header, QStringLiteral("remote-assist"), QStringLiteral("取消远程协助"), 32);
    btnCancelHelp_->setObjectName(QStringLiteral("btnCancelHelp"));
    btnCancelHelp_->setIcon(StopIcon(QStringLiteral("remote-assist")));
    btnControl_ = ToolButton(header, QStringLiteral("remote-control"), QStringLiteral("申请控制"), 32);
    btnControl_->setObjectName(QStringLiteral("btnControl"));
    btnCancelControl_ = ToolButton(header, QStringLiteral("remote-control"), QStringLiteral("取消申请控制"), 32);
    btnCancelControl_->setObjectName(QStringLiteral("btnCancelControl"));
    btnCancelControl_->setIcon(StopIcon(QStringLiteral("remote-control")));
    for (QToolButton* b : {btnLongHelp_, btnCancelHelp_, btnControl_, btnCancelControl_}) layout->addWidget(b);
    connect(btnLongHelp_, &QToolButton::clicked, this, &TfrmTalk::AskRemoteAssistance);
    connect(btnCancelHelp_, &QToolButton::clicked, this, [this] {
        if (TRemoteAssist* r = core_.Remote()) r->CancelAssistance();
    });
    connect(btnControl_, &QToolButton::clicked, this, [this] {
        if (TRemoteAssist* r = core_.Remote()) r->AskControl();
    });
    connect(btnCancelControl_, &QToolButton::clicked, this, [this] {
        if (TRemoteAssist* r = core_.Remote()) r->WithdrawControl();
    });
    if (TRemoteAssist* r = core_.Remote())
        connect(r, &TRemoteAssist::stateChanged, this, &TfrmTalk::updateRemoteButtons);
    updateRemoteButtons();
    return header;
}

QWidget* TfrmTalk::buildComposeArea()
{
    composeArea_ = new QWidget(this);
    composeArea_->setMinimumHeight(kComposeMinimum);
    auto* layout = new QVBoxLayout(composeArea_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* toolbar = new QWidget(composeArea_);
    toolbar->setObjectName(QStringLiteral("ComposeToolbar"));
    toolbar->setAttribute(Qt::WA_StyledBackground);
    auto* tools = new QHBoxLayout(toolbar);
    tools->setContentsMargins(3, 1, 3, 1);
    tools->setSpacing(1);
    btnFont_ = ToolButton(toolbar, QStringLiteral("font"), QStringLiteral("字体设置"));
    btnFace_ = ToolButton(toolbar, QStringLiteral("emoticon"), QStringLiteral("发送表情"));
    btnShake_ = ToolButton(toolbar, QStringLiteral("shake"), QStringLiteral("屏幕振动"));
    btnPicture_ = ToolButton(toolbar, QStringLiteral("picture"), QStringLiteral("发送图片"));
    btnCapture_ = ToolButton(toolbar, QStringLiteral("capture"), QStringLiteral("截取屏幕图像"));
    btnCapture_->setObjectName(QStringLiteral("btnCutForm"));
    {
        auto* pmCutForm = new QMenu(btnCapture_);
        QAction* whole = pmCutForm->addAction(QStringLiteral("截取当前屏幕"));
        whole->setCheckable(true);
        whole->setChecked(true);
        QAction* hide = pmCutForm->addAction(QStringLiteral("隐藏当前窗体"));
        connect(whole, &QAction::triggered, this, [this, whole] { whole->setChecked(true); StartCapture(false); });
        connect(hide, &QAction::triggered, this, [this] { StartCapture(true); });
        btnCapture_->setMenu(pmCutForm);
        btnCapture_->setPopupMode(QToolButton::MenuButtonPopup);
    }
    for (QToolButton* b : {btnFont_, btnFace_, btnShake_, btnPicture_, btnCapture_}) tools->addWidget(b);
    {
        QToolButton* discussion = ToolButton(toolbar, QStringLiteral("discussion"), QStringLiteral("创建讨论组"));
        discussion->setObjectName(QStringLiteral("btnCreateBBS"));
        connect(discussion, &QToolButton::clicked, this, [this] { emit discussionRequested(key_); });
        tools->addWidget(discussion);
    }
    tools->addStretch(1);
    btnHistory_ = ToolButton(toolbar, QStringLiteral("history"), QStringLiteral("查看聊天记录"));
    btnHistory_->setText(QStringLiteral("聊天记录"));
    btnHistory_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    btnHistory_->setCheckable(true);
    tools->addWidget(btnHistory_);
    layout->addWidget(toolbar);

    auto* composeFrame = new QWidget(composeArea_);
    composeFrame->setObjectName(QStringLiteral("ComposeFrame"));
    composeFrame->setAttribute(Qt::WA_StyledBackground);
    auto* frameLayout = new QVBoxLayout(composeFrame);
    frameLayout->setContentsMargins(1, 1, 1, 1);
    compose_ = new TComposeEdit(composeFrame);
    compose_->setObjectName(QStringLiteral("ComposeBox"));
    compose_->SetDataFolder(dataFolder());
    frameLayout->addWidget(compose_);
    layout->addWidget(composeFrame, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 5, 0, 0);
    buttons->setSpacing(0);
    buttons->addStretch(1);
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

    const int buttonHeight = btnSend_->sizeHint().height();
    btnSendMode_->setFixedSize(18, buttonHeight);

    connect(btnFont_, &QToolButton::clicked, this, &TfrmTalk::chooseFont);
    connect(btnFace_, &QToolButton::clicked, this, &TfrmTalk::ShowFacePicker);
    connect(btnShake_, &QToolButton::clicked, this, &TfrmTalk::SendShake);
    connect(btnPicture_, &QToolButton::clicked, this, &TfrmTalk::choosePicture);
    connect(btnCapture_, &QToolButton::clicked, this, [this] { StartCapture(false); });
    tmrCutForm_.setSingleShot(true);
    tmrCutForm_.setInterval(200);
    connect(&tmrCutForm_, &QTimer::timeout, this, [this] {
        compose_->setFocus();
        TCopyScreenForm::Open(this, TCapturePlaces{dataFolder(), core_.Paths().ProgramFolder(), core_.LocalKey()});
    });
    connect(btnHistory_, &QToolButton::toggled, this, &TfrmTalk::SetHistoryVisible);
    connect(btnSend_, &QPushButton::clicked, this, &TfrmTalk::Send);
    connect(btnClose_, &QPushButton::clicked, this, &QWidget::close);
    connect(compose_, &TComposeEdit::sendRequested, this, &TfrmTalk::Send);
    auto chooseMode = [this](int type) {
        SetSendType(type);
        // Applied either way; a failed write is reported by the core.
        if (!core_.SetSendType(type)) qCWarning(lcGui) << "the send mode applies to this run only";
        emit sendTypeChosen(type);
    };
    connect(actCtrlEnter_, &QAction::triggered, this, [chooseMode] { chooseMode(1); });
    connect(actEnter_, &QAction::triggered, this, [chooseMode] { chooseMode(0); });
    return composeArea_;
}

QWidget* TfrmTalk::buildSidePane()
{
    sidePane_ = new QWidget(this);
    sidePane_->setObjectName(QStringLiteral("SidePane"));
    sidePane_->setAttribute(Qt::WA_StyledBackground);
    sidePane_->setFixedWidth(kSidePaneWidth);
    auto* layout = new QVBoxLayout(sidePane_);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(3);

    // pnlSelfInfo: the colleague's details and photo.
    pnlSelfInfo_ = new QWidget(sidePane_);
    pnlSelfInfo_->setObjectName(QStringLiteral("pnlSelfInfo"));
    auto* info = new QVBoxLayout(pnlSelfInfo_);
    info->setContentsMargins(0, 0, 0, 0);
    info->setSpacing(3);
    auto* title = new QLabel(QStringLiteral("好友资料"), pnlSelfInfo_);
    title->setObjectName(QStringLiteral("PaneTitle"));
    info->addWidget(title);
    for (QLabel*& label : lblDetails_) {
        label = new QLabel(pnlSelfInfo_);
        label->setObjectName(QStringLiteral("Detail"));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        info->addWidget(label);
    }
    lblDetails_[4]->hide();   // the MAC address is kept but not shown
    info->addSpacing(6);

    photoPanel_ = new QWidget(pnlSelfInfo_);
    auto* photoLayout = new QVBoxLayout(photoPanel_);
    photoLayout->setContentsMargins(8, 0, 8, 0);
    auto* photoTitle = new QLabel(QStringLiteral("照片"), photoPanel_);
    photoTitle->setObjectName(QStringLiteral("PaneTitle"));
    photoLayout->addWidget(photoTitle);
    imgPhoto_ = new QLabel(photoPanel_);
    imgPhoto_->setObjectName(QStringLiteral("PhotoFrame"));
    imgPhoto_->setAlignment(Qt::AlignCenter);
    imgPhoto_->setFixedSize(kSidePaneWidth - 20, 180);
    photoLayout->addWidget(imgPhoto_);
    info->addWidget(photoPanel_);
    photoPanel_->hide();
    info->addStretch(1);
    layout->addWidget(pnlSelfInfo_, 1);

    // pnlRecFile: the colleague's offered and received files, in place of the
    // details while it shows.
    recvPane_ = new TFileReceivePane(core_, key_, sidePane_);
    layout->addWidget(recvPane_, 1);
    connect(recvPane_, &TFileReceivePane::panelVisibilityChanged, this,
            [this](bool shown) { pnlSelfInfo_->setVisible(!shown); });
    pnlSelfInfo_->setVisible(!recvPane_->PanelShown());

    // The items to offer and the progress of the colleague's download, shown
    // below while there is something to show.
    pnlSendFile_ = new QWidget(sidePane_);
    pnlSendFile_->setObjectName(QStringLiteral("pnlSendFile"));
    auto* sending = new QVBoxLayout(pnlSendFile_);
    sending->setContentsMargins(0, 0, 0, 4);
    sending->setSpacing(3);
    auto* sendTitle = new QLabel(QStringLiteral("发送文件"), pnlSendFile_);
    sendTitle->setObjectName(QStringLiteral("PaneTitle"));
    sending->addWidget(sendTitle);
    sendPane_ = new TFileSendPane(core_, key_, pnlSendFile_);
    sendPane_->layout()->setContentsMargins(4, 0, 4, 0);
    sendPane_->List()->setMaximumHeight(120);
    sending->addWidget(sendPane_);
    layout->addWidget(pnlSendFile_);
    sendPane_->ProgressBar()->installEventFilter(this);
    connect(sendPane_, &TFileSendPane::countChanged, this, &TfrmTalk::updateSendPanel);
    updateSendPanel();
    return sidePane_;
}

QWidget* TfrmTalk::buildHistoryPane()
{
    historyPane_ = new QWidget(this);
    historyPane_->setObjectName(QStringLiteral("HistoryPane"));
    historyPane_->setAttribute(Qt::WA_StyledBackground);
    historyPane_->setFixedWidth(kHistoryPaneWidth);
    auto* layout = new QVBoxLayout(historyPane_);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(3);

    auto* title = new QLabel(QStringLiteral("聊天记录"), historyPane_);
    title->setObjectName(QStringLiteral("PaneTitle"));
    layout->addWidget(title);

    auto* dayRow = new QHBoxLayout;
    dayRow->setContentsMargins(6, 0, 6, 0);
    dayRow->addWidget(new QLabel(QStringLiteral("日期："), historyPane_));
    dtpDay_ = new QDateEdit(QDate::currentDate(), historyPane_);
    dtpDay_->setCalendarPopup(true);
    dtpDay_->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    dayRow->addWidget(dtpDay_);
    dayRow->addStretch(1);
    layout->addLayout(dayRow);

    auto* viewFrame = new QWidget(historyPane_);
    viewFrame->setObjectName(QStringLiteral("ViewFrame"));
    viewFrame->setAttribute(Qt::WA_StyledBackground);
    auto* viewLayout = new QVBoxLayout(viewFrame);
    viewLayout->setContentsMargins(1, 1, 1, 1);
    historyView_ = new TMessageView(viewFrame);
    historyView_->setViewBackground(Qt::white);
    viewLayout->addWidget(historyView_);
    auto* viewRow = new QHBoxLayout;
    viewRow->setContentsMargins(4, 0, 4, 0);
    viewRow->addWidget(viewFrame);
    layout->addLayout(viewRow, 1);

    auto* pages = new QHBoxLayout;
    pages->setContentsMargins(6, 2, 6, 4);
    pages->setSpacing(2);
    lblPage_ = new QLabel(THistoryPages::Label(0, 0), historyPane_);
    lblPage_->setObjectName(QStringLiteral("PageLabel"));
    pages->addWidget(lblPage_);
    pages->addStretch(1);
    const char* captions[4] = {"|<", "<", ">", ">|"};
    const char* tips[4] = {"第一页", "上一页", "下一页", "最后一页"};
    for (int i = 0; i < 4; ++i) {
        btnPage_[i] = new QToolButton(historyPane_);
        btnPage_[i]->setText(QString::fromLatin1(captions[i]));
        btnPage_[i]->setToolTip(QString::fromUtf8(tips[i]));
        btnPage_[i]->setFixedSize(26, 22);
        btnPage_[i]->setFocusPolicy(Qt::NoFocus);
        pages->addWidget(btnPage_[i]);
        connect(btnPage_[i], &QToolButton::clicked, this, [this, i] { movePage(i); });
    }
    pages->addSpacing(6);
    auto* browser = new QPushButton(QStringLiteral("消息管理器"), historyPane_);
    browser->setObjectName(QStringLiteral("PageBrowser"));
    browser->setFocusPolicy(Qt::NoFocus);
    connect(browser, &QPushButton::clicked, this, [this] {
        TUserObject* user = Partner();
        emit historyBrowserRequested(key_, user ? user->Info.UserName : QByteArray());
    });
    pages->addWidget(browser);
    layout->addLayout(pages);

    connect(dtpDay_, &QDateEdit::dateChanged, this, &TfrmTalk::LoadHistoryDay);
    return historyPane_;
}

// ---- the partner ---------------------------------------------------------------------------

void TfrmTalk::AttachUser()
{
    TUserObject* user = Partner();
    if (!user) return;
    const TUserInfo& info = user->Info;
    const QString name = GbkToUnicode(info.UserName);
    setWindowTitle(QStringLiteral("与 ") + name + QStringLiteral(" 对话中"));
    lblPartner_->setText(name);
    const QString sign = GbkToUnicode(Trimmed(info.UserSign));
    lblSign_->setText(sign.isEmpty() ? QString() : QStringLiteral("(") + sign + QStringLiteral(")"));
    lblSign_->setVisible(!sign.isEmpty());
    lblDetails_[0]->setText(QStringLiteral("用户名  ") + name);
    lblDetails_[1]->setText(QStringLiteral("组  名  ") + GbkToUnicode(info.UserGroup));
    lblDetails_[2]->setText(QStringLiteral("主机名  ") + GbkToUnicode(info.UserPcName));
    lblDetails_[3]->setText(QStringLiteral("IP地址  ") + QString::fromLatin1(info.UserIp));
    lblDetails_[4]->setText(QStringLiteral("MAC地址 ") + QString::fromLatin1(info.UserMac));
    updateHead();

    const QByteArray photo = Trimmed(info.UserPhoto);
    if (photo != photoName_ || (!photo.isEmpty() && !photoShown_)) {
        photoName_ = photo;
        const QString file = PictureFileName(photo);
        if (!file.isEmpty()) ShowPhoto(QDir(dataFolder()).filePath(QStringLiteral("UserHead/")) + file);
        else ShowPhoto(QString());
    }
}

void TfrmTalk::updateHead()
{
    TUserObject* user = Partner();
    if (!user) return;
    QPixmap picture;
    QString source;
    const QString custom = PictureFileName(Trimmed(user->Info.UserInHead));
    if (!custom.isEmpty()) {
        const QString path = QDir(dataFolder()).filePath(QStringLiteral("UserHead/")) + custom;
        if (QFileInfo(path).isFile() && picture.load(path)) source = path;
    }
    if (source.isEmpty()) {
        bool ok = false;
        int head = Trimmed(user->Info.UserHead).toInt(&ok);
        if (!ok) head = 2;
        source = HeadResource(head);
        picture.load(source);
    }
    const bool grey = !user->Online;
    if (source == headSource_ && grey == headGrey_ && !headPixmap_.isNull()) return;
    headSource_ = source;
    if (picture.isNull()) return;
    picture = picture.scaled(40, 40, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    headGrey_ = grey;
    headPixmap_ = grey ? Greyed(picture) : picture;
    imgHead_->setPixmap(headPixmap_);
}

void TfrmTalk::ShowPartnerOffline()
{
    if (headGrey_ || headPixmap_.isNull()) {
        updateHead();
        return;
    }
    headPixmap_ = Greyed(headPixmap_);
    headGrey_ = true;
    imgHead_->setPixmap(headPixmap_);
}

void TfrmTalk::ShowHeadPicture(const QPixmap& picture)
{
    if (picture.isNull()) return;
    headSource_.clear();
    headGrey_ = false;
    headPixmap_ = picture.scaled(40, 40, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    imgHead_->setPixmap(headPixmap_);
}

void TfrmTalk::ShowPhoto(const QString& path)
{
    QPixmap photo;
    if (!path.isEmpty() && QFileInfo(path).isFile() && photo.load(path)) {
        imgPhoto_->setPixmap(photo.scaled(imgPhoto_->size() - QSize(6, 6), Qt::KeepAspectRatio,
                                          Qt::SmoothTransformation));
        photoPanel_->show();
        photoShown_ = true;
    } else {
        imgPhoto_->clear();
        photoPanel_->hide();
        photoShown_ = false;
    }
}

bool TfrmTalk::PhotoVisible() const { return photoShown_; }

QString TfrmTalk::PartnerLine() const
{
    return lblSign_->isVisibleTo(const_cast<TfrmTalk*>(this)) && !lblSign_->text().isEmpty()
        ? lblPartner_->text() + QLatin1Char(' ') + lblSign_->text()
        : lblPartner_->text();
}

QStringList TfrmTalk::DetailLines() const
{
    QStringList lines;
    for (QLabel* l : lblDetails_) lines << l->text();
    return lines;
}

// ---- showing messages ------------------------------------------------------------------------

void TfrmTalk::onViewLoaded()
{
    if (loaded_) return;
    loaded_ = true;
    if (hasPendingNotice_) {
        hasPendingNotice_ = false;
        AddNotice(pendingNotice_, true);
    }
    LoadUnread();
}

void TfrmTalk::appendRow(const TTalkRow& row, bool history)
{
    TStoreFont font;
    font.FontColor = row.FontColor;
    font.FontSize = row.FontSize;
    font.FontName = row.FontName;
    font.SetStyleBits(row.FontStyle);
    TMessageInput m;
    m.Name = row.SendName;
    m.TimeText = row.SendDate.toString(kTimeFormat);
    m.Font = ToFontInfo(font);
    m.Received = row.IsSend == 0;
    m.Notice = row.IsSend == 2;
    // Own rows show their pictures from SendFace: nothing of them is fetched.
    m.Local = history || row.IsSend == 1;
    m.ChatText = DecodeStoredText(row.SendMsg);
    TMessageView* view = history ? historyView_ : view_;
    const QList<QByteArray> pictures = view->AppendMessage(m);
    if (!history) pictures_->Fetch(pictures);
}

void TfrmTalk::LoadUnread()
{
    if (!loaded_) return;
    for (const TTalkRow& row : core_.Conversations().TakeUnreadRows(key_)) appendRow(row, false);
}

void TfrmTalk::AddNotice(const QByteArray& text, bool store)
{
    if (!loaded_) {
        hasPendingNotice_ = true;
        pendingNotice_ = text;
        return;
    }
    if (store) {
        core_.Conversations().StoreNotice(key_, text);
        LoadUnread();
        return;
    }
    TMessageInput m;
    m.Name = core_.DisplayName();
    m.TimeText = QDateTime::currentDateTime().toString(kTimeFormat);
    m.Notice = true;
    m.Local = true;
    m.ChatText = TConversations::NoticeText(text);
    view_->AppendMessage(m);
}

bool TfrmTalk::PictureClientBusy() const { return pictures_->Busy(); }
int TfrmTalk::PictureQueueSize() const { return pictures_->Queued(); }

// ---- sending ---------------------------------------------------------------------------------

void TfrmTalk::showHint(QAbstractButton* button, const QPoint& point, const QString& text)
{
    hint_->ShowAt(button->mapToGlobal(point), 30, QPixmap(IconResource(QStringLiteral("warning"), 16)), text);
    qApp->installEventFilter(this);
}

void TfrmTalk::Send()
{
    TUserObject* user = Partner();
    if (!user || !user->Online) {
        showHint(btnSend_, QPoint(28, 0), QStringLiteral("对方已下线，不能发送消息！"));
        return;
    }
    const bool offered = SendOffers && SendOffers();

    TSendPictures pictures;
    pictures.SendFaceFolder = QDir(dataFolder()).filePath(QStringLiteral("SendFace"));
    pictures.OwnKey = core_.LocalKey();
    pictures.Now = QDateTime::currentDateTime();
    TFrmFace* picker = facePicker_ ? facePicker_.data() : ownPicker_.get();
    pictures.PathOf = [picker](int number) {
        if (number >= kFirstInsertedPictureNumber) return ProgramInsertedPictures().PathOf(number);
        return picker ? picker->CustomPicturePath(number) : QString();
    };
    const QByteArray chat = RewritePictureReferences(compose_->ComposeToChatText(), pictures);
    // The checks are the conversation service's; the window only shows the refusal.
    auto refuse = [this](TSendCheck check) {
        switch (check) {
        case TSendCheck::Ok: break;
        case TSendCheck::TooLong: showHint(btnSend_, QPoint(28, 0), QStringLiteral("消息内容过长，请分多次发送！")); break;
        case TSendCheck::Empty: showHint(btnSend_, QPoint(28, 0), QStringLiteral("消息内容不能为空！")); break;
        case TSendCheck::Offline:
        case TSendCheck::UnknownUser:
            showHint(btnSend_, QPoint(28, 0), QStringLiteral("对方已下线，不能发送消息！"));
            break;
        }
    };
    if (const TSendCheck check = core_.Conversations().CheckSend(key_, chat, offered); check != TSendCheck::Ok)
        return refuse(check);
    if (!TrimChatText(chat).isEmpty()) {
        const TFontInfo font = ToFontInfo(core_.Settings().Font);
        const QDateTime now = QDateTime::currentDateTime();
        if (const TSendCheck sent = core_.Conversations().SendChat(key_, chat, font, offered); sent != TSendCheck::Ok)
            return refuse(sent);
        view_->AppendMessage(core_.DisplayName(), now.toString(kTimeFormat), font, false, false, true, chat);
    } else {
        core_.Conversations().AddRecent(user->Info.UserMac, user->Info.UserName, false);
    }
    compose_->clear();
    compose_->setFocus();
}

void TfrmTalk::SendShake()
{
    if (shakeLock_) {
        showHint(btnShake_, QPoint(5, 0), QStringLiteral("你不能频繁使用闪屏振动！"));
        return;
    }
    shakeLock_ = true;
    shakeTimer_.start();
    core_.Shakes().SendShake(key_);
    LoadUnread();
    ShakeWindow();
}

void TfrmTalk::ShakeWindow()
{
    platform::ShakeWindow(this);
}

void TfrmTalk::SetSendType(int sendType)
{
    sendType_ = sendType == 0 ? 0 : 1;
    compose_->SetSendType(sendType_);
    actCtrlEnter_->setChecked(sendType_ == 1);
    actEnter_->setChecked(sendType_ == 0);
}

void TfrmTalk::ApplyComposeFont()
{
    const TStoreFont& font = core_.Settings().Font;
    compose_->SetComposeFont(ToQFont(font), ToQColor(font));
}

void TfrmTalk::chooseFont()
{
    TStoreFont font = core_.Settings().Font;
    if (!ChooseChatFont(this, font)) return;
    // Applied either way; a failed write is reported by the core.
    if (!core_.SetComposeFont(font)) qCWarning(lcGui) << "the message font applies to this run only";
    ApplyComposeFont();
    emit composeFontChosen();
}

void TfrmTalk::choosePicture()
{
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("发送图片"), QString(),
        QStringLiteral("图片文件 (*.gif *.png *.jpg *.jpeg *.bmp *.ico)"));
    if (path.isEmpty()) return;
    InsertPictureFile(path);
}

void TfrmTalk::StartCapture(bool hide)
{
    if (hide) this->hide();
    tmrCutForm_.start();
}

void TfrmTalk::InsertCapturedPicture(const QString& path)
{
    if (!isVisible()) show();
    InsertPictureFile(path);
    platform::BringToFront(this);
    compose_->setFocus();
}

QAbstractButton* TfrmTalk::CaptureButton() const { return btnCapture_; }

bool TfrmTalk::InsertPictureFile(const QString& path)
{
    if (!compose_->InsertPictureFile(path)) return false;
    if (isMinimized()) showNormal();
    compose_->setFocus();
    return true;
}

// ---- the emoticon picker ----------------------------------------------------------------------

void TfrmTalk::SetFacePicker(TFrmFace* picker) { facePicker_ = picker; }

TFrmFace* TfrmTalk::FacePicker()
{
    if (facePicker_) return facePicker_;
    if (!ownPicker_) ownPicker_ = std::make_unique<TFrmFace>(dataFolder());
    return ownPicker_.get();
}

void TfrmTalk::ShowFacePicker()
{
    FacePicker()->ShowFor(compose_, this, composeArea_->mapToGlobal(QPoint(0, 0)).y());
}

// ---- history ---------------------------------------------------------------------------------

bool TfrmTalk::HistoryVisible() const { return !historyPane_->isHidden(); }

void TfrmTalk::SetHistoryVisible(bool visible)
{
    if (visible == HistoryVisible()) return;
    const int delta = kHistoryPaneWidth - kSidePaneWidth;
    if (visible) {
        sidePane_->hide();
        historyPane_->show();
        resize(width() + delta, height());
        if (dtpDay_->date() != QDate::currentDate()) dtpDay_->setDate(QDate::currentDate());
        else LoadHistoryDay(QDate::currentDate());
    } else {
        historyPane_->hide();
        sidePane_->show();
        resize(std::max(minimumWidth(), width() - delta), height());
    }
    if (btnHistory_->isChecked() != visible) btnHistory_->setChecked(visible);
}

QDate TfrmTalk::HistoryDay() const { return dtpDay_->date(); }

void TfrmTalk::LoadHistoryDay(const QDate& day)
{
    lblPage_->setText(THistoryPages::Label(0, 0));
    historyView_->Clear();
    historyRows_.clear();
    historyPage_ = 0;
    THistoryFilter filter;
    filter.Owner = key_;
    filter.From = QDateTime(day, QTime(0, 0));
    filter.To = QDateTime(day.addDays(1), QTime(0, 0));
    if (!core_.Store().FindUserMessages(filter, historyRows_)) historyRows_.clear();
    const int count = HistoryPageCount();
    if (count > 0) ShowHistoryPage(count);
}

int TfrmTalk::HistoryPageCount() const
{
    return THistoryPages::PageCount(qsizetype(historyRows_.size()));
}

QString TfrmTalk::HistoryLabel() const { return lblPage_->text(); }

void TfrmTalk::ShowHistoryPage(int page)
{
    const int count = HistoryPageCount();
    if (page < 1 || page > count) return;
    historyPage_ = page;
    lblPage_->setText(THistoryPages::Label(page, count));
    historyView_->Clear();
    const auto [first, end] = THistoryPages::RowRange(page, qsizetype(historyRows_.size()));
    for (qsizetype i = first; i < end; ++i) appendRow(historyRows_[size_t(i)], true);
}

void TfrmTalk::movePage(int move)
{
    const int target = THistoryPages::MoveTo(THistoryPages::Move(move), historyPage_, HistoryPageCount());
    if (target > 0) ShowHistoryPage(target);
}

// ---- view menu ---------------------------------------------------------------------------------

void TfrmTalk::showViewMenu(TMessageView* view, const QPoint& globalPos, const QString& picture)
{
    clickedPicture_ = picture;
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(QStringLiteral("复制"), this, [this, view, picture] {
        if (!picture.isEmpty() && !view->hasSelection()) {
            const QImage image(picture);
            if (!image.isNull()) QApplication::clipboard()->setImage(image);
            return;
        }
        view->copy();
    });
    menu->addAction(QStringLiteral("全选"), this, [view] { view->selectAll(); });
    menu->addAction(QStringLiteral("清空"), this, [view] { view->Clear(); });
    if (!picture.isEmpty()) {
        menu->addSeparator();
        menu->addAction(QStringLiteral("图片另存为..."), this, [this, picture] {
            const QString target = QFileDialog::getSaveFileName(this, QStringLiteral("图片另存为"),
                                                                QFileInfo(picture).fileName());
            if (target.isEmpty()) return;
            if (QFileInfo(target).absoluteFilePath() == QFileInfo(picture).absoluteFilePath()) return;
            QFile::remove(target);
            QFile::copy(picture, target);
        });
        menu->addAction(QStringLiteral("添加自定义表情"), this, [this, picture] {
            switch (FacePicker()->AddCustomFromConversation(picture)) {
            case TFrmFace::TAddResult::Exists: TfrmDlg::Notice(this, QStringLiteral("此表情已存在于自定义表情中！")); break;
            case TFrmFace::TAddResult::Added: TfrmDlg::Notice(this, QStringLiteral("自定义表情添加成功！")); break;
            case TFrmFace::TAddResult::Failed: break;
            }
        });
    }
    menu->popup(globalPos);
}

// ---- window events ---------------------------------------------------------------------------

void TfrmTalk::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (shownOnce_) return;
    shownOnce_ = true;
    compose_->setFocus();
    emit firstShown(key_);
}

void TfrmTalk::closeEvent(QCloseEvent* event)
{
    if (CanClose && !CanClose()) {
        event->ignore();
        return;
    }
    // A remote assistance with this colleague ends with the window (after asking).
    if (TRemoteAssist* r = core_.Remote(); r && r->State().Active() && r->State().PeerKey == key_) {
        if (!AskRemoteClose(this, QStringLiteral("您正在远程协助，关闭将终止远程协助，确定关闭？"))) {
            event->ignore();
            return;
        }
        r->End();
    }
    // The colleague's entry keeps the waiting and received rows for the next window.
    recvPane_->SaveLists();
    pictures_->Abort();
    hint_->HideHint();
    if (TFrmFace* picker = facePicker_ ? facePicker_.data() : ownPicker_.get())
        if (picker->Target() == compose_ && picker->isVisible()) picker->hide();
    emit closed(key_);
    QWidget::closeEvent(event);
}

void TfrmTalk::AskRemoteAssistance()
{
    TRemoteAssist* r = core_.Remote();
    if (!r) return;
    switch (r->AskAssistance(key_)) {
    case TRemoteAssist::TAsk::Self: TfrmDlg::Notice(this, QStringLiteral("你不能和自己远程。")); break;
    case TRemoteAssist::TAsk::Busy: TfrmDlg::Notice(this, QStringLiteral("你已申请远程协助，不能在申请。")); break;
    case TRemoteAssist::TAsk::Unknown: qCWarning(lcGui) << "remote assistance asked of an unknown user"; break;
    case TRemoteAssist::TAsk::Sent: break;
    }
}

void TfrmTalk::updateRemoteButtons()
{
    TRemoteAssist* r = core_.Remote();
    const TRemoteState s = r ? r->State() : TRemoteState();
    const bool mine = r && s.Active() && s.PeerKey == key_ && r->SharingSide();
    btnLongHelp_->setVisible(!mine);
    btnCancelHelp_->setVisible(mine);
    const bool control = mine && s.Control;
    btnControl_->setVisible(!control);
    btnControl_->setEnabled(mine && s.Stage == TRemoteState::Viewing);
    btnCancelControl_->setVisible(control);
}

QAbstractButton* TfrmTalk::RemoteButton(int which) const
{
    QToolButton* const buttons[] = {btnLongHelp_, btnCancelHelp_, btnControl_, btnCancelControl_};
    return which >= 0 && which < 4 ? buttons[which] : nullptr;
}

void TfrmTalk::keyPressEvent(QKeyEvent* event)
{
    // Escape pressed anywhere inside the window (and left over by the control
    // that had it) closes the window.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool TfrmTalk::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == sendPane_->ProgressBar()
        && (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent))
        updateSendPanel();
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        // Any press inside the window takes the hint away.
        if (!hint_->isVisible()) {
            qApp->removeEventFilter(this);
        } else if (static_cast<QWidget*>(watched)->window() == this) {
            hint_->HideHint();
            qApp->removeEventFilter(this);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TfrmTalk::updateSendPanel()
{
    const bool listed = sendPane_->Count() > 0;
    sendPane_->List()->setVisible(listed);
    pnlSendFile_->setVisible(listed || !sendPane_->ProgressBar()->isHidden());
}

bool TfrmTalk::DetailsVisible() const { return !pnlSelfInfo_->isHidden(); }

bool TfrmTalk::HasFilesToReceive() const
{
    return recvPane_->Busy() || recvPane_->WaitingList()->topLevelItemCount() > 0;
}

QAbstractButton* TfrmTalk::SendButton() const { return btnSend_; }
QAbstractButton* TfrmTalk::ShakeButton() const { return btnShake_; }
QAbstractButton* TfrmTalk::HistoryButton(int which) const { return which >= 0 && which < 4 ? btnPage_[which] : nullptr; }
QList<QAction*> TfrmTalk::SendModeActions() const { return {actCtrlEnter_, actEnter_}; }

} // namespace qem
