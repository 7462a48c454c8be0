// SPDX-License-Identifier: GPL-3.0-or-later
// Remote assistance with a 1920x1080 screen shared: two processes, each with its
// own Xvfb. This one is the sharing side (a busy desktop on its screen, captured
// and sent twice a second through the platform's screen grab); the child it starts
// is the viewing side (the remote assistance window, maximised, showing every
// frame). Both copies bind 127.255.255.81/.82 on ports 27111-27113.
//
// Prints: frames per second shown, capture-to-shown latency (mean, max; the
// capture time is taken before the grab, the shown time after the viewer decoded
// and painted), bytes per frame (bitmap and packed), and the processor time of
// both sides as a share of one core. Needs Xvfb; exits 0 with a note without it.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include "base/app/TQemCore.h"
#include "base/net/PicDatagram.h"
#include "base/remote/TRemoteAssist.h"
#include "gui/chat/TChatWindows.h"
#include "gui/remote/TFrmShowRemote.h"
#include "gui/remote/TRemoteAssistWindows.h"
#include "gui/remote/TfrmLongControl.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

using namespace qem;

namespace {

// Length in seconds of the measured stretch on the sharing side.
constexpr int kSeconds = 10;
const QString kIpShare = QStringLiteral("127.255.255.81");
const QString kIpView = QStringLiteral("127.255.255.82");
const QByteArray kKeyShare = "0E0000000081";
const QByteArray kKeyView = "0E0000000082";

// Steady-clock microseconds; the sharer subtracts its capture times from the viewer's shown times,
// which works because both processes run on the same machine and read the same clock.
qint64 NowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// User plus system processor time of this process, e.g. 1 s + 2 s with 250,000 + 250,000 µs gives
// 3.5.
double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// An Xvfb of the given size on a display it picks; DISPLAY is set to it.
bool StartXvfb(QProcess& xvfb)
{
    // With -displayfd 1 Xvfb chooses a free display and writes its number and a newline to
    // standard output, read below.
    xvfb.setProgram(QStringLiteral("Xvfb"));
    xvfb.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                       QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1920x1080x24")});
    xvfb.setStandardErrorFile(QProcess::nullDevice());
    xvfb.start();
    if (!xvfb.waitForStarted(10000)) return false;
    QByteArray out;
    // Reads output until a whole line has come; no start within 10 s or no line within 20 s gives
    // false.
    while (!out.contains('\n')) {
        if (!xvfb.waitForReadyRead(20000)) return false;
        out += xvfb.readAllStandardOutput();
    }
    // The number is turned into a display name, e.g. output "99\n" sets DISPLAY to ":99".
    qputenv("DISPLAY", ":" + out.trimmed());
    return true;
}

// Both sides use the same three ports and differ only in address, key and name.
TQemOptions Options(const QString& home, const QString& ip, const QByteArray& key, const char* name)
{
    TQemOptions o;
    o.Home = home;
    o.Ip = ip;
    o.UserKey = key;
    o.Name = QString::fromUtf8(name);
    o.UdpPort = 27111;
    o.FilePort = 27112;
    o.PicPort = 27113;
    return o;
}

// Like the other benches' Spin, but with a limit in ms that the caller can set.
void Spin(const std::function<bool()>& done, int ms = 30000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// A working desktop: wallpaper, windows of text, a spreadsheet grid, a task bar.
QImage BusyDesktop(const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient wallpaper(0, 0, 0, size.height());
    wallpaper.setColorAt(0, QColor(0x1C, 0x4E, 0x80));
    wallpaper.setColorAt(1, QColor(0x6A, 0x9F, 0xD4));
    p.fillRect(image.rect(), wallpaper);
    const QString words = QStringLiteral("月度报表 客户名单 会议纪要 Quarterly figures, invoices and the plan for next week ");
    for (int w = 0; w < 4; ++w) {
        const QRect r(80 + w * 380, 60 + w * 140, 900, 600);
        p.fillRect(r, QColor(0xF0, 0xF0, 0xF0));
        p.fillRect(r.adjusted(0, 0, 0, -r.height() + 28), QColor(0x33, 0x66, 0x99));
        p.setPen(Qt::black);
        for (int line = 0; line < 34; ++line)
            p.drawText(r.left() + 10, r.top() + 46 + line * 16, words.repeated(2).mid((line * 7 + w * 3) % 40, 70));
        // Only the third window gets vertical lines every 80 px, the spreadsheet grid.
        if (w == 2)
            for (int x = r.left(); x < r.right(); x += 80) p.drawLine(x, r.top() + 30, x, r.bottom());
    }
    // A 40-pixel dark strip along the bottom edge serves as the task bar.
    p.fillRect(0, size.height() - 40, size.width(), 40, QColor(0x20, 0x20, 0x28));
    return image;
}

// The viewing side, run as the child process: it accepts the request without asking, records the
// moment of each shown frame and prints what the sharer parses once viewing ends.
int RunViewer(const QString& home)
{
    TQemCore core(Options(home, kIpView, kKeyView, "看"));
    QString error;
    if (!core.Start(&error)) return 1;
    TChatWindows chats(core);
    TRemoteAssistWindows remote(core, chats);
    // Ask always says yes and Notice shows nothing, so no dialog can block the run.
    remote.Ask = [](QWidget*, const QString&) { return true; };
    remote.Notice = [](QWidget*, const QString&) {};
    std::vector<qint64> shown;
    double cpuStart = -1;
    QObject::connect(remote.ControlWindow().Viewer(), &TFrmShowRemote::frameShown, [&] {
        if (cpuStart < 0) cpuStart = CpuSeconds();
        shown.push_back(NowUs());
    });
    bool ended = false;
    QObject::connect(core.Remote(), &TRemoteAssist::viewingEnded, [&] { ended = true; });
    Spin([&] { return ended; }, (kSeconds + 60) * 1000);
    // Processor time counts from the first shown frame; if none was shown cpuStart is still -1,
    // max turns it into 0 and the whole process's time is printed.
    const double cpu = CpuSeconds() - std::max(0.0, cpuStart);
    std::printf("viewer cpu %.3f\n", cpu);
    for (qint64 t : shown) std::printf("shown %lld\n", static_cast<long long>(t));
    std::fflush(stdout);
    return 0;
}

int RunSharer(const char* self)
{
    QProcess viewDisplay, shareDisplay;
    // The first Xvfb is the viewer's display; its DISPLAY must be saved before the second start
    // overwrites the variable.
    if (!StartXvfb(viewDisplay)) {
        std::printf("remote_share: no Xvfb, nothing measured\n");
        return 0;
    }
    const QByteArray viewerDisplay = qgetenv("DISPLAY");
    // If the second Xvfb cannot start, nothing is measured and the run still exits 0.
    if (!StartXvfb(shareDisplay)) return 0;
    QTemporaryDir homes;
    QProcess viewer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(viewerDisplay));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    viewer.setProcessEnvironment(env);
    viewer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Starts this same program with --viewer and its own home folder, on the first display with
    // the xcb platform.
    viewer.start(QString::fromLocal8Bit(self), {QStringLiteral("--viewer"), homes.filePath(QStringLiteral("view"))});
    if (!viewer.waitForStarted(10000)) return 1;

    // Set before QApplication exists, so this process draws on the second display, the one DISPLAY
    // now names.
    qputenv("QT_QPA_PLATFORM", "xcb");
    int argc = 1;
    char* argv[] = {const_cast<char*>(self), nullptr};
    QApplication app(argc, argv);
    QLabel desk;
    desk.setWindowFlag(Qt::FramelessWindowHint);
    // The desktop image is sized and placed to cover the whole primary screen, so the screen grab
    // sees it.
    desk.setPixmap(QPixmap::fromImage(BusyDesktop(QGuiApplication::primaryScreen()->size())));
    desk.setGeometry(QGuiApplication::primaryScreen()->geometry());
    desk.show();

    TQemCore core(Options(homes.filePath(QStringLiteral("share")), kIpShare, kKeyShare, "享"));
    QString error;
    if (!core.Start(&error)) return 1;
    TRemoteAssist* remote = core.Remote();
    std::vector<qint64> captured;
    std::vector<double> grabMs;
    qint64 bitmapBytes = 0, packedBytes = 0;
    // Replaces the capture hook: each grab's start time and duration are recorded, and the first
    // frame is also packed once to measure bitmap and packed sizes.
    remote->CaptureFrame = [&] {
        captured.push_back(NowUs());
        QElapsedTimer t;
        t.start();
        QByteArray frame = CaptureScreenFrame();
        grabMs.push_back(double(t.nsecsElapsed()) / 1e6);
        if (!packedBytes) {
            QByteArray packed;
            TPicHead head;
            head.PicKind = PicKindDesktop;
            // If packing fails, packedBytes stays 0 and the next frame tries again.
            if (PackPicture(BuildPicture(head, frame), PicPackingZlib, packed)) packedBytes = packed.size();
            bitmapBytes = frame.size();
        }
        return frame;
    };
    // Waits until the viewer has become known to this core, since assistance can only be asked of
    // a known user.
    Spin([&] { return core.Users().Find(kKeyView) != nullptr; });
    if (remote->AskAssistance(kKeyView) != TRemoteAssist::TAsk::Sent) return 1;
    // Measuring starts once sharing is on, so the time before the viewer accepted is not counted.
    Spin([&] { return remote->Sharing(); });
    const double cpu0 = CpuSeconds();
    QElapsedTimer wall;
    wall.start();
    // The condition is never true, so this just runs the event loop for kSeconds while frames are
    // captured and sent.
    Spin([] { return false; }, kSeconds * 1000);
    const double cpu = CpuSeconds() - cpu0;
    const double seconds = double(wall.elapsed()) / 1000.0;
    // Cancelling ends viewing on the other side, which makes the viewer print its results and
    // exit.
    remote->CancelAssistance();
    viewer.waitForFinished(60000);

    std::vector<qint64> shown;
    double viewerCpu = 0;
    // Reads the viewer's "shown" times and its "viewer cpu" line from its output.
    for (const QByteArray& line : viewer.readAllStandardOutput().split('\n')) {
        if (line.startsWith("shown ")) shown.push_back(line.mid(6).toLongLong());
        else if (line.startsWith("viewer cpu ")) viewerCpu = line.mid(11).toDouble();
    }
    std::vector<double> latency;
    // Frames are paired by index up to the shorter list, so a lost frame shifts every later pair;
    // e.g. captured at 1,000,000 µs and shown at 1,085,000 µs gives 85.0 ms.
    for (size_t i = 0; i < shown.size() && i < captured.size(); ++i) latency.push_back(double(shown[i] - captured[i]) / 1000.0);
    const double mean = latency.empty() ? 0 : std::accumulate(latency.begin(), latency.end(), 0.0) / double(latency.size());
    const double worst = latency.empty() ? 0 : *std::max_element(latency.begin(), latency.end());
    const double grabMean = grabMs.empty() ? 0 : std::accumulate(grabMs.begin(), grabMs.end(), 0.0) / double(grabMs.size());
    // Rate uses intervals between shown frames: 21 frames spanning 10 s give 20 / 10 = 2.0 per
    // second.
    const double shownSpan = shown.size() > 1 ? double(shown.back() - shown.front()) / 1e6 : 0;
    std::printf("remote_share 1920x1080: %zu frames captured, %zu shown\n", captured.size(), shown.size());
    std::printf("  frames per second shown     %.2f (goal 2)\n", shownSpan > 0 ? double(shown.size() - 1) / shownSpan : 0.0);
    std::printf("  capture to shown latency    mean %.1f ms, max %.1f ms\n", mean, worst);
    std::printf("  grab + 8-bit encoding       mean %.1f ms per frame\n", grabMean);
    std::printf("  bytes per frame             %lld bitmap, %lld packed (%.1f%%)\n", static_cast<long long>(bitmapBytes),
                static_cast<long long>(packedBytes), bitmapBytes ? 100.0 * double(packedBytes) / double(bitmapBytes) : 0.0);
    // Share of one core: 0.8 s of processor time over 10 s gives 8.0%; the viewer's time is
    // divided by this side's wall time too.
    std::printf("  cpu, sharing side           %.1f%% of one core\n", 100.0 * cpu / seconds);
    std::printf("  cpu, viewing side           %.1f%% of one core\n", 100.0 * viewerCpu / seconds);
    for (QProcess* x : {&viewDisplay, &shareDisplay}) {
        x->terminate();
        x->waitForFinished(10000);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Run as a child with --viewer and a home folder, it is the viewing side.
    if (argc >= 3 && std::strcmp(argv[1], "--viewer") == 0) {
        QApplication app(argc, argv);
        return RunViewer(QString::fromLocal8Bit(argv[2]));
    }
    return RunSharer(argv[0]);   // other arguments (benchmark options) are ignored
}
