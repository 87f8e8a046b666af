// Time from opening a followed file to its preloaded last lines reaching the consumer's
// event loop, for a 10 MiB and a 1 GiB file, next to `tail -n 15` on the same files. The
// preload reads backwards from the end, so both sizes should cost the same.
//
// bench_preload [--keep] [--runs N] [folder]

#include "engine/DeliveryLock.h"
#include "engine/FileReadThread.h"
#include "support/CodePage.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

// Builds two log files of fixed-width, numbered lines, or reuses ones already on disk, then times
// the reader and the tail program on each in turn. As any line's bytes can be recomputed from its
// number, the generator that fills the files also yields the text that each first chunk is checked
// against. Files are prepared first, then a warm-up pass and the timed passes run, and medians and
// ratios are printed last. A guard object set up before the files exist removes them on each
// return after it, unless they are to be kept. Wrong content makes the exit code 1, while a missed
// speed target is only printed.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int PreloadLines = 15;
constexpr int LineChars = 80;
// Each line has the same length, so line n starts at byte n * 81 and a file's size gives its line
// count exactly.
constexpr std::uint64_t LineBytes = LineChars + 1; // with its LF
constexpr int DefaultRuns = 15;

// Filled in two steps: main lists name, label and target size first, then sets Path and Lines
// before the file is checked or created.
struct TBenchFile
{
    QString Name;
    QString Label;
    std::uint64_t TargetBytes;
    QString Path;
    // Whole lines that fit in TargetBytes, so the real size is Lines * LineBytes, a little under
    // the target.
    std::uint64_t Lines = 0;
};

// Line n of every file: unique, so that a tail taken from the wrong place cannot compare equal.
void FormatLine(std::uint64_t n, char* out)
{
    char text[128];
    const int length =
        std::snprintf(text, sizeof text, "2024-05-17 %02u:%02u:%02u.%03u INFO  [bench.preload] line %llu ",
                      unsigned(n / 3'600'000 % 24), unsigned(n / 60'000 % 60), unsigned(n / 1000 % 60),
                      unsigned(n % 1000), static_cast<unsigned long long>(n));
    // Dots go in first and the text over them, which pads a short text to 80 characters. The copy
    // stops at the text's length, so snprintf's terminating zero never reaches the output, and out
    // needs room for exactly LineBytes bytes.
    std::fill(out, out + LineChars, '.');
    std::copy(text, text + std::min(length, LineChars), out);
    out[LineChars] = '\n';
}

// Lines first up to but not including end, back to back as they lie in the file. first must not
// exceed end, since the subtraction is unsigned.
QByteArray ExpectedLines(std::uint64_t first, std::uint64_t end)
{
    // The buffer can start uninitialized because the loop writes all 81 bytes of each line in it.
    QByteArray bytes(qsizetype((end - first) * LineBytes), Qt::Uninitialized);
    for (std::uint64_t n = first; n < end; ++n)
        FormatLine(n, bytes.data() + qsizetype((n - first) * LineBytes));
    return bytes;
}

QByteArray ReadAt(QFile& file, std::uint64_t offset, std::uint64_t count)
{
    // A failed seek gives an empty array, which can't equal an expected line, so the caller treats
    // the file as not reusable.
    if (!file.seek(qint64(offset))) return {};
    return file.read(qint64(count));
}

// A file left by an earlier run is reused when its size and its first and last lines are right.
bool IsReusable(const TBenchFile& f)
{
    QFile file(f.Path);
    // The size test comes first and also rejects a missing file, whose size is 0. It leaves Lines
    // at 1 or more for the Lines - 1 below.
    if (file.size() != qint64(f.Lines * LineBytes) || !file.open(QIODevice::ReadOnly)) return false;
    return ReadAt(file, 0, LineBytes) == ExpectedLines(0, 1) &&
           ReadAt(file, (f.Lines - 1) * LineBytes, LineBytes) == ExpectedLines(f.Lines - 1, f.Lines);
}

// Large sequential writes of pre-formatted blocks; written under a temporary name so that an
// interrupted run never leaves a file that looks complete.
bool CreateFile(const TBenchFile& f)
{
    constexpr std::uint64_t LinesPerBlock = 1u << 16; // about 5 MiB a write
    const QString partial = f.Path + QStringLiteral(".part");
    QFile file(partial);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot create %s: %s\n", qPrintable(partial), qPrintable(file.errorString()));
        return false;
    }
    const auto start = Clock::now();
    for (std::uint64_t n = 0; n < f.Lines; n += LinesPerBlock) {
        // The min cuts the last block short: 129453 lines go out as one block of 65536 and one of
        // 63917.
        const QByteArray block = ExpectedLines(n, std::min(f.Lines, n + LinesPerBlock));
        if (file.write(block) != block.size()) {
            std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(partial),
                         qPrintable(file.errorString()));
            file.remove();
            return false;
        }
    }
    file.close();
    // QFile::rename refuses to replace an existing file, so a stale one that failed the reuse
    // check has to go first.
    QFile::remove(f.Path);
    if (!QFile::rename(partial, f.Path)) {
        std::fprintf(stderr, "cannot rename %s to %s\n", qPrintable(partial), qPrintable(f.Path));
        return false;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("  wrote %s in %.2f s (%.0f MiB/s)\n", qPrintable(f.Path), seconds,
                double(f.Lines * LineBytes) / double(1 << 20) / seconds);
    return true;
}

struct TReaderRun
{
    // Doubles as the "first chunk seen" flag in TimeReader, so 0 or more counts as arrived.
    double Ms = -1; // negative when no chunk arrived
    QByteArray Chunk;
};

// From constructing the reader to its first chunk running on this thread's event loop.
TReaderRun TimeReader(const QString& path)
{
    // Converted before the clock starts, so the path conversion isn't part of the measured time.
    const QByteArray ansiPath = CodePage::ToAnsi(path);
    TReaderRun run;
    QEventLoop loop;
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Without this limit a reader that delivers nothing would keep loop.exec() running for good.
    // On timeout Ms stays -1, which main reports as a failure.
    giveUp.start(10'000);
    Clock::time_point arrived;

    const auto start = Clock::now();
    auto reader = std::make_unique<TFileReadThread>(ansiPath);
    // The line count and the callback are both set before Start(), so they are in place when
    // reading begins.
    reader->LinesToPreload = PreloadLines;
    reader->SetOnTextRead(
        [&](const QByteArray& chunk, TChunkKind) {
            // Only the first chunk counts; a later one must not overwrite the time or the text.
            if (run.Ms >= 0) return;
            arrived = Clock::now();
            run.Ms = std::chrono::duration<double, std::milli>(arrived - start).count();
            run.Chunk = chunk;
            loop.quit();
        },
        &loop);
    reader->Start();
    loop.exec();
    // Done after the arrival time was taken, so tearing the reader down isn't measured. The
    // callback refers to locals of this function, so the reader must not outlive them.
    reader.reset();
    return run;
}

// Runs a program with its output sent to /dev/null, from spawning to reaping; negative when
// it failed.
double TimeProgram(const QList<QByteArray>& args)
{
    // Holds pointers into the byte arrays of args, which must stay alive and unchanged until the
    // spawn. The closing null marks the end of the list for posix_spawnp.
    std::vector<char*> argv;
    for (const QByteArray& arg : args)
        argv.push_back(const_cast<char*>(arg.constData()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 is redirected in the child only; this process keeps its own standard output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);

    const auto start = Clock::now();
    pid_t pid = 0;
    // Returns an error number rather than setting errno, 0 meaning success. waitpid is reached
    // only in that case, as pid names no child otherwise.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    int status = 0;
    const bool ok =
        spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const auto end = Clock::now();
    posix_spawn_file_actions_destroy(&actions);
    return ok ? std::chrono::duration<double, std::milli>(end - start).count() : -1;
}

double TimeTail(const QString& path)
{
    return TimeProgram({"tail", "-n", QByteArray::number(PreloadLines), QFile::encodeName(path)});
}

// Separate from TimeTail because that one discards the output. On a timeout this returns whatever
// arrived, which then shows up as a mismatch warning.
QByteArray TailOutput(const QString& path)
{
    QProcess tail;
    tail.start(QStringLiteral("tail"), {QStringLiteral("-n"), QString::number(PreloadLines), path});
    tail.waitForFinished(10'000);
    return tail.readAllStandardOutput();
}

struct TStats
{
    double Median, Min, Max;
};

// Takes a copy, so sorting leaves the caller's run order alone. values must not be empty. An even
// count averages the middle two: 1, 2, 3, 4 gives 2.5.
TStats Summarize(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

// Runs its action once, on destruction. Copying is deleted because a copy would run the action a
// second time.
class TAtExit final
{
public:
    explicit TAtExit(std::function<void()> action) : FAction(std::move(action)) {}
    ~TAtExit() { FAction(); }
    TAtExit(const TAtExit&) = delete;
    TAtExit& operator=(const TAtExit&) = delete;

private:
    std::function<void()> FAction;
};

void Usage()
{
    std::fprintf(stderr, "usage: bench_preload [--keep] [--runs N] [folder]\n");
}

} // namespace

int main(int argc, char** argv)
{
    const TDeliveryLock deliveryLock;
    const QCoreApplication app(argc, argv);

    bool keep = false;
    int runs = DefaultRuns;
    QString folder;
    const QStringList args = QCoreApplication::arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--keep")) {
            keep = true;
        } else if (args[i] == QLatin1String("--runs") && i + 1 < args.size()) {
            // toInt gives 0 for text that is no number, so the check for runs < 1 below catches
            // that too. A trailing --runs with no value falls through to the usage message.
            runs = args[++i].toInt();
        } else if (!args[i].startsWith(QLatin1Char('-')) && folder.isEmpty()) {
            folder = args[i];
        } else {
            Usage();
            return 2;
        }
    }
    if (runs < 1) {
        Usage();
        return 2;
    }
    // Remembered because only the default folder is removed at the end; one named on the command
    // line stays.
    const bool ownFolder = folder.isEmpty();
    if (ownFolder) folder = QDir::temp().filePath(QStringLiteral("orvelle-bench-preload")); // honours $TMPDIR
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create folder %s\n", qPrintable(folder));
        return 1;
    }
    folder = QFileInfo(folder).absoluteFilePath();

    // Declared before the guard, so it is destroyed after it and the guard can still read the
    // paths. The guard holds a reference and sees the entries assigned later.
    std::vector<TBenchFile> files;
    // On every way out, failures included: the large file takes a GiB.
    const TAtExit removeFiles([&] {
        if (keep) return;
        for (const TBenchFile& f : files) {
            QFile::remove(f.Path);
            QFile::remove(f.Path + QStringLiteral(".part"));
        }
        // rmdir removes only an empty folder, so anything else stored there keeps it in place.
        if (ownFolder) QDir().rmdir(folder);
        std::printf("\nremoved the files%s\n", ownFolder ? " and their folder" : "");
    });
    files = {{QStringLiteral("preload-10MiB.log"), QStringLiteral("10 MiB"), std::uint64_t(10) << 20, {}},
             {QStringLiteral("preload-1GiB.log"), QStringLiteral("1 GiB"), std::uint64_t(1) << 30, {}}};
    std::printf("files of %d-character lines ending in LF (%llu bytes a line) in %s\n", LineChars,
                static_cast<unsigned long long>(LineBytes), qPrintable(folder));
    for (TBenchFile& f : files) {
        f.Path = QDir(folder).filePath(f.Name);
        // Rounds down: 10485760 / 81 gives 129453 lines, or 10485693 bytes.
        f.Lines = f.TargetBytes / LineBytes;
        std::printf("  %s: %llu lines, %llu bytes\n", qPrintable(f.Label),
                    static_cast<unsigned long long>(f.Lines),
                    static_cast<unsigned long long>(f.Lines * LineBytes));
        if (IsReusable(f)) {
            std::printf("  reusing %s\n", qPrintable(f.Path));
        } else if (!CreateFile(f)) {
            return 1;
        }
    }
    std::printf("  %s\n\n",
                keep ? "--keep: the files stay" : "both files are removed at the end (--keep keeps them)");

    // The expected tail, and tail's own output as a second opinion.
    bool allMatch = true;
    std::vector<QByteArray> expected;
    for (const TBenchFile& f : files) {
        expected.push_back(ExpectedLines(f.Lines - PreloadLines, f.Lines));
        // A mismatch here only warns; the exit code depends on the reader's chunks alone.
        if (TailOutput(f.Path) != expected.back()) {
            std::printf("warning: tail -n %d on %s does not give the expected lines\n", PreloadLines,
                        qPrintable(f.Name));
        }
    }

    // One warm-up of each; then the runs interleaved, so that drift in the machine's load
    // affects all four series alike.
    std::vector<std::vector<double>> readerMs(files.size()), tailMs(files.size());
    std::vector<double> trueMs;
    std::vector<int> mismatches(files.size(), 0);
    // Run -1 is the warm-up: its times are dropped, but its chunks are still checked.
    for (int run = -1; run < runs; ++run) {
        const double spawnOnly = TimeProgram({"true"});
        if (run >= 0 && spawnOnly >= 0) trueMs.push_back(spawnOnly);
        for (std::size_t i = 0; i < files.size(); ++i) {
            const TReaderRun r = TimeReader(files[i].Path);
            const double t = TimeTail(files[i].Path);
            if (r.Ms < 0 || t < 0) {
                std::fprintf(stderr, "%s: %s\n", qPrintable(files[i].Name),
                             r.Ms < 0 ? "no chunk arrived within 10 s" : "tail failed");
                return 1;
            }
            // Counted before the warm-up is skipped, which is why the report below speaks of runs
            // + 1 runs.
            if (r.Chunk != expected[i]) ++mismatches[i];
            if (run < 0) continue;
            readerMs[i].push_back(r.Ms);
            tailMs[i].push_back(t);
        }
    }

    std::printf("page cache warm for both files (just written or read, and one untimed warm-up run each)\n");
    std::printf("wall time, median of %d runs (min..max); LinesToPreload = %d\n\n", runs, PreloadLines);
    std::printf("%-12s %-24s %-24s %s\n", "file size", "reader, ms", "tail -n 15, ms", "reader/tail");
    std::vector<TStats> readerStats, tailStats;
    for (std::size_t i = 0; i < files.size(); ++i) {
        readerStats.push_back(Summarize(readerMs[i]));
        tailStats.push_back(Summarize(tailMs[i]));
        // These references hold only until the next push_back, which may move the vector's
        // elements, so they are taken anew in each pass.
        const TStats& r = readerStats.back();
        const TStats& t = tailStats.back();
        const QString readerText = QStringLiteral("%1 (%2..%3)")
                                       .arg(r.Median, 0, 'f', 3)
                                       .arg(r.Min, 0, 'f', 3)
                                       .arg(r.Max, 0, 'f', 3);
        const QString tailText = QStringLiteral("%1 (%2..%3)")
                                     .arg(t.Median, 0, 'f', 3)
                                     .arg(t.Min, 0, 'f', 3)
                                     .arg(t.Max, 0, 'f', 3);
        std::printf("%-12s %-24s %-24s %.2f\n", qPrintable(files[i].Label), qPrintable(readerText),
                    qPrintable(tailText), r.Median / t.Median);
    }

    // Failed runs of `true` are skipped rather than fatal, so the list can be empty, which
    // Summarize can't take.
    if (!trueMs.empty())
        std::printf("starting a process alone (`true`): %.3f ms median, the most of tail's time\n",
                    Summarize(trueMs).Median);

    std::printf("\nfirst chunk holds exactly the file's last %d lines:\n", PreloadLines);
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::printf(
            "  %-20s %s\n", qPrintable(files[i].Name),
            mismatches[i] == 0
                ? "yes, every run"
                : qPrintable(QStringLiteral("NO, in %1 of %2 runs").arg(mismatches[i]).arg(runs + 1)));
        allMatch = allMatch && mismatches[i] == 0;
    }

    // Relies on the order of files: index 0 is 10 MiB, index 1 is 1 GiB. Medians of 0.25 and 0.30
    // ms would give 1.20, which counts as met.
    const double sizeRatio = readerStats[1].Median / readerStats[0].Median;
    std::printf("\ntargets:\n");
    std::printf("  same preload time for both sizes: 1 GiB / 10 MiB = %.2f (%s)\n", sizeRatio,
                sizeRatio < 1.5 ? "met, within noise" : "missed");
    for (std::size_t i = 0; i < files.size(); ++i) {
        const double ratio = readerStats[i].Median / tailStats[i].Median;
        std::printf("  no slower than tail -n %d on %-18s reader/tail = %.2f (%s)\n", PreloadLines,
                    qPrintable(files[i].Name + QLatin1Char(':')), ratio, ratio <= 1.0 ? "met" : "missed");
    }
    std::printf("  (tail's time includes starting a process; the reader's includes starting a thread and\n"
                "   the queued hand-over to the event loop)\n");

    return allMatch ? 0 : 1;
}
