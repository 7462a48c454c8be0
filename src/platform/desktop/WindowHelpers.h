// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the windows ask of the window system beyond Qt's own calls.
#include <QPoint>

#include <vector>

class QWidget;

namespace qem::platform {

// Shows the window in normal state (restoring it when minimised), raises it and
// makes it the active window; on X11 the window manager is asked as a pager
// would (_NET_ACTIVE_WINDOW), so focus-stealing prevention does not keep it back.
void BringToFront(QWidget* window);

// Draws attention to the window (urgency hint / taskbar flash) until it is
// activated, or for msec milliseconds when msec > 0.
void FlashWindow(QWidget* window, int msec = 0);

// The shake a colleague sends: 201 moves of the window, each by dx and dy drawn
// from 0..3 with a random sign, the offsets adding up, every move shown at once
// with no pause; then the window is put back where it was.
void ShakeWindow(QWidget* window);
void ShakeWindow(QWidget* window, quint32 seed);

// The 201 positions of a shake relative to the start, as ShakeWindow visits them.
std::vector<QPoint> ShakePath(quint32 seed);

// True when translucent windows are shown with their alpha (a compositing
// manager runs on X11; always on the offscreen and Wayland platforms).
bool IsCompositingActive();

} // namespace qem::platform
