// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "base/text/Gbk.h"
#include "base/transfer/OfferText.h"

using namespace qem;

TEST(OfferText, RoundTripAndExactBytes)
{
    QList<TOfferItem> items = {{"b.xls", OfferTypeFile(), "C:\\docs\\b.xls"},
                               {"proj", OfferTypeFolder(), "C:\\work\\proj\\"}};
    QByteArray text = BuildOfferText(items);
    EXPECT_EQ(text, "*Name*:b.xls*Type*:" + OfferTypeFile() + "*Path*:C:\\docs\\b.xls*/*"
                    "*Name*:proj*Type*:" + OfferTypeFolder() + "*Path*:C:\\work\\proj\\*/*");
    EXPECT_EQ(ParseOfferText(text), items);
}

TEST(OfferText, MalformedOffersStopAtTheBrokenItem)
{
    EXPECT_TRUE(ParseOfferText("").isEmpty());
    EXPECT_TRUE(ParseOfferText("*Name*:a*Type*:x").isEmpty());
    // Items completed before the broken text are still returned.
    QList<TOfferItem> one = ParseOfferText("*Name*:a*Type*:t*Path*:p*/*garbage");
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one[0].Path, QByteArray("p"));
}

TEST(OfferText, FileListsKeepQuotesAndBars)
{
    QList<TFileListRow> rows = {{"/in/a|b.txt", OfferTypeFile()}, {"/in/say \"hi\"/", OfferTypeFolder()}};
    QByteArray text = BuildFileListText(rows);
    // The first 15 bytes show the path quoted, a '|' inside quotes kept as text, and '|' between
    // fields.
    EXPECT_EQ(text.left(15), QByteArray("\"/in/a|b.txt\"|\""));
    EXPECT_EQ(ParseFileListText(text), rows);
    EXPECT_TRUE(ParseFileListText("").isEmpty());
}
