// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/capture/CaptureLogic.h"

#include <algorithm>
#include <cmath>

namespace qem {

QRect TCaptureSelection::Rect() const
{
    // The stored right and bottom edges are exclusive, hence the −1: left 10 and right 20 give a
    // rectangle 10 pixels wide ending at column 19. min/max let this work while still Selecting,
    // before EndSelect orders the edges.
    return QRect(QPoint(std::min(left_, right_), std::min(top_, bottom_)),
                 QPoint(std::max(left_, right_) - 1, std::max(top_, bottom_) - 1));
}

bool TCaptureSelection::Contains(QPoint p) const
{
    // This relies on ordered edges. While Selecting with a drag to the left or up, it is false
    // everywhere.
    return p.x() >= left_ && p.x() < right_ && p.y() >= top_ && p.y() < bottom_;
}

void TCaptureSelection::BeginSelect(QPoint p)
{
    state_ = TCaptureState::Selecting;
    left_ = right_ = p.x();
    top_ = bottom_ = p.y();
}

void TCaptureSelection::DragTo(QPoint p)
{
    // Only the moving corner is clamped, to [0, width]. The width itself is allowed because right
    // is exclusive; the start point from BeginSelect is not clamped.
    right_ = std::clamp(p.x(), 0, screen_.width());
    bottom_ = std::clamp(p.y(), 0, screen_.height());
}

bool TCaptureSelection::EndSelect()
{
    // The drag is cancelled only when both sides are under kMinSize: a 5×200 drag still selects a
    // thin strip.
    if (std::abs(right_ - left_) < kMinSize && std::abs(bottom_ - top_) < kMinSize) {
        Clear();
        return false;
    }
    if (left_ > right_) std::swap(left_, right_);
    if (top_ > bottom_) std::swap(top_, bottom_);
    state_ = TCaptureState::Selected;
    return true;
}

void TCaptureSelection::MoveBy(QPoint delta)
{
    // Each axis is either moved fully or left alone, never clipped. Because left and top must stay
    // above 0, a move never places the selection on column 0 or row 0.
    if (left_ + delta.x() > 0 && right_ + delta.x() <= screen_.width()) {
        left_ += delta.x();
        right_ += delta.x();
    }
    if (top_ + delta.y() > 0 && bottom_ + delta.y() <= screen_.height()) {
        top_ += delta.y();
        bottom_ += delta.y();
    }
}

TStepBack TCaptureSelection::StepBack()
{
    // Selecting and Nothing both fall to the default, which closes the capture.
    switch (state_) {
    case TCaptureState::Annotating:
        state_ = TCaptureState::Selected;
        return TStepBack::ToSelected;
    case TCaptureState::Selected:
        Clear();
        return TStepBack::ToNothing;
    default:
        return TStepBack::Close;
    }
}

void TCaptureSelection::Clear()
{
    state_ = TCaptureState::Nothing;
    // −1 on all four edges marks that nothing is selected.
    left_ = top_ = right_ = bottom_ = -1;
}

QPoint ToolBarPlace(const QRect& selection, QSize bar, int screenHeight)
{
    const int bottom = selection.y() + selection.height();
    int top = bottom + 5;
    // When there is no room for the bar plus 5 pixels below, it goes above the selection. If there
    // is no room above either, it goes inside, 5 pixels below the selection's top. Example: screen
    // 1080 high, selection y 900 and height 150: only 30 pixels remain below, so the bar goes
    // above.
    if (screenHeight - bottom < bar.height() + 5) {
        top = selection.y() < bar.height() + 5 ? selection.y() + 5 : selection.y() - bar.height() - 5;
    }
    // The bar is right-aligned with the selection and never starts left of x 0.
    const int left = std::max(0, selection.x() + selection.width() - bar.width());
    return QPoint(left, top);
}

QImage DimPicture(const QImage& picture)
{
    // Converted to RGB32 so each scan line can be read as QRgb words; any alpha is dropped.
    QImage dim = picture.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < dim.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(dim.scanLine(y));
        for (int x = 0; x < dim.width(); ++x) {
            const QRgb c = line[x];
            // Each channel stops at 0: (30, 200, 255) becomes (0, 150, 205).
            line[x] = qRgb(std::max(qRed(c) - 50, 0), std::max(qGreen(c) - 50, 0), std::max(qBlue(c) - 50, 0));
        }
    }
    return dim;
}

QPolygon ArrowHead(QPoint start, QPoint end)
{
    // The vector points from end back toward start, so the base corners lie behind the tip.
    const double dx = start.x() - end.x();
    const double dy = start.y() - end.y();
    const double len = std::sqrt(dx * dx + dy * dy);
    if (len == 0) return {};
    const auto up = [](double v) { return int(std::ceil(v)); };
    // The corners lie 10 units back along the line, each moved sideways by half of that, one to
    // each side, with coordinates rounded up. Example: start (0,0) and end (10,0) give dx −10, dy
    // 0, len 10, so the corners are (0,5) and (0,−5).
    return QPolygon({end,
                     QPoint(up(end.x() + (dx + dy / 2) * 10 / len), up(end.y() + (dy - dx / 2) * 10 / len)),
                     QPoint(up(end.x() + (dx - dy / 2) * 10 / len), up(end.y() + (dy + dx / 2) * 10 / len))});
}

QRect ShapeBox(QPoint start, QPoint end, int grow)
{
    int l = std::min(start.x(), end.x()), r = std::max(start.x(), end.x());
    int t = std::min(start.y(), end.y()), b = std::max(start.y(), end.y());
    // grow applies only to a side with no extent. QRect built from two corners includes r and b.
    if (r == l) r += grow;
    if (b == t) b += grow;
    return QRect(QPoint(l, t), QPoint(r, b));
}

QString SaveFileName(const QString& chosen, TPictureFormat format)
{
    const QString ext = format == TPictureFormat::Jpeg ? QStringLiteral(".jpg") : QStringLiteral(".bmp");
    // The extension test ignores letter case: "a.JPG" stays as it is, while "a.png" saved as JPEG
    // becomes "a.png.jpg".
    if (chosen.endsWith(ext, Qt::CaseInsensitive)) return chosen;
    return chosen + ext;
}

QString CaptureFileStem(const QByteArray& localKey, const QDateTime& when)
{
    // The key is read as Latin-1. The time runs from a two-digit year to milliseconds with no
    // separators, so two captures in the same millisecond get the same stem.
    return QString::fromLatin1(localKey) + when.toString(QStringLiteral("yyMMddHHmmsszzz"));
}

} // namespace qem
