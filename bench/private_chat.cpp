// SPDX-License-Identifier: GPL-3.0-or-later
// Chats per second between two `qemctl run` copies (127.255.255.2 and .3), plain
// (both --plain) and private (both sealing), side by side: the time from handing
// copy A 2,000 send commands until copy B has reported all 2,000 messages, and the
// CPU time (user + system) both copies spent meanwhile. Printed at the end as
// the private run's share of the plain run's rate (the goal: at least 70 %).
//
// When it may (as root), the program first moves into a network namespace of
// its own with only loopback up; otherwise it stays on loopback addresses.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

using Clock = std::chrono::steady_clock;

namespace {

// Each benchmark argument (0 plain, 1 sealed) runs one iteration. Two Copy objects start qemctl
// children and wait until each reports the other online; when sealed, A must also report B
// capable. A then gets every send command in one write, and B's message events are counted until
// the total is reached. Wall time and the CPU delta read from /proc are stored in g_rate and
// g_cpu, indexed by the sealed flag, and main compares them after all benchmarks finish.
constexpr int kChats = 2000;
// Set once by main before Qt starts; only reported as the private_netns counter.
bool g_privateNetwork = false;
// Index 0 is the plain run and 1 the sealed run, because the bool sealed indexes it directly; a
// skipped run leaves its slot at 0.
double g_rate[2] = {0, 0}; // chats per second: plain, private
double g_cpu[2] = {0, 0}; // CPU ms of both copies

bool enterPrivateNetwork()
{
    // In a fresh network namespace loopback starts down, so it is brought up below; if unshare
    // fails nothing has changed and the program stays in its original namespace.
    if (::unshare(CLONE_NEWNET) != 0) return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    // The flags are read first so that setting IFF_UP keeps the others; if the read fails, ok is
    // false and the short-circuit skips the set.
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    ::close(fd);
    return ok;
}

// User plus system time of a process so far, in ms.
double cpuMs(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray stat = f.readAll();
    // The command name in parentheses may contain spaces, so parsing starts after the last ')',
    // and the +2 skips ") ". That makes fields[0] the state, so fields[11] and fields[12] are
    // utime and stime in clock ticks; for example 250 + 50 ticks at 100 ticks/s gives 3000 ms.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

// One qemctl child with its own temporary home; partial holds stdout bytes not yet split into
// complete lines, carried between Read calls.
struct Copy {
    QTemporaryDir home;
    QProcess process;
    QByteArray partial;

    bool Start(const char* ip, const char* key, bool plain)
    {
        QStringList args{
            QStringLiteral("--home"),     home.path(),        QStringLiteral("--ip"),   QLatin1String(ip),
            QStringLiteral("--user-key"), QLatin1String(key), QStringLiteral("--name"), QLatin1String(key)};
        if (plain) args << QStringLiteral("--plain");
        process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/qemctl"),
                      args << QStringLiteral("run"));
        // Start succeeds only when the child starts within 10 s and prints a ready event before
        // Read's default 60 s deadline.
        return process.waitForStarted(10000)
            && Read([](const QJsonObject& e) { return e.value(QStringLiteral("event")) == QStringLiteral("ready"); });
    }
    // Reads events until done says so; false on time-out or exit.
    bool Read(const std::function<bool(const QJsonObject&)>& done, int timeoutMs = 60000)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < deadline) {
            // Complete lines already buffered are handled before waiting, so events read during an
            // earlier call, past the one that satisfied it, are still seen in order.
            for (qsizetype eol; (eol = partial.indexOf('\n')) >= 0;) {
                const QJsonObject e = QJsonDocument::fromJson(partial.left(eol)).object();
                partial.remove(0, eol + 1);
                if (done(e)) return true;
            }
            // Exit is checked only after the buffered lines are handled, so events printed just
            // before the child ended still count.
            if (process.state() == QProcess::NotRunning) return false;
            process.waitForReadyRead(100);
            partial += process.readAllStandardOutput();
        }
        return false;
    }
    void Quit()
    {
        process.write("{\"cmd\":\"quit\"}\n");
        process.waitForBytesWritten(5000);
        // If the child does not exit within 20 s of the quit command, it is killed.
        if (!process.waitForFinished(20000)) process.kill();
    }
};

auto isEvent(const char* name, const char* key)
{
    // The names are string literals, so the by-value pointer copies stay valid. For "user" events
    // online must also be true, so an offline report of the peer does not count as meeting.
    return [=](const QJsonObject& e) {
        return e.value(QStringLiteral("event")) == QLatin1String(name)
            && e.value(QStringLiteral("key")) == QLatin1String(key)
            && (std::strcmp(name, "user") != 0 || e.value(QStringLiteral("online")).toBool());
    };
}

void BM_Chats(benchmark::State& state)
{
    const bool sealed = state.range(0) == 1;
    for (auto _ : state) {
        Copy a, b;
        // The short-circuit fixes the order: A ready, B ready, each sees the other online, then
        // (sealed only) A sees B capable. Any failure skips the run and leaves its g_rate slot at
        // 0.
        if (!a.Start("127.255.255.2", "0B00000000A1", !sealed) || !b.Start("127.255.255.3", "0B00000000B2", !sealed)
            || !a.Read(isEvent("user", "0B00000000B2")) || !b.Read(isEvent("user", "0B00000000A1"))
            || (sealed && !a.Read(isEvent("capable", "0B00000000B2")))) {
            state.SkipWithError("the copies did not meet");
            return;
        }
        // The baseline is taken after the meeting, so startup CPU is excluded.
        const double cpuBefore = cpuMs(a.process.processId()) + cpuMs(b.process.processId());
        const auto start = Clock::now();
        QByteArray commands;
        for (int i = 0; i < kChats; ++i)
            commands += "{\"cmd\":\"send\",\"to\":\"0B00000000B2\",\"text\":\"chat number " + QByteArray::number(i)
                + " with some words in it\"}\n";
        a.process.write(commands);
        // Each waitForBytesWritten returns after some bytes go out; the loop ends when the buffer
        // is empty or a 10 s wait fails.
        while (a.process.bytesToWrite() > 0 && a.process.waitForBytesWritten(10000)) {}
        int received = 0, sealedSeen = 0;
        const bool all = b.Read(
            [&](const QJsonObject& e) {
                if (e.value(QStringLiteral("event")) != QStringLiteral("message")) return false;
                ++received;
                if (e.value(QStringLiteral("private")).toBool()) ++sealedSeen;
                return received == kChats;
            },
            120000);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        const double cpu = cpuMs(a.process.processId()) + cpuMs(b.process.processId()) - cpuBefore;
        a.Quit();
        b.Quit();
        // The plain run must see no private messages and the sealed run all 2,000. On a mismatch,
        // up to 600 bytes of A's unread output are printed.
        if (!all || sealedSeen != (sealed ? kChats : 0)) {
            std::fprintf(stderr, "received %d, %d of them sealed; the sender said: %s\n", received, sealedSeen,
                         (a.partial + a.process.readAllStandardOutput()).left(600).constData());
            state.SkipWithError("not every chat arrived as expected");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
        // For example, 2,000 chats in 800 ms give 2,500 chats per second.
        g_rate[sealed] = kChats * 1000.0 / ms;
        g_cpu[sealed] = cpu;
        state.counters["chats_per_s"] = g_rate[sealed];
        state.counters["cpu_ms"] = cpu;
    }
    state.counters["private_netns"] = g_privateNetwork ? 1 : 0;
}
// Two runs, Arg(0) then Arg(1), each a single iteration timed by SetIterationTime in milliseconds.
BENCHMARK(BM_Chats)->ArgName("private")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    // Done first, so the qemctl children started later inherit the namespace.
    g_privateNetwork = enterPrivateNetwork();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Printed only when both runs produced a rate; for example, 2,500 plain and 2,000 private
    // gives 80 %.
    if (g_rate[0] > 0 && g_rate[1] > 0)
        std::printf(
            "private/plain: %.0f %% of the chats per second, %.0f %% of the CPU time (goal: >= 70 %% of the rate)\n",
            100.0 * g_rate[1] / g_rate[0], 100.0 * g_cpu[1] / g_cpu[0]);
    return 0;
}
