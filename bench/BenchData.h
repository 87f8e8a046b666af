/*
 * Builds one block of log text from a fixed-seed generator, so repeated runs of the same build
 * measure the same bytes. Equal line lengths let a caller reach line i by offset, at i * (length +
 * 1) when separators are on.
 */
#pragma once

#include <QByteArray>

#include <cstdio>
#include <iterator>
#include <random>
#include <string>

// Synthetic application-log lines shared by the benchmarks: timestamp, level, component and
// a message with numbers; every line padded or cut to `length` bytes, optionally ended by LF.
inline QByteArray MakeBenchmarkLines(int count, int length, bool separator)
{
    static const char* const components[] = {"net.http", "db.pool", "storage", "auth", "scheduler", "cache"};
    // Each entry is a format string that must take exactly one int, the number drawn below.
    static const char* const messages[] = {
        "request served in %dms status=200",
        "connection from 10.0.%d.17 accepted",
        "disk usage at %d percent, volume /var",
        "network peer %d unreachable, giving up",
        "disk full while writing block %d",
        "operation Timeout after %d seconds",
        "retry #%d scheduled for job",
        "user=root logged in from console %d",
        "user=guest%d session opened",
        "query took %dms rows=42",
        "cache hit ratio %d/100",
        "worker %d idle, queue empty",
    };
    std::mt19937 random(12345);
    QByteArray lines;
    lines.reserve(qsizetype(count) * (length + 1));
    char buffer[256];
    for (int i = 0; i < count; ++i) {
        const unsigned roll = random() % 100;
        // Gives about 60% INFO, 20% DEBUG, 12% WARN and 8% ERROR; the names are padded to five
        // characters so the columns align.
        const char* level = roll < 60 ? "INFO " : roll < 80 ? "DEBUG" : roll < 92 ? "WARN " : "ERROR";
        const int ms = i % 1000;
        const int sec = (i / 1000) % 60;
        // The index counts milliseconds: i = 61234 gives 12:01:01.234, and the minutes wrap after
        // 3,600,000 lines.
        std::snprintf(buffer, sizeof buffer, "2024-05-17 12:%02d:%02d.%03d %s [%s] ", (i / 60000) % 60, sec,
                      ms, level, components[random() % std::size(components)]);
        std::string line(buffer);
        std::snprintf(buffer, sizeof buffer, messages[random() % std::size(messages)], int(random() % 20000));
        line += buffer;
        // Must precede the append, which reads exactly `length` bytes.
        line.resize(std::size_t(length), '.');
        lines.append(line.data(), length);
        if (separator) lines.append('\n');
    }
    return lines;
}
