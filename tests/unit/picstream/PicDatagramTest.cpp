// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "base/net/PicDatagram.h"
#include "support/TestSupport.h"

#include <QtEndian>

#include <functional>

using namespace qem;

namespace {

// Bytes that do not repeat in any short period, so fragments are told apart.
QByteArray patterned(int size, quint32 seed = 1)
{
    QByteArray out(size, '\0');
    quint32 x = seed;
    for (int i = 0; i < size; ++i) {
        // A linear congruential step; only the top byte of each state is kept because the low bits
        // of such a generator repeat with short periods, and a different seed gives a different
        // sequence of the same length.
        x = x * 1664525u + 1013904223u;
        out[i] = char(x >> 24);
    }
    return out;
}

// A failed parse is recorded by EXPECT_TRUE but does not stop the test, so the caller then gets a
// default head and its own checks fail on the field values.
TPicDatagramHead headOf(const QByteArray& datagram)
{
    TPicDatagramHead head;
    QByteArrayView payload;
    EXPECT_TRUE(ParsePicDatagram(datagram, head, payload));
    return head;
}

// Overwrites four bytes at the offset in place, which lets tests forge one header field: offset 12
// is MsgNo, 24 FragStart, 28 FragEnd and 32 PackedSize.
void setInt32(QByteArray& bytes, int offset, qint32 value) { qToLittleEndian<qint32>(value, bytes.data() + offset); }

} // namespace

// Pins the exact wire layout of the 52-byte datagram head, then checks that parsing gives back the
// same fields and a payload of FragLen bytes.
TEST(PicWire, DatagramHeadGoldenBytes)
{
    TPicDatagramHead head;
    head.Channel = 201;
    head.Flag = 0;
    head.Packing = 1;
    head.MsgNo = 0x01020304;
    head.FragNo = 2;
    head.FragCount = 3;
    head.FragLen = 16000;
    head.FragStart = 16000;
    head.FragEnd = 32000;
    head.PackedSize = 40000;
    // Every field is little-endian, so FragLen 16000 (0x3E80) is written as 80 3E 00 00, FragEnd
    // 32000 as 00 7D 00 00, and the head ends in zero padding.
    const QByteArray expected = test::fromHex(
        "2A 50 00 00  C9 00 00 00  00 01 00 00  04 03 02 01"
        "02 00 03 00  80 3E 00 00  80 3E 00 00  00 7D 00 00"
        "40 9C 00 00  00 00 00 00  00 00 00 00  00 00 00 00"
        "00 00 00 00");
    const QByteArray bytes = EncodePicDatagramHead(head);
    ASSERT_EQ(bytes.size(), PicDatagramHeadSize);
    EXPECT_EQ(bytes.toHex(' ').toStdString(), expected.toHex(' ').toStdString());

    QByteArray datagram = bytes + QByteArray(16000, 'x');
    TPicDatagramHead back;
    QByteArrayView payload;
    ASSERT_TRUE(ParsePicDatagram(datagram, back, payload));
    EXPECT_EQ(back.Channel, 201);
    EXPECT_EQ(back.Packing, 1);
    EXPECT_EQ(back.MsgNo, 0x01020304);
    EXPECT_EQ(back.FragNo, 2);
    EXPECT_EQ(back.FragCount, 3);
    EXPECT_EQ(back.PackedSize, 40000);
    EXPECT_EQ(payload.size(), 16000);
    // The payload is a view into the datagram starting right after the head, not a copy, so the
    // datagram must outlive it.
    EXPECT_EQ(payload.data(), datagram.constData() + PicDatagramHeadSize);
}

// The 48-byte picture head is the Size field, two bytes of kind, and then PicKey and GroupID, each
// stored as one count byte followed by a 20-byte zero-filled field.
TEST(PicWire, PicHeadGoldenBytesAndDecoding)
{
    TPicHead head;
    head.Size = 7;   // stamped 48 whatever the caller left in it
    head.PicKind = PicKindWhiteboard;
    head.PicKey = "00E04C123456";
    head.GroupID = "G1";
    const QByteArray expected = test::fromHex(
        "30 00 00 00  00 00"
        "0C 30 30 45 30 34 43 31 32 33 34 35 36 00 00 00 00 00 00 00 00"
        "02 47 31 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    const QByteArray bytes = EncodePicHead(head);
    ASSERT_EQ(bytes.size(), PicHeadSize);
    EXPECT_EQ(bytes.toHex(' ').toStdString(), expected.toHex(' ').toStdString());

    // Text beyond 20 bytes is cut on sending.
    head.PicKey = QByteArray(25, 'K');
    // Byte 6 is the PicKey count byte, so 25 bytes of key are sent as 20.
    EXPECT_EQ(quint8(EncodePicHead(head)[6]), 20);

    TPicHead back;
    int offset = -1;
    // The two bytes after the head are picture data, and the returned offset marks where that data
    // starts. PicKindWhiteboard comes back as kind 0.
    ASSERT_TRUE(DecodePicHead(expected + "BM", back, offset));
    EXPECT_EQ(offset, 48);
    EXPECT_EQ(back.Size, 48);
    EXPECT_EQ(back.PicKind, 0);
    EXPECT_EQ(back.PicKey, QByteArray("00E04C123456"));
    EXPECT_EQ(back.GroupID, QByteArray("G1"));
}

// The count bytes limit what is copied: a count of 3 yields "ABC" and leaves the junk behind it,
// and a count of 0xFF is clamped to the 20-byte field.
TEST(PicWire, PicHeadReadsOnlyWhatItsSizeAndCountsAllow)
{
    QByteArray head = test::fromHex(
        "30 00 00 00  01 00"
        "03 41 42 43 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58"   // "ABC" then junk
        "FF 47 47 47 47 47 47 47 47 47 47 47 47 47 47 47 47 47 47 47 47");  // count beyond 20
    ASSERT_EQ(head.size(), PicHeadSize);
    TPicHead back;
    int offset = 0;
    ASSERT_TRUE(DecodePicHead(head, back, offset));
    EXPECT_EQ(back.PicKind, 1);
    EXPECT_EQ(back.PicKey, QByteArray("ABC"));
    EXPECT_EQ(back.GroupID, QByteArray(20, 'G'));

    // A shorter head: only Size bytes are the head, the data starts after them.
    QByteArray shortHead = head.left(8) + "DATA";
    // With Size 8, the head holds only Size, kind, the key count and one key byte; "DATA" follows
    // as picture data.
    setInt32(shortHead, 0, 8);
    ASSERT_TRUE(DecodePicHead(shortHead, back, offset));
    EXPECT_EQ(offset, 8);
    EXPECT_EQ(back.PicKind, 1);
    EXPECT_EQ(back.PicKey, QByteArray("A\0\0", 3));   // counted 3, one byte present, zeros after
    EXPECT_TRUE(back.GroupID.isEmpty());

    struct Case { qint32 size; int available; };
    // Refused cases: a Size of 0, a negative Size, a Size above the full 48 even when that many
    // bytes are present, and a Size larger than the bytes available.
    for (Case c : {Case{0, 48}, Case{-1, 48}, Case{49, 60}, Case{48, 47}, Case{20, 19}}) {
        // leftJustified with truncate set pads with zeros or cuts the head, so the buffer is
        // exactly the available length.
        QByteArray bytes = head.leftJustified(c.available, '\0', true);
        setInt32(bytes, 0, c.size);
        EXPECT_FALSE(DecodePicHead(bytes, back, offset)) << "Size " << c.size << " in " << c.available << " bytes";
    }
    // With fewer than four bytes not even the Size field can be read.
    EXPECT_FALSE(DecodePicHead(QByteArray("\x30\x00\x00", 3), back, offset));
}

// Packing 1 writes the unpacked length as a little-endian int32 and then a zlib stream whose
// header bytes 78 01 mark the fastest level. Packing 0 passes the bytes through unchanged, and any
// other packing value is refused.
TEST(PicWire, PackingOneIsLengthPrefixAndFastestZlib)
{
    const QByteArray picture = BuildPicture(TPicHead{}, QByteArray(100000, 'a') + patterned(5000));
    QByteArray packed;
    ASSERT_TRUE(PackPicture(picture, PicPackingZlib, packed));
    EXPECT_EQ(qFromLittleEndian<qint32>(packed.constData()), picture.size());
    EXPECT_EQ(quint8(packed[4]), 0x78);   // zlib stream
    EXPECT_EQ(quint8(packed[5]), 0x01);   // compression level: fastest
    // The 100000 repeated bytes compress well; the 5000 patterned bytes barely compress.
    EXPECT_LT(packed.size(), picture.size() / 4);

    QByteArray back;
    ASSERT_TRUE(UnpackPicture(packed, PicPackingZlib, back));
    EXPECT_EQ(back, picture);

    ASSERT_TRUE(PackPicture(picture, PicPackingNone, packed));
    EXPECT_EQ(packed, picture);
    ASSERT_TRUE(UnpackPicture(packed, PicPackingNone, back));
    EXPECT_EQ(back, picture);
    EXPECT_FALSE(PackPicture(picture, 2, packed));
}

// Each case must fail to unpack. A length is judged both against what the stream actually inflates
// to and against PicMaxSize.
TEST(PicWire, UnpackRejectsBadStreams)
{
    QByteArray good;
    ASSERT_TRUE(PackPicture(patterned(3000), PicPackingZlib, good));
    auto withLength = [&](qint32 length) {
        QByteArray bytes = good;
        setInt32(bytes, 0, length);
        return bytes;
    };
    QByteArray corrupt = good;
    // Flipping bits in the middle of the deflate data damages the stream without touching the
    // length prefix or the zlib header.
    corrupt[good.size() / 2] = char(corrupt[good.size() / 2] ^ 0x55);
    struct Case { const char* name; QByteArray packed; quint8 packing; };
    const Case cases[] = {
        {"unknown packing", good, 2},
        {"no length", good.left(3), PicPackingZlib},
        {"stream cut short", good.left(good.size() - 40), PicPackingZlib},
        {"length beyond the stream", withLength(3001), PicPackingZlib},
        {"negative length", withLength(-1), PicPackingZlib},
        {"length beyond the limit", withLength(PicMaxSize + 1), PicPackingZlib},
        {"not zlib", QByteArray("\x10\x00\x00\x00garbage-garbage", 19), PicPackingZlib},
        {"corrupt stream", corrupt, PicPackingZlib},
    };
    for (const Case& c : cases) {
        QByteArray out;
        EXPECT_FALSE(UnpackPicture(c.packed, c.packing, out)) << c.name;
    }
    // Fewer bytes announced than the stream holds: exactly that many are read.
    QByteArray out;
    // Unpacking stops at the announced length, so the first 1000 of the 3000 inflated bytes come
    // back and the rest are ignored.
    ASSERT_TRUE(UnpackPicture(withLength(1000), PicPackingZlib, out));
    EXPECT_EQ(out, patterned(3000).left(1000));
}

// Fragments carry at most 16000 bytes, so the count is the size divided by 16000 rounded up, and
// an empty input still yields one empty fragment. For example, 48005 bytes give four fragments,
// the last starting at 48000 with 5 bytes.
TEST(PicWire, FragmentsOf16000BytesWithOffsets)
{
    struct Case { int packed; int fragments; int lastStart; int lastLen; };
    for (Case c : {Case{0, 1, 0, 0}, Case{1, 1, 0, 1}, Case{16000, 1, 0, 16000}, Case{16001, 2, 16000, 1},
                   Case{48000, 3, 32000, 16000}, Case{48005, 4, 48000, 5}}) {
        const QByteArray packed = patterned(c.packed);
        // The arguments after the data are channel, flag 0, packing 0 and MsgNo 77, which every
        // fragment's head repeats.
        const QList<QByteArray> datagrams = BuildPicDatagrams(packed, PicChannel, 0, PicPackingNone, 77);
        ASSERT_EQ(datagrams.size(), c.fragments) << c.packed;
        QByteArray joined;
        for (int i = 0; i < datagrams.size(); ++i) {
            const TPicDatagramHead head = headOf(datagrams[i]);
            EXPECT_EQ(head.FragNo, i + 1);
            EXPECT_EQ(head.FragCount, c.fragments);
            EXPECT_EQ(head.FragStart, i * 16000);
            EXPECT_EQ(head.FragEnd, head.FragStart + head.FragLen);
            EXPECT_EQ(head.PackedSize, c.packed);
            EXPECT_EQ(head.MsgNo, 77);
            EXPECT_EQ(head.Channel, 201);
            EXPECT_EQ(datagrams[i].size(), PicDatagramHeadSize + head.FragLen);
            // The payloads, joined in FragNo order, must give back exactly the packed bytes.
            joined += datagrams[i].mid(PicDatagramHeadSize);
        }
        const TPicDatagramHead last = headOf(datagrams.last());
        EXPECT_EQ(last.FragStart, c.lastStart) << c.packed;
        EXPECT_EQ(last.FragLen, c.lastLen) << c.packed;
        EXPECT_EQ(joined, packed);
    }
}

TEST(PicWire, HeaderChecksDropMalformedDatagrams)
{
    // This is the second of three fragments: FragStart 16000, FragLen 16000, FragEnd 32000,
    // PackedSize 40000.
    const QByteArray good = BuildPicDatagrams(patterned(40000), PicChannel, 0, PicPackingNone, 5)[1];
    using Edit = std::function<void(QByteArray&)>;
    struct Case { const char* name; Edit edit; };
    // Every edit breaks one header rule. FragEnd must equal FragStart plus FragLen, PackedSize
    // must be at least FragEnd, and FragStart must not be negative even when the sum still
    // matches.
    const Case cases[] = {
        {"shorter than the header", [](QByteArray& d) { d.truncate(51); }},
        {"first mark", [](QByteArray& d) { d[0] = '#'; }},
        {"messaging mark", [](QByteArray& d) { d[1] = '&'; }},
        {"payload shorter than FragLen", [](QByteArray& d) { d.chop(1); }},
        {"FragEnd one too far", [](QByteArray& d) { setInt32(d, 28, 32001); }},
        {"FragEnd one short", [](QByteArray& d) { setInt32(d, 28, 31999); }},
        {"PackedSize below FragEnd", [](QByteArray& d) { setInt32(d, 32, 31999); }},
        {"negative FragStart",
         [](QByteArray& d) { setInt32(d, 24, -16000); setInt32(d, 28, 0); }},
        {"FragEnd wrapping round",
         [](QByteArray& d) { setInt32(d, 24, 0x7FFFFFF0); setInt32(d, 28, qint32(0x80003E70u)); }},
    };
    TPicDatagramHead head;
    QByteArrayView payload;
    ASSERT_TRUE(ParsePicDatagram(good, head, payload));
    for (const Case& c : cases) {
        QByteArray bad = good;
        c.edit(bad);
        EXPECT_FALSE(ParsePicDatagram(bad, head, payload)) << c.name;
    }
    // Bytes after the payload are allowed; the payload is FragLen bytes.
    ASSERT_TRUE(ParsePicDatagram(good + "tail", head, payload));
    EXPECT_EQ(payload.size(), 16000);
}

// A packed picture of four fragments (packing 0, so the bytes are known) and the
// table that receives it.
class PicReassemblyTest : public ::testing::Test {
protected:
    // The picture is 50000 bytes in all, a 48-byte head and 49952 data bytes, so it splits into
    // three 16000-byte fragments and one of 2000 under MsgNo 42.
    void SetUp() override
    {
        TPicHead head;
        head.PicKind = PicKindDesktop;
        head.PicKey = "00E04C000001";
        picture = BuildPicture(head, patterned(50000 - PicHeadSize, 9));
        datagrams = BuildPicDatagrams(picture, PicChannel, 0, PicPackingNone, 42);
        ASSERT_EQ(datagrams.size(), 4);
    }

    // The source string is the sender's address and port, which together with MsgNo tells the
    // pictures apart. The time argument is in milliseconds.
    bool feed(int index, qint64 now = 0, const QByteArray& source = "127.0.0.2,5000")
    {
        return feedBytes(datagrams[index], now, source);
    }
    bool feedBytes(const QByteArray& datagram, qint64 now = 0, const QByteArray& source = "127.0.0.2,5000")
    {
        return ReceivePicDatagram(table, source, datagram, now, received);
    }
    void expectPicture(int groupsLeft = 0)
    {
        EXPECT_EQ(received.Channel, 201);
        EXPECT_EQ(received.Head.PicKey, QByteArray("00E04C000001"));
        EXPECT_EQ(received.Data, picture.mid(PicHeadSize));
        EXPECT_EQ(table.Count(), groupsLeft);
        // Each group still waiting is charged its packed size plus PicGroupOverhead.
        EXPECT_EQ(table.PendingBytes(), groupsLeft * (picture.size() + PicGroupOverhead));
    }

    QByteArray picture;
    QList<QByteArray> datagrams;
    TPicReassembly table;
    TReceivedPicture received;
};

TEST_F(PicReassemblyTest, CompletesOnlyWithEveryFragmentInAnyOrder)
{
    // A completed group leaves the table, so each new order can reuse MsgNo 42 and starts from
    // empty.
    for (const auto& order : {std::vector<int>{0, 1, 2, 3}, std::vector<int>{3, 2, 1, 0}, std::vector<int>{2, 0, 3, 1}}) {
        for (size_t i = 0; i < order.size(); ++i) {
            const bool done = feed(order[i]);
            EXPECT_EQ(done, i + 1 == order.size());
        }
        expectPicture();
    }
}

TEST_F(PicReassemblyTest, RepeatedFragmentCountsOnce)
{
    EXPECT_FALSE(feed(2));
    EXPECT_FALSE(feed(0));
    EXPECT_FALSE(feed(0));
    EXPECT_FALSE(feed(2));
    EXPECT_FALSE(feed(1));
    // The duplicates neither add groups nor count twice toward completion.
    EXPECT_EQ(table.Count(), 1);
    EXPECT_TRUE(feed(3));
    expectPicture();
}

TEST_F(PicReassemblyTest, MalformedOrForeignFragmentsDoNotCount)
{
    // Breaks the FragEnd rule, so parsing drops the fragment before it reaches the table.
    QByteArray wrongEnd = datagrams[1];
    setInt32(wrongEnd, 28, 32001);
    // Same MsgNo but another PackedSize: refreshes the group, counts nothing.
    QByteArray otherSize = BuildPicDatagrams(patterned(60000), PicChannel, 0, PicPackingNone, 42)[1];

    EXPECT_FALSE(feed(0));
    EXPECT_FALSE(feedBytes(wrongEnd));
    EXPECT_FALSE(feedBytes(otherSize));
    EXPECT_FALSE(feed(2));
    EXPECT_FALSE(feed(3));
    // Another sender's fragment with the same MsgNo belongs to another picture.
    EXPECT_FALSE(feed(1, 0, "127.0.0.3,5000"));
    EXPECT_FALSE(feed(1, 0, "127.0.0.2,5001"));
    // One group from the original sender, plus one each for the other address and the other port.
    EXPECT_EQ(table.Count(), 3);
    EXPECT_TRUE(feed(1));
    // Completing the original picture removes only its own group, leaving the two foreign ones.
    expectPicture(2);
}

// A picture that fits in one datagram is returned at once, its flag 3 carried through, without a
// table entry.
TEST_F(PicReassemblyTest, SingleDatagramNeverEntersTheTable)
{
    const QByteArray small = BuildPicture(TPicHead{}, "BMdata");
    const QList<QByteArray> one = BuildPicDatagrams(small, PicChannel, 3, PicPackingNone, 1);
    ASSERT_EQ(one.size(), 1);
    ASSERT_TRUE(feedBytes(one[0]));
    EXPECT_EQ(received.Data, QByteArray("BMdata"));
    EXPECT_EQ(received.Flag, 3);
    EXPECT_EQ(table.Count(), 0);
}

// A group is removed once more than 60000 ms have passed since its last fragment. Exactly 60000 ms
// keeps it, and Sweep returns how many groups it removed.
TEST_F(PicReassemblyTest, GroupsOlderThan60SecondsAreSwept)
{
    const qint64 t0 = 1000000;
    EXPECT_FALSE(feed(0, t0));
    EXPECT_FALSE(feed(1, t0 + 1000));                       // last fragment at t0 + 1 s
    EXPECT_FALSE(feed(0, t0, "127.0.0.3,5000"));            // another picture, quiet since t0
    EXPECT_EQ(table.Sweep(t0 + 60000), 0);
    EXPECT_EQ(table.Sweep(t0 + 60001), 1);
    EXPECT_EQ(table.Count(), 1);
    // The group refreshed at t0 + 1000 expires only 60001 ms after that refresh.
    EXPECT_EQ(table.Sweep(t0 + 61001), 1);
    EXPECT_EQ(table.Count(), 0);
    EXPECT_EQ(table.PendingBytes(), 0);
    // The rest arriving late starts a new picture that lacks the swept fragments.
    EXPECT_FALSE(feed(2, t0 + 62000));
    EXPECT_FALSE(feed(3, t0 + 62000));
    EXPECT_EQ(table.Count(), 1);
}

TEST_F(PicReassemblyTest, ClaimedSizesAreBounded)
{
    QByteArray huge = datagrams[0];
    setInt32(huge, 32, PicMaxSize + 1);
    // A PackedSize above PicMaxSize is refused before any group is made.
    EXPECT_FALSE(feedBytes(huge));
    EXPECT_EQ(table.Count(), 0);

    // Incomplete pictures stop at the pending budget until one completes or expires.
    TPicReassembly small(60000, 120000);
    QByteArray packed;
    auto add = [&](int index, qint32 msgNo) {
        QByteArray d = datagrams[index];
        setInt32(d, 12, msgNo);
        TPicDatagramHead head;
        QByteArrayView payload;
        EXPECT_TRUE(ParsePicDatagram(d, head, payload));
        return small.Add("127.0.0.2,5000", head, payload, 0, packed) == TPicReassembly::Result::Complete;
    };
    add(0, 1);
    add(0, 2);
    add(0, 3);
    EXPECT_EQ(small.Count(), 2);
    EXPECT_EQ(small.PendingBytes(), 2 * (50000 + PicGroupOverhead));
    // The later fragments of MsgNo 3 cannot start a group either while the budget stays full.
    for (int i = 1; i < 4; ++i) add(i, 3);   // the refused picture never started
    EXPECT_EQ(small.Count(), 2);
    EXPECT_FALSE(add(1, 1) || add(2, 1));
    EXPECT_TRUE(add(3, 1));
    EXPECT_EQ(packed, picture);
    EXPECT_EQ(small.PendingBytes(), 50000 + PicGroupOverhead);
    // Completing MsgNo 1 freed its share, so MsgNo 3 can now start.
    EXPECT_FALSE(add(0, 3));
    EXPECT_EQ(small.Count(), 2);

    // The 50000-byte picture is one byte over this size cap, so it is never entered.
    TPicReassembly tiny(49999, PicMaxPendingBytes);
    TPicDatagramHead head;
    QByteArrayView payload;
    ASSERT_TRUE(ParsePicDatagram(datagrams[0], head, payload));
    tiny.Add("127.0.0.2,5000", head, payload, 0, packed);
    EXPECT_EQ(tiny.Count(), 0);
}

TEST_F(PicReassemblyTest, OneSenderCannotTakeTheSharedRoom)
{
    // Room for two incomplete pictures per sender and ten in all.
    TPicReassembly shared(PicMaxSize, 10 * 60000, 2 * 60000);
    QByteArray packed;
    auto add = [&](const QByteArray& source, int index, qint32 msgNo) {
        QByteArray d = datagrams[index];
        setInt32(d, 12, msgNo);
        TPicDatagramHead head;
        QByteArrayView payload;
        EXPECT_TRUE(ParsePicDatagram(d, head, payload));
        return shared.Add(source, head, payload, 0, packed) == TPicReassembly::Result::Complete;
    };
    // A flood of pictures never completed, from several ports of one address.
    for (int i = 0; i < 100; ++i) add(QByteArray("10.0.0.66,") + QByteArray::number(5000 + i % 7), 0, i);
    // The sender is charged by address alone: port 1 never sent anything, yet it reports the bytes
    // of every port of 10.0.0.66.
    EXPECT_LE(shared.SenderPendingBytes("10.0.0.66,1"), 2 * 60000);
    EXPECT_EQ(shared.Count(), 2);
    // TakeRefused returns how many pictures were turned away; 98 of the 100 found no room.
    EXPECT_GE(shared.TakeRefused(), 98u);
    // A colleague's remote assistance still gets through.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(add("10.0.0.5,5000", i, 7));
    EXPECT_TRUE(add("10.0.0.5,5000", 3, 7));
    EXPECT_EQ(packed, picture);
}

TEST(PicWire, PictureRoundTripThroughEveryStep)
{
    TPicHead head;
    head.PicKind = PicKindWhiteboard;
    head.PicKey = "00E04C0000AA";
    head.GroupID = "1234567";
    const QByteArray data = "BM" + patterned(30000, 3) + QByteArray(90000, '\x07');
    QByteArray packed;
    ASSERT_TRUE(PackPicture(BuildPicture(head, data), PicPackingZlib, packed));
    const QList<QByteArray> datagrams = BuildPicDatagrams(packed, PicChannel, 0, PicPackingZlib, 9);
    ASSERT_GE(datagrams.size(), 2);

    TPicReassembly table;
    TReceivedPicture picture;
    int completed = 0;
    // ReceivePicDatagram returns true only when a picture completes, so summing the results counts
    // completions.
    for (const QByteArray& d : datagrams) completed += ReceivePicDatagram(table, "127.0.0.2,4000", d, 0, picture);
    ASSERT_EQ(completed, 1);
    EXPECT_EQ(picture.Channel, 201);
    EXPECT_EQ(picture.Flag, 0);
    EXPECT_EQ(picture.Head.Size, 48);
    EXPECT_EQ(picture.Head.PicKind, 0);
    EXPECT_EQ(picture.Head.PicKey, QByteArray("00E04C0000AA"));
    EXPECT_EQ(picture.Head.GroupID, QByteArray("1234567"));
    EXPECT_EQ(picture.Data, data);

    // A complete picture whose inflated bytes are not a valid head is dropped.
    QByteArray badHead = QByteArray(4, '\0') + data;
    ASSERT_TRUE(PackPicture(badHead, PicPackingZlib, packed));
    for (const QByteArray& d : BuildPicDatagrams(packed, PicChannel, 0, PicPackingZlib, 10))
        EXPECT_FALSE(ReceivePicDatagram(table, "127.0.0.2,4000", d, 0, picture));
    EXPECT_EQ(table.Count(), 0);
}
