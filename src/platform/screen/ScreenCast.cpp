// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/screen/ScreenCast.h"
#include "platform/Logging.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QTimer>

#include <fcntl.h>

namespace qem::platform {
namespace {

// The same portal as for screenshots, here through its ScreenCast interface.
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
constexpr uint kMonitor = 1; // source types
constexpr uint kPersistUntilRevoked = 2;
// Limit for each portal step no person is asked about; SelectSources and Start get kAskMs in
// request.
constexpr int kStepMs = 30000;
constexpr int kAskMs = 180000; // a person may be choosing a monitor

// The caller's unique name in the form the portal uses in request paths, so ":1.42" becomes
// "1_42".
QString UniqueNamePart()
{
    QString sender = QDBusConnection::sessionBus().baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return sender;
}

// The portal's interface version (0: no such interface).
uint PortalVersion()
{
    // Returns 0 without a bus, on an error or time-out after 5 seconds, or on a reply with no
    // arguments.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return 0;
    QDBusMessage get = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kInterface << QStringLiteral("version");
    const QDBusMessage reply = bus.call(get, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return 0;
    // Get answers with a variant inside a variant; a value that is not a number reads as 0,
    // meaning no portal.
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toUInt();
}

} // namespace

// Reads the streams entry of Start's results: for each stream a node id and a property map, which
// is read and discarded. Anything of another shape gives an empty list.
QList<quint32> StreamNodes(const QVariant& streams)
{
    QList<quint32> nodes;
    if (!streams.canConvert<QDBusArgument>()) return nodes;
    const QDBusArgument arg = streams.value<QDBusArgument>();
    // The signature is checked before walking, so a value of another type is never read as node
    // ids.
    if (arg.currentSignature() != QLatin1String("a(ua{sv})")) return nodes;
    arg.beginArray();
    while (!arg.atEnd()) {
        quint32 node = 0;
        QVariantMap properties;
        arg.beginStructure();
        arg >> node >> properties;
        arg.endStructure();
        nodes << node;
    }
    arg.endArray();
    return nodes;
}

TPortalScreenCast::TPortalScreenCast(QObject* parent) : QObject(parent)
{
    // One timer serves every step; its message names the method that was waiting.
    timeout_ = new QTimer(this);
    timeout_->setSingleShot(true);
    connect(timeout_, &QTimer::timeout, this,
            [this] { fail(QStringLiteral("%1 got no answer in time").arg(method_)); });
}

TPortalScreenCast::~TPortalScreenCast()
{
    unlisten();
    // The PipeWire stream goes before the session is closed. Close is sent without waiting, since
    // this object is going away.
    stream_.reset();
    if (!session_.isEmpty()) {
        QDBusMessage close = QDBusMessage::createMethodCall(
            kService, session_, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Close"));
        QDBusConnection::sessionBus().asyncCall(close);
    }
}

bool TPortalScreenCast::Available() { return PortalVersion() > 0; }

void TPortalScreenCast::Start(const QString& restoreToken)
{
    // Runs only from Idle; every other stage, Failed included, ignores the call, so one object
    // casts at most once.
    if (stage_ != TStage::Idle) return;
    restoreToken_ = restoreToken;
    const uint version = PortalVersion();
    if (version == 0) {
        // Leaving Idle before the deferred failure refuses a second Start and reports failure
        // asynchronously, as the other failures are reported.
        stage_ = TStage::Creating;
        QTimer::singleShot(0, this, [this] { fail(QStringLiteral("the desktop has no screen cast portal")); });
        return;
    }
    // Static, so session tokens differ across all instances in the process.
    static quint32 sessions = 0;
    stage_ = TStage::Creating;
    // Each step is requested from the answer of the one before: CreateSession, then SelectSources,
    // then Start, then openRemote.
    request(QStringLiteral("CreateSession"), {},
            {{QStringLiteral("session_handle_token"), QStringLiteral("qem_cast%1").arg(++sessions)}},
            [this, version](const QVariantMap& results) {
                // The session handle arrives as an object path in text; later steps pass it back
                // as a QDBusObjectPath.
                session_ = results.value(QStringLiteral("session_handle")).toString();
                if (session_.isEmpty()) {
                    fail(QStringLiteral("CreateSession answered without a session"));
                    return;
                }
                stage_ = TStage::Selecting;
                QVariantMap options{{QStringLiteral("types"), kMonitor}, {QStringLiteral("multiple"), false}};
                // Version 4 keeps the choice: the desktop asks once.
                if (version >= 4) {
                    options.insert(QStringLiteral("persist_mode"), kPersistUntilRevoked);
                    // The saved token is sent only with persistence; without one, the desktop asks
                    // the user.
                    if (!restoreToken_.isEmpty()) options.insert(QStringLiteral("restore_token"), restoreToken_);
                }
                request(QStringLiteral("SelectSources"), {QVariant::fromValue(QDBusObjectPath(session_))}, options,
                        [this](const QVariantMap&) {
                            stage_ = TStage::Starting;
                            request(
                                QStringLiteral("Start"), {QVariant::fromValue(QDBusObjectPath(session_)), QString()},
                                {}, [this](const QVariantMap& started) {
                                    const QString token = started.value(QStringLiteral("restore_token")).toString();
                                    // Only a new, non-empty token is emitted, for the caller to
                                    // keep for the next Start.
                                    if (!token.isEmpty() && token != restoreToken_) {
                                        restoreToken_ = token;
                                        emit restoreTokenChanged(token);
                                    }
                                    const QList<quint32> nodes = StreamNodes(started.value(QStringLiteral("streams")));
                                    if (nodes.isEmpty()) {
                                        fail(QStringLiteral("Start answered without a stream"));
                                        return;
                                    }
                                    // Only the first stream is used; with multiple set to false
                                    // the portal offers one monitor.
                                    openRemote(nodes.constFirst());
                                });
                        });
            });
}

void TPortalScreenCast::openRemote(quint32 nodeId)
{
    stage_ = TStage::Opening;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("OpenPipeWireRemote"));
    call << QVariant::fromValue(QDBusObjectPath(session_)) << QVariantMap{};
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    // OpenPipeWireRemote answers in its reply, not through a Response signal, so no request path
    // is listened to.
    const quint32 serial = ++serial_;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, serial, nodeId] {
        watcher->deleteLater();
        // A stale reply, or one that arrives after a failure changed the stage, is dropped.
        if (serial != serial_ || stage_ != TStage::Opening) return;
        QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
        if (reply.isError() || !reply.value().isValid()) {
            fail(QStringLiteral("OpenPipeWireRemote: %1").arg(reply.error().message()));
            return;
        }
        // The descriptor object closes its own; PipeWire takes a copy.
        const int fd = ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 3);
        auto stream = std::make_unique<TPipeWireStream>();
        QString error;
        // Open closes fd itself on failure, so nothing is closed here.
        if (fd < 0 || !stream->Open(fd, nodeId, &error)) {
            fail(QStringLiteral("PipeWire: %1").arg(fd < 0 ? QStringLiteral("cannot copy the remote") : error));
            return;
        }
        // The stream is kept only once it has opened.
        stream_ = std::move(stream);
        stage_ = TStage::Streaming;
        qCInfo(lcScreen) << "screen cast streaming from PipeWire node" << nodeId;
        emit streaming();
    });
}

// Serves one pending step at a time: each call overwrites method_, answer_ and the listened path.
// This works because each step starts only from the answer of the previous one.
void TPortalScreenCast::request(const QString& method, QVariantList args, QVariantMap options, TAnswer answer)
{
    static quint32 tokens = 0;
    const QString token = QStringLiteral("qem_cast_req%1").arg(++tokens);
    // The portal names the request object after handle_token, so the path listened to below can be
    // built before the call.
    options.insert(QStringLiteral("handle_token"), token);
    method_ = method;
    answer_ = std::move(answer);
    const quint32 serial = ++serial_;
    // Listen before asking: the answer may come before the call returns.
    listenAt(QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(UniqueNamePart(), token));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    // The options map always goes last, after the method's own arguments.
    args << options;
    call.setArguments(args);
    // Steps where a person may be choosing a monitor get 180 seconds; the others get 30.
    timeout_->start(method == QLatin1String("Start") || method == QLatin1String("SelectSources") ? kAskMs : kStepMs);
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, serial, method] {
        watcher->deleteLater();
        // A reply to an older step, or one after the answer already came or the cast failed, is
        // dropped.
        if (serial != serial_ || !answer_) return;
        QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError()) {
            fail(QStringLiteral("%1: %2 %3").arg(method, reply.error().name(), reply.error().message()));
            return;
        }
        // Older portals choose the request path themselves.
        if (reply.value().path() != requestPath_) listenAt(reply.value().path());
    });
}

void TPortalScreenCast::onResponse(uint code, const QVariantMap& results)
{
    // With no pending answer, as after a failure, the signal is ignored.
    if (!answer_) return;
    unlisten();
    timeout_->stop();
    if (code != 0) {
        // 1: the user said no; 2: the desktop could not (for instance no buffer format both sides know).
        fail(QStringLiteral("%1 answered %2").arg(method_).arg(code), code);
        return;
    }
    // The answer is moved out and cleared before the call, because it usually starts the next
    // request, which sets answer_ again.
    TAnswer answer = std::move(answer_);
    answer_ = nullptr;
    answer(results);
}

void TPortalScreenCast::listenAt(const QString& path)
{
    unlisten();
    requestPath_ = path;
    QDBusConnection::sessionBus().connect(kService, path, kRequest, QStringLiteral("Response"), this,
                                          SLOT(onResponse(uint, QVariantMap)));
}

void TPortalScreenCast::unlisten()
{
    if (requestPath_.isEmpty()) return;
    QDBusConnection::sessionBus().disconnect(kService, requestPath_, kRequest, QStringLiteral("Response"), this,
                                             SLOT(onResponse(uint, QVariantMap)));
    requestPath_.clear();
}

// Only the first failure counts. It stops the timer, drops the listener and the pending answer,
// invalidates pending replies through serial_, drops any stream, and emits failed once.
void TPortalScreenCast::fail(const QString& why, uint code)
{
    if (stage_ == TStage::Failed) return;
    timeout_->stop();
    unlisten();
    ++serial_;
    answer_ = nullptr;
    stage_ = TStage::Failed;
    failedCode_ = code;
    stream_.reset();
    emit failed(why);
}

} // namespace qem::platform
