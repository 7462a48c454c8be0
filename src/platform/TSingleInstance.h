// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One running copy per user and program folder. The first copy holds a lock file
// and listens on a local socket; a later copy finds the lock taken, asks the
// running copy to open its window and then ends without showing anything.
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;

namespace qem::platform {

class TSingleInstance : public QObject {
    Q_OBJECT
public:
    // programFolder: the folder that holds QemData; copies of different folders
    // run side by side.
    explicit TSingleInstance(const QString& programFolder, QObject* parent = nullptr);
    ~TSingleInstance() override;

    // True when this process is (or just became) the running copy. A lock or
    // socket left by a copy that died is taken over. False when another live
    // copy holds the lock: call NotifyPrimary() and end.
    bool TryBecomePrimary();
    bool IsPrimary() const;

    // Asks the running copy to open its window; true once it confirmed.
    // Blocks up to timeoutMs (it is meant for the moment before the event loop).
    bool NotifyPrimary(int timeoutMs = 5000);

    // Hands one path to the running copy (the file manager's "send to colleagues"
    // action); true once it confirmed. Never becomes the running copy itself: false
    // at once when no copy runs. Blocks up to timeoutMs.
    bool SendPath(const QString& path, int timeoutMs = 5000);

    // The program's actions a desktop can bind to keys (`qem --capture`,
    // `qem --open-message`), handed to the running copy; true once it confirmed.
    // False at once when no copy runs. Blocks up to timeoutMs.
    enum class TAction { Capture, OpenMessage };
    bool SendAction(TAction action, int timeoutMs = 5000);

    // "qem-<uid>-<16 hex digits of the folder's hash>"
    QString ServerName() const { return name_; }
    QString SocketPath() const { return socketPath_; }
    static QString ServerNameFor(const QString& programFolder);

signals:
    // A later copy asked for the window (the primary's event loop must run).
    void openWindowRequested();
    // A path was handed over (SendPath); confirmed to the sender just before.
    void pathReceived(const QString& path);
    // An action was handed over (SendAction); confirmed to the sender just before.
    void actionRequested(qem::platform::TSingleInstance::TAction action);

private:
    void OnNewConnection();
    bool Request(const QByteArray& line, int timeoutMs);

    QString name_;
    QString socketPath_;
    QString lockPath_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
};

} // namespace qem::platform
