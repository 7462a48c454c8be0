// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where a window the program opens appears: over the window it was opened
// from (centred on it, kept inside that screen's work area), else in the middle
// of the screen, never in a corner where the window system drops it.
class QWidget;

namespace qem {

// over: the window it belongs to; nullptr: the active window (unless that is w).
// Does nothing to a window already shown, so one moved by the user stays.
void CentreOver(QWidget* w, const QWidget* over = nullptr);

} // namespace qem
