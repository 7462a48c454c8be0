// SPDX-License-Identifier: GPL-3.0-or-later
// The picture stream with a full-screen desktop frame: 1920x1080, 8 bits per pixel,
// drawn like a working desktop (wallpaper, icons, task bar, overlapping windows
// with text, a spreadsheet grid, a code editor and a photo).
//
// - PackFrame / OpenFrame: the codec alone (fastest zlib level; reassembly and inflate).
// - LoopbackFrame: one frame from 127.0.0.2 to 127.0.0.3 until pictureReceived ran on the UI
//   thread: the latency of one frame, fragments paced 10 ms apart as on the wire.
// - LoopbackStream: frames queued back to back: frames per second the stream carries.
#include "base/net/PicDatagram.h"
#include "base/net/TUdpPicObject.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

using namespace qem;

namespace {

// With one byte per pixel the frame holds 1920 * 1080 = 2,073,600 bytes of pixels, and since 1920
// is a multiple of 4 the bitmap rows need no padding.
constexpr int Width = 1920;
constexpr int Height = 1080;

// A 256-colour palette: 6x6x6 colour cube, then 40 greys.
quint8 rgb(int r, int g, int b) { return quint8(r * 36 + g * 6 + b); }   // 0..5 each
// Grey indices follow the 216 cube colours, so levels 0..39 map to palette entries 216..255.
quint8 grey(int level) { return quint8(216 + level); }                   // 0..39

// An 8-bit palette-indexed image stored row-major, top row first; drawing calls clip to the frame
// and bitmapFile turns it into a BMP file.
class Canvas {
public:
    Canvas() : pixels_(Width * Height, 0) {}

    // Clipped to the frame, so a negative origin or a size past the edge paints only the visible
    // part; a zero or negative width or height paints nothing.
    void fill(int x, int y, int w, int h, quint8 c)
    {
        for (int j = std::max(0, y); j < std::min(Height, y + h); ++j)
            for (int i = std::max(0, x); i < std::min(Width, x + w); ++i) pixels_[size_t(j * Width + i)] = c;
    }
    void put(int x, int y, quint8 c)
    {
        // Pixels outside the frame are dropped, which lets glyphs and shadows run over the edge.
        if (x >= 0 && y >= 0 && x < Width && y < Height) pixels_[size_t(y * Width + x)] = c;
    }
    // No bounds check: callers must pass coordinates inside the frame.
    quint8 at(int x, int y) const { return pixels_[size_t(y * Width + x)]; }

    // Lines of text-like glyphs (a fixed 6x9 glyph set, words of 2-9 letters, ragged
    // right margin), the way a screen full of text looks to a compressor.
    void text(int x, int y, int w, int h, quint8 ink, quint32 seed, int lineHeight = 15)
    {
        // The same seed always yields the same lines, so every run draws an identical frame and
        // packed sizes stay comparable; next drops the low 8 bits of each step.
        quint32 r = seed;
        auto next = [&] { r = r * 1664525u + 1013904223u; return r >> 8; };
        // A line is drawn only if its 9-pixel glyph height fits in the box: h = 12 gives one line
        // at y, h = 30 gives two (y and y + 15).
        for (int line = y; line + 9 <= y + h; line += lineHeight) {
            // Indent of 0, 12 or 24 pixels.
            int cx = x + int(next() % 3) * 12;   // some indented lines
            // The right margin is pulled in by up to w/3 pixels; the +1 keeps the modulus nonzero
            // when w < 3.
            const int right = x + w - int(next() % (w / 3 + 1));
            // Each glyph takes 7 pixels (6 wide plus one gap), and each word is followed by
            // another 7-pixel gap.
            while (cx + 6 < right) {
                const int letters = 2 + int(next() % 8);
                for (int l = 0; l < letters && cx + 6 < right; ++l, cx += 7) glyph(cx, line, int(next() % 64), ink);
                cx += 7;
            }
        }
    }

    // Layout: 14-byte file header, 40-byte info header, 256 four-byte palette entries, then the
    // pixel rows.
    QByteArray bitmapFile() const
    {
        // Rows are padded to a multiple of 4 bytes; for 1920 the stride is 1920.
        const int stride = (Width + 3) & ~3;
        // 14 + 40 + 1024 = 1078 bytes precede the first pixel.
        const int offset = 14 + 40 + 256 * 4;
        // Zero-filled, so the header fields not written below, compression among them, stay 0,
        // which means uncompressed.
        QByteArray bmp(offset + stride * Height, '\0');
        char* p = bmp.data();
        p[0] = 'B';
        p[1] = 'M';
        // File size: 1078 + 2,073,600 = 2,074,678 bytes.
        qToLittleEndian<quint32>(quint32(bmp.size()), p + 2);
        qToLittleEndian<quint32>(quint32(offset), p + 10);
        qToLittleEndian<quint32>(40, p + 14);
        qToLittleEndian<qint32>(Width, p + 18);
        // A positive height marks a bottom-up bitmap, matching the row order written below.
        qToLittleEndian<qint32>(Height, p + 22);
        qToLittleEndian<quint16>(1, p + 26);
        qToLittleEndian<quint16>(8, p + 28);
        qToLittleEndian<quint32>(quint32(stride * Height), p + 34);
        // Colours used: all 256 palette entries.
        qToLittleEndian<quint32>(256, p + 46);
        for (int i = 0; i < 256; ++i) {
            // Palette entries are stored blue, green, red, reserved.
            quint8* e = reinterpret_cast<quint8*>(p + 54 + i * 4);
            if (i < 216) {
                // Index = r*36 + g*6 + b as in rgb(), so i % 6 is blue, i / 6 % 6 green and i / 36
                // red; each level 0..5 is scaled by 51 to 0..255.
                e[0] = quint8((i % 6) * 51);
                e[1] = quint8((i / 6 % 6) * 51);
                e[2] = quint8((i / 36) * 51);
            } else {
                // Level 39 gives 255, level 0 gives 0.
                e[0] = e[1] = e[2] = quint8((i - 216) * 255 / 39);
            }
        }
        // Canvas row 0 is written as the file's last row.
        for (int y = 0; y < Height; ++y)   // bottom-up rows
            std::memcpy(p + offset + (Height - 1 - y) * stride, pixels_.data() + y * Width, Width);
        return bmp;
    }

private:
    // Draws one 6x9 glyph: bit i of a row byte set means a pixel at x + i.
    void glyph(int x, int y, int index, quint8 ink)
    {
        // Built once on first use from a fixed seed, so each of the 64 glyphs is the same in every
        // run.
        static const auto font = [] {
            std::array<std::array<quint8, 9>, 64> f{};
            quint32 r = 12345;
            for (auto& g : f)
                for (auto& row : g) {
                    r = r * 1103515245u + 12345u;
                    row = quint8((r >> 16) & 0x3F) & quint8((r >> 22) | 0x21);
                }
            return f;
        }();
        for (int j = 0; j < 9; ++j)
            for (int i = 0; i < 6; ++i)
                if (font[size_t(index)][size_t(j)] >> i & 1) put(x + i, y + j, ink);
    }

    std::vector<quint8> pixels_;
};

// Paints back to front: wallpaper, icons, task bar, then the windows in order, each later window
// covering the earlier ones.
QByteArray desktopFrame()
{
    Canvas c;
    // Wallpaper: a vertical blue gradient in bands.
    for (int y = 0; y < Height; ++y) c.fill(0, y, Width, 1, rgb(0, 1 + y * 3 / Height, 2 + y * 3 / Height));
    // Desktop icons with their names.
    for (int i = 0; i < 8; ++i) {
        // Icons 100 pixels apart from y = 20, so the eighth starts at y = 720.
        const int y = 20 + i * 100;
        c.fill(36, y, 48, 48, rgb(i % 6, (i * 2) % 6, 5 - i % 6));
        c.fill(44, y + 8, 32, 8, grey(39));
        c.text(20, y + 56, 80, 30, grey(39), 100 + quint32(i));
    }
    // Task bar with buttons and a clock.
    c.fill(0, Height - 40, Width, 40, grey(6));
    // Buttons 160 wide at a 170-pixel pitch leave 10-pixel gaps; the seventh ends at x = 1180.
    for (int i = 0; i < 7; ++i) {
        c.fill(60 + i * 170, Height - 36, 160, 32, grey(12));
        c.fill(66 + i * 170, Height - 30, 20, 20, rgb(5, i % 6, 1));
        c.text(92 + i * 170, Height - 28, 120, 12, grey(39), 200 + quint32(i));
    }
    c.text(Width - 90, Height - 28, 80, 12, grey(39), 300);

    // Shadow offset by 6, frame, a 28-row title bar gradient, title text, three title buttons (the
    // rightmost reddish), and a body inset by 4 from y + 32.
    auto window = [&](int x, int y, int w, int h, quint8 body, quint32 seed) {
        c.fill(x + 6, y + 6, w, h, grey(2));                   // shadow
        c.fill(x, y, w, h, grey(28));                          // frame
        for (int j = 0; j < 28; ++j) c.fill(x, y + j, w, 1, rgb(0, 1 + j / 10, 3 + j / 14));   // title bar
        c.text(x + 10, y + 9, w / 2, 12, grey(39), seed);
        for (int k = 0; k < 3; ++k) c.fill(x + w - 26 - k * 26, y + 5, 20, 18, k == 0 ? rgb(4, 1, 1) : grey(30));
        c.fill(x + 4, y + 32, w - 8, h - 36, body);
    };

    // A word processor.
    window(160, 60, 900, 700, grey(39), 1);
    // Toolbar strip with 16 buttons across the top of the word processor's body.
    c.fill(164, 92, 892, 30, grey(34));
    for (int i = 0; i < 16; ++i) c.fill(170 + i * 28, 96, 22, 22, rgb(i % 6, 2, 5 - i % 6));
    c.text(200, 140, 820, 600, grey(0), 2, 16);
    // A spreadsheet.
    window(700, 300, 1000, 560, grey(39), 3);
    // Grid lines every 90 pixels across and every 20 down, inside the spreadsheet body.
    for (int x = 704; x < 1696; x += 90) c.fill(x, 332, 1, 524, grey(30));
    for (int y = 356; y < 856; y += 20) c.fill(704, y, 992, 1, grey(30));
    c.fill(704, 332, 992, 24, grey(34));
    // Cells where row * 7 + col * 3 is a multiple of 5 stay empty, about one in five per row.
    for (int row = 0; row < 25; ++row)
        for (int col = 0; col < 11; ++col)
            if ((row * 7 + col * 3) % 5) c.text(710 + col * 90, 360 + row * 20, 70, 12, grey(0), 1000 + quint32(row * 11 + col));
    // A code editor on a dark background with coloured text.
    window(1200, 80, 680, 520, grey(4), 4);
    for (int i = 0; i < 28; ++i) {
        const quint8 inks[] = {rgb(5, 5, 2), rgb(2, 4, 5), rgb(5, 2, 4), grey(36), rgb(2, 5, 2)};
        c.text(1216 + (i % 5) * 16, 118 + i * 17, 600 - (i % 5) * 16, 12, inks[i % 5], 2000 + quint32(i), 17);
    }
    // A photo in an image viewer: smooth shading with fine noise.
    window(260, 640, 520, 380, grey(20), 5);
    // Red rises with x, green with y, blue is fixed; the two-bit noise n adds one to red when 3
    // and to green when 2, clamped at 5.
    quint32 r = 77;
    for (int y = 676; y < 1016; ++y)
        for (int x = 268; x < 772; ++x) {
            r = r * 1664525u + 1013904223u;
            const int n = int(r >> 30);   // 0..3
            c.put(x, y, rgb(std::min(5, (x - 268) * 5 / 504 + (n == 3)), std::min(5, (y - 676) * 4 / 340 + (n == 2)), 2));
        }
    return c.bitmapFile();
}

// Built once on first call and shared by every benchmark and by the receive check in Pair.
const QByteArray& frame()
{
    static const QByteArray f = desktopFrame();
    return f;
}

TPicHead frameHead()
{
    TPicHead head;
    head.PicKind = PicKindDesktop;
    head.PicKey = "00E04C0A0B0C";
    return head;
}

// Only PackPicture is timed; BuildPicture runs once before the loop and packed is reused across
// iterations.
void PackFrame(benchmark::State& state)
{
    const QByteArray picture = BuildPicture(frameHead(), frame());
    QByteArray packed;
    for (auto _ : state) {
        PackPicture(picture, PicPackingZlib, packed);
        benchmark::DoNotOptimize(packed.data());
    }
    state.counters["frame_bytes"] = double(picture.size());
    state.counters["packed_bytes"] = double(packed.size());
    state.counters["fragments"] = PicFragmentCount(packed.size());
    // Counts the unpacked picture, so the reported rate is input throughput.
    state.SetBytesProcessed(int64_t(state.iterations()) * picture.size());
}
BENCHMARK(PackFrame)->Unit(benchmark::kMillisecond);

// Datagrams are built once; each iteration starts from an empty reassembly table, so every pass
// reassembles and inflates the whole frame.
void OpenFrame(benchmark::State& state)
{
    QByteArray packed;
    PackPicture(BuildPicture(frameHead(), frame()), PicPackingZlib, packed);
    const QList<QByteArray> datagrams = BuildPicDatagrams(packed, PicChannel, 0, PicPackingZlib, 1);
    for (auto _ : state) {
        TPicReassembly table;
        TReceivedPicture picture;
        for (const QByteArray& d : datagrams) ReceivePicDatagram(table, "127.0.0.2,21113", d, 0, picture);
        // A length other than the BMP's means the frame was not put back together.
        if (picture.Data.size() != frame().size()) state.SkipWithError("frame not reassembled");
    }
}
BENCHMARK(OpenFrame)->Unit(benchmark::kMillisecond);

// Two objects on loopback; this thread is their UI thread.
struct Pair {
    TUdpPicObject a{QStringLiteral("127.0.0.2"), 0};
    TUdpPicObject b{QStringLiteral("127.0.0.3"), 0};
    quint64 received = 0;
    // Summed arrival-minus-send times, divided by received at the end.
    qint64 latencyNs = 0;          // sum over received frames
    QElapsedTimer clock;
    // Send timestamps; the n-th arrival is paired with the n-th send.
    std::vector<qint64> sentAt;

    bool open()
    {
        clock.start();
        // b is the context object, so the handler runs from this thread's event loop inside
        // waitFor.
        QObject::connect(&b, &TUdpPicObject::pictureReceived, &b,
                         [this](qint32, quint8, const QByteArray& data, const TPicHead&, const QString&) {
                             // Only full-size frames with a recorded send time add latency, but
                             // every arrival advances received.
                             if (data.size() == frame().size() && received < sentAt.size())
                                 latencyNs += clock.nsecsElapsed() - sentAt[received];
                             ++received;
                         });
        return a.SetActive(true) && b.SetActive(true);
    }
    void send(qint32 msgNo)
    {
        sentAt.push_back(clock.nsecsElapsed());
        // The timestamp precedes SendPicture, so latency includes packing and the paced sending.
        a.SendPicture(QStringLiteral("127.0.0.3"), b.LocalPort(), PicChannel, 0, PicPackingZlib, msgNo, frameHead(), frame());
    }
    bool waitFor(quint64 count)
    {
        // Gives up 30 s after the call; WaitForMoreEvents blocks until a datagram or the timer
        // arrives instead of spinning.
        bool expired = false;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [&] { expired = true; });
        timer.start(30000);
        while (received < count && !expired) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return received >= count;
    }
};

void LoopbackFrame(benchmark::State& state)
{
    Pair pair;
    if (!pair.open()) return state.SkipWithError("cannot bind 127.0.0.2 / 127.0.0.3");
    qint32 msgNo = 0;
    for (auto _ : state) {
        pair.send(++msgNo);
        // msgNo doubles as the cumulative count of frames expected.
        if (!pair.waitFor(quint64(msgNo))) return state.SkipWithError("frame lost");
    }
    state.counters["latency_ms"] = double(pair.latencyNs) / 1e6 / double(pair.received);
    // kIsRate divides by elapsed time, giving frames per second.
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(LoopbackFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// Each iteration queues a burst of state.range(0) frames (10 here) and waits for the running
// total; three iterations send 30 frames.
void LoopbackStream(benchmark::State& state)
{
    Pair pair;
    if (!pair.open()) return state.SkipWithError("cannot bind 127.0.0.2 / 127.0.0.3");
    const int burst = int(state.range(0));
    qint32 msgNo = 0;
    quint64 frames = 0;
    for (auto _ : state) {
        for (int i = 0; i < burst; ++i) pair.send(++msgNo);
        frames += quint64(burst);
        if (!pair.waitFor(frames)) return state.SkipWithError("frames lost");
    }
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    // Here latency includes waiting behind earlier frames of the same burst.
    state.counters["mean_latency_ms"] = double(pair.latencyNs) / 1e6 / double(pair.received);
}
BENCHMARK(LoopbackStream)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

// The application object must exist before the benchmarks run, since Pair relies on its event loop
// and on QTimer.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
