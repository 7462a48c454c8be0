// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TRemoteAssist: remote assistance. A user who needs help shows the desktop to a
// colleague (the sharing side: its screen is captured and sent on the picture
// stream twice a second) and may let the colleague work mouse and keyboard (the
// viewing side sends input events, the sharing side replays them). Both sides
// negotiate with command words (RemoteCommand); input events travel as
// RemoteInput and are taken on the messaging engine's receive thread.
//
// Every step is written as a stored notice of the conversation with the peer and
// announced with `notice`; questions the user must answer are signals
// (`assistanceRequested`, `controlRequested`) answered through AnswerAssistance /
// AnswerControl. Windows and qemctl drive both sides through the same calls.
//
// Input is replayed only while control is granted (stage UnderControl), and only
// when it comes from the peer's key and the peer's address. Frames are taken only
// from the peer being viewed, and only while viewing.
#include "base/remote/RemoteInput.h"
#include "base/remote/TRemoteState.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

namespace qem {

class TQemCore;
struct TIncoming;
struct TMsgHead;
struct TPicHead;

class TRemoteAssist : public QObject {
    Q_OBJECT
    // Which side this copy is on: words meant for the other side are ignored.
    enum class TRole { None, Sharing, Viewing };

public:
    // Why a request for assistance was not sent.
    enum class TAsk { Sent, Self, Busy, Unknown };
    // Why viewing ended.
    enum class TViewEnd { Closed, PeerStopped, NoFrames };

    explicit TRemoteAssist(TQemCore& core, QObject* parent = nullptr);
    ~TRemoteAssist() override;

    // Connects to the endpoints (made by the core before this).
    void Attach();
    // Stops sharing and forgets the hooks (the core's close).
    void Detach();
    // Ends whatever this copy takes part in, telling the peer: viewing stops, sharing
    // is cancelled, a question still open is answered no (a closing chat window, the
    // program's end).
    void End();

    TRemoteState State() const;
    QString PeerIp() const;
    bool Viewing() const { return viewing_; }
    bool ControlOn() const { return controlOn_; }
    bool Sharing() const { return captureTimer_.isActive(); }
    // This copy asked for the assistance (it shows its desktop).
    bool SharingSide() const { return role_ == TRole::Sharing; }

    // ---- sharing side ---------------------------------------------------------------------
    // "LongHelp" to a colleague. Refused for the own key, while already taking part
    // in one, or for an unknown key.
    TAsk AskAssistance(const QByteArray& key);
    // "StopSendLongHelp": the sharing side ends it (its button, or closing the chat window).
    void CancelAssistance();
    // "PutControl": false when not viewed yet.
    bool AskControl();
    // "StopSendControl": control asked for or granted is taken back.
    bool WithdrawControl();

    // The screen as a bitmap file image (8 bits per pixel), taken twice a second
    // while sharing; empty: nothing is sent this time. Set by the desktop program
    // (the platform's screen grab) or qemctl (a test picture).
    std::function<QByteArray()> CaptureFrame;
    std::chrono::milliseconds FrameInterval{500};
    quint64 FramesSent() const { return framesSent_; }

    // Called on the messaging engine's receive thread for every input event that
    // may be replayed. May be set at any time.
    void SetInputReplayer(std::function<void(const TRemoteInputEvent&)> replayer);

    // ---- viewing side ---------------------------------------------------------------------
    // The answer to `assistanceRequested`. Yes starts viewing only while the request
    // still stands (false otherwise: the requester withdrew).
    bool AnswerAssistance(const QByteArray& key, bool accept);
    // The answer to `controlRequested`. Yes takes control only while it is still
    // asked for (otherwise the notice says the other side withdrew).
    bool AnswerControl(const QByteArray& key, bool accept);
    // "StopControl": the viewer gives control up.
    bool GiveUpControl();
    // The viewer closed: "StopRecLongHelp" (always, while viewing), then idle.
    void StopViewing();
    // Sends an input event to the sharing side; only while control is on.
    bool SendInput(const TRemoteInputEvent& event);
    // No frame for this long ends viewing (checked every second).
    std::chrono::milliseconds FrameWatch{5000};
    quint64 FramesReceived() const { return framesReceived_; }

    // Counts of the input events of a session (sharing side), for diagnostics and tests.
    quint64 InputReplayed() const { return inputReplayed_.load(); }
    quint64 InputDropped() const { return inputDropped_.load(); }

signals:
    // A notice line (GBK) was stored for the conversation with key.
    void notice(const QByteArray& key, const QByteArray& text);
    // A command word arrived from a known user; taken: it fitted the state.
    void commandReceived(const QByteArray& key, const QByteArray& word, bool taken);
    void stateChanged();
    // Questions for the viewing side's user.
    void assistanceRequested(const QByteArray& key);
    void controlRequested(const QByteArray& key);
    // Sharing side.
    void sharingStarted(const QByteArray& key);
    void sharingStopped(const QByteArray& key);
    void controlGranted(const QByteArray& key);
    void controlEnded(const QByteArray& key);
    // Viewing side.
    void viewingStarted(const QByteArray& key);
    void viewingEnded(const QByteArray& key, qem::TRemoteAssist::TViewEnd why);
    void controlOnChanged(bool on);
    // A frame of the peer being viewed (a bitmap file image).
    void frameReceived(const QByteArray& bitmap);
    // The sharing side took an input event (after it was replayed); queued from the engine thread.
    void inputTaken(const QByteArray& text);

private:
    void onCommand(const TIncoming& in);
    void onInput(const QString& sourceIp, const QByteArray& text, const TMsgHead& head);
    void onFrame(const TPicHead& head, const QByteArray& data, const QString& sourceIp);
    void setState(const QByteArray& key, int stage, bool control);
    void setIdle() { setState({}, TRemoteState::Idle, false); }
    void sendCommand(const QString& ip, const QByteArray& word, quint8 packing = 0);
    void addNotice(const QByteArray& key, const QByteArray& text);
    QByteArray nameOf(const QByteArray& key) const;
    void startSharing();
    void stopSharing();
    void captureTick();
    void setControlOn(bool on);
    void watchTick();
    void endViewing(TViewEnd why);
    void setRole(TRole role);   // written under the lock, read by the engine's thread

    TQemCore& core_;
    // Read by the engine's receive thread: guarded.
    mutable std::mutex mutex_;
    TRemoteState state_;
    QString peerIp_;
    TRole role_ = TRole::None;
    std::function<void(const TRemoteInputEvent&)> replayer_;
    std::atomic<quint64> inputReplayed_{0};
    std::atomic<quint64> inputDropped_{0};

    bool viewing_ = false;
    bool controlOn_ = false;
    QTimer captureTimer_;
    QTimer watchTimer_;
    QElapsedTimer lastFrame_;
    quint64 framesSent_ = 0;
    quint64 framesReceived_ = 0;
    QMetaObject::Connection inputConnection_;
};

} // namespace qem
