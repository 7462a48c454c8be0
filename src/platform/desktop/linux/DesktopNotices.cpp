// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/DesktopNotices.h"
#include "platform/Logging.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QPointer>

namespace qem::platform {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");

} // namespace

TDesktopNotices::TDesktopNotices(QObject* parent) : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(onActionInvoked(uint, QString)));
    bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this, SLOT(onClosed(uint, uint)));
}

TDesktopNotices::~TDesktopNotices()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.disconnect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                   SLOT(onActionInvoked(uint, QString)));
    bus.disconnect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this, SLOT(onClosed(uint, uint)));
}

bool TDesktopNotices::Available()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    if (bus.interface()->isServiceRegistered(kService)) return true;
    // A daemon started on demand (D-Bus activation) counts too.
    const QDBusReply<QStringList> activatable = bus.interface()->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(kService);
}

void TDesktopNotices::Show(const QString& tag, const QString& summary, const QString& body, bool withAction,
                           int keepSeconds)
{
    const TNotice notice{summary, body, withAction, keepSeconds};
    if (pending_.contains(tag)) {
        pending_[tag] = notice;  // sent once the desktop gave the first its id
        return;
    }
    send(tag, notice);
}

void TDesktopNotices::send(const QString& tag, const TNotice& notice)
{
    pending_.insert(tag, std::nullopt);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    const QStringList actions = notice.WithAction ? QStringList{kDefaultAction, QStringLiteral("打开")} : QStringList{};
    // The body is markup for some desktops: our texts are shown as they are.
    call << QStringLiteral("Qem") << ids_.value(tag) << QStringLiteral("org.qem.Qem") << notice.Summary
         << notice.Body.toHtmlEscaped() << actions
         << QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("org.qem.Qem")}}
         << (notice.KeepSeconds > 0 ? notice.KeepSeconds * 1000 : -1);
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, tag] {
        watcher->deleteLater();
        QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError())
            qCWarning(lcGui) << "desktop notice not shown:" << reply.error().name() << reply.error().message();
        else
            ids_.insert(tag, reply.value());
        const std::optional<TNotice> next = pending_.take(tag);
        if (next) send(tag, *next);
    });
}

void TDesktopNotices::onActionInvoked(uint id, const QString& action)
{
    if (action != kDefaultAction) return;
    for (auto it = ids_.cbegin(); it != ids_.cend(); ++it) {
        if (it.value() == id) {
            emit actionInvoked(it.key());
            return;
        }
    }
}

void TDesktopNotices::onClosed(uint id, uint)
{
    for (auto it = ids_.begin(); it != ids_.end(); ++it) {
        if (it.value() == id) {
            ids_.erase(it);
            return;
        }
    }
}

} // namespace qem::platform
