// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where a point of a shared-screen frame lies on the sharing desktop. Frames go
// out in the screen's logical pixels (what Qt calls its geometry); input is
// replayed in the desktop's physical pixels, where a HiDPI screen has more pixels
// than its frame and a screen that is not the first one starts away from 0,0.
// Plain function.
#include <QPoint>
#include <QRect>
#include <QSize>

namespace qem {

struct TScreenMapping {
    QSize Frame; // the frame as sent: the screen's logical size
    QRect Physical; // the same screen in the desktop's physical pixels (root window coordinates)
};

// The frame point scaled by the screen's physical pixels per frame pixel, moved by
// the screen's origin, and kept on the screen. Without a known frame or screen the
// point is taken as it is.
QPoint FrameToDesktop(QPoint framePoint, const TScreenMapping& mapping);

} // namespace qem
