// How many lines are lost across log rotations: a writer process (rotation_writer) appends
// numbered lines at a steady rate for a few seconds and rotates its log several times on the
// way, while Orvelle's follow session (MaxBuffer 0: every row kept) and `tail -F -n 0` follow
// the log at once. Then which line numbers each follower saw: lines lost (never seen), lines
// seen twice, rows that are no line as written (garbled), and for Orvelle whether each lost
// range ends at a rotation. One kind of rotation per run, each repeated, with medians and
// ranges: copy and truncate (logrotate's copytruncate), rename and create (the writer keeps
// its old descriptor for a few lines), the same twice 30 ms apart (the middle file is only
// found under its rotated name), delete and create, truncate and at once rewrite more than
// the log held.
//
// bench_rotation [repeats (5)] [lines per second (2000)] [copytruncate|rename|rename2|delete|rewrite]
#include "config/OrvelleSettings.h"
#include "engine/DeliveryLock.h"
#include "rules/RuleTree.h"
#include "session/FollowSession.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr double Seconds = 6;
constexpr int Rotations = 5;

// The writer's line `n`, without its line break (as rotation_writer formats it).
QByteArray Expected(long n)
{
    char line[160];
    const int length =
        std::snprintf(line, sizeof line,
                      "line %09ld 2024-05-17 12:00:00.123 INFO  [rotation.writer] a steady writer's "
                      "line of text %05ld",
                      n, n % 100000);
    return QByteArray(line, length);
}

const QByteArray Ready = "bench ready";

struct TRotation
{
    long Lo = 0, Hi = 0; // lines from Hi on went to the new file; below Lo to the old one
};

struct TRange
{
    long First = 0, Last = 0;
};

struct TSeen
{
    long Lost = 0;
    long Twice = 0;   // lines seen more than once
    long Garbled = 0; // rows that look like a writer's line but are not one as written
    std::vector<TRange> LostRanges;
};

class TTally
{
public:
    explicit TTally(long lines) : FTimes(std::size_t(lines), 0) {}

    void Add(QByteArrayView row)
    {
        if (row.startsWith("WARNING:") || row == Ready || row.isEmpty()) return;
        const long n = row.size() > 14 && row.startsWith("line ") ? row.sliced(5, 9).toLong() : -1;
        if (n >= 0 && std::size_t(n) < FTimes.size() && row == Expected(n)) {
            if (FTimes[std::size_t(n)] < 255) ++FTimes[std::size_t(n)];
        } else {
            ++FGarbled;
        }
    }

    TSeen Result() const
    {
        TSeen seen;
        seen.Garbled = FGarbled;
        for (std::size_t n = 0; n < FTimes.size(); ++n) {
            if (FTimes[n] > 1) ++seen.Twice;
            if (FTimes[n] != 0) continue;
            ++seen.Lost;
            if (!seen.LostRanges.empty() && seen.LostRanges.back().Last + 1 == long(n))
                seen.LostRanges.back().Last = long(n);
            else
                seen.LostRanges.push_back({long(n), long(n)});
        }
        return seen;
    }

private:
    std::vector<unsigned char> FTimes;
    long FGarbled = 0;
};

struct TRound
{
    bool Ok = false;
    long Lines = 0;
    std::vector<TRotation> Rotations;
    TSeen Orvelle, Tail;
};

// Runs the event loop until `done` holds or `ms` passed; whether it holds.
bool WaitFor(const std::function<bool()>& done, int ms)
{
    if (done()) return true;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    check.start(10);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

bool HasRow(const TLogBuffer& buffer, const QByteArray& text)
{
    for (qsizetype row = buffer.RowCount() - 1; row >= 0 && row >= buffer.RowCount() - 20; --row)
        if (buffer.AnsiText(row) == text) return true;
    return false;
}

bool TailHas(const QByteArray& out, const QByteArray& text)
{
    return QByteArrayView(out).last(std::min<qsizetype>(out.size(), 8192)).contains(text + '\n');
}

TRound RunRound(const QTemporaryDir& dir, const QString& kind, int rate)
{
    TRound round;
    const QString path = dir.filePath(QStringLiteral("app.log"));
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".1"));
    QFile::remove(path + QStringLiteral(".2"));
    QFile log(path);
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append)) return round;

    TOrvelleSettings settings{TScreenFacts{}};
    settings.SetMaxBuffer(0); // "No Limit": nothing trimmed, nothing skipped
    const TRuleTree rules;
    TFollowSession session(settings, rules);
    session.Open(QFile::encodeName(path));

    QProcess tail;
    QByteArray tailOut;
    QObject::connect(&tail, &QProcess::readyReadStandardOutput, &tail,
                     [&] { tailOut += tail.readAllStandardOutput(); });
    tail.start(QStringLiteral("tail"),
               {QStringLiteral("-F"), QStringLiteral("-n"), QStringLiteral("0"), path});
    const auto stopTail = [&] {
        tail.kill();
        tail.waitForFinished(5000);
    };
    if (!tail.waitForStarted(5000)) return round;

    // Both followers are reading the file before the writer starts. `tail -n 0` may open the
    // file after a line was written, so the line is written again until both show it.
    int written = 0;
    const bool started = WaitFor(
        [&] {
            if (TailHas(tailOut, Ready) && HasRow(session.Buffer(), Ready)) return true;
            if (++written % 20 == 1) {
                log.write(Ready + '\n');
                log.flush();
            }
            return false;
        },
        10000);
    log.close();
    if (!started) {
        std::printf("  the followers did not start\n");
        stopTail();
        return round;
    }

    QProcess writer;
    writer.start(QCoreApplication::applicationDirPath() + QStringLiteral("/rotation_writer"),
                 {path, kind, QString::number(rate), QString::number(Seconds), QString::number(Rotations)});
    const bool finished =
        WaitFor([&] { return writer.state() == QProcess::NotRunning; }, int(Seconds * 1000) + 30000);
    if (!finished) {
        writer.kill();
        writer.waitForFinished(5000);
    }
    if (!finished || writer.exitStatus() != QProcess::NormalExit || writer.exitCode() != 0) {
        std::printf("  the writer failed (%s)\n", qPrintable(writer.errorString()));
        stopTail();
        return round;
    }
    for (const QByteArray& line : writer.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 3 && fields[0] == "rotation")
            round.Rotations.push_back({fields[1].toLong(), fields[2].toLong()});
        else if (fields.size() == 2 && fields[0] == "lines")
            round.Lines = fields[1].toLong();
    }
    if (round.Lines <= 0) {
        stopTail();
        return round;
    }

    // Until both show the last line (a follower that lost it waits the whole bound), then a
    // moment more for late repeats.
    const QByteArray last = Expected(round.Lines - 1);
    WaitFor([&] { return TailHas(tailOut, last) && HasRow(session.Buffer(), last); }, 10000);
    WaitFor([] { return false; }, 500);
    stopTail();
    tailOut += tail.readAllStandardOutput();

    TTally orvelle(round.Lines), tailed(round.Lines);
    const TLogBuffer& buffer = session.Buffer();
    for (qsizetype row = 0; row < buffer.RowCount(); ++row)
        orvelle.Add(buffer.AnsiText(row));
    for (const QByteArray& line : tailOut.split('\n'))
        tailed.Add(line);
    round.Orvelle = orvelle.Result();
    round.Tail = tailed.Result();
    round.Ok = true;
    return round;
}

// The rotation (from 1) at which lost lines first..last end, 0 when at none.
int EndsAtRotation(const TRange& range, const std::vector<TRotation>& rotations)
{
    for (std::size_t i = 0; i < rotations.size(); ++i)
        if (range.Last + 1 >= rotations[i].Lo && range.Last + 1 <= rotations[i].Hi + 1) return int(i) + 1;
    return 0;
}

QByteArray Figure(std::vector<long> values)
{
    std::sort(values.begin(), values.end());
    return "median " + QByteArray::number(qlonglong(values[values.size() / 2])) + " (" +
           QByteArray::number(qlonglong(values.front())) + "\u2013" +
           QByteArray::number(qlonglong(values.back())) + ")";
}

} // namespace

int main(int argc, char** argv)
{
    const TDeliveryLock deliveryLock;
    QCoreApplication app(argc, argv);
    const int repeats = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 5;
    const int rate = argc > 2 ? std::clamp(QByteArray(argv[2]).toInt(), 10, 1'000'000) : 2000;
    const QByteArray only = argc > 3 ? QByteArray(argv[3]) : QByteArray();
    QTemporaryDir dir;

    struct TKind
    {
        const char* Arg;
        const char* Name;
    };
    const TKind kinds[] = {{"copytruncate", "copy-and-truncate"},
                           {"rename", "rename-and-create"},
                           {"rename2", "double rename 30 ms apart"},
                           {"delete", "delete-and-create"},
                           {"rewrite", "truncate-and-rewrite-larger"}};

    std::printf("lines lost across %d rotations in %.0f s of %d lines/s of 100 bytes, Orvelle "
                "(MaxBuffer 0) and tail -F -n 0 on the same log at once, %d rounds per kind\n",
                Rotations, Seconds, rate, repeats);
    std::vector<QByteArray> summary;
    for (const TKind& kind : kinds) {
        if (!only.isEmpty() && only != kind.Arg) continue;
        std::printf("\n%s\n", kind.Name);
        std::vector<long> orvelleLost, tailLost, orvelleTwice, tailTwice, orvelleGarbled, tailGarbled;
        long ranges = 0, atRotation = 0, lines = 0;
        for (int r = 0; r < repeats; ++r) {
            const TRound round = RunRound(dir, QString::fromLatin1(kind.Arg), rate);
            if (!round.Ok) {
                std::printf("  round %d: no figures\n", r + 1);
                continue;
            }
            lines = round.Lines;
            orvelleLost.push_back(round.Orvelle.Lost);
            tailLost.push_back(round.Tail.Lost);
            orvelleTwice.push_back(round.Orvelle.Twice);
            tailTwice.push_back(round.Tail.Twice);
            orvelleGarbled.push_back(round.Orvelle.Garbled);
            tailGarbled.push_back(round.Tail.Garbled);
            std::printf("  round %d: %ld lines; Orvelle lost %ld, twice %ld, garbled %ld; "
                        "tail -F lost %ld, twice %ld, garbled %ld\n",
                        r + 1, round.Lines, round.Orvelle.Lost, round.Orvelle.Twice, round.Orvelle.Garbled,
                        round.Tail.Lost, round.Tail.Twice, round.Tail.Garbled);
            QByteArray at = "    rotations at lines";
            for (const TRotation& rotation : round.Rotations)
                at += ' ' + QByteArray::number(qlonglong(rotation.Hi));
            std::printf("%s\n", at.constData());
            int shown = 0;
            for (const TRange& range : round.Orvelle.LostRanges) {
                const int rotation = EndsAtRotation(range, round.Rotations);
                ++ranges;
                if (rotation > 0) ++atRotation;
                if (++shown > 10) continue; // counted, not listed
                std::printf("    Orvelle lost %ld\u2013%ld (%ld): %s\n", range.First, range.Last,
                            range.Last - range.First + 1,
                            rotation > 0 ? qPrintable(QStringLiteral("ends at rotation %1").arg(rotation))
                                         : "ends at no rotation");
            }
            if (shown > 10) std::printf("    and %d more lost ranges\n", shown - 10);
            std::fflush(stdout);
        }
        if (orvelleLost.empty()) continue;
        QByteArray text =
            QByteArray(kind.Name) + " at " + QByteArray::number(rate) + " lines/s: Orvelle lost " +
            Figure(orvelleLost) + ", tail -F lost " + Figure(tailLost) + " (of about " +
            QByteArray::number(qlonglong(lines)) + " lines)\n  seen twice: Orvelle " + Figure(orvelleTwice) +
            ", tail -F " + Figure(tailTwice) + "\n  garbled rows: Orvelle " + Figure(orvelleGarbled) +
            ", tail -F " + Figure(tailGarbled) +
            "\n  Orvelle's lost ranges that end at a rotation: " + QByteArray::number(qlonglong(atRotation)) +
            " of " + QByteArray::number(qlonglong(ranges));
        summary.push_back(text);
    }
    std::printf("\n");
    for (const QByteArray& line : summary)
        std::printf("%s\n", line.constData());
    return 0;
}
