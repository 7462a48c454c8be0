// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/groups/TBoardCanvas.h"

#include "gui/capture/Annotation.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>

#include <algorithm>

namespace qem {

// The text editor floats over the board with a transparent background. Its text colour follows
// color_ through the palette, and grow() gives the board a background of at least 1x1 from the
// start.
TBoardCanvas::TBoardCanvas(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("imgBoard"));
    setCursor(Qt::CrossCursor);
    setMinimumSize(1, 0);
    memText_ = new QPlainTextEdit(this);
    memText_->setObjectName(QStringLiteral("memText"));
    memText_->setFrameShape(QFrame::NoFrame);
    memText_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memText_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memText_->setContextMenuPolicy(Qt::NoContextMenu);
    memText_->setStyleSheet(QStringLiteral("background: transparent;"));
    memText_->hide();
    SetFontSize(9);
    SetColor(color_);
    connect(memText_, &QPlainTextEdit::textChanged, this, &TBoardCanvas::textChanged);
    grow();
}

// Text still being typed is burned into the background before the tool changes, so it is not lost.
void TBoardCanvas::SetTool(int tool)
{
    if (memText_->isVisible()) CommitText();
    tool_ = tool;
}

void TBoardCanvas::SetColor(const QColor& color)
{
    color_ = color;
    QPalette pal = memText_->palette();
    pal.setColor(QPalette::Text, color);
    memText_->setPalette(pal);
}

void TBoardCanvas::SetFontSize(int size)
{
    QFont f(QStringLiteral("Noto Sans CJK SC"));
    // A size of zero or less falls back to 12 points.
    f.setPointSize(size > 0 ? size : 12);
    memText_->setFont(f);
}

void TBoardCanvas::grow()
{
    // The new size is the largest of the widget size, the current background and 1x1, so the
    // background never shrinks. For example, an 800x600 background in a widget resized to 640x700
    // becomes 800x700, with the old pixels kept at the origin and the new strip white.
    const QSize want = size().expandedTo(background_.size()).expandedTo(QSize(1, 1));
    if (want != background_.size()) {
        QImage bigger(want, QImage::Format_RGB32);
        bigger.fill(Qt::white);
        QPainter p(&bigger);
        if (!background_.isNull()) p.drawImage(0, 0, background_);
        p.end();
        background_ = bigger;
    }
    // The overlay is recreated empty whenever its size differs, which drops any shape still being
    // dragged.
    if (overlay_.size() != background_.size()) {
        overlay_ = QImage(background_.size(), QImage::Format_ARGB32_Premultiplied);
        overlay_.fill(Qt::transparent);
    }
}

void TBoardCanvas::resizeEvent(QResizeEvent* event)
{
    grow();
    QWidget::resizeEvent(event);
}

// The text box is hidden without CommitText, so uncommitted text is thrown away.
void TBoardCanvas::Clear()
{
    memText_->hide();
    background_.fill(Qt::white);
    overlay_.fill(Qt::transparent);
    update();
}

// Without a snapshot the board stays white after Clear; with one, the snapshot is painted at the
// origin over the white.
void TBoardCanvas::Undo()
{
    Clear();
    if (!snapshot_.isNull()) {
        QPainter p(&background_);
        p.drawImage(0, 0, snapshot_);
    }
    update();
}

void TBoardCanvas::SetSnapshot(const QImage& picture)
{
    // Undo shows the new snapshot at once, replacing whatever was drawn.
    snapshot_ = picture;
    Undo();
}

void TBoardCanvas::ForgetSnapshot()
{
    snapshot_ = QImage();
}

QImage TBoardCanvas::Picture() const
{
    // The background can be larger than the widget, so it is cropped to the visible area first.
    // Open text is drawn the same way CommitText would draw it, so the picture matches the screen.
    QImage out = background_.copy(QRect(QPoint(0, 0), size().boundedTo(background_.size())));
    QPainter p(&out);
    p.drawImage(0, 0, overlay_);
    if (memText_->isVisible())
        DrawAnnotationText(p, memText_->geometry(), memText_->toPlainText(), memText_->font(), color_);
    return out;
}

void TBoardCanvas::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.drawImage(0, 0, background_);
    p.drawImage(0, 0, overlay_);
}

QPoint TBoardCanvas::clamp(QPoint p) const
{
    // Points are kept between 1 and size minus 1. The std::max keeps the range valid for tiny
    // widgets: with width 1, every x becomes 1.
    return QPoint(std::clamp(p.x(), 1, std::max(1, width() - 1)), std::clamp(p.y(), 1, std::max(1, height() - 1)));
}

void TBoardCanvas::drawOnOverlay(QPoint start, QPoint end)
{
    // The overlay is cleared on each call, so while dragging only the latest shape shows.
    overlay_.fill(Qt::transparent);
    QPainter p(&overlay_);
    p.setRenderHint(QPainter::Antialiasing, false);
    DrawAnnotation(p, tool_, start, end, color_, penWidth_);
}

void TBoardCanvas::mergeOverlay()
{
    // This burns the overlay into the background, then empties the overlay for the next shape.
    QPainter p(&background_);
    p.drawImage(0, 0, overlay_);
    p.end();
    overlay_.fill(Qt::transparent);
}

void TBoardCanvas::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return;
    const QPoint at = event->position().toPoint();
    // With the text tool, a click while a box is open only commits that box; the next click opens
    // a new box at the pointer.
    if (tool_ == kToolText) {
        if (memText_->isVisible()) {
            CommitText();
            return;
        }
        memText_->setGeometry(TextBoxOpening(QFontMetrics(memText_->font()), at, rect()));
        // restoring_ keeps textChanged from running the fit check while the box is emptied, and
        // the rollback state is reset to empty text.
        restoring_ = true;
        memText_->clear();
        restoring_ = false;
        acceptedText_.clear();
        acceptedCursor_ = 0;
        memText_->show();
        memText_->setFocus();
        return;
    }
    // Only tools from kToolRectangle through kToolLine start a drag; other tool values ignore the
    // press.
    if (tool_ < kToolRectangle || tool_ > kToolLine) return;
    drawing_ = true;
    start_ = last_ = at;
}

void TBoardCanvas::mouseMoveEvent(QMouseEvent* event)
{
    if (!drawing_ || !(event->buttons() & Qt::LeftButton)) return;
    const QPoint at = event->position().toPoint();
    // Each move draws one segment from the previous point and merges it at once, so the stroke
    // builds up in the background.
    if (tool_ == kToolLine) {
        // Free line: unclamped segments, each merged at once.
        drawOnOverlay(last_, at);
        mergeOverlay();
        last_ = at;
    } else {
        // For shapes, the overlay is redrawn from the fixed start to the clamped pointer, and
        // nothing is merged until release.
        drawOnOverlay(start_, clamp(at));
    }
    update();
}

void TBoardCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    if (!drawing_ || event->button() != Qt::LeftButton) return;
    drawing_ = false;
    const QPoint at = event->position().toPoint();
    // The final segment or shape is drawn with the release point, then merged, ending the drag.
    if (tool_ == kToolLine) drawOnOverlay(last_, at);
    else drawOnOverlay(start_, clamp(at));
    mergeOverlay();
    update();
}

void TBoardCanvas::textChanged()
{
    if (restoring_) return;
    const QString text = memText_->toPlainText();
    // TextBoxNeeds gives a size when the text still fits the board. The box then grows to that
    // size but never shrinks, and the text and cursor are recorded as the rollback point.
    const std::optional<QSize> needs = TextBoxNeeds(QFontMetrics(memText_->font()), text, memText_->pos(), rect());
    if (needs) {
        memText_->resize(std::max(memText_->width(), needs->width()), std::max(memText_->height(), needs->height()));
        acceptedText_ = text;
        acceptedCursor_ = memText_->textCursor().position();
        return;
    }
    // Past the bottom of the board: refused silently, the text stays as it was.
    restoring_ = true;
    // setPlainText emits textChanged again, and restoring_ stops that from re-entering. The saved
    // cursor is capped at the text length before it is restored.
    memText_->setPlainText(acceptedText_);
    QTextCursor cursor = memText_->textCursor();
    cursor.setPosition(std::min(acceptedCursor_, int(acceptedText_.size())));
    memText_->setTextCursor(cursor);
    restoring_ = false;
}

void TBoardCanvas::CommitText()
{
    // This does nothing when no box is open, so SetTool and a second click can call it freely.
    if (!memText_->isVisible()) return;
    QPainter p(&background_);
    DrawAnnotationText(p, memText_->geometry(), memText_->toPlainText(), memText_->font(), color_);
    p.end();
    memText_->hide();
    update();
}

} // namespace qem
