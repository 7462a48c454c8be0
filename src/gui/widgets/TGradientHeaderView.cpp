// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/widgets/TGradientHeaderView.h"

#include <QPaintEvent>
#include <QPainter>
#include <QStyleOptionHeader>
#include <QTableView>
#include <QTreeView>

#include <cmath>

namespace qem {

namespace {

const QColor kTop(234, 247, 255);
const QColor kBottom(104, 181, 230);
const QColor kSeparator(128, 128, 128);
constexpr int kTextMargin = 6;

// Linear blend of one channel: red with top 234, bottom 104, row 10 of 20 gives 234 + (-130) × 10
// / 20 = 169.
int Blend(int top, int bottom, int row, int height)
{
    return static_cast<int>(std::nearbyint(top + static_cast<double>(bottom - top) * row / height));
}

} // namespace

QColor HeaderGradientColor(int row, int height)
{
    // A zero or negative height would divide by zero in Blend, so the top colour is returned
    // instead.
    if (height <= 0) return kTop;
    return QColor(Blend(kTop.red(), kBottom.red(), row, height), Blend(kTop.green(), kBottom.green(), row, height),
                  Blend(kTop.blue(), kBottom.blue(), row, height));
}

TGradientHeaderView::TGradientHeaderView(Qt::Orientation orientation, QWidget* parent)
    : QHeaderView(orientation, parent)
{
    // Texts sit at the left and centred vertically, and selected columns are not highlighted in
    // the header.
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setHighlightSections(false);
}

TGradientHeaderView* TGradientHeaderView::Install(QTreeView* view)
{
    // Parented to the view. The new header copies the stretch and move settings of the one it
    // replaces, because setHeader swaps the whole header object.
    auto* header = new TGradientHeaderView(Qt::Horizontal, view);
    header->setStretchLastSection(view->header()->stretchLastSection());
    header->setSectionsMovable(view->header()->sectionsMovable());
    view->setHeader(header);
    return header;
}

TGradientHeaderView* TGradientHeaderView::Install(QTableView* view)
{
    // Same as the tree form, but only stretch is carried over; a table's sections keep the new
    // header's default movability.
    auto* header = new TGradientHeaderView(Qt::Horizontal, view);
    header->setStretchLastSection(view->horizontalHeader()->stretchLastSection());
    view->setHorizontalHeader(header);
    return header;
}

void TGradientHeaderView::paintEvent(QPaintEvent* event)
{
    // Vertical headers keep Qt's standard painting.
    if (orientation() != Qt::Horizontal) {
        QHeaderView::paintEvent(event);
        return;
    }
    QPainter painter(viewport());
    const QRect area = viewport()->rect();
    const int h = area.height();
    // One line per pixel row, like the header's own picture is laid over it.
    for (int row = 0; row < h; ++row) {
        painter.setPen(HeaderGradientColor(row, h));
        painter.drawLine(area.left(), row, area.right(), row);
    }
    if (count() == 0) return;
    const QRect dirty = event->rect();
    // visualIndexAt gives -1 outside every section, for example when the dirty area reaches past
    // the last column. first then falls back to 0 and last to the final section.
    int first = visualIndexAt(dirty.left());
    int last = visualIndexAt(dirty.right());
    if (first < 0) first = 0;
    if (last < 0) last = count() - 1;
    for (int visual = first; visual <= last; ++visual) {
        const int logical = logicalIndex(visual);
        // A hidden section has no width on screen and is skipped.
        if (isSectionHidden(logical)) continue;
        const QRect rect(sectionViewportPosition(logical), 0, sectionSize(logical), h);
        // save/restore keeps the font and pen one section sets from carrying into the next.
        painter.save();
        paintSection(&painter, rect, logical);
        painter.restore();
    }
}

void TGradientHeaderView::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    if (orientation() != Qt::Horizontal) {
        QHeaderView::paintSection(painter, rect, logicalIndex);
        return;
    }
    // Draws no background of its own, only the arrow, text and separator over the gradient
    // paintEvent laid down, so no style bevels appear.
    if (!rect.isValid() || !model()) return;
    QRect textRect = rect.adjusted(kTextMargin, 0, -kTextMargin, 0);

    if (isSortIndicatorShown() && sortIndicatorSection() == logicalIndex) {
        QStyleOptionHeader arrow;
        arrow.initFrom(this);
        // The arrow is at most 9 pixels, or half the header height if that is smaller. It sits one
        // margin from the right edge, and the text then ends 4 pixels left of it.
        const int size = qMin(rect.height() / 2, 9);
        arrow.rect = QRect(rect.right() - kTextMargin - size, rect.center().y() - size / 2, size, size);
        arrow.sortIndicator = sortIndicatorOrder() == Qt::AscendingOrder ? QStyleOptionHeader::SortDown
                                                                          : QStyleOptionHeader::SortUp;
        style()->drawPrimitive(QStyle::PE_IndicatorHeaderArrow, &arrow, painter, this);
        textRect.setRight(arrow.rect.left() - 4);
    }

    const QString text = model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString();
    const QVariant alignment = model()->headerData(logicalIndex, orientation(), Qt::TextAlignmentRole);
    // The model's alignment for the column wins; otherwise the header default set in the
    // constructor applies.
    const Qt::Alignment align =
        alignment.isValid() ? Qt::Alignment(alignment.toInt()) : defaultAlignment();
    const QVariant font = model()->headerData(logicalIndex, orientation(), Qt::FontRole);
    if (font.isValid()) painter->setFont(font.value<QFont>());
    const QVariant foreground = model()->headerData(logicalIndex, orientation(), Qt::ForegroundRole);
    // The model's foreground brush colour if it gives one, else the palette's button text colour.
    painter->setPen(foreground.isValid() ? foreground.value<QBrush>().color()
                                         : palette().color(QPalette::ButtonText));
    // Elided at the right to fit between the margins and any arrow. A negative width, from a
    // column narrower than its margins, is clamped to 0.
    const QString shown = painter->fontMetrics().elidedText(text, Qt::ElideRight, qMax(0, textRect.width()));
    painter->drawText(textRect, static_cast<int>(align | Qt::TextSingleLine), shown);

    // The separator at the column's right end keeps only the middle half of its height.
    const int h = rect.height();
    // For a section 24 pixels high at top 0, rect.bottom() is 23, so the line runs from row 6 to
    // row 17.
    const int top = rect.top() + h / 4;
    const int bottom = rect.bottom() - h / 4;
    if (bottom >= top) {
        painter->setPen(kSeparator);
        painter->drawLine(rect.right(), top, rect.right(), bottom);
    }
}

} // namespace qem
