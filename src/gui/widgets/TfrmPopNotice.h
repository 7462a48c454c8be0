// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The small notice that slides up in the bottom-right corner of the desktop for
// new messages and for colleagues coming online or going offline: at least
// 148 x 80 pixels, wider and taller (up to kMaxWidth x kMaxHeight, long lines
// wrapped) when the sender's name and the message's first line need it; the
// slide takes as long whatever the size. A title (default "提示"), a centred text that is also a link, a
// gradient from the light blue of Windows colour 16764057 down to white. It
// slides in, stays the display time, and slides out. Clicking the text emits the
// link text (kind digit followed by the key) and closes the notice.
#include <QElapsedTimer>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

namespace qem {

class TfrmPopNotice : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 148; // the smallest size
    static constexpr int kHeight = 80;
    static constexpr int kMaxWidth = 340;
    static constexpr int kMaxHeight = 200;
    static constexpr quint32 kGradientColor = 16764057; // Windows 0x00BBGGRR
    static constexpr int kMsPerPixel = 9;              // the scroll speed

    enum class TState { Hidden, SlidingIn, Shown, SlidingOut };

    explicit TfrmPopNotice(QWidget* parent = nullptr);

    void SetTitle(const QString& title);
    QString Title() const { return title_; }
    // Line breaks may be "\n", "\r", "\r\n" or "\n\r"; each counts once.
    void SetText(const QString& text);
    QString Text() const { return text_; }
    // The text as drawn: its lines, long ones wrapped to the width.
    QStringList Lines() const { return lines_; }
    void SetLinkText(const QString& link);
    QString LinkText() const { return link_; }
    // Seconds the notice stays fully shown.
    void SetKeepTime(int seconds);
    int KeepTime() const { return keepSeconds_; }
    void SetIcon(const QPixmap& icon);

    // Slides in (again from the start when already showing) with the current
    // title, text and link.
    void Popup();
    void Popup(const QString& title, const QString& text, const QString& link, int keepSeconds);
    // Hides at once.
    void ClosePopup();

    TState State() const { return state_; }
    // The place the notice takes when fully shown.
    QRect FinalGeometry() const;
    // Where a click opens the link (the text area), in the notice's coordinates.
    QRect LinkRect() const;

signals:
    void linkClicked(const QString& link);
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void Step();
    void Place(int visibleHeight);
    QRect CloseRect() const;
    QRect TitleRect() const;
    void Measure();

    QString title_;
    QString text_;
    QStringList lines_;
    int width_ = kWidth;
    int height_ = kHeight;
    QString link_;
    QPixmap icon_;
    int keepSeconds_ = 3;
    TState state_ = TState::Hidden;
    QTimer stepTimer_;
    QTimer keepTimer_;
    QElapsedTimer clock_;
    QRect available_;
    bool linkHovered_ = false;
    bool closeHovered_ = false;
};

} // namespace qem
