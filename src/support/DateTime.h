#pragma once

#include <QDateTime>
#include <cstdint>

// Date-time values as the program stores them: days since 30 December 1899 plus the
// fraction of the day, local time, millisecond resolution.
using TDateTime = double;

namespace DateTime {

// Days from 30 December 1899 to 1 January 1970.
inline constexpr std::int64_t UnixEpochDays = 25569;
inline constexpr std::int64_t MsPerDay = 86'400'000;

// Milliseconds of local wall-clock time since 1 January 1970 00:00 local.
std::int64_t LocalMsecsNow();

constexpr TDateTime FromLocalMsecs(std::int64_t localMs)
{
    return double(UnixEpochDays) + double(localMs) / double(MsPerDay);
}

// The inverse, rounded to the nearest millisecond.
std::int64_t ToLocalMsecs(TDateTime value);

// Local calendar date and time of a value.
QDateTime ToQDateTime(TDateTime value);
TDateTime FromQDateTime(const QDateTime& value);

} // namespace DateTime
