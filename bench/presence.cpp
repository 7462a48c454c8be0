// SPDX-License-Identifier: GPL-3.0-or-later
// Presence at scale: one running copy (`qemctl run` on 127.255.255.2) and 300
// simulated colleagues, each a plain UDP socket on a loopback address of its own
// (127.1.0.1 ... 127.1.1.50) that broadcasts one online announcement (type 3)
// to 127.255.255.255, the broadcast address of lo. Measured: the time from the
// first announcement until the copy has reported all 300 users online, and the
// copy's peak memory (VmHWM) before and after.
//
// When it may (as root), the program first moves into a network namespace of
// its own with only loopback up, so that nothing else on the machine hears or
// disturbs the copies; otherwise it stays on loopback addresses.
#include <benchmark/benchmark.h>

#include "base/net/Datagram.h"
#include "base/protocol/Records.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace qem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPeers = 300;
const char* const kCopyIp = "127.255.255.2";
const char* const kBroadcast = "127.255.255.255";
constexpr quint16 kPort = 21111;

bool g_privateNetwork = false;

// A network namespace with loopback up, when the process is allowed one.
bool enterPrivateNetwork()
{
    if (::unshare(CLONE_NEWNET) != 0) return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    ::close(fd);
    return ok;
}

QString peerIp(int i) { return QStringLiteral("127.1.%1.%2").arg(i / 250).arg(i % 250 + 1); }
QByteArray peerKey(int i) { return QByteArray("0C0000") + QByteArray::number(i + 1, 16).rightJustified(6, '0').toUpper(); }

// One colleague: a socket bound to its address and the messaging port (the
// copy's answers arrive there and are left unread), and its announcement.
struct Peer {
    int fd = -1;
    QByteArray datagram;
};

std::vector<Peer> makePeers()
{
    std::vector<Peer> peers;
    for (int i = 0; i < kPeers; ++i) {
        Peer p;
        p.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(p.fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        ::setsockopt(p.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(kPort);
        ::inet_pton(AF_INET, peerIp(i).toLatin1().constData(), &a.sin_addr);
        if (::bind(p.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(p.fd);
            for (Peer& q : peers) ::close(q.fd);
            return {};
        }
        const QByteArray name = "peer " + QByteArray::number(i);
        TMessage m;
        m.Head = BuildMsgHead(TMsgType::Online, name, peerKey(i));
        m.User.UserName = name;
        m.User.UserMac = peerKey(i);
        m.User.UserIp = peerIp(i).toLatin1();
        m.User.UserHead = QByteArray::number(i % 73);
        m.User.UserPcName = "pc-" + QByteArray::number(i);
        m.User.UserGroup = "dept " + QByteArray::number(i % 12);
        m.User.UserSign = "signature of peer " + QByteArray::number(i);
        m.User.UserStatus = 1;
        TSendParams params;
        params.MsgNo = 100000 + i;
        const QList<QByteArray> datagrams = BuildDatagrams(BuildBody(m), params, true);
        if (datagrams.size() != 1) return {};
        p.datagram = datagrams.front();
        peers.push_back(p);
    }
    return peers;
}

qint64 vmHwmKb(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').front().toLongLong();
    return -1;
}

// Reads events until `done` says stop; false on time-out or exit.
template <typename F>
bool readEvents(QProcess& p, QByteArray& partial, F done, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        while (true) {
            const qsizetype eol = partial.indexOf('\n');
            if (eol < 0) break;
            const QJsonObject e = QJsonDocument::fromJson(partial.left(eol)).object();
            partial.remove(0, eol + 1);
            if (done(e)) return true;
        }
        if (p.state() == QProcess::NotRunning) return false;
        p.waitForReadyRead(100);
        partial += p.readAllStandardOutput();
    }
    return false;
}

void BM_PresenceOf300Peers(benchmark::State& state)
{
    std::vector<Peer> peers = makePeers();
    if (peers.empty()) {
        state.SkipWithError("cannot bind the simulated peers' addresses");
        return;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPort);
    ::inet_pton(AF_INET, kBroadcast, &to.sin_addr);

    qint64 idleKb = 0, fullKb = 0;
    double totalMs = 0;
    for (auto _ : state) {
        QTemporaryDir home;
        QProcess copy;
        copy.start(QCoreApplication::applicationDirPath() + QStringLiteral("/qemctl"),
                   {QStringLiteral("--home"), home.path(), QStringLiteral("--ip"), QLatin1String(kCopyIp), QStringLiteral("--user-key"), QStringLiteral("0D0000000001"), QStringLiteral("--name"), QStringLiteral("bench"), QStringLiteral("run")});
        QByteArray partial;
        if (!copy.waitForStarted(10000)
            || !readEvents(copy, partial, [](const QJsonObject& e) { return e.value(QStringLiteral("event")) == QStringLiteral("ready"); }, 20000)) {
            state.SkipWithError("the copy did not start");
            break;
        }
        idleKb = vmHwmKb(copy.processId());

        QSet<QString> online;
        const auto start = Clock::now();
        for (const Peer& p : peers)
            ::sendto(p.fd, p.datagram.constData(), size_t(p.datagram.size()), 0, reinterpret_cast<const sockaddr*>(&to),
                     sizeof to);
        const bool all = readEvents(copy, partial, [&](const QJsonObject& e) {
            if (e.value(QStringLiteral("event")) == QStringLiteral("user") && e.value(QStringLiteral("online")).toBool()) online.insert(e.value(QStringLiteral("key")).toString());
            return online.size() == kPeers;
        }, 120000);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        fullKb = vmHwmKb(copy.processId());
        copy.write("{\"cmd\":\"quit\"}\n");
        if (!copy.waitForFinished(20000)) copy.kill();
        if (!all) {
            std::fprintf(stderr, "listed %lld of %d\n", static_cast<long long>(online.size()), kPeers);
            state.SkipWithError("the copy did not list every peer");
            break;
        }
        state.SetIterationTime(ms / 1000.0);
        totalMs += ms;
    }
    for (Peer& p : peers) ::close(p.fd);
    state.counters["peers"] = kPeers;
    state.counters["ms_to_all"] = state.iterations() ? totalMs / double(state.iterations()) : 0;
    state.counters["VmHWM_idle_kB"] = double(idleKb);
    state.counters["VmHWM_300_kB"] = double(fullKb);
    state.counters["private_netns"] = g_privateNetwork ? 1 : 0;
}
BENCHMARK(BM_PresenceOf300Peers)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    g_privateNetwork = enterPrivateNetwork();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
