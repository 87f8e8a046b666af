// A real writer process appends a burst of lines as fast as it can; how long after its last
// write does the follower show the last line? Orvelle (the window, offscreen, default
// 1000-line buffer) against `tail -f` piped into a line counter, in the same run; with the
// memory after the burst against before, and the longest stall of the event loop. Shown
// means painted: the end of the first paint of the view that had the last line to show; the
// time it reached the window's buffer is printed beside it.
//
// The same with MaxBuffer 0 (every line read and kept), against the time `wc -l` takes to
// count the burst from the page cache.
//
// bench_catchup [lines]
#include "BenchClock.h"
#include "BenchConfigHome.h"
#include "app/MainForm.h"
#include "engine/DeliveryLock.h"
#include "session/FollowSession.h"
#include "ui/LogView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <malloc.h>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

QString Writer()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/burst_writer");
}

QString NewFile(const QTemporaryDir& dir, const QString& name)
{
    QString path = dir.filePath(name);
    QFile(path).open(QIODevice::WriteOnly);
    return path;
}

// Starts the writer; `done` runs in the event loop with the writer's end time (ns).
QProcess* StartWriter(const QString& path, long lines, QObject* parent, std::function<void(double)> done)
{
    auto* writer = new QProcess(parent);
    QObject::connect(writer, &QProcess::finished, parent, [writer, done = std::move(done)] {
        done(writer->readAllStandardOutput().trimmed().toDouble());
    });
    writer->start(Writer(), {path, QString::number(lines)});
    return writer;
}

// Lag in ms of `tail -f | line counter`.
double TailLag(const QTemporaryDir& dir, long lines)
{
    const QString path = NewFile(dir, QStringLiteral("tail.log"));
    QEventLoop loop;
    QProcess tail;
    long counted = 0;
    double lastAt = 0, writerEnd = 0;
    QObject::connect(&tail, &QProcess::readyReadStandardOutput, &loop, [&] {
        counted += tail.readAllStandardOutput().count('\n');
        if (counted >= lines) {
            lastAt = NowNs();
            if (writerEnd > 0) loop.quit();
        }
    });
    tail.start(QStringLiteral("tail"),
               {QStringLiteral("-f"), QStringLiteral("-n"), QStringLiteral("0"), path});
    tail.waitForStarted();
    QThread::msleep(300);
    StartWriter(path, lines, &loop, [&](double end) {
        writerEnd = end;
        if (lastAt > 0) loop.quit();
    });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    tail.kill();
    tail.waitForFinished();
    return (lastAt - writerEnd) / 1e6;
}

// Calls `painted` right after each paint of the watched widget that began with `ready()`.
class TPaintWatch final : public QObject
{
public:
    TPaintWatch(std::function<bool()> ready, std::function<void()> painted)
        : FReady(std::move(ready)), FPainted(std::move(painted))
    {
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Posted now, it runs once the paint that is about to start is over.
        if (event->type() == QEvent::Paint && FReady())
            QMetaObject::invokeMethod(this, FPainted, Qt::QueuedConnection);
        return false;
    }

private:
    std::function<bool()> FReady;
    std::function<void()> FPainted;
};

struct TOrvelle
{
    double LagMs = 0;      // the last line painted
    double BufferedMs = 0; // the last line in the window's buffer
    double StallMs = 0;
    double StallCpuMs = 0; // the same stretch in the thread's own CPU time: the work, not the waits
    long ResidentBefore = 0, ResidentAfter = 0;
    std::uint64_t Skipped = 0;
};

TOrvelle OrvelleLag(const QTemporaryDir& dir, long lines, bool bounded)
{
    const QString path = NewFile(dir, QStringLiteral("orvelle.log"));
    TOrvelle r;
    TMainForm form(QStringList{path});
    if (!bounded) form.Settings().SetMaxBuffer(0);
    form.resize(1000, 700);
    form.show();
    const QByteArray last = "line " + QByteArray::number(qlonglong(lines - 1)).rightJustified(9, '0');
    QEventLoop loop;
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    malloc_trim(0);
    r.ResidentBefore = ResidentBytes();

    const TLogView& view = *form.findChild<TLogView*>(QStringLiteral("LogView"));
    const auto hasLast = [&] {
        const TLogBuffer& buffer = view.Buffer();
        return buffer.RowCount() > 0 && buffer.AnsiText(buffer.RowCount() - 1).startsWith(last);
    };
    double bufferedAt = 0, shownAt = 0, writerEnd = 0, previousTick = 0, previousCpu = 0;
    // The view follows the end: a paint that starts with the last line in the buffer shows it.
    TPaintWatch watch(hasLast, [&] {
        if (shownAt > 0) return;
        shownAt = NowNs();
        if (writerEnd > 0) loop.quit();
    });
    view.viewport()->installEventFilter(&watch);
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const double now = NowNs();
        const double cpu = ThreadCpuNs();
        if (previousTick > 0) {
            r.StallMs = std::max(r.StallMs, (now - previousTick) / 1e6);
            r.StallCpuMs = std::max(r.StallCpuMs, (cpu - previousCpu) / 1e6);
        }
        previousTick = now;
        previousCpu = cpu;
        if (bufferedAt == 0 && hasLast()) bufferedAt = now;
    });
    tick.start(1);
    StartWriter(path, lines, &loop, [&](double end) {
        writerEnd = end;
        if (shownAt > 0) loop.quit();
    });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    tick.stop();
    view.viewport()->removeEventFilter(&watch);
    r.LagMs = (shownAt - writerEnd) / 1e6;
    r.BufferedMs = (std::min(bufferedAt > 0 ? bufferedAt : shownAt, shownAt) - writerEnd) / 1e6;
    r.Skipped = form.Session().Reader()->SkippedBytes();
    settle.restart();
    while (settle.elapsed() < 1500)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    r.ResidentAfter = ResidentBytes();
    return r;
}

// Time in ms that `wc -l` takes to count the file's lines, from the page cache.
double CountLines(const QString& path)
{
    QProcess wc;
    QElapsedTimer timer;
    timer.start();
    wc.start(QStringLiteral("wc"), {QStringLiteral("-l"), path});
    wc.waitForFinished(120000);
    return double(timer.nsecsElapsed()) / 1e6;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const TDeliveryLock deliveryLock;
    QTemporaryDir dir;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    const TBenchConfigHome configHome;
    QApplication app(argc, argv);
    const long lines = argc > 1 ? std::max(1000L, QByteArray(argv[1]).toLong()) : 5'000'000L;

    // The lags are milliseconds long and vary from run to run by more than that: five rounds,
    // alternated, and their medians.
    constexpr int Rounds = 5;
    std::printf("catch-up after a burst of %ld lines of 100 bytes from a writer process, median of %d\n\n",
                lines, Rounds);
    std::vector<double> tails, counts, bounded, unbounded, boundedBuffered, unboundedBuffered;
    double worstStall = 0, worstStallCpu = 0, worstMemory = 0;
    double before = 0, after = 0;
    std::uint64_t skipped = 0;
    for (int round = 0; round < Rounds; ++round) {
        tails.push_back(TailLag(dir, lines));
        // The same burst counted again, now that it is in the page cache.
        counts.push_back(CountLines(dir.filePath(QStringLiteral("tail.log"))));
        const TOrvelle orvelle = OrvelleLag(dir, lines, true);
        bounded.push_back(orvelle.LagMs);
        boundedBuffered.push_back(orvelle.BufferedMs);
        const TOrvelle all = OrvelleLag(dir, lines, false);
        unbounded.push_back(all.LagMs);
        unboundedBuffered.push_back(all.BufferedMs);
        worstStall = std::max({worstStall, orvelle.StallMs, all.StallMs});
        worstStallCpu = std::max({worstStallCpu, orvelle.StallCpuMs, all.StallCpuMs});
        const double memory = double(orvelle.ResidentAfter) / double(orvelle.ResidentBefore);
        if (memory > worstMemory) {
            worstMemory = memory;
            before = double(orvelle.ResidentBefore);
            after = double(orvelle.ResidentAfter);
        }
        skipped = orvelle.Skipped;
        std::printf("round %d: tail %6.1f ms, wc -l %6.1f ms, Orvelle shown %6.1f ms (buffered %6.1f), "
                    "all kept shown %6.1f ms (buffered %6.1f)\n",
                    round + 1, tails.back(), counts.back(), bounded.back(), boundedBuffered.back(),
                    unbounded.back(), unboundedBuffered.back());
    }
    const double tail = Median(tails);
    const double count = Median(counts);
    const double lag = Median(bounded);
    const double lagAll = Median(unbounded);
    std::printf("\n%-40s %10.1f ms after the writer's last write\n", "tail -f | line counter", tail);
    std::printf("%-40s %10.1f ms to count the burst from the page cache\n", "wc -l", count);
    std::printf("%-40s %10.1f ms shown, %.1f ms in its buffer  (%.0f MB of the burst not read)\n",
                "Orvelle, MaxBuffer 1000", lag, Median(boundedBuffered), double(skipped) / 1e6);
    std::printf("%-40s %10.1f ms shown, %.1f ms in its buffer\n", "Orvelle, MaxBuffer 0 (all kept)", lagAll,
                Median(unboundedBuffered));
    std::printf("\ncatch-up, MaxBuffer 1000 against tail -f | wc -l: %.2fx; %.1f ms (goal <= 3 ms)\n",
                tail > 0 ? lag / tail : 0.0, lag);
    std::printf("catch-up, MaxBuffer 0 against wc -l of the burst: %.2fx (goal <= 2x)\n",
                count > 0 ? lagAll / count : 0.0);
    std::printf("resident memory after the burst against before, worst round (MaxBuffer 1000): "
                "%.1f / %.1f MB = %.2fx (goal <= 1.1x)\n",
                after / 1e6, before / 1e6, worstMemory);
    std::printf(
        "longest event-loop stall during the bursts: %.1f ms (goal <= 50 ms), of which %.1f ms of its "
        "own CPU time (the rest is waiting for a core)\n",
        worstStall, worstStallCpu);
    return 0;
}
