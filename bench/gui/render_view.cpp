// The conversation view under a real web engine (offscreen unless a display is
// set): appending 1,000 received messages to an open view, and showing a history
// page of 30 rows. Each time runs until the page's script has answered a round
// trip queued after the appends, i.e. until the messages are in the document.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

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

// Waits for a round trip through the page's script.
QVariant RoundTrip(TMessageView& view, const QString& script = QStringLiteral("document.body.children.length"))
{
    auto result = std::make_shared<std::pair<bool, QVariant>>(false, QVariant());
    view.runScript(script, [result](const QVariant& v) { *result = {true, v}; });
    Spin([&] { return result->first; });
    return result->second;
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
    long rssBeforeEngine = 0;
    long rssAfterEngine = 0;

    TFixture()
    {
        SetViewProgramFolder(home.path());
        QDir().mkpath(home.filePath("QemData/SendFace"));
        QDir().mkpath(home.filePath("QemData/ReceiveFace"));
        QImage picture(160, 90, QImage::Format_RGB32);
        picture.fill(QColor(0x3B, 0x78, 0xC8));
        picture.save(home.filePath("QemData/SendFace/p.png"));
        picture.save(home.filePath("QemData/ReceiveFace/p.png"));
        view.resize(560, 480);
        rssBeforeEngine = RssKiB();
        view.show();
        Spin([&] { return view.isLoaded(); });
        RoundTrip(view);
        rssAfterEngine = RssKiB();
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
    RoundTrip(view);
}

// 1,000 messages appended in one go (a burst of arrivals handled in one turn of the
// event loop): the view sends them to the page as one script.
void BM_Append1000Received_OneTurn(benchmark::State& state)
{
    TFixture& f = Fixture();
    QList<TMessageInput> rows;
    for (int i = 0; i < 1000; ++i) rows << Received(i);
    for (auto _ : state) {
        for (const TMessageInput& m : rows) f.view.AppendMessage(m);
        const int children = RoundTrip(f.view).toInt();
        if (children != 2000) state.SkipWithError("messages missing");
        state.PauseTiming();
        Reset(f.view);
        state.ResumeTiming();
    }
    state.counters["messages/s"] = benchmark::Counter(1000.0 * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["main_rss_before_engine_MiB"] = f.rssBeforeEngine / 1024.0;
    state.counters["main_rss_after_engine_MiB"] = f.rssAfterEngine / 1024.0;
}
BENCHMARK(BM_Append1000Received_OneTurn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// 1,000 messages, each arriving in its own turn of the event loop (each is its own
// script call into the page).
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
        const int children = RoundTrip(f.view).toInt();
        if (children != 2000) state.SkipWithError("messages missing");
        state.PauseTiming();
        Reset(f.view);
        state.ResumeTiming();
    }
    state.counters["messages/s"] = benchmark::Counter(1000.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Append1000Received_EachTurn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// A history page: clear the view and append 30 stored rows in local mode, one in
// five with a picture from the local folders, until the page has them and laid
// them out (the round trip reads the document's height).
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
        const int height = RoundTrip(f.view, QStringLiteral("document.scrollingElement.scrollHeight")).toInt();
        if (height <= 0) state.SkipWithError("nothing laid out");
    }
}
BENCHMARK(BM_HistoryPage30)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    RegisterViewScheme();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fixture.reset();
    return 0;
}
