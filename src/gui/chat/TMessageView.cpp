#include "gui/chat/TMessageView.h"

#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QMenu>
#include <QMetaMethod>
#include <QTimer>
#include <QWebEngineContextMenuRequest>
#include <QWebEnginePage>

#include "gui/chat/TViewScheme.h"

namespace qem {

// The page of a view: decides every navigation before it happens.
class TMessagePage : public QWebEnginePage {
    Q_OBJECT
public:
    using QWebEnginePage::QWebEnginePage;
    void allowPageLoad() { allowPageLoad_ = true; }

signals:
    void pictureClick(TPictureFolder folder, const QString& fileName);
    void linkClick(const QUrl& url);
    void refused(const QUrl& url);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        if (allowPageLoad_ && isMainFrame && url == QUrl(PageAddress())) {
            allowPageLoad_ = false;
            return true;
        }
        TPictureFolder folder;
        QString fileName;
        if (ParsePictureClick(url, &folder, &fileName)) {
            emit pictureClick(folder, fileName);
            return false;
        }
        // Only a click of the user on a web link leaves the page, and only for the
        // system browser.
        if (type == NavigationTypeLinkClicked &&
            (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))) {
            emit linkClick(url);
            return false;
        }
        emit refused(url);
        return false;
    }

    // Target windows and script-opened windows: none.
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}

private:
    bool allowPageLoad_ = false;
};

TMessageView::TMessageView(QWidget* parent) : QWebEngineView(parent)
{
    // No page yet: the engine starts at the first show.
}

// The page is a child of the view: the view unbinds it, then it goes with the children.
TMessageView::~TMessageView() = default;

void TMessageView::ensurePage()
{
    if (page_) return;
    page_ = new TMessagePage(MessageViewProfile(), this);
    if (background_.isValid()) page_->setBackgroundColor(background_);
    connect(page_, &QWebEnginePage::loadFinished, this, &TMessageView::onLoadFinished);
    connect(page_, &TMessagePage::pictureClick, this, &TMessageView::onPictureClick);
    connect(page_, &TMessagePage::linkClick, this, &TMessageView::onLinkClicked);
    connect(page_, &TMessagePage::refused, this, &TMessageView::navigationRefused);
    connect(page_, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus, int) {
                // The page is gone with everything on it: start again with an empty one.
                loaded_ = false;
                QTimer::singleShot(0, this, &TMessageView::loadPage);
            });
    setPage(page_);
    loadPage();
}

void TMessageView::loadPage()
{
    page_->allowPageLoad();
    page_->load(QUrl(PageAddress()));
}

void TMessageView::onLoadFinished(bool ok)
{
    if (!ok || loaded_) return;
    loaded_ = true;
    if (background_.isValid())
        scripts_.prepend({QLatin1String("qemView.setBackground(") + JsStringLiteral(background_.name()) +
                              QLatin1String(");"),
                          {}});
    flush();
    emit loaded();
}

void TMessageView::showEvent(QShowEvent* event)
{
    ensurePage();
    QWebEngineView::showEvent(event);
}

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
    appendHtml_ += html;
    appendScroll_ = appendScroll_ || scrollToBottom;
    schedule();
}

void TMessageView::ReplacePicturePlaceholder(const QString& localPath)
{
    const QString script = ReplacePicturePlaceholderScript(localPath);
    if (!script.isEmpty()) runScript(script);
}

void TMessageView::Clear()
{
    // Whatever was still waiting to be appended goes too.
    appendHtml_.clear();
    appendScroll_ = false;
    runScript(QStringLiteral("qemView.clear();"));
}

void TMessageView::setViewBackground(const QColor& color)
{
    background_ = color;
    if (page_) page_->setBackgroundColor(color);
    if (loaded_) runScript(QLatin1String("qemView.setBackground(") + JsStringLiteral(color.name()) + QLatin1String(");"));
}

void TMessageView::runScript(const QString& script, std::function<void(const QVariant&)> callback)
{
    closeAppend();
    scripts_.append({script, std::move(callback)});
    schedule();
}

void TMessageView::closeAppend()
{
    if (appendHtml_.isEmpty()) return;
    // Consecutive appends go as one: the view ends at its bottom when it was near
    // the bottom before the first of them or when any of them was an own message,
    // just as if each had been appended and scrolled in turn.
    scripts_.append({QLatin1String("qemView.append(") + JsStringLiteral(appendHtml_) +
                         (appendScroll_ ? QLatin1String(",true);") : QLatin1String(",false);")),
                     {}});
    appendHtml_.clear();
    appendScroll_ = false;
}

void TMessageView::schedule()
{
    if (!loaded_ || flushScheduled_) return;
    flushScheduled_ = true;
    QTimer::singleShot(0, this, &TMessageView::flush);
}

void TMessageView::flush()
{
    flushScheduled_ = false;
    if (!loaded_) return;
    closeAppend();
    QString batch;
    for (TScript& s : scripts_) {
        if (s.Callback) batch += QLatin1String("qemView.settle();\n");   // read back a settled page
        batch += s.Source;
        batch += QLatin1Char('\n');
        if (s.Callback) {
            page_->runJavaScript(batch, std::move(s.Callback));
            batch.clear();
        }
    }
    if (!batch.isEmpty()) page_->runJavaScript(batch);
    scripts_.clear();
}

void TMessageView::onPictureClick(TPictureFolder folder, const QString& fileName)
{
    const QString sub = folder == TPictureFolder::SendFace ? QStringLiteral("QemData/SendFace")
                                                           : QStringLiteral("QemData/ReceiveFace");
    emit pictureClicked(QDir(ViewProgramFolder()).filePath(sub) + QLatin1Char('/') + fileName);
}

void TMessageView::onLinkClicked(const QUrl& url)
{
    emit linkClicked(url);
    if (openLinks_) QDesktopServices::openUrl(url);
}

void TMessageView::contextMenuEvent(QContextMenuEvent* event)
{
    QString picture;
    if (QWebEngineContextMenuRequest* request = lastContextMenuRequest()) {
        if (request->mediaType() == QWebEngineContextMenuRequest::MediaTypeImage)
            picture = LocalPathOfAddress(request->mediaUrl(), ViewProgramFolder());
    }
    event->accept();
    if (isSignalConnected(QMetaMethod::fromSignal(&TMessageView::contextMenuRequested))) {
        emit contextMenuRequested(event->globalPos(), picture);
        return;
    }
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(QStringLiteral("复制"), this, [this] { triggerPageAction(QWebEnginePage::Copy); })
        ->setEnabled(hasSelection());
    menu->addAction(QStringLiteral("全选"), this, [this] { triggerPageAction(QWebEnginePage::SelectAll); });
    menu->popup(event->globalPos());
}

} // namespace qem

#include "TMessageView.moc"
