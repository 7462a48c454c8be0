#pragma once
// The conversation view of every chat, group, discussion and history window: a web
// view that loads the conversation page once and appends messages to it.
//
// The web engine is started only when the first view is shown (or ensurePage() is
// called); until the page has loaded, appends and scripts wait in order.
// Navigation: a press on a picture reports pictureClicked; a click on an
// "http://" link opens the system browser; every other navigation is refused.
#include <QColor>
#include <QList>
#include <QUrl>
#include <QWebEngineView>
#include <functional>

#include "base/chat/MessageHtml.h"

namespace qem {

class TMessagePage;

class TMessageView : public QWebEngineView {
    Q_OBJECT
public:
    explicit TMessageView(QWidget* parent = nullptr);
    ~TMessageView() override;

    // Starts the engine and loads the page now instead of at the first show.
    void ensurePage();
    bool isLoaded() const { return loaded_; }

    // Appends one message (modes in base/chat/MessageHtml.h) and returns the picture
    // references the caller must fetch (live mode). An own message scrolls to the
    // bottom; any other only when the view was within 10 pixels of its bottom.
    QList<QByteArray> AppendMessage(const TMessageInput& message);
    QList<QByteArray> AppendMessage(const QByteArray& name, const QString& timeText,
                                    const TMessageFont& font, bool received, bool notice,
                                    bool local, const QByteArray& chatText);
    // Appends an HTML fragment built by base/chat/MessageHtml.
    void AppendHtml(const QString& html, bool scrollToBottom = false);
    // A fetched picture: swaps the first waiting placeholder of its file name for it.
    void ReplacePicturePlaceholder(const QString& localPath);
    // Empties the body.
    void Clear();
    // The page's background (the window colour).
    void setViewBackground(const QColor& color);

    // Web links open in the system browser (default). Off: only linkClicked is emitted.
    void setOpenLinksInBrowser(bool open) { openLinks_ = open; }

    // Runs a script after everything queued before it and hands its value back.
    void runScript(const QString& script, std::function<void(const QVariant&)> callback = {});

signals:
    void loaded();
    void pictureClicked(const QString& path);
    void linkClicked(const QUrl& url);
    void navigationRefused(const QUrl& url);
    // A right click. picturePath is the local file of the picture under the mouse,
    // empty when there is none. Without a receiver the view shows "复制" and "全选".
    void contextMenuRequested(const QPoint& globalPos, const QString& picturePath);

protected:
    void showEvent(QShowEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    struct TScript {
        QString Source;
        std::function<void(const QVariant&)> Callback;
    };
    void closeAppend();
    void schedule();
    void flush();
    void loadPage();
    void onLoadFinished(bool ok);
    void onPictureClick(TPictureFolder folder, const QString& fileName);
    void onLinkClicked(const QUrl& url);

    TMessagePage* page_ = nullptr;
    bool loaded_ = false;
    bool flushScheduled_ = false;
    bool openLinks_ = true;
    QColor background_;
    QString appendHtml_;          // consecutive appends, sent as one
    bool appendScroll_ = false;
    QList<TScript> scripts_;
};

} // namespace qem
