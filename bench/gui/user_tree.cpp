// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's user tree (offscreen unless a display is set; the copy binds
// 127.255.255.81 and announces nothing): 1,000 colleagues in 20 departments
// arriving in one turn of the event loop, then 1,000 more, each time until the
// tree lists them all and has painted. Wall and processor time per thousand; the
// second thousand shows whether the work per arrival grows with the list.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <ctime>
#include <memory>

#include "base/app/Assets.h"
#include "base/app/TQemCore.h"
#include "base/protocol/Records.h"
#include "base/text/Gbk.h"
#include "gui/main/TUserTree.h"
#include "gui/main/TfrmAO.h"

using namespace qem;

namespace {

double ProcessCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

// Counts the paints of the tree once it lists `users` colleagues.
class TPaintWatch : public QObject {
public:
    TPaintWatch(TUserTree* tree, int users) : tree_(tree), users_(users)
    {
        tree->viewport()->installEventFilter(this);
        tree->viewport()->update();
    }
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && tree_->UserItems().size() >= users_) painted = true;
        return false;
    }

private:
    TUserTree* tree_;
    int users_;
};

struct TFixture {
    QTemporaryDir home;
    std::unique_ptr<TQemCore> core;
    std::unique_ptr<TfrmAO> window;
    int added = 0;

    TFixture()
    {
        TQemOptions options;
        options.Home = home.path();
        options.Ip = QStringLiteral("127.255.255.81");
        options.UserKey = "0A0000000081";
        options.Name = QStringLiteral("李明");
        options.UdpPort = 24321;
        options.FilePort = 24322;
        options.PicPort = 24323;
        options.Presence = false;
        core = std::make_unique<TQemCore>(options);
        QString error;
        if (!core->Start(&error)) qFatal("user_tree: %s", qPrintable(error));
        window = std::make_unique<TfrmAO>(*core);
        window->show();
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    void Arrive(int n)
    {
        for (int i = 0; i < n; ++i, ++added) {
            TUserInfo info;
            info.UserMac = QByteArray("0C") + QByteArray::number(1000000000 + added);
            info.UserName = UnicodeToGbk(QStringLiteral("同事%1").arg(added));
            info.UserIp =
                QByteArray("10.1.") + QByteArray::number(added / 250) + '.' + QByteArray::number(added % 250 + 1);
            info.UserHead = QByteArray::number(added % 20 + 1);
            info.UserPcName = "PC-" + QByteArray::number(added);
            info.UserGroup = UnicodeToGbk(QStringLiteral("部门%1").arg(added % 20));
            info.UserStatus = 1;
            core->Presence().AddOrUpdateUser(info);
        }
    }
};

std::unique_ptr<TFixture> fixture;

void BM_ThousandArrivals(benchmark::State& state)
{
    if (!fixture) fixture = std::make_unique<TFixture>();
    TFixture& f = *fixture;
    for (auto _ : state) {
        const double cpu = ProcessCpuMs();
        QElapsedTimer clock;
        clock.start();
        f.Arrive(1000);
        TPaintWatch watch(f.window->UserTree(), f.added);
        while (!watch.painted && clock.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        if (!watch.painted) state.SkipWithError("the tree never listed them all");
        state.counters["cpu_ms"] = ProcessCpuMs() - cpu;
        state.counters["listed"] = double(f.window->UserTree()->UserItems().size());
    }
}
// One thousand into an empty list, then one thousand more beside them.
BENCHMARK(BM_ThousandArrivals)
    ->Name("ThousandArrivals/Empty")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(BM_ThousandArrivals)
    ->Name("ThousandArrivals/Beside1000")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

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
