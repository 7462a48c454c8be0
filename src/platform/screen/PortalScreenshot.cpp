// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/screen/PortalScreenshot.h"
#include "platform/Logging.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QUrl>

namespace qem::platform {
namespace {

// Service and object of the desktop portal. The Request interface carries the Response signal that
// delivers each answer.
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Screenshot");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
// The portal writes a file per picture; nothing larger is read back.
constexpr qint64 kMaxFileBytes = 256LL * 1024 * 1024;
// Limit for a request no person is asked about; an interactive one gets kInteractiveMs.
constexpr int kNonInteractiveMs = 30000;
constexpr int kInteractiveMs = 180000; // a person answers the desktop's question

// The request object the portal will make for this handle token.
QString RequestPathFor(const QString& token)
{
    // The portal builds request paths from the caller's unique bus name without the leading colon
    // and with dots as underscores, so ":1.42" becomes "1_42".
    QString sender = QDBusConnection::sessionBus().baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

} // namespace

// Converts to RGB32, cuts the primary screen's part out of a whole-desktop picture, and scales it
// to the primary screen's logical size.
QImage FitToPrimaryScreen(const QImage& desktop)
{
    QImage picture = desktop.convertToFormat(QImage::Format_RGB32);
    // A program without a screen of its own (qemctl) takes the desktop as it comes.
    QScreen* screen =
        qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::primaryScreen() : nullptr;
    if (!screen) return picture;
    const QRect primary = screen->geometry();
    const QRect all = screen->virtualGeometry();
    // Several outputs come as one picture of the whole desktop.
    if (all != primary && !all.isEmpty() && picture.width() > 0) {
        // Maps logical desktop coordinates to picture pixels. With a virtual width of 3840 and a
        // picture 7680 wide, the scale is 2.0, so a primary screen at x 1920 of width 1920 is cut
        // from x 3840, 3840 wide.
        const double scale = static_cast<double>(picture.width()) / all.width();
        const QRect part(qRound((primary.x() - all.x()) * scale), qRound((primary.y() - all.y()) * scale),
                         qRound(primary.width() * scale), qRound(primary.height() * scale));
        picture = picture.copy(part);
    }
    // A HiDPI picture such as 3840x2160 for a 1920x1080 logical screen shrinks here to the logical
    // size.
    if (picture.size() != primary.size())
        picture = picture.scaled(primary.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The result is one pixel per logical unit, whatever ratio the picture carried.
    picture.setDevicePixelRatio(1);
    return picture;
}

TPortalScreenshot::TPortalScreenshot(QObject* parent) : QObject(parent)
{
    // One timer covers the whole request; the interactive retry restarts it with the longer limit.
    timeout_ = new QTimer(this);
    timeout_->setSingleShot(true);
    connect(timeout_, &QTimer::timeout, this, [this] {
        qCWarning(lcScreen) << "the screenshot portal did not answer in time";
        // finish reports the time-out to done as a grab with no picture and a message.
        finish({{}, QStringLiteral("桌面没有及时提供屏幕图像，截图失败。")});
    });
}

TPortalScreenshot::~TPortalScreenshot() { unlisten(); }

// Blocks for up to 5 seconds reading the interface's version property. An error reply, a time-out
// or no bus gives false.
bool TPortalScreenshot::Available()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage get = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kInterface << QStringLiteral("version");
    const QDBusMessage reply = bus.call(get, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool TPortalScreenshot::Request(TDone done, bool allowInteractive)
{
    // A second request while one runs, or an empty callback, is refused before anything changes.
    if (done_ || !done) return false;
    done_ = std::move(done);
    allowInteractive_ = allowInteractive;
    send(false);
    return true;
}

void TPortalScreenshot::send(bool interactive)
{
    interactive_ = interactive;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // Deferred through the event loop, so done never runs from inside Request itself.
        QTimer::singleShot(0, this, [this] { finish({{}, QStringLiteral("没有桌面会话总线，无法截图。")}); });
        return;
    }
    // Tokens are unique in the process: the portal keeps a request object per token.
    static quint32 tokens = 0;
    const QString token = QStringLiteral("qem_shot%1").arg(++tokens);
    // A new serial makes the watcher of a previous attempt, such as the refused non-interactive
    // one, ignore its reply.
    ++serial_;
    // Listen before asking: the answer may come before the call returns.
    listenAt(RequestPathFor(token));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Screenshot"));
    // An empty parent window; the options carry the token, and interactive and modal follow the
    // attempt.
    call << QString()
         << QVariantMap{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("interactive"), interactive},
                        {QStringLiteral("modal"), interactive}};
    timeout_->start(interactive ? kInteractiveMs : kNonInteractiveMs);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    const quint32 serial = serial_;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, serial] {
        watcher->deleteLater();
        // A reply of an earlier attempt, or one arriving after finish, is dropped.
        if (serial != serial_ || !done_) return;
        QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError()) {
            qCWarning(lcScreen) << "screenshot portal:" << reply.error().name() << reply.error().message();
            finish({{}, QStringLiteral("桌面不提供屏幕图像（没有截图门户），无法截图。")});
            return;
        }
        // Older portals choose the request path themselves.
        if (reply.value().path() != requestPath_) listenAt(reply.value().path());
    });
}

void TPortalScreenshot::listenAt(const QString& path)
{
    // Only one request path is listened to at a time.
    unlisten();
    requestPath_ = path;
    // QDBusConnection::connect names the slot by signature, so onResponse must be a slot with
    // exactly these argument types.
    QDBusConnection::sessionBus().connect(kService, path, kRequest, QStringLiteral("Response"), this,
                                          SLOT(onResponse(uint, QVariantMap)));
}

void TPortalScreenshot::unlisten()
{
    if (requestPath_.isEmpty()) return;
    QDBusConnection::sessionBus().disconnect(kService, requestPath_, kRequest, QStringLiteral("Response"), this,
                                             SLOT(onResponse(uint, QVariantMap)));
    requestPath_.clear();
}

void TPortalScreenshot::onResponse(uint code, const QVariantMap& results)
{
    // A Response that arrives after finish has nothing to answer.
    if (!done_) return;
    unlisten();
    timeout_->stop();
    if (code == 1) { // the user cancelled
        finish({{}, QStringLiteral("截图已取消。")});
        return;
    }
    // Any code other than 0 and 1 ends the request here, unless the retry below applies.
    if (code != 0) {
        // The retry happens at most once: send(true) sets interactive_, so a second refusal
        // reaches the failure below.
        if (!interactive_ && allowInteractive_) {
            // Refused without asking: this desktop wants the user to agree.
            send(true);
            return;
        }
        qCWarning(lcScreen) << "screenshot portal refused, code" << code;
        finish({{}, QStringLiteral("桌面拒绝提供屏幕图像，截图失败。")});
        return;
    }
    const QUrl uri(results.value(QStringLiteral("uri")).toString());
    const QString file = uri.isLocalFile() ? uri.toLocalFile() : QString();
    QImage picture;
    // The size is checked before decoding. A missing file reports size 0, passes the check, and
    // then fails in the reader.
    if (!file.isEmpty() && QFileInfo(file).size() <= kMaxFileBytes) {
        QImageReader reader(file);
        picture = reader.read();
        if (picture.isNull()) qCWarning(lcScreen) << "cannot read the portal's picture" << file << reader.errorString();
    } else {
        qCWarning(lcScreen) << "the screenshot portal answered without a readable file:" << uri;
    }
    // The picture was made for this request alone: it does not stay in the user's folders.
    if (!file.isEmpty() && !QFile::remove(file)) qCWarning(lcScreen) << "cannot remove the portal's picture" << file;
    if (picture.isNull()) {
        finish({{}, QStringLiteral("无法读取屏幕图像，截图失败。")});
        return;
    }
    // On success the grab carries the fitted picture and an empty message.
    finish({FitToPrimaryScreen(picture), {}});
}

void TPortalScreenshot::finish(const TScreenGrab& grab)
{
    timeout_->stop();
    unlisten();
    ++serial_; // a late reply of this request is ignored
    // done_ is moved out and cleared before the call, so the callback may start a new Request from
    // inside.
    TDone done = std::move(done_);
    done_ = nullptr;
    if (done) done(grab);
}

} // namespace qem::platform
