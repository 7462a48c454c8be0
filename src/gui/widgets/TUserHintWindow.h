// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The balloon hint the conversation windows use for short refusals ("消息内容不能为空！"):
// a borderless pale yellow pop-up with a thin border, a drop shadow where the
// desktop composites, an optional picture and a text. It is transparent to the
// mouse, never takes the focus and hides itself after the hide delay.
#include <QColor>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

namespace qem {

class TUserHintWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr quint32 kDefaultColor = 0x80FFFF; // Windows 0x00BBGGRR: RGB(255,255,128)
    static constexpr int kGapAbovePoint = 10;

    explicit TUserHintWindow(QWidget* parent = nullptr);

    // Milliseconds from ShowAt to hiding; values below 2 become 1.
    void SetHideDelay(int ms);
    int HideDelay() const { return hideTimer_.interval(); }

    void SetColor(const QColor& color);
    QColor Color() const { return color_; }

    // point is in global (screen) coordinates. The balloon's lower edge lies 10
    // pixels above it and its left edge `offset` pixels left of it. graphic may
    // be a null pixmap. Shows without taking the focus and starts the hide timer.
    void ShowAt(const QPoint& point, int offset, const QPixmap& graphic, const QString& text);
    // Stops the timer and hides at once.
    void HideHint();

    // The balloon's own rectangle on the screen (the window without its shadow).
    QRect BalloonGeometry() const;
    QString Text() const { return text_; }
    bool IsHideTimerActive() const { return hideTimer_.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSize BalloonSize() const;

    QTimer hideTimer_;
    QColor color_;
    QPixmap graphic_;
    QString text_;
    int shadow_ = 0; // width of the shadow strip right of and below the balloon
};

} // namespace qem
