#pragma once

#include <QDateTime>

#include <functional>

// Where a clock reads the moment it shows. The program uses the system clock; a test
// hands a clock a fixed moment so that any time of day can be painted and checked.
using ClockSource = std::function<QDateTime()>;

inline ClockSource systemClock()
{
    return &QDateTime::currentDateTime;
}

// The texts the clock shows for a moment: "hh:mm:ss" and "ddd d MMM yyyy".
inline QString clockTimeText(const QTime &time)
{
    return time.toString(QStringLiteral("hh:mm:ss"));
}

inline QString clockDateText(const QDate &date)
{
    return date.toString(QStringLiteral("ddd d MMM yyyy"));
}
