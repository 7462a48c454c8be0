// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/linux/PortalRemoteDesktop.h"

#include "platform/Logging.h"
#include "platform/desktop/VirtualKeys.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPointF>
#include <QTimer>

#include <linux/input-event-codes.h>

namespace qem::platform {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
constexpr uint kKeyboard = 1, kPointer = 2; // device types
constexpr uint kMonitor = 1; // source types
constexpr uint kPersistUntilRevoked = 2;
// The desktop's user may take a while to answer its question.
constexpr int kAnswerTimeoutMs = 120000;

// The token of the last session the desktop let us restore, for this run of the
// program: the next control asks the user no more where the desktop supports it.
QString& RestoreToken()
{
    static QString token;
    return token;
}

QString RequestPathFor(const QString& token)
{
    QString sender = QDBusConnection::sessionBus().baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

QString NewToken()
{
    static quint32 serial = 0;
    return QStringLiteral("qem_input%1").arg(++serial);
}

QVariant PortalProperty(const QString& interface, const QString& name)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return {};
    QDBusMessage get = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << interface << name;
    const QDBusMessage reply = bus.call(get, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}

// The first monitor stream of Start's answer: a(ua{sv}), with "position" and "size".
bool FirstStream(const QVariant& streams, quint32& node, QRect& area)
{
    if (!streams.canConvert<QDBusArgument>()) return false;
    const QDBusArgument arg = streams.value<QDBusArgument>();
    arg.beginArray();
    bool found = false;
    while (!arg.atEnd()) {
        uint id = 0;
        QVariantMap properties;
        arg.beginStructure();
        arg >> id >> properties;
        arg.endStructure();
        if (found) continue;
        const auto pair = [&](const char* key) -> QPoint {
            const QVariant v = properties.value(QString::fromLatin1(key));
            if (!v.canConvert<QDBusArgument>()) return {};
            const QDBusArgument p = v.value<QDBusArgument>();
            int a = 0, b = 0;
            p.beginStructure();
            p >> a >> b;
            p.endStructure();
            return {a, b};
        };
        const QPoint size = pair("size");
        node = id;
        area = QRect(pair("position"), QSize(size.x(), size.y()));
        found = true;
    }
    arg.endArray();
    return found;
}

} // namespace

TPortalRemoteDesktop::TPortalRemoteDesktop()
{
    timeout_ = new QTimer(this);
    timeout_->setSingleShot(true);
    timeout_->setInterval(kAnswerTimeoutMs);
    connect(timeout_, &QTimer::timeout, this, [this] { finish(false, QStringLiteral("the desktop did not answer")); });
}

TPortalRemoteDesktop::~TPortalRemoteDesktop()
{
    done_ = {};
    closeSession();
}

bool TPortalRemoteDesktop::Available()
{
    const QVariant types = PortalProperty(kRemoteDesktop, QStringLiteral("AvailableDeviceTypes"));
    return types.isValid() && (types.toUInt() & (kKeyboard | kPointer)) == (kKeyboard | kPointer);
}

void TPortalRemoteDesktop::Prepare(const TPrepared& done)
{
    {
        std::lock_guard lock(mutex_);
        if (started_) {
            done(true, {});
            return;
        }
    }
    done_ = done;
    if (step_ != TStep::Idle) return; // the running steps answer the newest caller
    step_ = TStep::Creating;
    timeout_->start();
    const QString token = NewToken();
    request(kRemoteDesktop, QStringLiteral("CreateSession"),
            {QVariantMap{{QStringLiteral("handle_token"), token},
                         {QStringLiteral("session_handle_token"), QStringLiteral("qem_input")}}},
            token);
}

void TPortalRemoteDesktop::Release()
{
    if (step_ != TStep::Idle && step_ != TStep::Started) finish(false, QStringLiteral("control ended"));
    closeSession();
}

void TPortalRemoteDesktop::request(const QString& interface, const QString& method, const QList<QVariant>& args,
                                   const QString& token)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!requestPath_.isEmpty())
        bus.disconnect(kService, requestPath_, kRequest, QStringLiteral("Response"), this,
                       SLOT(onResponse(uint, QVariantMap)));
    requestPath_ = RequestPathFor(token);
    bus.connect(kService, requestPath_, kRequest, QStringLiteral("Response"), this,
                SLOT(onResponse(uint, QVariantMap)));
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, interface, method);
    message.setArguments(args);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, method] {
        watcher->deleteLater();
        QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError()) finish(false, method + QStringLiteral(": ") + reply.error().message());
    });
}

void TPortalRemoteDesktop::onResponse(uint code, const QVariantMap& results)
{
    if (code != 0) {
        finish(false, code == 1 ? QStringLiteral("the user refused") : QStringLiteral("the desktop refused"));
        return;
    }
    const QString token = NewToken();
    QString session;
    {
        std::lock_guard lock(mutex_);
        session = session_;
    }
    switch (step_) {
    case TStep::Creating: {
        session = results.value(QStringLiteral("session_handle")).toString();
        if (session.isEmpty()) {
            finish(false, QStringLiteral("no session"));
            return;
        }
        {
            std::lock_guard lock(mutex_);
            session_ = session;
        }
        step_ = TStep::SelectingDevices;
        QVariantMap options{{QStringLiteral("handle_token"), token},
                            {QStringLiteral("types"), kKeyboard | kPointer},
                            {QStringLiteral("persist_mode"), kPersistUntilRevoked}};
        if (!RestoreToken().isEmpty()) options.insert(QStringLiteral("restore_token"), RestoreToken());
        request(kRemoteDesktop, QStringLiteral("SelectDevices"),
                {QVariant::fromValue(QDBusObjectPath(session)), options}, token);
        return;
    }
    case TStep::SelectingDevices:
        // A monitor stream gives the pointer absolute places; the stream itself is
        // never read. Without the ScreenCast interface the pointer moves relatively.
        if (PortalProperty(kScreenCast, QStringLiteral("version")).isValid()) {
            step_ = TStep::SelectingSources;
            request(kScreenCast, QStringLiteral("SelectSources"),
                    {QVariant::fromValue(QDBusObjectPath(session)),
                     QVariantMap{{QStringLiteral("handle_token"), token},
                                 {QStringLiteral("types"), kMonitor},
                                 {QStringLiteral("multiple"), false}}},
                    token);
            return;
        }
        [[fallthrough]];
    case TStep::SelectingSources:
        step_ = TStep::Starting;
        request(kRemoteDesktop, QStringLiteral("Start"),
                {QVariant::fromValue(QDBusObjectPath(session)), QString(),
                 QVariantMap{{QStringLiteral("handle_token"), token}}},
                token);
        return;
    case TStep::Starting: {
        const uint devices = results.value(QStringLiteral("devices")).toUInt();
        if ((devices & (kKeyboard | kPointer)) != (kKeyboard | kPointer)) {
            finish(false, QStringLiteral("the desktop granted no pointer and keyboard"));
            return;
        }
        const QString restore = results.value(QStringLiteral("restore_token")).toString();
        if (!restore.isEmpty()) RestoreToken() = restore;
        quint32 node = 0;
        QRect area;
        const bool stream = FirstStream(results.value(QStringLiteral("streams")), node, area);
        {
            std::lock_guard lock(mutex_);
            started_ = true;
            stream_ = stream ? node : 0;
            streamArea_ = area;
            pointerKnown_ = false;
        }
        step_ = TStep::Started;
        finish(true, {});
        return;
    }
    case TStep::Idle:
    case TStep::Started: return;
    }
}

void TPortalRemoteDesktop::finish(bool ready, const QString& reason)
{
    timeout_->stop();
    if (!ready) {
        qCWarning(lcGui) << "remote input through the desktop portal is not possible:" << reason;
        closeSession();
    }
    if (auto done = std::exchange(done_, {})) done(ready, reason);
}

void TPortalRemoteDesktop::closeSession()
{
    QString session;
    {
        std::lock_guard lock(mutex_);
        session = std::exchange(session_, {});
        started_ = false;
        stream_ = 0;
    }
    step_ = TStep::Idle;
    if (!requestPath_.isEmpty())
        QDBusConnection::sessionBus().disconnect(kService, std::exchange(requestPath_, {}), kRequest,
                                                 QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
    if (session.isEmpty()) return;
    QDBusMessage close = QDBusMessage::createMethodCall(
        kService, session, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Close"));
    if (!QDBusConnection::sessionBus().send(close)) qCWarning(lcGui) << "cannot close the remote desktop session";
}

void TPortalRemoteDesktop::notify(const QString& method, const QList<QVariant>& args)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kRemoteDesktop, method);
    message.setArguments(args);
    message.setAutoStartService(false);
    if (!QDBusConnection::sessionBus().send(message)) qCWarning(lcGui) << "remote input: cannot send" << method;
}

void TPortalRemoteDesktop::MoveTo(int x, int y)
{
    std::unique_lock lock(mutex_);
    if (!started_) return;
    const QVariant session = QVariant::fromValue(QDBusObjectPath(session_));
    if (stream_) {
        const double sx = qBound(0, x - streamArea_.left(), qMax(0, streamArea_.width() - 1));
        const double sy = qBound(0, y - streamArea_.top(), qMax(0, streamArea_.height() - 1));
        const uint stream = stream_;
        lock.unlock();
        notify(QStringLiteral("NotifyPointerMotionAbsolute"), {session, QVariantMap(), stream, sx, sy});
        return;
    }
    // Relative motion only: the first move pushes the pointer into the top-left
    // corner (the desktop keeps it on its screens), later ones go by difference.
    QList<QPointF> moves;
    if (!pointerKnown_) {
        moves.append(QPointF(-100000.0, -100000.0));
        pointer_ = {};
        pointerKnown_ = true;
    }
    moves.append(QPointF(x - pointer_.x(), y - pointer_.y()));
    pointer_ = {x, y};
    lock.unlock();
    for (const QPointF& d : moves)
        notify(QStringLiteral("NotifyPointerMotion"), {session, QVariantMap(), d.x(), d.y()});
}

void TPortalRemoteDesktop::Button(TButton button, bool down)
{
    std::unique_lock lock(mutex_);
    if (!started_) return;
    const QVariant session = QVariant::fromValue(QDBusObjectPath(session_));
    lock.unlock();
    const int code = button == TButton::Left ? BTN_LEFT : button == TButton::Middle ? BTN_MIDDLE : BTN_RIGHT;
    notify(QStringLiteral("NotifyPointerButton"), {session, QVariantMap(), code, uint(down ? 1 : 0)});
}

bool TPortalRemoteDesktop::Key(quint8 virtualKey, bool down)
{
    const quint32 keysym = KeysymOfVirtualKey(virtualKey);
    if (!keysym) return false;
    std::unique_lock lock(mutex_);
    if (!started_) return false;
    const QVariant session = QVariant::fromValue(QDBusObjectPath(session_));
    lock.unlock();
    notify(QStringLiteral("NotifyKeyboardKeysym"), {session, QVariantMap(), int(keysym), uint(down ? 1 : 0)});
    return true;
}

namespace detail {

std::unique_ptr<TInputInjector> OpenPortalInjector()
{
    if (!TPortalRemoteDesktop::Available()) {
        qCInfo(lcGui) << "remote input: the desktop portal has no RemoteDesktop interface with pointer and keyboard";
        return nullptr;
    }
    return std::make_unique<TPortalRemoteDesktop>();
}

} // namespace detail
} // namespace qem::platform
