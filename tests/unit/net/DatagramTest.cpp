// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "base/net/Datagram.h"
#include "support/TestSupport.h"

#include <QtEndian>

#include <zlib.h>

#include <functional>

using namespace qem;
using test::fromHex;

namespace {

// This builds a message of the given type from a fixed sender, MAC and send time of 40000.5.
TMessage chat(const QByteArray& text, qint32 type = 1)
{
    TMessage m;
    m.Head = BuildMsgHead(quint16(type), "Alice", "00E04C123456", {}, 40000.5);
    // Only shape A carries a font record. Other shapes keep a default Font, so comparisons after a
    // round trip still match.
    if (ShapeOf(type) == TBodyShape::A) m.Font = BuildFontInfo();
    m.Text = text;
    return m;
}

// The datagrams of a message, unicast.
QList<QByteArray> datagramsOf(const TMessage& m, quint8 packing = 1, qint32 msgNo = 123456789)
{
    TSendParams p;
    p.Packing = packing;
    p.MsgNo = msgNo;
    // false means unicast, so the packed body is cut into fragments. With the defaults, packing is
    // 1 and the message number is 123456789.
    return BuildDatagrams(BuildBody(m), p, false);
}

std::optional<TReceivedMessage> receive(const QByteArray& datagram, TFragmentTable& table, qint64 now = 0,
                                        quint16 port = 21111)
{
    return ReceiveDatagram(datagram, QStringLiteral("127.0.0.2"), port, table, now);
}

// This writes a little-endian 32-bit integer. For example, i32(100) gives the bytes 64 00 00 00.
QByteArray i32(qint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian<qint32>(v, b.data());
    return b;
}

} // namespace

// This is the 40-byte datagram header: two marks, Channel at bytes 4 to 7, Packing at byte 9, then
// MsgNo, FragNo, FragCount and FragLen, followed by 18 zero bytes.
TEST(DatagramHead, GoldenBytes)
{
    TDatagramHead h;
    h.Channel = 201;
    h.Packing = 1;
    h.MsgNo = 123456789;
    h.FragNo = 2;
    h.FragCount = 3;
    h.FragLen = 1200;
    // 123456789 is 0x075BCD15 and is stored as 15 CD 5B 07. FragLen 1200 is 0x04B0 and is stored
    // as B0 04.
    QByteArray expected = fromHex("2A 26 00 00  C9 00 00 00  00 01 00 00  15 CD 5B 07"
                                  "02 00 03 00  B0 04")
                          + QByteArray(18, '\0');
    // Comparing hex text makes a failure print both byte sequences.
    EXPECT_EQ(h.Write().toHex(' '), expected.toHex(' '));
    EXPECT_EQ(TDatagramHead::Read(expected), h);
}

// A chat body is the 88-byte head, the 56-byte font record, a 4-byte text length and then the
// text.
TEST(Body, ChatBodyFramingAtItsOffsets)
{
    TMessage m = chat("hi");
    QByteArray body = BuildBody(m);
    ASSERT_EQ(body.size(), 88 + 56 + 4 + 2);
    EXPECT_EQ(body.left(88), m.Head.Write());
    EXPECT_EQ(body.mid(88, 56), m.Font.Write());
    // Bytes from 144 onward are the length 2 in little-endian form, followed by "hi".
    EXPECT_EQ(body.mid(144).toHex(' '), fromHex("02 00 00 00 68 69").toHex(' '));
    EXPECT_EQ(ParseBody(body), m);
}

// Each shape has a fixed layout. A has head, font, length and text. B has head, length and text. C
// has head, a 464-byte user record, length and text. D has head and a 376-byte group record. E has
// the head alone.
TEST(Body, EveryShapeRoundTrips)
{
    struct Case { int type; TBodyShape shape; int size; };
    const Case cases[] = {
        {1, TBodyShape::A, 88 + 56 + 4 + 4},  {14, TBodyShape::A, 88 + 56 + 8},   {30, TBodyShape::A, 88 + 56 + 8},
        {2, TBodyShape::B, 88 + 8},           {20, TBodyShape::B, 88 + 8},        {38, TBodyShape::B, 88 + 8},
        {39, TBodyShape::B, 88 + 8},          {3, TBodyShape::C, 88 + 464 + 8},   {6, TBodyShape::C, 88 + 464 + 8},
        {8, TBodyShape::D, 88 + 376},         {27, TBodyShape::D, 88 + 376},      {4, TBodyShape::E, 88},
        {37, TBodyShape::E, 88},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        TMessage m;
        m.Head = BuildMsgHead(quint16(c.type), "Alice", "00E04C123456", "G1", 40000.5);
        if (c.shape == TBodyShape::A) m.Font = BuildFontInfo();
        // Each shape's own record gets a field set, so the round trip proves the record is written
        // and read back.
        if (c.shape == TBodyShape::C) m.User.UserName = "Alice";
        if (c.shape == TBodyShape::D) m.Group.GroupID = "G1";
        // Shapes D and E have no text, so their Text stays empty.
        if (c.shape != TBodyShape::D && c.shape != TBodyShape::E) m.Text = "text";
        EXPECT_EQ(ShapeOf(c.type), c.shape);
        QByteArray body = BuildBody(m);
        EXPECT_EQ(body.size(), c.size);
        EXPECT_EQ(ParseBody(body), m);
    }
    // Types outside the shape table map to Invalid, and BuildBody gives an empty body for them.
    for (int type : {0, 40, 45, 65535}) {
        EXPECT_EQ(ShapeOf(type), TBodyShape::Invalid);
        TMessage m = chat("x", type);
        EXPECT_TRUE(BuildBody(m).isEmpty()) << type;
    }
}

TEST(Body, ParseChecks)
{
    // These are minimal heads of types 1, 2, 4, 6 and 8, one for each shape used in the cases.
    const QByteArray head1 = BuildMsgHead(1, "A", "K", {}, 1).Write();
    const QByteArray head2 = BuildMsgHead(2, "A", "K", {}, 1).Write();
    const QByteArray head4 = BuildMsgHead(4, "A", "K", {}, 1).Write();
    const QByteArray head6 = BuildMsgHead(6, "A", "K", {}, 1).Write();
    const QByteArray head8 = BuildMsgHead(8, "A", "K", {}, 1).Write();
    const QByteArray font = BuildFontInfo().Write();
    const QByteArray user = TUserInfo().Write();
    auto withType = [](quint16 type) { return BuildMsgHead(type, "A", "K", {}, 1).Write(); };
    // A head declaring 100 bytes: read as its first 88, the next part taken from 100.
    QByteArray head100 = head2;
    // The head's first 4 bytes are its declared size. Setting them to 100 and adding 12 filler
    // bytes puts the text length at offset 100.
    head100.replace(0, 4, i32(100));
    head100 += QByteArray(12, '\xEE');

    // text is compared only for bodies that are accepted.
    struct Case { const char* name; QByteArray body; bool accepted; QByteArray text; };
    // Empty text is refused for chat and offer but allowed for user info, which may even omit the
    // length. Bytes after the text or after a type-4 head are ignored. A size of 0, or one
    // reaching past the body, is refused.
    const Case cases[] = {
        {"chat", head1 + font + i32(2) + "hi", true, "hi"},
        {"chat with empty text", head1 + font + i32(0), false, {}},
        {"offer with empty text", head2 + i32(0), false, {}},
        {"user info with empty text", head6 + user + i32(0), true, {}},
        {"user info without a text length", head6 + user, true, {}},
        {"head declaring 100 bytes", head100 + i32(3) + "abc", true, "abc"},
        {"type 4 carries nothing", head4 + "ignored", true, {}},
        {"type 0", withType(0), false, {}},
        {"type 40", withType(40) + i32(1) + "x", false, {}},
        {"type 45", withType(45), false, {}},
        {"empty body", {}, false, {}},
        {"head size 0", i32(0) + head4.mid(4), false, {}},
        {"head size beyond the body", i32(89) + head4.mid(4), false, {}},
        {"font size beyond the body", head1 + i32(57) + font.mid(4) + i32(1), false, {}},
        {"font size 0", head1 + i32(0) + font.mid(4) + i32(1) + "x", false, {}},
        {"text length beyond the body", head2 + i32(3) + "ab", false, {}},
        {"trailing bytes after the text", head2 + i32(2) + "abcd", true, "ab"},
        {"group record", head8 + TGroupInfo().Write(), true, {}},
        {"group record cut short", head8 + TGroupInfo().Write().left(300), false, {}},
    };
    for (const Case& c : cases) {
        auto m = ParseBody(c.body);
        EXPECT_EQ(m.has_value(), c.accepted) << c.name;
        // Only accepted bodies have their text compared.
        if (m && c.accepted) {
            EXPECT_EQ(m->Text, c.text) << c.name;
        }
    }

    // The 100-byte head: the extra 12 bytes are skipped, the known 88 read.
    auto m = ParseBody(head100 + i32(3) + "abc");
    ASSERT_TRUE(m);
    // The 88 known bytes of the longer head still give type 2 and the sender MAC.
    EXPECT_EQ(m->Head.MsgType, 2);
    EXPECT_EQ(m->Head.SenderMac, "K");
}

TEST(Body, AShorterSecondRecordReadsAsZeroPastItsEnd)
{
    // A peer's 18-byte font record ends before the styles and the name.
    TFontDesc d;
    d.Bold = true;
    d.Family = QStringLiteral("Arial");
    QByteArray font = BuildFontInfo(d).Write();
    // The declared size counts its own 4 bytes. 18 therefore covers the size field plus the next
    // 14 bytes of the full record.
    QByteArray shortFont = i32(18) + font.mid(4, 14);
    auto m = ParseBody(BuildMsgHead(1, "A", "K", {}, 1).Write() + shortFont + i32(2) + "hi");
    ASSERT_TRUE(m);
    // The size and charset written for d lie within the 18 bytes and survive. Bold and the name
    // lie beyond them and read as false and empty, even though d set them.
    EXPECT_EQ(m->Font.FontSize, 9);
    EXPECT_EQ(m->Font.FontCharset, 134);
    EXPECT_FALSE(m->Font.Bold);
    EXPECT_EQ(m->Font.FontName, "");
    EXPECT_EQ(m->Text, "hi");
}

// Packing 0 keeps the body unchanged. Packing 1 adds a 2-byte little-endian length and packing 2 a
// 4-byte one, each followed by a zlib stream. A third value is refused.
TEST(Packing, RoundTripsAndLimits)
{
    // The body is 88 + 56 + 4 + 500 = 648 bytes, the length checked below.
    QByteArray body = BuildBody(chat(QByteArray(500, 'a')));
    for (int packing : {0, 1, 2}) {
        auto packed = PackBody(body, packing);
        ASSERT_TRUE(packed) << packing;
        EXPECT_EQ(UnpackBody(*packed, packing), body) << packing;
    }
    auto p1 = PackBody(body, 1);
    EXPECT_EQ(p1->left(2), fromHex("88 02"));   // 648, little-endian
    EXPECT_EQ(p1->mid(2, 2), fromHex("78 DA")); // a zlib stream at the best-compression level
    auto p2 = PackBody(body, 2);
    EXPECT_EQ(p2->left(6), fromHex("88 02 00 00 78 DA"));
    EXPECT_EQ(PackBody(body, 0), body);

    // The 2-byte length of packing 1 holds at most 65535, so 65536 bytes fail there but pack with
    // packing 2.
    EXPECT_TRUE(PackBody(QByteArray(65535, 'x'), 1));
    EXPECT_FALSE(PackBody(QByteArray(65536, 'x'), 1));
    EXPECT_TRUE(PackBody(QByteArray(65536, 'x'), 2));
    EXPECT_FALSE(PackBody(body, 3));
}

// Every call produces exactly the level-9 output of zlib's compress2, with no state carried over.
// Packing a again after b gives the same bytes as the first time.
TEST(Packing, TheSameBytesAsAFreshZlibStreamEveryTime)
{
    QByteArray a = BuildBody(chat(QByteArray(3000, 'a')));
    QByteArray b = BuildBody(chat("short"));
    for (const QByteArray& body : {a, b, a}) {
        // compressBound is the worst-case size. The buffer is cut to the real output size
        // afterwards.
        uLongf size = compressBound(uLong(body.size()));
        QByteArray fresh(qsizetype(size), '\0');
        ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(fresh.data()), &size,
                            reinterpret_cast<const Bytef*>(body.constData()), uLong(body.size()), 9),
                  Z_OK);
        fresh.resize(qsizetype(size));
        // Skipping the 2-byte length leaves only the zlib stream to compare.
        EXPECT_EQ(PackBody(body, 1)->mid(2), fresh);
    }
}

// The declared length decides the output. A shorter claim stops inflating early, while a longer
// claim, a cut stream or bytes that are not zlib all fail.
TEST(Packing, UnpackInflatesExactlyTheDeclaredLength)
{
    QByteArray body(1000, 'q');
    QByteArray packed = *PackBody(body, 1);
    QByteArray declaredLess = packed;
    // 0A 00 declares 10 bytes, so only the first 10 inflated bytes come back.
    declaredLess.replace(0, 2, fromHex("0A 00"));
    EXPECT_EQ(UnpackBody(declaredLess, 1), QByteArray(10, 'q'));
    QByteArray declaredMore = packed;
    declaredMore.replace(0, 2, fromHex("E9 03"));   // 1001
    EXPECT_FALSE(UnpackBody(declaredMore, 1));
    // Removing the last 6 bytes cuts into the end of the stream.
    EXPECT_FALSE(UnpackBody(packed.left(packed.size() - 6), 1));   // stream cut short
    EXPECT_FALSE(UnpackBody(fromHex("05 00 01 02 03 04"), 1));     // not zlib
    EXPECT_FALSE(UnpackBody(fromHex("05"), 1));
    // These are packing-2 lengths with little or no stream after them.
    EXPECT_FALSE(UnpackBody(fromHex("FF FF FF 7F 78 DA"), 2));      // a huge claim costs nothing
    EXPECT_FALSE(UnpackBody(fromHex("FF FF FF FF"), 2));
    EXPECT_FALSE(UnpackBody(packed, 3));
}

// Unicast bodies are cut into payloads of 1200 bytes. Each datagram is the 40-byte head plus its
// payload, FragNo runs from 1, and every fragment carries the count, MsgNo and Channel 201.
TEST(Fragments, CutAt1200Bytes)
{
    TSendParams p;
    p.Packing = 0;
    p.MsgNo = 7;
    struct Case { int size; QList<int> lengths; };
    // For example, 3601 bytes give 1200, 1200, 1200 and 1.
    const Case cases[] = {{1, {1}}, {1200, {1200}}, {1201, {1200, 1}}, {2400, {1200, 1200}}, {3601, {1200, 1200, 1200, 1}}};
    for (const Case& c : cases) {
        QByteArray packed(c.size, '\0');
        // Varying bytes (i * 7) make a wrong order or wrong offset show up in the joined result.
        for (int i = 0; i < c.size; ++i) packed[i] = char(i * 7);
        QList<QByteArray> frags = FragmentPacked(packed, p);
        ASSERT_EQ(frags.size(), c.lengths.size()) << c.size;
        QByteArray joined;
        for (int i = 0; i < frags.size(); ++i) {
            TDatagramHead h = TDatagramHead::Read(frags[i]);
            EXPECT_EQ(h.FragNo, i + 1);
            EXPECT_EQ(h.FragCount, c.lengths.size());
            EXPECT_EQ(h.FragLen, c.lengths[i]);
            EXPECT_EQ(h.MsgNo, 7);
            EXPECT_EQ(h.Channel, 201);
            // The datagram size is the header plus the FragLen of that fragment.
            EXPECT_EQ(frags[i].size(), 40 + c.lengths[i]);
            joined += frags[i].mid(40);
        }
        EXPECT_EQ(joined, packed);
    }
    // An empty packed body produces no datagrams at all.
    EXPECT_TRUE(FragmentPacked({}, p).isEmpty());
}

TEST(Fragments, BroadcastIsOneUncutDatagram)
{
    // These expectations show a destination counts as broadcast when its last octet is 255.
    // BroadcastFormOf replaces the last octet of a four-part address with 255 and returns empty
    // for anything else.
    EXPECT_TRUE(IsBroadcastDestination(QStringLiteral("192.168.1.255")));
    EXPECT_TRUE(IsBroadcastDestination(QStringLiteral("127.0.0.255")));
    EXPECT_FALSE(IsBroadcastDestination(QStringLiteral("192.168.1.25")));
    EXPECT_FALSE(IsBroadcastDestination(QStringLiteral("192.168.255.1")));
    EXPECT_EQ(BroadcastFormOf(QStringLiteral("10.20.30.40")), QStringLiteral("10.20.30.255"));
    EXPECT_EQ(BroadcastFormOf(QStringLiteral("10.20.30")), QString());
    EXPECT_EQ(BroadcastFormOf(QStringLiteral("::1")), QString());

    TSendParams p;
    p.Packing = 0;
    QByteArray body = BuildBody(chat(QByteArray(3000, 'b')));
    // true means broadcast: the whole body goes in one datagram however large it is.
    QList<QByteArray> dgrams = BuildDatagrams(body, p, true);
    ASSERT_EQ(dgrams.size(), 1);
    TDatagramHead h = TDatagramHead::Read(dgrams[0]);
    EXPECT_EQ(h.FragNo, 1);
    EXPECT_EQ(h.FragCount, 1);
    // Here FragLen is the full 88 + 56 + 4 + 3000 = 3148 bytes, above the 1200 used for unicast.
    EXPECT_EQ(h.FragLen, body.size());
    EXPECT_EQ(dgrams[0].mid(40), body);
    TFragmentTable table;
    auto got = receive(dgrams[0], table);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Message.Text, QByteArray(3000, 'b'));
}

TEST(Fragments, NothingIsSentWhenItCannotBePacked)
{
    TSendParams p;
    QByteArray body = BuildBody(chat("hi"));
    // Any of these cases gives an empty list rather than a partial send: a nonzero Reserved, an
    // unknown packing, a body packing 1 cannot hold, or an empty body.
    p.Reserved = 1;
    EXPECT_TRUE(BuildDatagrams(body, p, false).isEmpty());
    p.Reserved = 0;
    p.Packing = 7;
    EXPECT_TRUE(BuildDatagrams(body, p, false).isEmpty());
    p.Packing = 1;
    // 70000 bytes of text is past what the 2-byte length of packing 1 can declare.
    EXPECT_TRUE(BuildDatagrams(BuildBody(chat(QByteArray(70000, 'x'))), p, false).isEmpty());
    p.Packing = 0;
    EXPECT_TRUE(BuildDatagrams({}, p, false).isEmpty());
}

// Each case makes one change to a good packed datagram, and only acceptance is checked. The header
// must be complete, the marks must match, FragLen must fit, Reserved must be 0, and the packing
// must suit the payload. A FragCount of 0 is read as a whole message.
TEST(Receive, ChecksInOrder)
{
    const QByteArray good = datagramsOf(chat("hello"))[0];
    // edit changes raw bytes of a copy of the good datagram.
    auto edit = [&](std::function<void(QByteArray&)> f) {
        QByteArray d = good;
        f(d);
        return d;
    };
    // setHead rewrites header fields and keeps the payload from byte 40 on.
    auto setHead = [&](std::function<void(TDatagramHead&)> f) {
        TDatagramHead h = TDatagramHead::Read(good);
        f(h);
        return h.Write() + good.mid(40);
    };
    struct Case { const char* name; QByteArray datagram; bool accepted; };
    // Byte 50 lies inside the zlib stream, after the 40-byte head and the 2-byte length, so
    // flipping its bits corrupts the stream.
    const Case cases[] = {
        {"good", good, true},
        {"39 bytes", good.left(39), false},
        {"header only", good.left(40), false},
        {"first mark wrong", edit([](QByteArray& d) { d[0] = '+'; }), false},
        {"second mark wrong", edit([](QByteArray& d) { d[1] = '%'; }), false},
        {"FragLen beyond the data", good.left(good.size() - 1), false},
        {"trailing bytes ignored", good + "garbage", true},
        {"reserved flag set", setHead([](TDatagramHead& h) { h.Reserved = 1; }), false},
        {"unknown packing", setHead([](TDatagramHead& h) { h.Packing = 3; }), false},
        {"wrong packing", setHead([](TDatagramHead& h) { h.Packing = 0; }), false},
        {"FragCount 0 is whole", setHead([](TDatagramHead& h) { h.FragCount = 0; }), true},
        {"corrupt stream", edit([](QByteArray& d) { d[50] = char(d[50] ^ 0x55); }), false},
    };
    for (const Case& c : cases) {
        // A fresh table for each case means no fragment is left over for the next one.
        TFragmentTable table;
        auto got = receive(c.datagram, table);
        EXPECT_EQ(got.has_value(), c.accepted) << c.name;
        if (got) {
            EXPECT_EQ(got->Message.Text, "hello") << c.name;
            EXPECT_EQ(got->Datagram.MsgNo, 123456789) << c.name;
            EXPECT_EQ(got->Datagram.Channel, 201) << c.name;
        }
    }
}

// Each packing sends this short body in one datagram. The parsed message is the same, and the
// packing used is reported back.
TEST(Receive, UnpackedAndPackingTwo)
{
    TMessage m = chat("plain");
    for (quint8 packing : {0, 1, 2}) {
        TFragmentTable table;
        QList<QByteArray> d = datagramsOf(m, packing);
        ASSERT_EQ(d.size(), 1);
        auto got = receive(d[0], table);
        ASSERT_TRUE(got) << int(packing);
        EXPECT_EQ(got->Message, m);
        EXPECT_EQ(got->Datagram.Packing, packing);
    }
}

// Fragments can arrive in any order. The message completes on whichever fragment arrives last, and
// its group is then removed.
TEST(Reassembly, OutOfOrderFragmentsAreJoinedInFragNoOrder)
{
    QByteArray text(3000, '\0');
    for (int i = 0; i < text.size(); ++i) text[i] = char('a' + i % 26);
    TMessage m = chat(text, 2);
    // The body is 88 + 4 + 3000 = 3092 bytes, split as 1200, 1200 and 692.
    QList<QByteArray> d = datagramsOf(m, 0);   // unpacked: 3092 bytes, three fragments
    ASSERT_EQ(d.size(), 3);
    TFragmentTable table;
    // Until every FragNo has arrived, receive returns nothing and the group stays pending.
    EXPECT_FALSE(receive(d[2], table, 1000));
    EXPECT_FALSE(receive(d[0], table, 1001));
    EXPECT_EQ(table.GroupCount(), 1);
    auto got = receive(d[1], table, 1002);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Message, m);
    EXPECT_EQ(got->Datagram.FragNo, 2);   // the completing fragment's header
    EXPECT_EQ(table.GroupCount(), 0);
}

// A type-2 body without packing crosses into two fragments between 1200 and 1201 bytes.
TEST(Reassembly, TheBoundaryBetweenOneAndTwoFragments)
{
    // An unpacked type-2 body of 88 + 4 + L bytes.
    for (int bodySize : {1200, 1201}) {
        // The text is sized so the body is exactly bodySize bytes.
        TMessage m = chat(QByteArray(bodySize - 92, 'z'), 2);
        QList<QByteArray> d = datagramsOf(m, 0);
        ASSERT_EQ(d.size(), bodySize == 1200 ? 1 : 2);
        TFragmentTable table;
        std::optional<TReceivedMessage> got;
        for (const QByteArray& one : d) got = receive(one, table);
        ASSERT_TRUE(got) << bodySize;
        EXPECT_EQ(got->Message, m);
    }
}

// Groups are kept apart by message number and source port. Expire(now) drops groups whose latest
// fragment is more than 60000 ms older than now and returns how many it dropped.
TEST(Reassembly, GroupsAreKeptApartAndExpireAfterSixtySeconds)
{
    QList<QByteArray> a = datagramsOf(chat(QByteArray(3000, 'a'), 2), 0, 1);
    QList<QByteArray> b = datagramsOf(chat(QByteArray(3000, 'b'), 2), 0, 2);
    TFragmentTable table;
    EXPECT_FALSE(receive(a[0], table, 0));
    EXPECT_FALSE(receive(b[0], table, 0));
    // This has a's message number but arrives from port 21112, so it opens a third group.
    EXPECT_FALSE(receive(a[1], table, 0, 21112));   // same MsgNo, other source port: its own group
    EXPECT_EQ(table.GroupCount(), 3);
    // The a group now dates from 10000, while b and the port-21112 group still date from 0.
    EXPECT_FALSE(receive(a[1], table, 10000));       // a's second fragment refreshes its time
    EXPECT_EQ(table.GroupCount(), 3);
    // At 60000 the oldest groups are exactly 60000 ms old, which is not more than the limit.
    EXPECT_EQ(table.Expire(60000), 0);               // exactly 60 s old: kept
    // At 60001 the two groups from 0 go, and a, from 10000, stays.
    EXPECT_EQ(table.Expire(60001), 2);
    EXPECT_EQ(table.GroupCount(), 1);
    // At 70001 a is 60001 ms old and goes too.
    EXPECT_EQ(table.Expire(70001), 1);

    // A fragment after its group expired starts a new group and never completes the old one.
    EXPECT_FALSE(receive(a[2], table, 70002));
    // The late third fragment opens a new group that lacks fragments 1 and 2, so nothing
    // completes.
    EXPECT_EQ(table.GroupCount(), 1);
}

// An acknowledgement is type 20. It takes the sender identity from the given head and the send
// time from its argument, and its text is the acknowledged number in decimal.
TEST(Acknowledgement, BodyAndNumber)
{
    TMsgHead identity = BuildMsgHead(0, "Bob", "00AABBCCDDEE", {}, 1.0);
    TMessage ack = BuildAckMessage(identity, 123456789, 40000.5);
    EXPECT_EQ(ack.Head.MsgType, 20);
    EXPECT_EQ(ack.Head.SendTime, 40000.5);
    EXPECT_EQ(ack.Head.SenderMac, "00AABBCCDDEE");
    EXPECT_EQ(ack.Text, "123456789");
    QByteArray body = BuildBody(ack);
    // "123456789" is 9 characters, so the body is 88 + 4 + 9 bytes.
    EXPECT_EQ(body.size(), 88 + 4 + 9);
    EXPECT_EQ(ParseBody(body), ack);

    // The number is 1000000000 plus the time as hhmmsszzz. For example, 13:05:09.007 gives
    // 1000000000 + 130509007 = 1130509007.
    EXPECT_EQ(AckMsgNo(QTime(13, 5, 9, 7)), 1130509007);
    EXPECT_EQ(AckMsgNo(QTime(0, 0, 0, 0)), 1000000000);
    EXPECT_EQ(AckMsgNo(QTime(23, 59, 59, 999)), 1235959999);
}

TEST(Acknowledgement, NumbersMadeInOneMillisecondStayDistinct)
{
    TAckNumbers n;
    QTime t(13, 5, 9, 7);
    // Calls within the same millisecond continue from the last number plus one.
    EXPECT_EQ(n.Next(t), 1130509007);
    EXPECT_EQ(n.Next(t), 1130509008);
    EXPECT_EQ(n.Next(t), 1130509009);
    // t + 1 ms maps to 1130509008, which is not above the last number 1130509009, so the result is
    // 1130509010.
    EXPECT_EQ(n.Next(t.addMSecs(1)), 1130509010);   // the clock has not caught up yet
    EXPECT_EQ(n.Next(t.addMSecs(10)), 1130509017);  // it has
    // Although 1000000000 is below the last number, it is returned unchanged.
    EXPECT_EQ(n.Next(QTime(0, 0, 0, 0)), 1000000000);   // past midnight: the time again
}

TEST(MessageCounter, StartsFromTheTimeOfDayAndWraps)
{
    // The start value is the time as hhmmsszzz. For example, 9:08:07.006 gives 90807006.
    EXPECT_EQ(TMessageCounter::StartValue(QTime(9, 8, 7, 6)), 90807006);
    EXPECT_EQ(TMessageCounter::StartValue(QTime(23, 59, 59, 999)), 235959999);
    TMessageCounter c(1888888888);
    c.Advance();
    // The counter moves up by one until 1888888889.
    EXPECT_EQ(c.Current(), 1888888889);
    c.Advance();
    // One step past 1888888889 it wraps to 1.
    EXPECT_EQ(c.Current(), 1);
    c.Advance();
    EXPECT_EQ(c.Current(), 2);
}

// ---- what a peer cannot make us do ----

namespace {

// A raw fragment with the given header fields and payload.
QByteArray fragment(qint32 msgNo, quint16 fragNo, quint16 count, const QByteArray& payload, quint8 packing = 0)
{
    // The header keeps its default channel, and only the fields a peer controls are set.
    TDatagramHead h;
    h.Packing = packing;
    h.MsgNo = msgNo;
    h.FragNo = fragNo;
    h.FragCount = count;
    // FragLen always equals the payload length, so only the other fields can be out of bounds.
    h.FragLen = quint16(payload.size());
    return h.Write() + payload;
}

// The drop reason is reported through the last argument. nullopt means the datagram was not
// dropped, which includes a fragment held while waiting for the rest of its group.
std::optional<TDropReason> dropReason(const QByteArray& datagram, TFragmentTable& table, const QString& ip = QStringLiteral("127.0.0.2"))
{
    std::optional<TDropReason> why;
    ReceiveDatagram(datagram, ip, 21111, table, 0, &why);
    return why;
}

} // namespace

// Fragment numbers outside 1 to the count, counts above kMaxFragmentCount and payloads over 1200
// bytes are each dropped with their own reason, before any group is opened.
TEST(Bounds, FragmentFieldsAPeerCannotUse)
{
    struct Case { const char* name; QByteArray datagram; TDropReason reason; };
    const QByteArray piece(100, 'p');
    const Case cases[] = {
        {"FragNo 0", fragment(1, 0, 3, piece), TDropReason::FragmentNumber},
        {"FragNo above the count", fragment(1, 4, 3, piece), TDropReason::FragmentNumber},
        {"count of 65,535", fragment(1, 1, 65535, piece), TDropReason::FragmentCount},
        {"count just above the largest body", fragment(1, 1, kMaxFragmentCount + 1, piece), TDropReason::FragmentCount},
        {"fragment of 1,201 bytes", fragment(1, 1, 3, QByteArray(1201, 'p')), TDropReason::FragmentSize},
    };
    for (const Case& c : cases) {
        TFragmentTable table;
        EXPECT_EQ(dropReason(c.datagram, table), c.reason) << c.name;
        EXPECT_EQ(table.GroupCount(), 0) << c.name;
    }
    // A repeated FragNo, or a count that changes within a group, never completes it with foreign data.
    TFragmentTable table;
    // The first fragment of a two-fragment message is held, so there is no drop reason.
    EXPECT_EQ(dropReason(fragment(2, 1, 2, piece), table), std::nullopt);
    // The same FragNo arriving again is refused rather than overwriting the held piece.
    EXPECT_EQ(dropReason(fragment(2, 1, 2, piece), table), TDropReason::FragmentNumber);
    // A fragment that claims a different count for the same message is refused too.
    EXPECT_EQ(dropReason(fragment(2, 2, 3, piece), table), TDropReason::FragmentNumber);
    EXPECT_EQ(table.GroupCount(), 1);
    // The largest honest message still reassembles.
    QByteArray text(kMaxBodySize - 200, '\0');
    // Varied bytes, unlike a run of one letter, keep the packed body large enough to need many
    // fragments.
    for (int i = 0; i < text.size(); ++i) text[i] = char((i * 7919) >> 3);
    QList<QByteArray> d = datagramsOf(chat(text), 1);
    // Even the largest body fits within the fragment count that receiving allows.
    ASSERT_LE(d.size(), kMaxFragmentCount);
    std::optional<TReceivedMessage> got;
    for (const QByteArray& one : d) got = receive(one, table);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Message.Text, text);
}

// A body larger than kMaxBodySize is refused on arrival, whatever its compressed stream size.
TEST(Bounds, BodiesOver65535BytesAreRefusedWhateverThePacking)
{
    // This builds a single-fragment datagram around an already packed body.
    auto single = [](const QByteArray& packed, quint8 packing) {
        TDatagramHead h;
        h.Packing = packing;
        h.FragCount = 1;
        // FragLen keeps only the low 16 bits of the packed size.
        h.FragLen = quint16(packed.size() & 0xFFFF);
        return h.Write() + packed;
    };
    // The overhead is the body size for "x" minus that one byte, which is the head, font record
    // and text length.
    const int overhead = int(BuildBody(chat("x")).size()) - 1;   // records and the text's length
    // The text is sized so this body is exactly kMaxBodySize bytes.
    const QByteArray fits = BuildBody(chat(QByteArray(int(kMaxBodySize) - overhead, 'x')));
    ASSERT_EQ(fits.size(), kMaxBodySize);
    const QByteArray tooBig = BuildBody(chat(QByteArray(int(kMaxBodySize) - overhead + 1, 'x')));
    for (quint8 packing : {1, 2}) {
        TFragmentTable table;
        // A body of exactly the limit is accepted with either packing.
        EXPECT_TRUE(receive(single(*PackBody(fits, packing), packing), table));
        // The one-byte-larger body is tried only with packing 2.
        if (packing == 2) {
            // Its 4-byte length exceeds the limit, so it is dropped as too large.
            EXPECT_EQ(dropReason(single(*PackBody(tooBig, 2), 2), table), TDropReason::BodyTooLarge);
        }
    }
    // A zlib bomb: 16 KB that claim (and would inflate to) 16 MiB.
    QByteArray huge(16 << 20, 'A');
    // compressBound gives the buffer size for compress2, and the buffer is cut to the real output
    // afterwards.
    uLongf size = compressBound(uLong(huge.size()));
    QByteArray z(qsizetype(size), '\0');
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(huge.constData()),
                        uLong(huge.size()), 9), Z_OK);
    z.resize(qsizetype(size));
    // The 16 MiB source buffer is released once its compressed form exists.
    huge = QByteArray();
    TFragmentTable table;
    // The 16 MiB claim is refused as too large rather than inflated.
    EXPECT_EQ(dropReason(single(i32(16 << 20) + z, 2), table), TDropReason::BodyTooLarge);
    // Its stream under an honest-looking claim inflates no further than the claim.
    EXPECT_EQ(UnpackBody(i32(1000) + z, 2), QByteArray(1000, 'A'));
}

// A table with small byte limits faces floods of unfinished groups. It has to stay within its
// budget per sender and in total, still let an honest message through, and release every byte at
// the end.
TEST(Bounds, PendingFragmentsStayWithinTheirBytesPerSenderAndInTotal)
{
    TFragmentTable::Limits limits;
    limits.SenderBytes = 20000;
    limits.TotalBytes = 50000;
    // The first argument is the expiry age in ms, matching the 60000 used by the default table.
    TFragmentTable table(60000, limits);
    const QByteArray piece(1200, 'h');
    // A flood from one address: never more than its share, the oldest groups go first.
    for (int i = 0; i < 1000; ++i) table.Add(QStringLiteral("10.0.0.66"), 21111, TDatagramHead::Read(fragment(i, 1, 40, piece)), piece, i);
    // Counted by payload bytes, at most 16 groups of 1200 fit in 20000, using 19200 of it.
    EXPECT_LE(table.SenderBytes(QStringLiteral("10.0.0.66")), limits.SenderBytes);
    // TakeEvicted reports how many groups were dropped to make room. With room for about 16, far
    // more than 900 of the 1000 go.
    EXPECT_GT(table.TakeEvicted(), 900u);
    // Many addresses: the total holds.
    for (int i = 0; i < 1000; ++i)
        table.Add(QStringLiteral("10.0.1.%1").arg(i % 250), 21111, TDatagramHead::Read(fragment(i, 1, 40, piece)),
                  piece, 2000 + i);
    // 1000 first fragments spread over 250 addresses each stay within their own share, so only the
    // total limit can bound them.
    EXPECT_LE(table.Bytes(), limits.TotalBytes);
    // An honest two-fragment message during the flood still completes.
    QList<QByteArray> d = datagramsOf(chat(QByteArray(3000, 'k'), 2), 0, 77);
    // The honest message comes from an address that is not flooding, which has its own share.
    std::optional<TReceivedMessage> got;
    // Both fragments of the 3000-byte type-2 body arrive at time 5000, and the second completes
    // it.
    for (const QByteArray& one : d) got = ReceiveDatagram(one, QStringLiteral("10.0.0.5"), 21111, table, 5000);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Message.Text, QByteArray(3000, 'k'));
    // Expiry and completion give every byte back.
    table.Expire(1000000);
    EXPECT_EQ(table.GroupCount(), 0);
    // No bytes stay counted after completion and expiry.
    EXPECT_EQ(table.Bytes(), 0);
}
