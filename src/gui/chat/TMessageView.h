// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The conversation view of every chat, group, discussion and history window: a
// rich-text browser in the program's own process that appends messages to its
// document and never re-renders what it already shows.
//
// Pictures are read only through the view's resource loader (qem: addresses, see
// gui/chat/TViewScheme.h). Animated GIFs (emoticons, received pictures) are driven
// by one QMovie per picture; a frame repaints only the places of that picture on
// screen, and a movie runs only while one of its places is on screen and the view
// is visible (not hidden, not minimised).
// A press on a picture reports pictureClicked; a click on an "http(s)://" link
// opens the system browser; every other link is refused.
// Keys: Ctrl+C copies the selection, Ctrl+A selects everything; no other key does
// anything in the view.
#include <QColor>
#include <QHash>
#include <QList>
#include <QMap>
#include <QTextBrowser>
#include <QUrl>

#include "base/chat/MessageHtml.h"

class QMovie;

namespace qem {

class TMessageView : public QTextBrowser {
    Q_OBJECT
public:
    explicit TMessageView(QWidget* parent = nullptr);
    ~TMessageView() override;

    // The view is ready from the start; loaded() is still emitted once, after the
    // first show (or ensurePage()), for windows that wait for it.
    void ensurePage();
    bool isLoaded() const { return loaded_; }

    // Appends one message (modes in base/chat/MessageHtml.h) and returns the picture
    // references the caller must fetch (live mode). An own message or a notice
    // scrolls to the bottom; any other only when the view was within 10 pixels of
    // its bottom.
    QList<QByteArray> AppendMessage(const TMessageInput& message);
    QList<QByteArray> AppendMessage(const QByteArray& name, const QString& timeText,
                                    const TMessageFont& font, bool received, bool notice,
                                    bool local, const QByteArray& chatText);
    // Appends a fragment built by base/chat/MessageHtml. Appends made in one turn of
    // the event loop are inserted together at the end of that turn (or at Settle()).
    void AppendHtml(const QString& html, bool scrollToBottom = false);
    // Inserts what is still waiting to be appended, now.
    void Settle();
    // A fetched picture (or a failed fetch): the first waiting placeholder of its
    // file name shows the file now (a broken picture when it is not a picture), so
    // that the next fetch of the same name replaces the next placeholder.
    void ReplacePicturePlaceholder(const QString& localPath);
    // Empties the view.
    void Clear();
    // The width lines are laid out to: the viewport's when its scroll bar shows.
    int TextWidth() const;
    // The view's background (the window colour).
    void setViewBackground(const QColor& color);

    // Web links open in the system browser (default). Off: only linkClicked is emitted.
    void setOpenLinksInBrowser(bool open) { openLinks_ = open; }

    bool hasSelection() const;
    QString selectedText() const;

    // For tests and benchmarks: the addresses of the pictures in document order, how
    // many pictures are animated and how many of their movies are running now.
    QStringList PictureAddresses();
    int AnimatedPictureCount() const;
    int RunningAnimationCount() const;
    // The picture of a message under a point of the viewport (its local file), empty
    // when there is none; and that picture's rectangle in viewport coordinates.
    QString PictureAt(const QPoint& viewportPos);
    QRect PictureRectAt(const QPoint& viewportPos);
    // Where the document position's picture is on the viewport (empty when none).
    QRect ImageRect(int position);
    // The rectangle on the viewport that has the border of the picture under the mouse.
    QRect HoveredPictureRect() const { return hoverRect_; }

    // The resource loader of the document: qem: addresses only.
    QVariant loadResource(int type, const QUrl& name) override;

signals:
    void loaded();
    void pictureClicked(const QString& path);
    void linkClicked(const QUrl& url);
    void navigationRefused(const QUrl& url);
    // A right click. picturePath is the local file of the picture under the mouse,
    // empty when there is none. Without a receiver the view shows "复制" and "全选".
    void contextMenuRequested(const QPoint& globalPos, const QString& picturePath);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    struct TAnimation {
        QMovie* Movie = nullptr;
        QUrl Address;
        QList<int> Positions;   // document positions of its pictures, ascending
    };
    void insertPending();
    void indexPictures(int from);
    TAnimation* animationFor(const QUrl& address);
    void dropAnimations();
    void onFrame(TAnimation* animation);
    void updateAnimations();
    void scheduleAnimationCheck();
    bool nearBottom() const;
    void scrollToBottom();
    int pictureAt(const QPoint& viewportPos, QRect* rect);
    void setHover(const QRect& rect);
    void onAnchorClicked(const QUrl& url);
    bool onScreen() const;
    // The document positions shown on the viewport (first > last when none).
    void visibleRange(int* first, int* last);

    bool loaded_ = false;
    bool shown_ = false;           // between a show and a hide event (minimising hides too)
    QWidget* watchedWindow_ = nullptr;
    bool openLinks_ = true;
    bool stick_ = true;            // following the bottom
    bool autoScrolling_ = false;
    bool insertScheduled_ = false;
    bool animationCheckScheduled_ = false;
    QString pendingHtml_;
    bool pendingScroll_ = false;
    bool pendingWasNear_ = false;
    QColor background_;
    QRect hoverRect_;
    QHash<QString, TAnimation*> animations_;    // by address; nullptr: not animated
    int animated_ = 0;                          // entries of animations_ that are animated
    QMap<int, QString> placeholders_;           // position -> wait address, still waiting
};

} // namespace qem
