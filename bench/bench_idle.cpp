// CPU cost of following a file that does not change: the process's CPU time while the
// reader polls and the main thread sits in an idle event loop, as a share of one core,
// with the default poll interval and with 1 ms to show how the cost scales. Then the whole
// window (offscreen, default settings) following the same file while other files in its
// folder change all the time, once as it is and once with the file chooser brought back to
// list and watch the folders behind it, as it did while a file was followed.
//
// bench_idle [seconds]

#include "BenchConfigHome.h"
#include "app/MainForm.h"
#include "engine/DeliveryLock.h"
#include "engine/FileReadThread.h"
#include "session/FollowSession.h"
#include "support/CodePage.h"
#include "ui/ExplorerTree.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int DefaultSeconds = 20;
constexpr int PreloadLines = 15;

struct TSample
{
    Clock::time_point Wall;
    rusage Usage;
};

TSample Now()
{
    TSample sample{Clock::now(), {}};
    getrusage(RUSAGE_SELF, &sample.Usage);
    return sample;
}

double CpuSeconds(const rusage& u)
{
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct TIdleResult
{
    double WallSeconds = 0;
    double CpuSeconds = 0;
    long VoluntarySwitches = 0;
    long InvoluntarySwitches = 0;
    int ChunksWhileIdle = 0;
};

// A thread that only waits out the poll interval, as the reader does, and does nothing else:
// the least that any poller pays on this machine for a wake-up.
class TBareSleeper final
{
public:
    explicit TBareSleeper(int milliseconds)
        : FThread([this, milliseconds] {
              std::unique_lock lock(FMutex);
              while (!FStop)
                  FWake.wait_for(lock, std::chrono::milliseconds(milliseconds));
          })
    {
    }
    ~TBareSleeper()
    {
        {
            const std::lock_guard lock(FMutex);
            FStop = true;
        }
        FWake.notify_all();
        FThread.join();
    }
    TBareSleeper(const TBareSleeper&) = delete;
    TBareSleeper& operator=(const TBareSleeper&) = delete;

private:
    std::mutex FMutex;
    std::condition_variable FWake;
    bool FStop = false;
    std::thread FThread; // last: it starts once the rest exists
};

// Every 10 ms creates a file in `folder` and removes the one made 3 steps before, as temporary
// files and rotated logs come and go next to a log; counts its own CPU time so that it can be
// taken out of the process's. (Rewriting a file in place changes nothing that a folder watcher
// reports.)
class TBusyFolder final
{
public:
    explicit TBusyFolder(const QString& folder)
        : FFolder(QFile::encodeName(folder)), FThread([this] {
              std::unique_lock lock(FMutex);
              for (int i = 0; !FStop; ++i) {
                  const QByteArray name = FFolder + "/busy-" + QByteArray::number(i) + ".tmp";
                  const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                  if (fd >= 0) {
                      const QByteArray text = "write " + QByteArray::number(i) + '\n';
                      if (::write(fd, text.constData(), size_t(text.size())) < 0) break;
                      ::close(fd);
                  }
                  if (i >= 3) ::unlink((FFolder + "/busy-" + QByteArray::number(i - 3) + ".tmp").constData());
                  FWake.wait_for(lock, std::chrono::milliseconds(10));
              }
          })
    {
        pthread_getcpuclockid(FThread.native_handle(), &FClock);
    }
    // The writer's CPU time so far.
    double WriterSeconds() const
    {
        timespec now{};
        clock_gettime(FClock, &now);
        return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
    }
    void Stop()
    {
        {
            const std::lock_guard lock(FMutex);
            FStop = true;
        }
        FWake.notify_all();
        if (FThread.joinable()) FThread.join();
    }
    ~TBusyFolder() { Stop(); }
    TBusyFolder(const TBusyFolder&) = delete;
    TBusyFolder& operator=(const TBusyFolder&) = delete;

private:
    QByteArray FFolder;
    std::mutex FMutex;
    std::condition_variable FWake;
    bool FStop = false;
    clockid_t FClock{};
    std::thread FThread; // last: it starts once the rest exists
};

enum class TMode
{
    EventLoopOnly,
    BareSleeper,
    Reader,         // polling, as on a file system without change notifications
    NotifiedReader, // waiting for change notifications
    Window,         // the main window following the file, other files in its folder busy
    WindowListing   // the same with the chooser listing and watching behind the log view
};

bool Wait(const std::function<bool()>& done, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// The window follows `path` after the chooser was browsed to it, as a user opens a file;
// measured once the rows are in and things have settled, without the writer's own time.
std::optional<TIdleResult> MeasureWindow(TMode mode, const QString& path, int seconds)
{
    TMainForm form;
    form.resize(1000, 700);
    form.show();
    auto* tree = form.findChild<TExplorerTree*>(QStringLiteral("ExplorerTree"));
    if (tree == nullptr || !tree->BrowseTo(path) || !Wait([tree] { return !tree->Revealing(); }, 10'000))
        return std::nullopt;
    form.OpenLogFile(CodePage::ToAnsi(path));
    if (!Wait([&form] { return form.Session().Buffer().RowCount() > 0; }, 10'000)) return std::nullopt;
    if (mode == TMode::WindowListing) {
        tree->Activate();
        if (!tree->BrowseTo(path) || !Wait([tree] { return !tree->Revealing(); }, 10'000))
            return std::nullopt;
    }
    TBusyFolder busy(QFileInfo(path).absolutePath());
    Wait([] { return false; }, 500);

    QEventLoop loop;
    QTimer stop;
    stop.setSingleShot(true);
    stop.setTimerType(Qt::PreciseTimer);
    QObject::connect(&stop, &QTimer::timeout, &loop, &QEventLoop::quit);
    const double writerBefore = busy.WriterSeconds();
    const TSample before = Now();
    stop.start(seconds * 1000);
    loop.exec();
    const TSample after = Now();
    const double writerSeconds = busy.WriterSeconds() - writerBefore;
    busy.Stop();

    TIdleResult result;
    result.WallSeconds = std::chrono::duration<double>(after.Wall - before.Wall).count();
    result.CpuSeconds = std::max(0.0, CpuSeconds(after.Usage) - CpuSeconds(before.Usage) - writerSeconds);
    result.VoluntarySwitches = after.Usage.ru_nvcsw - before.Usage.ru_nvcsw;
    result.InvoluntarySwitches = after.Usage.ru_nivcsw - before.Usage.ru_nivcsw;
    return result;
}

// Runs an idle event loop for `seconds` next to nothing, a bare sleeper or a reader following
// `path`; the reader is measured from after its preloaded chunk has arrived.
std::optional<TIdleResult> Measure(TMode mode, const QString& path, int pollInterval, int seconds)
{
    if (mode == TMode::Window || mode == TMode::WindowListing) return MeasureWindow(mode, path, seconds);
    QEventLoop loop;
    std::unique_ptr<TFileReadThread> reader;
    std::unique_ptr<TBareSleeper> sleeper;
    int chunks = 0;
    if (mode == TMode::BareSleeper) sleeper = std::make_unique<TBareSleeper>(pollInterval);
    if (mode == TMode::Reader || mode == TMode::NotifiedReader) {
        reader = std::make_unique<TFileReadThread>(CodePage::ToAnsi(path));
        reader->LinesToPreload = PreloadLines;
        reader->PollInterval = pollInterval;
        reader->WakeOnChange = mode == TMode::NotifiedReader;
        reader->SetOnTextRead(
            [&](const QByteArray&, TChunkKind) {
                if (++chunks == 1) loop.quit();
            },
            &loop);
        QTimer giveUp;
        giveUp.setSingleShot(true);
        QObject::connect(&giveUp, &QTimer::timeout, &loop, &QEventLoop::quit);
        giveUp.start(10'000);
        reader->Start();
        loop.exec();
        if (chunks == 0) return std::nullopt;
    }

    QTimer stop;
    stop.setSingleShot(true);
    stop.setTimerType(Qt::PreciseTimer);
    QObject::connect(&stop, &QTimer::timeout, &loop, &QEventLoop::quit);
    const TSample before = Now();
    stop.start(seconds * 1000);
    loop.exec();
    const TSample after = Now();
    if (mode == TMode::NotifiedReader && !reader->Notified())
        std::printf("  note: no change notifications here (the file system is not local)\n");
    reader.reset();
    sleeper.reset();

    TIdleResult result;
    result.WallSeconds = std::chrono::duration<double>(after.Wall - before.Wall).count();
    result.CpuSeconds = CpuSeconds(after.Usage) - CpuSeconds(before.Usage);
    result.VoluntarySwitches = after.Usage.ru_nvcsw - before.Usage.ru_nvcsw;
    result.InvoluntarySwitches = after.Usage.ru_nivcsw - before.Usage.ru_nivcsw;
    result.ChunksWhileIdle = chunks > 0 ? chunks - 1 : 0;
    return result;
}

// Returns the share of a core in percent.
double Report(const QByteArray& name, int pollInterval, const TIdleResult& r)
{
    const double percent = 100.0 * r.CpuSeconds / r.WallSeconds;
    const double implied = pollInterval > 0 ? 1000.0 / pollInterval : 0.0;
    std::printf("%-24s %5.1f s  %8.2f ms  %8.4f %%  %9.0f  %10.1f  %8.1f", name.constData(), r.WallSeconds,
                r.CpuSeconds * 1e3, percent, implied, double(r.VoluntarySwitches) / r.WallSeconds,
                double(r.InvoluntarySwitches) / r.WallSeconds);
    if (r.VoluntarySwitches > 0 && pollInterval > 0)
        std::printf("  %9.1f", r.CpuSeconds * 1e6 / double(r.VoluntarySwitches));
    std::printf("\n");
    if (r.ChunksWhileIdle > 0)
        std::printf("  note: %d chunks arrived although the file did not change\n", r.ChunksWhileIdle);
    return percent;
}

} // namespace

int main(int argc, char** argv)
{
    const TDeliveryLock deliveryLock;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const TBenchConfigHome configHome;
    const QApplication app(argc, argv);

    int seconds = DefaultSeconds;
    if (argc > 2 || (argc == 2 && (seconds = QByteArray(argv[1]).toInt()) <= 0)) {
        std::fprintf(stderr, "usage: bench_idle [seconds]\n");
        return 2;
    }

    const QTemporaryDir folder; // honours $TMPDIR
    const QString path = QDir(folder.path()).filePath(QStringLiteral("idle.log"));
    {
        QFile file(path);
        if (!folder.isValid() || !file.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot create a file under %s\n", qPrintable(QDir::tempPath()));
            return 1;
        }
        for (int i = 0; i < 100; ++i)
            file.write(QByteArray("2024-05-17 12:00:00.000 INFO  [bench.idle] nothing happens here, line ")
                           .append(QByteArray::number(i).rightJustified(9, '.'))
                           .append('\n'));
    }

    const int defaultInterval = TFileReadThread(CodePage::ToAnsi(path)).PollInterval;
    const int shortSeconds = std::max(1, seconds / 4);
    std::printf("following %s, unchanged (%d cores)\n", qPrintable(path), QThread::idealThreadCount());
    std::printf("process CPU time (getrusage RUSAGE_SELF, user + sys) while the main thread sits in an idle\n"
                "event loop; a reader is measured after it started and its preloaded chunk arrived\n\n");
    std::printf("%-24s %7s  %11s  %10s  %9s  %10s  %8s  %9s\n", "", "wall", "CPU", "of a core", "wakeups/s",
                "vol. csw/s", "invol/s", "us/wakeup");
    std::printf("%-24s %7s  %11s  %10s  %9s  %10s  %8s  %9s\n", "", "", "", "", "(implied)", "(measured)", "",
                "(CPU/csw)");

    struct TStep
    {
        QByteArray Name;
        TMode Mode;
        int Interval;
        int Seconds;
    };
    const TStep steps[] = {
        {"event loop alone", TMode::EventLoopOnly, 0, shortSeconds},
        {"bare sleeper, " + QByteArray::number(defaultInterval) + " ms", TMode::BareSleeper, defaultInterval,
         shortSeconds},
        {"reader, poll " + QByteArray::number(defaultInterval) + " ms", TMode::Reader, defaultInterval,
         seconds},
        {"reader, poll 1 ms", TMode::Reader, 1, seconds},
        {"reader, notified", TMode::NotifiedReader, defaultInterval, seconds},
        {"window, busy folder", TMode::Window, 0, seconds},
        {"  chooser listing", TMode::WindowListing, 0, seconds},
    };
    double readerPercent = 0;
    double barePercent = 0;
    double notifiedPercent = 0;
    double windowPercent = 0;
    double listingPercent = 0;
    for (const TStep& step : steps) {
        const auto result = Measure(step.Mode, path, step.Interval, step.Seconds);
        if (!result) {
            std::fprintf(stderr, "the preloaded chunk did not arrive within 10 s\n");
            return 1;
        }
        const double percent = Report(step.Name, step.Interval, *result);
        if (step.Mode == TMode::BareSleeper) barePercent = percent;
        if (step.Mode == TMode::Reader && step.Interval == defaultInterval) readerPercent = percent;
        if (step.Mode == TMode::NotifiedReader) notifiedPercent = percent;
        if (step.Mode == TMode::Window) windowPercent = percent;
        if (step.Mode == TMode::WindowListing) listingPercent = percent;
    }

    std::printf("\nvol. csw/s: voluntary context switches of the process, about one per poll when the\n"
                "reader's sleep is the only thing that blocks; the bare sleeper shows what a wake-up alone\n"
                "costs on this machine, whatever the reader does once awake\n");
    std::printf("\ntarget: well under 0.1 %% of a core at the default %d ms: %.4f %% (%s); a bare sleeper\n"
                "at the same interval: %.4f %%, so the reader's own work is about %.0f %% of its cost\n",
                defaultInterval, readerPercent,
                readerPercent < 0.05  ? "met"
                : readerPercent < 0.1 ? "under, but not well under"
                                      : "missed",
                barePercent,
                readerPercent > 0 ? std::max(0.0, 100.0 * (readerPercent - barePercent) / readerPercent)
                                  : 0.0);
    std::printf(
        "\nnotified reader against the polling reader at %d ms: %.4f %% / %.4f %% = %.3fx of its cost\n"
        "(target: at most 0.05 %% of a core: %s)\n",
        defaultInterval, notifiedPercent, readerPercent,
        readerPercent > 0 ? notifiedPercent / readerPercent : 0.0,
        notifiedPercent <= 0.05 ? "met" : "missed");
    std::printf("\nwindow following the file next to a busy folder (the writer's own CPU time taken out):\n"
                "%.4f %%; with the chooser listing behind it %.4f %%: %.3fx of that cost; the notified\n"
                "reader alone is %.3fx of the window's\n",
                windowPercent, listingPercent, listingPercent > 0 ? windowPercent / listingPercent : 0.0,
                windowPercent > 0 ? notifiedPercent / windowPercent : 0.0);
    return 0;
}
