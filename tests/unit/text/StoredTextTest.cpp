// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "base/text/IntegerText.h"
#include "base/text/StoredText.h"
#include "support/TestSupport.h"

using namespace qem;

TEST(StoredText, EncodesEveryByteAsDollarHex)
{
    // Each byte becomes '$' and two upper-case hex digits, three characters per byte.
    EXPECT_EQ(EncodeStoredText(test::fromHex("C4 E3")), QByteArray("$C4$E3"));
    EXPECT_EQ(EncodeStoredText(test::fromHex("00 0A 41 FF")), QByteArray("$00$0A$41$FF"));
    EXPECT_EQ(EncodeStoredText({}), QByteArray());

    QByteArray all;
    for (int b = 0; b < 256; ++b) all.append(char(b));
    const QByteArray stored = EncodeStoredText(all);
    // 256 bytes give 768 characters, and decoding restores every byte value.
    EXPECT_EQ(stored.size(), 3 * 256);
    EXPECT_EQ(DecodeStoredText(stored), all);
}

TEST(StoredText, DecodesEachGroupAsAnInteger)
{
    // The stored text is read in groups of three characters, each parsed as an integer whose low
    // byte is kept, so "300" gives 300 & 0xFF = 44 and "-01" gives 0xFF. If any full group is not
    // a number the whole input comes back unchanged; one or two characters left after the last
    // group are dropped unread, as "$41$42ab" shows.
    const struct {
        QByteArray stored;
        QByteArray expected;
    } cases[] = {
        {"$C4$e3", QByteArray("\xC4\xE3")},         // either case
        {"$41$4", "A"},                             // one or two characters left over: dropped
        {"$41$", "A"},
        {"$4", ""},
        {"", ""},
        {"065066", "AB"},                           // decimal groups
        {"300", QByteArray(1, char(44))},           // low byte of 300
        {"-01", QByteArray(1, char(0xFF))},         // -1
        {" -1+65", QByteArray("\xFF" "A")},
        {" 65  1", QByteArray("A\x01")},            // leading spaces
        {" $A", "\n"},
        {"x41X42", "AB"},                           // other hexadecimal prefixes
        {"0x7", "\x07"},
        {"-$1+$1", QByteArray("\xFF\x01")},
        {"$41zzz", "$41zzz"},                       // a group that is not a number: unchanged
        {"$41$4G", "$41$4G"},
        {"41 $42", "41 $42"},                       // trailing space
        {"$$1", "$$1"},
        {"  $", "  $"},                             // prefix without digits
        {" - ", " - "},
        {"0x ", "0x "},
        {"\t65", "\t65"},                           // only spaces lead
        {QByteArray("$4\0", 3), QByteArray("$4\0", 3)},
        {"$41\xC4\xE3\xC4", "$41\xC4\xE3\xC4"},       // raw GBK that was never encoded
        {"$41$42ab", "AB"},                         // leftover characters are dropped unread
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        EXPECT_EQ(DecodeStoredText(c.stored), c.expected);
    }
}

TEST(IntegerText, ReadsLikeTheClassicStrToInt)
{
    // Decimal with optional sign and leading spaces, or hex after $, x or 0x. Decimal must fit a
    // signed 32-bit value, while 32-bit hex wraps, so $FFFFFFFF is -1. Any trailing character,
    // inner space or lone prefix gives no value.
    const struct {
        const char* text;
        std::optional<qint32> value;
    } cases[] = {
        {"0", 0}, {"007", 7}, {"-12", -12}, {"+12", 12}, {"   9", 9},
        {"$ff", 255}, {"xFF", 255}, {"0X1f", 31}, {"-$10", -16},
        {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}, {"2147483648", std::nullopt},
        {"$FFFFFFFF", -1}, {"$100000000", std::nullopt},
        {"", std::nullopt}, {" ", std::nullopt}, {"-", std::nullopt}, {"$", std::nullopt},
        {"0x", std::nullopt}, {"1 ", std::nullopt}, {"1.5", std::nullopt}, {"- 1", std::nullopt},
        {"$-1", std::nullopt}, {"12a", std::nullopt}, {"--1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseIntegerText(c.text), c.value);
    }
}
