// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Logging.h"
#include "platform/desktop/ScreenGrab.h"

#include "platform/desktop/DisplaySession.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

namespace qem::platform {

TScreenGrab GrabPrimaryScreen()
{
    TScreenGrab result;
    const QString platform = QGuiApplication::platformName();
    // XWayland's root window shows only X clients: a Wayland session is read
    // through the desktop portal or not at all.
    if (CurrentSession() == TDisplaySession::Wayland) {
        result.Error = QStringLiteral("当前桌面会话（Wayland）不允许程序读取屏幕图像，无法截图。");
        return result;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        result.Error = QStringLiteral("没有可以截取的屏幕。");
        return result;
    }
    const QPixmap pixmap = screen->grabWindow(0);
    if (pixmap.isNull()) {
        result.Error = QStringLiteral("无法读取屏幕图像，截图失败。");
        qCWarning(lcGui) << "screen grab failed on platform" << platform;
        return result;
    }
    // Qt keeps a screen's position in the desktop's own (physical) pixels and
    // divides only its size by the scale; the grab has the physical size.
    result.Physical = QRect(screen->geometry().topLeft(), pixmap.size());
    QImage picture = pixmap.toImage().convertToFormat(QImage::Format_RGB32);
    // The capture window works in the screen's logical pixels.
    const QSize logical = screen->geometry().size();
    if (picture.size() != logical) picture = picture.scaled(logical, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    picture.setDevicePixelRatio(1);
    result.Picture = picture;
    return result;
}

} // namespace qem::platform
