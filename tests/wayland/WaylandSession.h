// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Helpers for the tests that run inside the headless Wayland session.
#include <QImage>
#include <QWidget>

#include <memory>

namespace qem::test {

// Skips the calling test unless it runs inside session.sh's Wayland desktop.
bool InWaylandSession();

// The test picture: four solid quarters and a bar, so a wrong offset, scale or
// channel order shows.
QImage KnownPicture(QSize size);

// A frameless window showing the picture over the whole output; returned once
// the portal's screenshot shows it.
std::unique_ptr<QWidget> ShowOnOutput(const QImage& picture);

// How many pixels differ (more than all of them when the sizes differ).
int DifferingPixels(const QImage& a, const QImage& b);

} // namespace qem::test
