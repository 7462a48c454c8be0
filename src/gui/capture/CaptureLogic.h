// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the capture window decides without drawing: the selection and its states,
// where the tool bar goes, the arrow head, the names a capture is saved under.
#include <QDateTime>
#include <QImage>
#include <QPoint>
#include <QPolygon>
#include <QRect>
#include <QSize>
#include <QString>

namespace qem {

enum class TCaptureState { Nothing = 0, Selecting = 1, Selected = 2, Annotating = 3 };

// What a step back (right button, Esc, "撤销") leads to.
enum class TStepBack { Close, ToNothing, ToSelected };

// The selection rectangle on a screen of the given size, in the capture states.
class TCaptureSelection {
public:
    static constexpr int kMinSize = 10;   // a drag smaller than this both ways selects nothing

    explicit TCaptureSelection(QSize screen) : screen_(screen) {}

    TCaptureState State() const { return state_; }
    void SetState(TCaptureState state) { state_ = state; }
    // left, top, right, bottom; all -1 while nothing is selected.
    QRect Rect() const;
    int Left() const { return left_; }
    int Top() const { return top_; }
    int Right() const { return right_; }
    int Bottom() const { return bottom_; }
    bool Contains(QPoint p) const;

    // State 0, left button down: selecting from the point.
    void BeginSelect(QPoint p);
    // State 1: the moving corner follows, kept on the screen.
    void DragTo(QPoint p);
    // State 1, button up: true (state 2, rectangle normalised) when it is big enough,
    // otherwise back to state 0.
    bool EndSelect();
    // State 2: shifts the selection; each direction only when it stays on the screen.
    void MoveBy(QPoint delta);
    TStepBack StepBack();
    void Clear();

private:
    QSize screen_;
    TCaptureState state_ = TCaptureState::Nothing;
    int left_ = -1, top_ = -1, right_ = -1, bottom_ = -1;
};

// Top-left corner of the tool bar for a selection on a screen of the given height.
QPoint ToolBarPlace(const QRect& selection, QSize bar, int screenHeight);

// The picture shown behind the selection: every red, green and blue value lowered by 50.
QImage DimPicture(const QImage& picture);

// The two base corners of the arrow head at end (the third corner); empty when start == end.
QPolygon ArrowHead(QPoint start, QPoint end);

// A shape from start to end with no width or height is widened by grow pixels.
QRect ShapeBox(QPoint start, QPoint end, int grow);

enum class TPictureFormat { Jpeg, Bitmap };
// The file a save goes to: ".jpg" (JPEG filter) or ".bmp" appended unless the name
// already ends in it in any letter case.
QString SaveFileName(const QString& chosen, TPictureFormat format);

// "<key><yyMMddHHmmsszzz>", the stem of a capture's file name.
QString CaptureFileStem(const QByteArray& localKey, const QDateTime& when);

} // namespace qem
