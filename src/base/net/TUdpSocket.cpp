// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/net/TUdpSocket.h"

#include "base/net/SocketAddress.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace qem {

TUdpSocket::TUdpSocket() = default;

TUdpSocket::~TUdpSocket() { Close(); }

// Rebinds from scratch: any earlier socket and wake pipe are closed first, and on any failure it
// returns false with the object left closed. With reuse, both SO_REUSEADDR and SO_REUSEPORT are
// set before binding.
bool TUdpSocket::Open(const QString& localIp, quint16 port, bool reuse)
{
    Close();
    // Cleared so that a socket reopened after Interrupt receives again instead of reporting Closed
    // at once.
    interrupted_ = false;
    sockaddr_in addr;
    if (!ToSockAddr(localIp, port, addr)) return false;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (reuse) {
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    }
    // The wake pipe is created only after a successful bind; if either step fails, the new
    // descriptor is closed and the pipe ends are marked unused.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(fd);
        wake_[0] = wake_[1] = -1;
        return false;
    }
    fd_ = fd;
    return true;
}

void TUdpSocket::SetBroadcast(bool on)
{
    int v = on ? 1 : 0;
    if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &v, sizeof v);
}

void TUdpSocket::SetBufferSizes(int bytes)
{
    if (fd_ < 0) return;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

quint16 TUdpSocket::LocalPort() const
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    // Returns 0 while closed or if getsockname fails; after binding port 0 it gives the port the
    // kernel chose.
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

QString TUdpSocket::LocalIp() const
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
    return IpText(addr);
}

bool TUdpSocket::SendTo(const char* data, int size, const QString& ip, quint16 port)
{
    sockaddr_in addr;
    // An empty address is refused as a destination, even though ToSockAddr may accept it.
    if (fd_ < 0 || !ToSockAddr(ip, port, addr) || ip.isEmpty()) return false;
    for (;;) {
        ssize_t n = ::sendto(fd_, data, size_t(size), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        // A partial write counts as failure.
        if (n >= 0) return n == size;
        if (errno == EINTR) continue;
        // It retries every 1 ms for as long as the kernel reports a full queue, so the caller
        // blocks until the datagram leaves or another error occurs.
        if (errno == ENOBUFS || errno == EAGAIN) {
            // The kernel's queue is full for a moment: give it a chance to drain.
            ::poll(nullptr, 0, 1);
            continue;
        }
        return false;
    }
}

TUdpSocket::ReceiveResult TUdpSocket::Receive(QByteArray& data, QString& sourceIp, quint16& sourcePort, int timeoutMs)
{
    if (fd_ < 0 || interrupted_) return ReceiveResult::Closed;
    // Large enough for any UDP payload; it is cut to the real length once a datagram arrives.
    data.resize(65536);
    sockaddr_in from{};
    socklen_t len = sizeof from;
    // A datagram already waiting is taken at once: under load this saves the
    // poll for every datagram, so the socket is drained faster than it fills.
    ssize_t n = ::recvfrom(fd_, data.data(), size_t(data.size()), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        for (;;) {
            int r = ::poll(fds, 2, timeoutMs);
            if (r < 0 && errno == EINTR) continue;
            // The byte Interrupt writes to the pipe is never read, so every later wait also ends
            // as Closed.
            if (r < 0 || interrupted_ || (fds[1].revents & POLLIN)) return ReceiveResult::Closed;
            if (r == 0) return ReceiveResult::Timeout;
            break;
        }
        len = sizeof from;
        n = ::recvfrom(fd_, data.data(), size_t(data.size()), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
    }
    if (n < 0) {
        data.clear();
        // ECONNREFUSED, or a datagram gone before the second read, is reported as Timeout so the
        // caller's loop carries on.
        return (errno == EAGAIN || errno == EINTR || errno == ECONNREFUSED) ? ReceiveResult::Timeout
                                                                            : ReceiveResult::Closed;
    }
    data.resize(int(n));
    sourceIp = IpText(from);
    sourcePort = ntohs(from.sin_port);
    return ReceiveResult::Datagram;
}

void TUdpSocket::Interrupt()
{
    // The flag is set before the pipe byte, so a thread that already passed the flag check still
    // wakes from poll.
    interrupted_ = true;
    if (wake_[1] >= 0) {
        char b = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_[1], &b, 1);
    }
}

void TUdpSocket::Close()
{
    if (fd_ >= 0) ::close(fd_);
    if (wake_[0] >= 0) ::close(wake_[0]);
    if (wake_[1] >= 0) ::close(wake_[1]);
    // Reset to -1 so that the later Close in the destructor does nothing.
    fd_ = -1;
    wake_[0] = wake_[1] = -1;
}

} // namespace qem
