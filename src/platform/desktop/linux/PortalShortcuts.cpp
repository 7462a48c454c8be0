// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/PortalShortcuts.h"

#include "platform/Logging.h"
#include "platform/desktop/THotKeys.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <X11/Xlib.h>

#include <utility>

namespace {

// One entry of the a(sa{sv}) list BindShortcuts takes.
struct TShortcutEntry {
    QString Id;
    QVariantMap Properties;
};

QDBusArgument& operator<<(QDBusArgument& arg, const TShortcutEntry& entry)
{
    arg.beginStructure();
    arg << entry.Id << entry.Properties;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, TShortcutEntry& entry)
{
    arg.beginStructure();
    arg >> entry.Id >> entry.Properties;
    arg.endStructure();
    return arg;
}

} // namespace

Q_DECLARE_METATYPE(TShortcutEntry)

namespace qem::platform {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

QString RequestPathFor(const QString& token)
{
    QString sender = QDBusConnection::sessionBus().baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

QString NewToken()
{
    static quint32 serial = 0;
    return QStringLiteral("qem_keys%1").arg(++serial);
}

QString ShortcutId(int id) { return QStringLiteral("qem-%1").arg(id); }

} // namespace

QString HotKeyTrigger(quint16 hotKey)
{
    const THotKeyParts parts = SplitHotKey(hotKey);
    const quint32 keysym = VirtualKeyToKeysym(parts.virtualKey);
    if (hotKey == 0 || keysym == 0) return {};
    const char* name = XKeysymToString(keysym);
    if (!name) return {};
    QString trigger;
    if (parts.ctrl) trigger += QStringLiteral("CTRL+");
    if (parts.alt) trigger += QStringLiteral("ALT+");
    if (parts.shift) trigger += QStringLiteral("SHIFT+");
    return trigger + QString::fromLatin1(name);
}

TPortalShortcuts::TPortalShortcuts(QObject* parent) : QObject(parent)
{
    qDBusRegisterMetaType<TShortcutEntry>();
    qDBusRegisterMetaType<QList<TShortcutEntry>>();
    QDBusConnection::sessionBus().connect(
        kService, kPath, kInterface, QStringLiteral("Activated"), this,
        SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
}

TPortalShortcuts::~TPortalShortcuts()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.disconnect(kService, kPath, kInterface, QStringLiteral("Activated"), this,
                   SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    if (!requestPath_.isEmpty())
        bus.disconnect(kService, requestPath_, kRequest, QStringLiteral("Response"), this,
                       SLOT(onResponse(uint, QVariantMap)));
    if (!session_.isEmpty()) {
        // Closing the session releases the keys.
        bus.call(QDBusMessage::createMethodCall(kService, session_, QStringLiteral("org.freedesktop.portal.Session"),
                                                QStringLiteral("Close")),
                 QDBus::NoBlock);
    }
}

bool TPortalShortcuts::Available()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kInterface << QStringLiteral("version");
    return bus.call(get, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

void TPortalShortcuts::Bind(const QList<TKey>& keys)
{
    keys_ = keys;
    bound_ = false;
    if (step_ != TStep::Idle) return;  // the running step binds the new keys when it ends
    if (session_.isEmpty()) {
        step_ = TStep::Creating;
        const QString token = NewToken();
        call(QStringLiteral("CreateSession"),
             {QVariantMap{{QStringLiteral("handle_token"), token},
                          {QStringLiteral("session_handle_token"), QStringLiteral("qem_session")}}},
             token);
        return;
    }
    bindNow();
}

void TPortalShortcuts::bindNow()
{
    QList<TShortcutEntry> entries;
    for (const TKey& key : keys_) {
        if (key.HotKey == 0) continue;
        QVariantMap properties{{QStringLiteral("description"), key.Description}};
        const QString trigger = HotKeyTrigger(key.HotKey);
        if (!trigger.isEmpty()) properties.insert(QStringLiteral("preferred_trigger"), trigger);
        entries.append({ShortcutId(key.Id), properties});
    }
    step_ = TStep::Binding;
    const QString token = NewToken();
    call(QStringLiteral("BindShortcuts"),
         {QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(entries), QString(),
          QVariantMap{{QStringLiteral("handle_token"), token}}},
         token);
}

void TPortalShortcuts::call(const QString& method, const QList<QVariant>& args, const QString& token)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!requestPath_.isEmpty())
        bus.disconnect(kService, requestPath_, kRequest, QStringLiteral("Response"), this,
                       SLOT(onResponse(uint, QVariantMap)));
    requestPath_ = RequestPathFor(token);
    bus.connect(kService, requestPath_, kRequest, QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    message.setArguments(args);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, method] {
        watcher->deleteLater();
        QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (!reply.isError()) return;
        qCWarning(lcGui) << "global shortcuts portal:" << method << reply.error().message();
        step_ = TStep::Idle;
        emit failed(reply.error().message());
    });
}

void TPortalShortcuts::onResponse(uint code, const QVariantMap& results)
{
    const TStep step = std::exchange(step_, TStep::Idle);
    if (code != 0) {
        qCWarning(lcGui) << "global shortcuts portal refused, code" << code;
        emit failed(QStringLiteral("refused"));
        return;
    }
    if (step == TStep::Creating) {
        session_ = results.value(QStringLiteral("session_handle")).toString();
        if (session_.isEmpty()) {
            emit failed(QStringLiteral("no session"));
            return;
        }
        bindNow();
        return;
    }
    if (step == TStep::Binding) {
        bound_ = true;
        emit bound();
    }
}

void TPortalShortcuts::onActivated(const QDBusObjectPath& session, const QString& shortcut, qulonglong,
                                   const QVariantMap&)
{
    if (session.path() != session_) return;
    for (const TKey& key : keys_) {
        if (ShortcutId(key.Id) == shortcut) {
            emit activated(key.Id);
            return;
        }
    }
}

} // namespace qem::platform
