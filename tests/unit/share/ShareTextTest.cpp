// SPDX-License-Identifier: GPL-3.0-or-later
// The catalogue's texts: size texts, categories, the catalogue text both ways and
// the shortened name of the download panel.
#include <gtest/gtest.h>

#include "base/share/ShareText.h"
#include "base/text/Gbk.h"
#include "support/TestSupport.h"

using qem::test::Gbk;

using namespace qem;

TEST(ShareText, SizeTexts)
{
    const struct {
        qint64 bytes;
        const char* text;
    } cases[] = {
        {0, "0B"},           {512, "512B"},          {1023, "1023B"},        {1024, "1.00K"},
        {1536, "1.50K"},     {1048575, "1024.00K"},  {1048576, "1.00M"},     {3145728, "3.00M"},
        {1073741823, "1024.00M"}, {1073741824, "1.00G"}, {5LL << 30, "5.00G"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatShareSize(c.bytes), QByteArray(c.text)) << c.bytes;
}

TEST(ShareText, CategoriesOutsideTheFiveAreOther)
{
    EXPECT_EQ(ShareCategoryText(TShareCategory::All), Gbk("其他共享"));
    EXPECT_EQ(ShareCategoryOf(Gbk("办公共享")), TShareCategory::Office);
    EXPECT_EQ(ShareCategoryOf(Gbk("游戏共享")), TShareCategory::Game);
    for (const QByteArray& text : {Gbk("电影共享"), QByteArray(), Gbk("其他共享"), QByteArray("Office")})
        EXPECT_EQ(ShareCategoryOf(text), TShareCategory::Other) << text.toHex().constData();
    EXPECT_EQ(NormalShareCategory(Gbk("电影共享")), Gbk("其他共享"));
}

TEST(ShareText, CatalogueTextBothWays)
{
    const QList<TShareItem> items{{Gbk("办公共享"), "1.50K", Gbk("C:\\文档\\a b.doc")},
                                  {Gbk("电影共享"), "3.00M", "D:\\films\\"},
                                  {Gbk("其他共享"), "512B", "\\home\\u\\x|y.txt"}};
    const QByteArray text = BuildCatalogueText(items);
    EXPECT_EQ(text,
              "\"" + Gbk("办公共享") + "\"|\"1.50K\"|\"" + Gbk("C:\\文档\\a b.doc") + "\"|\"" + Gbk("电影共享")
                  + "\"|\"3.00M\"|\"D:\\films\\\"|\"" + Gbk("其他共享") + "\"|\"512B\"|\"\\home\\u\\x|y.txt\"|\"");
    EXPECT_EQ(ParseCatalogueText(text), items);

    // What peers may send: nothing, an incomplete triple, unquoted items, doubled quotes.
    EXPECT_TRUE(ParseCatalogueText("").isEmpty());
    EXPECT_TRUE(ParseCatalogueText("\"").isEmpty());
    EXPECT_TRUE(ParseCatalogueText("\"a\"|\"1B\"|\"").isEmpty());
    const QList<TShareItem> loose = ParseCatalogueText("a|1B|C:\\x.txt|\"b\"|\"2B\"|\"C:\\say \"\"hi\"\".txt\"|");
    ASSERT_EQ(loose.size(), 2);
    EXPECT_EQ(loose[0], (TShareItem{"a", "1B", "C:\\x.txt"}));
    EXPECT_EQ(loose[1].Path, QByteArray("C:\\say \"hi\".txt"));
}

TEST(ShareText, DisplayNamesAndFolders)
{
    EXPECT_EQ(ShareDisplayName("C:\\docs\\a.txt"), QByteArray("a.txt"));
    EXPECT_EQ(ShareDisplayName("\\home\\u\\proj\\"), QByteArray("proj"));
    // A GBK trail byte may be 0x5C: the name is cut on characters, not bytes.
    EXPECT_EQ(ShareDisplayName(Gbk("C:\\誠\\")), Gbk("誠"));
    EXPECT_EQ(Gbk("誠").right(1), QByteArray("\\"));
    EXPECT_TRUE(IsShareFolderPath("C:\\proj\\"));
    EXPECT_FALSE(IsShareFolderPath("C:\\proj"));
}

TEST(ShareText, ShortNamesKeepWholeCharacters)
{
    EXPECT_EQ(ShortShareName(QByteArray(34, 'a')), QByteArray(34, 'a'));
    EXPECT_EQ(ShortShareName(QByteArray(35, 'a')), QByteArray(30, 'a') + "...");
    // 29 single bytes, then double-byte characters: the 30th byte starts one, so 29 stay.
    EXPECT_EQ(ShortShareName(QByteArray(29, 'a') + Gbk("共享文件名称")), QByteArray(29, 'a') + "...");
    // 28 single bytes: the character at bytes 29-30 fits.
    EXPECT_EQ(ShortShareName(QByteArray(28, 'a') + Gbk("共享文件名称")), QByteArray(28, 'a') + Gbk("共") + "...");
}
