// Hostile patterns marking long lines as they arrive, on the offscreen platform. The find
// bar's pattern and a rule that colours only what it matches, each one that gives up on a
// long line ((?=.*ERROR) scans the line once per start position, (a|aa)+$ backtracks at each),
// over 64 KiB lines written at 100 lines a second while the window follows them. Prints the
// longest stall of the window's thread (a 1 ms timer) with nothing marked, with the find
// alone, the rule alone and both at once, and the ratio of each against nothing marked; and
// the most of the thread's own CPU time in one stall, which tells its own work from waiting
// for a core on a busy machine. Goal: the longest stall <= 50 ms with every pattern at once.
// None passed or failed.
//
//   bench_marks [seconds per case]
#include "BenchClock.h"
#include "BenchConfigHome.h"
#include "app/MainForm.h"
#include "engine/DeliveryLock.h"
#include "rules/ColoringRule.h"
#include "rules/RuleTree.h"
#include "session/FollowSession.h"
#include "ui/LogView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr qsizetype LineBytes = 64 << 10;
constexpr int LinesPerSecond = 100;

// Neither pattern finds anything in it, and both try every start position.
QByteArray HostileLine(int number)
{
    QByteArray line = "row " + QByteArray::number(number) + ' ';
    static const QByteArray kind = qgetenv("HOSTILE");
    if (kind == "match") {
        line += "ERROR ";
        line += QByteArray(LineBytes - line.size() - 1, 'a');
        return line + "\n";
    }
    line += QByteArray(LineBytes - line.size() - 2, 'a');
    return line + "b\n";
}

struct TCase
{
    const char* Name;
    const char* Find;               // empty: the find bar stays closed
    std::vector<const char*> Rules; // rules that colour only their matched text
};

struct TResult
{
    double StallMs = 0;
    double BusyMs = 0; // the thread's own CPU time in its busiest stall
    qsizetype Rows = 0;
};

// Writes hostile lines at a steady pace for `seconds` into `path` from a thread of its own.
class TWriter final
{
public:
    TWriter(const QString& path, double seconds)
        : FThread([this, name = QFile::encodeName(path), seconds] { Run(name, seconds); })
    {
    }
    ~TWriter() { FThread.join(); }
    TWriter(const TWriter&) = delete;
    TWriter& operator=(const TWriter&) = delete;
    bool Done() const { return FDone.load(); }

private:
    void Run(const QByteArray& path, double seconds)
    {
        const int fd = ::open(path.constData(), O_WRONLY | O_APPEND);
        const int lines = int(seconds * LinesPerSecond);
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; fd >= 0 && i < lines; ++i) {
            const QByteArray line = HostileLine(i);
            if (::write(fd, line.constData(), size_t(line.size())) != line.size()) break;
            next += std::chrono::microseconds(1'000'000 / LinesPerSecond);
            std::this_thread::sleep_until(next);
        }
        if (fd >= 0) ::close(fd);
        FDone = true;
    }

    std::atomic<bool> FDone{false};
    std::thread FThread;
};

TResult Measure(const TCase& c, double seconds)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("hostile.log"));
    QFile(path).open(QIODevice::WriteOnly);
    TMainForm form({path});
    for (const char* pattern : c.Rules) {
        TColoringRule rule(pattern, Colors::clAqua);
        rule.Span = true;
        form.RuleTree().Append(nullptr, rule);
    }
    form.Session().RulesChanged();
    form.resize(1000, 700);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) std::printf("(window not exposed)\n");
    if (*c.Find != 0) {
        form.OpenFind();
        form.findChild<QLineEdit*>(QStringLiteral("FindEdit"))->setText(QString::fromLatin1(c.Find));
    }
    QTest::qWait(200);

    TResult result;
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 longest = 0;
    double lastCpu = ThreadCpuNs();
    double busiest = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const double cpu = ThreadCpuNs();
        longest = std::max(longest, now - last);
        busiest = std::max(busiest, cpu - lastCpu);
        last = now;
        lastCpu = cpu;
    });
    ticker.start(1);
    {
        TWriter writer(path, seconds);
        QEventLoop loop;
        QTimer done;
        QObject::connect(&done, &QTimer::timeout, [&] {
            if (writer.Done()) loop.quit();
        });
        done.start(20);
        loop.exec();
    }
    // The last lines' marks, with the timer still running.
    QTest::qWait(500);
    result.StallMs = std::max(0.0, double(longest) / 1e6 - 1.0);
    result.BusyMs = busiest / 1e6;
    result.Rows = form.Session().Buffer().RowCount();
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const TDeliveryLock deliveryLock;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const TBenchConfigHome configHome;
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? std::max(0.5, std::atof(argv[1])) : 4.0;

    const char* const lookahead = "(?=.*ERROR)";
    const char* const alternation = "(a|aa)+$";
    const TCase cases[] = {
        {"nothing marked", "", {}},
        {"find (?=.*ERROR)", lookahead, {}},
        {"span rule (?=.*ERROR)", "", {lookahead}},
        {"find + span rule (?=.*ERROR)", lookahead, {lookahead}},
        {"find (a|aa)+$", alternation, {}},
        {"span rule (a|aa)+$", "", {alternation}},
        {"find + span rule (a|aa)+$", alternation, {alternation}},
        {"find + both span rules", lookahead, {lookahead, alternation}},
    };
    std::printf("Lines of %lld KiB at %d lines/s for %.1f s, window 1000 x 700 following them;\n"
                "longest stall of the window's thread (1 ms timer), goal <= 50 ms with all at once\n",
                static_cast<long long>(LineBytes >> 10), LinesPerSecond, seconds);
    std::printf("   %-32s %10s %12s %8s %16s\n", "case", "stall", "own CPU", "rows", "of nothing");
    double plain = 0;
    double worstAtOnce = 0;
    double busiestAtOnce = 0;
    const int only = argc > 2 ? std::atoi(argv[2]) : -1;
    int index = -1;
    for (const TCase& c : cases) {
        if (++index != only && only >= 0) continue;
        const TResult r = Measure(c, seconds);
        if (plain == 0) plain = std::max(r.StallMs, 0.1);
        if (*c.Find != 0 && !c.Rules.empty()) {
            worstAtOnce = std::max(worstAtOnce, r.StallMs);
            busiestAtOnce = std::max(busiestAtOnce, r.BusyMs);
        }
        std::printf("   %-32s %7.1f ms %9.1f ms %8lld %15.2fx\n", c.Name, r.StallMs, r.BusyMs,
                    static_cast<long long>(r.Rows), r.StallMs / plain);
    }
    std::printf("   longest stall with the find and span rules at once: %.1f ms (goal <= 50 ms), %.2fx of "
                "nothing marked\n",
                worstAtOnce, worstAtOnce / plain);
    std::printf("   the window's own CPU time in its busiest stall then: %.1f ms\n", busiestAtOnce);
    return 0;
}
