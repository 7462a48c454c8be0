#pragma once
// Date-times as the wire and the store keep them: on the wire a float64 of days
// since 1899-12-30 (fraction = time of day, local time); in the store the text
// "yyyy-mm-dd hh:mm:ss".
#include <QByteArray>
#include <QDateTime>

namespace qem {

double DateTimeToDays(const QDateTime& local);
QDateTime DaysToDateTime(double days);   // invalid for NaN or out-of-range values

QByteArray FormatStoreDateTime(const QDateTime& local);          // "2010-05-07 14:03:09"
QDateTime ParseStoreDateTime(const QByteArray& text);            // invalid when malformed

} // namespace qem
