#include "gui/chat/TViewScheme.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "base/chat/MessageHtml.h"

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace qem {

namespace {

const QByteArray kScheme = QByteArrayLiteral("qem");

QString& ProgramFolderSetting()
{
    static QString folder;
    return folder;
}

// The folder of a picture host, relative to the program folder.
QString FolderOfHost(const QString& host)
{
    if (host == QLatin1String("sendface")) return QStringLiteral("QemData/SendFace");
    if (host == QLatin1String("receiveface")) return QStringLiteral("QemData/ReceiveFace");
    if (host == QLatin1String("defaultface")) return QStringLiteral("QemData/face/DefaultFace");
    if (host == QLatin1String("definedface")) return QStringLiteral("QemData/face/DefinedFace");
    return {};
}

// The one plain file name an address path holds ("/name"), empty otherwise.
QString PlainName(const QUrl& address)
{
    QString path = address.path(QUrl::FullyDecoded);
    if (!path.startsWith(QLatin1Char('/'))) return {};
    path.remove(0, 1);
    if (path.contains(QChar(0)) || PictureFileName(path) != path) return {};
    return path;
}

QByteArray PictureMimeType(const QString& fileName)
{
    const QString ext = QFileInfo(fileName).suffix().toLower();
    if (ext == QLatin1String("gif")) return "image/gif";
    if (ext == QLatin1String("png")) return "image/png";
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg")) return "image/jpeg";
    if (ext == QLatin1String("bmp")) return "image/bmp";
    if (ext == QLatin1String("ico")) return "image/x-icon";
    if (ext == QLatin1String("webp")) return "image/webp";
    // Never text/html or image/svg+xml for a file a peer sent: the picture element
    // recognises raster pictures by their content.
    return "application/octet-stream";
}

// A face drawn in place of a built-in emoticon whose picture is not available.
QByteArray StandInEmoticon(int index)
{
    static const char* const kFills[] = {"#FFD54A", "#FFC94A", "#FFDD66", "#FFCF57"};
    return QStringLiteral(
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\">"
               "<circle cx=\"12\" cy=\"12\" r=\"10.5\" fill=\"%1\" stroke=\"#C08A00\" stroke-width=\"1\"/>"
               "<circle cx=\"8.6\" cy=\"9.6\" r=\"1.4\" fill=\"#5A3E00\"/>"
               "<circle cx=\"15.4\" cy=\"9.6\" r=\"1.4\" fill=\"#5A3E00\"/>"
               "<path d=\"M7.2 14.2 Q12 18.6 16.8 14.2\" fill=\"none\" stroke=\"#5A3E00\" "
               "stroke-width=\"1.5\" stroke-linecap=\"round\"/></svg>")
        .arg(QLatin1String(kFills[index % 4]))
        .toUtf8();
}

TViewResource FileResource(const QString& path, const QByteArray& mime)
{
    TViewResource r;
    r.Type = TViewResource::File;
    r.Path = path;
    r.MimeType = mime;
    return r;
}

TViewResource ResolveResource(const QString& path, const QString& programFolder)
{
    if (path == QLatin1String("/page.html")) return FileResource(QStringLiteral(":/qemview/page.html"), "text/html");
    if (path == QLatin1String("/page.js"))
        return FileResource(QStringLiteral(":/qemview/page.js"), "application/javascript");
    if (path == QLatin1String("/page.css")) return FileResource(QStringLiteral(":/qemview/page.css"), "text/css");
    if (path == QLatin1String("/gif/wait")) return FileResource(QStringLiteral(":/qemview/wait.svg"), "image/svg+xml");
    if (path.startsWith(QLatin1String("/gif/G_"))) {
        const QString digits = path.mid(7);
        bool ok = false;
        const int index = digits.toInt(&ok);
        if (!ok || index < 0 || index >= kBuiltInEmoticons || QString::number(index) != digits) return {};
        const QString name = QString::number(index) + QLatin1String(".gif");
        const QString resource = QLatin1String(":/face/") + name;
        if (QFile::exists(resource)) return FileResource(resource, "image/gif");
        const QString file = programFolder + QLatin1String("/QemData/face/DefaultFace/") + name;
        if (QFileInfo(file).isFile()) return FileResource(file, "image/gif");
        TViewResource r;
        r.Type = TViewResource::Data;
        r.Bytes = StandInEmoticon(index);
        r.MimeType = "image/svg+xml";
        return r;
    }
    return {};
}

} // namespace

void RegisterViewScheme()
{
    static bool registered = false;
    if (registered) return;
    registered = true;
    QWebEngineUrlScheme scheme(kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);   // the engine shares the GUI's GL context
#ifdef Q_OS_UNIX
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
#endif
}

void SetViewProgramFolder(const QString& folder) { ProgramFolderSetting() = folder; }

QString ViewProgramFolder()
{
    const QString& folder = ProgramFolderSetting();
    return folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder;
}

QWebEngineProfile* MessageViewProfile()
{
    static QPointer<QWebEngineProfile> profile;
    if (!profile) {
        profile = new QWebEngineProfile(QCoreApplication::instance());   // off the record
        profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        profile->installUrlSchemeHandler(kScheme, new TViewSchemeHandler(profile));
        QWebEngineSettings* s = profile->settings();
        s->setAttribute(QWebEngineSettings::JavascriptEnabled, true);   // the page's own script
        s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
        s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
        s->setAttribute(QWebEngineSettings::LinksIncludedInFocusChain, false);
    }
    return profile;
}

TViewResource ResolveViewAddress(const QUrl& address, const QString& programFolder)
{
    if (address.scheme() != QLatin1String(kScheme) || !address.query().isEmpty() || address.hasFragment())
        return {};
    const QString host = address.host();
    if (host == QLatin1String("res")) return ResolveResource(address.path(QUrl::FullyDecoded), programFolder);

    const QString folder = FolderOfHost(host);
    const QString name = PlainName(address);
    if (folder.isEmpty() || name.isEmpty()) return {};
    const QString dir = QDir(programFolder).filePath(folder);
    const QFileInfo file(dir + QLatin1Char('/') + name);
    if (!file.isFile()) return {};
    // Directly inside the folder, also after following links.
    if (QFileInfo(file.canonicalFilePath()).absolutePath() != QDir(dir).canonicalPath()) return {};
    return FileResource(file.filePath(), PictureMimeType(name));
}

QString LocalPathOfAddress(const QUrl& address, const QString& programFolder)
{
    if (address.scheme() != QLatin1String(kScheme)) return {};
    const QString folder = FolderOfHost(address.host());
    const QString name = PlainName(address);
    if (folder.isEmpty() || name.isEmpty()) return {};
    return QDir(programFolder).filePath(folder) + QLatin1Char('/') + name;
}

TViewSchemeHandler::TViewSchemeHandler(QObject* parent) : QWebEngineUrlSchemeHandler(parent) {}

void TViewSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job)
{
    if (job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    const TViewResource r = ResolveViewAddress(job->requestUrl(), ViewProgramFolder());
    switch (r.Type) {
    case TViewResource::None:
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    case TViewResource::File: {
        auto* file = new QFile(r.Path, job);
        if (!file->open(QIODevice::ReadOnly)) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        job->reply(r.MimeType, file);
        return;
    }
    case TViewResource::Data: {
        auto* buffer = new QBuffer(job);
        buffer->setData(r.Bytes);
        buffer->open(QIODevice::ReadOnly);
        job->reply(r.MimeType, buffer);
        return;
    }
    }
}

} // namespace qem
