#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>

#include <chrono>
#include <ctime>

// Clocks and memory figures shared by the benchmarks that time a window or a process.

// A monotonic time in nanoseconds.
inline double NowNs()
{
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

// The calling thread's own CPU time in nanoseconds.
inline double ThreadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
}

// The process's resident memory, from /proc (0 where there is none).
inline long ResidentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * 4096 : 0;
}
