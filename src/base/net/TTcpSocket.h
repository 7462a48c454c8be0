// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A plain blocking TCP socket for engine threads: listen and accept, connect with a
// time-out, read and write exact byte counts. Every wait can be cut short from
// another thread with Interrupt(), so a thread blocked in Accept, Connect, Read or
// Write returns at once when its owner stops it. No event loop is needed.
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

namespace qem {

class TTcpSocket {
public:
    // Shortage: accept found no descriptor or memory for a waiting connection
    // (it stays queued); the caller should back off before trying again.
    enum class Result { Ok, Timeout, Closed, Shortage };

    TTcpSocket();
    ~TTcpSocket();
    TTcpSocket(const TTcpSocket&) = delete;
    TTcpSocket& operator=(const TTcpSocket&) = delete;

    // Server side: binds localIp (empty: every local address) and port (0: any free
    // port) and listens.
    bool Listen(const QString& localIp, quint16 port, int backlog = 64);
    // Waits for one connection (timeoutMs < 0: no limit). On Ok, `accepted` holds the
    // new connection.
    Result Accept(std::unique_ptr<TTcpSocket>& accepted, int timeoutMs = -1);

    // Client side: binds localIp (empty: any) before connecting to ip:port; gives
    // up after timeoutMs.
    Result Connect(const QString& ip, quint16 port, int timeoutMs, const QString& localIp = QString());

    // Reads exactly size bytes. timeoutMs bounds every wait for more data (idle
    // time, < 0: no limit). Closed covers a peer that closed or reset, an error and
    // an interrupt; the data read so far is lost to the caller.
    Result Read(char* data, std::int64_t size, int timeoutMs);
    // Reads what has arrived, at least 1 and at most size bytes (got), waiting up
    // to timeoutMs (< 0: no limit) for the first.
    Result ReadSome(char* data, std::int64_t size, std::int64_t& got, int timeoutMs);
    // Reads exactly size bytes within totalMs, however the bytes trickle in.
    Result ReadWithin(char* data, std::int64_t size, int totalMs);
    // Writes exactly size bytes; totalMs (< 0: no limit) bounds the whole call,
    // so a peer that reads too slowly (or not at all) cannot hold it for ever.
    Result Write(const char* data, std::int64_t size, int totalMs = -1);

    // Writes exactly size bytes of the open file fileFd from its current position
    // (the kernel copies them without passing through this process), within totalMs.
    Result WriteFile(int fileFd, std::int64_t size, int totalMs = -1);

    // Waits timeoutMs unless interrupted first (Closed then).
    Result Pause(int timeoutMs);

    // Wakes a thread blocked in any call; every later call returns Closed, for good.
    // Safe to call from any thread at any time while the object exists.
    void Interrupt();
    bool Interrupted() const { return interrupted_; }
    // Ends the connection in both directions (the peer sees it closed) but keeps the
    // descriptor, so other threads may still call Interrupt() safely.
    void Shutdown();
    // Releases the descriptor; call only when no other thread uses the socket.
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    quint16 LocalPort() const;
    QString LocalIp() const;
    QString PeerIp() const;
    quint16 PeerPort() const;

private:
    explicit TTcpSocket(int fd);
    // Waits until fd_ is ready for `events`; Closed on interrupt or error.
    Result wait(short events, int timeoutMs);

    int fd_ = -1;
    int wake_ = -1;   // an eventfd: one descriptor per socket to wake its waits
    std::atomic<bool> interrupted_{false};
};

} // namespace qem
