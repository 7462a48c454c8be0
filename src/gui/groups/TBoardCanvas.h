// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The drawing area of the discussion whiteboard: a white background that grows with
// the area and never shrinks, an overlay for the shape being dragged, and the
// snapshot that "撤销" returns to (empty, or the document drawn over). Tools, pen
// and text box work like those of the screen capture (gui/capture/Annotation).
#include <QColor>
#include <QImage>
#include <QWidget>

class QPlainTextEdit;

namespace qem {

class TBoardCanvas : public QWidget {
    Q_OBJECT
public:
    explicit TBoardCanvas(QWidget* parent = nullptr);

    void SetTool(int tool);   // TAnnotationTool; the text box closes (committed) on a change
    int Tool() const { return tool_; }
    void SetPenWidth(int width) { penWidth_ = width; }
    int PenWidth() const { return penWidth_; }
    void SetColor(const QColor& color);
    QColor Color() const { return color_; }
    void SetFontSize(int size);
    // Clears overlay and background (white).
    void Clear();
    // "撤销": back to the snapshot (white without a document).
    void Undo();
    // Drawing over a document: the picture becomes background and snapshot.
    void SetSnapshot(const QImage& picture);
    void ForgetSnapshot();
    // Background and overlay as shown, the size of the area.
    QImage Picture() const;
    void CommitText();
    QPlainTextEdit* TextBox() const { return memText_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void grow();
    QPoint clamp(QPoint p) const;
    void drawOnOverlay(QPoint start, QPoint end);
    void mergeOverlay();
    void textChanged();

    QImage background_;
    QImage overlay_;
    QImage snapshot_;
    int tool_ = 1;
    int penWidth_ = 1;
    QColor color_ = Qt::red;
    bool drawing_ = false;
    QPoint start_, last_;
    QPlainTextEdit* memText_ = nullptr;
    QString acceptedText_;
    int acceptedCursor_ = 0;
    bool restoring_ = false;
};

} // namespace qem
