#include "support/DateTime.h"

#include <cmath>

namespace DateTime {

std::int64_t LocalMsecsNow()
{
    const QDateTime now = QDateTime::currentDateTime();
    return now.toMSecsSinceEpoch() + std::int64_t(now.offsetFromUtc()) * 1000;
}

std::int64_t ToLocalMsecs(TDateTime value)
{
    return std::llround((value - double(UnixEpochDays)) * double(MsPerDay));
}

QDateTime ToQDateTime(TDateTime value)
{
    // Interpret the local wall-clock milliseconds as a UTC clock reading, then relabel
    // the fields as local, so that no time-zone conversion moves the digits.
    const QDateTime asUtc = QDateTime::fromMSecsSinceEpoch(ToLocalMsecs(value), Qt::UTC);
    return QDateTime(asUtc.date(), asUtc.time());
}

TDateTime FromQDateTime(const QDateTime& value)
{
    const QDateTime asUtc(value.date(), value.time(), Qt::UTC);
    return FromLocalMsecs(asUtc.toMSecsSinceEpoch());
}

} // namespace DateTime
