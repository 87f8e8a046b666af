// The longest event-loop stall while a user types a hostile pattern into the filter edit, one
// character every 40 ms, over 1000 lines of thirty "a" and a "b" and over three 6 MiB lines;
// and while such lines arrive at 100 a second with the pattern as a colouring rule and as the
// filter. A 1 ms timer measures the loop; goal <= 100 ms everywhere. Prints figures only.
//
//   bench_filter_typing
#include "BenchConfigHome.h"
#include "app/MainForm.h"
#include "engine/DeliveryLock.h"
#include "engine/RowJudge.h"
#include "session/FollowSession.h"
#include "session/SessionFeed.h"
#include "ui/LogView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

const QByteArray HostileLine = QByteArray(30, 'a') + 'b';

// Runs the event loop until `done` holds, with `step` called every `intervalMs`; returns the
// longest gap between two ticks of a 1 ms timer, less the 1 ms, in milliseconds.
double LongestStall(int intervalMs, const std::function<bool(int)>& step)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 longest = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    ticker.start(1);
    QEventLoop loop;
    QTimer stepper;
    int n = 0;
    QObject::connect(&stepper, &QTimer::timeout, [&] {
        if (step(n++)) loop.quit();
    });
    stepper.start(intervalMs);
    loop.exec();
    return std::max(0.0, double(longest) / 1e6 - 1.0);
}

double TypePattern(TMainForm& form, const QByteArray& pattern)
{
    form.findChild<QLineEdit*>(QStringLiteral("FilterEdit"))->clear();
    if (!QTest::qWaitFor([&form] { return !form.Session().Judge().Busy(); }, 600'000))
        std::printf("(re-filter still busy)\n");
    int idleTicks = 0;
    return LongestStall(40, [&](int n) {
        if (n < pattern.size()) {
            form.findChild<QLineEdit*>(QStringLiteral("FilterEdit"))
                ->setText(QString::fromLatin1(pattern.left(n + 1)));
            return false;
        }
        // Keep measuring until the last result is in, and a little after.
        if (form.Session().Judge().Busy()) return false;
        return ++idleTicks > 5;
    });
}

// The longest stall while a window follows 100 lines a second (deliveries of `chunk`, ten
// lines, every 100 ms, for 3 s) with `pattern` as a colouring rule, as the filter, or both.
double FollowStall(const QStringList& file, const QByteArray& pattern, const QByteArray& chunk, bool asRule,
                   bool asFilter)
{
    TMainForm form(file);
    form.show();
    if (asRule) form.RuleTree().Append(nullptr, TColoringRule(pattern, Colors::clRed));
    if (asFilter)
        form.findChild<QLineEdit*>(QStringLiteral("FilterEdit"))->setText(QString::fromLatin1(pattern));
    QTest::qWait(300); // the first paint of a new window is not the pattern's
    return LongestStall(100, [&](int n) {
        TSessionFeed::Deliver(form.Session(), chunk);
        return n >= 30;
    });
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const TDeliveryLock deliveryLock;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const TBenchConfigHome configHome;
    QApplication app(argc, argv);
    QTemporaryDir dir;
    QFile(dir.filePath(QStringLiteral("quiet.log"))).open(QIODevice::WriteOnly);
    const QStringList quietFile{dir.filePath(QStringLiteral("quiet.log"))};

    const QByteArray patterns[] = {"ERROR", "(a+)+$", "(*NO_JIT)(a+)+$", "(*UTF)(a+)+$", "(.)*x"};

    QByteArray shortLines;
    for (int i = 0; i < 1000; ++i)
        shortLines += HostileLine + '\n';
    QByteArray longLine;
    while (longLine.size() < (6 << 20))
        longLine += HostileLine;
    const QByteArray longLines = longLine + '\n' + longLine + '\n' + longLine + '\n';

    std::printf(
        "Longest event-loop stall while typing a pattern, a character every 40 ms (goal <= 100 ms)\n");
    std::printf("%-22s %22s %22s\n", "pattern", "1000 lines of 31 B", "three 6 MiB lines");
    TMainForm shortForm(quietFile);
    shortForm.resize(900, 600);
    shortForm.show();
    TSessionFeed::Deliver(shortForm.Session(), shortLines);
    TMainForm longForm(quietFile);
    longForm.resize(900, 600);
    longForm.show();
    TSessionFeed::Deliver(longForm.Session(), longLines);
    QTest::qWait(300);
    double worst = 0;
    for (const QByteArray& pattern : patterns) {
        const double shortMs = TypePattern(shortForm, pattern);
        const double longMs = TypePattern(longForm, pattern);
        if (pattern != "ERROR") worst = std::max({worst, shortMs, longMs});
        std::printf("%-22s %19.1f ms %19.1f ms   (%s / %s)\n", pattern.constData(), shortMs, longMs,
                    shortForm.Session().Judge().LimitHit() ? "limit hit" : "no limit",
                    longForm.Session().Judge().LimitHit() ? "limit hit" : "no limit");
    }
    std::printf("worst hostile stall: %.1f ms, %.2fx the goal\n", worst, worst / 100.0);

    // Following a file: 100 hostile lines a second, in deliveries of 10, with the pattern as a
    // colouring rule and as the filter.
    std::printf("\nFollowing 100 such lines a second for 3 s, pattern as rule and filter\n");
    for (const QByteArray& pattern : {QByteArray("(a+)+$"), QByteArray("(*NO_JIT)(a+)+$")}) {
        QByteArray chunk;
        for (int i = 0; i < 10; ++i)
            chunk += HostileLine + '\n';
        const double stall = FollowStall(quietFile, pattern, chunk, true, true);
        std::printf("%-22s longest stall %6.1f ms, %.2fx the goal\n", pattern.constData(), stall,
                    stall / 100.0);
    }

    // Patterns whose cost is a scan per start position, quadratic in the line's length, that
    // no PCRE2 limit counts: long lines at 100 a second, the pattern as a rule or as the filter.
    std::printf("\nScans per start position: 100 lines a second for 3 s (goal <= 50 ms)\n");
    std::printf("%-18s %8s %14s %14s %14s\n", "pattern", "line", "plain rule", "as rule", "as filter");
    struct TScan
    {
        const char* Pattern;
        char Fill;
    };
    double worstScan = 0;
    for (const TScan scan :
         {TScan{"(?=.*ERROR)", 'q'}, TScan{"(*NO_JIT)a+$", 'a'}, TScan{"(*NO_JIT)\\s+$", ' '}})
        for (const int bytes : {4 << 10, 64 << 10}) {
            QByteArray chunk;
            for (int i = 0; i < 10; ++i)
                chunk += QByteArray(bytes, scan.Fill) + "b\n";
            const double plain = FollowStall(quietFile, "ERROR", chunk, true, false);
            const double rule = FollowStall(quietFile, scan.Pattern, chunk, true, false);
            const double filter = FollowStall(quietFile, scan.Pattern, chunk, false, true);
            worstScan = std::max({worstScan, rule, filter});
            std::printf("%-18s %5d KiB %11.1f ms %11.1f ms %11.1f ms\n", scan.Pattern, bytes >> 10, plain,
                        rule, filter);
        }
    std::printf("worst scan stall: %.1f ms, %.2fx the goal\n", worstScan, worstScan / 50.0);
    return 0;
}
