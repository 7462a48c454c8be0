// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/app/ConfinedChild.h"

#include "platform/Logging.h"

#include <QDeadlineTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QEM_SANITIZED_ADDRESS_SPACE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QEM_SANITIZED_ADDRESS_SPACE 1
#endif
#endif

namespace qem {

namespace {

// The frame starts with these eight bytes, so a child that wrote something else is taken as
// damaged.
constexpr char kMagic[8] = {'Q', 'E', 'M', 'C', 'H', 'L', 'D', '1'};
// Header layout: bytes 0..7 magic, byte 8 outcome (0 or 1), bytes 9..16 payload length, least
// significant byte first.
constexpr int kHeaderBytes = 8 + 1 + 8; // magic, outcome, length

bool Fail(QString* error, const QString& reason)
{
    if (error) *error = reason;
    return false;
}

// ---- in the child: only system calls and the work ---------------------------------------------

bool WriteAll(int fd, const char* data, size_t size)
{
    // write may take only part of the buffer, so the loop goes on from where it stopped until
    // every byte is out.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes, or any error other than EINTR, ends the attempt instead of
        // looping forever.
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// The address space in use now, from /proc/self/statm (in pages), 0 if unknown.
[[maybe_unused]] unsigned long long AddressSpaceInUse()
{
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[64] = {};
    // One byte is kept back, so buf always ends in a zero.
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return 0;
    unsigned long long pages = 0;
    // Only the leading digits are read, which is the first statm field (the total size in pages);
    // parsing stops at the first space.
    for (ssize_t i = 0; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i) pages = pages * 10 + unsigned(buf[i] - '0');
    // Pages times the page size gives bytes: 25000 pages at 4096 bytes is 102400000.
    return pages * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE));
}

void Limit(int resource, rlim_t soft, rlim_t hard)
{
    const rlimit r{soft, hard};
    ::setrlimit(resource, &r); // a limit the system refuses leaves the others in force
}

// Runs only in the forked child and never returns: it applies the limits, runs work and sends one
// frame on fd.
[[noreturn]] void ChildMain(int fd, const std::function<bool(std::string&)>& work, const TConfinedLimits& limits)
{
    ::signal(SIGPIPE, SIG_DFL);
    Limit(RLIMIT_CORE, 0, 0);
    Limit(RLIMIT_FSIZE, 0, 0); // writes no files
    // The soft limit raises SIGXCPU and the hard limit one second later kills: cpuSeconds 10 gives
    // soft 10, hard 11.
    Limit(RLIMIT_CPU, rlim_t(limits.cpuSeconds), rlim_t(limits.cpuSeconds) + 1);
#ifndef QEM_SANITIZED_ADDRESS_SPACE
    const unsigned long long held = AddressSpaceInUse();
    // The cap counts from what is already mapped at the fork: 100 MB held plus the default 512
    // MiB. With an unknown size (0) no cap is set.
    if (held > 0) Limit(RLIMIT_AS, rlim_t(held + limits.memoryBytes), rlim_t(held + limits.memoryBytes));
#endif
    std::string out;
    char outcome = 0;
    // A throwing work becomes outcome 0 with the exception's text as the reason.
    try {
        outcome = work(out) ? 1 : 0;
    } catch (const std::exception& e) {
        // The partial output is freed before the message is built, so a child that hit its memory
        // cap has room to allocate the text.
        out.clear();
        out.shrink_to_fit();
        out = e.what();
    } catch (...) {
        out.clear();
        out.shrink_to_fit();
        out = "the work failed";
    }
    char header[kHeaderBytes];
    std::memcpy(header, kMagic, 8);
    header[8] = outcome;
    const quint64 size = out.size();
    // Length written least significant byte first: 300 gives header[9] = 0x2C and header[10] =
    // 0x01.
    for (int i = 0; i < 8; ++i) header[9 + i] = char((size >> (8 * i)) & 0xFF);
    // Exit code 3 tells the parent the frame could not be sent. _exit skips the exit handlers and
    // static destructors copied from the parent.
    const bool written = WriteAll(fd, header, sizeof header) && WriteAll(fd, out.data(), out.size());
    ::_exit(written ? 0 : 3);
}

// ---- in the parent ----------------------------------------------------------------------------

void Reap(pid_t pid, int& status)
{
    // Waits until the child is collected, retrying when a signal interrupts.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

QString EndReason(int status)
{
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        // SIGXCPU is what the soft CPU limit set in ChildMain raises.
        if (sig == SIGXCPU) return QStringLiteral("the reader used up its processor time");
        return QStringLiteral("the reader ended on signal %1 (%2)")
            .arg(sig)
            .arg(QString::fromLocal8Bit(::strsignal(sig)));
    }
    if (WIFEXITED(status)) return QStringLiteral("the reader exited with %1").arg(WEXITSTATUS(status));
    return QStringLiteral("the reader ended");
}

} // namespace

bool RunConfined(const std::function<bool(std::string& out)>& work, const TConfinedLimits& limits, QByteArray& output,
                 QString* error)
{
    // Cleared first, so every failing return leaves output empty.
    output.clear();
    int fds[2];
    // O_CLOEXEC keeps both ends out of any program this process execs later.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return Fail(error, QStringLiteral("cannot make a pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    const pid_t pid = ::fork();
    if (pid < 0) {
        // errno is saved before close can overwrite it.
        const int e = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        return Fail(error, QStringLiteral("cannot start the reader: %1").arg(QString::fromLocal8Bit(std::strerror(e))));
    }
    // The child closes its read end, so the parent's read sees end of file once the child's write
    // end is gone.
    if (pid == 0) {
        ::close(fds[0]);
        ChildMain(fds[1], work, limits);
    }
    ::close(fds[1]);

    // Read the frame until the child closes its end, within the wall time and the size limit.
    QDeadlineTimer deadline(limits.wallMilliseconds);
    QByteArray frame;
    QString failure;
    char buf[65536];
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        // Each wait takes only the time left on the one deadline, so all the reads together stay
        // within wallMilliseconds.
        const int ready = ::poll(&p, 1, int(qMax<qint64>(0, deadline.remainingTime())));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            failure = QStringLiteral("the reader took more than %1 ms").arg(limits.wallMilliseconds);
            break;
        }
        if (ready < 0) {
            failure = QStringLiteral("cannot wait for the reader");
            break;
        }
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            failure = QStringLiteral("cannot read the reader's answer");
            break;
        }
        // End of file: the child has closed its end, normally by exiting.
        if (n == 0) break;
        // Checked before appending: with 64 MiB allowed, the frame may reach at most 17 bytes plus
        // 64 MiB.
        if (frame.size() + n > kHeaderBytes + limits.outputBytes) {
            failure = QStringLiteral("the reader's answer is larger than %1 bytes").arg(limits.outputBytes);
            break;
        }
        frame.append(buf, n);
    }
    ::close(fds[0]);
    int status = 0;
    // On any read failure the child is killed and collected, so no zombie is left.
    if (!failure.isEmpty()) {
        ::kill(pid, SIGKILL);
        Reap(pid, status);
        qCWarning(lcCore) << "confined reader stopped:" << failure;
        return Fail(error, failure);
    }
    // The child closes its end only by ending; a child still there once the wall time is over is killed.
    for (;;) {
        // Collected without blocking, with 1 ms pauses, against the same deadline as the reads.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return Fail(error, QStringLiteral("cannot wait for the reader"));
        if (deadline.hasExpired()) {
            ::kill(pid, SIGKILL);
            Reap(pid, status);
            return Fail(error, QStringLiteral("the reader took more than %1 ms").arg(limits.wallMilliseconds));
        }
        ::usleep(1000);
    }
    // A signal or any non-zero exit fails, even when a whole frame arrived.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        const QString reason = EndReason(status);
        qCWarning(lcCore) << "confined reader failed:" << reason;
        return Fail(error, reason);
    }
    if (frame.size() < kHeaderBytes || std::memcmp(frame.constData(), kMagic, 8) != 0)
        return Fail(error, QStringLiteral("the reader's answer is damaged"));
    quint64 size = 0;
    // The length is put back together least significant byte first, the reverse of ChildMain.
    for (int i = 0; i < 8; ++i) size |= quint64(quint8(frame.at(9 + i))) << (8 * i);
    // The length must match exactly: a short frame and trailing bytes both count as damaged.
    if (size != quint64(frame.size() - kHeaderBytes))
        return Fail(error, QStringLiteral("the reader's answer is damaged"));
    const char outcome = frame.at(8);
    if (outcome != 0 && outcome != 1) return Fail(error, QStringLiteral("the reader's answer is damaged"));
    frame.remove(0, kHeaderBytes);
    // With outcome 0 the payload is the child's reason, read as UTF-8.
    if (outcome == 0) return Fail(error, QString::fromUtf8(frame));
    output = std::move(frame);
    return true;
}

} // namespace qem
