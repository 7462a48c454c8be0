// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/remote/TRemoteAssist.h"

#include "platform/Logging.h"
#include "base/app/TQemCore.h"
#include "base/net/TUdpObject.h"
#include "base/text/Gbk.h"

using namespace Qt::Literals::StringLiterals;

namespace qem {
// Command words and desktop frames are wired here for the object's whole life; remote input
// reaches it only between Attach and Detach.
TRemoteAssist::TRemoteAssist(TQemCore& core, QObject* parent) : QObject(parent), core_(core)
{
    core_.Dispatcher().Register(TMsgType::RemoteCommand, [this](const TIncoming& in) { onCommand(in); });
    core_.PictureRoutes().Register(PicKindDesktop, [this](const TPicHead& head, const QByteArray& data,
                                                          const QString& ip) { onFrame(head, data, ip); });
    // A precise timer keeps the gap between captured frames close to FrameInterval.
    captureTimer_.setTimerType(Qt::PreciseTimer);
    connect(&captureTimer_, &QTimer::timeout, this, &TRemoteAssist::captureTick);
    connect(&watchTimer_, &QTimer::timeout, this, &TRemoteAssist::watchTick);
}

// Detaching drops the direct connection, so the receive thread cannot call into a destroyed
// object.
TRemoteAssist::~TRemoteAssist() { Detach(); }

void TRemoteAssist::Attach()
{
    // Without an engine nothing is connected and incoming input is never replayed.
    if (TUdpObject* engine = core_.Engine())
        // Replayed on the engine's receive thread: onInput reads only the guarded state.
        inputConnection_ = connect(engine, &TUdpObject::remoteInput, this,
                                   [this](qint32, const QString& ip, const QByteArray& text, const TMsgHead& head) {
                                       // The direct connection runs this on the engine's thread,
                                       // which is why onInput touches only mutex-guarded members.
                                       onInput(ip, text, head);
                                   }, Qt::DirectConnection);
}

void TRemoteAssist::Detach()
{
    disconnect(inputConnection_);
    captureTimer_.stop();
    watchTimer_.stop();
    CaptureFrame = {};
    // onInput copies replayer_ under this lock on the receive thread, so it is cleared under the
    // same lock.
    std::lock_guard lock(mutex_);
    replayer_ = {};
}

void TRemoteAssist::End()
{
    // Picks the single step that ends the current side: a viewer stops viewing, a sharer
    // withdraws, and a viewer still asked declines.
    const TRemoteState s = State();
    if (viewing_) StopViewing();
    else if (role_ == TRole::Sharing) CancelAssistance();
    else if (role_ == TRole::Viewing && s.Stage == TRemoteState::Requested) AnswerAssistance(s.PeerKey, false);
}

TRemoteState TRemoteAssist::State() const
{
    // A copy taken under the lock, since onInput and onFrame read state_ from other threads too.
    std::lock_guard lock(mutex_);
    return state_;
}

QString TRemoteAssist::PeerIp() const
{
    std::lock_guard lock(mutex_);
    return peerIp_;
}

void TRemoteAssist::SetInputReplayer(std::function<void(const TRemoteInputEvent&)> replayer)
{
    std::lock_guard lock(mutex_);
    replayer_ = std::move(replayer);
}

void TRemoteAssist::setState(const QByteArray& key, int stage, bool control)
{
    QString ip;
    // The address is looked up before the lock is taken; an empty or unknown key leaves peerIp_
    // empty.
    if (!key.isEmpty())
        if (TUserObject* user = core_.Users().Find(key)) ip = QString::fromLatin1(user->Info.UserIp);
    {
        std::lock_guard lock(mutex_);
        // State, peer address and, on Idle, the role change under one lock, so onInput never sees
        // them half updated.
        state_.Set(key, stage, control);
        peerIp_ = ip;
        if (stage == TRemoteState::Idle) role_ = TRole::None;
    }
    // Emitted after the lock is released, because slots that call State() would otherwise deadlock
    // on the non-recursive mutex.
    emit stateChanged();
}

void TRemoteAssist::setRole(TRole role)
{
    std::lock_guard lock(mutex_);
    role_ = role;
}

QByteArray TRemoteAssist::nameOf(const QByteArray& key) const
{
    TUserObject* user = core_.Users().Find(key);
    // Falls back to the key itself for an unknown user.
    return user ? user->Info.UserName : key;
}

void TRemoteAssist::sendCommand(const QString& ip, const QByteArray& word, quint8 packing)
{
    TMessage m;
    m.Head = core_.BuildHead(TMsgType::RemoteCommand);
    m.Text = word;
    core_.SendMessage(ip, {}, m, packing);
}

void TRemoteAssist::addNotice(const QByteArray& key, const QByteArray& text)
{
    core_.Conversations().StoreNotice(key, text);
    emit notice(key, text);
}

// ---- sharing side ---------------------------------------------------------------------------

TRemoteAssist::TAsk TRemoteAssist::AskAssistance(const QByteArray& key)
{
    // Checks run in this order: asking oneself, an assistance already under way, then an unknown
    // key.
    if (key == core_.LocalKey()) return TAsk::Self;
    if (State().Active()) return TAsk::Busy;
    TUserObject* user = core_.Users().Find(key);
    if (!user) return TAsk::Unknown;
    sendCommand(QString::fromLatin1(user->Info.UserIp), "LongHelp");
    addNotice(key, UnicodeToGbk(u"你向 "_s) + user->Info.UserName + UnicodeToGbk(u" 申请了远程协助。"_s));
    // The role is set before setState emits stateChanged, so listeners already see the sharing
    // side.
    setRole(TRole::Sharing);
    setState(key, TRemoteState::Requested, false);
    return TAsk::Sent;
}

void TRemoteAssist::CancelAssistance()
{
    const TRemoteState s = State();
    // Only the side that asked for assistance may cancel it.
    if (!s.Active() || role_ != TRole::Sharing) return;
    sendCommand(PeerIp(), "StopSendLongHelp");
    addNotice(s.PeerKey, UnicodeToGbk(u"你中断了远程协助。"_s));
    stopSharing();
}

bool TRemoteAssist::AskControl()
{
    const TRemoteState s = State();
    // Control may be asked only by the sharing side once the viewer is watching.
    if (role_ != TRole::Sharing || s.Stage != TRemoteState::Viewing) return false;
    sendCommand(PeerIp(), "PutControl");
    addNotice(s.PeerKey, UnicodeToGbk(u"你向 "_s) + nameOf(s.PeerKey) + UnicodeToGbk(u" 申请了远程控制。"_s));
    // Control set to true marks the request as pending; the OKControl and StopSendControl handlers
    // require it.
    setState(s.PeerKey, TRemoteState::ControlRequested, true);
    return true;
}

bool TRemoteAssist::WithdrawControl()
{
    const TRemoteState s = State();
    if (role_ != TRole::Sharing || !s.Control) return false;
    sendCommand(PeerIp(), "StopSendControl");
    addNotice(s.PeerKey, UnicodeToGbk(u"你停止了远程控制。"_s));
    setState(s.PeerKey, TRemoteState::Viewing, false);
    emit controlEnded(s.PeerKey);
    return true;
}

void TRemoteAssist::startSharing()
{
    const QByteArray key = State().PeerKey;
    addNotice(key, UnicodeToGbk(u"对方可以看到你的桌面了。"_s));
    captureTimer_.start(FrameInterval);
    emit sharingStarted(key);
    // The first frame goes out at once instead of one interval later.
    captureTick();   // the first frame at once
}

void TRemoteAssist::stopSharing()
{
    const QByteArray key = State().PeerKey;
    captureTimer_.stop();
    setIdle();
    emit sharingStopped(key);
}

void TRemoteAssist::captureTick()
{
    // Without a capture function, and for an empty capture, the tick sends nothing.
    if (!CaptureFrame) return;
    const QByteArray frame = CaptureFrame();
    if (frame.isEmpty()) return;
    TPicHead head;
    head.PicKind = PicKindDesktop;
    head.PicKey = core_.LocalKey();
    // Only frames that SendPicture reports as sent are counted.
    if (core_.SendPicture(PeerIp(), head, frame)) ++framesSent_;
}

void TRemoteAssist::onInput(const QString& sourceIp, const QByteArray& text, const TMsgHead& head)
{
    std::function<void(const TRemoteInputEvent&)> replayer;
    {
        std::lock_guard lock(mutex_);
        // Input is replayed only while control is granted on the sharing side and both the sender
        // key and the source address match the peer.
        const bool fromPeer = state_.Control && state_.Stage == TRemoteState::UnderControl
            && role_ == TRole::Sharing && head.SenderMac == state_.PeerKey && sourceIp == peerIp_;
        if (!fromPeer) {
            const quint64 n = ++inputDropped_;
            if (IsReportedCount(n))
                qCWarning(lcNet) << "remote input from" << sourceIp << "dropped: not the controlling peer;" << n
                                 << "such so far";
            return;
        }
        // The replayer is copied so it can run outside the lock and a slow replay never blocks the
        // GUI thread's state reads.
        replayer = replayer_;
    }
    // Parsed only after the sender checks; malformed text is counted as dropped but not logged.
    const std::optional<TRemoteInputEvent> event = ParseRemoteInput(text);
    if (!event) {
        ++inputDropped_;
        return;
    }
    // Without a replayer the event is still counted as replayed and reported.
    if (replayer) replayer(*event);
    ++inputReplayed_;
    emit inputTaken(text);
}

// ---- viewing side ---------------------------------------------------------------------------

bool TRemoteAssist::AnswerAssistance(const QByteArray& key, bool accept)
{
    const TRemoteState s = State();
    // The requester may have withdrawn (or another assistance begun) meanwhile.
    if (role_ != TRole::Viewing || s.PeerKey != key || s.Stage != TRemoteState::Requested) return false;
    if (!accept) {
        addNotice(key, UnicodeToGbk(u"你拒绝对方远程请求。"_s));
        sendCommand(PeerIp(), "CancelLongHelp");
        // Refusing leaves the viewing flag false, so End and onFrame treat the session as over.
        viewing_ = false;
        setIdle();
        return true;
    }
    addNotice(key, UnicodeToGbk(u"开始显示对方桌面。"_s));
    sendCommand(PeerIp(), "OKLongHelp");
    viewing_ = true;
    framesReceived_ = 0;
    setState(key, TRemoteState::Viewing, false);
    // The frame watch counts from acceptance, giving the sharer FrameWatch to send its first
    // frame.
    lastFrame_.start();
    // Ticks come every second, or every FrameWatch when that is shorter: a 500 ms watch ticks
    // every 500 ms.
    watchTimer_.start(std::min<std::chrono::milliseconds>(std::chrono::milliseconds(1000), FrameWatch));
    emit viewingStarted(key);
    return true;
}

bool TRemoteAssist::AnswerControl(const QByteArray& key, bool accept)
{
    const TRemoteState s = State();
    // The answer must concern the current peer while a session is active.
    if (role_ != TRole::Viewing || s.PeerKey != key || !s.Active()) return false;
    if (!accept) {
        sendCommand(PeerIp(), "CancelControl");
        addNotice(key, UnicodeToGbk(u"你拒绝对方控制请求。"_s));
        return true;
    }
    // Control already false means the peer withdrew its request before this answer.
    if (!s.Control) {
        addNotice(key, UnicodeToGbk(u"对方已取消远程控制。"_s));
        return false;
    }
    addNotice(key, UnicodeToGbk(u"开始控制对方桌面。"_s));
    sendCommand(PeerIp(), "OKControl");
    setControlOn(true);
    return true;
}

bool TRemoteAssist::GiveUpControl()
{
    const TRemoteState s = State();
    // controlOn_ becomes true only after an accepted control request.
    if (role_ != TRole::Viewing || !controlOn_) return false;
    sendCommand(PeerIp(), "StopControl");
    setControlOn(false);
    addNotice(s.PeerKey, UnicodeToGbk(u"你停止了控制"_s));
    setState(s.PeerKey, TRemoteState::Viewing, false);
    return true;
}

void TRemoteAssist::StopViewing() { endViewing(TViewEnd::Closed); }

void TRemoteAssist::endViewing(TViewEnd why)
{
    // A second call does nothing, so the watch and a peer's stop cannot end the session twice.
    if (!viewing_) return;
    const TRemoteState s = State();
    sendCommand(PeerIp(), "StopRecLongHelp");
    addNotice(s.PeerKey, UnicodeToGbk(u"终止了与 "_s) + nameOf(s.PeerKey) + UnicodeToGbk(u" 的远程"_s));
    viewing_ = false;
    watchTimer_.stop();
    setControlOn(false);
    setIdle();
    emit viewingEnded(s.PeerKey, why);
}

bool TRemoteAssist::SendInput(const TRemoteInputEvent& event)
{
    // Input goes out only while viewing with control granted.
    if (!controlOn_ || !viewing_) return false;
    TMessage m;
    m.Head = core_.BuildHead(TMsgType::RemoteInput);
    m.Text = FormatRemoteInput(event);
    core_.SendMessage(PeerIp(), {}, m, 0);
    return true;
}

void TRemoteAssist::setControlOn(bool on)
{
    if (controlOn_ == on) return;
    controlOn_ = on;
    emit controlOnChanged(on);
}

void TRemoteAssist::watchTick()
{
    // Viewing may have ended elsewhere, and the timer is stopped here.
    if (!viewing_) {
        watchTimer_.stop();
        return;
    }
    // elapsed() counts from acceptance or from the last frame received.
    if (lastFrame_.elapsed() < FrameWatch.count()) return;
    qCWarning(lcNet) << "remote assistance: no frame from" << PeerIp() << "for" << lastFrame_.elapsed() << "ms";
    endViewing(TViewEnd::NoFrames);
}

void TRemoteAssist::onFrame(const TPicHead& head, const QByteArray& data, const QString& sourceIp)
{
    // Frames are taken only while viewing, and only from the peer's address carrying the peer's
    // key.
    if (!viewing_) return;
    {
        std::lock_guard lock(mutex_);
        if (sourceIp != peerIp_ || head.PicKey != state_.PeerKey) return;
    }
    // Each accepted frame restarts the watch countdown.
    lastFrame_.start();
    ++framesReceived_;
    emit frameReceived(data);
}

// ---- command words ----------------------------------------------------------------------------

void TRemoteAssist::onCommand(const TIncoming& in)
{
    // The copy's own messages are ignored.
    if (in.Own) return;
    const TMsgHead& head = in.Message.Head;
    const QByteArray& key = head.SenderMac;
    // A sender that TouchSender refuses is dropped without even reporting the word.
    if (!core_.Presence().TouchSender(key, in.SourceIp)) return;
    const QByteArray& word = in.Message.Text;
    const TRemoteState s = State();
    const QByteArray name = head.SenderName.isEmpty() ? nameOf(key) : head.SenderName;
    // Every word except LongHelp must come from the current peer of an active session; anything
    // else falls through as not taken.
    const bool fromPeer = s.Active() && s.PeerKey == key;
    const bool sharing = fromPeer && role_ == TRole::Sharing;
    const bool viewingSide = fromPeer && role_ == TRole::Viewing;
    bool taken = true;

    // A request from anyone: while busy, the answer is ILongHelpQem with packing 1; otherwise this
    // copy becomes the viewing side.
    if (word == "LongHelp") {
        if (s.Active()) {
            sendCommand(in.SourceIp, "ILongHelpQem", 1);
        } else {
            addNotice(key, name + UnicodeToGbk(u" 向你发来了远程协助申请。"_s));
            setRole(TRole::Viewing);
            setState(key, TRemoteState::Requested, false);
            emit assistanceRequested(key);
        }
    } else if (word == "OKLongHelp" && sharing && s.Stage == TRemoteState::Requested) {
        // Accepted only while the request is still pending, so a late or repeated OKLongHelp does
        // not restart sharing.
        addNotice(key, name + UnicodeToGbk(u" 同意了你远程协助申请。"_s));
        setState(key, TRemoteState::Viewing, false);
        startSharing();
    } else if (word == "CancelLongHelp" && sharing) {
        addNotice(key, name + UnicodeToGbk(u" 拒绝了你远程协助申请。"_s));
        stopSharing();
    } else if (word == "StopRecLongHelp" && sharing) {
        addNotice(key, name + UnicodeToGbk(u" 停止了与你的远程协助。"_s));
        stopSharing();
    } else if (word == "ILongHelpQem" && sharing) {
        // The request stays until the user withdraws it.
        addNotice(key, name + UnicodeToGbk(u" 正在远程，拒绝了你的远程申请。"_s));
    } else if (word == "OKControl" && sharing && s.Control) {
        addNotice(key, name + UnicodeToGbk(u" 同意了你的控制申请。"_s));
        // Reached only after AskControl set Control, so an unrequested OKControl is ignored.
        setState(key, TRemoteState::UnderControl, true);
        emit controlGranted(key);
    } else if ((word == "CancelControl" || word == "StopControl") && sharing && s.Control) {
        addNotice(key,
                  name
                      + (word == "CancelControl" ? UnicodeToGbk(u" 拒绝了你的控制申请。"_s)
                                                 : UnicodeToGbk(u" 停止了控制。"_s)));
        // Refusal and stopping both return the sharer to plain viewing with Control cleared.
        setState(key, TRemoteState::Viewing, false);
        emit controlEnded(key);
    } else if (word == "PutControl" && viewingSide && viewing_) {
        addNotice(key, name + UnicodeToGbk(u" 向你发来了远程控制申请。"_s));
        // Control set to true records the pending request that AnswerControl later checks.
        setState(key, TRemoteState::ControlRequested, true);
        emit controlRequested(key);
    } else if (word == "StopSendControl" && viewingSide && s.Control) {
        addNotice(key, name + UnicodeToGbk(u" 停止了控制。"_s));
        // The viewer's input is switched off before the stage drops back to viewing.
        setControlOn(false);
        setState(key, TRemoteState::Viewing, false);
    } else if (word == "StopSendLongHelp" && viewingSide) {
        addNotice(key, name + UnicodeToGbk(u" 停止了与你的远程协助。"_s));
        // A request never accepted has no viewing to end, and only the state goes idle.
        if (viewing_) endViewing(TViewEnd::PeerStopped);
        else setIdle();
    } else {
        // An unknown word, or one that does not fit the current side and stage.
        taken = false;
    }
    // Every word that passes the sender check is reported, with whether it changed anything.
    emit commandReceived(key, word, taken);
}

} // namespace qem
