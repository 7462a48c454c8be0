// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TfrmLongControl: the viewing side's remote assistance window. A window of its
// own with a taskbar button, shown maximised: a tool bar (pnlToolBar) with
// "退出远程协助" (btnCancelHelp) and "退出控制" (btnCancelControl, enabled while
// control is on) above the viewer (pnlImage holding TFrmShowRemote).
//
// It shows the frames the service passes on and, while control is on, turns the
// viewer's mouse and key actions into input events. While control is on and the
// window is the active one, it grabs the keyboard, so that Alt and Super
// combinations reach the remote side instead of the local desktop.
#include <QByteArray>
#include <QWidget>

class QToolButton;

namespace qem {

class TFrmShowRemote;
class TQemCore;

class TfrmLongControl : public QWidget {
    Q_OBJECT
public:
    explicit TfrmLongControl(TQemCore& core, QWidget* parent = nullptr);
    ~TfrmLongControl() override;

    // Viewing started: caption, cursor, shown maximised.
    void Open(const QByteArray& peerKey, const QString& peerName);
    // Closes without the question (the other side stopped, or no frames came).
    void CloseWithoutAsking();

    TFrmShowRemote* Viewer() const { return viewer_; }
    QToolButton* CancelHelpButton() const { return btnCancelHelp_; }
    QToolButton* CancelControlButton() const { return btnCancelControl_; }
    bool KeyboardGrabbed() const { return grabbed_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void enableControl(bool on);
    void updateGrab();

    TQemCore& core_;
    QByteArray peer_;
    bool askOnClose_ = false;
    bool grabbed_ = false;
    QWidget* pnlToolBar_ = nullptr;
    QWidget* pnlImage_ = nullptr;
    QToolButton* btnCancelHelp_ = nullptr;
    QToolButton* btnCancelControl_ = nullptr;
    TFrmShowRemote* viewer_ = nullptr;
};

} // namespace qem
