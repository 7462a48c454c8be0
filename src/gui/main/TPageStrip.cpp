// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/main/TPageStrip.h"

#include "gui/main/PageOrder.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace qem {

TPageButton::TPageButton(int page, QWidget* parent) : QToolButton(parent), page_(page)
{
    setCheckable(true);
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setIconSize(QSize(28, 28));
    // The fixed size matches sizeHint, which counts kButtonSize of height per button.
    setFixedSize(TPageStrip::kButtonSize, TPageStrip::kButtonSize);
    setObjectName(QStringLiteral("pageButton%1").arg(page));
}

TPageStrip::TPageStrip(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pageStrip"));
    setAttribute(Qt::WA_StyledBackground);
    // This leaves two pixels on each side, since place() puts every button at x = 2.
    setFixedWidth(kButtonSize + 4);
}

QSize TPageStrip::sizeHint() const
{
    // The height counts every button, hidden ones included, below the kFirstTop margin.
    return QSize(kButtonSize + 4, kFirstTop + kButtonSize * int(buttons_.size()));
}

TPageButton* TPageStrip::AddButton(int page, const QIcon& icon, const QString& caption)
{
    auto* button = new TPageButton(page, this);
    button->setIcon(icon);
    button->setToolTip(caption);
    button->setAccessibleName(caption);
    // The strip watches each button's mouse events to detect drags. The events still reach the
    // button, so a click selects its page.
    button->installEventFilter(this);
    connect(button, &QToolButton::clicked, this, [this, page] { ShowPage(page); });
    buttons_.append(button);
    return button;
}

TPageButton* TPageStrip::Button(int page) const
{
    for (TPageButton* b : buttons_)
        if (b->Page() == page) return b;
    return nullptr;
}

QList<int> TPageStrip::Order() const
{
    QList<TPageButton*> placed;
    for (TPageButton* b : buttons_)
        if (!b->isHidden() && b->Position() > 0) placed << b;
    std::sort(placed.begin(), placed.end(),
              [](const TPageButton* a, const TPageButton* b) { return a->Position() < b->Position(); });
    QList<int> order;
    for (const TPageButton* b : placed) order << b->Page();
    return order;
}

void TPageStrip::place(const QList<int>& order)
{
    // Resetting every position first marks pages absent from order as unplaced. Order entries
    // without a button use no position, so positions run 1..n without gaps. Example: order 3,1
    // puts page 3 at y 6 and page 1 at y 46.
    for (TPageButton* b : buttons_) b->SetPosition(0);
    int top = kFirstTop;
    int position = 1;
    for (int page : order) {
        TPageButton* b = Button(page);
        if (!b) continue;
        b->move(2, top);
        b->SetPosition(position++);
        top += b->height();
    }
}

void TPageStrip::Arrange(const QByteArray& winArray)
{
    QList<int> visible;
    // Only buttons that are not hidden take part. A hidden button keeps position 0 and is not
    // moved.
    for (TPageButton* b : buttons_)
        if (!b->isHidden()) visible << b->Page();
    const QList<int> order = ArrangePages(winArray, visible);
    place(order);
    // click() fires the clicked connection, so ShowPage checks this button and emits pageSelected
    // for the first page in the order.
    if (!order.isEmpty()) Button(order.first())->click();
}

void TPageStrip::ShowPage(int page)
{
    TPageButton* target = Button(page);
    if (!target) return;
    // Exactly one button ends up checked. This also resets the toggle that clicking a checkable
    // button has just made.
    for (TPageButton* b : buttons_) b->setChecked(b == target);
    current_ = page;
    emit pageSelected(page);
}

bool TPageStrip::DropOn(int dragged, int target)
{
    TPageButton* from = Button(dragged);
    TPageButton* to = Button(target);
    // Both buttons must be placed. Positions are 1-based while MovePage takes 0-based indexes.
    // Example: with order 1,3,2, dropping page 1 onto page 2 moves index 0 to index 2, and "3,2,1"
    // is emitted.
    if (!from || !to || from == to || to->isHidden() || to->Position() <= 0 || from->Position() <= 0) return false;
    const QList<int> order = MovePage(Order(), from->Position() - 1, to->Position() - 1);
    place(order);
    emit orderChanged(WinArrayText(order));
    return true;
}

TPageButton* TPageStrip::buttonAt(const QPoint& stripPos) const
{
    for (TPageButton* b : buttons_)
        if (!b->isHidden() && b->geometry().contains(stripPos)) return b;
    return nullptr;
}

QCursor TPageStrip::dragCursor()
{
    // The cursor is built on first use and kept. Later changes to the button size do not rebuild
    // it.
    if (!dragCursor_) {
        // A framed square of the first button's size, its hot spot in the middle.
        const QSize size = buttons_.isEmpty() ? QSize(kButtonSize, kButtonSize) : buttons_.first()->size();
        QPixmap picture(size);
        picture.fill(Qt::transparent);
        QPainter p(&picture);
        p.setPen(QPen(QColor(40, 110, 190), 1, Qt::DashLine));
        p.setBrush(QColor(120, 180, 240, 90));
        p.drawRect(QRect(QPoint(0, 0), size).adjusted(0, 0, -1, -1));
        p.end();
        dragCursor_ = QCursor(picture, size.width() / 2, size.height() / 2);
    }
    return *dragCursor_;
}

bool TPageStrip::eventFilter(QObject* watched, QEvent* event)
{
    auto* button = qobject_cast<TPageButton*>(watched);
    // Events of objects other than page buttons pass to the base class untouched.
    if (!button) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton) {
            pressed_ = button;
            // Global coordinates are kept so that the distance is measured on the screen,
            // independent of which widget receives the move.
            pressPoint_ = e->globalPosition().toPoint();
        }
        break;
    }
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (pressed_ == button && (e->buttons() & Qt::LeftButton) && !dragCursorShown_) {
            const QPoint d = e->globalPosition().toPoint() - pressPoint_;
            // The drag cursor appears only once the pointer has moved kDragDistance pixels along
            // either axis since the press. It is pushed at most once per press.
            if (qAbs(d.x()) >= kDragDistance || qAbs(d.y()) >= kDragDistance) {
                QApplication::setOverrideCursor(dragCursor());
                dragCursorShown_ = true;
            }
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() != Qt::LeftButton || pressed_ != button) break;
        pressed_ = nullptr;
        // The one pushed override cursor is matched by exactly one restore.
        if (dragCursorShown_) {
            QApplication::restoreOverrideCursor();
            dragCursorShown_ = false;
        }
        // The release lies outside the dragged button, so the button sees no click.
        TPageButton* target = buttonAt(mapFromGlobal(e->globalPosition().toPoint()));
        // Releasing over the same button or over empty strip space changes nothing. The release
        // point is mapped into strip coordinates because the button geometries are relative to the
        // strip.
        if (target && target != button) DropOn(button->Page(), target->Page());
        break;
    }
    default:
        break;
    }
    // The base result is returned, so every event goes on to the button and presses and releases
    // still work as clicks.
    return QWidget::eventFilter(watched, event);
}

} // namespace qem
