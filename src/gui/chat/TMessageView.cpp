// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/chat/TMessageView.h"

#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QImageReader>
#include <QMenu>
#include <QMetaMethod>
#include <QMovie>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include "gui/chat/TViewScheme.h"
#include "platform/Logging.h"

namespace qem {

namespace {

// How close to its bottom the view counts as being at the bottom.
constexpr int kNearBottom = 10;

// The key an address is known by: the same for the name in the markup and the
// address the document asks its loader for.
QString AddressKey(const QUrl& address) { return address.toString(QUrl::FullyEncoded); }

// The document of a view: every resource comes from the view's loader and nothing
// else. (A plain document would read file: and relative addresses from disk when
// the loader has no answer.)
class TMessageDocument : public QTextDocument {
public:
    explicit TMessageDocument(TMessageView* view) : QTextDocument(view), view_(view) {}

protected:
    QVariant loadResource(int type, const QUrl& name) override { return view_->loadResource(type, name); }

private:
    TMessageView* view_;
};

} // namespace

TMessageView::TMessageView(QWidget* parent) : QTextBrowser(parent)
{
    auto* doc = new TMessageDocument(this);
    doc->setUndoRedoEnabled(false);
    doc->setDocumentMargin(8);
    QFont font(QStringList{QStringLiteral("SimSun"), QStringLiteral("Noto Sans CJK SC")}, 9);
    doc->setDefaultFont(font);
    setDocument(doc);
    setFrameShape(QFrame::NoFrame);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setMouseTracking(true);
    viewport()->installEventFilter(this);
    connect(this, &QTextBrowser::anchorClicked, this, &TMessageView::onAnchorClicked);
    QScrollBar* bar = verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this] {
        // The user scrolled up: stop following the bottom until back there.
        if (!autoScrolling_) stick_ = nearBottom();
        setHover({});
        scheduleAnimationCheck();
    });
    connect(bar, &QScrollBar::rangeChanged, this, [this] {
        // Pictures that change size and a view that is made smaller keep a view
        // that was at its bottom there.
        if (stick_ && !autoScrolling_) scrollToBottom();
        scheduleAnimationCheck();
    });
}

TMessageView::~TMessageView()
{
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    dropAnimations();
}

void TMessageView::dropAnimations()
{
    for (TAnimation* a : std::as_const(animations_)) {
        if (!a) continue;
        delete a->Movie;   // stops it: no frame reaches a gone animation
        delete a;
    }
    animations_.clear();
    animated_ = 0;
}

void TMessageView::ensurePage()
{
    if (loaded_) return;
    loaded_ = true;
    QTimer::singleShot(0, this, &TMessageView::loaded);
}

// ---- appending ---------------------------------------------------------------------------------

QList<QByteArray> TMessageView::AppendMessage(const TMessageInput& message)
{
    TMessageHtml html = ComposeMessageHtml(message);
    AppendHtml(html.Html, html.ScrollToBottom);
    return html.Pictures;
}

QList<QByteArray> TMessageView::AppendMessage(const QByteArray& name, const QString& timeText,
                                              const TMessageFont& font, bool received, bool notice,
                                              bool local, const QByteArray& chatText)
{
    TMessageInput m;
    m.Name = name;
    m.TimeText = timeText;
    m.Font = font;
    m.Received = received;
    m.Notice = notice;
    m.Local = local;
    m.ChatText = chatText;
    return AppendMessage(m);
}

void TMessageView::AppendHtml(const QString& html, bool scrollToBottom)
{
    // Consecutive appends go in as one: the view ends at its bottom when it was near
    // the bottom before the first of them or when any of them asked for it, just as
    // if each had been appended and scrolled in turn.
    if (pendingHtml_.isEmpty()) pendingWasNear_ = nearBottom();
    pendingHtml_ += html;
    pendingScroll_ = pendingScroll_ || scrollToBottom;
    if (insertScheduled_) return;
    insertScheduled_ = true;
    QTimer::singleShot(0, this, &TMessageView::Settle);
}

void TMessageView::Settle()
{
    insertScheduled_ = false;
    insertPending();
}

void TMessageView::insertPending()
{
    if (pendingHtml_.isEmpty()) return;
    const QString html = std::exchange(pendingHtml_, QString());
    const bool scroll = std::exchange(pendingScroll_, false) || pendingWasNear_;
    QTextDocument* doc = document();
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    const bool empty = doc->isEmpty();
    const int from = cursor.position();
    cursor.beginEditBlock();
    // Each message starts blocks of its own: the first block of a fragment would
    // otherwise continue the last line shown.
    if (!empty) cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    cursor.insertHtml(html);
    cursor.endEditBlock();
    indexPictures(from);
    if (scroll) {
        scrollToBottom();
    } else {
        // A view that is not at its bottom stays where it is; a long document laid
        // out only in part must not pull it along.
        stick_ = nearBottom();
    }
    scheduleAnimationCheck();
}

// Records the animated pictures and the placeholders from a document position on.
void TMessageView::indexPictures(int from)
{
    QTextDocument* doc = document();
    for (QTextBlock block = doc->findBlock(from); block.isValid(); block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid() || !fragment.charFormat().isImageFormat()) continue;
            const QString name = fragment.charFormat().toImageFormat().name();
            const QUrl address(name);
            TAnimation* animation = animationFor(address);
            const bool waiting = address.scheme() == QLatin1String("qem") && address.host() == QLatin1String("wait");
            for (int i = 0; i < fragment.length(); ++i) {
                const int position = fragment.position() + i;
                if (position < from) continue;
                if (animation) animation->Positions.append(position);
                if (waiting) placeholders_.insert(position, AddressKey(address));
            }
        }
    }
}

void TMessageView::ReplacePicturePlaceholder(const QString& localPath)
{
    insertPending();
    const QString file = PictureFileName(localPath);
    if (file.isEmpty()) return;
    const QString wait = AddressKey(QUrl(WaitPictureAddress(file)));
    int position = -1;
    for (auto it = placeholders_.begin(); it != placeholders_.end(); ++it) {
        if (it.value() != wait) continue;
        position = it.key();
        placeholders_.erase(it);
        break;
    }
    if (position < 0) return;

    const QUrl target(PictureAddress(FolderOfPath(localPath), file));
    const QString key = AddressKey(target);
    // The file is new: a picture read before under the same name is read again.
    if (animations_.contains(key) && !animations_.value(key)) {
        animations_.remove(key);
        document()->addResource(QTextDocument::ImageResource, target, QVariant());
    }
    QTextCursor cursor(document());
    cursor.setPosition(position);
    cursor.setPosition(position + 1, QTextCursor::KeepAnchor);
    QTextImageFormat format = cursor.charFormat().toImageFormat();
    if (!format.isValid()) return;
    format.setName(target.toString(QUrl::FullyEncoded));
    cursor.setCharFormat(format);
    if (TAnimation* animation = animationFor(target)) {
        auto at = std::lower_bound(animation->Positions.begin(), animation->Positions.end(), position);
        animation->Positions.insert(at, position);
    }
    if (stick_) scrollToBottom();
    scheduleAnimationCheck();
}

void TMessageView::Clear()
{
    // Whatever was still waiting to be appended goes too.
    pendingHtml_.clear();
    pendingScroll_ = false;
    document()->clear();
    dropAnimations();
    placeholders_.clear();
    hoverRect_ = {};
    stick_ = true;
}

void TMessageView::setViewBackground(const QColor& color)
{
    background_ = color;
    QPalette p = palette();
    p.setColor(QPalette::Base, color);
    setPalette(p);
}

bool TMessageView::hasSelection() const { return textCursor().hasSelection(); }

QString TMessageView::selectedText() const { return textCursor().selectedText(); }

// ---- resources and animation -------------------------------------------------------------------

QVariant TMessageView::loadResource(int type, const QUrl& name)
{
    // Pictures only: no style sheets, no documents.
    if (type != QTextDocument::ImageResource) return {};
    QVariant value;
    if (TAnimation* animation = animationFor(name)) {
        value = animation->Movie->currentPixmap();
    } else {
        const TViewResource r = ResolveViewAddress(name, ViewProgramFolder());
        QImage image;
        if (r.Type == TViewResource::File) {
            QImageReader reader(r.Path);
            reader.setDecideFormatFromContent(true);
            image = reader.read();
            if (image.isNull()) qCInfo(lcGui) << "view: no picture in" << r.Path << reader.errorString();
        } else if (r.Type == TViewResource::Image) {
            image = r.Picture;
        }
        if (image.isNull()) image = BrokenPicture();
        // A picture wider than the view is shown at the view's width.
        const int widest = std::max(160, viewport()->width() - 2 * int(document()->documentMargin()) - 16);
        if (image.width() > widest) image = image.scaledToWidth(widest, Qt::SmoothTransformation);
        value = image;
    }
    document()->addResource(type, name, value);
    return value;
}

TMessageView::TAnimation* TMessageView::animationFor(const QUrl& address)
{
    const QString key = AddressKey(address);
    auto it = animations_.constFind(key);
    if (it != animations_.constEnd()) return it.value();
    TAnimation* animation = nullptr;
    const TViewResource r = ResolveViewAddress(address, ViewProgramFolder());
    if (r.Type == TViewResource::File && r.MimeType == "image/gif") {
        auto* movie = new QMovie(r.Path, QByteArray(), this);
        if (movie->isValid() && movie->frameCount() > 1) {
            movie->jumpToFrame(0);
            animation = new TAnimation;
            animation->Movie = movie;
            animation->Address = address;
            connect(movie, &QMovie::frameChanged, this, [this, animation] { onFrame(animation); });
            ++animated_;
        } else {
            delete movie;
        }
    }
    animations_.insert(key, animation);
    return animation;
}

void TMessageView::onFrame(TAnimation* animation)
{
    document()->addResource(QTextDocument::ImageResource, animation->Address, animation->Movie->currentPixmap());
    if (!onScreen()) return;
    int first = 0;
    int last = -1;
    visibleRange(&first, &last);
    auto it = std::lower_bound(animation->Positions.cbegin(), animation->Positions.cend(), first - 1);
    for (; it != animation->Positions.cend() && *it <= last; ++it) {
        const QRect r = ImageRect(*it);
        if (!r.isEmpty()) viewport()->update(r);
    }
}

bool TMessageView::onScreen() const
{
    const QWidget* w = window();
    return shown_ && isVisible() && !(w && w->isMinimized());
}

void TMessageView::scheduleAnimationCheck()
{
    if (animationCheckScheduled_ || animated_ == 0) return;
    animationCheckScheduled_ = true;
    QTimer::singleShot(0, this, &TMessageView::updateAnimations);
}

// Runs the movies with a picture on screen, pauses the others.
void TMessageView::updateAnimations()
{
    animationCheckScheduled_ = false;
    const bool visible = onScreen();
    int first = 0;
    int last = -1;
    if (visible) visibleRange(&first, &last);
    for (TAnimation* a : std::as_const(animations_)) {
        if (!a) continue;
        bool show = false;
        if (visible) {
            auto it = std::lower_bound(a->Positions.cbegin(), a->Positions.cend(), first - 1);
            show = it != a->Positions.cend() && *it <= last + 1;
        }
        QMovie* m = a->Movie;
        if (show) {
            if (m->state() == QMovie::NotRunning) m->start();
            else if (m->state() == QMovie::Paused) m->setPaused(false);
        } else if (m->state() == QMovie::Running) {
            m->setPaused(true);
        }
    }
}

void TMessageView::visibleRange(int* first, int* last)
{
    // The blocks are laid out one under the other: find the first and the last one
    // that reach into the viewport by halving.
    QTextDocument* doc = document();
    QAbstractTextDocumentLayout* layout = doc->documentLayout();
    const qreal top = verticalScrollBar()->value();
    const qreal bottom = top + viewport()->height();
    auto firstBelow = [&](qreal y) {   // the first block whose bottom is below y
        int lo = 0;
        int hi = doc->blockCount();
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (layout->blockBoundingRect(doc->findBlockByNumber(mid)).bottom() <= y) lo = mid + 1;
            else hi = mid;
        }
        return lo;
    };
    const int from = firstBelow(top);
    const int to = std::min(firstBelow(bottom), doc->blockCount() - 1);
    const QTextBlock a = doc->findBlockByNumber(from);
    const QTextBlock b = doc->findBlockByNumber(to);
    *first = a.isValid() ? a.position() : 0;
    *last = b.isValid() ? b.position() + b.length() - 1 : -1;
}

int TMessageView::AnimatedPictureCount() const
{
    int n = 0;
    for (const TAnimation* a : animations_)
        if (a) n += int(a->Positions.size());
    return n;
}

int TMessageView::RunningAnimationCount() const
{
    int n = 0;
    for (const TAnimation* a : animations_)
        if (a && a->Movie->state() == QMovie::Running) ++n;
    return n;
}

QStringList TMessageView::PictureAddresses()
{
    insertPending();
    QStringList out;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (!f.charFormat().isImageFormat()) continue;
            for (int i = 0; i < f.length(); ++i) out << f.charFormat().toImageFormat().name();
        }
    }
    return out;
}

// ---- geometry ----------------------------------------------------------------------------------

QRect TMessageView::ImageRect(int position)
{
    QTextDocument* doc = document();
    const QTextBlock block = doc->findBlock(position);
    if (!block.isValid()) return {};
    QAbstractTextDocumentLayout* layout = doc->documentLayout();
    layout->blockBoundingRect(block);   // lays the block out
    const QTextLayout* text = block.layout();
    const int at = position - block.position();
    if (!text || at < 0 || at >= block.length() - 1) return {};
    const QTextLine line = text->lineForTextPosition(at);
    if (!line.isValid()) return {};
    QTextCursor cursor(doc);
    cursor.setPosition(position + 1);
    const QTextCharFormat format = cursor.charFormat();
    if (!format.isImageFormat()) return {};
    QTextObjectInterface* handler = layout->handlerForObject(QTextFormat::ImageObject);
    if (!handler) return {};
    const QSizeF size = handler->intrinsicSize(doc, position, format);
    // Where the line puts an inline picture: on the baseline, or around the middle
    // of the small letters.
    qreal ascent = size.height();
    if (format.verticalAlignment() == QTextCharFormat::AlignMiddle)
        ascent = (size.height() + QFontMetricsF(format.font()).xHeight() / 2) / 2;
    const QPointF origin = text->position();
    const qreal x = origin.x() + line.cursorToX(at);
    const qreal y = origin.y() + line.y() + line.ascent() - ascent;
    const QRectF r(x - horizontalScrollBar()->value(), y - verticalScrollBar()->value(), size.width(), size.height());
    return r.toAlignedRect();
}

int TMessageView::pictureAt(const QPoint& viewportPos, QRect* rect)
{
    const QPointF docPos(viewportPos.x() + horizontalScrollBar()->value(), viewportPos.y() + verticalScrollBar()->value());
    const int hit = document()->documentLayout()->hitTest(docPos, Qt::ExactHit);
    if (hit < 0) return -1;
    for (int candidate : {hit, hit - 1}) {
        if (candidate < 0) continue;
        const QRect r = ImageRect(candidate);
        if (r.isEmpty() || !r.contains(viewportPos)) continue;
        QTextCursor cursor(document());
        cursor.setPosition(candidate + 1);
        if (!IsMessagePictureAddress(QUrl(cursor.charFormat().toImageFormat().name()))) return -1;
        if (rect) *rect = r;
        return candidate;
    }
    return -1;
}

QString TMessageView::PictureAt(const QPoint& viewportPos)
{
    const int position = pictureAt(viewportPos, nullptr);
    if (position < 0) return {};
    QTextCursor cursor(document());
    cursor.setPosition(position + 1);
    return LocalPathOfAddress(QUrl(cursor.charFormat().toImageFormat().name()), ViewProgramFolder());
}

QRect TMessageView::PictureRectAt(const QPoint& viewportPos)
{
    QRect r;
    return pictureAt(viewportPos, &r) >= 0 ? r : QRect();
}

// ---- scrolling ---------------------------------------------------------------------------------

bool TMessageView::nearBottom() const
{
    const QScrollBar* bar = verticalScrollBar();
    return bar->maximum() - bar->value() <= kNearBottom;
}

void TMessageView::scrollToBottom()
{
    // The whole document laid out, so that the scroll range is its real height.
    document()->documentLayout()->blockBoundingRect(document()->lastBlock());
    autoScrolling_ = true;
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
    autoScrolling_ = false;
    stick_ = true;
}

// ---- events ------------------------------------------------------------------------------------

bool TMessageView::event(QEvent* event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        // Copy and select all are the view's own; every other shortcut stays the window's.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll)) {
            event->accept();
            return true;
        }
        event->ignore();
        return true;
    }
    return QTextBrowser::event(event);
}

bool TMessageView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == viewport() && event->type() == QEvent::Leave) setHover({});
    if (watched == watchedWindow_ && event->type() == QEvent::WindowStateChange) scheduleAnimationCheck();
    return QTextBrowser::eventFilter(watched, event);
}

void TMessageView::showEvent(QShowEvent* event)
{
    ensurePage();
    shown_ = true;
    QWidget* w = window();
    if (w != watchedWindow_) {
        if (watchedWindow_) watchedWindow_->removeEventFilter(this);
        watchedWindow_ = w;
        if (w && w != this) w->installEventFilter(this);
        else watchedWindow_ = nullptr;
    }
    QTextBrowser::showEvent(event);
    if (stick_) scrollToBottom();
    scheduleAnimationCheck();
}

void TMessageView::hideEvent(QHideEvent* event)
{
    shown_ = false;
    QTextBrowser::hideEvent(event);
    updateAnimations();
}

int TMessageView::TextWidth() const
{
    return std::max(1, maximumViewportSize().width() - verticalScrollBar()->sizeHint().width());
}

void TMessageView::resizeEvent(QResizeEvent* event)
{
    // Lines are as wide as the viewport beside its scroll bar, whether the bar shows
    // or not: the bar appearing under a long append would otherwise lay the whole
    // document out a second time at the narrower width. Set from the first real
    // size on (a view never shown keeps the browser's own width).
    const int width = TextWidth();
    if (lineWrapMode() != QTextEdit::FixedPixelWidth || width != lineWrapColumnOrWidth()) {
        setLineWrapColumnOrWidth(width);
        setLineWrapMode(QTextEdit::FixedPixelWidth);
    }
    QTextBrowser::resizeEvent(event);
    if (stick_) scrollToBottom();
    scheduleAnimationCheck();
}

void TMessageView::paintEvent(QPaintEvent* event)
{
    QTextBrowser::paintEvent(event);
    if (hoverRect_.isEmpty()) return;
    // A thin black border on the picture under the mouse.
    QPainter p(viewport());
    p.setPen(Qt::black);
    p.setBrush(Qt::NoBrush);
    p.drawRect(hoverRect_.adjusted(0, 0, -1, -1));
}

void TMessageView::setHover(const QRect& rect)
{
    if (rect == hoverRect_) return;
    if (!hoverRect_.isEmpty()) viewport()->update(hoverRect_);
    hoverRect_ = rect;
    if (!hoverRect_.isEmpty()) viewport()->update(hoverRect_);
}

void TMessageView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) copy();
    else if (event->matches(QKeySequence::SelectAll)) selectAll();
    event->accept();
}

void TMessageView::mousePressEvent(QMouseEvent* event)
{
    const QString picture = PictureAt(event->position().toPoint());
    if (!picture.isEmpty()) emit pictureClicked(picture);
    QTextBrowser::mousePressEvent(event);
}

void TMessageView::mouseMoveEvent(QMouseEvent* event)
{
    QRect r;
    pictureAt(event->position().toPoint(), &r);
    setHover(r);
    QTextBrowser::mouseMoveEvent(event);
}

void TMessageView::leaveEvent(QEvent* event)
{
    setHover({});
    QTextBrowser::leaveEvent(event);
}

void TMessageView::onAnchorClicked(const QUrl& url)
{
    // Only a click of the user on a web link leaves the view, and only for the
    // system browser.
    if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) {
        emit linkClicked(url);
        if (openLinks_) QDesktopServices::openUrl(url);
        return;
    }
    emit navigationRefused(url);
}

void TMessageView::contextMenuEvent(QContextMenuEvent* event)
{
    const QString picture = PictureAt(event->pos());
    event->accept();
    if (isSignalConnected(QMetaMethod::fromSignal(&TMessageView::contextMenuRequested))) {
        emit contextMenuRequested(event->globalPos(), picture);
        return;
    }
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(QStringLiteral("复制"), this, &QTextEdit::copy)->setEnabled(hasSelection());
    menu->addAction(QStringLiteral("全选"), this, &QTextEdit::selectAll);
    menu->popup(event->globalPos());
}

} // namespace qem
