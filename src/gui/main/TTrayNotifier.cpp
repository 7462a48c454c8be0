// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/main/TTrayNotifier.h"

#include "base/app/Assets.h"
#include "base/app/TQemCore.h"
#include "base/text/Gbk.h"
#include "gui/main/THeadPictures.h"
#include "gui/main/UserNodeText.h"
#include "gui/widgets/TfrmPopNotice.h"
#include "base/chat/ChatText.h"
#include "platform/TSoundPlayer.h"
#include "platform/desktop/DesktopNotices.h"
#include "platform/desktop/DisplaySession.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

namespace qem {

namespace {
// Program name passed to the unread queue when it builds the tray hint text.
const QByteArray kTitle = "Qem2010";
} // namespace

TTrayNotifier::TTrayNotifier(TQemCore& core, const THeadPictures& heads, QObject* parent)
    : QObject(parent), core_(core), heads_(heads), sound_(std::make_unique<platform::TSoundPlayer>())
{
    // animation_ switches between the tray frames. singleClick_ delays a single click so that it
    // can be told apart from a double-click.
    animation_.setInterval(kAnimationMs);
    connect(&animation_, &QTimer::timeout, this, &TTrayNotifier::step);
    singleClick_.setSingleShot(true);
    connect(&singleClick_, &QTimer::timeout, this, &TTrayNotifier::trayActivated);

    // The pop-up has no parent and is deleted in the destructor.
    popNotice_ = new TfrmPopNotice;
    popNotice_->SetIcon(QPixmap(QStringLiteral(":/icons/qem-16.png")));
    connect(popNotice_, &TfrmPopNotice::linkClicked, this, [this](const QString& link) {
        QByteArray key;
        // A link that names no conversation is ignored. Otherwise noticeOpened tells which
        // conversation to open.
        if (const auto kind = ConversationOfTag(link, &key)) emit noticeOpened(*kind, key);
    });
    // Where windows cannot be placed in a screen corner, the desktop shows the notices.
    if (platform::IsWaylandSession() && platform::TDesktopNotices::Available()) {
        desktopNotices_ = new platform::TDesktopNotices(this);
        connect(desktopNotices_, &platform::TDesktopNotices::actionInvoked, this, [this](const QString& tag) {
            QByteArray key;
            if (const auto kind = ConversationOfTag(tag, &key)) emit noticeOpened(*kind, key);
        });
    }

    // Without a local user, status_ keeps its initial value until SetStatus is called.
    if (core_.LocalUser()) status_ = core_.Presence().Status();
    // Frame 0 must exist before RefreshTrayIcon, because showFrame indexes frames_[0].
    rebuildFrame0();
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_ = new QSystemTrayIcon(this);
        connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::DoubleClick) {
                // The double-click cancels the pending single click, so trayActivated is emitted
                // only once.
                singleClick_.stop();
                emit trayActivated();
            } else if (reason == QSystemTrayIcon::Trigger) {
                // Wait whether a double-click follows, so one double-click acts once.
                singleClick_.start(QApplication::doubleClickInterval());
            }
        });
    }
    // This runs even without a tray, since it also sets hint_ and the frames.
    RefreshTrayIcon();
    if (tray_) tray_->show();
}

TTrayNotifier::~TTrayNotifier()
{
    animation_.stop();
    if (tray_) tray_->hide();
    delete popNotice_;
}

void TTrayNotifier::SetMenu(QMenu* menu)
{
    if (tray_) tray_->setContextMenu(menu);
}

// ---- waiting messages -----------------------------------------------------------------

void TTrayNotifier::MessageQueued(const QByteArray& key, TConversationKind kind, const QByteArray& name,
                                  const QByteArray& text, bool popupAllowed)
{
    PlayNotifySound();
    RefreshTrayHint();
    // An icon that is already animating keeps its frames. Otherwise the oldest unread entry may
    // start the animation.
    if (!Animating()) RefreshTrayIcon();
    // Both kinds of notice need PopMsg and popupAllowed. Desktop notices carry the first line of
    // the summary, cut to 200 characters, under one tag per conversation. Without them, the corner
    // pop-up shows the unread notice text.
    if (core_.Settings().PopMsg && popupAllowed && desktopNotices_) {
        // The sender and the text's first line; one notice per conversation, replaced.
        const QString first = GbkToUnicode(SummarizeChatText(text)).section(QLatin1Char('\n'), 0, 0).trimmed();
        desktopNotices_->Show(ConversationTag(kind, key), GbkToUnicode(name), first.left(200), true,
                              qMax(3, int(core_.Settings().PopKeepTime)));
    } else if (core_.Settings().PopMsg && popupAllowed) {
        ShowNotice(IsGroupKind(kind) ? QStringLiteral("群消息") : QStringLiteral("新消息"),
                   GbkToUnicode(UnreadNoticeText(name, text)), kind, key);
    }
}

void TTrayNotifier::PlayNotifySound()
{
    if (!core_.Settings().PlaySound) return;
    // soundsRequested_ counts every request, whether or not anything plays. Stopping first lets
    // the new sound cut off the previous one.
    ++soundsRequested_;
    sound_->Stop();
    const QString path = GbkToUnicode(core_.Settings().SoundPath.trimmed());
    if (!path.isEmpty() && QFileInfo(path).isFile() && sound_->PlayFile(path)) return;
    // A configured file that is missing or fails to play falls back to the built-in sound. It is
    // read from resources once and kept; if the read fails, it is retried on the next call.
    if (builtInSound_.isEmpty()) {
        QFile file(QString::fromLatin1(kNotifySoundResource));
        if (file.open(QIODevice::ReadOnly)) builtInSound_ = file.readAll();
    }
    sound_->PlayData(builtInSound_);   // errors (no player, no device) are ignored
}

void TTrayNotifier::RefreshTrayHint()
{
    hint_ = GbkToUnicode(core_.Conversations().Unread().HintText(kTitle));
    if (!tray_) return;
    // The tool tip shows plain lines.
    QString tip = hint_;
    // Each "\n\r" pair becomes "\n" only in the tool tip; hint_ keeps the original text.
    tip.replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
    tray_->setToolTip(tip.trimmed());
}

void TTrayNotifier::RefreshTrayIcon()
{
    RefreshTrayHint();
    animation_.stop();
    while (frames_.size() > 1) frames_.removeLast();
    showFrame(0);
    const TUnreadQueue::Entry* oldest = core_.Conversations().Unread().Oldest();
    if (!oldest) return;
    frames_.append(conversationPicture(oldest->Key, oldest->Kind));
    animation_.start();
}

void TTrayNotifier::SetStatus(int status)
{
    status_ = status;
    rebuildFrame0();
    // The icon is redrawn now only while frame 0 is showing. During the picture frame, the new
    // badge appears on the next step.
    if (frame_ == 0) showFrame(0);
}

void TTrayNotifier::rebuildFrame0()
{
    QPixmap frame(kFrameSize, kFrameSize);
    frame.fill(Qt::transparent);
    QPainter p(&frame);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The 20-pixel tray icon is drawn to fill the kFrameSize square, and the status badge is
    // placed at (kBadgeAt, kBadgeAt).
    p.drawPixmap(frame.rect(), QPixmap(IconResource(QStringLiteral("tray"), 20)));
    const QPixmap badge = THeadPictures::StatusBadge(status_);
    if (!badge.isNull()) p.drawPixmap(kBadgeAt, kBadgeAt, badge);
    p.end();
    // frames_ starts empty, so the first call appends. Later calls replace frame 0 and leave any
    // picture frame in place.
    if (frames_.isEmpty()) frames_.append(frame);
    else frames_[0] = frame;
}

QPixmap TTrayNotifier::conversationPicture(const QByteArray& key, TConversationKind kind) const
{
    if (IsGroupKind(kind)) return QPixmap(IconResource(QStringLiteral("group"), 20));
    // Groups show the group icon. A user who is not found shows built-in head 2 in the small size.
    if (const TUserObject* user = core_.Users().Find(key)) return heads_.ForUser(user->Info, true);
    return THeadPictures::BuiltIn(2, true);
}

void TTrayNotifier::showFrame(int frame)
{
    // An out-of-range frame falls back to frame 0, which exists from the constructor on.
    if (frame < 0 || frame >= frames_.size()) frame = 0;
    frame_ = frame;
    if (tray_) tray_->setIcon(QIcon(frames_[frame]));
}

void TTrayNotifier::step()
{
    // With fewer than two frames, a tick only shows frame 0 again.
    if (frames_.size() < 2) return showFrame(0);
    // With two frames the index runs 0, 1, 0, 1.
    showFrame((frame_ + 1) % int(frames_.size()));
}

// ---- the corner pop-up -------------------------------------------------------------------

void TTrayNotifier::ShowNotice(const QString& title, const QString& text, std::optional<TConversationKind> kind,
                               const QByteArray& key)
{
    // Keep time is at least three seconds; a PopKeepTime of 0 gives 3.
    const int keep = qMax(3, int(core_.Settings().PopKeepTime));
    if (desktopNotices_) {
        QString plain = text;
        plain.replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
        // Desktop notices get plain text, with "\n\r" turned into "\n". kind.has_value() tells the
        // notice whether a conversation belongs to it.
        desktopNotices_->Show(ConversationTag(kind, key), title, plain.trimmed(), kind.has_value(), keep);
        return;
    }
    // The corner pop-up gets the text as given, together with the tag that its links report back
    // through linkClicked.
    popNotice_->Popup(title, text, ConversationTag(kind, key), keep);
}

} // namespace qem
