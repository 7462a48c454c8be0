// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/capture/TCopyScreenForm.h"

#include "gui/capture/Annotation.h"
#include "gui/widgets/FileDialogs.h"
#include "gui/widgets/TPrompt.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "gui/capture/TCaptureOwner.h"
#include "platform/Logging.h"
#include "platform/desktop/DisplaySession.h"
#include "platform/screen/PortalScreenshot.h"
#include "platform/desktop/ScreenGrab.h"

namespace qem {

namespace {

// A guarded pointer to the one open capture form. It becomes null by itself when the form is
// destroyed, and closeEvent and the destructor also clear it. While it is set, Open refuses
// another capture.
QPointer<TCopyScreenForm> g_current;

// setInfo picks a row by state: 0 before selecting, 1 while dragging, 2 once a selection is fixed.
// Column 0 is the action hint and column 1 the cancel hint.
const QString kInfo[3][2] = {
    {QStringLiteral("按住鼠标左键不放选择截取范围"), QStringLiteral("按鼠标右键退出")},
    {QStringLiteral("松开鼠标左键以确定最终截取范围"), QStringLiteral("按鼠标右键取消当前选区")},
    {QStringLiteral("按空格/回车/双击左键发送当前选区的图像"), QStringLiteral("按鼠标右键取消当前选区")},
};

// The tool bar's pictures, drawn here in place of image files.
QIcon DrawnIcon(const std::function<void(QPainter&)>& draw)
{
    // Each icon starts as a transparent 20×20 pixmap with an antialiased 1.5-pixel dark pen; draw
    // may replace the pen.
    QPixmap pixmap(20, 20);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 40, 40), 1.5));
    draw(p);
    return QIcon(pixmap);
}

QIcon IconFor(int which)
{
    // Values 1 to 5 follow the drawing tools in button order, and 6 to 8 are undo, save and close.
    // Any other value gives the check mark.
    switch (which) {
    case 1: return DrawnIcon([](QPainter& p) { p.drawRect(3, 5, 14, 10); });
    case 2: return DrawnIcon([](QPainter& p) { p.drawEllipse(3, 5, 14, 10); });
    case 3: return DrawnIcon([](QPainter& p) {
        p.drawLine(4, 16, 15, 5);
        p.setBrush(QColor(40, 40, 40));
        p.drawPolygon(QPolygon({QPoint(16, 4), QPoint(9, 6), QPoint(14, 11)}));
    });
    case 4: return DrawnIcon([](QPainter& p) { p.drawPolyline(QPolygon({{3, 15}, {8, 5}, {12, 14}, {17, 4}})); });
    case 5: return DrawnIcon([](QPainter& p) {
        QFont f = p.font();
        f.setPixelSize(15);
        f.setBold(true);
        p.setFont(f);
        p.drawText(QRect(0, 0, 20, 20), Qt::AlignCenter, QStringLiteral("A"));
    });
    case 6: return DrawnIcon([](QPainter& p) {   // 撤销
        // Qt angles are in sixteenths of a degree: the arc starts at 12 o'clock and sweeps 250
        // degrees clockwise, because the span is negative.
        p.drawArc(5, 5, 11, 10, 90 * 16, -250 * 16);
        p.drawLine(10, 5, 6, 3);
        p.drawLine(10, 5, 7, 8);
    });
    case 7: return DrawnIcon([](QPainter& p) {   // 保存
        p.drawRect(3, 3, 14, 14);
        p.drawRect(6, 3, 8, 5);
        p.drawRect(6, 11, 8, 6);
    });
    case 8: return DrawnIcon([](QPainter& p) {   // 关闭
        p.setPen(QPen(QColor(190, 30, 30), 2));
        p.drawLine(5, 5, 15, 15);
        p.drawLine(15, 5, 5, 15);
    });
    default: return DrawnIcon([](QPainter& p) {   // 完成
        p.setPen(QPen(QColor(20, 140, 40), 2.5));
        p.drawPolyline(QPolygon({{4, 10}, {8, 15}, {16, 4}}));
    });
    }
}

QIcon WidthIcon(int width)
{
    return DrawnIcon([width](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(40, 40, 40));
        // The dot grows with the pen width: width 1 gives radius 2.5, width 5 gives 6.5.
        const double r = 1.5 + width;
        p.drawEllipse(QPointF(10, 10), r, r);
    });
}

QFont TextFont(int size)
{
    QFont font(QStringLiteral("宋体"));
    // A family list lets Qt fall back to the next CJK font when an earlier one is not installed.
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("WenQuanYi Zen Hei")});
    font.setPointSize(size);
    return font;
}

} // namespace

// screen_ is converted to RGB32 first, and dimmed_ and sel_ are both built from that converted
// picture.
TCopyScreenForm::TCopyScreenForm(const QImage& screen, TCaptureOwner* owner, TCapturePlaces places)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool),
      screen_(screen.convertToFormat(QImage::Format_RGB32)), dimmed_(DimPicture(screen_)), sel_(screen_.size()),
      owner_(owner), places_(std::move(places))
{
    // Registered first, so Current() and Open see this form from now on.
    g_current = this;
    // The owner's window is remembered once. showOwner shows it again on close, and SendCapture
    // delivers only while it is still set.
    if (owner_) ownerWindow_ = owner_->CaptureWindow();
    // Closing deletes the form, and the destructor then clears g_current if it still points here.
    setAttribute(Qt::WA_DeleteOnClose);
    // paintEvent always fills the whole window with dimmed_ first, so Qt does not need to clear
    // the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setObjectName(QStringLiteral("TCopyScreenForm"));
    setWindowTitle(QStringLiteral("截取屏幕图像"));
    // Tracking lets mouseMoveEvent update the RGB label and the cursor without a button held.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // The window is exactly the size of the picture, so window coordinates are picture
    // coordinates.
    setFixedSize(screen_.size());
    buildInfoPanel();
    buildToolBar();

    // The editor of the text tool is a child placed in window coordinates. Its key events pass
    // through eventFilter, so Esc steps back.
    memText_ = new QPlainTextEdit(this);
    memText_->setObjectName(QStringLiteral("MemText"));
    memText_->setContextMenuPolicy(Qt::NoContextMenu);
    memText_->setFrameStyle(QFrame::Box);
    // There is no wrapping and there are no scroll bars: textChanged grows the box instead, and
    // refuses text that would not fit.
    memText_->setLineWrapMode(QPlainTextEdit::NoWrap);
    memText_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memText_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memText_->document()->setDocumentMargin(1);
    memText_->hide();
    memText_->installEventFilter(this);
    // buildToolBar called SetColor before memText_ existed, so the editor is styled only by this
    // second call.
    SetColor(color_);
    connect(memText_, &QPlainTextEdit::textChanged, this, &TCopyScreenForm::textChanged);

    // The hints start at row 0, nothing selected.
    setInfo(0);
}

TCopyScreenForm::~TCopyScreenForm()
{
    if (g_current == this) g_current = nullptr;
}

TCopyScreenForm* TCopyScreenForm::Current() { return g_current; }

TCopyScreenForm* TCopyScreenForm::Open(TCaptureOwner* owner, const TCapturePlaces& places)
{
    // Only one capture runs at a time: a second request gets nullptr.
    if (g_current) {
        // The owner may have hidden itself for this capture: it comes back.
        if (owner && owner->CaptureWindow() && owner->CaptureWindow() != g_current->ownerWindow_)
            owner->CaptureWindow()->show();
        return nullptr;
    }
    // On Wayland, Open returns nullptr at once and the form opens later, from the portal's
    // callback.
    if (platform::IsWaylandSession()) {
        // The compositor hands the picture over through the desktop portal, later.
        openFromPortal(owner, places);
        return nullptr;
    }
    // On other sessions the primary screen is grabbed right away; openOver handles a failed grab.
    return openOver(platform::GrabPrimaryScreen(), owner, places);
}

void TCopyScreenForm::openFromPortal(TCaptureOwner* owner, const TCapturePlaces& places)
{
    // One portal object lives for the rest of the application, parented to qApp; pendingOwner
    // remembers the window of the request in flight.
    static QPointer<platform::TPortalScreenshot> portal;
    static QPointer<QWidget> pendingOwner;  // the window of the request on its way
    if (!portal) portal = new platform::TPortalScreenshot(qApp);
    QPointer<QWidget> ownerWindow = owner ? owner->CaptureWindow() : nullptr;
    // Only one portal request runs at a time; a request made meanwhile is dropped.
    if (portal->Busy()) {
        // Another window's picture is on its way: one that hid itself for this capture comes back.
        if (ownerWindow && ownerWindow != pendingOwner) ownerWindow->show();
        return;
    }
    pendingOwner = ownerWindow;
    // hadWindow separates "started without a window" from "the window closed meanwhile", because
    // ownerWindow is null in both cases.
    const bool hadWindow = ownerWindow != nullptr;
    portal->Request([owner, ownerWindow, hadWindow, places](const platform::TScreenGrab& grab) {
        // The window the capture was started from closed meanwhile: nobody takes the picture.
        if (hadWindow && !ownerWindow) return;
        // If a capture opened meanwhile, this picture is dropped.
        if (g_current) return;
        openOver(grab, owner, places);
    });
}

TCopyScreenForm* TCopyScreenForm::openOver(const platform::TScreenGrab& grab, TCaptureOwner* owner,
                                           const TCapturePlaces& places)
{
    if (grab.Picture.isNull()) {
        // Static, so the user is told only once per run; the warning is logged every time.
        static bool reported = false;
        qCWarning(lcGui) << "screen capture unavailable:" << grab.Error;
        if (!reported) {
            reported = true;
            prompt::TellLater(nullptr, QStringLiteral("截取屏幕图像"), grab.Error, TDlgIcon::Warning);
        }
        // The window that hid itself for the capture is shown again, since no form will bring it
        // back.
        if (owner && owner->CaptureWindow()) owner->CaptureWindow()->show();
        return nullptr;
    }
    auto* form = new TCopyScreenForm(grab.Picture, owner, places);
    if (platform::IsWaylandSession()) {
        // The compositor places windows itself: asked to cover the output, it does.
        form->showFullScreen();
    } else {
        // The frameless window is placed at the primary screen's top-left, the screen
        // GrabPrimaryScreen takes.
        if (QScreen* screen = QGuiApplication::primaryScreen()) form->move(screen->geometry().topLeft());
        form->show();
    }
    // Raised and activated so that Esc, Space and Enter reach the form.
    form->raise();
    form->activateWindow();
    return form;
}

// ---- building ----------------------------------------------------------------------------

void TCopyScreenForm::buildInfoPanel()
{
    pnlInfo_ = new QWidget(this);
    pnlInfo_->setObjectName(QStringLiteral("PnlInfo"));
    pnlInfo_->setAttribute(Qt::WA_StyledBackground);
    pnlInfo_->setStyleSheet(QStringLiteral(
        "#PnlInfo { background: rgba(30,30,30,210); border: 1px solid #808080; border-radius: 3px; }"
        "QLabel { color: white; }"));
    auto* lay = new QVBoxLayout(pnlInfo_);
    lay->setContentsMargins(8, 6, 8, 6);
    lay->setSpacing(3);
    lblRgb_ = new QLabel(QStringLiteral("当前像素RGB值（255、255、255）"), pnlInfo_);
    lblActionInfo_ = new QLabel(pnlInfo_);
    lblCancelInfo_ = new QLabel(pnlInfo_);
    auto* esc = new QLabel(QStringLiteral("按ESC键退出"), pnlInfo_);
    for (QLabel* l : {lblRgb_, lblActionInfo_, lblCancelInfo_, esc}) lay->addWidget(l);
    // The panel is sized once with the longest hint and then fixed, so changing hints never
    // resizes it; the constructor's setInfo(0) sets the real text.
    lblActionInfo_->setText(kInfo[2][0]);   // the longest text sizes the panel
    pnlInfo_->adjustSize();
    pnlInfo_->setFixedSize(pnlInfo_->size());
    pnlInfo_->move(8, 8);
    // Watched for Enter events, so eventFilter can move the panel away from the cursor.
    pnlInfo_->installEventFilter(this);
}

void TCopyScreenForm::buildToolBar()
{
    pnlScribble_ = new QWidget(this);
    pnlScribble_->setObjectName(QStringLiteral("PnlScribble"));
    pnlScribble_->setAttribute(Qt::WA_StyledBackground);
    // This fixed size is what ToolBarPlace receives through pnlScribble_->size() in placeToolBar
    // and paintEvent.
    pnlScribble_->setFixedSize(kBarWidth, kBarHeight);
    pnlScribble_->setStyleSheet(QStringLiteral(
        "#PnlScribble { background: #DCE8F5; border: 1px solid #6F93C0; }"
        "QToolButton { border: 1px solid transparent; border-radius: 2px; padding: 0; }"
        "QToolButton:hover { border-color: #E0B84C; background: #FFF3C8; }"
        "QToolButton:pressed, QToolButton:checked { border-color: #C99A2E; background: #FFDF8A; }"
        "QToolButton#ColorSquare { border: 1px solid #606060; border-radius: 0; }"
        "QLabel#PnlColor { border: 1px solid #303030; }"));
    auto* grid = new QVBoxLayout(pnlScribble_);
    grid->setContentsMargins(3, 3, 3, 3);
    grid->setSpacing(2);

    auto* row1 = new QHBoxLayout;
    row1->setSpacing(1);
    const char* const toolNames[] = {"Img_Rectangle", "Img_Ellipse", "Img_Arrow", "Img_Polyline", "Img_Text"};
    const char* const toolHints[] = {"矩形", "椭圆", "箭头", "折线", "文字"};
    // Button i stands for tool i + 1. ChooseTool checks buttons by that index, so the order of
    // toolButtons_ must match the tool numbers.
    for (int i = 0; i < 5; ++i) {
        auto* b = new QToolButton(pnlScribble_);
        b->setObjectName(QString::fromLatin1(toolNames[i]));
        b->setToolTip(QString::fromUtf8(toolHints[i]));
        b->setIcon(IconFor(i + 1));
        b->setIconSize(QSize(20, 20));
        b->setCheckable(true);
        b->setFixedSize(24, 24);
        const TTool tool = TTool(i + 1);
        connect(b, &QToolButton::clicked, this, [this, tool] { ChooseTool(tool); });
        toolButtons_ << b;
        row1->addWidget(b);
    }
    row1->addSpacing(4);
    const char* const actionNames[] = {"Img_Cancel", "img_Save", "Img_Close", "Img_Ok"};
    const char* const actionHints[] = {"撤销", "保存", "关闭", "完成"};
    // The four action buttons are, in order: step back, save to a chosen file, close, and send.
    for (int i = 0; i < 4; ++i) {
        auto* b = new QToolButton(pnlScribble_);
        b->setObjectName(QString::fromLatin1(actionNames[i]));
        b->setToolTip(QString::fromUtf8(actionHints[i]));
        b->setIcon(IconFor(6 + i));
        b->setIconSize(QSize(20, 20));
        b->setFixedSize(24, 24);
        row1->addWidget(b);
        switch (i) {
        case 0: connect(b, &QToolButton::clicked, this, &TCopyScreenForm::StepBack); break;
        case 1: connect(b, &QToolButton::clicked, this, &TCopyScreenForm::SaveCapture); break;
        case 2: connect(b, &QToolButton::clicked, this, &QWidget::close); break;
        default: connect(b, &QToolButton::clicked, this, &TCopyScreenForm::SendCapture); break;
        }
    }
    row1->addStretch(1);
    grid->addLayout(row1);

    auto* row2 = new QHBoxLayout;
    row2->setSpacing(1);
    // SetPenWidth maps 3 and 5 back to button indexes, so changing these widths means changing
    // that mapping too.
    const int widths[] = {1, 3, 5};
    const char* const widthNames[] = {"Img_One", "Img_Two", "Img_Three"};
    for (int i = 0; i < 3; ++i) {
        auto* b = new QToolButton(pnlScribble_);
        b->setObjectName(QString::fromLatin1(widthNames[i]));
        b->setToolTip(QString::number(widths[i]));
        b->setIcon(WidthIcon(widths[i]));
        b->setCheckable(true);
        b->setChecked(i == 0);
        b->setFixedSize(24, 24);
        const int w = widths[i];
        connect(b, &QToolButton::clicked, this, [this, w] { SetPenWidth(w); });
        widthButtons_ << b;
        row2->addWidget(b);
    }
    imgFont_ = new QLabel(pnlScribble_);
    imgFont_->setObjectName(QStringLiteral("ImgFont"));
    imgFont_->setPixmap(IconFor(5).pixmap(20, 20));
    cbFont_ = new QComboBox(pnlScribble_);
    cbFont_->setObjectName(QStringLiteral("CbFont"));
    cbFont_->addItems({QStringLiteral("8"), QStringLiteral("9"), QStringLiteral("10"), QStringLiteral("11"),
                       QStringLiteral("12"), QStringLiteral("14"), QStringLiteral("16"), QStringLiteral("18"),
                       QStringLiteral("20")});
    cbFont_->setCurrentText(QStringLiteral("9"));
    cbFont_->setFixedSize(44, 22);
    // A size that is not a number falls back to 12 points; this handler and ChooseTool use the
    // same rule.
    connect(cbFont_, &QComboBox::currentTextChanged, this, [this] {
        bool ok = false;
        const int size = cbFont_->currentText().toInt(&ok);
        memText_->setFont(TextFont(ok ? size : 12));
    });
    row2->addWidget(imgFont_);
    row2->addWidget(cbFont_);
    imgFont_->hide();
    cbFont_->hide();
    row2->addStretch(1);
    pnlColor_ = new QLabel(pnlScribble_);
    pnlColor_->setObjectName(QStringLiteral("PnlColor"));
    pnlColor_->setFixedSize(20, 20);
    row2->addWidget(pnlColor_);
    row2->addSpacing(2);
    auto* squares = new QGridLayout;
    squares->setSpacing(1);
    const QColor colors[] = {Qt::red, Qt::yellow, QColor(0, 255, 0), QColor(0, 128, 0),
                             Qt::magenta, Qt::blue, Qt::white, Qt::black};
    // Two rows of four squares: i / 4 is the row and i % 4 the column.
    for (int i = 0; i < 8; ++i) {
        auto* b = new QToolButton(pnlScribble_);
        b->setObjectName(QStringLiteral("ColorSquare"));
        b->setFixedSize(11, 11);
        b->setStyleSheet(QStringLiteral("background: %1;").arg(colors[i].name()));
        const QColor c = colors[i];
        connect(b, &QToolButton::clicked, this, [this, c] { SetColor(c); });
        squares->addWidget(b, i / 4, i % 4);
    }
    row2->addLayout(squares);
    grid->addLayout(row2);
    // Red is the starting colour. The constructor creates memText_ only after this and then calls
    // SetColor again.
    SetColor(Qt::red);
    // The bar stays hidden until a selection is fixed.
    pnlScribble_->hide();
}

// ---- state ---------------------------------------------------------------------------------

QString TCopyScreenForm::ActionInfo() const { return lblActionInfo_->text(); }
QString TCopyScreenForm::CancelInfo() const { return lblCancelInfo_->text(); }
QString TCopyScreenForm::RgbInfo() const { return lblRgb_->text(); }

void TCopyScreenForm::setInfo(int row)
{
    lblActionInfo_->setText(kInfo[row][0]);
    lblCancelInfo_->setText(kInfo[row][1]);
}

void TCopyScreenForm::placeToolBar()
{
    // The window height serves as the screen height, because the form covers the whole screen.
    pnlScribble_->move(ToolBarPlace(sel_.Rect(), pnlScribble_->size(), height()));
}

// This runs after a drag and after each move. working_ is taken again from the screen each time,
// so what is sent matches the selection's current place.
void TCopyScreenForm::selectionFixed()
{
    setInfo(2);
    placeToolBar();
    // working_ is what send and save put out, even when nothing was drawn.
    working_ = screen_.copy(sel_.Rect());
    clearOverlay();
    pnlScribble_->show();
    pnlScribble_->raise();
    update();
}

void TCopyScreenForm::clearOverlay()
{
    // overlay_ is the same size as working_ and starts transparent; it holds the shape being
    // dragged.
    overlay_ = QImage(working_.size(), QImage::Format_ARGB32_Premultiplied);
    overlay_.fill(Qt::transparent);
}

void TCopyScreenForm::mergeOverlay()
{
    // Draws the overlay into working_ for good; a new empty overlay follows.
    QPainter p(&working_);
    p.drawImage(0, 0, overlay_);
    p.end();
    clearOverlay();
}

QPoint TCopyScreenForm::toSelection(QPoint p) const
{
    // Converts window coordinates to coordinates in working_ and overlay_, which both start at the
    // selection's top-left.
    return p - QPoint(sel_.Left(), sel_.Top());
}

void TCopyScreenForm::StepBack()
{
    // The right button, Esc (in the form or in the text box) and the undo button all come here.
    switch (sel_.StepBack()) {
    case TStepBack::Close:
        close();
        return;
    case TStepBack::ToNothing:
        setInfo(0);
        pnlScribble_->hide();
        break;
    case TStepBack::ToSelected:
        tool_ = NoTool;
        for (QToolButton* b : toolButtons_) b->setChecked(false);
        showFontControls(false);
        memText_->hide();
        // working_ is reset to the plain screen area, so any drawing is lost.
        working_ = screen_.copy(sel_.Rect());   // the drawings are dropped
        clearOverlay();
        break;
    }
    update();
}

void TCopyScreenForm::showFontControls(bool text)
{
    // The width buttons and the font controls share the second row; the text tool shows the font
    // controls instead of the width buttons.
    for (QToolButton* b : widthButtons_) b->setVisible(!text);
    imgFont_->setVisible(text);
    cbFont_->setVisible(text);
    if (!text) memText_->hide();
}

void TCopyScreenForm::ChooseTool(TTool tool)
{
    const TCaptureState state = sel_.State();
    if (state != TCaptureState::Selected && state != TCaptureState::Annotating) return;
    // Clicking the checked tool again first commits any open text. If anything was drawn, the form
    // stays Annotating with no tool; otherwise it steps back to Selected.
    if (tool == tool_ && tool != NoTool) {
        // The tool that is down comes up again.
        for (QToolButton* b : toolButtons_) b->setChecked(false);
        if (memText_->isVisible()) CommitText();
        if (drawn_) {
            tool_ = NoTool;
            showFontControls(false);
        } else {
            StepBack();
        }
        return;
    }
    // The first tool chosen moves the state from Selected to Annotating on a fresh copy of the
    // screen area. Switching tools while typing commits the text first.
    if (state == TCaptureState::Selected) {
        sel_.SetState(TCaptureState::Annotating);
        working_ = screen_.copy(sel_.Rect());
        clearOverlay();
    } else if (memText_->isVisible()) {
        CommitText();
    }
    tool_ = tool;
    // Only the button whose index + 1 equals the tool stays checked.
    for (int i = 0; i < toolButtons_.size(); ++i) toolButtons_[i]->setChecked(i + 1 == int(tool));
    showFontControls(tool == TextTool);
    if (tool == TextTool) {
        bool ok = false;
        const int size = cbFont_->currentText().toInt(&ok);
        memText_->setFont(TextFont(ok ? size : 12));
    }
    update();
}

void TCopyScreenForm::SetPenWidth(int width)
{
    penWidth_ = width;
    // Any width other than 3 or 5 checks the first button.
    const int index = width == 5 ? 2 : width == 3 ? 1 : 0;
    for (int i = 0; i < widthButtons_.size(); ++i) widthButtons_[i]->setChecked(i == index);
}

void TCopyScreenForm::SetColor(const QColor& color)
{
    color_ = color;
    pnlColor_->setStyleSheet(QStringLiteral("background: %1;").arg(color.name()));
    if (memText_) {
        QPalette pal = memText_->palette();
        pal.setColor(QPalette::Text, color);
        memText_->setPalette(pal);
        // The palette and the style sheet both set the text colour. The translucent white
        // background lets the picture show through the box.
        memText_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: rgba(255,255,255,60); "
                                               "border: 1px dashed #404040; color: %1; }").arg(color.name()));
    }
}

// ---- drawing -------------------------------------------------------------------------------

void TCopyScreenForm::drawShape(QPainter& p, QPoint start, QPoint end) const
{
    DrawAnnotation(p, tool_, start, end, color_, penWidth_);
}

void TCopyScreenForm::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The whole window is dimmed first; the selection is then drawn over it undimmed.
    p.drawImage(0, 0, dimmed_);
    const TCaptureState state = sel_.State();
    // With nothing selected, only the dimmed picture shows and no frame is drawn.
    if (state == TCaptureState::Nothing) return;
    const QRect r = sel_.Rect();
    if (state == TCaptureState::Annotating) {
        // While annotating, the edited copy shows, with the shape being dragged on top.
        p.drawImage(r.topLeft(), working_);
        p.drawImage(r.topLeft(), overlay_);
    } else {
        // In the other states the area comes straight from screen_, so a moving selection shows
        // what lies under its new place.
        p.drawImage(r.topLeft(), screen_, r);
    }
    // During a move the real bar is hidden, and its snapshot is painted where the bar would go.
    if (state == TCaptureState::Selected && moving_) p.drawPixmap(ToolBarPlace(r, pnlScribble_->size(), height()), barSnapshot_);
    p.setPen(QPen(QColor(0, 120, 215), 1));
    p.setBrush(Qt::NoBrush);
    // The frame starts one pixel outside the top and left. A 1-pixel drawRect also covers one
    // pixel past right and bottom, so the whole frame lies just outside the selection.
    p.drawRect(r.adjusted(-1, -1, 0, 0));
}

// ---- mouse and keys ------------------------------------------------------------------------

void TCopyScreenForm::updateCursor(QPoint at)
{
    const TCaptureState state = sel_.State();
    if ((state == TCaptureState::Selected || state == TCaptureState::Annotating) && sel_.Contains(at)) {
        // Inside the selection the cursor is a cross while a drawing tool is chosen, otherwise the
        // move cursor.
        setCursor(state == TCaptureState::Annotating && tool_ != NoTool ? Qt::CrossCursor : Qt::SizeAllCursor);
    } else {
        unsetCursor();
    }
}

void TCopyScreenForm::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    // The right button steps back in every state, just as Esc does.
    if (event->button() == Qt::RightButton) {
        StepBack();
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    switch (sel_.State()) {
    case TCaptureState::Nothing:
        sel_.BeginSelect(p);
        setInfo(1);
        break;
    case TCaptureState::Selected:
        if (sel_.Contains(p)) {
            // A press inside a fixed selection starts a move. The bar is hidden and its snapshot
            // follows the selection until release.
            moving_ = true;
            last_ = p;
            barSnapshot_ = pnlScribble_->grab();
            pnlScribble_->hide();
        }
        break;
    case TCaptureState::Annotating:
        if (!sel_.Contains(p)) break;
        // A shape starts at the press point in selection coordinates. drawn_ is set at the press,
        // before any movement.
        if (tool_ >= RectangleTool && tool_ <= LineTool) {
            start_ = last_ = toSelection(p);
            drawn_ = true;
            shaping_ = true;
        } else if (tool_ == TextTool) {
            // A press while the box is open only commits it; the next press opens a new box.
            if (memText_->isVisible()) CommitText();
            else openTextBox(p);
        }
        break;
    default: break;
    }
    update();
}

void TCopyScreenForm::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    // The colour of what the window shows under the cursor.
    QColor shown;
    // Pixels are read only inside the window, so pixel() is never called outside the images.
    if (QRect(QPoint(0, 0), size()).contains(p)) {
        const TCaptureState state = sel_.State();
        if (state != TCaptureState::Nothing && sel_.Contains(p)) {
            // The colour reported is the one shown: the edited copy while annotating, the plain
            // screen inside the selection, and the dimmed picture outside it.
            shown = state == TCaptureState::Annotating ? QColor(working_.pixel(toSelection(p))) : QColor(screen_.pixel(p));
        } else {
            shown = QColor(dimmed_.pixel(p));
        }
        lblRgb_->setText(QStringLiteral("当前像素RGB值（%1、%2、%3）").arg(shown.red()).arg(shown.green()).arg(shown.blue()));
    }
    updateCursor(p);
    // Without the left button, only the label and the cursor change.
    if (!(event->buttons() & Qt::LeftButton)) return;
    switch (sel_.State()) {
    case TCaptureState::Selecting:
        sel_.DragTo(p);
        break;
    case TCaptureState::Selected:
        if (moving_) {
            sel_.MoveBy(p - last_);
            last_ = p;
        }
        break;
    case TCaptureState::Annotating: {
        if (!shaping_) break;
        const QRect r = sel_.Rect();
        // The pointer is clamped into the selection, whose right and bottom are inclusive, so
        // shapes stay within working_.
        const QPoint c(std::clamp(p.x(), r.left(), r.right()), std::clamp(p.y(), r.top(), r.bottom()));
        clearOverlay();
        QPainter painter(&overlay_);
        // The free line draws a segment from the previous point and merges it at once, so the path
        // builds up. Other shapes are redrawn from the start on a cleared overlay at each move, so
        // only the latest one shows.
        drawShape(painter, tool_ == LineTool ? last_ : start_, toSelection(c));
        painter.end();
        if (tool_ == LineTool) {
            mergeOverlay();
            last_ = toSelection(c);
        }
        break;
    }
    default: break;
    }
    update();
}

void TCopyScreenForm::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return;
    const QPoint p = event->position().toPoint();
    switch (sel_.State()) {
    case TCaptureState::Selecting:
        // A drag that is too small returns to state 0, with the row 0 hints.
        if (sel_.EndSelect()) selectionFixed();
        else setInfo(0);
        break;
    case TCaptureState::Selected:
        if (moving_) {
            moving_ = false;
            // Releasing a move takes working_ again and places the real bar at the selection's new
            // place.
            selectionFixed();
        }
        break;
    case TCaptureState::Annotating:
        if (shaping_) {
            shaping_ = false;
            const QRect r = sel_.Rect();
            const QPoint c(std::clamp(p.x(), r.left(), r.right()), std::clamp(p.y(), r.top(), r.bottom()));
            clearOverlay();
            QPainter painter(&overlay_);
            // The final shape is drawn to the clamped release point and merged; for the free line
            // this is the last segment.
            drawShape(painter, tool_ == LineTool ? last_ : start_, toSelection(c));
            painter.end();
            mergeOverlay();
        }
        break;
    default: break;
    }
    updateCursor(p);
    update();
}

void TCopyScreenForm::mouseDoubleClickEvent(QMouseEvent* event)
{
    const TCaptureState state = sel_.State();
    // A left double click inside a fixed or edited selection sends it, unless the text box is
    // open. Every other double click is handled as a press.
    if (event->button() == Qt::LeftButton && !memText_->isVisible() &&
        (state == TCaptureState::Selected || state == TCaptureState::Annotating) && sel_.Contains(event->position().toPoint())) {
        SendCapture();
        return;
    }
    mousePressEvent(event);
}

void TCopyScreenForm::keyPressEvent(QKeyEvent* event)
{
    const TCaptureState state = sel_.State();
    switch (event->key()) {
    case Qt::Key_Escape:
        StepBack();
        return;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Space and Enter are ignored while the text box is visible; otherwise they send only once
        // a selection exists.
        if (!memText_->isVisible() && (state == TCaptureState::Selected || state == TCaptureState::Annotating)) SendCapture();
        return;
    default: QWidget::keyPressEvent(event);
    }
}

bool TCopyScreenForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == pnlInfo_ && event->type() == QEvent::Enter) {
        const int right = width() - pnlInfo_->width() - 8;
        // The panel jumps to the other top corner whenever the cursor enters it, so it never
        // covers the spot under the cursor.
        pnlInfo_->move(pnlInfo_->x() == 8 ? right : 8, pnlInfo_->y());
    } else if (watched == memText_ && event->type() == QEvent::KeyPress &&
               static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        StepBack();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- the text tool -------------------------------------------------------------------------

void TCopyScreenForm::openTextBox(QPoint at)
{
    // The box opens at the press point, kept inside the selection, and is sized by the editor's
    // current font.
    const QRect box = TextBoxOpening(QFontMetrics(memText_->font()), at, sel_.Rect());
    // restoring_ keeps the textChanged handler from running for clear().
    restoring_ = true;
    memText_->clear();
    restoring_ = false;
    // The last accepted text and cursor are reset; a refused change goes back to them.
    acceptedText_.clear();
    acceptedCursor_ = 0;
    memText_->setGeometry(box);
    memText_->show();
    memText_->raise();
    memText_->setFocus();
}

void TCopyScreenForm::textChanged()
{
    if (restoring_) return;
    const QString text = memText_->toPlainText();
    const std::optional<QSize> needs =
        TextBoxNeeds(QFontMetrics(memText_->font()), text, memText_->pos(), sel_.Rect());
    if (needs) {
        // The box only grows: deleting text never shrinks it.
        memText_->resize(std::max(memText_->width(), needs->width()), std::max(memText_->height(), needs->height()));
        acceptedText_ = text;
        // Remembered so that a later refused change can bring back both the text and the cursor
        // place.
        acceptedCursor_ = memText_->textCursor().position();
        return;
    }
    // Past the bottom of the selection: the change is refused.
    restoring_ = true;
    // setPlainText raises textChanged again; restoring_ keeps that from being checked.
    memText_->setPlainText(acceptedText_);
    QTextCursor cursor = memText_->textCursor();
    // The cursor is clamped to the restored text's length.
    cursor.setPosition(std::min(acceptedCursor_, int(acceptedText_.size())));
    memText_->setTextCursor(cursor);
    restoring_ = false;
}

void TCopyScreenForm::CommitText()
{
    if (!memText_->isVisible()) return;
    const QString text = memText_->toPlainText();
    if (!text.isEmpty()) {
        QPainter p(&working_);
        // The editor's geometry is moved from window coordinates into working_'s. The text is
        // painted straight into working_, not into the overlay.
        DrawAnnotationText(p, memText_->geometry().translated(-sel_.Left(), -sel_.Top()), text, memText_->font(), color_);
        // Empty text just closes the box and does not count as drawing.
        drawn_ = true;
    }
    memText_->hide();
    // Focus returns to the form, so Esc, Space and Enter reach keyPressEvent again.
    setFocus();
    update();
}

// ---- results -------------------------------------------------------------------------------

QImage TCopyScreenForm::finished()
{
    if (memText_->isVisible()) CommitText();
    // The committed picture is copied and also put on the clipboard, both when sending and when
    // saving.
    QImage picture = working_.copy();
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setImage(picture);
    return picture;
}

void TCopyScreenForm::SendCapture()
{
    const TCaptureState state = sel_.State();
    if (state != TCaptureState::Selected && state != TCaptureState::Annotating) return;
    const QImage picture = finished();
    // A sent capture goes as a BMP into Temp under DataFolder, named after the local key and the
    // time.
    const QString folder = QDir(places_.DataFolder).filePath(QStringLiteral("Temp"));
    // If the folder or the file cannot be written, the form stays open and nothing is delivered.
    if (!QDir().mkpath(folder)) {
        qCWarning(lcGui) << "cannot create the capture folder" << folder;
        return;
    }
    const QString path =
        QDir(folder).filePath(CaptureFileStem(places_.LocalKey, QDateTime::currentDateTime()) + QStringLiteral(".bmp"));
    if (!picture.save(path, "BMP")) {
        qCWarning(lcGui) << "cannot write the capture" << path;
        return;
    }
    lastSaved_ = path;
    // The picture goes to the owner only while its window is still set; captureSent is emitted
    // either way.
    if (owner_ && ownerWindow_) owner_->InsertCapturedPicture(path);
    emit captureSent(path);
    sel_.Clear();
    close();
}

void TCopyScreenForm::SaveCapture()
{
    const TCaptureState state = sel_.State();
    if (state != TCaptureState::Selected && state != TCaptureState::Annotating) return;
    const QImage picture = finished();
    // The suggested name lies in the program folder and has no extension; SaveFileName adds it
    // below.
    QString name = QDir(places_.ProgramFolder).filePath(CaptureFileStem(places_.LocalKey, QDateTime::currentDateTime()));
    // The chosen type's extension is added below when the name lacks it.
    const QString jpegFilter = QStringLiteral("JPEG Image File (*.jpg)");
    QString filter = jpegFilter;
    name = prompt::SaveFile(this, dialog_purpose::kPicture, QStringLiteral("保存图片"), name,
                            jpegFilter + QStringLiteral(";;Bitmaps (*.bmp)"), &filter);
    // Any filter other than the bitmap one counts as JPEG.
    const bool jpeg = filter != QStringLiteral("Bitmaps (*.bmp)");
    // An empty name means the dialog was cancelled: the form stays open and is brought back to the
    // front.
    if (name.isEmpty()) {
        raise();
        activateWindow();
        return;
    }
    const QString path = SaveFileName(name, jpeg ? TPictureFormat::Jpeg : TPictureFormat::Bitmap);
    if (!picture.save(path, jpeg ? "JPG" : "BMP")) {
        qCWarning(lcGui) << "cannot save the capture" << path;
        return;
    }
    lastSaved_ = path;
    emit captureSaved(path);
    sel_.Clear();
    close();
}

void TCopyScreenForm::showOwner()
{
    // The owner's window is shown only if it is hidden.
    if (ownerWindow_ && !ownerWindow_->isVisible()) ownerWindow_->show();
}

void TCopyScreenForm::closeEvent(QCloseEvent* event)
{
    showOwner();
    // Cleared here, before the deferred deletion, so that Open can start a new capture at once.
    if (g_current == this) g_current = nullptr;
    QWidget::closeEvent(event);
}

} // namespace qem
