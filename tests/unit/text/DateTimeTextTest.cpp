// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "base/text/DateTimeText.h"

#include <cmath>
#include <limits>

using namespace qem;

namespace {
// Builds a wall-clock time in the local time zone, the form both conversions are compared in.
QDateTime local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
}
} // namespace

TEST(DateTimeText, DayCountsBothWays)
{
    // Each pair is checked in both directions. Day 0 is midnight of 1899-12-30; the whole part
    // counts days and the fraction the time of day, so -1.25 is one day back plus 0.25 forwards,
    // 06:00 on 1899-12-29, and -700.5 is noon 700 days back. The last two cases reach year 9999
    // and year 1.
    const struct {
        double days;
        QDateTime time;
    } cases[] = {
        {0.0, local(1899, 12, 30)},
        {2.75, local(1900, 1, 1, 18)},
        {-1.25, local(1899, 12, 29, 6)},          // the fraction counts forwards from midnight
        {-1.0, local(1899, 12, 29)},
        {-700.5, local(1898, 1, 29, 12)},
        {35065.0, local(1996, 1, 1)},
        {40305.5, local(2010, 5, 7, 12)},
        {2958465.0, local(9999, 12, 31)},
        {-693593.0, local(1, 1, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.days);
        EXPECT_EQ(DaysToDateTime(c.days), c.time);
        EXPECT_EQ(DateTimeToDays(c.time), c.days);
    }
}

TEST(DateTimeText, ReadingRoundsToTheMillisecond)
{
    // For negative days the time of day comes from the absolute fraction: -0.25 and 0.25 both give
    // 06:00.
    EXPECT_EQ(DaysToDateTime(-0.25), local(1899, 12, 30, 6));           // same moment as 0.25
    // 1.9999999999 days lies within half a millisecond of 2.0, so rounding lands on the next
    // midnight.
    EXPECT_EQ(DaysToDateTime(1.9999999999), local(1900, 1, 1));         // not 23:59:59.999
    EXPECT_EQ(DaysToDateTime(-1.9999999999), local(1899, 12, 28));
    // 1/86400000 of a day is one millisecond, so this reads as 12:00:00.001.
    EXPECT_EQ(DaysToDateTime(0.5 + 1.0 / 86400000), local(1899, 12, 30, 12, 0, 0, 1));
}

TEST(DateTimeText, MillisecondsSurviveTheRoundTrip)
{
    // Times with milliseconds on both sides of day 0 and at the ends of the range must come back
    // exactly.
    const QDateTime times[] = {
        local(2010, 5, 7, 14, 3, 9, 1),   local(2038, 1, 19, 3, 14, 7, 999),
        local(1899, 12, 29, 23, 59, 59, 999), local(1899, 12, 30, 0, 0, 0, 1),
        local(1800, 6, 15, 0, 0, 0, 1),   local(1066, 10, 14, 9, 30, 0, 500),
        local(9999, 12, 31, 23, 59, 59, 999),
    };
    for (const QDateTime& t : times) {
        SCOPED_TRACE(t.toString(Qt::ISODateWithMs).toStdString());
        EXPECT_EQ(DaysToDateTime(DateTimeToDays(t)), t);
    }
}

TEST(DateTimeText, NonsenseGivesInvalidOrZero)
{
    // NaN, infinity and values outside the days of years 1 to 9999 give an invalid QDateTime.
    EXPECT_FALSE(DaysToDateTime(std::nan("")).isValid());
    EXPECT_FALSE(DaysToDateTime(std::numeric_limits<double>::infinity()).isValid());
    EXPECT_FALSE(DaysToDateTime(-4.0e6).isValid());
    EXPECT_FALSE(DaysToDateTime(1.0e300).isValid());
    EXPECT_EQ(DateTimeToDays(QDateTime()), 0.0);
}

TEST(DateTimeText, StoreText)
{
    // Milliseconds are cut, not rounded: .999 stays in second 09.
    EXPECT_EQ(FormatStoreDateTime(local(2010, 5, 7, 14, 3, 9, 999)), QByteArray("2010-05-07 14:03:09"));
    EXPECT_EQ(FormatStoreDateTime(local(1899, 12, 30, 0, 0, 0)), QByteArray("1899-12-30 00:00:00"));
    EXPECT_EQ(FormatStoreDateTime(QDateTime()), QByteArray());
    // Columns get the zero date-time in place of nothing.
    EXPECT_EQ(StoreDateTime(QDateTime()), QByteArray("1899-12-30 00:00:00"));
    EXPECT_EQ(StoreDateTime(local(2010, 5, 7, 14, 3, 9, 999)), QByteArray("2010-05-07 14:03:09"));

    EXPECT_EQ(ParseStoreDateTime("2010-05-07 14:03:09"), local(2010, 5, 7, 14, 3, 9));
    EXPECT_EQ(ParseStoreDateTime("2012-12-31 23:59:59"), local(2012, 12, 31, 23, 59, 59));
    // Only the full "yyyy-MM-dd HH:mm:ss" form with a real date and time parses; a date alone,
    // month 13 or hour 24 do not.
    for (const char* bad : {"", "2010-05-07", "2010-13-01 00:00:00", "2010-05-07 24:00:00", "yesterday"})
        EXPECT_FALSE(ParseStoreDateTime(bad).isValid()) << bad;
}
