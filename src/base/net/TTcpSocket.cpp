// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/net/TTcpSocket.h"

#include "base/net/SocketAddress.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace qem {
namespace {

using Clock = std::chrono::steady_clock;

// What is left of totalMs since start (< 0 stays "no limit"; 0 when used up).
int remainingMs(Clock::time_point start, int totalMs)
{
    // A negative total means no limit and returns -1, which poll takes as waiting without end.
    if (totalMs < 0) return -1;
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // Example: totalMs 5000 with 5003 ms spent gives 0, which callers turn into Timeout rather
    // than passing it to poll.
    return spent >= totalMs ? 0 : int(totalMs - spent);
}

} // namespace

// The wake descriptor lives as long as the object, so Interrupt() from another
// thread never meets a descriptor that is being created or closed.
TTcpSocket::TTcpSocket() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TTcpSocket::TTcpSocket(int fd) : TTcpSocket() { fd_ = fd; }

TTcpSocket::~TTcpSocket()
{
    Close();
    if (wake_ >= 0) ::close(wake_);
}

bool TTcpSocket::Listen(const QString& localIp, quint16 port, int backlog)
{
    // Any descriptor already held is closed first; an interrupted socket or one without its wake
    // descriptor never listens.
    Close();
    sockaddr_in addr;
    if (interrupted_ || wake_ < 0 || !ToSockAddr(localIp, port, addr)) return false;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

TTcpSocket::Result TTcpSocket::wait(short events, int timeoutMs)
{
    if (fd_ < 0 || interrupted_) return Result::Closed;
    // The wake descriptor is polled with the socket so Interrupt from another thread ends any
    // wait.
    pollfd fds[2] = {{fd_, events, 0}, {wake_, POLLIN, 0}};
    for (;;) {
        int r = ::poll(fds, 2, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        // The eventfd is never read, so once Interrupt wrote to it every later wait on this socket
        // returns Closed at once.
        if (r < 0 || interrupted_ || (fds[1].revents & POLLIN)) return Result::Closed;
        if (r == 0) return Result::Timeout;
        // An error or hang-up also counts as ready; the following recv, send or accept reports it.
        return Result::Ok;   // ready, or an error the next system call reports
    }
}

TTcpSocket::Result TTcpSocket::Accept(std::unique_ptr<TTcpSocket>& accepted, int timeoutMs)
{
    for (;;) {
        Result r = wait(POLLIN, timeoutMs);
        if (r != Result::Ok) return r;
        int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // The connection went away before we took it.
            if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
            // No descriptor or memory now: retrying at once would only spin.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) return Result::Shortage;
            return Result::Closed;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::unique_ptr<TTcpSocket> s(new TTcpSocket(fd));
        if (s->wake_ < 0) return Result::Shortage;   // dropped: it could not be interrupted
        accepted = std::move(s);
        return Result::Ok;
    }
}

TTcpSocket::Result TTcpSocket::Connect(const QString& ip, quint16 port, int timeoutMs, const QString& localIp)
{
    if (interrupted_ || wake_ < 0) return Result::Closed;
    if (fd_ >= 0) Close();
    sockaddr_in to, from;
    // An empty target address is refused; the local address is converted with port 0, and it is
    // bound only when one is named.
    if (!ToSockAddr(ip, port, to) || ip.isEmpty() || !ToSockAddr(localIp, 0, from)) return Result::Closed;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Result::Closed;
    if (!localIp.isEmpty() && ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        ::close(fd);
        return Result::Closed;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // fd_ is set before connecting so wait can poll it and Close frees it whatever the outcome.
    fd_ = fd;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return Result::Ok;
    // A nonblocking connect normally reports EINPROGRESS; completion shows as writable, and its
    // outcome is read from SO_ERROR.
    if (errno != EINPROGRESS) return Result::Closed;
    Result r = wait(POLLOUT, timeoutMs);
    if (r != Result::Ok) return r;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return Result::Closed;
    return Result::Ok;
}

TTcpSocket::Result TTcpSocket::Read(char* data, std::int64_t size, int timeoutMs)
{
    // timeoutMs bounds each idle wait, not the whole read: a peer sending a byte per interval
    // keeps it going, where ReadWithin stops at its total.
    std::int64_t done = 0;
    while (done < size) {
        if (interrupted_ || fd_ < 0) return Result::Closed;
        ssize_t n = ::recv(fd_, data + done, size_t(size - done), 0);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n == 0) return Result::Closed;   // orderly close by the peer
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Result::Closed;
        Result r = wait(POLLIN, timeoutMs);
        if (r != Result::Ok) return r;
    }
    return Result::Ok;
}

TTcpSocket::Result TTcpSocket::ReadSome(char* data, std::int64_t size, std::int64_t& got, int timeoutMs)
{
    got = 0;
    for (;;) {
        if (interrupted_ || fd_ < 0) return Result::Closed;
        // Returns after the first recv that yields bytes, so got can be anywhere from 1 to size.
        ssize_t n = ::recv(fd_, data, size_t(size), 0);
        if (n > 0) {
            got = n;
            return Result::Ok;
        }
        if (n == 0) return Result::Closed;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Result::Closed;
        Result r = wait(POLLIN, timeoutMs);
        if (r != Result::Ok) return r;
    }
}

TTcpSocket::Result TTcpSocket::ReadWithin(char* data, std::int64_t size, int totalMs)
{
    const auto start = Clock::now();
    std::int64_t done = 0;
    while (done < size) {
        if (interrupted_ || fd_ < 0) return Result::Closed;
        ssize_t n = ::recv(fd_, data + done, size_t(size - done), 0);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n == 0) return Result::Closed;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Result::Closed;
        const int left = remainingMs(start, totalMs);
        if (left == 0) return Result::Timeout;
        Result r = wait(POLLIN, left);
        if (r != Result::Ok) return r;
    }
    return Result::Ok;
}

TTcpSocket::Result TTcpSocket::Write(const char* data, std::int64_t size, int totalMs)
{
    const auto start = Clock::now();
    std::int64_t done = 0;
    while (done < size) {
        if (interrupted_ || fd_ < 0) return Result::Closed;
        // MSG_NOSIGNAL makes a vanished peer give EPIPE, ending as Closed, instead of raising
        // SIGPIPE.
        ssize_t n = ::send(fd_, data + done, size_t(size - done), MSG_NOSIGNAL);
        if (n >= 0) {
            done += n;
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Result::Closed;
        const int left = remainingMs(start, totalMs);
        if (left == 0) return Result::Timeout;
        Result r = wait(POLLOUT, left);
        if (r != Result::Ok) return r;
    }
    return Result::Ok;
}

TTcpSocket::Result TTcpSocket::Pause(int timeoutMs)
{
    // An interruptible sleep: Timeout is the normal end, and Closed means Interrupt was called or
    // the poll failed.
    if (interrupted_ || wake_ < 0) return Result::Closed;
    pollfd fd = {wake_, POLLIN, 0};
    for (;;) {
        int r = ::poll(&fd, 1, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        if (r != 0 || interrupted_) return Result::Closed;
        return Result::Timeout;
    }
}

namespace {

// sendfile() has no MSG_NOSIGNAL: while it runs, SIGPIPE from a peer that went
// away is blocked for this thread and taken off again, so it never reaches the
// process. The error still comes back as EPIPE.
class SigPipeBlock {
public:
    SigPipeBlock()
    {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, &old_);
    }
    ~SigPipeBlock()
    {
        // A SIGPIPE raised while blocked is taken off only when it was not blocked before;
        // otherwise restoring the mask would deliver it.
        if (!sigismember(&old_, SIGPIPE)) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE)) {
                sigset_t pipe;
                sigemptyset(&pipe);
                sigaddset(&pipe, SIGPIPE);
                const timespec zero{0, 0};
                // A zero timeout makes sigtimedwait take the pending SIGPIPE without waiting.
                while (sigtimedwait(&pipe, nullptr, &zero) < 0 && errno == EINTR) {
                }
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }

private:
    sigset_t old_;
};

} // namespace

TTcpSocket::Result TTcpSocket::WriteFile(int fileFd, std::int64_t size, int totalMs)
{
    const auto start = Clock::now();
    // Lives for the whole loop, so every sendfile call runs with SIGPIPE blocked.
    SigPipeBlock noSignal;
    std::int64_t done = 0;
    while (done < size) {
        if (interrupted_ || fd_ < 0) return Result::Closed;
        // A null offset makes sendfile read from and advance the file's own position, which is why
        // WriteFile starts at the current position.
        ssize_t n = ::sendfile(fd_, fileFd, nullptr, size_t(size - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n == 0) return Result::Closed;   // the file ended early
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Result::Closed;
        const int left = remainingMs(start, totalMs);
        if (left == 0) return Result::Timeout;
        Result r = wait(POLLOUT, left);
        if (r != Result::Ok) return r;
    }
    return Result::Ok;
}

void TTcpSocket::Interrupt()
{
    // The flag stops loops between waits; the eventfd write wakes a poll already blocked in
    // another thread.
    interrupted_ = true;
    if (wake_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
    }
}

void TTcpSocket::Shutdown()
{
    // Ends both directions so a blocked peer and this side's pending calls see the end, while the
    // descriptor stays open until Close.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void TTcpSocket::Close()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

quint16 TTcpSocket::LocalPort() const
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    // 0 when there is no descriptor or the lookup fails, which callers cannot tell from a real
    // port.
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

QString TTcpSocket::LocalIp() const
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
    return IpText(addr);
}

QString TTcpSocket::PeerIp() const
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    // An empty string when there is no descriptor or the peer is no longer known.
    if (fd_ < 0 || ::getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
    return IpText(addr);
}

quint16 TTcpSocket::PeerPort() const
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

} // namespace qem
