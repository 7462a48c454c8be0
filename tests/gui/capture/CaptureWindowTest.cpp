// SPDX-License-Identifier: GPL-3.0-or-later
// The capture window on a given picture: states and their texts, drawing, stepping
// back, the text box, sending to the owner and saving. The last test grabs a real
// screen (Xvfb) holding a known picture.
#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QPointer>
#include <QScreen>
#include <QDir>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include "gui/capture/TCaptureOwner.h"
#include "gui/capture/TCopyScreenForm.h"
#include "support/ScriptedPrompts.h"
#include "support/TestSupport.h"

using namespace qem;
using qem::test::WaitUntil;

namespace {

// Fill colour of the test pictures. Pixels that must stay untouched are compared against it.
const QRgb kGrey = qRgb(128, 128, 128);

// Capture owner that records each path it is handed, in order, and reports itself as the capture
// window, so tests can count and read what was sent.
struct TOwner : QWidget, TCaptureOwner {
    QStringList pictures;
    QWidget* CaptureWindow() override { return this; }
    void InsertCapturedPicture(const QString& path) override { pictures << path; }
};

// Builds one mouse event and sends it synchronously, so the window's state can be checked on the
// next line. With the left button, press and move report it held and release reports nothing held.
// Moves carry NoButton as their own button.
void Mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::LeftButton)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent e(type, at, w->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : button,
                  button == Qt::LeftButton ? held : Qt::MouseButtons(button), Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

// The midpoint move gives the window a move between the press and the end point, as a real drag
// would.
void Drag(QWidget* w, QPoint from, QPoint to)
{
    Mouse(w, QEvent::MouseButtonPress, from);
    Mouse(w, QEvent::MouseMove, (from + to) / 2);
    Mouse(w, QEvent::MouseMove, to);
    Mouse(w, QEvent::MouseButtonRelease, to);
}

// The text is what a text box inserts. Keys sent to the window itself need none.
void Key(QWidget* w, int key, const QString& text = QString())
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(w, &release);
}

QImage Grey(QSize size)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(kGrey);
    return picture;
}

// A capture window on a picture, shown, with places in a temporary folder.
struct TForm {
    // Temporary folder removed with the struct. Its QemData subfolder and the folder itself are
    // the window's two places.
    QTemporaryDir dir;
    TOwner owner;
    // Guarded pointer because the window deletes itself when it closes. Tests detect closing with
    // isNull.
    QPointer<TCopyScreenForm> form;

    explicit TForm(const QImage& picture = Grey(QSize(400, 300)))
    {
        // "00E04C1A2B3C" is the stem that sent and saved file names must start with.
        form = new TCopyScreenForm(picture, &owner, TCapturePlaces{dir.filePath(QStringLiteral("QemData")), dir.path(),
                                                                   "00E04C1A2B3C"});
        form->move(0, 0);
        form->show();
        // Lets the show take effect before the tests send events.
        QCoreApplication::processEvents();
    }
    ~TForm()
    {
        // A test may already have closed the window, so it is only closed while it still exists.
        if (form) form->close();
        QCoreApplication::processEvents();
    }
};

} // namespace

TEST(CaptureWindow, TextsFollowTheStatesAndSmallDragsSelectNothing)
{
    TForm f;
    TCopyScreenForm& w = *f.form;
    EXPECT_EQ(w.ActionInfo(), QStringLiteral("按住鼠标左键不放选择截取范围"));
    EXPECT_EQ(w.CancelInfo(), QStringLiteral("按鼠标右键退出"));

    Mouse(&w, QEvent::MouseButtonPress, {50, 50});
    EXPECT_EQ(w.State(), TCaptureState::Selecting);
    EXPECT_EQ(w.ActionInfo(), QStringLiteral("松开鼠标左键以确定最终截取范围"));
    EXPECT_EQ(w.CancelInfo(), QStringLiteral("按鼠标右键取消当前选区"));
    // A press and release without moving selects nothing.
    Mouse(&w, QEvent::MouseButtonRelease, {50, 50});
    EXPECT_EQ(w.State(), TCaptureState::Nothing);
    Drag(&w, {50, 50}, {59, 59});
    EXPECT_EQ(w.State(), TCaptureState::Nothing);
    EXPECT_EQ(w.ActionInfo(), QStringLiteral("按住鼠标左键不放选择截取范围"));
    EXPECT_FALSE(w.ToolBar()->isVisible());

    Drag(&w, {250, 120}, {50, 50});
    EXPECT_EQ(w.State(), TCaptureState::Selected);
    EXPECT_EQ(w.ActionInfo(), QStringLiteral("按空格/回车/双击左键发送当前选区的图像"));
    EXPECT_TRUE(w.ToolBar()->isVisible());
    // The selection is (50, 50)–(250, 120). The bar is right-aligned at 250 and placed 5 below the
    // bottom: 120 + 5 = 125.
    EXPECT_EQ(w.ToolBar()->pos(), QPoint(250 - TCopyScreenForm::kBarWidth, 125));
    EXPECT_EQ(w.Working().size(), QSize(200, 70));

    // Dragging the selection moves it and its tool bar, but not off the window.
    Drag(&w, {100, 100}, {-500, 100});
    // A drag that starts inside the selection moves it. A move of −600 would leave the window, so
    // left stays at 50.
    EXPECT_EQ(w.Selection().Left(), 50);
    Drag(&w, {100, 100}, {130, 110});
    // A move of +30, +10 gives (80, 60), and the bar follows to 280 − kBarWidth and 130 + 5.
    EXPECT_EQ(QPoint(w.Selection().Left(), w.Selection().Top()), QPoint(80, 60));
    EXPECT_EQ(w.ToolBar()->pos(), QPoint(280 - TCopyScreenForm::kBarWidth, 135));

    // The colour under the cursor is what the window shows: dimmed outside.
    Mouse(&w, QEvent::MouseMove, {10, 250});
    // Outside the selection the reported colour is the dimmed one: 128 − 50 = 78.
    EXPECT_EQ(w.RgbInfo(), QStringLiteral("当前像素RGB值（78、78、78）"));
    Mouse(&w, QEvent::MouseMove, {100, 100});
    EXPECT_EQ(w.RgbInfo(), QStringLiteral("当前像素RGB值（128、128、128）"));

    // Right button: back to nothing selected, then closed.
    Mouse(&w, QEvent::MouseButtonPress, {100, 100}, Qt::RightButton);
    EXPECT_EQ(w.State(), TCaptureState::Nothing);
    EXPECT_FALSE(w.ToolBar()->isVisible());
    EXPECT_EQ(w.Selection().Left(), -1);
    Key(&w, Qt::Key_Escape);
    // Escape with nothing selected closes the window. Deletion happens later, hence WaitUntil, and
    // afterwards Current reports no open window.
    EXPECT_TRUE(WaitUntil([&] { return f.form.isNull(); }));
    EXPECT_EQ(TCopyScreenForm::Current(), nullptr);
}

TEST(CaptureWindow, SteppingBackFromAnnotatingDropsTheDrawings)
{
    TForm f;
    TCopyScreenForm& w = *f.form;
    Drag(&w, {100, 100}, {300, 200});
    // Copy of the picture before drawing, to compare with after stepping back.
    const QImage clean = w.Working();
    w.ChooseTool(TCopyScreenForm::RectangleTool);
    EXPECT_EQ(w.State(), TCaptureState::Annotating);
    w.SetColor(Qt::blue);
    Drag(&w, {120, 120}, {160, 150});
    EXPECT_NE(w.Working(), clean);
    // Working is in selection coordinates. The rectangle's left edge lies at 120 − 100 = 20, and
    // (20, 35) is on it.
    EXPECT_EQ(w.Working().pixel(20, 35), qRgb(0, 0, 255));

    w.StepBack();
    EXPECT_EQ(w.State(), TCaptureState::Selected);
    EXPECT_EQ(w.Tool(), TCopyScreenForm::NoTool);
    // Stepping back releases the tool and restores the picture without the drawing.
    EXPECT_EQ(w.Working(), clean);
    // Choosing a tool again starts from the clean picture.
    w.ChooseTool(TCopyScreenForm::EllipseTool);
    EXPECT_EQ(w.Working(), clean);
    // The chosen tool clicked again comes up; something was drawn, so annotating goes on.
    w.ChooseTool(TCopyScreenForm::EllipseTool);
    EXPECT_EQ(w.Tool(), TCopyScreenForm::NoTool);
    EXPECT_EQ(w.State(), TCaptureState::Annotating);
}

TEST(CaptureWindow, TypingPastTheBottomOfTheSelectionIsRefused)
{
    TForm f;
    TCopyScreenForm& w = *f.form;
    // Only 60 pixels high, so few lines fit in the box.
    Drag(&w, {50, 50}, {250, 110});
    w.ChooseTool(TCopyScreenForm::TextTool);
    // With the text tool, a click opens the text box where it landed.
    Mouse(&w, QEvent::MouseButtonPress, {60, 60});
    Mouse(&w, QEvent::MouseButtonRelease, {60, 60});
    QPlainTextEdit* box = w.TextBox();
    ASSERT_TRUE(box->isVisible());
    Key(box, Qt::Key_A, QStringLiteral("a"));
    EXPECT_EQ(box->toPlainText(), QStringLiteral("a"));

    QString accepted = box->toPlainText();
    bool refused = false;
    // Each Return either adds a line or is refused, leaving the text unchanged. After an accepted
    // one, a letter is typed and the box must still end inside the selection. Thirty tries are
    // enough for a 60-pixel selection to refuse.
    for (int i = 0; i < 30 && !refused; ++i) {
        Key(box, Qt::Key_Return, QStringLiteral("\r"));
        if (box->toPlainText() == accepted) {
            refused = true;
            break;
        }
        Key(box, Qt::Key_B, QStringLiteral("b"));
        accepted = box->toPlainText();
        EXPECT_LE(box->geometry().bottom(), w.Selection().Bottom());
    }
    ASSERT_TRUE(refused);
    EXPECT_GT(accepted.count(QLatin1Char('\n')), 0);
    // After a refused Return the cursor stays at the end of the text.
    EXPECT_EQ(box->textCursor().position(), accepted.size());
    // More typing on the refused line still works.
    Key(box, Qt::Key_C, QStringLiteral("c"));
    EXPECT_EQ(box->toPlainText(), accepted + QStringLiteral("c"));

    // The text is drawn into the picture when it is committed.
    const QImage before = w.Working();
    // Committing hides the box, draws its text into Working, and marks the picture as drawn.
    w.CommitText();
    EXPECT_FALSE(box->isVisible());
    EXPECT_NE(w.Working(), before);
    EXPECT_TRUE(w.Drawn());
}

TEST(CaptureWindow, SendingHandsTheBitmapToTheOwner)
{
    TForm f;
    f.owner.hide();   // as "隐藏当前窗体" leaves it
    TCopyScreenForm& w = *f.form;
    Drag(&w, {100, 100}, {300, 200});
    w.ChooseTool(TCopyScreenForm::RectangleTool);
    Drag(&w, {120, 120}, {160, 150});
    // Return while annotating sends the picture and closes the window.
    Key(&w, Qt::Key_Return);
    ASSERT_TRUE(WaitUntil([&] { return f.form.isNull(); }));

    ASSERT_EQ(f.owner.pictures.size(), 1);
    const QString path = f.owner.pictures.first();
    // The sent file goes to QemData/Temp under the first place, named with the stem, with a .bmp
    // name and bitmap content.
    EXPECT_EQ(QFileInfo(path).dir().path(), f.dir.filePath(QStringLiteral("QemData/Temp")));
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QStringLiteral("00E04C1A2B3C")));
    EXPECT_TRUE(path.endsWith(QStringLiteral(".bmp")));
    QImageReader reader(path);
    EXPECT_EQ(reader.format(), "bmp");
    const QImage sent = reader.read().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(sent.size(), QSize(200, 100));
    // The rectangle from (120, 120) to (160, 150) in a selection starting at (100, 100) spans x
    // 20..60 and y 20..50. No colour was chosen, and its outline is red.
    EXPECT_EQ(sent.pixel(20, 35), qRgb(255, 0, 0));   // left edge of the rectangle
    EXPECT_EQ(sent.pixel(40, 20), qRgb(255, 0, 0));   // top edge
    EXPECT_EQ(sent.pixel(40, 35), kGrey);              // hollow inside
    EXPECT_EQ(sent.pixel(5, 5), kGrey);
    // The same picture is also put on the clipboard.
    EXPECT_EQ(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32), sent);
    EXPECT_TRUE(f.owner.isVisible());                  // the owner comes back
}

TEST(CaptureWindow, SavingAppendsTheExtensionOfTheFilter)
{
    // Each case gives the name typed, whether the JPEG filter is chosen, the file expected, and
    // the format read back from it.
    struct {
        const char* name;
        bool jpeg;
        const char* written;
        const char* format;
    } cases[] = {
        {"shot", true, "shot.jpg", "jpeg"},
        {"shot.JPG", true, "shot.JPG", "jpeg"},
        {"pic", false, "pic.bmp", "bmp"},
    };
    for (const auto& c : cases) {
        TForm f;
        TCopyScreenForm& w = *f.form;
        Drag(&w, {100, 100}, {300, 200});
        TScriptedPrompts prompts;
        // Answers the save dialog with this path and filter text.
        prompts.Reply({f.dir.filePath(QString::fromLatin1(c.name))},
                      c.jpeg ? QStringLiteral("JPEG Image File (*.jpg)") : QStringLiteral("Bitmaps (*.bmp)"));
        w.SaveCapture();
        ASSERT_TRUE(WaitUntil([&] { return f.form.isNull(); })) << c.name;
        ASSERT_EQ(prompts.Asked.size(), 1);
        const QString offered = prompts.Asked[0].Proposed;
        EXPECT_EQ(prompts.Asked[0].Caption, QStringLiteral("保存图片"));
        // The proposed name lies in the second place, starts with the stem and has no extension.
        EXPECT_TRUE(offered.startsWith(f.dir.filePath(QStringLiteral("00E04C1A2B3C"))));
        EXPECT_FALSE(offered.contains(QLatin1Char('.')));
        const QString written = f.dir.filePath(QString::fromLatin1(c.written));
        EXPECT_TRUE(QFileInfo::exists(written)) << c.written;
        EXPECT_EQ(QImageReader(written).format(), c.format) << c.written;
        // Only one file was written, the name with the added extension. QemData is a folder, not a
        // file.
        EXPECT_EQ(QDir(f.dir.path()).entryList(QDir::Files).size(), 1);
    }

    // Cancelled: the window stays as it was.
    TForm f;
    TCopyScreenForm& w = *f.form;
    Drag(&w, {100, 100}, {300, 200});
    TScriptedPrompts prompts;
    // An empty reply is a cancelled dialog.
    prompts.Reply(QStringList{});
    w.SaveCapture();
    QCoreApplication::processEvents();
    ASSERT_FALSE(f.form.isNull());
    EXPECT_EQ(w.State(), TCaptureState::Selected);
}

// A known picture on a real screen: captured, a rectangle drawn, sent; the sent
// bitmap holds the screen's pixels and the rectangle.
TEST(CaptureScreen, CapturesTheScreenDrawsAndSends)
{
    // The test needs a real X screen to grab.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "no X server (Xvfb) could be started";
    QScreen* screen = QGuiApplication::primaryScreen();
    const QSize size = screen->geometry().size();
    // Two filled quarters and text on a blue ground, so a wrong pixel anywhere in the selection
    // would show up.
    QImage known(size, QImage::Format_RGB32);
    {
        QPainter p(&known);
        p.fillRect(QRect(QPoint(0, 0), size), QColor(40, 110, 180));
        p.fillRect(QRect(0, 0, size.width() / 2, size.height() / 2), QColor(240, 240, 240));
        p.fillRect(QRect(size.width() / 2, size.height() / 2, size.width() / 2, size.height() / 2), QColor(250, 200, 60));
        p.setPen(Qt::black);
        QFont font = p.font();
        font.setPixelSize(28);
        p.setFont(font);
        p.drawText(QRect(60, 60, 600, 200), QStringLiteral("Qem 周报：本周完成截图与标注"));
    }
    QLabel desk;
    desk.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    desk.setPixmap(QPixmap::fromImage(known));
    desk.setGeometry(screen->geometry());
    desk.show();
    // Waits until the label is actually on the screen, by checking one pixel in each filled
    // quarter.
    ASSERT_TRUE(WaitUntil([&] {
        const QImage shown = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
        return shown.pixel(10, 10) == qRgb(240, 240, 240) && shown.pixel(size.width() - 10, size.height() - 10) == qRgb(250, 200, 60);
    }));

    QTemporaryDir dir;
    TOwner owner;
    const TCapturePlaces places{dir.filePath(QStringLiteral("QemData")), dir.path(), "00E04C1A2B3C"};
    // Open grabs the screen itself, and Current tracks the one open window.
    QPointer<TCopyScreenForm> form = TCopyScreenForm::Open(&owner, places);
    ASSERT_TRUE(form);
    EXPECT_EQ(TCopyScreenForm::Current(), form.data());
    // A second request while the window is open does nothing.
    EXPECT_EQ(TCopyScreenForm::Open(&owner, places), nullptr);
    EXPECT_EQ(TCopyScreenForm::Current(), form.data());
    // Another window that hid itself for a capture that cannot open is not left hidden.
    TOwner other;
    other.hide();
    EXPECT_EQ(TCopyScreenForm::Open(&other, places), nullptr);
    EXPECT_TRUE(other.isVisible());
    desk.hide();   // the capture holds the screen as it was

    // A selection across the middle of the screen, and a rectangle in it.
    const QPoint mid(size.width() / 2, size.height() / 2);
    const QRect selection(mid - QPoint(200, 150), QSize(400, 250));
    // Drag takes a widget pointer, and the guarded pointer converts to one.
    Drag(form, selection.topLeft(), selection.topLeft() + QPoint(400, 250));
    ASSERT_EQ(form->State(), TCaptureState::Selected);
    form->ChooseTool(TCopyScreenForm::RectangleTool);
    // Pen width 3 for a rectangle from (150, 100) to (300, 200) in selection coordinates.
    form->SetPenWidth(3);
    Drag(form, selection.topLeft() + QPoint(150, 100), selection.topLeft() + QPoint(300, 200));
    // Leaves the cursor over the selection, so its colour readout appears in the optional
    // screenshot.
    Mouse(form, QEvent::MouseMove, selection.topLeft() + QPoint(60, 60));

    // When QEM_SCREENSHOT_DIR is set, the window as it looks now is also saved as a picture there.
    const QString shots = QString::fromLocal8Bit(qgetenv("QEM_SCREENSHOT_DIR"));
    if (!shots.isEmpty()) {
        QDir().mkpath(shots);
        EXPECT_TRUE(form->grab().save(QDir(shots).filePath(QStringLiteral("capture-window.png"))));
    }

    // Sends through the window's tool button named Img_Ok.
    form->findChild<QToolButton*>(QStringLiteral("Img_Ok"))->click();
    ASSERT_TRUE(WaitUntil([&] { return form.isNull(); }));
    ASSERT_EQ(owner.pictures.size(), 1);
    const QImage sent = QImage(owner.pictures.first()).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(sent.size(), QSize(400, 250));
    int differing = 0;
    for (int y = 0; y < sent.height(); ++y)
        for (int x = 0; x < sent.width(); ++x) {
            // The outline is skipped as a band from 148..303 by 98..203, less 152..299 by
            // 102..199. This band is a little wider than the 3-pixel pen.
            const bool onRectangle = QRect(148, 98, 156, 106).contains(x, y) && !QRect(152, 102, 148, 98).contains(x, y);
            if (onRectangle) continue;
            // Every other pixel must equal the known picture at the same screen place, because the
            // capture kept the screen from before the label was hidden.
            if (sent.pixel(x, y) != known.pixel(selection.x() + x, selection.y() + y)) ++differing;
        }
    EXPECT_EQ(differing, 0);
    // The middle of each side is red: left, top, right and bottom in turn.
    for (const QPoint p : {QPoint(150, 150), QPoint(225, 100), QPoint(300, 150), QPoint(225, 200)})
        EXPECT_EQ(sent.pixel(p), qRgb(255, 0, 0)) << p.x() << "," << p.y();
}
