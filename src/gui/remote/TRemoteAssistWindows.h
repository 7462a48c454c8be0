// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TRemoteAssistWindows: remote assistance on the desktop. Joins the service
// (TRemoteAssist) to the windows: the viewing side's questions are asked outside
// the message handler, in the colleague's chat window brought to the front; an
// accepted request opens the remote assistance window (TfrmLongControl); the
// service's notices appear in the open chat window. On the sharing side it lends
// the service the screen grab (8 bits per pixel) and the input replay (XTEST on
// X11; on Wayland the compositor's virtual devices or the RemoteDesktop portal).
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class QImage;
class QWidget;

namespace qem {

class TChatWindows;
class TQemCore;
class TfrmLongControl;

namespace platform {
class TInputInjector;
}

class TRemoteAssistWindows : public QObject {
    Q_OBJECT
public:
    TRemoteAssistWindows(TQemCore& core, TChatWindows& chats, QObject* parent = nullptr);
    ~TRemoteAssistWindows() override;

    // The sharing side's screen and input: frames from the primary screen, input
    // replayed on display (empty: the program's own desktop, X11 or Wayland). False
    // when input cannot be replayed there (no XTEST; a Wayland desktop with neither
    // virtual input devices nor a RemoteDesktop portal); sharing still works, and
    // control granted is taken back with the reason sent to the colleague.
    bool UseDesktop(const QString& display = {});

    TfrmLongControl& ControlWindow();

private:
    void askAssistance(const QByteArray& key);
    void askControl(const QByteArray& key);
    QString nameOf(const QByteArray& key) const;
    // Takes granted control back, tells the colleague why and notes it here.
    void refuseControl(const QByteArray& key, const QString& why);

    TQemCore& core_;
    // The chat windows go before the core at exit (its last notices find none).
    QPointer<TChatWindows> chats_;
    std::unique_ptr<TfrmLongControl> control_;
    // tmrShowMsg: the questions are asked after the message handler returned.
    QTimer tmrShowMsg_;
    QList<QPair<QByteArray, bool>> questions_;   // key, about control
    std::shared_ptr<platform::TInputInjector> injector_;
    bool controlImpossible_ = false;  // UseDesktop found no way to replay input
};

// The primary screen as the picture stream sends it: a bitmap file image of 8
// bits per pixel. Empty when the screen cannot be read (logged once).
QByteArray CaptureScreenFrame();
// A screen picture as the picture stream sends it.
QByteArray EncodeScreenFrame(const QImage& screen);

} // namespace qem
