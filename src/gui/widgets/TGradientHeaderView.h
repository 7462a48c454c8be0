// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The list-view header look shared by the program's lists: a vertical gradient
// from RGB(234,247,255) at the top to RGB(104,181,230) at the bottom, with the
// column texts over it and short separators (only the middle half of the
// height). No raised edges or frame lines.
#include <QColor>
#include <QHeaderView>

class QTableView;
class QTreeView;

namespace qem {

// The colour of gradient row `row` (0..height) for a header `height` pixels high:
// each of red, green and blue is top + (bottom - top) * row / height, rounded to
// the nearest integer (an exact half goes to the even neighbour, as the
// processor's default rounding does). Row `height` lies just below the header.
QColor HeaderGradientColor(int row, int height);

class TGradientHeaderView : public QHeaderView {
    Q_OBJECT
public:
    explicit TGradientHeaderView(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

    // Puts a gradient header on a tree or table view's horizontal header slot.
    static TGradientHeaderView* Install(QTreeView* view);
    static TGradientHeaderView* Install(QTableView* view);

protected:
    void paintEvent(QPaintEvent* event) override;
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
};

} // namespace qem
