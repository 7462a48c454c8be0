// SPDX-License-Identifier: GPL-3.0-or-later
// One rule from a stored history row to what a conversation view shows, for every
// view: own, received and notice rows, live and from the history.
#include <gtest/gtest.h>

#include "base/chat/ViewMessage.h"
#include "base/store/TQemSysInfo.h"
#include "base/text/Gbk.h"
#include "base/text/StoredText.h"

using namespace qem;

TEST(ViewMessage, OwnReceivedAndNoticeRowsLiveAndFromHistory)
{
    // IsSend picks the kind of row: 1 is own, 0 received and 2 a notice; of the six cases, only a
    // received row shown live has Local false.
    const struct {
        const char* Case;
        int IsSend;
        TRowPlace Place;
        bool Received;
        bool Notice;
        bool Local;   // pictures from the local folders, nothing to fetch
    } cases[] = {
        {"own, live", 1, TRowPlace::Live, false, false, true},
        {"own, history", 1, TRowPlace::History, false, false, true},
        {"received, live", 0, TRowPlace::Live, true, false, false},
        {"received, history", 0, TRowPlace::History, true, false, true},
        {"notice, live", 2, TRowPlace::Live, false, true, true},
        {"notice, history", 2, TRowPlace::History, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        TTalkRow row;
        row.IsSend = c.IsSend;
        row.SendName = UnicodeToGbk(QStringLiteral("李娜"));
        // Single-digit month, day, hour, minute and second show that TimeText pads each field to
        // two digits.
        row.SendDate = QDateTime(QDate(2026, 3, 4), QTime(9, 5, 7));
        // SendMsg is held encoded, and the ChatText check below shows RowToViewMessage decodes it
        // back to the plain GBK text.
        row.SendMsg = EncodeStoredText(UnicodeToGbk(QStringLiteral("下午三点开会")));
        row.FontName = UnicodeToGbk(QStringLiteral("宋体"));
        row.FontSize = 12;
        row.FontColor = 0x0000FF;
        // FontColor passes through unchanged, and kStyleBold in FontStyle comes out as Font.Bold.
        row.FontStyle = kStyleBold;
        const TMessageInput m = RowToViewMessage(row, c.Place);
        EXPECT_EQ(m.Received, c.Received);
        EXPECT_EQ(m.Notice, c.Notice);
        EXPECT_EQ(m.Local, c.Local);
        EXPECT_EQ(m.Name, row.SendName);
        EXPECT_EQ(m.TimeText, QStringLiteral("2026-03-04 09:05:07"));
        EXPECT_EQ(m.ChatText, UnicodeToGbk(QStringLiteral("下午三点开会")));
        EXPECT_EQ(m.Font.FontName, row.FontName);
        EXPECT_EQ(m.Font.FontSize, 12);
        EXPECT_EQ(m.Font.FontColor, 0x0000FF);
        EXPECT_TRUE(m.Font.Bold);
    }
}
