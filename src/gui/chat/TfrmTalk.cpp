// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/chat/TfrmTalk.h"
#include "base/privacy/TPrivacy.h"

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
#include "gui/conversation/ConversationStyle.h"
#include "gui/conversation/THistoryPane.h"
#include "gui/conversation/TConversationPane.h"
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
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace qem {

namespace {

// A small closed padlock, drawn: body and shackle in the window's dark green.
QIcon LockIcon()
{
    // The shackle is an open path: two uprights joined by a half arc that runs from 180 degrees
    // back over the top. The body is a filled rounded rectangle below it, with a white keyhole
    // dot.
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor green(0x2E, 0x7D, 0x32);
    p.setPen(QPen(green, 2));
    p.setBrush(Qt::NoBrush);
    QPainterPath shackle;
    shackle.moveTo(4.5, 8);
    shackle.lineTo(4.5, 5.5);
    shackle.arcTo(4.5, 1.5, 7, 7, 180, -180);
    shackle.lineTo(11.5, 8);
    p.drawPath(shackle);
    p.setPen(Qt::NoPen);
    p.setBrush(green);
    p.drawRoundedRect(QRectF(2.5, 7.5, 11, 7.5), 1.5, 1.5);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(8, 10.8), 1.3, 1.3);
    return QIcon(pm);
}

// The opening size is also the window's minimum size; the constructor applies both.
constexpr int kOpeningWidth = 600;
constexpr int kOpeningHeight = 520;
// This is the compose area's minimum height and also its initial splitter share in buildUi.
constexpr int kComposeMinimum = 185;
const QColor kHintColor(255, 255, 205);
// The timestamp format of notices that AddNotice draws straight into the view.
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// Only leading and trailing whitespace is removed, on the raw GBK bytes, before any decoding.
QByteArray Trimmed(const QByteArray& gbk) { return gbk.trimmed(); }

// Each pixel's three colour channels replaced by their average.
QPixmap Greyed(const QPixmap& pixmap)
{
    // The image is converted to ARGB32 so each scanline can be read as QRgb values. Alpha is kept;
    // for example (30,60,90) becomes (60,60,60).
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
    // Set by buildHeader. When it is unset, a click does nothing beyond the normal label handling.
    std::function<void()> OnClick;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The handler fires only on a left-button release inside the label, so pressing and
        // dragging out does not open the details. The base handler runs in every case.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && OnClick) OnClick();
        QLabel::mouseReleaseEvent(event);
    }
};

// Auto-raised and without focus, so a click on the button leaves keyboard focus in the compose
// box.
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


} // namespace

TfrmTalk::TfrmTalk(TQemCore& core, const QByteArray& userKey, QWidget* parent)
    : QWidget(parent, Qt::Window), core_(core), key_(userKey)
{
    setObjectName(QStringLiteral("TalkWindow"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(ConversationStyleSheet());
    setWindowIcon(QIcon(QStringLiteral(":/icons/qem-32.png")));
    // When the given key finds a user, key_ becomes that user's UserMac. Every later Find call,
    // signal filter and emitted signal then uses that form.
    if (TUserObject* user = Partner()) key_ = user->Info.UserMac;
    // A replaceable hook that closeEvent calls before ending a remote assistance; by default it
    // shows a yes/no dialog.
    AskRemoteClose = [](QWidget* w, const QString& text) { return TfrmDlg::Ask(w, text); };

    // One hint window serves the refusals of both Send and SendShake.
    hint_ = new TUserHintWindow(this);
    hint_->SetColor(kHintColor);
    hint_->SetHideDelay(1500);
    hint_->setFont(font());

    // buildUi creates sendPane_ and recvPane_, which the two hooks below dereference when they are
    // called.
    buildUi();
    SendOffers = [this] { return sendPane_->SendOffer(); };
    CanClose = [this] { return recvPane_->ConfirmClose(); };
    setMinimumSize(kOpeningWidth, kOpeningHeight);
    resize(kOpeningWidth, kOpeningHeight);
    // Centred until the registry places it in the cascade.
    if (QScreen* s = screen()) move(s->geometry().center() - rect().center());

    // WindowShortcut makes Escape close the window from any child that does not use the key
    // itself.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    // Without a privacy service nothing is connected. updatePrivacy then still runs and hides the
    // lock, the key panel and the safety line.
    if (TPrivacy* p = core_.Privacy()) {
        // Every privacy and presence event carries a user key; only events about this partner
        // refresh the display.
        auto mine = [this](const QByteArray& key) {
            if (key == key_) updatePrivacy();
        };
        connect(p, &TPrivacy::peerCapable, this, mine);
        connect(p, &TPrivacy::keyChanged, this, mine);
        connect(p, &TPrivacy::keyAccepted, this, mine);
        connect(&core_.Presence(), &TPresence::userOffline, this, mine);
    }
    updatePrivacy();
}

TfrmTalk::~TfrmTalk()
{
    // showHint installs this window as an application-wide event filter. It is removed here as
    // well, in case the hint was still up when the window went away.
    qApp->removeEventFilter(this);
}

TUserObject* TfrmTalk::Partner() const
{
    // Looked up on every call and may return null once the user is unknown, so every caller checks
    // the result.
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

    // The colleague's keys changed: nothing is sealed for it until the user accepts.
    pnlKeyChanged_ = new QWidget(this);
    // The panel stays hidden until updatePrivacy finds changed keys while privacy is enabled.
    pnlKeyChanged_->setObjectName(QStringLiteral("pnlKeyChanged"));
    pnlKeyChanged_->setStyleSheet(QStringLiteral("#pnlKeyChanged { background: #FFF1F0; border: 1px solid #E0A0A0; }"));
    auto* changed = new QHBoxLayout(pnlKeyChanged_);
    changed->setContentsMargins(6, 3, 6, 3);
    auto* changedText =
        new QLabel(QStringLiteral("对方的身份密钥已改变，消息暂不加密。请通过电话或当面核对安全码后再接受新密钥。"),
                   pnlKeyChanged_);
    changedText->setWordWrap(true);
    changedText->setStyleSheet(QStringLiteral("color: #C00000;"));
    auto* accept = new QPushButton(QStringLiteral("接受新密钥"), pnlKeyChanged_);
    accept->setObjectName(QStringLiteral("btnAcceptKey"));
    changed->addWidget(changedText, 1);
    changed->addWidget(accept);
    // After accepting, updatePrivacy re-reads the state, so the panel hides and the lock can
    // appear once the new keys are trusted.
    connect(accept, &QPushButton::clicked, this, [this] {
        if (TPrivacy* p = core_.Privacy()) p->AcceptKey(key_);
        updatePrivacy();
    });
    main->addWidget(pnlKeyChanged_);
    pnlKeyChanged_->hide();

    pane_ = new TConversationPane(core_, *this, this);
    pane_->ComposeArea()->setMinimumHeight(kComposeMinimum);
    // The initial split gives the message view 260 pixels and the compose area its minimum.
    pane_->Splitter()->setSizes({260, kComposeMinimum});
    view_ = pane_->View();
    compose_ = pane_->Compose();
    btnShake_ = pane_->NewTool(QStringLiteral("shake"), QStringLiteral("屏幕振动"));
    btnShake_->setObjectName(QStringLiteral("btnShake"));
    pane_->AddTool(btnShake_);
    QToolButton* discussion = pane_->NewTool(QStringLiteral("discussion"), QStringLiteral("创建讨论组"));
    discussion->setObjectName(QStringLiteral("btnCreateBBS"));
    pane_->AddTool(discussion);
    connect(btnShake_, &QToolButton::clicked, this, &TfrmTalk::SendShake);
    connect(discussion, &QToolButton::clicked, this, [this] { emit discussionRequested(key_); });
    connect(pane_, &TConversationPane::sendRequested, this, &TfrmTalk::Send);
    connect(pane_, &TConversationPane::closeRequested, this, &QWidget::close);
    connect(pane_, &TConversationPane::historyToggled, this, &TfrmTalk::SetHistoryVisible);
    // The fetcher's success flag is translated into TFileSendClient status codes for
    // pictureFetched.
    connect(&pane_->Pictures(), &TPictureFetcher::fetched, this, [this](const QByteArray&, const QString& localPath, bool ok) {
        emit pictureFetched(localPath, ok ? TFileSendClient::kCompleted : TFileSendClient::kFailed);
    });
    main->addWidget(pane_, 1);

    outer->addLayout(main, 1);
    outer->addWidget(buildSidePane());
    // The history pane takes the side pane's place when shown (SetHistoryVisible); it starts
    // hidden.
    history_ = new THistoryPane(core_, *pane_, THistoryKind::User, key_, true, this);
    history_->setFixedWidth(kHistoryPaneWidth);
    connect(history_, &THistoryPane::browserRequested, this, [this] {
        TUserObject* user = Partner();
        emit historyBrowserRequested(key_, user ? user->Info.UserName : QByteArray());
    });
    outer->addWidget(history_);
    history_->hide();

    // The file and folder buttons join the header; files dropped anywhere on the
    // window (the compose box passes them on) are offered.
    sendPane_->MoveButtonsTo(headerTools_, fileButtonsIndex_);
    // This must run after buildHeader and buildSidePane, because it uses headerTools_,
    // fileButtonsIndex_ and sendPane_. The file button is told apart from the folder button by
    // comparing pointers.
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
                // The queued connection delivers the paths after the drop has returned. The
                // QPointer stops the loop from touching the pane if it is destroyed while a
                // refusal box is open; any remaining paths are then dropped.
                QPointer<TFileSendPane> alive(pane);
                for (const QString& p : paths)
                    if (alive) pane->AddOfferItem(p);
            },
            Qt::QueuedConnection);
    // Notices stored by either file pane reach the view through LoadUnread.
    connect(sendPane_, &TFileSendPane::noticesStored, this, &TfrmTalk::LoadUnread);
    connect(recvPane_, &TFileReceivePane::noticesStored, this, &TfrmTalk::LoadUnread);

    // The first loaded signal starts history and unread loading in onViewLoaded.
    connect(view_, &TMessageView::loaded, this, &TfrmTalk::onViewLoaded);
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
    // A 40x40 label centred in the 46x46 frame, matching the 40x40 scaling in updateHead and
    // ShowHeadPicture.
    imgHead_->setGeometry(3, 3, 40, 40);
    imgHead_->setAlignment(Qt::AlignCenter);
    layout->addWidget(headFrame);

    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    auto* partner = new TLinkLabel(header);
    // A click on the partner's name asks for their details by key.
    partner->OnClick = [this] { emit detailsRequested(key_); };
    lblPartner_ = partner;
    lblPartner_->setObjectName(QStringLiteral("PartnerName"));
    lblPartner_->setCursor(Qt::PointingHandCursor);
    lblPartner_->setToolTip(QStringLiteral("查看好友的详细信息"));
    lblSign_ = new QLabel(header);
    lblSign_->setObjectName(QStringLiteral("PartnerSign"));
    names->addStretch(1);
    lblLock_ = new QToolButton(header);
    lblLock_->setObjectName(QStringLiteral("lblLock"));
    lblLock_->setIcon(LockIcon());
    lblLock_->setText(QStringLiteral("加密通信"));
    lblLock_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    lblLock_->setAutoRaise(true);
    lblLock_->setFocusPolicy(Qt::NoFocus);
    lblLock_->setToolTip(QStringLiteral("与对方的消息经过加密和验证，只有对方能读到"));
    // Hidden until updatePrivacy finds trusted keys for the partner.
    lblLock_->hide();
    names->addWidget(lblPartner_);
    names->addWidget(lblSign_);
    names->addWidget(lblLock_, 0, Qt::AlignLeft);
    names->addStretch(1);
    layout->addLayout(names, 1);

    // The file and folder buttons of the send pane go here (buildUi), then the
    // remote assistance buttons: one of each pair shows at a time.
    headerTools_ = layout;
    // The count is taken before the remote buttons are added, so MoveButtonsTo puts the file and
    // folder buttons ahead of them.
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
    // All four buttons are always in the layout; updateRemoteButtons decides which of each pair
    // shows.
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
    // With no remote service nothing is connected, and the buttons keep the state computed from a
    // default TRemoteState.
    if (TRemoteAssist* r = core_.Remote())
        connect(r, &TRemoteAssist::stateChanged, this, &TfrmTalk::updateRemoteButtons);
    updateRemoteButtons();
    return header;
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
    // The labels are created in array order; AttachUser writes indexes 0 to 4.
    for (QLabel*& label : lblDetails_) {
        label = new QLabel(pnlSelfInfo_);
        label->setObjectName(QStringLiteral("Detail"));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        info->addWidget(label);
    }
    lblDetails_[4]->hide();   // the MAC address is kept but not shown
    lblSafety_ = new QLabel(pnlSelfInfo_);
    lblSafety_->setObjectName(QStringLiteral("Detail"));
    lblSafety_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblSafety_->setWordWrap(true);
    lblSafety_->setToolTip(QStringLiteral("双方看到的安全码相同，说明通信没有被冒充"));
    info->addWidget(lblSafety_);
    lblSafety_->hide();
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
    // The receive panel and the details replace each other, and the starting state is taken from
    // the pane at once.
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
    // The filter watches the progress bar's show and hide, so the send panel can stay up during a
    // download even when the list is empty.
    sendPane_->ProgressBar()->installEventFilter(this);
    connect(sendPane_, &TFileSendPane::countChanged, this, &TfrmTalk::updateSendPanel);
    updateSendPanel();
    return sidePane_;
}

// Does nothing while the partner is unknown; otherwise it refreshes every field shown for them.
void TfrmTalk::AttachUser()
{
    TUserObject* user = Partner();
    if (!user) return;
    const TUserInfo& info = user->Info;
    // User fields are stored as GBK bytes and decoded for display; IP and MAC below are read as
    // Latin-1.
    const QString name = GbkToUnicode(info.UserName);
    setWindowTitle(QStringLiteral("与 ") + name + QStringLiteral(" 对话中"));
    lblPartner_->setText(name);
    const QString sign = GbkToUnicode(Trimmed(info.UserSign));
    // The signature is shown in parentheses, and hidden when it is empty after trimming.
    lblSign_->setText(sign.isEmpty() ? QString() : QStringLiteral("(") + sign + QStringLiteral(")"));
    lblSign_->setVisible(!sign.isEmpty());
    lblDetails_[0]->setText(QStringLiteral("用户名  ") + name);
    lblDetails_[1]->setText(QStringLiteral("组  名  ") + GbkToUnicode(info.UserGroup));
    lblDetails_[2]->setText(QStringLiteral("主机名  ") + GbkToUnicode(info.UserPcName));
    lblDetails_[3]->setText(QStringLiteral("IP地址  ") + QString::fromLatin1(info.UserIp));
    lblDetails_[4]->setText(QStringLiteral("MAC地址 ") + QString::fromLatin1(info.UserMac));
    updateHead();
    updatePrivacy();

    const QByteArray photo = Trimmed(info.UserPhoto);
    // The photo is reloaded when its name changes, or when the same non-empty name failed to show
    // before. For example, "a.jpg" missing on the first call leaves photoShown_ false, so a later
    // call tries again.
    if (photo != photoName_ || (!photo.isEmpty() && !photoShown_)) {
        photoName_ = photo;
        // A name that PictureFileName reduces to empty hides the photo instead of loading
        // anything.
        const QString file = PictureFileName(photo);
        if (!file.isEmpty()) ShowPhoto(QDir(dataFolder()).filePath(QStringLiteral("UserHead/")) + file);
        else ShowPhoto(QString());
    }
}

// The lock needs trusted keys; the warning panel needs privacy enabled and changed keys. The
// safety line hides when there is no number, which also covers the case of no privacy service.
void TfrmTalk::updatePrivacy()
{
    const TPrivacy* p = core_.Privacy();
    const bool sealed = p && p->TrustedKeysForUser(key_).has_value();
    const bool changed = p && p->Enabled() && p->ChangedKeys(key_).has_value();
    lblLock_->setVisible(sealed);
    pnlKeyChanged_->setVisible(changed);
    const QString safety = p ? p->SafetyNumber(key_) : QString();
    lblSafety_->setText(QStringLiteral("安全码  ") + safety);
    lblSafety_->setVisible(!safety.isEmpty());
}

// A custom head picture from UserHead is used only if the file exists and loads. Otherwise the
// built-in head numbered by UserHead is used, with 2 when that field is not a number.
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
    // Nothing is redrawn when the same source is already shown in the same greyness.
    if (source == headSource_ && grey == headGrey_ && !headPixmap_.isNull()) return;
    headSource_ = source;
    // A picture that fails to load leaves the previous pixmap on screen.
    if (picture.isNull()) return;
    picture = picture.scaled(40, 40, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    headGrey_ = grey;
    headPixmap_ = grey ? Greyed(picture) : picture;
    imgHead_->setPixmap(headPixmap_);
}

// Greys the pixmap already shown rather than reloading it. If there is nothing shown yet, or it is
// already grey, updateHead decides instead.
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

// Clearing headSource_ ensures the next updateHead finds no matching cache and redraws from the
// user's data.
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
        // The photo is scaled to 6 pixels less than the frame in each direction, keeping its
        // aspect ratio.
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
    // isVisibleTo makes the answer independent of whether the window itself is on screen; it needs
    // a non-const pointer, hence the const_cast. The result is, for example, "Li (busy)".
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
    // Runs once per window. It shows earlier history first, then the held notice, then unread
    // rows, so they appear in that order.
    if (loaded_) return;
    loaded_ = true;
    pane_->ShowEarlier(THistoryKind::User, key_);
    if (hasPendingNotice_) {
        hasPendingNotice_ = false;
        AddNotice(pendingNotice_, true);
    }
    LoadUnread();
}

void TfrmTalk::LoadUnread()
{
    // Before the view has loaded, unread rows are left with the conversation service and are
    // fetched here once loading completes.
    if (!loaded_) return;
    for (const TTalkRow& row : core_.Conversations().TakeUnreadRows(key_)) pane_->AppendLiveRow(row, {key_, {}});
}

void TfrmTalk::AddNotice(const QByteArray& text, bool store)
{
    // Only one notice is held before load; a second one replaces the first. The held notice is
    // later added with store set to true, whatever was passed.
    if (!loaded_) {
        hasPendingNotice_ = true;
        pendingNotice_ = text;
        return;
    }
    // A stored notice goes through the conversation service and reaches the view as an unread row.
    if (store) {
        core_.Conversations().StoreNotice(key_, text);
        LoadUnread();
        return;
    }
    // An unstored notice is drawn straight into the view as a local notice stamped with the
    // current time.
    TMessageInput m;
    m.Name = core_.DisplayName();
    m.TimeText = QDateTime::currentDateTime().toString(kTimeFormat);
    m.Notice = true;
    m.Local = true;
    m.ChatText = TConversations::NoticeText(text);
    view_->AppendMessage(m);
}

bool TfrmTalk::PictureClientBusy() const { return pane_->Pictures().Busy(); }
int TfrmTalk::PictureQueueSize() const { return pane_->Pictures().Queued(); }

// ---- sending ---------------------------------------------------------------------------------

void TfrmTalk::showHint(QAbstractButton* button, const QPoint& point, const QString& text)
{
    // The application-wide filter lets the next mouse press inside this window hide the hint (see
    // eventFilter).
    hint_->ShowAt(button->mapToGlobal(point), 30, QPixmap(IconResource(QStringLiteral("warning"), 16)), text);
    qApp->installEventFilter(this);
}

// An unknown or offline partner is refused before anything is sent, including file offers.
void TfrmTalk::Send()
{
    TUserObject* user = Partner();
    if (!user || !user->Online) {
        showHint(SendButton(), QPoint(28, 0), RefusalText(TSendCheck::Offline));
        return;
    }
    // File offers go out first, so CheckSend and SendChat know whether an offer accompanied the
    // text.
    const bool offered = SendOffers && SendOffers();
    const QByteArray chat = pane_->ComposedChatText();
    // The checks are the conversation service's; the window only shows the refusal.
    auto refuse = [this](TSendCheck check) { showHint(SendButton(), QPoint(28, 0), RefusalText(check)); };
    if (const TSendCheck check = core_.Conversations().CheckSend(key_, chat, offered); check != TSendCheck::Ok)
        return refuse(check);
    // Non-empty text is sent and shown as the user's own message. Text that trims to empty, for
    // example a send with only files offered, just records the partner as a recent contact.
    if (!TrimChatText(chat).isEmpty()) {
        const TFontInfo font = ToFontInfo(core_.Settings().Font);
        if (const TSendCheck sent = core_.Conversations().SendChat(key_, chat, font, offered); sent != TSendCheck::Ok)
            return refuse(sent);
        pane_->AppendOwn(chat, font);
    } else {
        core_.Conversations().AddRecent(user->Info.UserMac, user->Info.UserName, false);
    }
    // The compose box is cleared only on success; every refusal returns earlier and leaves the
    // text in place.
    pane_->ComposeDone();
}

void TfrmTalk::SendShake()
{
    const TShakes::TResult result = core_.Shakes().Shake(key_);
    if (result != TShakes::TResult::Sent) {
        showHint(btnShake_, QPoint(5, 0), TShakes::RefusalText(result));
        return;
    }
    // The stored shake row is shown first, then this window shakes as well.
    LoadUnread();
    ShakeWindow();
}

void TfrmTalk::ShakeWindow()
{
    platform::ShakeWindow(this);
}

void TfrmTalk::SetSendType(int sendType) { pane_->SetSendType(sendType); }

void TfrmTalk::ApplyComposeFont()
{
    const TStoreFont& font = core_.Settings().Font;
    compose_->SetComposeFont(ToQFont(font), ToQColor(font));
}

void TfrmTalk::StartCapture(bool hide) { pane_->StartCapture(hide); }
void TfrmTalk::InsertCapturedPicture(const QString& path) { pane_->InsertCapturedPicture(path); }
QAbstractButton* TfrmTalk::CaptureButton() const { return pane_->CaptureButton(); }
bool TfrmTalk::InsertPictureFile(const QString& path) { return pane_->InsertPictureFile(path); }
void TfrmTalk::SetFacePicker(TFrmFace* picker) { pane_->SetFacePicker(picker); }
TFrmFace* TfrmTalk::FacePicker() { return pane_->FacePicker(); }
void TfrmTalk::ShowFacePicker() { pane_->ShowFacePicker(); }

// ---- history ---------------------------------------------------------------------------------

bool TfrmTalk::HistoryVisible() const { return !history_->isHidden(); }

// The history pane swaps with the side pane, and the window grows by the difference in their
// widths. With a history pane 100 pixels wider, a 600-wide window becomes 700, then shrinks back
// but never below minimumWidth.
void TfrmTalk::SetHistoryVisible(bool visible)
{
    if (visible == HistoryVisible()) return;
    const int delta = kHistoryPaneWidth - kSidePaneWidth;
    if (visible) {
        sidePane_->hide();
        history_->show();
        resize(width() + delta, height());
        // Today's history is loaded each time the pane opens.
        history_->LoadDay(QDate::currentDate());
    } else {
        history_->hide();
        sidePane_->show();
        resize(std::max(minimumWidth(), width() - delta), height());
    }
    // Keeps the pane's history toggle in step when this is called from elsewhere.
    pane_->SetHistoryChecked(visible);
}

QDate TfrmTalk::HistoryDay() const { return history_->Day(); }
void TfrmTalk::LoadHistoryDay(const QDate& day) { history_->LoadDay(day); }
int TfrmTalk::HistoryPageCount() const { return history_->PageCount(); }
int TfrmTalk::HistoryPage() const { return history_->Page(); }
QString TfrmTalk::HistoryLabel() const { return history_->PageLabel()->text(); }
void TfrmTalk::ShowHistoryPage(int page) { history_->ShowPage(page); }
TMessageView* TfrmTalk::HistoryView() const { return history_->View(); }
QString TfrmTalk::ClickedPicture() const { return pane_->ClickedPicture(); }
int TfrmTalk::SendType() const { return pane_->SendType(); }
bool TfrmTalk::ShakeLocked() const { return core_.Shakes().Locked(key_); }
QWidget* TfrmTalk::ComposeArea() const { return pane_->ComposeArea(); }

// ---- window ------------------------------------------------------------------------------

void TfrmTalk::showEvent(QShowEvent* event)
{
    // Only the first show moves focus to the compose box and emits firstShown.
    QWidget::showEvent(event);
    if (shownOnce_) return;
    shownOnce_ = true;
    compose_->setFocus();
    emit firstShown(key_);
}

void TfrmTalk::closeEvent(QCloseEvent* event)
{
    // The receive pane's confirmation comes first, then the remote-assistance question. Either
    // refusal ignores the close before anything is saved or torn down.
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
        // The assistance session is ended only after the user has agreed.
        r->End();
    }
    // The colleague's entry keeps the waiting and received rows for the next window.
    recvPane_->SaveLists();
    // Picture downloads for this conversation stop with the window.
    pane_->Pictures().Abort();
    hint_->HideHint();
    // The face picker is hidden only when it is currently inserting into this window's compose
    // box.
    if (TFrmFace* picker = pane_->FacePicker(); picker->Target() == compose_ && picker->isVisible()) picker->hide();
    // closed is emitted while the window still exists, before the base handling.
    emit closed(key_);
    QWidget::closeEvent(event);
}

void TfrmTalk::AskRemoteAssistance()
{
    TRemoteAssist* r = core_.Remote();
    if (!r) return;
    // Self and Busy are explained to the user, Unknown is only logged, and Sent needs nothing
    // further.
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
    // mine means an active session with this partner in which this side shares. Control can be
    // asked only during the Viewing stage, and the cancel button replaces it once control is held.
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
    // Index 0 to 3 follows this order; any other value gives null.
    QToolButton* const buttons[] = {btnLongHelp_, btnCancelHelp_, btnControl_, btnCancelControl_};
    return which >= 0 && which < 4 ? buttons[which] : nullptr;
}

void TfrmTalk::keyPressEvent(QKeyEvent* event)
{
    // Escape pressed anywhere inside the window (and left over by the control
    // that had it) closes the window.
    if (event->key() == Qt::Key_Escape) {
        // The key is accepted so it does not travel on to the parent.
        event->accept();
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool TfrmTalk::eventFilter(QObject* watched, QEvent* event)
{
    // A show or hide of the send pane's progress bar re-decides whether the send panel is visible.
    if (watched == sendPane_->ProgressBar()
        && (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent))
        updateSendPanel();
    // A press anywhere removes the filter once the hint is already gone. While the hint is up,
    // only a press inside this window hides it, and presses in other windows leave both the hint
    // and the filter in place.
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        // Any press inside the window takes the hint away.
        if (!hint_->isVisible()) {
            qApp->removeEventFilter(this);
        } else if (static_cast<QWidget*>(watched)->window() == this) {
            hint_->HideHint();
            qApp->removeEventFilter(this);
        }
    }
    // The event is always passed on; the filter never consumes it.
    return QWidget::eventFilter(watched, event);
}

void TfrmTalk::updateSendPanel()
{
    // The list shows only while it has items; the panel shows while either the list or the
    // progress bar is visible.
    const bool listed = sendPane_->Count() > 0;
    sendPane_->List()->setVisible(listed);
    pnlSendFile_->setVisible(listed || !sendPane_->ProgressBar()->isHidden());
}

bool TfrmTalk::DetailsVisible() const { return !pnlSelfInfo_->isHidden(); }

bool TfrmTalk::HasFilesToReceive() const
{
    // Anything in the waiting list, or a transfer in progress, counts as files to receive.
    return recvPane_->Busy() || recvPane_->WaitingList()->topLevelItemCount() > 0;
}

QAbstractButton* TfrmTalk::SendButton() const { return pane_->SendButton(); }
QAbstractButton* TfrmTalk::ShakeButton() const { return btnShake_; }
QAbstractButton* TfrmTalk::HistoryButton(int which) const { return history_->PageButton(which); }
QList<QAction*> TfrmTalk::SendModeActions() const { return pane_->SendModeActions(); }

} // namespace qem
