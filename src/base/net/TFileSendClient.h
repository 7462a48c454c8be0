// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The receiving end of the file transfer protocol: pulls one file or folder tree
// at a time from a peer's file server. A download runs on two threads of its own,
// the network thread (TRecvThread) and the disk writer (TFileThread), joined by
// the locked queue TCSList. A monitor on the owner's thread signals begun,
// progressed (about once per second) and exactly one ended per download; any
// number of receivers may listen.
//
// Names sent by the server are written only inside the chosen target: a name that
// is absolute, carries a drive or climbs out with ".." fails the download.
//
// A server cannot make a download endless or larger than it said: it fails when
// the files announced exceed the total of the header (or, for a file request,
// when a second file comes), when nothing arrives for the stall time (30 s; a
// trickle of bytes is no progress until a block or a part is complete), when
// the total passes the owner's size bound, or when the owner's deadline passes.
#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

namespace qem {

class TUiBridge;
struct TStreamTrust;

class TFileSendClient : public QObject {
    Q_OBJECT
public:
    // Result codes of ended.
    static constexpr int kFailed = 0;
    static constexpr int kCompleted = 1;
    static constexpr int kCancelled = 2;

    explicit TFileSendClient(QObject* parent = nullptr);
    ~TFileSendClient() override;

    static constexpr int kStallTimeoutMs = 30000;

    // Local address the connections leave from (empty, the default: any).
    void SetBindAddress(const QString& ip);
    // Later downloads from a colleague whose key it names are sealed (see
    // TStreamChannel), and fail rather than fall back to plain; without it every
    // download is plain.
    void SetStreamTrust(std::shared_ptr<const TStreamTrust> trust);
    // Bounds for later downloads: the most bytes one may bring (0: no bound),
    // the longest it may take (0: no deadline), and how long it may go without
    // progress.
    void SetMaxBytes(qint64 bytes) { maxBytes_ = bytes; }
    void SetDeadline(int ms) { deadlineMs_ = ms; }
    void SetStallTimeout(int ms) { stallMs_ = ms; }

    // Starts pulling remotePath (wire form: GBK with '\'; a folder ends with '\')
    // from host:port. localTarget is the file to create for a file, or the existing
    // folder that receives a folder's contents. False, doing nothing, while Busy.
    bool Start(const QString& host, quint16 port, const QByteArray& remotePath, const QString& localTarget,
               int purpose, int tag);
    // Stops a running download and signals ended with kCancelled.
    void Cancel();
    // Stops a running download without any event. What was written stays on disk.
    void Stop();

    bool Busy() const { return busy_; }
    QString Host() const { return host_; }   // of the current or last download
    QByteArray RemotePath() const { return remotePath_; }
    QString LocalTarget() const { return localTarget_; }
    int Purpose() const { return purpose_; }
    int Tag() const { return tag_; }
    bool Sealed() const { return sealed_; } // the current or last download was sealed

signals:
    // On the owner's thread. A receiver may Stop, Cancel or Start again; the
    // download's later signals are then not raised.
    void begun(const QString& localTarget, const QString& host, qint64 total, int purpose, int tag);
    void progressed(const QString& localTarget, const QString& host, qint64 received, int purpose, int tag);
    void ended(const QString& localTarget, const QString& host, int result, int purpose, int tag);

private:
    struct Download;
    void monitor();

    TUiBridge* bridge_;
    QTimer timer_;
    std::unique_ptr<Download> download_;
    quint64 generation_ = 0;   // changes with every Start and Stop
    bool busy_ = false;
    bool beginReported_ = false;
    QString bindAddress_;
    std::shared_ptr<const TStreamTrust> trust_;
    bool sealed_ = false;
    qint64 maxBytes_ = 0;
    int deadlineMs_ = 0;
    int stallMs_ = kStallTimeoutMs;
    QElapsedTimer started_;         // of the current download
    QElapsedTimer sinceProgress_;   // since its progress count last changed
    quint64 lastActivity_ = 0;
    QString host_;
    QByteArray remotePath_;
    QString localTarget_;
    int purpose_ = 0;
    int tag_ = 0;
};

} // namespace qem
