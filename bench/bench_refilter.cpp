// Re-filtering a full buffer against grep -c over the same lines, per million rows, for a
// word, an alternation of two words and a caseless alternation (goal <= 1.0x each), with a
// row-by-row search on one thread for reference. The buffer holds synthetic log lines of
// 100 bytes; grep reads them from a file in the page cache and runs in the C locale, its
// fastest. Also the longest time the event loop's thread spends at once on a re-filter (the
// stall a user would feel: clearing the filter, taking the rows, applying the result, the
// first display lookup after it), measured as that thread's own time (goal <= 30 ms at 5 M
// rows). Prints figures only.
//
//   bench_refilter [rows]     (default 1000000)
#include "BenchData.h"
#include "engine/LogBuffer.h"
#include "engine/RowJudge.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

struct TCase
{
    const char* Name;
    const char* Pattern;
    QStringList GrepArgs;
};

double ThreadMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double Refilter(TRowJudge& filter, const TLogBuffer& buffer, const char* pattern, qsizetype& shown,
                double& stall)
{
    double before = ThreadMs();
    filter.SetPattern(""); // clearing the filter shows every row at once
    stall = ThreadMs() - before;
    QElapsedTimer clock;
    clock.start();
    before = ThreadMs();
    filter.SetPattern(pattern);
    stall = std::max(stall, ThreadMs() - before);
    while (filter.Busy()) {
        before = ThreadMs();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        stall = std::max(stall, ThreadMs() - before);
    }
    before = ThreadMs();
    (void)buffer.VisibleRow(buffer.VisibleCount() - 1); // what the first paint asks
    stall = std::max(stall, ThreadMs() - before);
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    shown = buffer.VisibleCount();
    return ms;
}

double Grep(const QStringList& args, const QString& path, qsizetype& count)
{
    QProcess grep;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", "C");
    grep.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    grep.start("grep", args + QStringList{path});
    grep.waitForFinished(-1);
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    count = grep.readAllStandardOutput().trimmed().toLongLong();
    return ms;
}

double RowByRow(const TLogBuffer& buffer, const char* pattern)
{
    const TRegex regex(pattern);
    QElapsedTimer clock;
    clock.start();
    volatile qsizetype matches = 0;
    for (qsizetype row = 0; row < buffer.RowCount(); ++row)
        matches = matches + qsizetype(regex.Matches(buffer.AnsiText(row)));
    return double(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int rows = argc > 1 ? std::max(1000, QByteArray(argv[1]).toInt()) : 1'000'000;
    const QByteArray text = MakeBenchmarkLines(rows, 100, true);
    QTemporaryDir dir;
    const QString path = dir.filePath("lines.log");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
        std::printf("cannot write %s\n", qPrintable(path));
        return 1;
    }
    file.close();

    TLogBuffer buffer;
    for (qsizetype at = 0; at < text.size(); at += 101)
        buffer.Append(QByteArrayView(text).sliced(at, 100), 0);
    TRowJudge filter(buffer);

    const TCase cases[] = {
        {"word", "unreachable", {"-c", "unreachable"}},
        {"alternation", "disk|network", {"-c", "-E", "disk|network"}},
        {"caseless alternation", "(?i)timeout|error", {"-c", "-i", "-E", "timeout|error"}},
    };
    const double perMillion = 1e6 / double(rows);
    std::printf("Re-filter of %d rows of 100 bytes against grep -c, best of 5, ms per million rows\n", rows);
    std::printf("%-22s %-20s %10s %10s %8s %14s %12s\n", "case", "pattern", "Orvelle", "grep -c", "ratio",
                "row by row", "stall ms");
    double worst = 0;
    double worstStall = 0;
    for (const TCase& c : cases) {
        double best[2] = {1e18, 1e18};
        qsizetype shown = 0;
        qsizetype counted = 0;
        double stall = 0;
        for (int round = 0; round < 5; ++round) { // alternated, so a noisy neighbour hurts both alike
            double roundStall = 0;
            best[0] = std::min(best[0], Refilter(filter, buffer, c.Pattern, shown, roundStall));
            stall = round == 0 ? roundStall : std::min(stall, roundStall);
            best[1] = std::min(best[1], Grep(c.GrepArgs, path, counted));
        }
        const double ratio = best[0] / best[1];
        worst = std::max(worst, ratio);
        worstStall = std::max(worstStall, stall);
        std::printf("%-22s %-20s %10.1f %10.1f %7.2fx %14.1f %12.1f%s\n", c.Name, c.Pattern,
                    best[0] * perMillion, best[1] * perMillion, ratio,
                    RowByRow(buffer, c.Pattern) * perMillion, stall,
                    shown == counted ? "" : "   (counts differ!)");
    }
    std::printf("worst ratio %.2fx (goal <= 1.0x); longest stall %.1f ms at %d rows\n", worst, worstStall,
                rows);
    return 0;
}
