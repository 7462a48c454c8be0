// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The file server every copy runs on TCP port 21112. Receivers pull files and
// folder trees from it: each connection sends 280-byte request blocks (TFileBlock)
// naming a path on this disk and reads the answer back. One thread serves each
// connection; its signals are raised on the owner's thread through the server's
// own hand-off (a blocking call, so the connection waits until the receivers ran).
//
// What a peer can make it hold is bounded: at most kMaxConnections connections
// (kMaxConnectionsPerPeer from one address; more are closed at once), a request
// must arrive complete within 10 s however its bytes trickle, a receiver must
// take each block and each 1 MiB of data within 60 s, accept errors (no
// descriptors left) back off instead of spinning, a connection's descriptors
// are freed when it ends, and a thread that cannot be created drops its
// connection. Each drop is counted and logged in summary ("qem.net").
//
// Only paths the owner authorises are served: the authoriser sees the resolved
// absolute path of every request, and everything it refuses gets the same
// not-found answer as a missing file. Without an authoriser nothing is served.
#include "base/net/DropReason.h"
#include "base/net/TFileBlock.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace qem {

class TTcpSocket;
class TStreamChannel;
class TUiBridge;
struct TStreamTrust;
class TDropLog;

class TFileSendServer : public QObject {
    Q_OBJECT
public:
    // Decides whether an absolute, cleaned local path may be served (folder: a
    // folder request). Runs on the owner's thread.
    using Authoriser = std::function<bool(const QString& path, bool folder)>;

    // programFolder is the folder that holds QemData; requests for paths beginning
    // with '.' are read under it.
    static constexpr int kMaxConnections = 64;
    static constexpr int kMaxConnectionsPerPeer = 8;

    explicit TFileSendServer(const QString& programFolder = QString(), QObject* parent = nullptr);
    ~TFileSendServer() override;

    void SetProgramFolder(const QString& folder);
    void SetBindAddress(const QString& ip);   // empty (default): every local address
    void SetPort(quint16 port);               // kFileServerPort by default
    void SetAuthoriser(Authoriser authoriser);
    // Seals connections with colleagues whose keys it names (see TStreamChannel):
    // a sealing hello is answered only for an address with a pinned key, and a
    // plain request from such an address is refused, but for the public folders.
    // Without it (the default) every connection is plain.
    void SetStreamTrust(std::shared_ptr<const TStreamTrust> trust);
    // Folders whose files every colleague may fetch alike and that are fetched
    // before keys are known or by the updater program, which holds no identity
    // (head pictures, update files): served plain even to colleagues that seal.
    void SetPublicFolders(const QStringList& folders);
    // Starts or stops listening. Stopping also closes every open connection (each
    // still signals its end). Returns whether the server now listens as asked.
    bool SetActive(bool active);
    bool Active() const;
    quint16 Port() const;   // the listening port (the chosen one when set to 0)
    int Connections() const;                       // open connections now
    // Stops every answer of a purpose being sent to peerIp now (the sender's
    // "取消"); each ends (ended) with kSendCancelled. Returns how many were stopped.
    int Cancel(const QString& peerIp, int purpose);
    quint64 Dropped(TDropReason reason) const;     // refused since creation, by reason

signals:
    // On the owner's thread, while the connection waits. requestPath: the resolved
    // local path (a folder request ends with '/'); number: begun the total bytes
    // of the answer, progressed the file bytes sent so far in this answer, ended
    // the connection's SendStatus (kSendDone, kSendNotFinished, kSendNotFound,
    // kSendOpenFailed). Purpose and tag are -1 for a connection that never sent a
    // valid request.
    void begun(const QString& requestPath, const QString& peerIp, int peerPort, qint64 number, int purpose, int tag);
    void progressed(const QString& requestPath, const QString& peerIp, int peerPort, qint64 number, int purpose,
                    int tag);
    void ended(const QString& requestPath, const QString& peerIp, int peerPort, qint64 number, int purpose, int tag);

private:
    struct Connection;
    struct TClientInfo;
    struct Answer;
    void acceptLoop();
    void serve(Connection* connection);
    bool serveFile(TStreamChannel& socket, TClientInfo& info, const QString& path);
    void serveFolder(TStreamChannel& socket, TClientInfo& info, const QString& path);
    void peerSignKeys(const TStreamTrust* trust, const QString& ip, QByteArray& plainRefused, QByteArray& answered);
    bool sendData(Answer& answer, int fd, std::int64_t size);
    bool authorise(const QString& path, bool folder);
    using Signal = void (TFileSendServer::*)(const QString&, const QString&, int, qint64, int, int);
    void raise(Signal signal, const TClientInfo& info, qint64 number);
    void reapFinished();
    void stopListening();

    static constexpr int kReapIntervalMs = 1000;
    static constexpr int kAcceptBackoffFirstMs = 50;
    static constexpr int kAcceptBackoffLastMs = 2000;

    TUiBridge* bridge_;
    std::unique_ptr<TDropLog> drops_;
    Authoriser authoriser_;   // owner's thread only
    mutable std::mutex mutex_;
    QString programFolder_;
    QString bindAddress_;
    quint16 port_ = kFileServerPort;
    std::unique_ptr<TTcpSocket> listener_;
    std::shared_ptr<const TStreamTrust> trust_;
    QStringList publicFolders_;
    std::thread acceptThread_;
    std::list<std::unique_ptr<Connection>> connections_;
};

} // namespace qem
