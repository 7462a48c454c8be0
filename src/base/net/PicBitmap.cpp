// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/net/PicBitmap.h"

#include <QtEndian>

#include <array>
#include <limits>

namespace qem {
namespace {

constexpr int kLevels = 6;                 // per channel: a cube of 216 colours
constexpr int kCube = kLevels * kLevels * kLevels;
constexpr int kGreys = 256 - kCube;        // 40 greys between the cube's six

struct TPalette {
    std::array<quint32, 256> Colours{};
    std::array<quint8, 256> Level{};       // nearest cube level of an 8-bit channel value
    std::array<quint8, 256> Grey{};        // nearest grey entry of a grey value
    TPalette()
    {
        // Each level is i * 255 / 5, which gives 0, 51, 102, 153, 204 and 255.
        auto level = [](int i) { return i * 255 / (kLevels - 1); };
        for (int r = 0; r < kLevels; ++r)
            for (int g = 0; g < kLevels; ++g)
                for (int b = 0; b < kLevels; ++b) {
                    // Blue varies fastest. For example r = 1, g = 2, b = 3 gives (6 + 2) * 6 + 3 =
                    // 51. `PaletteIndex` builds its index with the same layout.
                    const int index = (r * kLevels + g) * kLevels + b;
                    Colours[size_t(index)] =
                        0xFF000000u | quint32(level(r)) << 16 | quint32(level(g)) << 8 | quint32(level(b));
                }
        // Greys fill the rest evenly (window backgrounds and text are grey).
        for (int i = 0; i < kGreys; ++i) {
            // v = (i + 1) * 255 / 41 runs from 6 to 248. This leaves out 0 and 255, which the cube
            // already holds.
            const int v = (i + 1) * 255 / (kGreys + 1);
            const int index = kCube + i;
            Colours[size_t(index)] = 0xFF000000u | quint32(v) * 0x010101u;
        }
        for (int v = 0; v < 256; ++v) {
            // This rounds to the nearest level. v = 25 gives 252 / 255 = 0, while v = 26 gives 257
            // / 255 = 1.
            Level[size_t(v)] = quint8((v * (kLevels - 1) + 127) / 255);
            int best = 0, bestDistance = 256;
            for (int i = 0; i < 256; ++i) {
                const quint32 c = Colours[size_t(i)];
                // The search also takes the cube's six greys on its diagonal, so black and white
                // map to cube entries. Only a strictly smaller distance replaces `best`, so a tie
                // keeps the lower index.
                if ((c >> 16 & 0xFF) != (c & 0xFF) || (c >> 8 & 0xFF) != (c & 0xFF)) continue;   // not a grey
                const int d = qAbs(int(c & 0xFF) - v);
                if (d < bestDistance) bestDistance = d, best = i;
            }
            Grey[size_t(v)] = quint8(best);
        }
    }
};

const TPalette& Palette()
{
    // A function-local static is built once, on first use, and C++ makes that initialisation
    // thread-safe.
    static const TPalette palette;
    return palette;
}

// These write little-endian values at a byte offset; the caller has already sized `out` to hold
// them.
void put16(QByteArray& out, int at, quint16 v) { qToLittleEndian(v, out.data() + at); }
void put32(QByteArray& out, int at, quint32 v) { qToLittleEndian(v, out.data() + at); }

} // namespace

quint8 PaletteIndex(quint32 rgb)
{
    const TPalette& p = Palette();
    const int r = int(rgb >> 16 & 0xFF), g = int(rgb >> 8 & 0xFF), b = int(rgb & 0xFF);
    // Exact greys use the finer grey table. Any other colour is quantised channel by channel into
    // the cube, so (100, 100, 101) lands in the cube, not the grey ramp.
    if (r == g && g == b) return p.Grey[size_t(r)];
    return quint8((p.Level[size_t(r)] * kLevels + p.Level[size_t(g)]) * kLevels + p.Level[size_t(b)]);
}

quint32 PaletteColour(quint8 index) { return Palette().Colours[index]; }

QByteArray EncodeBitmap8(const uchar* pixels, int width, int height, qsizetype stride)
{
    if (width < 1 || height < 1 || !pixels) return {};
    // Rows are rounded up to a multiple of 4 bytes: a width of 5 takes 8.
    const int rowBytes = (width + 3) & ~3;
    // A 14-byte file header, a 40-byte info header and a 1,024-byte palette put the pixel data at
    // offset 1,078.
    const int headers = 14 + 40 + 256 * 4;
    const qint64 total = headers + qint64(rowBytes) * height;
    // The size field is 32 bits, so a larger image is refused before it is allocated.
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
        // Entries are 0xFFRRGGBB; masking off the alpha and writing little-endian gives the bytes
        // blue, green, red, 0.
        put32(out, 54 + i * 4, c & 0x00FFFFFFu);
    }
    uchar* dst = reinterpret_cast<uchar*>(out.data()) + headers;
    for (int y = 0; y < height; ++y) {
        // Output row y comes from source row height - 1 - y, because the file stores rows
        // bottom-up. The stride may exceed width * 4.
        const auto* src = reinterpret_cast<const quint32*>(pixels + qsizetype(height - 1 - y) * stride);
        uchar* row = dst + qsizetype(y) * rowBytes;
        // A masked pixel can never equal 0xFFFFFFFF, so the first pixel of each row is always
        // looked up.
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
    // 26 bytes reach through the height field at offset 22.
    if (bitmap.size() < 26 || bitmap[0] != 'B' || bitmap[1] != 'M') return false;
    const auto* d = reinterpret_cast<const uchar*>(bitmap.data());
    const quint32 info = qFromLittleEndian<quint32>(d + 14);
    // An info header of fewer than 40 bytes is refused, since the width and height would not be at
    // these offsets in the 32-bit form read here.
    if (info < 40) return false;
    const qint32 w = qFromLittleEndian<qint32>(d + 18);
    const qint32 h = qFromLittleEndian<qint32>(d + 22);
    // A negative height marks top-down rows. The most negative value is refused because it has no
    // positive counterpart.
    if (w <= 0 || h == 0 || h == std::numeric_limits<qint32>::min()) return false;
    width = w;
    height = h < 0 ? -h : h;
    return true;
}

} // namespace qem
