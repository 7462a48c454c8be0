// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/widgets/Placement.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace qem {

void CentreOver(QWidget* w, const QWidget* over)
{
    // A window already shown keeps its place; a null window is ignored.
    if (!w || w->isVisible()) return;
    if (!over) over = QApplication::activeWindow();
    // A child widget given as over is replaced by its top-level window.
    if (over) over = over->window();
    // Centring over itself, or over a hidden or minimised window, has no useful centre, so the
    // screen's work area is used instead.
    if (over == w || (over && (!over->isVisible() || over->isMinimized()))) over = nullptr;
    QScreen* screen = over ? over->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect work = screen->availableGeometry();
    w->ensurePolished();
    QSize size = w->size();
    // A window never explicitly resized is grown to its size hint, the size it will actually show
    // with.
    if (!w->testAttribute(Qt::WA_Resized)) size = size.expandedTo(w->sizeHint());
    QRect frame(QPoint(0, 0), size);
    frame.moveCenter(over ? over->frameGeometry().center() : work.center());
    // Inside the work area, the title bar first.
    if (frame.right() > work.right()) frame.moveRight(work.right());
    if (frame.bottom() > work.bottom()) frame.moveBottom(work.bottom());
    if (frame.left() < work.left()) frame.moveLeft(work.left());
    if (frame.top() < work.top()) frame.moveTop(work.top());
    w->move(frame.topLeft());
}

} // namespace qem
