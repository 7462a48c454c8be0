// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Date-times as the wire and the store keep them.
//
// Wire: a float64 of days since 1899-12-30 00:00 local time. The whole part counts
// days, the fraction is the time of day; before the epoch the fraction still counts
// forwards from midnight of its day, so -1.25 is 1899-12-29 06:00 and -0.25 is the
// same moment as 0.25 (1899-12-30 06:00). Values carry milliseconds.
//
// Store: the local time as the text "yyyy-mm-dd hh:mm:ss" (24-hour clock, no
// milliseconds).
#include <QByteArray>
#include <QDateTime>

namespace qem {

// 0.0 for an invalid date-time.
double DateTimeToDays(const QDateTime& local);

// Rounds to the millisecond (so 1.9999999999 is day 2 at midnight). Invalid for
// NaN, infinities and values beyond +-3,000,000 days (about year 6100 BC / 10100 AD).
QDateTime DaysToDateTime(double days);

// "2010-05-07 14:03:09"; empty for an invalid date-time.
QByteArray FormatStoreDateTime(const QDateTime& local);

// The text a date-time column is written with: FormatStoreDateTime, and for an
// invalid (zero) date-time the zero of the day count, "1899-12-30 00:00:00" —
// never NULL or an empty text, which some readers of the file cannot parse.
QByteArray StoreDateTime(const QDateTime& local);

// Reads exactly "yyyy-mm-dd hh:mm:ss" as local time; invalid when malformed.
QDateTime ParseStoreDateTime(const QByteArray& text);

} // namespace qem
