// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/remote/TfrmLongControl.h"

#include "platform/Logging.h"
#include "base/app/TQemCore.h"
#include "base/remote/TRemoteAssist.h"
#include "gui/remote/RemoteIcons.h"
#include "gui/remote/TFrmRemote.h"
#include "gui/remote/TFrmShowRemote.h"
#include "gui/widgets/TPrompt.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace qem {

TfrmLongControl::TfrmLongControl(TQemCore& core, QWidget* parent) : QWidget(parent, Qt::Window), core_(core)
{
    setObjectName(QStringLiteral("TfrmLongControl"));
    setWindowTitle(QStringLiteral("远程协助"));
    resize(1024, 720);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    pnlToolBar_ = new QWidget(this);
    pnlToolBar_->setObjectName(QStringLiteral("pnlToolBar"));
    pnlToolBar_->setAttribute(Qt::WA_StyledBackground);
    pnlToolBar_->setStyleSheet(QStringLiteral(
        "#pnlToolBar { background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #E8F1FB, stop:1 #C4D8F0);"
        " border-bottom: 1px solid #8DB2E3; }"));
    auto* tools = new QHBoxLayout(pnlToolBar_);
    tools->setContentsMargins(6, 2, 6, 2);
    tools->setSpacing(4);
    btnCancelHelp_ = new QToolButton(pnlToolBar_);
    btnCancelHelp_->setObjectName(QStringLiteral("btnCancelHelp"));
    btnCancelHelp_->setIcon(StopIcon(QStringLiteral("remote-assist")));
    btnCancelHelp_->setIconSize(QSize(24, 24));
    btnCancelHelp_->setToolTip(QStringLiteral("退出远程协助"));
    btnCancelHelp_->setText(QStringLiteral("退出远程协助"));
    btnCancelControl_ = new QToolButton(pnlToolBar_);
    btnCancelControl_->setObjectName(QStringLiteral("btnCancelControl"));
    btnCancelControl_->setIcon(StopIcon(QStringLiteral("remote-control")));
    btnCancelControl_->setIconSize(QSize(24, 24));
    btnCancelControl_->setToolTip(QStringLiteral("退出控制"));
    btnCancelControl_->setText(QStringLiteral("退出控制"));
    for (QToolButton* b : {btnCancelHelp_, btnCancelControl_}) {
        b->setAutoRaise(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        tools->addWidget(b);
    }
    tools->addStretch(1);
    layout->addWidget(pnlToolBar_);

    pnlImage_ = new QWidget(this);
    pnlImage_->setObjectName(QStringLiteral("pnlImage"));
    auto* image = new QVBoxLayout(pnlImage_);
    image->setContentsMargins(0, 0, 0, 0);
    viewer_ = new TFrmShowRemote(pnlImage_);
    image->addWidget(viewer_);
    layout->addWidget(pnlImage_, 1);
    enableControl(false);

    TRemoteAssist* remote = core_.Remote();
    connect(btnCancelHelp_, &QToolButton::clicked, this, &QWidget::close);
    connect(btnCancelControl_, &QToolButton::clicked, this, [remote] {
        if (remote) remote->GiveUpControl();
    });
    if (!remote) return;
    connect(remote, &TRemoteAssist::frameReceived, this, [this](const QByteArray& bitmap) {
        if (isVisible()) viewer_->ShowFrame(bitmap);
    });
    connect(remote, &TRemoteAssist::controlOnChanged, this, &TfrmLongControl::enableControl);

    // The viewer's actions become input events while control is on.
    TFrmRemote* picture = viewer_->PictureWindow();
    using E = TRemoteInputEvent;
    auto button = [](int b) { return b == TFrmRemote::Right ? E::Button::Right : b == TFrmRemote::Middle ? E::Button::Middle : E::Button::Left; };
    connect(picture, &TFrmRemote::remoteMouseDown, this, [remote, button](int b, const QPoint& at) {
        remote->SendInput(E{E::Kind::MouseDown, button(b), at.x(), at.y(), 0});
    });
    connect(picture, &TFrmRemote::remoteMouseUp, this, [remote, button](int b, const QPoint& at) {
        remote->SendInput(E{E::Kind::MouseUp, button(b), at.x(), at.y(), 0});
    });
    connect(picture, &TFrmRemote::remoteMouseMove, this, [remote](const QPoint& at) {
        remote->SendInput(E{E::Kind::MouseMove, E::Button::Left, at.x(), at.y(), 0});
    });
    connect(picture, &TFrmRemote::remoteKeyDown, this, [remote](quint8 vk) {
        remote->SendInput(E{E::Kind::KeyDown, E::Button::Left, 0, 0, vk});
    });
    connect(picture, &TFrmRemote::remoteKeyUp, this, [remote](quint8 vk) {
        remote->SendInput(E{E::Kind::KeyUp, E::Button::Left, 0, 0, vk});
    });
}

TfrmLongControl::~TfrmLongControl()
{
    if (grabbed_) viewer_->PictureWindow()->releaseKeyboard();
}

void TfrmLongControl::Open(const QByteArray& peerKey, const QString& peerName)
{
    peer_ = peerKey;
    setWindowTitle(QStringLiteral("与 ") + peerName + QStringLiteral(" 远程中..."));
    viewer_->SetControlCursor(false);
    enableControl(false);
    askOnClose_ = true;
    showMaximized();
    raise();
    activateWindow();
}

void TfrmLongControl::CloseWithoutAsking()
{
    askOnClose_ = false;
    close();
}

void TfrmLongControl::closeEvent(QCloseEvent* event)
{
    TRemoteAssist* remote = core_.Remote();
    if (askOnClose_ && remote && remote->Viewing()
        && !prompt::Ask(this, QStringLiteral("您正在远程协助，关闭将终止远程协助，确定关闭？"))) {
        event->ignore();
        return;
    }
    askOnClose_ = false;
    enableControl(false);
    // Always tells the other side, also when it was the one that stopped.
    if (remote) remote->StopViewing();
    event->accept();
}

void TfrmLongControl::enableControl(bool on)
{
    btnCancelControl_->setEnabled(on);
    viewer_->SetControlCursor(on);
    updateGrab();
}

void TfrmLongControl::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange) updateGrab();
}

void TfrmLongControl::updateGrab()
{
    TRemoteAssist* remote = core_.Remote();
    const bool want = remote && remote->ControlOn() && isVisible() && isActiveWindow();
    if (want == grabbed_) return;
    grabbed_ = want;
    if (want) viewer_->PictureWindow()->grabKeyboard();
    else viewer_->PictureWindow()->releaseKeyboard();
    qCDebug(lcGui) << "remote assistance keyboard grab" << (want ? "on" : "off");
}

} // namespace qem
