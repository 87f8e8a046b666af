// Time from a line's write to its arrival on the consumer's thread, for a reader that polls
// (as on a file system without change notifications) and one that waits for notifications,
// measured in the same run. Lines are written one at a time, apart, as a quiet log does.
// Then how long after the last write of a burst its last line arrives.
//
// bench_latency [lines]

#include "engine/DeliveryLock.h"
#include "engine/FileReadThread.h"
#include "support/CodePage.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

struct TFigures
{
    double Median = 0;
    double P99 = 0;
    bool Notified = false;
};

// Writes `lines` lines, one every 15-25 ms, and returns the write-to-arrival times in ms.
TFigures Measure(const QString& path, bool wake, int lines)
{
    QEventLoop loop;
    // Write times in ns since the clock's epoch; atomic, as the writer's thread sets them.
    std::vector<std::atomic<std::int64_t>> written(static_cast<std::size_t>(lines));
    std::vector<double> latencies;
    TFileReadThread reader(CodePage::ToAnsi(path));
    reader.LinesToPreload = 0;
    reader.WakeOnChange = wake;
    reader.SetOnTextRead(
        [&](const QByteArray& chunk, TChunkKind) {
            const Clock::time_point now = Clock::now();
            // Each chunk is one line (they are written apart); a late one may hold several.
            for (qsizetype i = 0; i < chunk.count('\n'); ++i) {
                const std::size_t n = latencies.size();
                if (n < written.size())
                    latencies.push_back(
                        double(std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch())
                                   .count() -
                               written[n].load()) /
                        1e6);
            }
            if (latencies.size() >= written.size()) loop.quit();
        },
        &loop);
    reader.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    std::thread writer([&] {
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
        std::mt19937 random(5);
        for (int i = 0; i < lines && fd >= 0; ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(15000 + random() % 10000));
            const QByteArray line =
                "2024-05-17 12:00:00.000 INFO  [bench.latency] line " + QByteArray::number(i) + "\n";
            written[std::size_t(i)] =
                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
            if (::write(fd, line.constData(), std::size_t(line.size())) != line.size()) break;
        }
        if (fd >= 0) ::close(fd);
    });
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, &loop, &QEventLoop::quit);
    giveUp.start(lines * 30 + 10000);
    loop.exec();
    writer.join();

    TFigures figures;
    figures.Notified = reader.Notified();
    if (latencies.empty()) return figures;
    std::sort(latencies.begin(), latencies.end());
    figures.Median = latencies[latencies.size() / 2];
    figures.P99 = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    return figures;
}

// A writer thread appends `lines` lines as fast as it can, in 64 KiB writes, after a quiet
// spell; returns the time in ms from its last write to the arrival of the last line.
double BurstEnd(const QString& path, long lines)
{
    QEventLoop loop;
    std::atomic<std::int64_t> lastWrite{0};
    std::int64_t arrived = 0;
    std::uint64_t bytes = 0, expected = 0; // bytes delivered and skipped, of the burst's
    QByteArray burst;
    for (long i = 0; i < lines; ++i)
        burst += "2024-05-17 12:00:00.000 INFO  [bench.latency] burst line " +
                 QByteArray::number(qlonglong(i)).rightJustified(9, '0') + "\n";
    expected = std::uint64_t(burst.size());
    TFileReadThread reader(CodePage::ToAnsi(path));
    reader.LinesToPreload = 0;
    reader.SetLineBound(1000); // as the window's default buffer
    reader.SetOnTextRead(
        [&](const QByteArray& chunk, TChunkKind) {
            bytes += std::uint64_t(chunk.size());
            if (bytes + reader.SkippedBytes() >= expected) {
                arrived = NowNs();
                loop.quit();
            }
        },
        &loop);
    reader.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::thread writer([&] {
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
        for (qsizetype at = 0; at < burst.size() && fd >= 0;) {
            const qsizetype n = std::min<qsizetype>(burst.size() - at, 65536);
            if (::write(fd, burst.constData() + at, std::size_t(n)) != n) break;
            at += n;
        }
        lastWrite = NowNs();
        if (fd >= 0) ::close(fd);
    });
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, &loop, &QEventLoop::quit);
    giveUp.start(30000);
    loop.exec();
    writer.join();
    return arrived > 0 ? double(arrived - lastWrite.load()) / 1e6 : 0.0;
}

} // namespace

int main(int argc, char** argv)
{
    const TDeliveryLock deliveryLock;
    const QCoreApplication app(argc, argv);
    const int lines = argc > 1 ? std::max(10, QByteArray(argv[1]).toInt()) : 400;

    const QTemporaryDir folder; // honours $TMPDIR
    const QString path = QDir(folder.path()).filePath(QStringLiteral("latency.log"));
    QFile(path).open(QIODevice::WriteOnly);

    std::printf("write-to-arrival time of single lines written 15-25 ms apart, %d lines each\n\n", lines);
    const TFigures polled = Measure(path, false, lines);
    const TFigures notified = Measure(path, true, lines);
    std::printf("%-28s %10s %10s\n", "", "median", "99th pct");
    std::printf("%-28s %8.2f ms %8.2f ms\n", "reader, polling 10 ms", polled.Median, polled.P99);
    std::printf("%-28s %8.2f ms %8.2f ms%s\n", "reader, notified", notified.Median, notified.P99,
                notified.Notified ? "" : "  (no notifications here: it polled)");
    std::printf("\nnotified against polling: median %.3fx, 99th percentile %.3fx\n",
                polled.Median > 0 ? notified.Median / polled.Median : 0.0,
                polled.P99 > 0 ? notified.P99 / polled.P99 : 0.0);
    std::printf("targets: median <= 2 ms (%s), 99th percentile <= 5 ms (%s)\n",
                notified.Median <= 2 ? "met" : "missed", notified.P99 <= 5 ? "met" : "missed");

    // The pause between reads gathers a burst; it must not hold back the burst's end.
    constexpr int Rounds = 15;
    constexpr long BurstLines = 200000;
    std::vector<double> ends;
    for (int round = 0; round < Rounds; ++round) {
        QFile(path).open(QIODevice::WriteOnly | QIODevice::Truncate);
        ends.push_back(BurstEnd(path, BurstLines));
    }
    std::sort(ends.begin(), ends.end());
    std::printf("\nlast line of a burst of %ld lines after the last write, notified, PollInterval 10 "
                "ms,\n1000-line bound:\n"
                "median %.2f ms, worst %.2f ms of %d; against the pause: %.2fx (goal: median <= 3 ms)\n",
                BurstLines, ends[Rounds / 2], ends.back(), Rounds, ends[Rounds / 2] / 10.0);
    return 0;
}
