#include "base/net/PicBitmap.h"

#include <QtEndian>

#include <array>
#include <limits>

namespace qem {
namespace {

constexpr int kReds = 6, kGreens = 7, kBlues = 6;   // 252 colours of the cube
constexpr int kCube = kReds * kGreens * kBlues;

struct TPalette {
    std::array<quint32, 256> Colours{};
    // Nearest level for each 8-bit channel value, per channel.
    std::array<quint8, 256> Red{}, Green{}, Blue{};
    TPalette()
    {
        auto level = [](int i, int levels) { return (i * 255 + (levels - 1) / 2) / (levels - 1); };
        for (int r = 0; r < kReds; ++r)
            for (int g = 0; g < kGreens; ++g)
                for (int b = 0; b < kBlues; ++b)
                    Colours[size_t((r * kGreens + g) * kBlues + b)] = 0xFF000000u | quint32(level(r, kReds)) << 16
                        | quint32(level(g, kGreens)) << 8 | quint32(level(b, kBlues));
        // Four extra greys between the cube's (window backgrounds and text are grey).
        const int greys[4] = {0x20, 0x60, 0xA0, 0xE0};
        for (int i = 0; i < 4; ++i)
            Colours[size_t(kCube + i)] = 0xFF000000u | quint32(greys[i]) * 0x010101u;
        for (int v = 0; v < 256; ++v) {
            Red[size_t(v)] = quint8((v * (kReds - 1) + 127) / 255);
            Green[size_t(v)] = quint8((v * (kGreens - 1) + 127) / 255);
            Blue[size_t(v)] = quint8((v * (kBlues - 1) + 127) / 255);
        }
    }
};

const TPalette& Palette()
{
    static const TPalette palette;
    return palette;
}

void put16(QByteArray& out, int at, quint16 v) { qToLittleEndian(v, out.data() + at); }
void put32(QByteArray& out, int at, quint32 v) { qToLittleEndian(v, out.data() + at); }

} // namespace

quint8 PaletteIndex(quint32 rgb)
{
    const TPalette& p = Palette();
    const int r = int(rgb >> 16 & 0xFF), g = int(rgb >> 8 & 0xFF), b = int(rgb & 0xFF);
    if (r == g && g == b) {
        // Greys: the nearest of the cube's and the extra ones.
        int best = p.Red[size_t(r)] * kGreens * kBlues + p.Green[size_t(r)] * kBlues + p.Blue[size_t(r)];
        int bestDistance = qAbs(int(p.Colours[size_t(best)] & 0xFF) - r);
        const int cubeGreys[] = {0, (kReds - 1) * kGreens * kBlues + (kGreens - 1) * kBlues + (kBlues - 1)};
        for (int candidate : {cubeGreys[0], cubeGreys[1], kCube, kCube + 1, kCube + 2, kCube + 3}) {
            const int d = qAbs(int(p.Colours[size_t(candidate)] & 0xFF) - r);
            if (d < bestDistance) bestDistance = d, best = candidate;
        }
        return quint8(best);
    }
    return quint8((p.Red[size_t(r)] * kGreens + p.Green[size_t(g)]) * kBlues + p.Blue[size_t(b)]);
}

quint32 PaletteColour(quint8 index) { return Palette().Colours[index]; }

QByteArray EncodeBitmap8(const uchar* pixels, int width, int height, qsizetype stride)
{
    if (width < 1 || height < 1 || !pixels) return {};
    const int rowBytes = (width + 3) & ~3;
    const int headers = 14 + 40 + 256 * 4;
    const qint64 total = headers + qint64(rowBytes) * height;
    if (total > 0x7FFFFFFF) return {};
    QByteArray out(qsizetype(total), '\0');
    // BITMAPFILEHEADER
    out[0] = 'B';
    out[1] = 'M';
    put32(out, 2, quint32(total));
    put32(out, 10, quint32(headers));
    // BITMAPINFOHEADER
    put32(out, 14, 40);
    put32(out, 18, quint32(width));
    put32(out, 22, quint32(height));   // positive: rows bottom-up
    put16(out, 26, 1);
    put16(out, 28, 8);
    put32(out, 30, 0);                 // BI_RGB
    put32(out, 34, quint32(qint64(rowBytes) * height));
    put32(out, 38, 3780);              // 96 dpi
    put32(out, 42, 3780);
    put32(out, 46, 256);
    put32(out, 50, 0);
    const TPalette& p = Palette();
    for (int i = 0; i < 256; ++i) {   // RGBQUAD: blue, green, red, 0
        const quint32 c = p.Colours[size_t(i)];
        put32(out, 54 + i * 4, c & 0x00FFFFFFu);
    }
    uchar* dst = reinterpret_cast<uchar*>(out.data()) + headers;
    for (int y = 0; y < height; ++y) {
        const auto* src = reinterpret_cast<const quint32*>(pixels + qsizetype(height - 1 - y) * stride);
        uchar* row = dst + qsizetype(y) * rowBytes;
        quint32 lastRgb = 0xFFFFFFFFu;
        quint8 lastIndex = 0;
        for (int x = 0; x < width; ++x) {
            const quint32 rgb = src[x] & 0x00FFFFFFu;
            if (rgb != lastRgb) {   // screens are mostly runs of one colour
                lastRgb = rgb;
                lastIndex = PaletteIndex(rgb);
            }
            row[x] = lastIndex;
        }
    }
    return out;
}

bool BitmapDimensions(QByteArrayView bitmap, int& width, int& height)
{
    if (bitmap.size() < 26 || bitmap[0] != 'B' || bitmap[1] != 'M') return false;
    const auto* d = reinterpret_cast<const uchar*>(bitmap.data());
    const quint32 info = qFromLittleEndian<quint32>(d + 14);
    if (info < 40) return false;
    const qint32 w = qFromLittleEndian<qint32>(d + 18);
    const qint32 h = qFromLittleEndian<qint32>(d + 22);
    if (w <= 0 || h == 0 || h == std::numeric_limits<qint32>::min()) return false;
    width = w;
    height = h < 0 ? -h : h;
    return true;
}

} // namespace qem
