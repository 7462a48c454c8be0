// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "base/chat/ChatText.h"
#include "base/text/Gbk.h"
#include "support/TestSupport.h"

using qem::test::Gbk;

using namespace qem;

namespace {
// Joins the pieces with one NUL between each pair and none at either end, so {"a", "14", "b"}
// gives a, NUL, 14, NUL, b; every piece goes through Gbk first.
QByteArray withNuls(std::initializer_list<const char*> pieces)
{
    QByteArray out;
    bool first = true;
    for (const char* p : pieces) {
        if (!first) out += '\0';
        out += Gbk(p);
        first = false;
    }
    return out;
}
} // namespace

TEST(ChatText, SplitsTextAndReferences)
{
    // 你好, emoticon 14, a picture, then text again
    QByteArray text = withNuls({"你好", "14", "", "C:\\a\\b.gif", "end"});
    // Parts alternate text and reference, so the odd positions lie between a NUL pair; the empty
    // text between two adjacent references is still returned as its own part.
    QList<TChatPart> parts = SplitChatText(text);
    ASSERT_EQ(parts.size(), 5);
    EXPECT_EQ(parts[0], (TChatPart{false, Gbk("你好")}));
    EXPECT_EQ(parts[1], (TChatPart{true, "14"}));
    EXPECT_EQ(parts[2], (TChatPart{false, ""}));
    EXPECT_EQ(parts[3], (TChatPart{true, "C:\\a\\b.gif"}));
    EXPECT_EQ(parts[4], (TChatPart{false, "end"}));
    // An unterminated reference is text.
    QList<TChatPart> open = SplitChatText(QByteArray("a\0bc", 4));
    // "a\0bc" holds a single NUL, so "bc" has no closing NUL and comes back as text rather than as
    // a reference.
    ASSERT_EQ(open.size(), 2);
    EXPECT_EQ(open[1], (TChatPart{false, "bc"}));
}

TEST(ChatText, SummariesAndEmoticonNumbers)
{
    // Up to four decimal digits give their value; five digits or any non-digit give 0, the same
    // result as "0".
    EXPECT_EQ(EmoticonNumber("1"), 1);
    EXPECT_EQ(EmoticonNumber("9999"), 9999);
    EXPECT_EQ(EmoticonNumber("0"), 0);
    EXPECT_EQ(EmoticonNumber("10000"), 0);
    EXPECT_EQ(EmoticonNumber("1a"), 0);
    // Reference "14" summarises as [表情], while "0" and the path both summarise as [图片], so number
    // 0 counts as a picture here.
    EXPECT_EQ(SummarizeChatText(withNuls({"hi", "14", "", "0", "", "/x/y.png", "!"})), Gbk("hi[表情][图片][图片]!"));
    // Nine Chinese characters: the pop-up keeps four of them (8 bytes).
    EXPECT_EQ(ShortenSummary(Gbk("一二三四五六七八九")), Gbk("一二三四") + "...");
    // "a" is 1 byte and three characters add 6, for 7; a fourth character would make 9, over the
    // limit, so the cut stops on a whole character.
    EXPECT_EQ(ShortenSummary(Gbk("a一二三四")), Gbk("a一二三") + "...");
    // Exactly 8 bytes is kept as it is, with no "..." added.
    EXPECT_EQ(ShortenSummary("12345678"), QByteArray("12345678"));
}
