// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/widgets/TfrmPopNotice.h"

#include "gui/widgets/WinColor.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

namespace qem {

namespace {

// Layout sizes in pixels of the notice's own coordinates.
constexpr int kMargin = 2;
constexpr int kTitleLeft = 16;
constexpr int kTitleTop = 2;
constexpr int kTitleHeight = 16;
constexpr int kIconPos = 8;
// The animation tick; the distance moved comes from the elapsed time, not from the number of
// ticks.
constexpr int kStepMs = 15;
constexpr int kLineHeight = 14;
const QColor kLinkColor(0, 0, 255);
const QColor kTextColor(0, 0, 0);

// Families are tried in order; a fixed pixel size keeps Measure and the painting in plain pixels.
QFont NoticeFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("NSimSun"),
                      QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Zen Hei")});
    font.setPixelSize(12);
    return font;
}

// A "\r\n" or "\n\r" pair becomes one "\n", a lone "\r" becomes "\n". Example: "a\r\n\r\nb" gives
// "a\n\nb"; "a\n\nb" keeps both breaks, since only the other character completes a pair.
QString NormaliseBreaks(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            const QChar pair = c == QLatin1Char('\n') ? QLatin1Char('\r') : QLatin1Char('\n');
            if (i + 1 < text.size() && text.at(i + 1) == pair) ++i;
            out += QLatin1Char('\n');
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

// A tool-tip window that neither takes the focus nor activates on show, so a popping notice does
// not disturb the window being typed in; mouse tracking gives hover without a pressed button.
TfrmPopNotice::TfrmPopNotice(QWidget* parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus),
      title_(QStringLiteral("提示"))
{
    setObjectName(QStringLiteral("frmPopNotice"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    setFont(NoticeFont());
    stepTimer_.setInterval(kStepMs);
    connect(&stepTimer_, &QTimer::timeout, this, &TfrmPopNotice::Step);
    keepTimer_.setSingleShot(true);
    // The clock restarts because Step measures each slide from its own start.
    connect(&keepTimer_, &QTimer::timeout, this, [this] {
        state_ = TState::SlidingOut;
        clock_.restart();
        stepTimer_.start();
    });
}

void TfrmPopNotice::SetTitle(const QString& title)
{
    title_ = title;
    update();
}

void TfrmPopNotice::SetText(const QString& text)
{
    // Measure runs before the repaint, since painting uses the measured lines and size.
    text_ = NormaliseBreaks(text);
    Measure();
    update();
}

// The size the text asks for: as wide as its widest line (within the limits),
// lines longer than that wrapped, as tall as the lines.
void TfrmPopNotice::Measure()
{
    const QFontMetrics fm(font());
    // spare is the 12 pixels of margins and padding. Example: a widest line of 200 pixels gives
    // width 212 and room 200; a line over the room breaks just before the character that would
    // pass it, and a single character always stays even when wider.
    const int spare = 2 * kMargin + 8;
    const QStringList raw = text_.split(QLatin1Char('\n'));
    int widest = 0;
    for (const QString& line : raw) widest = qMax(widest, fm.horizontalAdvance(line));
    width_ = qBound(kWidth, widest + spare, kMaxWidth);
    const int room = width_ - spare;
    lines_.clear();
    for (const QString& line : raw) {
        QString part;
        for (const QChar c : line) {
            if (!part.isEmpty() && fm.horizontalAdvance(part + c) > room) {
                lines_.append(part);
                part.clear();
            }
            part += c;
        }
        lines_.append(part);
    }
    const int needed = kTitleTop + kTitleHeight + static_cast<int>(lines_.size()) * kLineHeight + kMargin + 4;
    height_ = qBound(kHeight, needed, kMaxHeight);
}

void TfrmPopNotice::SetLinkText(const QString& link) { link_ = link; }

// Negative seconds become 0, so the slide-out then starts right after the slide-in ends.
void TfrmPopNotice::SetKeepTime(int seconds) { keepSeconds_ = qMax(0, seconds); }

void TfrmPopNotice::SetIcon(const QPixmap& icon)
{
    icon_ = icon;
    update();
}

QRect TfrmPopNotice::FinalGeometry() const
{
    QScreen* screen = QGuiApplication::primaryScreen();
    // A QRect's right and bottom are inclusive, hence the +1; without a screen a 1024 x 768 area
    // is assumed.
    const QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    return QRect(avail.right() + 1 - width_, avail.bottom() + 1 - height_, width_, height_);
}

void TfrmPopNotice::Popup(const QString& title, const QString& text, const QString& link, int keepSeconds)
{
    SetTitle(title);
    SetText(text);
    SetLinkText(link);
    SetKeepTime(keepSeconds);
    Popup();
}

void TfrmPopNotice::Popup()
{
    // Stopping the keep timer and restarting the clock makes a notice already shown or sliding out
    // start again from one visible pixel.
    keepTimer_.stop();
    QScreen* screen = QGuiApplication::primaryScreen();
    // The work area is taken once per popup, so a whole slide runs along the same edge.
    available_ = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    linkHovered_ = closeHovered_ = false;
    state_ = TState::SlidingIn;
    clock_.restart();
    Place(1);
    show();
    raise();
    stepTimer_.start();
}

void TfrmPopNotice::ClosePopup()
{
    // closed is emitted only when the notice was in any state but Hidden, so closing a hidden
    // notice is silent.
    const bool wasShown = state_ != TState::Hidden;
    stepTimer_.stop();
    keepTimer_.stop();
    state_ = TState::Hidden;
    hide();
    if (wasShown) emit closed();
}

// The notice rises from the bottom edge of the work area: its top part shows
// first, as if it came out from behind the edge.
void TfrmPopNotice::Place(int visibleHeight)
{
    visibleHeight = qBound(1, visibleHeight, height_);
    // The bottom edge stays on the work area's bottom and the window grows upward; since painting
    // starts at y 0, the top part shows first.
    setGeometry(available_.right() + 1 - width_, available_.bottom() + 1 - visibleHeight, width_, visibleHeight);
}

void TfrmPopNotice::Step()
{
    // A taller notice moves faster, so that every slide takes the time of the
    // smallest one.
    const int moved = static_cast<int>(clock_.elapsed() * height_ / (qint64(kHeight) * kMsPerPixel));
    if (state_ == TState::SlidingIn) {
        if (moved >= height_) {
            Place(height_);
            stepTimer_.stop();
            state_ = TState::Shown;
            // A keep time of 0 starts the slide-out at the timer's next chance.
            keepTimer_.start(keepSeconds_ * 1000);
        } else {
            Place(moved);
        }
    } else if (state_ == TState::SlidingOut) {
        if (moved >= height_) ClosePopup();
        else Place(height_ - moved);
    } else {
        // A tick arriving in Hidden or Shown only stops the timer.
        stepTimer_.stop();
    }
}

QRect TfrmPopNotice::TitleRect() const
{
    // With an icon the title starts 4 pixels right of it, and it always ends 2 pixels before the
    // close box.
    const int left = icon_.isNull() ? kTitleLeft : kIconPos + icon_.width() + 4;
    return QRect(left, kTitleTop, CloseRect().left() - left - 2, kTitleHeight);
}

QRect TfrmPopNotice::CloseRect() const { return QRect(width_ - kMargin - 14, kTitleTop + 2, 12, 12); }

QRect TfrmPopNotice::LinkRect() const
{
    const int top = kTitleTop + kTitleHeight;
    // Everything below the title inside the margins; for 148 x 80 it is (4, 18, 140, 58).
    return QRect(kMargin + 2, top, width_ - 2 * kMargin - 4, height_ - top - kMargin - 2);
}

void TfrmPopNotice::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Painted at the full size whatever part is visible while sliding.
    const QRect full(0, 0, width_, height_);
    QLinearGradient gradient(0, 0, 0, height_);
    gradient.setColorAt(0, ColorFromWin(kGradientColor));
    gradient.setColorAt(1, Qt::white);
    p.fillRect(full, gradient);
    p.setPen(ColorFromWin(kGradientColor).darker(160));
    p.drawRect(full.adjusted(0, 0, -1, -1));

    if (!icon_.isNull()) p.drawPixmap(kIconPos, kIconPos, icon_);

    p.setPen(kLinkColor);
    p.drawText(TitleRect(), Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(title_, Qt::ElideRight, TitleRect().width()));

    // The close cross.
    const QRect x = CloseRect().adjusted(3, 3, -3, -3);
    p.setPen(QPen(closeHovered_ ? kLinkColor : QColor(80, 80, 80), 1.5));
    p.setRenderHint(QPainter::Antialiasing, true);
    p.drawLine(x.topLeft(), x.bottomRight() + QPoint(1, 1));
    p.drawLine(x.topRight() + QPoint(1, 0), x.bottomLeft() + QPoint(0, 1));
    p.setRenderHint(QPainter::Antialiasing, false);

    QFont textFont = font();
    // The underline and link colour show only for a non-empty link.
    const bool hovered = linkHovered_ && !link_.isEmpty();
    textFont.setUnderline(hovered);
    p.setFont(textFont);
    p.setPen(hovered ? kLinkColor : kTextColor);
    // Lines at the fixed pitch of a 12-pixel bitmap font, so four lines fit
    // whatever leading the installed CJK font asks for; long lines are elided.
    const QRect area = LinkRect();
    const QStringList& lines = lines_;
    const int blockHeight = static_cast<int>(lines.size()) * kLineHeight;
    // The block of lines is centred vertically; when taller than the area it starts at the area's
    // top. Each line is elided to the width and centred.
    int y = area.top() + qMax(0, (area.height() - blockHeight) / 2);
    for (const QString& line : lines) {
        const QString shown = p.fontMetrics().elidedText(line, Qt::ElideRight, area.width());
        p.drawText(QRect(area.left(), y, area.width(), kLineHeight), Qt::AlignHCenter | Qt::AlignVCenter, shown);
        y += kLineHeight;
    }
}

void TfrmPopNotice::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    const bool overLink = !link_.isEmpty() && LinkRect().contains(at);
    const bool overClose = CloseRect().contains(at);
    // Repaints and sets the cursor only when a hover state changes, not on every move.
    if (overLink != linkHovered_ || overClose != closeHovered_) {
        linkHovered_ = overLink;
        closeHovered_ = overClose;
        setCursor(overLink || overClose ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
    QWidget::mouseMoveEvent(event);
}

void TfrmPopNotice::leaveEvent(QEvent* event)
{
    linkHovered_ = closeHovered_ = false;
    unsetCursor();
    update();
    QWidget::leaveEvent(event);
}

void TfrmPopNotice::mousePressEvent(QMouseEvent* event)
{
    // Only the left button acts; other buttons are ignored.
    if (event->button() != Qt::LeftButton) return;
    const QPoint at = event->position().toPoint();
    if (CloseRect().contains(at)) {
        ClosePopup();
    } else if (!link_.isEmpty() && LinkRect().contains(at)) {
        // Copied first: closed is emitted inside ClosePopup, before linkClicked, and a slot that
        // sets a new link cannot change what linkClicked carries.
        const QString link = link_;
        ClosePopup();
        emit linkClicked(link);
    }
}

} // namespace qem
