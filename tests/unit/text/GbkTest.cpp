// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "base/text/Gbk.h"
#include "support/TestSupport.h"

using namespace qem;

namespace {

QString u(const char* utf8) { return QString::fromUtf8(utf8); }

struct Both {
    const char* hex;
    QString text;
};

} // namespace

// Codes that convert both ways and back unchanged.
TEST(Gbk, CodePage936TableBothWays)
{
    const Both cases[] = {
        {"48 65 6C 6C 6F 00 7F", u("Hello") + QChar(0) + QChar(0x7F)},
        {"C4 E3 BA C3", u("你好")},
        {"80", QString(QChar(0x20AC))},          // the euro byte of code page 936
        {"81 40", QString(QChar(0x4E02))},       // first GBK extension character
        {"A1 A4 A1 AA", u("\u00B7\u2014")},      // code page 936, not GB2312 (U+30FB, U+2015)
        {"A8 A6", u("é")},
        {"FE 4F", QString(QChar(0xFA29))},       // last compatibility ideograph
        {"AA A1 AF FE", u("\uE000\uE233")},      // user-defined area 1
        {"F8 A1 FE FE", u("\uE234\uE4C5")},      // user-defined area 2
        {"A1 40 A1 7E A1 80 A7 A0", u("\uE4C6\uE504\uE505\uE765")}, // user-defined area 3
    };
    for (const Both& c : cases) {
        SCOPED_TRACE(c.hex);
        const QByteArray gbk = test::fromHex(c.hex);
        EXPECT_EQ(GbkToUnicode(gbk), c.text);
        EXPECT_EQ(UnicodeToGbk(c.text), gbk);
    }
}

TEST(Gbk, InvalidBytesStayVisible)
{
    const QString bad(QChar(0xFFFD));
    const struct {
        const char* hex;
        QString text;
    } cases[] = {
        {"41 FF 42", QStringLiteral("A") + bad + QStringLiteral("B")},   // 0xFF is never a character
        {"41 C4", QStringLiteral("A") + bad},   // truncated double-byte character at the end
        {"C4", bad},
        {"C4 20 41", bad + QStringLiteral(" A")},   // lead byte without a trail byte: the space survives
        {"81 7F", bad + QChar(0x7F)},
        {"C4 FF 41", bad + bad + QStringLiteral("A")},
        {"A2 E3 41", bad + QStringLiteral("A")},   // unassigned pair, non-ASCII trail: one for both
        {"A9 58 41", bad + QStringLiteral("XA")},   // unassigned pair, ASCII trail read again
        {"FE 50", bad + QStringLiteral("P")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(GbkToUnicode(test::fromHex(c.hex)), c.text);
    }
}

TEST(Gbk, UnencodableCharactersBecomeQuestionMarks)
{
    EXPECT_EQ(UnicodeToGbk(u("a\u0E01b")), QByteArray("a?b"));       // Thai
    EXPECT_EQ(UnicodeToGbk(u("a\U0001F600b")), QByteArray("a?b"));   // beyond the BMP: one '?'
    EXPECT_EQ(UnicodeToGbk(u("\uFFFD")), QByteArray("?"));
    QString lone = QStringLiteral("x") + QString(QChar(0xD800)) + QStringLiteral("y") + QString(QChar(0xDC00));
    EXPECT_EQ(UnicodeToGbk(lone), QByteArray("x?y?"));
}

// Every two-byte code that decodes to a character encodes back to the same bytes,
// and every BMP character either has a code that decodes back to it or is '?'.
TEST(Gbk, ExhaustiveRoundTrip)
{
    int valid = 0;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            const QByteArray code = QByteArray().append(char(lead)).append(char(trail));
            const QString s = GbkToUnicode(code);
            if (s.contains(QChar(0xFFFD))) continue;
            ASSERT_EQ(s.size(), 1) << std::hex << lead << trail;
            ASSERT_EQ(UnicodeToGbk(s), code) << std::hex << lead << trail;
            ++valid;
        }
    }
    EXPECT_EQ(valid, 21791 + 1894); // the code page 936 table plus the user-defined areas

    int encodable = 0;
    for (char16_t c = 0x80; c < 0xFFFF; ++c) {
        if (QChar::isSurrogate(c)) continue;
        const QString s(QChar{c});
        const QByteArray gbk = UnicodeToGbk(s);
        if (gbk == "?") continue;
        ASSERT_EQ(GbkToUnicode(gbk), s) << std::hex << int(c);
        ++encodable;
    }
    EXPECT_EQ(encodable, 21791 + 1894 + 1);
}

TEST(Gbk, CutNeverSplitsACharacter)
{
    const struct {
        const char* hex;
        int max;
        const char* expected;
    } cases[] = {
        {"41 C4 E3 BA C3", 3, "41 C4 E3"},
        {"41 C4 E3 BA C3", 2, "41"},
        {"41 C4 E3 BA C3", 5, "41 C4 E3 BA C3"},
        {"C4 E3", 1, ""},
        {"C4 E3", 0, ""},
        {"C4 E3", -1, ""},
        {"C4 20 41", 1, "C4"},             // a lead byte without trail counts alone
        {"80 C4 E3", 2, "80"},             // the euro byte is one character
        {"41 42 C4", 3, "41 42 C4"},       // already short enough: unchanged
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hex << " / " << c.max);
        EXPECT_EQ(CutGbk(test::fromHex(c.hex), c.max), test::fromHex(c.expected));
    }
}
