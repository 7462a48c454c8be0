// SPDX-License-Identifier: GPL-3.0-or-later
// Chat windows of a running copy (offscreen unless a display is set; the copy
// binds 127.255.255.80 and announces nothing): the time from asking for a
// colleague's window (what a double-click on the colleague in the tree does) to
// the window painted with its 30 unread messages, 20 of them with an animated
// emoticon; and the resident memory of the whole program, one process, with one
// and with five such windows open.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <ctime>
#include <memory>
#include <vector>

#include "base/app/Assets.h"
#include "base/app/TQemCore.h"
#include "base/protocol/Records.h"
#include "base/text/Gbk.h"
#include "gui/chat/TChatWindows.h"
#include "gui/chat/TMessageView.h"
#include "gui/chat/TViewScheme.h"
#include "gui/chat/TfrmTalk.h"

using namespace qem;

namespace {

constexpr int kWindows = 5;
const QString kNowhere = QStringLiteral("127.255.255.250");   // nothing listens there

// Appends 10+i to a fixed prefix, e.g. i=0 gives "0B0000000010" and i=4 gives "0B0000000014", so
// each of the five colleagues gets its own twelve-character key.
QByteArray PartnerKey(int i) { return QByteArray("0B00000000") + QByteArray::number(10 + i); }

// Reads the VmRSS line of /proc/self/status, in KiB; returns 0 when the file cannot be opened or
// has no such line, so the memory counters then show 0.
long RssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// Runs the event loop until done() holds or 30 seconds have passed, waiting at most 5 ms per turn;
// a timeout returns silently, so callers check the condition again afterwards.
void Spin(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// Processor time of the whole process (all threads) in milliseconds, e.g. 2 s and 500,000,000 ns
// give 2500.0.
double ProcessCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

// Puts the reference between two NUL bytes; appended to message text, this is how the messages
// below carry an emoticon reference.
QByteArray Ref(const QByteArray& reference) { return QByteArray(1, '\0') + reference + QByteArray(1, '\0'); }

// Counts the paints of a view that show its whole conversation.
class TPaintWatch : public QObject {
public:
    // Watches the viewport, where the view's paint events arrive; the watch lives on the stack for
    // one iteration only.
    TPaintWatch(TMessageView* view, int blocks) : view_(view), blocks_(blocks) { view->viewport()->installEventFilter(this); }
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // A paint counts only once the document already has blocks_ blocks, so paints of a
        // still-filling view do not end the wait; returning false lets every paint go through.
        if (event->type() == QEvent::Paint && view_->document()->blockCount() >= blocks_) painted = true;
        return false;
    }

private:
    TMessageView* view_;
    int blocks_;
};

// Built once and shared across iterations: a core in a temporary home, the chat window manager and
// the memory measured before any window, after the first and with all open.
struct TFixture {
    QTemporaryDir home;
    std::unique_ptr<TQemCore> core;
    std::unique_ptr<TChatWindows> windows;
    long rssBefore = 0;
    long rssOne = 0;
    long rssAll = 0;

    TFixture()
    {
        TQemOptions options;
        options.Home = home.path();
        options.Ip = QStringLiteral("127.255.255.80");
        options.UserKey = "0A0000000080";
        options.Name = QStringLiteral("李明");
        options.UdpPort = 24311;
        options.FilePort = 24312;
        options.PicPort = 24313;
        options.Presence = false;
        core = std::make_unique<TQemCore>(options);
        QString error;
        // Without a running core nothing can be measured, so a failed start ends the program.
        if (!core->Start(&error)) qFatal("chat_window: %s", qPrintable(error));
        SetViewProgramFolder(home.path());
        static const char* const kAnimated[] = {"39", "40", "43", "67", "93", "94", "96", "97", "104", "105"};
        for (int p = 0; p < kWindows; ++p) {
            TUserInfo info;
            info.UserMac = PartnerKey(p);
            info.UserName = UnicodeToGbk(QStringLiteral("同事%1").arg(p + 1));
            // The colleagues' address is kNowhere, so nothing the windows send reaches a listener.
            info.UserIp = kNowhere.toLatin1();
            info.UserHead = "5";
            info.UserPcName = "PC-" + info.UserMac.right(4);
            info.UserGroup = UnicodeToGbk(QStringLiteral("研发部"));
            info.UserStatus = 1;
            core->Presence().AddOrUpdateUser(info);
            // 30 unread messages, 20 with an animated emoticon.
            for (int i = 0; i < 30; ++i) {
                TMessage m;
                m.Head = BuildMsgHead(1, info.UserName, info.UserMac);
                m.Font = BuildFontInfo();
                m.Text = UnicodeToGbk(QStringLiteral("第%1条：下午三点开会，资料在 http://intranet.example.com/weekly 上").arg(i));
                // Indices 10 to 29 get a reference, 20 of the 30, cycling twice through the ten
                // entries of kAnimated (i=13 and i=23 both take "67").
                if (i >= 10) m.Text += Ref(kAnimated[i % 10]);
                // Hands each message to the core as arriving from kNowhere, so the 30 wait as
                // unread before any window exists.
                core->Dispatch(201, kNowhere, m);
            }
        }
        // The window manager is made after all messages are in, so rssBefore includes the stored
        // messages but no window.
        windows = std::make_unique<TChatWindows>(*core);
        rssBefore = RssKiB();
    }
};

std::unique_ptr<TFixture> fixture;

// Show(key) to the window painted with all 30 messages; one colleague per iteration.
void BM_OpenChatWindowPainted(benchmark::State& state)
{
    // Made on the first run and kept until main resets it, so the windows opened here stay open
    // for the memory measurements.
    if (!fixture) fixture = std::make_unique<TFixture>();
    TFixture& f = *fixture;
    int next = 0;
    std::vector<double> times;
    std::vector<double> cpuTimes;
    for (auto _ : state) {
        // Only reached if the benchmark runs more than kWindows iterations, as each iteration uses
        // up one colleague.
        if (next >= kWindows) {
            state.SkipWithError("no colleague left");
            break;
        }
        const double cpu = ProcessCpuMs();
        QElapsedTimer clock;
        clock.start();
        TfrmTalk* w = f.windows->Show(PartnerKey(next));
        // 60 blocks stands for the 30 messages at two blocks each, the same ratio the 2,000-block
        // check for 1,000 messages in render_view uses.
        TPaintWatch watch(w->View(), 60);
        Spin([&] { return watch.painted; });
        // The iteration's time is the wall clock from Show to the full paint, reported through
        // UseManualTime.
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        if (!watch.painted) state.SkipWithError("window never painted its messages");
        times.push_back(clock.nsecsElapsed() / 1e6);
        cpuTimes.push_back(ProcessCpuMs() - cpu);
        ++next;
        if (next == 1) f.rssOne = RssKiB();
    }
    // Settle a second with everything open and animating, then measure.
    QEventLoop loop;
    // All windows stay open for one more second of event loop, so animation has run before the
    // last memory reading.
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    loop.exec();
    f.rssAll = RssKiB();
    std::sort(times.begin(), times.end());
    std::sort(cpuTimes.begin(), cpuTimes.end());
    // Median is the middle of the sorted list: with five times it is index 2.
    if (!times.empty()) state.counters["median_ms"] = times[times.size() / 2];
    if (!cpuTimes.empty()) state.counters["median_cpu_ms"] = cpuTimes[cpuTimes.size() / 2];
    state.counters["goal_ms"] = 60;
    state.counters["rss_before_windows_MiB"] = f.rssBefore / 1024.0;
    state.counters["rss_one_window_MiB"] = f.rssOne / 1024.0;
    state.counters["rss_five_windows_MiB"] = f.rssAll / 1024.0;
}
// Exactly kWindows iterations, so each colleague's window is opened once and the loop guard is not
// reached.
BENCHMARK(BM_OpenChatWindowPainted)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kWindows);

} // namespace

int main(int argc, char** argv)
{
    // With neither a platform nor a display set, Qt is told to draw offscreen so the benchmark
    // runs headless.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InitAssets();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The windows and core are destroyed here, while the QApplication still exists.
    fixture.reset();
    return 0;
}
