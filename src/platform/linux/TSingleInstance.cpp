// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/TSingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QTimer>

#include <unistd.h>

namespace qem::platform {

namespace {

const QByteArray kOpenWindow = "open window\n";
const QByteArray kConfirm = "ok\n";
const QByteArray kCapture = "capture\n";
const QByteArray kOpenMessage = "open message\n";
// "send path " + the path's UTF-8 bytes in hex + "\n"
const QByteArray kSendPath = "send path ";
constexpr qint64 kMaxPathBytes = 4096;
constexpr qint64 kMaxRequest = 10 + 2 * kMaxPathBytes + 1;

// The per-user runtime folder (mode 0700), so no other user can squat the
// socket name or read the lock.
QString RuntimeFolder()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) dir = QDir::tempPath();
    return dir;
}

} // namespace

QString TSingleInstance::ServerNameFor(const QString& programFolder)
{
    QFileInfo info(programFolder);
    QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty()) canonical = QDir::cleanPath(info.absoluteFilePath());
    const QByteArray hash = QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha1).toHex();
    return QStringLiteral("qem-%1-%2").arg(static_cast<qulonglong>(::getuid())).arg(QString::fromLatin1(hash.left(16)));
}

TSingleInstance::TSingleInstance(const QString& programFolder, QObject* parent)
    : QObject(parent), name_(ServerNameFor(programFolder))
{
    const QString dir = RuntimeFolder();
    socketPath_ = dir + QLatin1Char('/') + name_ + QStringLiteral(".sock");
    lockPath_ = dir + QLatin1Char('/') + name_ + QStringLiteral(".lock");
}

TSingleInstance::~TSingleInstance()
{
    if (server_) server_->close(); // removes the socket file
    if (lock_) lock_->unlock();
}

bool TSingleInstance::IsPrimary() const { return lock_ != nullptr; }

bool TSingleInstance::TryBecomePrimary()
{
    if (lock_) return true;
    auto lock = std::make_unique<QLockFile>(lockPath_);
    // A lock is stale only when its process is gone, never because it is old:
    // the running copy keeps it for days.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) return false;
    lock_ = std::move(lock);

    // We own the lock, so a socket file still there was left by a copy that died.
    QLocalServer::removeServer(socketPath_);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath_)) {
        // Still the only copy (the lock says so); later starts just cannot reach us.
        qWarning("single instance: cannot listen on %s: %s", qPrintable(socketPath_),
                 qPrintable(server_->errorString()));
        delete server_;
        server_ = nullptr;
        return true;
    }
    connect(server_, &QLocalServer::newConnection, this, &TSingleInstance::OnNewConnection);
    return true;
}

void TSingleInstance::OnNewConnection()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A client that never finishes its line is dropped.
        QTimer::singleShot(10000, socket, [socket] { socket->abort(); socket->deleteLater(); });
        auto handle = [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxRequest) socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(kMaxRequest + 1);
            if (line == kOpenWindow) {
                socket->write(kConfirm);
                socket->flush();
                emit openWindowRequested();
            } else if (line == kCapture || line == kOpenMessage) {
                socket->write(kConfirm);
                socket->flush();
                emit actionRequested(line == kCapture ? TAction::Capture : TAction::OpenMessage);
            } else if (line.startsWith(kSendPath) && line.endsWith('\n')) {
                const QByteArray hex = line.mid(kSendPath.size()).chopped(1);
                const QString path = QString::fromUtf8(QByteArray::fromHex(hex));
                // Only a whole, clean absolute path is taken.
                if (!hex.isEmpty() && path.toUtf8().toHex() == hex.toLower() && QDir::isAbsolutePath(path)
                    && !path.contains(QChar(0))) {
                    // Confirmed first: the handler may ask the user (a refusal box).
                    socket->write(kConfirm);
                    socket->flush();
                    emit pathReceived(path);
                }
            }
            socket->disconnectFromServer();
        };
        connect(socket, &QLocalSocket::readyRead, this, handle);
        if (socket->bytesAvailable() > 0) handle();
    }
}

bool TSingleInstance::NotifyPrimary(int timeoutMs)
{
    return Request(kOpenWindow, timeoutMs);
}

bool TSingleInstance::SendPath(const QString& path, int timeoutMs)
{
    const QByteArray bytes = path.toUtf8();
    if (bytes.isEmpty() || bytes.size() > kMaxPathBytes) return false;
    return Request(kSendPath + bytes.toHex() + '\n', timeoutMs);
}

bool TSingleInstance::SendAction(TAction action, int timeoutMs)
{
    return Request(action == TAction::Capture ? kCapture : kOpenMessage, timeoutMs);
}

bool TSingleInstance::Request(const QByteArray& line, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) return false;
    socket.write(line);
    if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) return false;
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            return false;
    }
    return socket.readLine() == kConfirm;
}

} // namespace qem::platform
