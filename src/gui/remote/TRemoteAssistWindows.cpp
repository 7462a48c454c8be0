// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/remote/TRemoteAssistWindows.h"

#include "platform/Logging.h"
#include "base/app/TQemCore.h"
#include "base/net/PicBitmap.h"
#include "base/remote/ScreenMapping.h"
#include "base/remote/TRemoteAssist.h"
#include "base/text/Gbk.h"
#include "gui/chat/TChatWindows.h"
#include "gui/chat/TfrmTalk.h"
#include "gui/remote/TfrmLongControl.h"
#include "gui/widgets/TPrompt.h"
#include "platform/desktop/InputInjector.h"
#include "platform/desktop/DisplaySession.h"
#include "platform/screen/ScreenFrames.h"
#include "base/settings/TDesktopMemory.h"
#include "platform/desktop/ScreenGrab.h"
#include "base/chat/TConversations.h"
#include "base/protocol/Records.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <mutex>

namespace qem {

namespace {

// The shared screen as the last frame showed it: the receive thread maps the
// viewer's input with it.
std::mutex sharedScreenMutex;
TScreenMapping sharedScreen;

} // namespace

QByteArray EncodeScreenFrame(const QImage& screen)
{
    QImage picture = screen;
    if (picture.format() != QImage::Format_RGB32 && picture.format() != QImage::Format_ARGB32)
        picture = picture.convertToFormat(QImage::Format_RGB32);
    return EncodeBitmap8(picture.constBits(), picture.width(), picture.height(), picture.bytesPerLine());
}

QByteArray CaptureScreenFrame()
{
    static bool reported = false;
    const platform::TScreenGrab grab = platform::GrabPrimaryScreen();
    if (grab.Picture.isNull()) {
        if (!reported) qCWarning(lcGui) << "remote assistance cannot read the screen:" << grab.Error;
        reported = true;
        return {};
    }
    {
        std::lock_guard lock(sharedScreenMutex);
        sharedScreen = TScreenMapping{grab.Picture.size(), grab.Physical};
    }
    return EncodeScreenFrame(grab.Picture);
}

TRemoteAssistWindows::TRemoteAssistWindows(TQemCore& core, TChatWindows& chats, QObject* parent)
    : QObject(parent), core_(core), chats_(&chats)
{
    TRemoteAssist* remote = core_.Remote();
    if (!remote) return;
    // Notices show at once in the colleague's open window.
    connect(remote, &TRemoteAssist::notice, this, [this](const QByteArray& key, const QByteArray&) {
        if (TfrmTalk* w = chats_ ? chats_->Find(key) : nullptr) w->LoadUnread();
    });
    // The questions are asked once the message handler has returned, and answered
    // later: the user may take a while.
    tmrShowMsg_.setSingleShot(true);
    tmrShowMsg_.setInterval(10);
    connect(&tmrShowMsg_, &QTimer::timeout, this, [this] {
        while (!questions_.isEmpty()) {
            const auto [key, control] = questions_.takeFirst();
            if (control) askControl(key);
            else askAssistance(key);
        }
    });
    connect(remote, &TRemoteAssist::assistanceRequested, this, [this](const QByteArray& key) {
        if (chats_) chats_->Show(key);
        questions_.append({key, false});
        tmrShowMsg_.start();
    });
    connect(remote, &TRemoteAssist::controlRequested, this, [this](const QByteArray& key) {
        questions_.append({key, true});
        tmrShowMsg_.start();
    });
    // Control granted where input cannot be replayed: taken back at once, and the
    // colleague is told why rather than left moving a pointer that does nothing. A
    // desktop that asks its user first (the RemoteDesktop portal) asks now.
    connect(remote, &TRemoteAssist::controlGranted, this, [this](const QByteArray& key) {
        if (controlImpossible_ || !injector_) {
            refuseControl(
                key,
                platform::IsWaylandSession()
                    ? QStringLiteral("（自动回复）我的桌面（Wayland）不允许其他程序模拟鼠标和键盘，无法被远程控制，您仍"
                                     "可以看到我的桌面。")
                    : QStringLiteral(
                        "（自动回复）我的桌面不允许其他程序模拟鼠标和键盘，无法被远程控制，您仍可以看到我的桌面。"));
            return;
        }
        QPointer<TRemoteAssistWindows> self(this);
        injector_->Prepare([self, key](bool ready, const QString& reason) {
            if (ready || !self) return;
            qCWarning(lcGui) << "remote control refused by the desktop:" << reason;
            self->refuseControl(
                key,
                QStringLiteral("（自动回复）我的桌面没有允许模拟鼠标和键盘，无法被远程控制，您仍可以看到我的桌面。"));
        });
    });
    // Nothing stays pressed, and a desktop session opened for control is closed.
    // Sharing may end while under control.
    const auto release = [this] {
        if (injector_) injector_->Release();
    };
    connect(remote, &TRemoteAssist::controlEnded, this, release);
    connect(remote, &TRemoteAssist::sharingStopped, this, release);
    connect(remote, &TRemoteAssist::viewingEnded, this, [this](const QByteArray&, TRemoteAssist::TViewEnd why) {
        if (control_ && control_->isVisible()) control_->CloseWithoutAsking();
        if (why == TRemoteAssist::TViewEnd::NoFrames)
            prompt::TellLater(control_.get(), QStringLiteral("提示"),
                              QStringLiteral("由于网络原因，远程协助将被终止。"), TDlgIcon::Information);
    });
}

void TRemoteAssistWindows::refuseControl(const QByteArray& key, const QString& why)
{
    TRemoteAssist* r = core_.Remote();
    if (!r->WithdrawControl()) return;
    if (core_.Conversations().SendChat(key, UnicodeToGbk(why), BuildFontInfo()) != TSendCheck::Ok)
        qCWarning(lcGui) << "cannot tell the colleague that this desktop cannot be controlled";
    if (!core_.Conversations().StoreNotice(
            key, UnicodeToGbk(QStringLiteral("此桌面不能被远程控制（无法模拟鼠标和键盘），已收回控制。"))))
        qCWarning(lcGui) << "cannot store the notice about remote control";
    if (TfrmTalk* w = chats_ ? chats_->Find(key) : nullptr) w->LoadUnread();
}

TRemoteAssistWindows::~TRemoteAssistWindows()
{
    if (TRemoteAssist* remote = core_.Remote()) {
        remote->SetInputReplayer({});
        remote->CaptureFrame = {};
    }
}

bool TRemoteAssistWindows::UseDesktop(const QString& display)
{
    TRemoteAssist* remote = core_.Remote();
    if (!remote) return false;
    if (display.isEmpty() && platform::IsWaylandSession()) {
        // The screen cast's stream, else portal screenshots; the desktop's consent is kept.
        TDesktopMemory& memory = core_.DesktopMemory();
        auto frames = std::make_shared<platform::TScreenFrames>(memory.ScreenCastToken());
        connect(frames.get(), &platform::TScreenFrames::restoreTokenChanged, this,
                [&memory](const QString& token) { memory.RememberScreenCastToken(token); });
        remote->CaptureFrame = [frames] {
            const QImage screen = frames->Next();
            if (screen.isNull()) return QByteArray();
            // The picture shows the primary screen (a stream in its physical pixels,
            // a screenshot at its logical size); input goes to the compositor's
            // logical layout.
            if (const QScreen* primary = QGuiApplication::primaryScreen()) {
                std::lock_guard lock(sharedScreenMutex);
                sharedScreen = TScreenMapping{screen.size(), primary->geometry()};
            }
            return EncodeScreenFrame(screen);
        };
    } else {
        remote->CaptureFrame = &CaptureScreenFrame;
    }
    injector_ = platform::TInputInjector::Open(display);
    if (!injector_) {
        controlImpossible_ = true;
        return false;
    }
    controlImpossible_ = false;
    std::shared_ptr<platform::TInputInjector> injector = injector_;
    // Runs on the messaging engine's receive thread; the injector has its own connection.
    remote->SetInputReplayer([injector](const TRemoteInputEvent& e) {
        using K = TRemoteInputEvent::Kind;
        const auto button = e.Btn == TRemoteInputEvent::Button::Right  ? platform::TInputInjector::TButton::Right
            : e.Btn == TRemoteInputEvent::Button::Middle ? platform::TInputInjector::TButton::Middle
                                                          : platform::TInputInjector::TButton::Left;
        TScreenMapping mapping;
        {
            std::lock_guard lock(sharedScreenMutex);
            mapping = sharedScreen;
        }
        const QPoint at = FrameToDesktop({e.X, e.Y}, mapping);
        switch (e.What) {
        case K::MouseDown:
        case K::MouseUp:
            injector->MoveTo(at.x(), at.y());
            injector->Button(button, e.What == K::MouseDown);
            break;
        case K::MouseMove: injector->MoveTo(at.x(), at.y()); break;
        case K::KeyDown:
        case K::KeyUp: injector->Key(e.VirtualKey, e.What == K::KeyDown); break;
        }
    });
    return true;
}

TfrmLongControl& TRemoteAssistWindows::ControlWindow()
{
    if (!control_) control_ = std::make_unique<TfrmLongControl>(core_);
    return *control_;
}

QString TRemoteAssistWindows::nameOf(const QByteArray& key) const
{
    TUserObject* user = core_.Users().Find(key);
    return GbkToUnicode(user ? user->Info.UserName : key);
}

void TRemoteAssistWindows::askAssistance(const QByteArray& key)
{
    QWidget* parent = chats_ ? chats_->Find(key) : nullptr;
    prompt::AskLater(parent, nameOf(key) + QStringLiteral("发来了远程桌面请求，确定接收？"), this,
                     [this, key](bool yes) {
                         TRemoteAssist* remote = core_.Remote();
                         // The requester may have withdrawn meanwhile: then nothing happens.
                         if (remote && remote->AnswerAssistance(key, yes) && yes)
                             ControlWindow().Open(key, nameOf(key));
                     });
}

void TRemoteAssistWindows::askControl(const QByteArray& key)
{
    prompt::AskLater(control_ && control_->isVisible() ? static_cast<QWidget*>(control_.get()) : nullptr,
                     nameOf(key) + QStringLiteral("发来了远程桌面控制请求，确定开始控制？"), this,
                     [this, key](bool yes) {
                         if (TRemoteAssist* remote = core_.Remote()) remote->AnswerControl(key, yes);
                     });
}

} // namespace qem
