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
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    const QStringList actions = withAction ? QStringList{kDefaultAction, QStringLiteral("打开")} : QStringList{};
    // The body is markup for some desktops: our texts are shown as they are.
    QString plain = body.toHtmlEscaped();
    call << QStringLiteral("Qem") << ids_.value(tag) << QStringLiteral("org.qem.Qem") << summary << plain << actions
         << QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("org.qem.Qem")}}
         << (keepSeconds > 0 ? keepSeconds * 1000 : -1);
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, tag] {
        watcher->deleteLater();
        QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError()) {
            qCWarning(lcGui) << "desktop notice not shown:" << reply.error().name() << reply.error().message();
            return;
        }
        ids_.insert(tag, reply.value());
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
