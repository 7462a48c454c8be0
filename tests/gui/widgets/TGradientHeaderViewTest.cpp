// SPDX-License-Identifier: GPL-3.0-or-later
#include <QImage>
#include <QStandardItemModel>
#include <QTreeView>

#include <gtest/gtest.h>

#include "GuiWait.h"
#include "gui/widgets/TGradientHeaderView.h"

using qem::HeaderGradientColor;
using qem::TGradientHeaderView;

TEST(HeaderGradient, RowColoursFollowTheRoundingRule)
{
    struct Case { int row, height; QColor expected; };
    const Case cases[] = {
        {0, 20, QColor(234, 247, 255)},
        {20, 20, QColor(104, 181, 230)},   // row h is the bottom colour itself
        {19, 20, QColor(110, 184, 231)},   // 110.5 -> 110, 184.3 -> 184, 231.25 -> 231
        {1, 20, QColor(228, 244, 254)},    // 227.5 -> 228, 243.7 -> 244, 253.75 -> 254
        {5, 20, QColor(202, 230, 249)},    // 201.5 -> 202, 230.5 -> 230, 248.75 -> 249
        {10, 20, QColor(169, 214, 242)},   // 169, 214, 242.5 -> 242
        {3, 7, QColor(178, 219, 244)},     // 178.29, 218.71, 244.29
    };
    for (const Case& c : cases)
        EXPECT_EQ(HeaderGradientColor(c.row, c.height), c.expected) << c.row << "/" << c.height;
}

TEST(HeaderGradient, HeaderShowsGradientTextAndShortSeparators)
{
    QStandardItemModel model(2, 3);
    model.setHorizontalHeaderLabels({QStringLiteral("姓名"), QStringLiteral("IP地址"), QStringLiteral("状态")});
    QTreeView view;
    auto* header = TGradientHeaderView::Install(&view);
    view.setModel(&model);
    header->setStretchLastSection(false);
    header->resizeSection(0, 80);
    header->resizeSection(1, 90);
    header->resizeSection(2, 60);
    view.resize(400, 200);
    view.show();

    const QImage image = header->grab().toImage();
    const int h = header->height();
    ASSERT_EQ(image.height(), h);
    ASSERT_GE(h, 8);

    // Past the last column there is only the gradient: every row, exactly.
    const int x = 380;
    for (int row = 0; row < h; ++row)
        ASSERT_EQ(image.pixelColor(x, row), HeaderGradientColor(row, h)) << "row " << row;
    // The top and bottom rows under a column too, away from text and separator.
    EXPECT_EQ(image.pixelColor(75, 0), HeaderGradientColor(0, h));
    EXPECT_EQ(image.pixelColor(75, h - 1), HeaderGradientColor(h - 1, h));

    // The separator at the first column's end: only its middle half is drawn.
    const int sep = header->sectionPosition(0) + header->sectionSize(0) - 1;
    EXPECT_NE(image.pixelColor(sep, h / 2), HeaderGradientColor(h / 2, h));
    EXPECT_EQ(image.pixelColor(sep, 1), HeaderGradientColor(1, h));
    EXPECT_EQ(image.pixelColor(sep, h - 2), HeaderGradientColor(h - 2, h));
    // The columns beside a separator show the gradient.
    EXPECT_EQ(image.pixelColor(sep - 1, h / 2), HeaderGradientColor(h / 2, h));
    EXPECT_EQ(image.pixelColor(sep + 1, h / 2), HeaderGradientColor(h / 2, h));

    // The first column's text is drawn over the gradient.
    bool dark = false;
    for (int px = 0; px < 60 && !dark; ++px)
        for (int row = 0; row < h && !dark; ++row) dark = image.pixelColor(px, row).lightness() < 100;
    EXPECT_TRUE(dark);
}
