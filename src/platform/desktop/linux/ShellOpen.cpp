// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/ShellOpen.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace qem::platform {

namespace {

const QString kFileManagerService = QStringLiteral("org.freedesktop.FileManager1");

bool FileManagerOffered(const QDBusConnection& bus)
{
    QDBusConnectionInterface* iface = bus.interface();
    if (!iface) return false;
    if (iface->isServiceRegistered(kFileManagerService).value()) return true;
    // A file manager that is not running yet may be started by the bus.
    const QDBusReply<QStringList> activatable = iface->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(kFileManagerService);
}

} // namespace

bool OpenWithDefaultApp(const QString& path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool OpenFolder(const QString& folder)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

bool ShowInFileManager(const QString& file)
{
    const QString absolute = QFileInfo(file).absoluteFilePath();
    const QString folder = QFileInfo(absolute).absolutePath();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !FileManagerOffered(bus)) return OpenFolder(folder);

    QDBusMessage call = QDBusMessage::createMethodCall(kFileManagerService, QStringLiteral("/org/freedesktop/FileManager1"),
                                                       kFileManagerService, QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(absolute).toString()} << QString();
    // Asked without waiting: starting the file manager may take a while. Should it
    // answer with an error, the folder is opened instead.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [folder](QDBusPendingCallWatcher* w) {
        if (QDBusPendingReply<> reply = *w; reply.isError()) OpenFolder(folder);
        w->deleteLater();
    });
    return true;
}

} // namespace qem::platform
