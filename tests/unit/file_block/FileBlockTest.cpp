// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "base/app/Assets.h"
#include "base/net/TFileBlock.h"
#include "base/net/WirePath.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>

using namespace qem;

namespace {

// 280 bytes: the given head, then zeros.
QByteArray padded(const QByteArray& head)
{
    QByteArray out = head;
    out.append(QByteArray(kFileBlockSize - head.size(), '\0'));
    return out;
}

} // namespace

TEST(FileBlock, RequestGoldenBytes)
{
    TFileBlock request;
    request.BlockKind = kRequestFile;
    request.Purpose = kPurposeShare;
    request.Tag = -1;
    request.ItemName = "D:\\docs\\plan.doc";
    // The layout is a 2A mark, a kind byte, six reserved bytes, an 8-byte little-endian ItemSize
    // at offset 8, a 4-byte Purpose at 16, a 4-byte Tag at 20, a one-byte name length at 24, then
    // the name's bytes; Tag -1 is written as FF FF FF FF.
    const QByteArray expected = padded(test::fromHex("2A 01 00 00 00 00 00 00"   // mark, kind, reserved
                                                     "00 00 00 00 00 00 00 00"   // ItemSize
                                                     "0A 00 00 00 FF FF FF FF"   // Purpose 10, Tag -1
                                                     "10")                       // name length 16
                                       + "D:\\docs\\plan.doc");
    // Comparing spaced hex strings makes a failure print both blocks byte by byte.
    EXPECT_EQ(WriteFileBlock(request).toHex(' '), expected.toHex(' '));
}

TEST(FileBlock, ServerBlocksGoldenBytesAndRoundTrip)
{
    TFileBlock header;
    header.BlockKind = kBlockHeader;
    header.ItemSize = 3000000;
    header.Purpose = 1;
    header.Tag = 1;
    header.ItemName = test::fromHex("CE C4 BC FE");   // 文件
    const QByteArray bytes = WriteFileBlock(header);
    // 3000000 is 0x2DC6C0, so it is written low byte first as C0 C6 2D 00, followed by four zero
    // bytes.
    EXPECT_EQ(bytes.toHex(' '), padded(test::fromHex("2A 04 00 00 00 00 00 00 C0 C6 2D 00 00 00 00 00"
                                                     "01 00 00 00 01 00 00 00 04 CE C4 BC FE"))
                                    .toHex(' '));
    TFileBlock back;
    // ReadFileBlock fills the block passed to it and returns whether the bytes were accepted.
    ASSERT_TRUE(ReadFileBlock(bytes, back));
    EXPECT_EQ(back.BlockKind, kBlockHeader);
    EXPECT_EQ(back.ItemSize, 3000000);
    EXPECT_EQ(back.Purpose, 1);
    EXPECT_EQ(back.Tag, 1);
    EXPECT_EQ(back.ItemName, header.ItemName);

    // Sizes beyond 32 bits and negative values keep all their bytes.
    TFileBlock big;
    big.BlockKind = kBlockFile;
    // 0x123456789A needs 40 bits, so all eight ItemSize bytes must be written and read back;
    // Purpose -1 checks that the sign survives.
    big.ItemSize = 0x123456789ALL;
    big.Purpose = -1;
    ASSERT_TRUE(ReadFileBlock(WriteFileBlock(big), back));
    EXPECT_EQ(back.ItemSize, 0x123456789ALL);
    EXPECT_EQ(back.Purpose, -1);
    // An unset name is written with length 0 and reads back empty.
    EXPECT_TRUE(back.ItemName.isEmpty());
}

TEST(FileBlock, LongNamesAreCutTo255Bytes)
{
    TFileBlock block;
    block.BlockKind = kBlockFile;
    block.ItemName = QByteArray(300, 'n');
    const QByteArray bytes = WriteFileBlock(block);
    ASSERT_EQ(bytes.size(), kFileBlockSize);
    // The length is a single byte, so a 300-byte name is cut to its first 255 bytes; 25 header
    // bytes plus 255 fill the 280-byte block exactly.
    EXPECT_EQ(quint8(bytes[24]), 255);
    TFileBlock back;
    ASSERT_TRUE(ReadFileBlock(bytes, back));
    EXPECT_EQ(back.ItemName, QByteArray(255, 'n'));
}

TEST(FileBlock, ReadRejectsMissingMarkAndShortInput)
{
    QByteArray bytes = WriteFileBlock(TFileBlock{});
    TFileBlock block;
    EXPECT_TRUE(ReadFileBlock(bytes, block));
    // One byte short, or a first byte other than the mark, is refused.
    EXPECT_FALSE(ReadFileBlock(bytes.left(kFileBlockSize - 1), block));
    bytes[0] = '#';
    EXPECT_FALSE(ReadFileBlock(bytes, block));
    // Reserved bytes and bytes after the name are not looked at.
    bytes = WriteFileBlock(TFileBlock{});
    bytes[3] = 'x';
    bytes[279] = 'y';
    EXPECT_TRUE(ReadFileBlock(bytes, block));
}

TEST(WirePath, ConversionsBothWays)
{
    // 乗 is GBK 81 5C: its trail byte is a backslash and must survive.
    const QByteArray joWire = test::fromHex("81 5C");
    const QString jo = QString::fromUtf8("乗");
    struct Case {
        QString native;
        QByteArray wire;
    } cases[] = {
        {QStringLiteral("sub/a.txt"), "sub\\a.txt"},
        {QStringLiteral("sub/"), "sub\\"},
        {QStringLiteral("/home/u/proj/"), "\\home\\u\\proj\\"},
        {QString::fromUtf8("目录/文件.txt"), test::fromHex("C4 BF C2 BC 5C CE C4 BC FE 2E 74 78 74")},
        {jo + QLatin1Char('/') + jo, joWire + "\\" + joWire},
        {QStringLiteral("a+b/c+d.txt"), "a+b\\c+d.txt"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToWirePath(c.native), c.wire) << c.native.toStdString();
        // Each case is checked both ways: '/' and '\\' map to each other, trailing separators are
        // kept, and '+' passes through unchanged.
        EXPECT_EQ(FromWirePath(c.wire), c.native) << c.native.toStdString();
    }
}

TEST(WirePath, NamesAndFolderRequests)
{
    // The name is whatever follows the last separator of either kind, so a trailing separator
    // gives an empty name.
    EXPECT_EQ(FileNameOf(QStringLiteral("a\\b/c.txt")), QStringLiteral("c.txt"));
    EXPECT_EQ(FileNameOf(QStringLiteral("a/b\\c.txt")), QStringLiteral("c.txt"));
    EXPECT_EQ(FileNameOf(QStringLiteral("plain")), QStringLiteral("plain"));
    EXPECT_EQ(FileNameOf(QStringLiteral("dir\\")), QString());

    struct Case {
        QByteArray wire;
        bool folder;
    } cases[] = {
        {"D:\\proj\\", true},   {"D:", true},          {".\\QemData\\Update\\", true},
        {"D:\\proj", false},    {"\\home\\u\\a", false}, {"", false},
        {test::fromHex("81 5C"), false},   // ends with a GBK character, not a separator
    };
    for (const Case& c : cases) EXPECT_EQ(IsWireFolderPath(c.wire), c.folder) << c.wire.toHex().constData();
}

TEST(WirePath, ServerResolvesRequests)
{
    const QString home = QStringLiteral("/home/u/qem");
    struct Case {
        QByteArray wire;
        const char* resolved;
    } cases[] = {
        {".\\QemData\\Update\\x.exe", "/home/u/qem/QemData/Update/x.exe"},
        {".\\QemData\\SendFace\\", "/home/u/qem/QemData/SendFace"},
        {".hidden", "/home/u/qem/.hidden"},
        {"\\home\\u\\a.txt", "/home/u/a.txt"},
        {"\\home\\u\\proj\\", "/home/u/proj"},
        {"\\home\\u\\shared\\..\\..\\..\\etc\\passwd", "/etc/passwd"},   // folded, then judged by the owner
        {"..\\..\\etc", "/home/etc"},
        {"D:\\docs\\plan.doc", ""},   // not a path on this system
        {"relative\\x", ""},
        {"", ""},
        // A leading ':' names an embedded resource to Qt, never a file here.
        {":2\\..\\x", ""},
        {":\\icons\\qem.png", ""},
        {".\\:2\\..\\x", "/home/u/qem/x"},
    };
    // Paths starting with '.' resolve under home and have ".." folded, which can climb out of home
    // ("..\\..\\etc" becomes /home/etc); backslash-rooted paths map to the local root; drive
    // paths, undotted relative paths and empty input give an empty result; trailing separators are
    // dropped.
    for (const Case& c : cases) EXPECT_EQ(ResolveRequestPath(home, c.wire), QString::fromUtf8(c.resolved)) << c.wire.constData();
    // An empty home refuses even a request relative to home.
    EXPECT_EQ(ResolveRequestPath(QString(), ".\\QemData\\x"), QString());
}

TEST(WirePath, PeerPathsNeverReachEmbeddedResources)
{
    // InitAssets registers the embedded resources; the assert confirms that ":/icons/qem.png" then
    // opens as a Qt resource.
    InitAssets();
    const QString resource = QStringLiteral(":/icons/qem.png");
    ASSERT_TRUE(QFileInfo(resource).isFile());   // what a bare peer path would open

    const QString plain = PlainFilePath(FromWirePath(":\\icons\\qem.png"));
    // A leading ':' gets "./" in front, turning the path into a relative file name that does not
    // exist here.
    EXPECT_EQ(plain, QStringLiteral("./:/icons/qem.png"));
    EXPECT_FALSE(QFileInfo(plain).exists());
    QFile file(plain);
    EXPECT_FALSE(file.open(QIODevice::ReadOnly));

    // Everything else is left as it is.
    for (const QString& path : {QStringLiteral("/t/a:b"), QStringLiteral("rel/x"), QStringLiteral("./:x"), QString()})
        EXPECT_EQ(PlainFilePath(path), path);
}

TEST(WirePath, ReceiverKeepsItemsInsideTheTarget)
{
    struct Case {
        QByteArray name;
        bool folder;
        const char* expected;   // nullptr: refused
    } cases[] = {
        {"a.txt", true, "/t/in/a.txt"},
        {"sub\\a+b.txt", true, "/t/in/sub/a+b.txt"},
        {"sub\\", true, "/t/in/sub"},
        {".hidden\\.x", true, "/t/in/.hidden/.x"},
        {"...\\x", true, "/t/in/.../x"},
        {".\\a", true, "/t/in/a"},
        {"..\\..\\x", true, nullptr},
        {"sub\\..\\..\\x", true, nullptr},
        {"..", true, nullptr},
        {"\\etc\\passwd", true, nullptr},
        {"/etc/passwd", true, nullptr},
        {"C:\\x", true, nullptr},
        {"c:x", true, nullptr},
        {"sub\\D:\\x", true, nullptr},
        {QByteArray("..\0x", 4), true, nullptr},
        {"", false, "/t/out.bin"},
        {"x", false, nullptr},
        {"..\\evil", false, nullptr},
    };
    // Names join onto the target folder; any name that leaves the target through "..", starts with
    // either separator, holds a drive colon in any part, or contains a NUL is refused. For a
    // single-file target, only the empty name is accepted, and it gives the target itself.
    for (const Case& c : cases) {
        const QString target = QString::fromUtf8(c.folder ? "/t/in/" : "/t/out.bin");
        QString path;
        const bool ok = ItemTargetPath(target, c.name, c.folder, path);
        EXPECT_EQ(ok, c.expected != nullptr) << c.name.toHex().constData();
        if (ok && c.expected) {
            EXPECT_EQ(path, QString::fromUtf8(c.expected)) << c.name.toHex().constData();
        }
    }
    // A target given without its trailing separator still gets one.
    QString path;
    // A target without a trailing separator gets one before the name is joined.
    ASSERT_TRUE(ItemTargetPath(QStringLiteral("/t/in"), "a", true, path));
    EXPECT_EQ(path, QStringLiteral("/t/in/a"));
}

TEST(WirePath, PathIsWithin)
{
    struct Case {
        const char* path;
        const char* folder;
        bool within;
    } cases[] = {
        {"/a/b/c", "/a/b", true},       {"/a/b", "/a/b/", true},  {"/a/b", "/a/b", true},
        {"/a/bc", "/a/b", false},       {"/a", "/a/b", false},    {"/a/b/../../etc", "/a/b", false},
        {"/x/y", "/", true},            {"", "/a", false},
    };
    // Containment goes by whole path parts after ".." is folded: "/a/bc" is not in "/a/b", a
    // folder lies within itself with or without a trailing slash, everything lies within "/", and
    // an empty path lies within nothing.
    for (const Case& c : cases) EXPECT_EQ(PathIsWithin(QString::fromUtf8(c.path), QString::fromUtf8(c.folder)), c.within) << c.path << " in " << c.folder;
}
