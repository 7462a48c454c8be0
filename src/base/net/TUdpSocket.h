// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A plain UDP socket for engine threads: blocking receive that another thread can
// interrupt, sends to dotted IPv4 addresses, broadcast on request. No event loop
// is needed, so engine threads can own one without a Qt thread of their own.
#include <QByteArray>
#include <QString>

#include <atomic>

namespace qem {

class TUdpSocket {
public:
    TUdpSocket();
    ~TUdpSocket();
    TUdpSocket(const TUdpSocket&) = delete;
    TUdpSocket& operator=(const TUdpSocket&) = delete;

    // Binds to localIp (empty: every local address) and port (0: any free port).
    // reuse lets several sockets share the address and port (SO_REUSEADDR and
    // SO_REUSEPORT), as listeners on a broadcast address need.
    bool Open(const QString& localIp, quint16 port, bool reuse = false);
    bool IsOpen() const { return fd_ >= 0; }
    void SetBroadcast(bool on);
    void SetBufferSizes(int bytes);     // both directions
    quint16 LocalPort() const;
    QString LocalIp() const;

    // Sends one datagram; returns false when the system refused it.
    bool SendTo(const char* data, int size, const QString& ip, quint16 port);
    bool SendTo(const QByteArray& data, const QString& ip, quint16 port)
    {
        return SendTo(data.constData(), int(data.size()), ip, port);
    }

    enum class ReceiveResult { Datagram, Timeout, Closed };
    // Waits for one datagram (timeoutMs < 0: no time limit). Returns Closed once
    // Interrupt() or Close() was called or the socket failed.
    ReceiveResult Receive(QByteArray& data, QString& sourceIp, quint16& sourcePort, int timeoutMs = -1);

    // Wakes a thread blocked in Receive; later receives return Closed at once.
    // Safe to call from any thread.
    void Interrupt();
    void Close();   // call only when no other thread uses the socket

private:
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> interrupted_{false};
};

} // namespace qem
