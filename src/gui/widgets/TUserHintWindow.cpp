// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/widgets/TUserHintWindow.h"

#include "gui/widgets/WinColor.h"
#include "platform/desktop/WindowHelpers.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace qem {

namespace {

constexpr int kPadding = 6;
constexpr int kGraphicGap = 5;
constexpr int kShadow = 4;
constexpr qreal kRadius = 4.0;
const QColor kBorder(118, 118, 118);

} // namespace

// Tool-tip flags and transparency for input keep the hint from taking focus or clicks, so the
// window beneath keeps working. The colour starts from kDefaultColor through ColorFromWin.
TUserHintWindow::TUserHintWindow(QWidget* parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput),
      color_(ColorFromWin(kDefaultColor))
{
    setObjectName(QStringLiteral("UserHintWindow"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setFont(QToolTip::font()); // the system hint font; owners may set their own
    hideTimer_.setSingleShot(true);
    hideTimer_.setInterval(1500);
    // The hint hides itself one interval after each ShowAt.
    connect(&hideTimer_, &QTimer::timeout, this, &QWidget::hide);
}

// Zero and negative delays reach the timer as 1 ms, so the hint disappears almost at once.
void TUserHintWindow::SetHideDelay(int ms) { hideTimer_.setInterval(ms < 2 ? 1 : ms); }

void TUserHintWindow::SetColor(const QColor& color)
{
    color_ = color;
    update();
}

// Without word wrap the text breaks only at its own line breaks. The graphic sits left of the
// text, 5 pixels apart, and the taller of the two sets the height. Text 80×16 with a 16×16 graphic
// gives 113×28.
QSize TUserHintWindow::BalloonSize() const
{
    const QSize textSize =
        fontMetrics().boundingRect(QRect(0, 0, 10000, 10000), Qt::AlignLeft | Qt::AlignTop, text_).size();
    int w = textSize.width();
    int h = textSize.height();
    if (!graphic_.isNull()) {
        const QSize g = graphic_.deviceIndependentSize().toSize();
        w += g.width() + kGraphicGap;
        h = qMax(h, g.height());
    }
    return QSize(w + 2 * kPadding, h + 2 * kPadding);
}

void TUserHintWindow::ShowAt(const QPoint& point, int offset, const QPixmap& graphic, const QString& text)
{
    // Stopped here and restarted at the end, so a new hint always gets its full delay.
    hideTimer_.stop();
    graphic_ = graphic;
    text_ = text;
    // The shadow is drawn by us only where transparent pixels really show through.
    const bool translucent = platform::IsCompositingActive();
    setAttribute(Qt::WA_TranslucentBackground, translucent);
    // The shadow adds 4 pixels to the right and bottom only when compositing can show it through;
    // otherwise no space is kept for it.
    shadow_ = translucent ? kShadow : 0;

    const QSize balloon = BalloonSize();
    // The balloon's bottom sits kGapAbovePoint above the point, and its left edge lies offset
    // pixels left of it.
    const QPoint topLeft(point.x() - offset, point.y() - kGapAbovePoint - balloon.height());
    setGeometry(QRect(topLeft, balloon + QSize(shadow_, shadow_)));
    update();
    show();
    raise();
    hideTimer_.start();
}

void TUserHintWindow::HideHint()
{
    hideTimer_.stop();
    hide();
}

QRect TUserHintWindow::BalloonGeometry() const
{
    // Window geometry minus the shadow strip, in the coordinates of the window's own position.
    return QRect(geometry().topLeft(), geometry().size() - QSize(shadow_, shadow_));
}

void TUserHintWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRectF body(0, 0, width() - shadow_, height() - shadow_);
    if (shadow_ > 0) {
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        // Rounded rectangles offset i pixels down and right. The outermost (i = 4) has alpha 22
        // and the innermost (i = 1) has 88, so the layers stack darker near the balloon.
        for (int i = shadow_; i >= 1; --i) {
            p.setBrush(QColor(0, 0, 0, 22 * (shadow_ - i + 1)));
            p.drawRoundedRect(body.translated(i, i), kRadius + i, kRadius + i);
        }
    }
    QPainterPath path;
    // The half-pixel inset puts the 1-pixel border on pixel centres. Corners are rounded only when
    // translucency lets the cut-off corners show through.
    if (shadow_ > 0) path.addRoundedRect(body.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    else path.addRect(body.adjusted(0.5, 0.5, -0.5, -0.5));
    p.setRenderHint(QPainter::Antialiasing, shadow_ > 0);
    p.setPen(QPen(kBorder, 1));
    p.setBrush(color_);
    p.drawPath(path);

    QRect content = body.toRect().adjusted(kPadding, kPadding, -kPadding, -kPadding);
    if (!graphic_.isNull()) {
        const QSize g = graphic_.deviceIndependentSize().toSize();
        // The graphic is centred vertically in the content area, and the text starts after it plus
        // the gap.
        p.drawPixmap(QPoint(content.left(), content.top() + (content.height() - g.height()) / 2), graphic_);
        content.setLeft(content.left() + g.width() + kGraphicGap);
    }
    p.setPen(palette().color(QPalette::ToolTipText));
    p.drawText(content, Qt::AlignLeft | Qt::AlignVCenter, text_);
}

} // namespace qem
