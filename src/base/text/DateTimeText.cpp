// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/text/DateTimeText.h"

#include <cmath>

namespace qem {
namespace {
const QDate kEpoch(1899, 12, 30);
constexpr qint64 kMsPerDay = 86400000;
constexpr double kMaxDays = 3.0e6;
} // namespace

double DateTimeToDays(const QDateTime& local)
{
    if (!local.isValid()) return 0.0;
    const QDateTime t = local.toLocalTime();
    const qint64 days = kEpoch.daysTo(t.date());
    const qint64 ms = t.time().msecsSinceStartOfDay();
    // Work in whole milliseconds, then divide once: the nearest double to the
    // exact value, so DaysToDateTime gives the same millisecond back.
    const qint64 total = days >= 0 ? days * kMsPerDay + ms : days * kMsPerDay - ms;
    return double(total) / double(kMsPerDay);
}

QDateTime DaysToDateTime(double days)
{
    if (!std::isfinite(days) || std::fabs(days) > kMaxDays) return {};
    const qint64 total = std::llround(days * double(kMsPerDay));
    const qint64 whole = total / kMsPerDay;          // truncates towards zero
    const qint64 ms = std::llabs(total % kMsPerDay); // time of day, forwards from midnight
    return QDateTime(kEpoch.addDays(whole), QTime::fromMSecsSinceStartOfDay(int(ms)), Qt::LocalTime);
}

QByteArray FormatStoreDateTime(const QDateTime& local)
{
    if (!local.isValid()) return {};
    return local.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLatin1();
}

QByteArray StoreDateTime(const QDateTime& local)
{
    return local.isValid() ? FormatStoreDateTime(local) : QByteArray("1899-12-30 00:00:00");
}

QDateTime ParseStoreDateTime(const QByteArray& text)
{
    QDateTime t = QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!t.isValid()) return {};
    return QDateTime(t.date(), t.time(), Qt::LocalTime);
}

} // namespace qem
