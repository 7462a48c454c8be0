// SPDX-License-Identifier: GPL-3.0-or-later
// The conversation view (offscreen unless a display is set): appending 1,000
// received messages to an open view, showing a history page of 30 rows, and the
// processor time animated emoticons cost while the view is shown, scrolled away
// and hidden. Each time runs until the messages are in the document, laid out and
// the visible part painted.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextDocument>
#include <QTemporaryDir>
#include <QTimer>
#include <ctime>
#include <memory>

#include "base/app/Assets.h"
#include "base/text/Gbk.h"
#include "gui/chat/TMessageView.h"
#include "gui/chat/TViewScheme.h"

using namespace qem;

namespace {

void Spin(const std::function<bool()>& done)
{
    while (!done()) {
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

// Inserts what waits, lays the document out to its end and paints the view.
int Painted(TMessageView& view)
{
    view.Settle();
    const int height = int(view.document()->documentLayout()->documentSize().height());
    view.viewport()->repaint();
    return height;
}

double ProcessCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// Processor time of the program during ms of running the event loop.
double CpuDuring(int ms)
{
    const double before = ProcessCpuMs();
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return ProcessCpuMs() - before;
}

long RssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

QByteArray Ref(const QByteArray& reference) { return QByteArray(1, '\0') + reference + QByteArray(1, '\0'); }

TMessageInput Received(int i)
{
    TMessageInput m;
    m.Name = UnicodeToGbk(QStringLiteral("张三"));
    m.TimeText = QStringLiteral("2024-05-06 09:%1:%2").arg(i / 60 % 60, 2, 10, QLatin1Char('0')).arg(i % 60, 2, 10, QLatin1Char('0'));
    m.Received = true;
    m.Local = false;
    m.Font.FontName = UnicodeToGbk(QStringLiteral("宋体"));
    m.Font.FontSize = 10;
    m.ChatText = UnicodeToGbk(QStringLiteral("第%1条：下午三点开会，资料在 http://intranet.example.com/weekly 上 /ciya").arg(i));
    if (i % 10 == 0) m.ChatText += Ref("14");
    return m;
}

struct TFixture {
    QTemporaryDir home;
    TMessageView view;
    long rssBeforeView = 0;
    long rssAfterView = 0;

    TFixture()
    {
        SetViewProgramFolder(home.path());
        QDir().mkpath(home.filePath(QStringLiteral("QemData/SendFace")));
        QDir().mkpath(home.filePath(QStringLiteral("QemData/ReceiveFace")));
        QImage picture(160, 90, QImage::Format_RGB32);
        picture.fill(QColor(0x3B, 0x78, 0xC8));
        picture.save(home.filePath(QStringLiteral("QemData/SendFace/p.png")));
        picture.save(home.filePath(QStringLiteral("QemData/ReceiveFace/p.png")));
        view.resize(560, 480);
        rssBeforeView = RssKiB();
        view.show();
        Spin([&] { return view.isLoaded(); });
        Painted(view);
        rssAfterView = RssKiB();
    }
};

std::unique_ptr<TFixture> fixture;   // lives until the end of main(), like a window

TFixture& Fixture()
{
    if (!fixture) fixture = std::make_unique<TFixture>();
    return *fixture;
}

void Reset(TMessageView& view)
{
    view.Clear();
    Painted(view);
}

// 1,000 messages appended in one go (a burst of arrivals handled in one turn of the
// event loop): the view inserts them as one fragment.
void BM_Append1000Received_OneTurn(benchmark::State& state)
{
    TFixture& f = Fixture();
    QList<TMessageInput> rows;
    for (int i = 0; i < 1000; ++i) rows << Received(i);
    double cpu = 0;
    for (auto _ : state) {
        const double before = ProcessCpuMs();
        for (const TMessageInput& m : rows) f.view.AppendMessage(m);
        if (Painted(f.view) <= 0 || f.view.document()->blockCount() < 2000) state.SkipWithError("messages missing");
        cpu += ProcessCpuMs() - before;
        state.PauseTiming();
        Reset(f.view);
        state.ResumeTiming();
    }
    state.counters["messages/s"] = benchmark::Counter(1000.0 * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["cpu_ms"] = cpu / double(state.iterations());
    state.counters["goal_wall_ms"] = 150;
    state.counters["rss_before_view_MiB"] = f.rssBeforeView / 1024.0;
    state.counters["rss_after_view_MiB"] = f.rssAfterView / 1024.0;
}
BENCHMARK(BM_Append1000Received_OneTurn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// 1,000 messages, each arriving in its own turn of the event loop (each is its own
// insertion).
void BM_Append1000Received_EachTurn(benchmark::State& state)
{
    TFixture& f = Fixture();
    QList<TMessageInput> rows;
    for (int i = 0; i < 1000; ++i) rows << Received(i);
    for (auto _ : state) {
        for (const TMessageInput& m : rows) {
            f.view.AppendMessage(m);
            QCoreApplication::processEvents();
        }
        if (Painted(f.view) <= 0 || f.view.document()->blockCount() < 2000) state.SkipWithError("messages missing");
        state.PauseTiming();
        Reset(f.view);
        state.ResumeTiming();
    }
    state.counters["messages/s"] = benchmark::Counter(1000.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Append1000Received_EachTurn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// A history page: clear the view and append 30 stored rows in local mode, one in
// five with a picture from the local folders, until the page has them and laid
// them out and painted.
void BM_HistoryPage30(benchmark::State& state)
{
    TFixture& f = Fixture();
    QList<TMessageInput> rows;
    for (int i = 0; i < 30; ++i) {
        TMessageInput m = Received(i);
        m.Local = true;
        m.Received = i % 2 == 0;
        if (i % 5 == 0) m.ChatText += Ref("C:\\pics\\p.png");
        rows << m;
    }
    for (auto _ : state) {
        f.view.Clear();
        for (const TMessageInput& m : rows) f.view.AppendMessage(m);
        if (Painted(f.view) <= 0) state.SkipWithError("nothing laid out");
    }
}
BENCHMARK(BM_HistoryPage30)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

// 30 messages with 20 animated emoticons: processor time per second of the whole
// program while the view shows them, while it is scrolled away from them, and
// while it is hidden (as when its window is minimised).
void BM_AnimatedEmoticonsCpu(benchmark::State& state)
{
    TFixture& f = Fixture();
    static const char* const kAnimated[] = {"39", "40", "43", "67", "93", "94", "96", "97", "104", "105"};
    for (auto _ : state) {
        f.view.Clear();
        for (int i = 0; i < 30; ++i) {
            TMessageInput m = Received(i);
            m.ChatText = UnicodeToGbk(QStringLiteral("第%1条").arg(i));
            if (i >= 10) m.ChatText += Ref(kAnimated[i % 10]);
            f.view.AppendMessage(m);
        }
        Painted(f.view);
        const double shown = CpuDuring(1000);
        f.view.verticalScrollBar()->setValue(0);
        for (int i = 0; i < 60; ++i) f.view.AppendMessage(Received(i));
        f.view.Settle();
        f.view.verticalScrollBar()->setValue(0);
        const double scrolledAway = CpuDuring(1000);
        f.view.hide();
        const double hidden = CpuDuring(1000);
        f.view.show();
        state.counters["animated_pictures"] = f.view.AnimatedPictureCount();
        state.counters["cpu_ms_per_s_shown"] = shown;
        state.counters["cpu_ms_per_s_scrolled_away"] = scrolledAway;
        state.counters["cpu_ms_per_s_hidden"] = hidden;
    }
    Reset(f.view);
}
BENCHMARK(BM_AnimatedEmoticonsCpu)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InitAssets();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fixture.reset();
    return 0;
}
