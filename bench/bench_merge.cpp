// The merged view: sessions that follow real files, each one's rows taken by one merged
// session (OpenMerged, Merge) that shares their text, with a log view shown on it as the
// window shows it (offscreen).
//
// Ingest: the same lines of 100 bytes, split over 1, 4 and 16 files that writer threads fill
// as fast as they can, every row kept ("No Limit"): lines per second from the first write until
// the merged view holds every row, the memory per row, and the merged view's text against its
// sources' (it references their bytes, it copies none). One file followed without a merged
// view is the peer; ratios are to the merged view of one file.
//
// Pace: ten files at 10,000 lines a second each (100 lines every 10 ms) for 5 s, with the
// default bound (1000 rows) and with 100,000: the gaps between the ticks of a 1 ms timer on the
// UI thread, that is how long its event loop did not answer, against the goal of 50 ms; with
// the UI thread's CPU, the view's paints and how long a source waited for its chunk to be
// taken. The same ten files quiet, and one file alone at the ten's pace, are the peers.
//
// bench_merge [lines]
#include "BenchClock.h"
#include "BenchData.h"
#include "config/OrvelleSettings.h"
#include "engine/DeliveryLock.h"
#include "rules/RuleTree.h"
#include "session/FollowSession.h"
#include "ui/LogView.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int LineBytes = 100; // with its LF
constexpr long BlockLines = 10000;

// Heap in use: unlike the resident size, it does not depend on whether memory an earlier
// case freed is reused.
long HeapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return long(info.uordblks + info.hblkhd);
}

void Settle(int ms)
{
    const double until = NowNs() + ms * 1e6;
    while (NowNs() < until)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool Write(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written <= 0) return false;
        data += written;
        size -= std::size_t(written);
    }
    return true;
}

int OpenAppend(const QString& path)
{
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
}

// Appends `lines` lines of `block` to the file in writes of about 64 KiB, as fast as it can.
void WriteBurst(const QString& path, const QByteArray& block, long lines)
{
    const int fd = OpenAppend(path);
    if (fd < 0) return;
    constexpr long PerWrite = 65536 / LineBytes;
    long at = 0;
    for (long written = 0; written < lines;) {
        const long count = std::min({PerWrite, lines - written, BlockLines - at});
        if (!Write(fd, block.constData() + at * LineBytes, std::size_t(count * LineBytes))) break;
        written += count;
        at = (at + count) % BlockLines;
    }
    ::close(fd);
}

// The gaps between the ticks of a 1 ms timer, each with the UI thread's own CPU time in it.
class TTicks final
{
public:
    explicit TTicks(std::function<void()> onTick = {}) : FOnTick(std::move(onTick))
    {
        FTimer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&FTimer, &QTimer::timeout, &FTimer, [this] {
            const double now = NowNs(), cpu = ThreadCpuNs();
            if (FRecording && FPrevious > 0) {
                const double gap = (now - FPrevious) / 1e6;
                FGaps.push_back(gap);
                if (gap > MaxMs) {
                    MaxMs = gap;
                    MaxCpuMs = (cpu - FPreviousCpu) / 1e6;
                }
            }
            FPrevious = now;
            FPreviousCpu = cpu;
            if (FOnTick) FOnTick();
        });
        FTimer.start(1);
    }
    void Record(bool on) { FRecording = on; }
    double Percentile(double p) const
    {
        if (FGaps.empty()) return 0;
        std::vector<double> gaps = FGaps;
        const auto at = gaps.begin() + std::ptrdiff_t(p * double(gaps.size() - 1));
        std::nth_element(gaps.begin(), at, gaps.end());
        return *at;
    }

    double MaxMs = 0;
    double MaxCpuMs = 0; // the longest gap's own CPU time: the work in it, not the waits

private:
    QTimer FTimer;
    std::function<void()> FOnTick;
    bool FRecording = false;
    double FPrevious = 0, FPreviousCpu = 0;
    std::vector<double> FGaps;
};

// Counts the paint events a widget gets.
class TPaintCounter final : public QObject
{
public:
    explicit TPaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    long Paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) ++Paints;
        return QObject::eventFilter(watched, event);
    }
};

// Files followed by one session each, every one's rows merged into `All` (when merged), and
// a log view shown on the merged buffer, or on the only source's when not merged.
struct TSetup
{
    TSetup(const QTemporaryDir& dir, int sources, bool merged, std::uint32_t maxBuffer)
    {
        Settings.SetAutoTrimBuffer(maxBuffer > 0);
        if (maxBuffer > 0) Settings.SetMaxBuffer(maxBuffer);
        All = std::make_unique<TFollowSession>(Settings, Rules);
        if (merged) All->OpenMerged();
        for (int i = 0; i < sources; ++i) {
            Paths.append(dir.filePath(QStringLiteral("source%1.log").arg(i)));
            QFile(Paths.last()).open(QIODevice::WriteOnly | QIODevice::Truncate);
            auto& source = *Sources.emplace_back(std::make_unique<TFollowSession>(Settings, Rules));
            if (merged) {
                const std::uint8_t mark = All->AddMergeSource(QStringLiteral("source%1").arg(i));
                QObject::connect(&source, &TFollowSession::RowsTaken, All.get(),
                                 [this, &source, mark](quint64 seq) { All->Merge(source, mark, seq); });
            }
            source.Open(QFile::encodeName(Paths.last()));
        }
        View = std::make_unique<TLogView>();
        View->resize(1000, 700);
        View->SetBuffer(merged ? &All->Buffer() : &Sources.front()->Buffer());
        View->show();
        // Every reader is at its (empty) file's end before anything is written.
        Settle(300);
    }
    ~TSetup()
    {
        View.reset();
        Sources.clear();
        All.reset();
        for (const QString& path : Paths)
            QFile::remove(path);
    }
    // Rows the shown buffer took so far, trimmed ones included.
    std::uint64_t Taken() const
    {
        const TLogBuffer& shown = View->Buffer();
        return shown.FirstSeq() + std::uint64_t(shown.RowCount());
    }
    std::uint64_t SourceText() const
    {
        std::uint64_t bytes = 0;
        for (const auto& source : Sources)
            bytes += source->Buffer().TextBytes();
        return bytes;
    }

    TOrvelleSettings Settings{TScreenFacts{}};
    const TRuleTree Rules;
    std::unique_ptr<TFollowSession> All;
    std::vector<std::unique_ptr<TFollowSession>> Sources;
    std::unique_ptr<TLogView> View;
    QStringList Paths;
};

struct TIngest
{
    double Seconds = 0;       // from the first write until the shown buffer held every row
    double WriterSeconds = 0; // until the writers' last write returned
    long ResidentGrowth = 0, HeapGrowth = 0;
    std::uint64_t ShownText = 0, SourceText = 0;
    std::uint64_t Rows = 0;
    double StallMs = 0;
};

TIngest Ingest(const QTemporaryDir& dir, const QByteArray& block, long lines, int sources, bool merged)
{
    TIngest r;
    TSetup setup(dir, sources, merged, 0);
    malloc_trim(0);
    const long residentBefore = ResidentBytes(), heapBefore = HeapBytes();

    QEventLoop loop;
    double doneAt = 0;
    TTicks ticks([&] {
        if (doneAt == 0 && setup.Taken() >= std::uint64_t(lines)) {
            doneAt = NowNs();
            loop.quit();
        }
    });
    ticks.Record(true);
    QTimer::singleShot(100000, &loop, &QEventLoop::quit);
    std::atomic<int> writing{sources};
    std::atomic<double> writersEnd{0};
    std::vector<std::thread> writers;
    const double start = NowNs();
    for (int i = 0; i < sources; ++i) {
        // The lines are split as evenly as they go; the first files take the remainder.
        const long share = lines / sources + (i < lines % sources ? 1 : 0);
        writers.emplace_back([&, i, share] {
            WriteBurst(setup.Paths[i], block, share);
            if (--writing == 0) writersEnd = NowNs();
        });
    }
    loop.exec();
    for (std::thread& writer : writers)
        writer.join();
    if (doneAt == 0) std::printf("(the shown buffer did not hold every row within 100 s)\n");
    r.Seconds = ((doneAt > 0 ? doneAt : NowNs()) - start) / 1e9;
    r.WriterSeconds = (writersEnd - start) / 1e9;
    r.StallMs = ticks.MaxMs;
    Settle(200); // the view paints the end
    r.ResidentGrowth = ResidentBytes() - residentBefore;
    r.HeapGrowth = HeapBytes() - heapBefore;
    r.Rows = setup.Taken();
    r.ShownText = setup.View->Buffer().TextBytes();
    r.SourceText = setup.SourceText();
    return r;
}

struct TPace
{
    double MaxMs = 0, MaxCpuMs = 0, MedianMs = 0, P99Ms = 0;
    double BusyShare = 0;       // the UI thread's CPU time against the time the writer wrote
    double PaintsPerSecond = 0; // of the log view
    // The longest a source went without a chunk while its file grew every 10 ms, and the most
    // lines one chunk of a source brought (more than the bound are never built).
    double SourceWaitMs = 0;
    qsizetype LargestChunk = 0;
    std::uint64_t Written = 0, Taken = 0;
};

// `sources` files given 100,000 lines a second together, a share every 10 ms, for 5 s by one
// writer thread; without `write` the loop is watched for a second while the files stay quiet.
TPace Pace(const QTemporaryDir& dir, const QByteArray& block, int sources, bool merged,
           std::uint32_t maxBuffer, bool write)
{
    const long PerBeat = 1000 / sources;
    constexpr auto Beat = std::chrono::milliseconds(10);
    const auto length = write ? std::chrono::milliseconds(5000) : std::chrono::milliseconds(1000);
    TPace r;
    TSetup setup(dir, sources, merged, maxBuffer);
    TPaintCounter paints(setup.View->viewport());
    QEventLoop loop;
    TTicks ticks;
    std::vector<double> lastChunk(setup.Sources.size(), 0);
    for (std::size_t i = 0; i < setup.Sources.size(); ++i) {
        QObject::connect(setup.Sources[i].get(), &TFollowSession::RowsTaken, &loop, [&, i] {
            const double now = NowNs();
            if (lastChunk[i] > 0) r.SourceWaitMs = std::max(r.SourceWaitMs, (now - lastChunk[i]) / 1e6);
            lastChunk[i] = now;
        });
        QObject::connect(setup.Sources[i].get(), &TFollowSession::RowsArrived, &loop,
                         [&](qsizetype lines) { r.LargestChunk = std::max(r.LargestChunk, lines); });
    }
    std::atomic<std::uint64_t> written{0};
    ticks.Record(true);
    const double cpuBefore = ThreadCpuNs(), before = NowNs();
    const long paintsBefore = paints.Paints;
    std::thread writer([&] {
        std::vector<int> files;
        for (const QString& path : setup.Paths)
            files.push_back(OpenAppend(path));
        long at = 0;
        const auto start = Clock::now();
        // Beats are kept to the clock: a late one is followed by the next one's at once.
        for (auto beat = start; beat < start + length; beat += Beat) {
            std::this_thread::sleep_until(beat);
            if (!write) continue;
            for (const int fd : files)
                if (fd >= 0 &&
                    Write(fd, block.constData() + at * LineBytes, std::size_t(PerBeat * LineBytes)))
                    written += PerBeat;
            at = (at + PerBeat) % BlockLines;
        }
        for (const int fd : files)
            if (fd >= 0) ::close(fd);
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    writer.join();
    ticks.Record(false);
    r.BusyShare = (ThreadCpuNs() - cpuBefore) / (NowNs() - before);
    r.PaintsPerSecond = double(paints.Paints - paintsBefore) / ((NowNs() - before) / 1e9);
    r.MaxMs = ticks.MaxMs;
    r.MaxCpuMs = ticks.MaxCpuMs;
    r.MedianMs = ticks.Percentile(0.5);
    r.P99Ms = ticks.Percentile(0.99);
    r.Written = written;
    // The last beat's rows are on their way.
    const double until = NowNs() + 5e9;
    while (setup.Taken() < r.Written && NowNs() < until)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    r.Taken = setup.Taken();
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    const TDeliveryLock deliveryLock;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const long lines = argc > 1 ? std::max(16000L, QByteArray(argv[1]).toLong()) : 2'000'000L;
    QTemporaryDir dir;
    const QByteArray block = MakeBenchmarkLines(int(BlockLines), LineBytes - 1, true);

    std::printf("ingest: %ld lines of %d bytes split over the files, written as fast as writer threads can, "
                "every row kept,\nmedian of 3\n\n",
                lines, LineBytes);
    std::printf("%-26s %9s %7s %9s %7s %10s %10s %12s %9s\n", "", "lines/s", "ratio", "writers", "RSS/row",
                "heap/row", "text/row", "shown/srcs", "stall");
    const auto print = [&](const char* name, const TIngest& r, const TIngest* base) {
        const double rate = double(r.Rows) / r.Seconds;
        const double rows = double(std::max<std::uint64_t>(r.Rows, 1));
        char ratio[16] = "";
        if (base != nullptr)
            std::snprintf(ratio, sizeof ratio, "%.2fx", rate / (double(base->Rows) / base->Seconds));
        std::printf("%-26s %9.0f %7s %7.2f s %5.0f B %8.0f B %8.0f B %11.2fx %6.1f ms\n", name, rate, ratio,
                    r.WriterSeconds, double(r.ResidentGrowth) / rows, double(r.HeapGrowth) / rows,
                    double(r.SourceText) / rows,
                    r.SourceText > 0 ? double(r.ShownText) / double(r.SourceText) : 0.0, r.StallMs);
        if (r.Rows < std::uint64_t(lines))
            std::printf("  (only %llu rows of %ld)\n", static_cast<unsigned long long>(r.Rows), lines);
    };
    // Rounds alternate the cases, so that a busy moment of the machine does not fall on one;
    // each case shows its median round by time.
    constexpr int Rounds = 3;
    struct TCase
    {
        const char* Name;
        int Sources;
        bool Merged;
        std::vector<TIngest> Runs;
    };
    std::vector<TCase> cases{{"1 file, no merged view", 1, false, {}},
                             {"merged view of 1 file", 1, true, {}},
                             {"merged view of 4 files", 4, true, {}},
                             {"merged view of 16 files", 16, true, {}}};
    for (int round = 0; round < Rounds; ++round)
        for (TCase& c : cases)
            c.Runs.push_back(Ingest(dir, block, lines, c.Sources, c.Merged));
    for (TCase& c : cases)
        std::sort(c.Runs.begin(), c.Runs.end(),
                  [](const TIngest& a, const TIngest& b) { return a.Seconds < b.Seconds; });
    const TIngest& plain = cases[0].Runs[Rounds / 2];
    const TIngest& one = cases[1].Runs[Rounds / 2];
    const TIngest& four = cases[2].Runs[Rounds / 2];
    const TIngest& sixteen = cases[3].Runs[Rounds / 2];
    print(cases[0].Name, plain, nullptr);
    print(cases[1].Name, one, &one);
    print(cases[2].Name, four, &one);
    print(cases[3].Name, sixteen, &one);
    std::printf(
        "\nlines/s: until the shown buffer held every row, from the first write; writers: until their "
        "last write\nreturned. RSS/row and heap/row: growth per row, sources and merged view together; "
        "text/row:\nthe sources' text; shown/srcs: the shown buffer's TextBytes against the sum of the "
        "sources'\n(1.00x: the merged view references their text). stall: the longest gap of a 1 ms "
        "timer.\n");
    std::printf(
        "merged view's own cost per row over following the one file alone: RSS %+.0f B, heap %+.0f B\n",
        double(one.ResidentGrowth - plain.ResidentGrowth) / double(lines),
        double(one.HeapGrowth - plain.HeapGrowth) / double(lines));
    std::printf("lines/s against the file followed alone: 1 file %.2fx, 4 files %.2fx, 16 files %.2fx\n",
                (double(one.Rows) / one.Seconds) / (double(plain.Rows) / plain.Seconds),
                (double(four.Rows) / four.Seconds) / (double(plain.Rows) / plain.Seconds),
                (double(sixteen.Rows) / sixteen.Seconds) / (double(plain.Rows) / plain.Seconds));

    std::printf(
        "\npace: 100,000 lines a second for 5 s, a share every 10 ms: 10 files merged and shown, against "
        "1 file\nshown alone; gaps between the ticks of a 1 ms timer on the UI thread (goal: longest <= 50 "
        "ms)\n\n");
    const auto printPace = [](const char* name, const TPace& r) {
        std::printf("%-27s %6.1f ms %5.1f ms %5.2f ms %5.2f ms %5.0f%% %8.0f %8.1f ms %6lld %7llu/%llu\n",
                    name, r.MaxMs, r.MaxCpuMs, r.MedianMs, r.P99Ms, r.BusyShare * 100, r.PaintsPerSecond,
                    r.SourceWaitMs, static_cast<long long>(r.LargestChunk),
                    static_cast<unsigned long long>(r.Taken), static_cast<unsigned long long>(r.Written));
    };
    std::printf("%-27s %9s %8s %8s %8s %6s %8s %11s %6s %14s\n", "", "longest", "its CPU", "median", "99th %",
                "UI CPU", "paints/s", "source wait", "chunk", "shown/written");
    printPace("10 files quiet, 1 s", Pace(dir, block, 10, true, 1000, false));
    printPace("10 files, MaxBuffer 1000", Pace(dir, block, 10, true, 1000, true));
    printPace("10 files, MaxBuffer 100000", Pace(dir, block, 10, true, 100000, true));
    printPace("1 file alone, MaxBuffer 1000", Pace(dir, block, 1, false, 1000, true));
    printPace("1 file alone, MaxBuffer 100k", Pace(dir, block, 1, false, 100000, true));
    std::printf(
        "\nlongest, median, 99th %%: gaps between ticks; its CPU: the UI thread's own CPU time in the "
        "longest gap\n(the rest is waiting for a core). UI CPU: the UI thread's CPU time against the time. "
        "paints/s: of the\nlog view. source wait: the longest a source went without a chunk (its file grew "
        "every 10 ms);\nchunk: the most lines one chunk of a source brought (beyond the bound they are never "
        "built).\nshown/written: rows the shown buffer took against lines written.\n");
    return 0;
}
