// SPDX-License-Identifier: GPL-3.0-or-later
// The carried pictures and sound: present under their resource paths, whole files of the
// expected kind and size. Files are walked block by block so that a truncated or mangled file
// fails here rather than as a blank picture in a window.
#include <gtest/gtest.h>

#include <QFile>
#include <QSet>
#include <QtEndian>
#include <zlib.h>

#include "base/app/Assets.h"

using namespace qem;

namespace {

// An empty result stands for a missing or unreadable resource; every caller checks for it or lets
// the walkers fail on it.
QByteArray ReadResource(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return f.readAll();
}

// The outcome of a walk: ok only when the walk reached a proper end, with the error saying where
// it stopped otherwise.
struct Picture {
    bool ok = false;
    int width = 0;
    int height = 0;
    int frames = 0;
    bool transparent = false;  // GIF: some frame names a transparent colour; PNG: has alpha
    QString error;
};

// These readers do no bounds check; each caller checks the remaining length before reading. Le16
// of bytes 0x18 0x00 is 24.
quint8 U8(const QByteArray& b, qsizetype i) { return static_cast<quint8>(b.at(i)); }
quint16 Le16(const QByteArray& b, qsizetype i) { return U8(b, i) | (U8(b, i + 1) << 8); }
quint32 Be32(const QByteArray& b, qsizetype i) { return qFromBigEndian<quint32>(b.constData() + i); }
quint32 Le32(const QByteArray& b, qsizetype i) { return qFromLittleEndian<quint32>(b.constData() + i); }

// Walks a GIF: header, screen descriptor, colour tables, extensions and image blocks up to the trailer.
Picture ParseGif(const QByteArray& b)
{
    Picture p;
    // fail sets the reason and returns a copy of p, so each bail-out is a single return.
    auto fail = [&](const char* why) { p.error = QString::fromLatin1(why); p.ok = false; return p; };
    // 13 bytes are the 6-byte signature plus the 7-byte screen descriptor; only the 89a signature
    // is accepted.
    if (b.size() < 13 || !b.startsWith("GIF89a")) {
        return fail("no GIF89a header");
    }
    // The logical screen's width and height sit at offsets 6 and 8, little-endian.
    p.width = Le16(b, 6);
    p.height = Le16(b, 8);
    qsizetype i = 13;
    // Bit 0x80 of the packed byte at offset 10 means a global colour table follows, of 3 × 2^(n+1)
    // bytes for the low three bits n: n = 7 gives 256 colours, 768 bytes.
    if (U8(b, 10) & 0x80) {
        i += 3 * (1 << ((U8(b, 10) & 7) + 1));
    }
    // Data comes as sub-blocks, each a length byte and that many bytes, ended by a zero length
    // byte; false when the bytes run out first, even when a length jumps past the end.
    auto skipSubBlocks = [&]() {
        while (i < b.size()) {
            const int n = U8(b, i++);
            if (n == 0) {
                return true;
            }
            i += n;
        }
        return false;
    };
    while (i < b.size()) {
        const quint8 kind = U8(b, i++);
        // 0x3B is the trailer: the file is whole only with at least one frame and nothing after
        // the trailer.
        if (kind == 0x3B) {
            p.ok = p.frames > 0 && i == b.size();
            if (!p.ok) {
                p.error = QStringLiteral("no frame or bytes after the trailer");
            }
            return p;
        }
        if (kind == 0x21) {
            if (i + 1 >= b.size()) {
                return fail("cut in an extension");
            }
            const quint8 label = U8(b, i++);
            // A graphic control extension (label 0xF9) has block size 4, and bit 0 of its packed
            // byte is the transparency flag; both are read before the sub-blocks are skipped.
            if (label == 0xF9 && i + 2 < b.size() && U8(b, i) == 4 && (U8(b, i + 1) & 1)) {
                p.transparent = true;
            }
            if (!skipSubBlocks()) {
                return fail("cut in an extension");
            }
        } else if (kind == 0x2C) {
            // An image descriptor (0x2C) holds x, y, width, height and a packed byte: 9 bytes.
            if (i + 9 > b.size()) {
                return fail("cut in an image descriptor");
            }
            const int x = Le16(b, i), y = Le16(b, i + 2), w = Le16(b, i + 4), h = Le16(b, i + 6);
            // A frame must be non-empty and lie inside the logical screen; the sums are ints, so
            // 16-bit values cannot overflow.
            if (w == 0 || h == 0 || x + w > p.width || y + h > p.height) {
                return fail("frame outside the screen");
            }
            const quint8 flags = U8(b, i + 8);
            i += 9;
            // A local colour table uses the same size rule as the global one.
            if (flags & 0x80) {
                i += 3 * (1 << ((flags & 7) + 1));
            }
            i += 1;  // LZW minimum code size
            if (!skipSubBlocks()) {
                return fail("cut in image data");
            }
            // A frame counts only once its image data ended properly.
            ++p.frames;
        } else {
            // Any other byte, such as padding or a stray byte, ends the walk.
            return fail("unknown block");
        }
    }
    // The bytes ran out before a trailer, as in a cut file.
    return fail("no trailer");
}

// Walks a PNG: signature, chunks with their CRCs, IHDR first and IEND last.
Picture ParsePng(const QByteArray& b)
{
    Picture p;
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    if (!b.startsWith(signature)) {
        p.error = QStringLiteral("no PNG signature");
        return p;
    }
    qsizetype i = 8;
    bool first = true;
    bool hasData = false;
    // Every chunk needs at least 12 bytes: length, type and CRC, 4 each.
    while (i + 12 <= b.size()) {
        const quint32 length = Be32(b, i);
        // The length must fit in what remains after those 12 bytes; the unsigned comparison cannot
        // wrap because the loop already ensured i + 12 <= size.
        if (length > static_cast<quint32>(b.size() - i - 12)) {
            p.error = QStringLiteral("chunk runs past the end");
            return p;
        }
        const QByteArray type = b.mid(i + 4, 4);
        const auto* typeAndData = reinterpret_cast<const Bytef*>(b.constData() + i + 4);
        // The CRC covers type and data but not the length field, and is stored big-endian right
        // after the data.
        if (crc32(0, typeAndData, length + 4) != Be32(b, i + 8 + length)) {
            p.error = QStringLiteral("bad CRC in ") + QString::fromLatin1(type);
            return p;
        }
        // The first chunk must be IHDR, and no later chunk may be IHDR again.
        if (first != (type == "IHDR")) {
            p.error = QStringLiteral("IHDR is not first");
            return p;
        }
        if (type == "IHDR") {
            // IHDR data holds width and height at data offsets 0 and 4 and the colour type at
            // offset 9; colour types 4 and 6 carry an alpha channel.
            p.width = static_cast<int>(Be32(b, i + 8));
            p.height = static_cast<int>(Be32(b, i + 12));
            const quint8 colourType = U8(b, i + 17);
            p.transparent = colourType == 4 || colourType == 6;
        } else if (type == "tRNS") {
            p.transparent = true;
        } else if (type == "IDAT") {
            hasData = true;
        }
        first = false;
        i += 12 + length;
        // IEND ends the walk: whole only with some IDAT and no bytes after it; a PNG always counts
        // as one frame.
        if (type == "IEND") {
            p.ok = hasData && i == b.size();
            p.frames = 1;
            if (!p.ok) {
                p.error = QStringLiteral("no image data or bytes after IEND");
            }
            return p;
        }
    }
    // The bytes ran out before IEND, as in a cut file.
    p.error = QStringLiteral("no IEND");
    return p;
}

::testing::AssertionResult IsPicture(const QString& path, const Picture& p, int width, int height)
{
    // Checked in order: whole file, size, then transparency; the first failure names the path.
    if (!p.ok) {
        return ::testing::AssertionFailure() << path.toStdString() << ": " << p.error.toStdString();
    }
    if (p.width != width || p.height != height) {
        return ::testing::AssertionFailure() << path.toStdString() << " is " << p.width << "x" << p.height
                                             << ", not " << width << "x" << height;
    }
    if (!p.transparent) {
        return ::testing::AssertionFailure() << path.toStdString() << " has no transparency";
    }
    return ::testing::AssertionSuccess();
}

class Assets : public ::testing::Test {
protected:
    // Resources are registered once before the suite's first test, so every path below can be
    // opened.
    static void SetUpTestSuite() { InitAssets(); }
};

}  // namespace

TEST_F(Assets, EmoticonsAreWholeDistinctGifsOfOneSize)
{
    // Identical bytes collapse in the set, so a shortfall means two numbers carry the same
    // picture.
    QSet<QByteArray> seen;
    int animated = 0;
    for (int n = 0; n < kBuiltInEmoticonCount; ++n) {
        const QString path = EmoticonResource(n);
        ASSERT_EQ(path, QStringLiteral(":/face/%1.gif").arg(n));
        const QByteArray bytes = ReadResource(path);
        ASSERT_FALSE(bytes.isEmpty()) << path.toStdString() << " is missing";
        const Picture p = ParseGif(bytes);
        EXPECT_TRUE(IsPicture(path, p, 24, 24));
        // At least one emoticon must have more than one frame.
        animated += p.frames > 1 ? 1 : 0;
        seen.insert(bytes);
    }
    EXPECT_EQ(seen.size(), kBuiltInEmoticonCount) << "two emoticon numbers share one picture";
    EXPECT_GT(animated, 0);
    // Numbers outside 0 to kBuiltInEmoticonCount - 1 give an empty path rather than a missing
    // file.
    EXPECT_TRUE(EmoticonResource(-1).isEmpty());
    EXPECT_TRUE(EmoticonResource(kBuiltInEmoticonCount).isEmpty());
    EXPECT_FALSE(QFile::exists(QStringLiteral(":/face/105.gif")));
}

TEST_F(Assets, WaitPictureAndPickerPage)
{
    const QString wait = QString::fromLatin1(kWaitPictureResource);
    const Picture w = ParseGif(ReadResource(wait));
    EXPECT_TRUE(IsPicture(wait, w, 20, 20));
    EXPECT_GT(w.frames, 1) << "the waiting picture moves";

    // The picker page is opaque white under its grid: no transparency expected.
    const QString page = QString::fromLatin1(kPickerPageResource);
    const Picture picker = ParsePng(ReadResource(page));
    ASSERT_TRUE(picker.ok) << picker.error.toStdString();
    // The page is expected to be 450 × 203 pixels, that is 15 × 30 by 7 × 29.
    EXPECT_EQ(picker.width, 15 * 30);
    EXPECT_EQ(picker.height, 7 * 29);
}

TEST_F(Assets, HeadsInBothSizes)
{
    for (bool small : {false, true}) {
        // The set is reset for each size, so large and small heads are checked for repeats
        // separately.
        QSet<QByteArray> seen;
        const int size = small ? 20 : 40;
        for (int n = 0; n < kBuiltInHeadCount; ++n) {
            const QString path = HeadResource(n, small);
            const QByteArray bytes = ReadResource(path);
            ASSERT_FALSE(bytes.isEmpty()) << path.toStdString() << " is missing";
            EXPECT_TRUE(IsPicture(path, ParsePng(bytes), size, size));
            seen.insert(bytes);
        }
        EXPECT_EQ(seen.size(), kBuiltInHeadCount) << "two heads share one picture";
    }
    // Without the second argument the large head is meant.
    EXPECT_EQ(HeadResource(2), QStringLiteral(":/heads/2.png"));
    EXPECT_EQ(HeadResource(5, true), QStringLiteral(":/heads/small/5.png"));
    // A head number the store cannot hold falls back to head 2.
    EXPECT_EQ(HeadResource(kBuiltInHeadCount), HeadResource(2));
    EXPECT_EQ(HeadResource(-1, true), HeadResource(2, true));
}

TEST_F(Assets, StatusPicturesAndIcons)
{
    // Only statuses 2 to 5 have pictures, stored as files 0 to 3 (status - 2).
    EXPECT_TRUE(StatusResource(1).isEmpty()) << "online shows no status picture";
    EXPECT_TRUE(StatusResource(6).isEmpty());
    for (int status = 2; status <= 5; ++status) {
        const QString path = StatusResource(status);
        ASSERT_EQ(path, QStringLiteral(":/status/%1.png").arg(status - 2));
        EXPECT_TRUE(IsPicture(path, ParsePng(ReadResource(path)), 12, 12));
    }

    const char* names[] = {"group", "department", "department-open", "page-friends", "page-recent",
                           "page-groups", "page-desktop", "page-extensions", "page-phonebook",
                           "font", "emoticon", "shake", "picture", "capture", "send-file",
                           "send-folder", "history", "remote-assist", "remote-control",
                           "discussion", "warning", "information", "question", "tray"};
    // Every named icon must exist in each of the three sizes, square and with transparency.
    for (int size : {16, 20, 32}) {
        for (const char* name : names) {
            const QString path = IconResource(QString::fromLatin1(name), size);
            EXPECT_TRUE(IsPicture(path, ParsePng(ReadResource(path)), size, size));
        }
    }
    const QString app = QStringLiteral(":/icons/qem.png");
    EXPECT_TRUE(IsPicture(app, ParsePng(ReadResource(app)), 256, 256));
    // Besides the 256-pixel picture, the program icon comes in six fixed sizes.
    for (int size : {16, 20, 32, 48, 64, 128}) {
        const QString path = QStringLiteral(":/icons/qem-%1.png").arg(size);
        EXPECT_TRUE(IsPicture(path, ParsePng(ReadResource(path)), size, size));
    }
}

TEST_F(Assets, NotifySoundIsShortMonoPcm)
{
    const QByteArray b = ReadResource(QString::fromLatin1(kNotifySoundResource));
    ASSERT_GE(b.size(), 44);
    ASSERT_TRUE(b.startsWith("RIFF"));
    ASSERT_EQ(b.mid(8, 4), QByteArray("WAVE"));
    // The RIFF size field counts everything after itself: the file size minus the 4-byte tag and
    // the 4-byte field.
    EXPECT_EQ(Le32(b, 4), static_cast<quint32>(b.size() - 8));

    int channels = 0, bits = 0;
    quint32 rate = 0, dataBytes = 0;
    bool pcm = false;
    for (qsizetype i = 12; i + 8 <= b.size();) {
        const QByteArray id = b.mid(i, 4);
        const quint32 length = Le32(b, i + 4);
        // A chunk whose length runs past the file stops the test before any out-of-range read.
        ASSERT_LE(length, static_cast<quint32>(b.size() - i - 8)) << "chunk runs past the end";
        if (id == "fmt ") {
            // The fmt chunk holds the format tag (1 for PCM) at offset 8, channels at 10, sample
            // rate at 12 and bits per sample at 22, all relative to the chunk's start.
            pcm = Le16(b, i + 8) == 1;
            channels = Le16(b, i + 10);
            rate = Le32(b, i + 12);
            bits = Le16(b, i + 22);
        } else if (id == "data") {
            dataBytes = length;
        }
        // Chunks are padded to an even length: a chunk of length 3 is followed by the next one 12
        // bytes later.
        i += 8 + length + (length & 1);
    }
    EXPECT_TRUE(pcm);
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(bits, 16);
    ASSERT_GT(rate, 8000u);
    // Mono 16-bit sound has 2 bytes per sample, so 22050 bytes at 22050 Hz are 0.5 s; rate was
    // asserted above 8000 first, so there is no division by zero.
    const double seconds = static_cast<double>(dataBytes) / (rate * 2);
    EXPECT_GT(seconds, 0.2);
    EXPECT_LT(seconds, 1.0);
}

TEST_F(Assets, InitAgainIsHarmless)
{
    // Two more calls on top of the fixture's one must leave every resource reachable.
    InitAssets();
    InitAssets();
    EXPECT_TRUE(QFile::exists(EmoticonResource(0)));
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/LICENSES.md")));
}

TEST_F(Assets, WalkersRejectDamagedFiles)
{
    // The checks above are only as good as the walkers: a cut or altered file must fail them.
    const QByteArray gif = ReadResource(EmoticonResource(66));
    ASSERT_TRUE(ParseGif(gif).ok);
    // Dropping only the last byte removes the trailer, so the walk ends without finding one.
    EXPECT_FALSE(ParseGif(gif.left(gif.size() - 1)).ok);
    // Halving the file cuts it inside a block.
    EXPECT_FALSE(ParseGif(gif.left(gif.size() / 2)).ok);

    const QByteArray png = ReadResource(HeadResource(2));
    ASSERT_TRUE(ParsePng(png).ok);
    // Dropping 4 bytes leaves IEND with 8 bytes, too few for a chunk, so the walk reports no IEND.
    EXPECT_FALSE(ParsePng(png.left(png.size() - 4)).ok);
    QByteArray flipped = png;
    // Flipping the lowest bit of the middle byte changes whichever chunk holds it, so that chunk's
    // stored CRC no longer matches.
    flipped[png.size() / 2] = static_cast<char>(flipped[png.size() / 2] ^ 0x01);
    EXPECT_FALSE(ParsePng(flipped).ok);
}
