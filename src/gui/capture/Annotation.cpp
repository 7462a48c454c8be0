// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/capture/Annotation.h"

#include "gui/capture/CaptureLogic.h"

#include <QPainter>
#include <QStringList>

#include <algorithm>

namespace qem {

void DrawAnnotation(QPainter& p, int tool, QPoint start, QPoint end, const QColor& color, int width)
{
    // A square cap and a miter join keep the corners of rectangles and the arrow head sharp rather
    // than rounded.
    p.setPen(QPen(color, width, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    switch (tool) {
    // A grow of 2 keeps a drag with no width or no height visible as a thin 2-pixel box.
    case kToolRectangle: p.drawRect(ShapeBox(start, end, 2)); break;
    case kToolEllipse: p.drawEllipse(ShapeBox(start, end, 2)); break;
    case kToolArrow: {
        p.drawLine(start, end);
        const QPolygon head = ArrowHead(start, end);
        // ArrowHead is empty when start equals end, so a click draws only the line and no head.
        if (!head.isEmpty()) {
            // The brush is set only here, so only the head is filled, in the pen colour.
            p.setBrush(color);
            p.drawPolygon(head);
        }
        break;
    }
    case kToolLine:
        // A line with no length could draw nothing, so a click is stretched 1 pixel to the right.
        if (start == end) p.drawLine(start, end + QPoint(1, 0));
        else p.drawLine(start, end);
        break;
    default: break;
    }
}

QRect TextBoxOpening(const QFontMetrics& fm, QPoint at, const QRect& area)
{
    // Adding 0.5 before truncating rounds to the nearest pixel: for a "1" that is 11 pixels high,
    // 16.5 + 0.5 gives 17. Both sides have a floor of 8 pixels.
    const int h = std::max(8, int(fm.boundingRect(QStringLiteral("1")).height() * 1.5 + 0.5));
    const int w = std::max(8, fm.horizontalAdvance(QStringLiteral("1111111")));
    QPoint pos = at;
    // The position is clamped into [left, right edge − w]. If the area is narrower than w, the
    // left edge wins because max is applied last; y works the same way.
    pos.setX(std::max(area.left(), std::min(pos.x(), area.left() + area.width() - w)));
    pos.setY(std::max(area.top(), std::min(pos.y(), area.top() + area.height() - h)));
    return QRect(pos, QSize(w, h));
}

std::optional<QSize> TextBoxNeeds(const QFontMetrics& fm, const QString& text, QPoint topLeft, const QRect& area)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    int widest = 0;
    for (const QString& line : lines) widest = std::max(widest, fm.horizontalAdvance(line + QStringLiteral("  ")));
    const int width = std::min(widest, area.left() + area.width() - topLeft.x());
    // An empty text still splits into one line, so an empty box is half a line plus one line tall.
    const int height = fm.height() / 2 + int(lines.size()) * fm.lineSpacing();
    if (topLeft.y() + height > area.top() + area.height()) return std::nullopt;
    return QSize(width, height);
}

void DrawAnnotationText(QPainter& p, const QRect& box, const QString& text, const QFont& font, const QColor& color)
{
    if (text.isEmpty()) return;
    p.setFont(font);
    p.setPen(color);
    p.setBrush(Qt::NoBrush);
    // The text is inset by 2 pixels at the top and left only; right and bottom use the full box.
    p.drawText(box.adjusted(2, 2, 0, 0), Qt::TextWordWrap, text);
}

} // namespace qem
