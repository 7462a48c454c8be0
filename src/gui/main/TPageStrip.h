// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The strip of page buttons on the left of the main panel. Each button knows
// its page number and its position (1.. top to bottom). Arrange() places the
// buttons in the order saved as S_WinArray and shows the first one's page; a
// button dragged onto another takes its place, the buttons between move one
// step, and the new order is reported for saving.
#include <QCursor>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <optional>

namespace qem {

class TPageButton : public QToolButton {
    Q_OBJECT
public:
    TPageButton(int page, QWidget* parent);
    int Page() const { return page_; }
    int Position() const { return position_; }   // 1.. top to bottom; 0 while not placed
    void SetPosition(int position) { position_ = position; }

private:
    int page_;
    int position_ = 0;
};

class TPageStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr int kButtonSize = 40;
    static constexpr int kFirstTop = 6;
    static constexpr int kDragDistance = 5;

    explicit TPageStrip(QWidget* parent = nullptr);

    TPageButton* AddButton(int page, const QIcon& icon, const QString& caption);
    TPageButton* Button(int page) const;
    QList<TPageButton*> Buttons() const { return buttons_; }

    // Places the visible buttons in the saved order (see ArrangePages) and
    // clicks the first, so that its page is shown.
    void Arrange(const QByteArray& winArray);
    // Visible page numbers in position order.
    QList<int> Order() const;
    int CurrentPage() const { return current_; }
    void ShowPage(int page);

    // Drops the button of page `dragged` onto the button of page `target`, as a
    // drag with the mouse does; false when nothing changes.
    bool DropOn(int dragged, int target);
    bool IsDragging() const { return dragCursorShown_; }

    QSize sizeHint() const override;

signals:
    void pageSelected(int page);
    // The new order after a drag, as S_WinArray text ("1,3,2,4,7,6").
    void orderChanged(const QByteArray& winArray);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place(const QList<int>& order);
    TPageButton* buttonAt(const QPoint& stripPos) const;
    QCursor dragCursor();

    QList<TPageButton*> buttons_;
    int current_ = 0;
    QPointer<TPageButton> pressed_;
    QPoint pressPoint_;
    bool dragCursorShown_ = false;
    std::optional<QCursor> dragCursor_;
};

} // namespace qem
