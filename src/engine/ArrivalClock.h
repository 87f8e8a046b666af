#pragma once

#include "support/DateTime.h"

#include <QDateTime>

#include <chrono>
#include <cstdint>

// Arrival times for the lines of one chunk. The local-time offset is looked up once per
// chunk (that costs microseconds); per line only a monotonic clock is read, added to the
// chunk's start in microseconds, so the millisecond stamps are those that reading local
// time per line would give, and never decrease within a chunk.
class TArrivalClock final
{
public:
    void Begin()
    {
        using namespace std::chrono;
        const std::int64_t offsetUs = std::int64_t(QDateTime::currentDateTime().offsetFromUtc()) * 1'000'000;
        FBase = steady_clock::now();
        FBaseLocalUs = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() + offsetUs;
    }

    TDateTime Now() const
    {
        using namespace std::chrono;
        const std::int64_t elapsedUs = duration_cast<microseconds>(steady_clock::now() - FBase).count();
        const std::int64_t us = FBaseLocalUs + elapsedUs;
        // Floor division, so that times before 1970 round the same way as after.
        const std::int64_t ms = us >= 0 ? us / 1000 : -((-us + 999) / 1000);
        return DateTime::FromLocalMsecs(ms);
    }

private:
    std::int64_t FBaseLocalUs = 0;
    std::chrono::steady_clock::time_point FBase;
};
