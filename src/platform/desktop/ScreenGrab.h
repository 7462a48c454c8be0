// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The whole primary screen as a picture, for the capture window.
#include <QImage>
#include <QRect>
#include <QString>

#include <utility>

namespace qem::platform {

struct TScreenGrab {
    TScreenGrab() = default;
    TScreenGrab(QImage picture, QString error, QRect physical = {})
        : Picture(std::move(picture)), Error(std::move(error)), Physical(physical)
    {}

    QImage Picture;   // null when the screen could not be read
    QString Error;    // why, in words for the user
    // The screen in the desktop's physical pixels (root window coordinates); the
    // picture has the screen's logical size, smaller on a HiDPI screen.
    QRect Physical;
};

// X11: the root window through Qt. Sessions that do not let a program read the
// screen (Wayland without a portal, no display) give an error, never a black picture.
TScreenGrab GrabPrimaryScreen();

} // namespace qem::platform
