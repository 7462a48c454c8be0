// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What draws attention to waiting messages outside the user tree: the sound,
// the tray icon (its animation and its hint listing the waiting conversations)
// and the corner pop-up, also used for colleagues coming online and going
// offline.
//
// Tray frames: frame 0 is the default picture with the local status badge
// drawn at (6,6); while messages wait, frame 1 is the picture of the oldest
// waiting conversation and the icon alternates every 500 ms.
#include "base/protocol/TConversationKind.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QTimer>

#include <memory>
#include <optional>

class QMenu;
class QSystemTrayIcon;

namespace qem {

class TQemCore;
class THeadPictures;
class TfrmPopNotice;
namespace platform { class TSoundPlayer; class TDesktopNotices; }

class TTrayNotifier : public QObject {
    Q_OBJECT
public:
    static constexpr int kAnimationMs = 500;
    static constexpr int kFrameSize = 20;
    static constexpr int kBadgeAt = 6;

    TTrayNotifier(TQemCore& core, const THeadPictures& heads, QObject* parent = nullptr);
    ~TTrayNotifier() override;

    // Whether the desktop has a notification area (the icon is shown only then).
    bool HasTray() const { return tray_ != nullptr; }
    QSystemTrayIcon* Tray() const { return tray_; }
    void SetMenu(QMenu* menu);

    // ---- waiting messages -------------------------------------------------------
    // One waiting message: the sound, the tray, and the pop-up when allowed.
    void MessageQueued(const QByteArray& key, TConversationKind kind, const QByteArray& name, const QByteArray& text,
                       bool popupAllowed);
    void PlayNotifySound();
    void RefreshTrayHint();
    void RefreshTrayIcon();
    // The local status changed: frame 0 gets the new badge.
    void SetStatus(int status);

    // ---- the corner pop-up ----------------------------------------------------------
    // A notice about a conversation (its link opens it) or, without a kind, about
    // a colleague or the program (its link opens nothing).
    void ShowNotice(const QString& title, const QString& text, std::optional<TConversationKind> kind,
                    const QByteArray& key);
    TfrmPopNotice* PopNotice() const { return popNotice_; }
    // The desktop's notification service, used instead of the pop-up on Wayland (else null).
    platform::TDesktopNotices* DesktopNotices() const { return desktopNotices_; }

    // ---- state, for the window and for tests ------------------------------------------
    QString Hint() const { return hint_; }
    QList<QPixmap> Frames() const { return frames_; }
    int CurrentFrame() const { return frame_; }
    bool Animating() const { return animation_.isActive(); }
    int SoundsRequested() const { return soundsRequested_; }
    platform::TSoundPlayer* SoundPlayer() const { return sound_.get(); }

signals:
    // The tray icon was double-clicked (or clicked once, where the desktop
    // reports single clicks only).
    void trayActivated();
    // A conversation notice's link was clicked.
    void noticeOpened(qem::TConversationKind kind, const QByteArray& key);

private:
    void rebuildFrame0();
    void showFrame(int frame);
    void step();
    QPixmap conversationPicture(const QByteArray& key, TConversationKind kind) const;

    TQemCore& core_;
    const THeadPictures& heads_;
    QSystemTrayIcon* tray_ = nullptr;
    TfrmPopNotice* popNotice_ = nullptr;
    platform::TDesktopNotices* desktopNotices_ = nullptr;
    std::unique_ptr<platform::TSoundPlayer> sound_;
    QByteArray builtInSound_;
    QList<QPixmap> frames_;
    int frame_ = 0;
    int status_ = 1;
    QTimer animation_;
    QTimer singleClick_;
    QString hint_;
    int soundsRequested_ = 0;
};

} // namespace qem
