// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "base/text/Gbk.h"
#include "base/text/Pinyin.h"
#include "support/TestSupport.h"

using namespace qem;

namespace {
QByteArray gbk(const char* utf8) { return UnicodeToGbk(QString::fromUtf8(utf8)); }
} // namespace

TEST(Pinyin, LettersOfKnownCharacters)
{
    const struct {
        const char* text;
        const char* initials;
    } cases[] = {
        // level 1, by the boundaries, including both ends and the 参 exception
        {"啊阿薄张三李王做", "AABZSLWZ"},
        {"参", "S"},
        // level 2, from the table: first and last codes, common name characters
        {"亍丌齄鳌龠", "CJZAY"},
        {"鑫琪窦昊淼锴骞晗", "XQDHMKQH"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PinyinInitials(gbk(c.text)), QByteArray(c.initials));
    }
    EXPECT_EQ(PinyinLetter(0xD7, 0xFE), 'Z');  // level 1 runs to the end of lead byte 0xD7
    EXPECT_EQ(PinyinLetter(0xB0, 0xA0), 0);
    EXPECT_EQ(PinyinLetter(0xC4, 0xFF), 0);    // a second byte of 0xFF gives no letter
    for (unsigned lead = 0xAA; lead <= 0xAD; ++lead)   // user-defined rows hold no characters
        for (unsigned trail = 0xA1; trail <= 0xFE; ++trail) ASSERT_EQ(PinyinLetter(lead, trail), 0);
    for (unsigned lead = 0xB0; lead <= 0xF7; ++lead)   // every GB2312 hanzi row is fully lettered
        for (unsigned trail = 0xA1; trail <= 0xF9; ++trail) ASSERT_NE(PinyinLetter(lead, trail), 0);
}

TEST(Pinyin, OtherBytesAreKeptAndLetterlessCharactersDropped)
{
    const struct {
        QByteArray in;
        QByteArray out;
    } cases[] = {
        {"Zhang San 3", "Zhang San 3"},
        {gbk("A张B三c"), "AZBSc"},
        {gbk("王，小二！"), "WXE"},                      // full-width punctuation has no letter
        {gbk("丂张"), gbk("丂") + "Z"},                  // lead byte below 0xA0: kept whole
        {test::fromHex("81 B0 B0 A1"), test::fromHex("81 B0") + "A"}, // its trail 0xB0 starts nothing
        {gbk("朱镕基"), "ZJ"},                           // GBK extension character (trail < 0xA1): none
        {test::fromHex("C4 FF 41"), "A"},                // 0xFF second byte: no letter, both bytes go
        {test::fromHex("41 D5"), "A"},                   // lead byte at the very end
        {test::fromHex("80 41"), test::fromHex("80 41")},
        {test::fromHex("AA A1 42"), "B"},                // user-defined character
        {{}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.toHex(' ').toStdString());
        EXPECT_EQ(PinyinInitials(c.in), c.out);
    }
}

// The contact search upper-cases what the user typed and looks for it in the
// initials: "zs" finds 张三 and 周舒, "s" finds both 三 and 舒.
TEST(Pinyin, TypedLettersFindNames)
{
    const QByteArray typed = QByteArray("zs").toUpper();
    EXPECT_TRUE(PinyinInitials(gbk("张三")).contains(typed));
    EXPECT_TRUE(PinyinInitials(gbk("周舒")).contains(typed));
    EXPECT_TRUE(PinyinInitials(gbk("研发部张三丰")).contains(typed));
    EXPECT_FALSE(PinyinInitials(gbk("李四")).contains(typed));
    EXPECT_TRUE(PinyinInitials(gbk("李四")).contains("S"));
}
