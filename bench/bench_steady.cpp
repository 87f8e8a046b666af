// What a writer that keeps writing line by line costs the window: a writer thread appends one
// line at a time at a steady pace while the window (offscreen, default settings) follows the
// file; the UI thread's CPU time as a share of one core, and the view's paints per second
// against the lines per second. Each read the window is handed costs it a paint, so a reader
// that reads such a writer line by line keeps the window busy; one that gathers its lines
// (at most one read per ThreadSleepTime, 10 ms) does not.
//
// bench_steady [seconds per pace (3)]
#include "BenchClock.h"
#include "BenchConfigHome.h"
#include "app/MainForm.h"
#include "engine/DeliveryLock.h"
#include "ui/LogView.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Counts the paints of the widget it watches.
class TPaintCount final : public QObject
{
public:
    int Paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) ++Paints;
        return false;
    }
};

} // namespace

int main(int argc, char** argv)
{
    const TDeliveryLock deliveryLock;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    const TBenchConfigHome configHome;
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 3;
    QTemporaryDir dir;
    std::printf("a writer of one line at a time, %d s per pace\n\n", seconds);
    for (const int gapUs : {200, 400, 700, 1500, 5000, 20000}) {
        const QString path = dir.filePath(QStringLiteral("steady%1.log").arg(gapUs));
        QFile(path).open(QIODevice::WriteOnly);
        TMainForm form(QStringList{path});
        form.resize(1000, 700);
        form.show();
        QEventLoop settle;
        QTimer::singleShot(500, &settle, &QEventLoop::quit);
        settle.exec();
        TPaintCount count;
        form.findChild<TLogView*>(QStringLiteral("LogView"))->viewport()->installEventFilter(&count);

        std::atomic<bool> stop{false};
        long written = 0;
        std::thread writer([&] {
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (fd < 0) return;
            auto next = std::chrono::steady_clock::now();
            char line[128];
            while (!stop) {
                const int length = std::snprintf(line, sizeof line,
                                                 "line %09ld 2024-05-17 12:00:00.123 INFO  [steady.writer] "
                                                 "one line at a time\n",
                                                 written++);
                if (::write(fd, line, std::size_t(length)) != length) break;
                next += std::chrono::microseconds(gapUs);
                std::this_thread::sleep_until(next);
            }
            ::close(fd);
        });
        const double cpuBefore = ThreadCpuNs();
        QEventLoop run;
        QTimer::singleShot(seconds * 1000, &run, &QEventLoop::quit);
        run.exec();
        const double cpuMs = (ThreadCpuNs() - cpuBefore) / 1e6;
        const int paints = count.Paints;
        stop = true;
        writer.join();
        const double linesPerSecond = double(written) / seconds;
        std::printf("%6.0f lines/s: UI thread %5.1f %% of a core, %5.0f paints/s = %.2f per line\n",
                    linesPerSecond, cpuMs / (10.0 * seconds), double(paints) / seconds,
                    double(paints) / std::max(1.0, double(written)));
    }
    return 0;
}
