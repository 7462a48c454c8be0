// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One download from a catalogue (own or a colleague's) at a time, through a file
// client of its own with the sharing purpose. The sharing window shows what it
// reports; qemctl drives it directly.
#include <QObject>
#include <QString>

#include <memory>

namespace qem {

class TQemCore;
class TFileSendClient;

class TShareDownload : public QObject {
    Q_OBJECT
public:
    explicit TShareDownload(TQemCore& core, QObject* parent = nullptr);
    ~TShareDownload() override;

    // The address to fetch an entry from: a local entry's "127.0.0.1" becomes the
    // address this copy's file server listens on when it listens on one only.
    QString HostFor(const QString& rowIp) const;
    // Starts fetching wirePath (a folder ends with '\') from the owner at ip into
    // target: the file to create, or for a folder the folder that receives its
    // contents (made when missing). False, doing nothing, while busy, or when the
    // folder cannot be made.
    bool Start(const QString& ip, const QByteArray& wirePath, const QString& target);
    bool Busy() const;
    // Stops the running download; ended reports it cancelled.
    void Cancel();
    QString Target() const { return target_; }

signals:
    void begin(qint64 total);
    // Percent of the total, rounded.
    void progress(int percent);
    // TFileSendClient's results: 0 failed, 1 completed, 2 cancelled.
    void ended(int result, const QString& target);

private:
    TQemCore& core_;
    std::unique_ptr<TFileSendClient> client_;
    qint64 total_ = 0;
    QString target_;
};

} // namespace qem
