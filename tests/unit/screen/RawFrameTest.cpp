// SPDX-License-Identifier: GPL-3.0-or-later
// Raw video frames into pictures: every byte order a screen stream may offer,
// padded rows, and frames whose bytes cannot hold what their size says.
#include <gtest/gtest.h>

#include "platform/screen/PipeWireStream.h"

#include <spa/param/video/raw.h>

#include <vector>

using qem::platform::RawFrameToImage;

namespace {

// Two pixels of known colours in a row padded to stride, bytes laid out by order
// ("BGRx": blue first); x takes 0x77 so a channel read from it shows.
std::vector<uchar> Frame(const char* order, int stride, int height)
{
    const QRgb colours[2] = {qRgb(0x10, 0x20, 0x30), qRgb(0xE0, 0xD0, 0xC0)};
    std::vector<uchar> bytes(size_t(stride) * size_t(height), 0x55);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < 2; ++x)
            for (int i = 0; i < 4; ++i) {
                const QRgb c = colours[x];
                const char ch = order[i];
                bytes[size_t(y * stride + x * 4 + i)] = uchar(ch == 'R'       ? qRed(c)
                                                                  : ch == 'G' ? qGreen(c)
                                                                  : ch == 'B' ? qBlue(c)
                                                                              : 0x77);
            }
    return bytes;
}

} // namespace

TEST(RawFrame, EveryByteOrderGivesTheSameColours)
{
    const struct {
        quint32 format;
        const char* order;
    } cases[] = {
        {SPA_VIDEO_FORMAT_BGRx, "BGRx"}, {SPA_VIDEO_FORMAT_BGRA, "BGRA"}, {SPA_VIDEO_FORMAT_RGBx, "RGBx"},
        {SPA_VIDEO_FORMAT_RGBA, "RGBA"}, {SPA_VIDEO_FORMAT_xRGB, "xRGB"}, {SPA_VIDEO_FORMAT_ARGB, "ARGB"},
        {SPA_VIDEO_FORMAT_xBGR, "xBGR"}, {SPA_VIDEO_FORMAT_ABGR, "ABGR"},
    };
    for (const auto& c : cases) {
        const int stride = 12; // 2 pixels and 4 bytes of padding
        const std::vector<uchar> bytes = Frame(c.order, stride, 3);
        const QImage picture = RawFrameToImage(bytes.data(), qsizetype(bytes.size()), 2, 3, stride, c.format);
        ASSERT_EQ(picture.size(), QSize(2, 3)) << c.order;
        EXPECT_EQ(picture.format(), QImage::Format_RGB32) << c.order;
        for (int y = 0; y < 3; ++y) {
            EXPECT_EQ(picture.pixel(0, y), qRgb(0x10, 0x20, 0x30)) << c.order << " row " << y;
            EXPECT_EQ(picture.pixel(1, y), qRgb(0xE0, 0xD0, 0xC0)) << c.order << " row " << y;
        }
    }
}

TEST(RawFrame, FramesThatCannotBeReadGiveNoPicture)
{
    const std::vector<uchar> bytes = Frame("BGRx", 8, 4); // 2 x 4, no padding: 32 bytes
    const struct {
        const char* what;
        qsizetype bytes;
        int width, height, stride;
        quint32 format;
    } cases[] = {
        {"one byte short", 31, 2, 4, 8, SPA_VIDEO_FORMAT_BGRx},
        {"stride shorter than a row", 32, 2, 4, 7, SPA_VIDEO_FORMAT_BGRx},
        {"no width", 32, 0, 4, 8, SPA_VIDEO_FORMAT_BGRx},
        {"negative height", 32, 2, -4, 8, SPA_VIDEO_FORMAT_BGRx},
        {"larger than any screen", 32, 20000, 1, 80000, SPA_VIDEO_FORMAT_BGRx},
        {"a format of 3 bytes a pixel", 32, 2, 4, 8, SPA_VIDEO_FORMAT_RGB},
        {"a planar format", 32, 2, 4, 8, SPA_VIDEO_FORMAT_I420},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(RawFrameToImage(bytes.data(), c.bytes, c.width, c.height, c.stride, c.format).isNull()) << c.what;
    EXPECT_TRUE(RawFrameToImage(nullptr, 32, 2, 4, 8, SPA_VIDEO_FORMAT_BGRx).isNull());
    // The last row of a padded frame needs no padding after it: 12 + 8 bytes hold 2 rows.
    const std::vector<uchar> padded = Frame("BGRx", 12, 2);
    EXPECT_FALSE(RawFrameToImage(padded.data(), 20, 2, 2, 12, SPA_VIDEO_FORMAT_BGRx).isNull());
    EXPECT_TRUE(RawFrameToImage(padded.data(), 19, 2, 2, 12, SPA_VIDEO_FORMAT_BGRx).isNull());
}
