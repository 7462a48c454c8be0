// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Drawing on a picture, shared by the screen capture and the discussion whiteboard:
// the shapes of the tools (rectangle, ellipse, arrow, free line), the text box that
// grows while typing and refuses text past the bottom of the area, and the text
// drawn where the box was.
#include <QColor>
#include <QFontMetrics>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

class QPainter;

namespace qem {

// Tool numbers of both tool bars.
enum TAnnotationTool { kToolNone = 0, kToolRectangle = 1, kToolEllipse = 2, kToolArrow = 3, kToolLine = 4, kToolText = 5 };

// Draws tool from start to end with the pen colour and width: rectangle and ellipse
// as outlines in the box of the two points (widened by 2 pixels when flat), the arrow
// as a line with a solid head at end, the free line as a segment (a point becomes a
// segment of 1 pixel).
void DrawAnnotation(QPainter& painter, int tool, QPoint start, QPoint end, const QColor& color, int width);

// Where a new text box opens for a press at `at`: 1.5 times the height of "1" high,
// as wide as "1111111", moved left and up so that it stays inside area.
QRect TextBoxOpening(const QFontMetrics& fm, QPoint at, const QRect& area);

// The size a text box at topLeft needs for text: the widest line with two spaces
// appended (at most up to the area's right edge), half a line plus one line per
// line of text. Empty when that height passes the area's bottom: the change is refused.
std::optional<QSize> TextBoxNeeds(const QFontMetrics& fm, const QString& text, QPoint topLeft, const QRect& area);

// Draws committed text inside box (word-wrapped, transparent background).
void DrawAnnotationText(QPainter& painter, const QRect& box, const QString& text, const QFont& font, const QColor& color);

} // namespace qem
