// SPDX-License-Identifier: GPL-3.0-or-later
#include "CtlRemote.h"

#include "base/app/TQemCore.h"
#include "base/net/PicBitmap.h"
#include "base/remote/TRemoteAssist.h"
#include "base/settings/TDesktopMemory.h"
#include "base/text/Gbk.h"
#include "platform/screen/ScreenFrames.h"

#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace qem::ctl {
namespace {

// Keys are shown as their Latin-1 bytes, unlike names and texts, which are converted from GBK.
QString K(const QByteArray& key) { return QString::fromLatin1(key); }

// These are the words the remote-screen event reports for each source. A value outside the enum
// gives an empty string.
QString SourceText(platform::TScreenFrames::TSource source)
{
    using S = platform::TScreenFrames::TSource;
    switch (source) {
    case S::None: return QStringLiteral("none");
    case S::Starting: return QStringLiteral("starting");
    case S::Stream: return QStringLiteral("stream");
    case S::Screenshots: return QStringLiteral("screenshots");
    }
    return {};
}

QString WhyText(TRemoteAssist::TViewEnd why)
{
    switch (why) {
    case TRemoteAssist::TViewEnd::Closed: return QStringLiteral("closed");
    case TRemoteAssist::TViewEnd::PeerStopped: return QStringLiteral("peer-stopped");
    case TRemoteAssist::TViewEnd::NoFrames: return QStringLiteral("no-frames");
    }
    return {};
}

} // namespace

// The picture is built as 32-bit pixels in memory, and EncodeBitmap8 turns it into the 8-bit
// bitmap. The stride handed over is width * 4 bytes.
QByteArray TestFrame(int width, int height, quint32 frameNo)
{
    // The size is computed in size_t so that the largest size Command allows cannot overflow int:
    // 8192 x 8192 is 67,108,864 pixels.
    std::vector<quint32> pixels(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The bands run diagonally, are 32 pixels wide and cycle through six colours. Each
            // frame moves them 8 pixels, so four frames shift them by one band. For pixel (0,0),
            // frame 0 gives (0)/32 % 6 = 0 and frame 4 gives (32)/32 % 6 = 1.
            const quint32 band = quint32(x + y + int(frameNo) * 8) / 32 % 6;
            static const quint32 colours[6] = {0xFF2060A0, 0xFFE0E0E0, 0xFF40A040, 0xFFFFFFFF, 0xFFC04020, 0xFF303030};
            pixels[size_t(y) * size_t(width) + size_t(x)] = colours[band];
        }
    return EncodeBitmap8(reinterpret_cast<const uchar*>(pixels.data()), width, height, qsizetype(width) * 4);
}

// When the core runs without remote assistance, nothing is connected and no CaptureFrame is
// installed. Command then answers every remote command with an error.
CtlRemote::CtlRemote(TQemCore& core, TEmit emitEvent, TEmit emitError)
    : core_(core), emit_(std::move(emitEvent)), error_(std::move(emitError))
{
    TRemoteAssist* r = core_.Remote();
    if (!r) return;
    // This builds the base object that every handler below extends, with only its "event" name
    // set.
    auto ev = [](const char* name) { return QJsonObject{{QStringLiteral("event"), QString::fromLatin1(name)}}; };
    // Each TRemoteAssist signal becomes exactly one JSON line through emit_. The taken flag is
    // passed on unchanged.
    connect(r, &TRemoteAssist::commandReceived, this,
            [this, ev](const QByteArray& key, const QByteArray& word, bool taken) {
                QJsonObject e = ev("remote-command");
                e.insert(QStringLiteral("from"), K(key));
                e.insert(QStringLiteral("word"), QString::fromLatin1(word));
                e.insert(QStringLiteral("taken"), taken);
                emit_(e);
            });
    connect(r, &TRemoteAssist::notice, this, [this, ev](const QByteArray& key, const QByteArray& text) {
        QJsonObject e = ev("remote-notice");
        e.insert(QStringLiteral("key"), K(key));
        // The notice text arrives in GBK and is converted. The key is not converted.
        e.insert(QStringLiteral("text"), GbkToUnicode(text));
        emit_(e);
    });
    // The two questions share the remote-question event and differ only in "about". They are
    // answered with remote-answer and remote-answer-control.
    connect(r, &TRemoteAssist::assistanceRequested, this, [this, ev](const QByteArray& key) {
        QJsonObject e = ev("remote-question");
        e.insert(QStringLiteral("from"), K(key));
        e.insert(QStringLiteral("about"), QStringLiteral("assistance"));
        emit_(e);
    });
    connect(r, &TRemoteAssist::controlRequested, this, [this, ev](const QByteArray& key) {
        QJsonObject e = ev("remote-question");
        e.insert(QStringLiteral("from"), K(key));
        e.insert(QStringLiteral("about"), QStringLiteral("control"));
        emit_(e);
    });
    // This factory gives started and stopped one body. sharing(true) is the handler for
    // sharingStarted and sharing(false) is the one for sharingStopped.
    auto sharing = [this, ev](bool on) {
        return [this, ev, on](const QByteArray& key) {
            QJsonObject e = ev("remote-sharing");
            e.insert(QStringLiteral("peer"), K(key));
            e.insert(QStringLiteral("on"), on);
            emit_(e);
        };
    };
    connect(r, &TRemoteAssist::sharingStarted, this, sharing(true));
    connect(r, &TRemoteAssist::sharingStopped, this, sharing(false));
    // The same factory pattern is used for control being granted and ended, reported as
    // remote-controlled with "on".
    auto controlled = [this, ev](bool on) {
        return [this, ev, on](const QByteArray& key) {
            QJsonObject e = ev("remote-controlled");
            e.insert(QStringLiteral("peer"), K(key));
            e.insert(QStringLiteral("on"), on);
            emit_(e);
        };
    };
    connect(r, &TRemoteAssist::controlGranted, this, controlled(true));
    connect(r, &TRemoteAssist::controlEnded, this, controlled(false));
    connect(r, &TRemoteAssist::viewingStarted, this, [this, ev](const QByteArray& key) {
        QJsonObject e = ev("remote-viewing");
        e.insert(QStringLiteral("peer"), K(key));
        e.insert(QStringLiteral("on"), true);
        emit_(e);
    });
    // Only the ending carries "why": closed, peer-stopped or no-frames.
    connect(r, &TRemoteAssist::viewingEnded, this, [this, ev](const QByteArray& key, TRemoteAssist::TViewEnd why) {
        QJsonObject e = ev("remote-viewing");
        e.insert(QStringLiteral("peer"), K(key));
        e.insert(QStringLiteral("on"), false);
        e.insert(QStringLiteral("why"), WhyText(why));
        emit_(e);
    });
    connect(r, &TRemoteAssist::controlOnChanged, this, [this, ev](bool on) {
        QJsonObject e = ev("remote-control");
        e.insert(QStringLiteral("on"), on);
        emit_(e);
    });
    // The bitmap itself is not passed on. The event carries only its byte size, its dimensions and
    // the running count of frames received.
    connect(r, &TRemoteAssist::frameReceived, this, [this, r, ev](const QByteArray& bitmap) {
        QJsonObject e = ev("remote-frame");
        int w = 0, h = 0;
        // w and h start at 0, so a bitmap whose dimensions are not set by BitmapDimensions reports
        // 0 x 0.
        BitmapDimensions(bitmap, w, h);
        e.insert(QStringLiteral("bytes"), bitmap.size());
        e.insert(QStringLiteral("width"), w);
        e.insert(QStringLiteral("height"), h);
        e.insert(QStringLiteral("count"), qint64(r->FramesReceived()));
        emit_(e);
    });
    connect(r, &TRemoteAssist::inputTaken, this, [this, ev](const QByteArray& text) {
        QJsonObject e = ev("remote-input");
        e.insert(QStringLiteral("text"), QString::fromLatin1(text));
        emit_(e);
    });
    // QEM_REMOTE_FRAME_WATCH_MS: how long the viewing side waits for a frame (not in the usage text).
    bool ok = false;
    // Only a positive integer replaces FrameWatch. A missing, zero, negative or non-numeric value
    // keeps the default that TRemoteAssist has.
    if (const int ms = qEnvironmentVariableIntValue("QEM_REMOTE_FRAME_WATCH_MS", &ok); ok && ms > 0)
        r->FrameWatch = std::chrono::milliseconds(ms);
    // Inside a Wayland desktop the sharing side sends its screen; the desktop's
    // consent to the screen cast is kept for the next time.
    if (platform::WaylandDesktopAround()) {
        TDesktopMemory& memory = core_.DesktopMemory();
        // The token kept from an earlier session is handed to the screen cast so the desktop may
        // skip its question. Each new token is written back below.
        screen_ = std::make_unique<platform::TScreenFrames>(memory.ScreenCastToken());
        connect(screen_.get(), &platform::TScreenFrames::restoreTokenChanged, this,
                [&memory](const QString& token) { memory.RememberScreenCastToken(token); });
        // Every change of source is reported. Once fallen back, the event also carries the reason
        // for the fallback.
        connect(screen_.get(), &platform::TScreenFrames::sourceChanged, this,
                [this, ev](platform::TScreenFrames::TSource source) {
                    QJsonObject e = ev("remote-screen");
                    e.insert(QStringLiteral("source"), SourceText(source));
                    if (const QString why = screen_->FallbackReason(); !why.isEmpty())
                        e.insert(QStringLiteral("why"), why);
                    emit_(e);
                });
    }
    // TRemoteAssist calls this for each frame it sends. An empty array means there is no picture
    // this tick.
    r->CaptureFrame = [this]() -> QByteArray {
        // The frame number grows with every call, so consecutive test frames differ.
        if (testPicture_) return TestFrame(frameWidth_, frameHeight_, frameNo_++);
        // testPicture_ starts true and is set false only by remote-ask when screen_ exists, so
        // screen_ is never null here. The first call starts the screen cast and returns null.
        const QImage screen = screen_->Next();
        if (screen.isNull()) return {};
        // Next() hands back RGB32, which is 4 bytes per pixel. The image's own bytesPerLine is
        // passed because rows may be padded.
        return EncodeBitmap8(screen.constBits(), screen.width(), screen.height(), screen.bytesPerLine());
    };
}

CtlRemote::~CtlRemote()
{
    // The callback captures this, so it is cleared before this object goes away.
    if (TRemoteAssist* r = core_.Remote()) r->CaptureFrame = {};
}

bool CtlRemote::Command(const QString& cmd, const QJsonObject& c)
{
    TRemoteAssist* r = core_.Remote();
    // Without remote assistance every remote command is still answered, as an error. It returns
    // true so the caller does not also report "unknown command".
    if (!r) {
        error_({{QStringLiteral("message"), QStringLiteral("remote assistance is not running")}});
        return true;
    }
    // The target key is upper-cased Latin-1, so a key given in lower case matches too.
    const QByteArray to = c.value(QStringLiteral("to")).toString().toLatin1().toUpper();
    // A missing "accept" means yes.
    const bool accept = c.value(QStringLiteral("accept")).toBool(true);
    auto fail = [this](const QString& message) { error_({{QStringLiteral("message"), message}}); };
    if (cmd == QStringLiteral("remote-ask")) {
        // An absent width or height takes the default, 320 x 240. The range check below applies to
        // both given and default values.
        const int w = c.value(QStringLiteral("width")).toInt(320), h = c.value(QStringLiteral("height")).toInt(240);
        if (w < 1 || h < 1 || w > 8192 || h > 8192) {
            fail(QStringLiteral("the test picture must be 1 to 8192 pixels each way"));
            return true;
        }
        frameWidth_ = w;
        frameHeight_ = h;
        // A size asks for the test picture; without one the desktop's screen where there is one.
        testPicture_ = !screen_ || c.contains(QStringLiteral("width")) || c.contains(QStringLiteral("height"));
        // Every outcome except Sent becomes one error line. An unknown user's key is named in its
        // message.
        switch (r->AskAssistance(to)) {
        case TRemoteAssist::TAsk::Sent: break;
        case TRemoteAssist::TAsk::Self: fail(u"你不能和自己远程。"_s); break;
        case TRemoteAssist::TAsk::Busy: fail(u"你已申请远程协助，不能在申请。"_s); break;
        case TRemoteAssist::TAsk::Unknown: fail(QStringLiteral("unknown user ") + K(to)); break;
        }
    } else if (cmd == QStringLiteral("remote-cancel")) {
        if (!r->State().Active() || !r->SharingSide()) fail(QStringLiteral("not sharing"));
        r->CancelAssistance();
    } else if (cmd == QStringLiteral("remote-ask-control")) {
        if (!r->AskControl()) fail(QStringLiteral("control can be asked for only while being viewed"));
    } else if (cmd == QStringLiteral("remote-withdraw-control")) {
        if (!r->WithdrawControl()) fail(QStringLiteral("control was not asked for"));
    } else if (cmd == QStringLiteral("remote-answer")) {
        // This fails when no request from that key is waiting. The same call accepts or refuses
        // depending on "accept".
        if (!r->AnswerAssistance(to, accept))
            fail(QStringLiteral("no request of ") + K(to) + QStringLiteral(" stands"));
    } else if (cmd == QStringLiteral("remote-answer-control")) {
        if (!r->AnswerControl(to, accept)) fail(QStringLiteral("control was not taken"));
    } else if (cmd == QStringLiteral("remote-give-up-control")) {
        if (!r->GiveUpControl()) fail(QStringLiteral("control is not on"));
    } else if (cmd == QStringLiteral("remote-stop")) {
        if (!r->Viewing()) fail(QStringLiteral("not viewing"));
        r->StopViewing();
    } else if (cmd == QStringLiteral("remote-input")) {
        // An unparsable text is refused before anything is sent. A parsed event still needs
        // control to be on.
        const QByteArray text = c.value(QStringLiteral("text")).toString().toLatin1();
        const std::optional<TRemoteInputEvent> event = ParseRemoteInput(text);
        if (!event) fail(QStringLiteral("not an input event: ") + QString::fromLatin1(text));
        else if (!r->SendInput(*event)) fail(QStringLiteral("control is not on"));
    } else if (cmd == QStringLiteral("remote-state")) {
        // This is a snapshot of the session and the running counters. Each call emits a fresh
        // remote-state line.
        const TRemoteState s = r->State();
        emit_({{QStringLiteral("event"), QStringLiteral("remote-state")},
               {QStringLiteral("peer"), K(s.PeerKey)},
               {QStringLiteral("stage"), s.Stage},
               {QStringLiteral("control"), s.Control},
               {QStringLiteral("viewing"), r->Viewing()},
               {QStringLiteral("control-on"), r->ControlOn()},
               {QStringLiteral("sharing"), r->Sharing()},
               {QStringLiteral("frames-sent"), qint64(r->FramesSent())},
               {QStringLiteral("frames-received"), qint64(r->FramesReceived())},
               {QStringLiteral("input-taken"), qint64(r->InputReplayed())},
               {QStringLiteral("input-dropped"), qint64(r->InputDropped())}});
    } else {
        return false;
    }
    return true;
}

} // namespace qem::ctl
