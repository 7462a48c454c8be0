// SPDX-License-Identifier: GPL-3.0-or-later
// The capture window's decisions without a window: selection, moving, stepping
// back, tool bar place, arrow head, dimming and save names.
#include <gtest/gtest.h>

#include "gui/capture/CaptureLogic.h"

using namespace qem;

namespace {

// One drag case: the press and release points, whether EndSelect should report a selection, and
// the rectangle expected from Left, Top, Right and Bottom when it does.
struct TDrag {
    QPoint from, to;
    bool selected;
    QRect rect;   // left, top, right, bottom when selected
};

} // namespace

TEST(CaptureSelection, SmallDragsSelectNothingAndBigOnesAreNormalisedAndKeptOnScreen)
{
    // A drag must reach 10 in width or in height to select: 50→59 gives 9 by 9 and selects
    // nothing, while 10 in either direction is enough. Reversed drags come back with the smaller
    // coordinates as left and top. The last case ends at (-40, 900) on a 640 by 480 screen and is
    // expected as (0, 200)–(300, 480), so right and bottom may equal the screen's width and
    // height.
    const TDrag cases[] = {
        {{50, 50}, {50, 50}, false, {}},                            // a click
        {{50, 50}, {59, 59}, false, {}},                            // 9 x 9
        {{59, 59}, {50, 50}, false, {}},                            // 9 x 9 the other way
        {{50, 50}, {60, 51}, true, QRect(QPoint(50, 50), QPoint(60, 51))},  // 10 wide is enough
        {{50, 50}, {51, 60}, true, QRect(QPoint(50, 50), QPoint(51, 60))},  // 10 high is enough
        {{300, 200}, {100, 50}, true, QRect(QPoint(100, 50), QPoint(300, 200))},
        {{300, 200}, {-40, 900}, true, QRect(QPoint(0, 200), QPoint(300, 480))},  // clamped to the screen
    };
    for (const TDrag& c : cases) {
        // A new selection for each case, so no state carries over from the previous drag.
        TCaptureSelection sel(QSize(640, 480));
        sel.BeginSelect(c.from);
        EXPECT_EQ(sel.State(), TCaptureState::Selecting);
        sel.DragTo(c.to);
        // The streamed points name the failing case in the test output.
        EXPECT_EQ(sel.EndSelect(), c.selected) << c.from.x() << "," << c.from.y() << " -> " << c.to.x() << "," << c.to.y();
        if (c.selected) {
            EXPECT_EQ(sel.State(), TCaptureState::Selected);
            EXPECT_EQ(QRect(QPoint(sel.Left(), sel.Top()), QPoint(sel.Right(), sel.Bottom())), c.rect);
        } else {
            EXPECT_EQ(sel.State(), TCaptureState::Nothing);
            // After a refused drag, Left and Bottom read -1, the value meaning no selection.
            EXPECT_EQ(sel.Left(), -1);
            EXPECT_EQ(sel.Bottom(), -1);
        }
    }
}

// The selection starts as (100, 100)–(200, 150). Each move is checked per axis, and the selection
// keeps its size.
TEST(CaptureSelection, MovingCannotLeaveTheScreen)
{
    TCaptureSelection sel(QSize(640, 480));
    sel.BeginSelect({100, 100});
    sel.DragTo({200, 150});
    ASSERT_TRUE(sel.EndSelect());

    // Left would become 0, so the move is refused. The next move to (1, 1) is allowed, so 1 is the
    // smallest left and top that is accepted.
    sel.MoveBy({-100, 0});   // left would reach 0
    EXPECT_EQ(sel.Left(), 100);
    sel.MoveBy({-99, -99});
    EXPECT_EQ(QPoint(sel.Left(), sel.Top()), QPoint(1, 1));
    sel.MoveBy({-1, -1});
    EXPECT_EQ(QPoint(sel.Left(), sel.Top()), QPoint(1, 1));

    // Left is 1 and right is 101 here, so +540 would give 641, which is refused.
    sel.MoveBy({540, 0});    // right would be 641
    EXPECT_EQ(sel.Right(), 101);
    // Top 1 + 429 gives bottom 480, and right 101 + 539 gives 640. Both are allowed because they
    // equal the screen size.
    sel.MoveBy({539, 429});  // right edge 640, bottom 480: still on the screen
    EXPECT_EQ(QPoint(sel.Right(), sel.Bottom()), QPoint(640, 480));
    sel.MoveBy({1, 1});
    EXPECT_EQ(QPoint(sel.Right(), sel.Bottom()), QPoint(640, 480));
    // One direction refused, the other still moves.
    sel.MoveBy({5, -10});
    // X would pass 640 and is dropped, while y still moves from 480 to 470.
    EXPECT_EQ(QPoint(sel.Right(), sel.Bottom()), QPoint(640, 470));
    // Rect reports the size as right minus left and bottom minus top: 100 by 50.
    EXPECT_EQ(sel.Rect().size(), QSize(100, 50));
}

// Each StepBack goes one state back: Annotating to Selected keeps the rectangle, Selected to
// Nothing clears it, and Nothing asks to close.
TEST(CaptureSelection, StepsBackThroughTheStates)
{
    TCaptureSelection sel(QSize(640, 480));
    sel.BeginSelect({10, 10});
    sel.DragTo({100, 100});
    ASSERT_TRUE(sel.EndSelect());
    sel.SetState(TCaptureState::Annotating);
    EXPECT_EQ(sel.StepBack(), TStepBack::ToSelected);
    EXPECT_EQ(sel.Left(), 10);
    EXPECT_EQ(sel.StepBack(), TStepBack::ToNothing);
    EXPECT_EQ(sel.Left(), -1);
    EXPECT_EQ(sel.StepBack(), TStepBack::Close);
    sel.BeginSelect({10, 10});
    // In the middle of a drag (BeginSelect without EndSelect), stepping back asks to close at
    // once.
    EXPECT_EQ(sel.StepBack(), TStepBack::Close);
}

TEST(CaptureToolBar, GoesBelowAboveOrInsideTheSelection)
{
    // The tool bar is 235 by 62, and the screen is 480 high in every case.
    const QSize bar(235, 62);
    struct {
        QRect sel;
        QPoint place;
    } cases[] = {
        {QRect(100, 100, 300, 200), {165, 305}},   // below, right-aligned
        {QRect(100, 400, 300, 60), {165, 333}},    // no room below: above
        {QRect(100, 20, 300, 440), {165, 25}},     // no room above either: inside
        {QRect(10, 100, 100, 100), {0, 205}},      // never left of the screen
        {QRect(100, 100, 300, 313), {165, 418}},   // exactly bar height + 5 below
    };
    // X is the selection's right edge minus 235 (400 − 235 = 165), clamped at 0 (10 + 100 − 235
    // gives 0). Y is the bottom + 5 while that plus 62 fits in 480 (413 + 5 + 62 = 480 still
    // fits). Otherwise it is the top − 5 − 62 (400 → 333). If neither fits, it is the top + 5 (20
    // → 25).
    for (const auto& c : cases) EXPECT_EQ(ToolBarPlace(c.sel, bar, 480), c.place) << c.sel.y() << "+" << c.sel.height();
}

TEST(CaptureDrawing, DimmingArrowHeadAndDegenerateShapes)
{
    QImage picture(2, 1, QImage::Format_RGB32);
    picture.setPixel(0, 0, qRgb(30, 100, 255));
    picture.setPixel(1, 0, qRgb(50, 51, 0));
    const QImage dim = DimPicture(picture);
    // Dimming takes 50 off each channel and stops at 0: 30→0, 100→50, 255→205.
    EXPECT_EQ(dim.pixel(0, 0), qRgb(0, 50, 205));
    EXPECT_EQ(dim.pixel(1, 0), qRgb(0, 1, 0));

    // A zero-length arrow has no head.
    EXPECT_TRUE(ArrowHead({5, 5}, {5, 5}).isEmpty());
    // The head is the tip followed by two corners 10 back along the line and 5 to either side, in
    // the order shown for each direction.
    EXPECT_EQ(ArrowHead({0, 0}, {10, 0}), QPolygon({QPoint(10, 0), QPoint(0, 5), QPoint(0, -5)}));
    EXPECT_EQ(ArrowHead({0, 0}, {0, 20}), QPolygon({QPoint(0, 20), QPoint(-5, 10), QPoint(5, 10)}));

    // A shape with no width still gets the pen width as its extent: x 10..10 with width 2 becomes
    // 10..12.
    EXPECT_EQ(ShapeBox({10, 10}, {10, 30}, 2), QRect(QPoint(10, 10), QPoint(12, 30)));
    // Reversed ends are normalised, and a zero-height box gets the pen width as its height.
    EXPECT_EQ(ShapeBox({30, 10}, {10, 10}, 1), QRect(QPoint(10, 10), QPoint(30, 11)));
}

TEST(CaptureSave, NamesGetTheExtensionOfTheFilterUnlessTheyHaveIt)
{
    struct {
        const char* chosen;
        TPictureFormat format;
        const char* written;
    } cases[] = {
        {"/tmp/shot", TPictureFormat::Jpeg, "/tmp/shot.jpg"},
        {"/tmp/shot.JPG", TPictureFormat::Jpeg, "/tmp/shot.JPG"},
        {"/tmp/shot.jpg", TPictureFormat::Jpeg, "/tmp/shot.jpg"},
        {"/tmp/shot", TPictureFormat::Bitmap, "/tmp/shot.bmp"},
        {"/tmp/shot.Bmp", TPictureFormat::Bitmap, "/tmp/shot.Bmp"},
        {"/tmp/shot.JPG", TPictureFormat::Bitmap, "/tmp/shot.JPG.bmp"},
    };
    // The extension of the chosen format is added unless the name already ends with it, in any
    // case. A .JPG name saved as a bitmap therefore gets .bmp appended.
    for (const auto& c : cases)
        EXPECT_EQ(SaveFileName(QString::fromLatin1(c.chosen), c.format), QString::fromLatin1(c.written));
    // The stem is the given id followed by the time as a two-digit year, month, day, hour, minute
    // and second, then three-digit milliseconds.
    EXPECT_EQ(CaptureFileStem("00E04C1A2B3C", QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89))),
              QStringLiteral("00E04C1A2B3C260304050607089"));
}
