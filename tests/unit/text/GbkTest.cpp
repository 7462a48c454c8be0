#include <gtest/gtest.h>

#include "base/text/Gbk.h"
#include "base/text/StoredText.h"
#include "support/TestSupport.h"

using namespace qem;

TEST(Gbk, ChineseRoundTrip)
{
    QByteArray gbk = test::fromHex("C4 E3 BA C3");  // 你好
    EXPECT_EQ(GbkToUnicode(gbk), QString::fromUtf8("你好"));
    EXPECT_EQ(UnicodeToGbk(QString::fromUtf8("你好")), gbk);
}

TEST(Gbk, InvalidBytesBecomeReplacementCharacters)
{
    QString s = GbkToUnicode(test::fromHex("41 FF 42 C4"));
    EXPECT_EQ(s, QString::fromUtf8("A\uFFFDB\uFFFD"));
}

TEST(StoredText, EncodeAndDecode)
{
    EXPECT_EQ(EncodeStoredText(test::fromHex("C4 E3")), QByteArray("$C4$E3"));
    EXPECT_EQ(DecodeStoredText("$C4$E3"), test::fromHex("C4 E3"));
    EXPECT_EQ(DecodeStoredText("$41$4"), QByteArray("A"));
    EXPECT_EQ(DecodeStoredText("$41zzz"), QByteArray("$41zzz"));
}
