// A command as the source. Catch-up: burst_writer writes a burst into its standard output
// as fast as it can; how long until the session holds the last line and the command's end,
// against `burst_writer | tail -f | wc -l` in the same run (both from the start, writer
// included). Idle: the CPU time and the wake-ups of a quiet command (`sleep`) against a
// quiet file, over the same seconds.
//
// bench_stream [lines]
#include "config/OrvelleSettings.h"
#include "engine/ChildProcess.h"
#include "engine/DeliveryLock.h"
#include "rules/RuleTree.h"
#include "session/FollowSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// Looks beside the running executable, so the QCoreApplication must already exist when this is
// called.
QString Writer()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/burst_writer");
}

// Sorts its own copy, so the caller's rounds keep their order. The list must not be empty; three
// values give index 1, the middle one, and an even count gives the upper of the two middle values.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double PipelineMs(long lines)
{
    QElapsedTimer timer;
    timer.start();
    QProcess shell;
    // The writer takes a path, so /dev/stdout makes it write into the pipe. tail reads a pipe
    // here, so it ends when the writer closes it, in spite of -f, and wc then ends the shell.
    shell.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"),
                 QStringLiteral("'%1' /dev/stdout %2 | tail -f | wc -l").arg(Writer()).arg(lines)});
    shell.waitForFinished(300000);
    return double(timer.nsecsElapsed()) / 1e6;
}

// A maxBuffer of 0 turns trimming off and keeps every row. The session is new on each call, so no
// rows carry over between rounds.
double SessionMs(long lines, std::uint32_t maxBuffer)
{
    TOrvelleSettings settings{TScreenFacts{}};
    settings.SetAutoTrimBuffer(maxBuffer > 0);
    settings.SetMaxBuffer(maxBuffer);
    const TRuleTree rules;
    TFollowSession session(settings, rules);
    const QByteArray ended = "WARNING: The command ended";
    QElapsedTimer timer;
    timer.start();
    session.OpenCommand("'" + QFile::encodeName(Writer()) + "' /dev/stdout " +
                        QByteArray::number(qlonglong(lines)));
    // Qt events are handled while this waits, which a plain sleep would not do.
    const bool done = QTest::qWaitFor(
        [&] {
            // The count is tested first because an empty buffer would ask for row -1. Only the
            // last row is compared, so the wait ends once the notice follows the output.
            const TLogBuffer& buffer = session.Buffer();
            return buffer.RowCount() > 0 && buffer.AnsiText(buffer.RowCount() - 1).startsWith(ended);
        },
        300000);
    // After a timeout the elapsed time, about 300000 ms, is still returned and enters the median.
    if (!done) std::printf("(the session did not catch up within 300 s)\n");
    return double(timer.nsecsElapsed()) / 1e6;
}

struct TIdle
{
    double CpuMs = 0;
    long Switches = 0;
};

// Sums over all threads of this process. The text searched for occurs in both the voluntary and
// the nonvoluntary line of a status file, so both kinds count.
long ContextSwitches()
{
    long total = 0;
    for (const QString& task :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(QStringLiteral("/proc/self/task/%1/status").arg(task));
        // A thread can end between the listing and this open.
        if (!status.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.contains("ctxt_switches:")) total += line.split('\t').last().trimmed().toLong();
    }
    return total;
}

// Covers all threads of this process but not its children, so the CPU time of `sleep` itself is
// left out.
double CpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

TIdle Idle(bool command, const QString& file)
{
    TOrvelleSettings settings{TScreenFacts{}};
    const TRuleTree rules;
    TFollowSession session(settings, rules);
    if (command)
        session.OpenCommand("exec sleep 60");
    else
        session.Open(QFile::encodeName(file));
    // Lets the start-up work finish, with events handled, before the first reading.
    QTest::qWait(500);
    // Measured without the event loop: only the reader's own wake-ups count.
    const double cpu = CpuMs();
    const long switches = ContextSwitches();
    QThread::sleep(3);
    // Braces evaluate left to right, so the CPU time is read before the second walk through /proc
    // and does not include it.
    return {CpuMs() - cpu, ContextSwitches() - switches};
}

} // namespace

int main(int argc, char** argv)
{
    const TDeliveryLock deliveryLock;
    QCoreApplication app(argc, argv);
    // Text that is not a number converts to 0 and so runs with 1000 lines.
    const long lines = argc > 1 ? std::max(1000L, QByteArray(argv[1]).toLong()) : 5'000'000L;
    constexpr int Rounds = 3;
    std::printf("a command writing %ld lines of 100 bytes as fast as it can, median of %d\n\n", lines,
                Rounds);
    std::vector<double> pipelines, bounded, unbounded;
    for (int round = 0; round < Rounds; ++round) {
        // The three cases alternate within a round, so a slow spell of the machine is less likely
        // to hit just one of them.
        pipelines.push_back(PipelineMs(lines));
        bounded.push_back(SessionMs(lines, 1000));
        unbounded.push_back(SessionMs(lines, 0));
        std::printf("round %d: pipeline %8.1f ms, Orvelle %8.1f ms, all kept %8.1f ms\n", round + 1,
                    pipelines.back(), bounded.back(), unbounded.back());
    }
    const double pipeline = Median(pipelines), lag = Median(bounded), lagAll = Median(unbounded);
    std::printf("\n%-44s %10.1f ms\n", "burst_writer | tail -f | wc -l", pipeline);
    std::printf("%-44s %10.1f ms  (%.2fx)\n", "Orvelle -c burst_writer, MaxBuffer 1000", lag, lag / pipeline);
    std::printf("%-44s %10.1f ms  (%.2fx)\n", "Orvelle -c burst_writer, MaxBuffer 0", lagAll,
                lagAll / pipeline);

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("quiet.log"));
    QFile(file).open(QIODevice::WriteOnly);
    const TIdle quietFile = Idle(false, file);
    const TIdle quietCommand = Idle(true, file);
    std::printf("\nidle over 3 s: quiet command %.2f ms CPU, %ld context switches; quiet file %.2f ms CPU, "
                "%ld context switches\n",
                quietCommand.CpuMs, quietCommand.Switches, quietFile.CpuMs, quietFile.Switches);
    TChildProcess::WaitForReaper();
    return 0;
}
