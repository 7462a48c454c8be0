// SPDX-License-Identifier: GPL-3.0-or-later
#include "WaylandSession.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

#include "platform/screen/PortalScreenshot.h"
#include "support/TestSupport.h"

namespace qem::test {

bool InWaylandSession()
{
    // True only when Qt runs a wayland platform plugin and QEM_WAYLAND_SCRATCH is set to a
    // non-empty value; it returns the answer and skips nothing itself.
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"))
        && !qEnvironmentVariableIsEmpty("QEM_WAYLAND_SCRATCH");
}

QImage KnownPicture(QSize size)
{
    QImage picture(size, QImage::Format_RGB32);
    QPainter p(&picture);
    // The right and bottom parts take the remainder, so odd sizes are fully covered: a width of
    // 101 gives a left quarter of 50 pixels and a right one of 51.
    const int w = size.width() / 2, h = size.height() / 2;
    p.fillRect(0, 0, w, h, QColor(240, 40, 40));
    p.fillRect(w, 0, size.width() - w, h, QColor(40, 200, 60));
    p.fillRect(0, h, w, size.height() - h, QColor(30, 60, 230));
    p.fillRect(w, h, size.width() - w, size.height() - h, QColor(250, 200, 60));
    p.fillRect(size.width() / 4, size.height() / 4, size.width() / 2, 20, QColor(0, 0, 0));
    return picture;
}

std::unique_ptr<QWidget> ShowOnOutput(const QImage& picture)
{
    auto label = std::make_unique<QLabel>();
    label->setWindowFlags(Qt::FramelessWindowHint);
    label->setContentsMargins(0, 0, 0, 0);
    label->setPixmap(QPixmap::fromImage(picture));
    label->showFullScreen();
    EXPECT_TRUE(WaitUntil([&] { return label->windowHandle() && label->windowHandle()->isExposed(); }));
    // Shown once the desktop's own picture holds it.
    platform::TPortalScreenshot portal;
    bool shown = false;
    EXPECT_TRUE(WaitUntil([&] {
        if (shown) return true;
        // At most one portal request is in flight; each poll while it is busy just reports false.
        if (!portal.Busy())
            portal.Request([&](const platform::TScreenGrab& grab) {
                // Only an exact match of size and every pixel counts as shown.
                shown = grab.Picture.size() == picture.size() && DifferingPixels(grab.Picture, picture) == 0;
            }, false);
        return false;
    }));
    // The window is returned even when a wait times out; only the EXPECT records the failure.
    return label;
}

int DifferingPixels(const QImage& a, const QImage& b)
{
    // One more than a's pixel count can never be reached by two images of the same size.
    if (a.size() != b.size()) return a.width() * a.height() + 1;
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    int differing = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col)
            if (x.pixel(col, row) != y.pixel(col, row)) ++differing;
    return differing;
}

} // namespace qem::test
