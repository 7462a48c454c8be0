// SPDX-License-Identifier: GPL-3.0-or-later
// Two messaging engines on 127.0.0.2 and 127.0.0.3 in one process: how many chat
// messages per second get delivered and acknowledged, and the one-way latency
// from Send() on one copy to OnMessage on the other (median and 99th
// percentile). A design that pauses 10 ms per sent message and 5 ms per received
// datagram moves about 100 messages a second; the ratio against that is printed.
//
// The main thread plays the UI thread (it runs the event loop the engines'
// events need); the benchmarks run on a second thread.
#include <benchmark/benchmark.h>

#include "base/net/Datagram.h"
#include "base/net/TUdpObject.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace qem;
using Clock = std::chrono::steady_clock;

namespace {

struct Link {
    std::unique_ptr<TUdpObject> a;
    std::unique_ptr<TUdpObject> b;
    quint16 port = 0;
    qint32 msgNo = 1;

    std::mutex mutex;
    std::condition_variable arrived;
    qint64 received = 0;
    Clock::time_point lastArrival;
    std::atomic<qint64> fails{0};

    TMessage chat;
} g_link;

double g_rate = 0;
double g_medianUs = 0;
double g_p99Us = 0;

bool setUp()
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        TUdpObjectConfig ca;
        ca.LocalIp = QStringLiteral("127.0.0.2");
        ca.Port = 0;
        g_link.a = std::make_unique<TUdpObject>(BuildMsgHead(TMsgType::Identity, "A", "00E04C0000A1"), ca);
        if (!g_link.a->SetActive(true)) continue;
        g_link.port = g_link.a->Port();
        TUdpObjectConfig cb;
        cb.LocalIp = QStringLiteral("127.0.0.3");
        cb.Port = g_link.port;
        g_link.b = std::make_unique<TUdpObject>(BuildMsgHead(TMsgType::Identity, "B", "00E04C0000B2"), cb);
        if (g_link.b->SetActive(true)) break;
        g_link.b.reset();
    }
    if (!g_link.b) return false;
    QObject::connect(g_link.b.get(), &TUdpObject::messageReceived, g_link.b.get(), [] {
        std::lock_guard lock(g_link.mutex);
        ++g_link.received;
        g_link.lastArrival = Clock::now();
        g_link.arrived.notify_all();
    });
    QObject::connect(g_link.a.get(), &TUdpObject::sendFailed, g_link.a.get(), [] { ++g_link.fails; });
    g_link.chat.Head = BuildMsgHead(TMsgType::Chat, "A", "00E04C0000A1");
    g_link.chat.Font = BuildFontInfo();
    for (int i = 0; i < 200; ++i) g_link.chat.Text.append(char(i % 5 ? 'a' + (i * 7) % 26 : ' '));
    return true;
}

void send() { g_link.a->Send(QStringLiteral("127.0.0.3"), QByteArrayLiteral("00E04C0000B2"), g_link.chat, g_link.msgNo++, 1, g_link.port); }

// Waits until B has dispatched `count` messages in all; false after 10 s.
bool waitReceived(qint64 count)
{
    std::unique_lock lock(g_link.mutex);
    return g_link.arrived.wait_for(lock, std::chrono::seconds(10), [&] { return g_link.received >= count; });
}

// Acknowledgements are not events; their arrival shows in A's wait list.
bool waitAcknowledged()
{
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (g_link.a->WaitingForAck() != 0) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

void BM_AcknowledgedChatMessages(benchmark::State& state)
{
    const int batch = int(state.range(0));
    qint64 total = 0;
    auto start = Clock::now();
    for (auto _ : state) {
        qint64 target;
        {
            std::lock_guard lock(g_link.mutex);
            target = g_link.received + batch;
        }
        for (int i = 0; i < batch; ++i) send();
        if (!waitReceived(target) || !waitAcknowledged()) {
            state.SkipWithError("messages lost");
            return;
        }
        total += batch;
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    g_rate = total / seconds;
    state.SetItemsProcessed(total);
    state.counters["msgs_per_s"] = g_rate;
    state.counters["x_vs_100_per_s"] = g_rate / 100.0;
    state.counters["send_fails"] = double(g_link.fails.load());
}
BENCHMARK(BM_AcknowledgedChatMessages)->Arg(200)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_OneWayLatency(benchmark::State& state)
{
    std::vector<double> samples;
    for (auto _ : state) {
        qint64 target;
        {
            std::lock_guard lock(g_link.mutex);
            target = g_link.received + 1;
        }
        auto sent = Clock::now();
        send();
        if (!waitReceived(target)) {
            state.SkipWithError("message lost");
            return;
        }
        Clock::time_point arrival;
        {
            std::lock_guard lock(g_link.mutex);
            arrival = g_link.lastArrival;
        }
        samples.push_back(std::chrono::duration<double, std::micro>(arrival - sent).count());
        // Let the acknowledgement settle so it does not overlap the next sample.
        if (!waitAcknowledged()) {
            state.SkipWithError("acknowledgement lost");
            return;
        }
    }
    std::sort(samples.begin(), samples.end());
    g_medianUs = samples[samples.size() / 2];
    g_p99Us = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    state.counters["median_us"] = g_medianUs;
    state.counters["p99_us"] = g_p99Us;
}
BENCHMARK(BM_OneWayLatency)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (!setUp()) {
        std::fprintf(stderr, "udp_engine: no port free on 127.0.0.2 and 127.0.0.3\n");
        return 1;
    }
    std::thread runner([&] {
        benchmark::RunSpecifiedBenchmarks();
        QMetaObject::invokeMethod(&app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    app.exec();
    runner.join();
    if (g_rate > 0 || g_medianUs > 0)
        std::printf("udp_engine: %.0f acknowledged chat messages/s = %.0fx the 100/s of fixed 5/10 ms pauses; "
                    "one-way latency median %.0f us, p99 %.0f us\n",
                    g_rate, g_rate / 100.0, g_medianUs, g_p99Us);
    g_link.a.reset();
    g_link.b.reset();
    benchmark::Shutdown();
    return 0;
}
