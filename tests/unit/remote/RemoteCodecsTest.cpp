// SPDX-License-Identifier: GPL-3.0-or-later
// The plain pieces of remote assistance: input event texts, the 8-bit bitmap
// frames, and the routing of pictures by kind.
#include <gtest/gtest.h>

#include "base/net/PicBitmap.h"
#include "base/net/TPicRoutes.h"
#include "base/remote/RemoteInput.h"

#include <QtEndian>

#include <vector>

using namespace qem;

namespace {
using K = TRemoteInputEvent::Kind;
using B = TRemoteInputEvent::Button;
} // namespace

TEST(RemoteInput, TextsBothWays)
{
    const struct {
        const char* text;
        TRemoteInputEvent event;
    } cases[] = {
        {"MouseDown,L,10,20", {K::MouseDown, B::Left, 10, 20, 0}},
        {"MouseDown,R,0,0", {K::MouseDown, B::Right, 0, 0, 0}},
        {"MouseUp,M,1919,1079", {K::MouseUp, B::Middle, 1919, 1079, 0}},
        {"MouseMove,-5,7", {K::MouseMove, B::Left, -5, 7, 0}},
        {"KeyDown,65", {K::KeyDown, B::Left, 0, 0, 65}},
        {"KeyUp,164", {K::KeyUp, B::Left, 0, 0, 164}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FormatRemoteInput(c.event), QByteArray(c.text));
        const auto parsed = ParseRemoteInput(c.text);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, c.event);
    }
    // Key codes travel as their low byte; blanks around numbers are read.
    EXPECT_EQ(ParseRemoteInput("KeyDown,321")->VirtualKey, 0x41);
    EXPECT_EQ(ParseRemoteInput("MouseMove, 3 ,4")->X, 3);
}

TEST(RemoteInput, MalformedTextsAreIgnored)
{
    // Refused texts include missing or extra fields, hexadecimal numbers, unknown button letters,
    // an empty button, lowercase kinds and unknown kinds.
    for (const char* text : {"", ",", "MouseMove", "MouseMove,1", "MouseMove,1,y", "MouseMove,0x10,2",
                             "MouseDown,X,1,2", "MouseDown,L,1", "MouseUp,,1,2", "KeyDown", "KeyDown,a",
                             "mousemove,1,2", "Click,1,2", "KeyPress,65"}) {
        EXPECT_FALSE(ParseRemoteInput(text).has_value()) << text;
    }
}

// A frame is a bitmap file image: the headers a Windows bitmap object writes,
// 256 palette entries, rows bottom-up and padded to 4 bytes.
TEST(PicBitmap, EightBitFrameLayout)
{
    const int w = 5, h = 3;
    // Pixels are 32-bit 0xAARRGGBB values, and the stride passed is w * 4 = 20 bytes per row.
    std::vector<quint32> pixels(size_t(w * h), 0xFF000000);
    pixels[0] = 0xFFFFFFFF;                 // top-left white
    pixels[size_t(w * h - 1)] = 0xFFFF0000; // bottom-right red
    const QByteArray bmp = EncodeBitmap8(reinterpret_cast<const uchar*>(pixels.data()), w, h, w * 4);
    const auto* d = reinterpret_cast<const uchar*>(bmp.constData());
    // Five one-byte indices per row, padded to the next multiple of 4, give 8.
    const int rowBytes = 8;
    // A 14-byte file header, a 40-byte info header and 256 four-byte palette entries make 1078.
    const int headers = 14 + 40 + 1024;
    // 1078 + 8 * 3 = 1102 bytes in all.
    ASSERT_EQ(bmp.size(), headers + rowBytes * h);
    EXPECT_EQ(bmp.left(2), QByteArray("BM"));
    // Offset 2 holds the file size, 10 the pixel data offset, 28 the bits per pixel and 46 the
    // count of colours used.
    EXPECT_EQ(qFromLittleEndian<quint32>(d + 2), quint32(bmp.size()));
    EXPECT_EQ(qFromLittleEndian<quint32>(d + 10), quint32(headers));
    EXPECT_EQ(qFromLittleEndian<quint16>(d + 28), 8);
    EXPECT_EQ(qFromLittleEndian<quint32>(d + 46), 256u);
    int width = 0, height = 0;
    ASSERT_TRUE(BitmapDimensions(bmp, width, height));
    EXPECT_EQ(width, w);
    EXPECT_EQ(height, h);

    auto colourAt = [&](int x, int y) {   // y from the top
        // Rows are stored bottom-up, so top row y is stored row h - 1 - y; the palette starts at
        // 54, right after the two headers.
        const quint8 index = d[headers + (h - 1 - y) * rowBytes + x];
        // The mask drops the top byte of the palette entry and keeps only the colour.
        return qFromLittleEndian<quint32>(d + 54 + index * 4) & 0xFFFFFF;
    };
    EXPECT_EQ(colourAt(0, 0), 0xFFFFFFu);
    EXPECT_EQ(colourAt(4, 2), 0xFF0000u);
    EXPECT_EQ(colourAt(2, 1), 0x000000u);
    // The padding of each row stays zero.
    for (int y = 0; y < h; ++y)
        for (int x = w; x < rowBytes; ++x) EXPECT_EQ(d[headers + y * rowBytes + x], 0) << x << "," << y;

    // A width of zero gives an empty result instead of a header with no pixels.
    EXPECT_TRUE(EncodeBitmap8(reinterpret_cast<const uchar*>(pixels.data()), 0, 3, 0).isEmpty());
    // Dimensions are refused for empty data, a two-byte header only, and a full bitmap whose
    // signature is not "BM".
    for (const QByteArray& bad : {QByteArray(), QByteArray("BM"), QByteArray("XX") + bmp.mid(2)})
        EXPECT_FALSE(BitmapDimensions(bad, width, height));
}

// Greys (window backgrounds, text) keep close to their shade; colours go to the
// nearest entry of the colour cube.
TEST(PicBitmap, PaletteKeepsColoursClose)
{
    for (quint32 rgb : {0x000000u, 0xFFFFFFu, 0xF0F0F0u, 0x808080u, 0x202020u, 0xFF0000u, 0x00FF00u, 0x0000FFu,
                        0x3399FFu, 0xD4D0C8u}) {
        // The colour is mapped to an index and back; each of the three channels must stay within
        // 26 of the input.
        const quint32 got = PaletteColour(PaletteIndex(rgb));
        for (int shift : {0, 8, 16}) {
            const int want = int(rgb >> shift & 0xFF), have = int(got >> shift & 0xFF);
            EXPECT_LE(std::abs(want - have), 26) << std::hex << rgb << " -> " << got;
        }
    }
    // A grey stays a grey, within a few shades.
    for (int v = 0; v < 256; v += 5) {
        // Every fifth grey from 0 to 255 must come back with equal channels and within 3 of its
        // shade.
        const quint32 got = PaletteColour(PaletteIndex(quint32(v) * 0x010101u));
        EXPECT_EQ(got >> 16 & 0xFF, got & 0xFF) << v;
        EXPECT_EQ(got >> 8 & 0xFF, got & 0xFF) << v;
        EXPECT_LE(std::abs(int(got & 0xFF) - v), 3) << v;
    }
}

TEST(PicRoutes, KindsGoToTheirHandlersAndOwnPicturesAreDropped)
{
    TPicRoutes routes;
    // A picture whose PicKey equals the local key is dropped before any handler runs.
    routes.SetLocalKey("00AA00AA00AA");
    QList<QByteArray> desktop, whiteboard;
    routes.Register(PicKindDesktop, [&](const TPicHead& h, const QByteArray& data, const QString&) { desktop.append(h.PicKey + data); });
    routes.Register(PicKindWhiteboard, [&](const TPicHead& h, const QByteArray&, const QString&) { whiteboard.append(h.GroupID); });

    TPicHead head;
    head.PicKind = PicKindDesktop;
    head.PicKey = "00BB00BB00BB";
    // Deliver returns true when a registered handler for the kind received the picture.
    EXPECT_TRUE(routes.Deliver(head, "frame", QStringLiteral("127.0.0.2")));
    head.PicKey = "00AA00AA00AA";
    EXPECT_FALSE(routes.Deliver(head, "own", QStringLiteral("127.0.0.2")));
    head.PicKey = "00BB00BB00BB";
    head.PicKind = PicKindWhiteboard;
    head.GroupID = "G1";
    EXPECT_TRUE(routes.Deliver(head, "board", QStringLiteral("127.0.0.2")));
    // Kind 9 has no handler, so Deliver returns false and neither list grows, as the final checks
    // show.
    head.PicKind = 9;
    EXPECT_FALSE(routes.Deliver(head, "unknown kind", QStringLiteral("127.0.0.2")));
    EXPECT_EQ(desktop, QList<QByteArray>{"00BB00BB00BBframe"});
    EXPECT_EQ(whiteboard, QList<QByteArray>{"G1"});
}
