// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "base/protocol/Records.h"
#include "base/text/DateTimeText.h"
#include "base/text/Gbk.h"
#include "support/TestSupport.h"

#include <QDateTime>

#include <initializer_list>
#include <utility>

using namespace qem;
using test::fromHex;

namespace {

// A record of `size` zero bytes with the given hex bytes placed at their offsets.
QByteArray golden(int size, std::initializer_list<std::pair<int, QByteArray>> parts)
{
    // Every byte not named in parts stays zero, so the expected record also fixes the zero padding
    // between and after fields.
    QByteArray out(size, '\0');
    for (const auto& [off, bytes] : parts) out.replace(off, bytes.size(), bytes);
    return out;
}

// str[N] bytes of ASCII text: the length byte, then the text.
QByteArray lp(const char* ascii)
{
    QByteArray text(ascii);
    return QByteArray(1, char(text.size())) + text;
}

} // namespace

TEST(Records, MsgHeadGoldenBytes)
{
    TMsgHead h;
    h.MsgType = 1;
    h.SenderName = fromHex("D5 C5 C8 FD");   // 张三
    // 40000.5 as a little-endian IEEE double is 00 00 00 00 10 88 E3 40, the bytes expected at
    // offset 32.
    h.SendTime = 40000.5;
    h.SenderMac = "00E04C123456";
    h.TargetKey = "G1";
    // The first four bytes hold the record size, 0x58 = 88. Offsets show SenderName from 6, the
    // double at 32, SenderMac at 40 with length byte 0x0C = 12, and TargetKey at 61.
    QByteArray expected = golden(88, {
        {0, fromHex("58 00 00 00")},
        {4, fromHex("01 00")},
        {6, fromHex("04 D5 C5 C8 FD")},
        {32, fromHex("00 00 00 00 10 88 E3 40")},
        {40, fromHex("0C 30 30 45 30 34 43 31 32 33 34 35 36")},
        {61, fromHex("02 47 31")},
    });
    // Comparing hex text rather than raw bytes makes a mismatch show which byte differs.
    EXPECT_EQ(h.Write().toHex(' '), expected.toHex(' '));
    // Reading the expected bytes back must give the same head, so Write and Read agree field for
    // field.
    EXPECT_EQ(TMsgHead::Read(expected), h);
}

TEST(Records, FontInfoGoldenBytesOfTheDefaultFont)
{
    TFontInfo f = BuildFontInfo();
    // 0x38 = 56 is the record size; the name at 22 is a length byte 04 and two GBK characters of
    // two bytes each.
    QByteArray expected = golden(56, {
        {0, fromHex("38 00 00 00")},
        {4, fromHex("00 00 00 00")},     // colour
        {8, fromHex("F4 FF FF FF")},     // height -12
        {12, fromHex("09 00 00 00")},    // 9 points
        {16, fromHex("86 00")},          // charset 134, pitch 0
        {22, fromHex("04 CB CE CC E5")}, // 宋体
    });
    EXPECT_EQ(f.Write().toHex(' '), expected.toHex(' '));
    EXPECT_EQ(TFontInfo::Read(expected), f);
}

TEST(Records, FontInfoFromAFontDescription)
{
    TFontDesc d;
    d.Family = QString::fromUtf8("微软雅黑");
    d.Color = 0x00FF8040;
    d.PointSize = 12;
    d.PixelHeight = -16;
    d.Charset = 1;
    d.Pitch = 2;
    d.Bold = true;
    d.StrikeOut = true;
    TFontInfo f = BuildFontInfo(d);
    // Colour 0x00FF8040 is stored little-endian as 40 80 FF 00 and -16 as F0 FF FF FF. From 16 the
    // bytes are charset 1, pitch 2, bold 1, two zeros, then strike-out 1.
    QByteArray expected = golden(56, {
        {0, fromHex("38 00 00 00")},
        {4, fromHex("40 80 FF 00")},
        {8, fromHex("F0 FF FF FF")},
        {12, fromHex("0C 00 00 00")},
        {16, fromHex("01 02 01 00 00 01")},
        {22, QByteArray(1, 8) + UnicodeToGbk(d.Family)},
    });
    EXPECT_EQ(f.Write().toHex(' '), expected.toHex(' '));
    EXPECT_EQ(TFontInfo::Read(expected), f);
}

TEST(Records, UserInfoGoldenBytes)
{
    TUserInfo u;
    u.UserName = "Alice";
    u.UserMac = "00E04C123456";
    u.UserIp = "10.1.2.3";
    u.UserHead = "1";
    u.UserInHead = "2";
    u.UserPhoto = "3";
    u.UserPcName = "ALICE-PC";
    u.UserGroup = fromHex("D5 C5 C8 FD");
    // The Reserved bytes span 192 to 232, all 41 bytes, and the whole field is written and read
    // back even though its first byte says 3.
    u.Reserved = fromHex("03 41 42 43") + QByteArray(37, '\x77');   // carried as is, to the last byte
    u.UserHomePhone = "555-1";
    u.UserOfficePhoto = "555-2";
    u.UserSim = "555-3";
    u.UserFax = "555-4";
    u.UserMail = "alice@example.org";
    u.UserBirthday = 29000.25;
    u.UserGender = 1;
    u.UserLike = 0x01020304;
    u.UserStatus = 5;
    u.UserSign = "hello";
    // 0x1D0 = 464 is the record size. Most text fields lie 21 bytes apart, a length byte and 20
    // bytes of text. The integers at 368, 372 and 376 are little-endian, so 0x01020304 is written
    // 04 03 02 01.
    QByteArray expected = golden(464, {
        {0, fromHex("D0 01 00 00")},
        {4, lp("Alice")},
        {25, lp("00E04C123456")},
        {46, lp("10.1.2.3")},
        {67, lp("1")},
        {88, lp("2")},
        {109, lp("3")},
        {130, lp("ALICE-PC")},
        {171, fromHex("04 D5 C5 C8 FD")},
        {192, fromHex("03 41 42 43") + QByteArray(37, '\x77')},
        {233, lp("555-1")},
        {254, lp("555-2")},
        {275, lp("555-3")},
        {296, lp("555-4")},
        {317, lp("alice@example.org")},
        {360, fromHex("00 00 00 00 10 52 DC 40")},
        {368, fromHex("01 00 00 00")},
        {372, fromHex("04 03 02 01")},
        {376, fromHex("05 00 00 00")},
        {380, lp("hello")},
    });
    EXPECT_EQ(u.Write().toHex(' '), expected.toHex(' '));
    EXPECT_EQ(TUserInfo::Read(expected), u);
}

TEST(Records, GroupInfoGoldenBytes)
{
    TGroupInfo g;
    g.GroupID = "G20100507";
    g.GroupName = fromHex("C4 E3 BA C3");   // 你好
    g.GroupNote = "note";
    g.GroupMemo = "memo";
    g.CreateDate = 45000.75;
    g.EditDate = 45001.125;
    g.EditName = "Bob";
    g.EditComputer = "BOB-PC";
    g.CreateComputer = "ALICE-PC";
    g.CreateName = "Alice";
    g.GroupOwnPWD = "own";
    g.GroupAdminPWD = "0123456789";
    // 0x178 = 376 is the record size. The note and memo fields are each 81 bytes wide (46 to 126,
    // 127 to 207); the two passwords take 11 bytes each, from 348 and 359.
    QByteArray expected = golden(376, {
        {0, fromHex("78 01 00 00")},
        {4, lp("G20100507")},
        {25, fromHex("04 C4 E3 BA C3")},
        {46, lp("note")},
        {127, lp("memo")},
        {208, fromHex("00 00 00 00 18 F9 E5 40")},
        {216, fromHex("00 00 00 00 24 F9 E5 40")},
        {224, lp("Bob")},
        {245, lp("BOB-PC")},
        {286, lp("ALICE-PC")},
        {327, lp("Alice")},
        {348, lp("own")},
        {359, lp("0123456789")},
    });
    EXPECT_EQ(g.Write().toHex(' '), expected.toHex(' '));
    EXPECT_EQ(TGroupInfo::Read(expected), g);
}

TEST(Records, TextIsCutToItsFieldOnACharacterBoundary)
{
    TGroupInfo g;
    g.GroupOwnPWD = "abcdefghijklmnop";                                 // str[10]: 10 bytes
    // The admin password field holds 10 text bytes. The first 10 bytes of the value end halfway
    // through the fifth 你, so only 9 bytes are kept, length 9, with the last byte left zero.
    g.GroupAdminPWD = "a" + fromHex("C4 E3 C4 E3 C4 E3 C4 E3 C4 E3");   // 11 bytes: the last 你 would be split
    QByteArray bytes = g.Write();
    EXPECT_EQ(bytes.mid(348, 11), lp("abcdefghij"));
    EXPECT_EQ(bytes.mid(359, 11), fromHex("09 61 C4 E3 C4 E3 C4 E3 C4 E3 00"));
    TGroupInfo back = TGroupInfo::Read(bytes);
    EXPECT_EQ(back.GroupOwnPWD, "abcdefghij");
    EXPECT_EQ(back.GroupAdminPWD, "a" + fromHex("C4 E3 C4 E3 C4 E3 C4 E3"));
}

TEST(Records, ReadersTakeTheCommonPrefixOfShorterAndLongerRecords)
{
    // This builds a type 6 head with name, key, target and an explicit send time, so the full
    // record is known before it is cut.
    TMsgHead h = BuildMsgHead(6, "Alice", "00E04C123456", "G1", 40000.5);
    QByteArray full = h.Write();

    // Shorter: a peer's head that ends inside SenderMac; what is missing reads as zero.
    TMsgHead shorter = TMsgHead::Read(full.left(45));
    EXPECT_EQ(shorter.MsgType, 6);
    EXPECT_EQ(shorter.SenderName, "Alice");
    EXPECT_EQ(shorter.SendTime, 40000.5);
    // The length byte (12) survived, four of the characters did; the rest reads as zero.
    EXPECT_EQ(shorter.SenderMac, QByteArray("00E0") + QByteArray(8, '\0'));
    EXPECT_EQ(shorter.TargetKey, "");

    // Longer: extra bytes are ignored.
    EXPECT_EQ(TMsgHead::Read(full + QByteArray(40, '\xEE')), h);

    // Nothing at all: every field zero.
    EXPECT_EQ(TUserInfo::Read(QByteArray()), TUserInfo());
}

TEST(Records, ALengthByteAboveTheFieldSizeIsClamped)
{
    QByteArray rec(56, 'x');
    // Offset 22 is the FontName length byte; 0xFF is read as 32, the field's capacity, and the
    // name is the next 32 'x' bytes.
    rec[22] = char(0xFF);
    EXPECT_EQ(TFontInfo::Read(rec).FontName, QByteArray(32, 'x'));
}

TEST(Records, BuildMsgHeadStampsTheCurrentTimeAndCutsTheName)
{
    double before = DateTimeToDays(QDateTime::currentDateTime());
    // The name is 21 bytes (2 for 你 and 19 'n'); BuildMsgHead keeps 20, dropping one 'n', and the
    // two-byte character stays whole.
    TMsgHead h = BuildMsgHead(1, fromHex("C4 E3") + QByteArray(19, 'n'), "00E04C123456");
    double after = DateTimeToDays(QDateTime::currentDateTime());
    EXPECT_EQ(h.MsgType, 1);
    EXPECT_EQ(h.SenderName, fromHex("C4 E3") + QByteArray(18, 'n'));
    EXPECT_EQ(h.SenderMac, "00E04C123456");
    EXPECT_EQ(h.TargetKey, "");
    // The stamp must fall between the times taken just before and after the call.
    EXPECT_GE(h.SendTime, before);
    EXPECT_LE(h.SendTime, after);
}
