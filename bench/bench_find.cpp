// The find bar, on the offscreen platform. Three figures, none passed or failed:
//  - one full paint of the rows in sight with the find's matches marked (2 or 3 a row, marks
//    already in), and with a rule that colours only what it matches, against the same screen
//    with nothing marked (goal <= 1.5x);
//  - the first found row over 1 M rows kept in the buffer, from setting the pattern until
//    NextFoundRow has it, for a first match in the middle and one near the end, against
//    `grep -m1` over the same lines in the page cache (goal <= 1.0x);
//  - the longest stall of the window's thread while a pattern is typed into the bar a
//    character every 30 ms, over 1 M and 5 M rows (goal <= 50 ms), and when the count is final.
//
//   bench_find
#include "BenchConfigHome.h"
#include "BenchData.h"
#include "app/MainForm.h"
#include "config/OrvelleSettings.h"
#include "engine/DeliveryLock.h"
#include "rules/ColoringRule.h"
#include "rules/RuleTree.h"
#include "session/FollowSession.h"
#include "session/SessionFeed.h"
#include "ui/LogView.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <vector>

#include <malloc.h>

namespace {

double Ms(const QElapsedTimer& clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs the event loop until `done` holds, waking at least every few milliseconds; false when
// it did not within `timeoutMs`. No fixed sleep: a posted result is seen at once.
bool RunUntil(const std::function<bool()>& done, int timeoutMs = 120'000)
{
    QTimer wake;
    wake.start(5);
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

long ResidentMb()
{
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = status.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * 4096 / (1 << 20) : 0;
}

QLineEdit* FindEdit(TMainForm& form)
{
    return form.findChild<QLineEdit*>(QStringLiteral("FindEdit"));
}

// Lines of `length` bytes (LF not counted) made short enough for 5 M of them to stay within
// the buffer's text bound: a time, a level and a message with numbers.
QByteArray ShortLines(qsizetype first, qsizetype count, int length)
{
    static const char* const messages[] = {"request served in %dms", "disk full while writing %d",
                                           "peer %d unreachable",    "cache hit ratio %d/100",
                                           "user=guest%d logged in", "retry #%d scheduled"};
    static const char* const levels[] = {"INFO ", "DEBUG", "WARN ", "ERROR"};
    QByteArray lines;
    lines.reserve(count * (length + 1));
    char buffer[128];
    for (qsizetype i = first; i < first + count; ++i) {
        const unsigned mix = unsigned(i * 2654435761u);
        int n = std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d %s ", int(i / 3600000 % 24),
                              int(i / 60000 % 60), int(i / 1000 % 60), int(i % 1000), levels[(mix >> 7) % 4]);
        n +=
            std::snprintf(buffer + n, sizeof buffer - size_t(n), messages[(mix >> 11) % 6], int(mix % 20000));
        QByteArray line(buffer, std::min(n, length));
        line += QByteArray(length - line.size(), '.');
        lines += line + '\n';
    }
    return lines;
}

// Delivers `text` in large chunks, as a reader catching up would, and waits until judged.
void FeedAll(TMainForm& form, const QByteArray& text)
{
    constexpr qsizetype Chunk = 8 << 20;
    for (qsizetype at = 0; at < text.size(); at += Chunk)
        TSessionFeed::Deliver(form.Session(), text.mid(at, Chunk));
    if (!RunUntil([&] { return !form.Session().Judge().Busy(); })) std::printf("(rows not judged in time)\n");
}

// ---- paint -------------------------------------------------------------------------------

// The rows in sight, as the view's rows under its left edge.
std::vector<qsizetype> RowsInSight(const TLogView& view)
{
    std::set<qsizetype> rows;
    for (int y = 0; y < view.viewport()->height(); y += 2)
        if (const qsizetype row = view.RowAt(QPoint(20, y)); row >= 0) rows.insert(row);
    return {rows.begin(), rows.end()};
}

// Paints until every row in sight has its marks (or there are none to find), so that what
// is timed next is the painting alone; returns the marks per row.
double WaitForMarks(TMainForm& form, TLogView& view)
{
    if (!RunUntil([&] { return !form.Session().Finder().Busy() && !form.Session().Judge().Busy(); }))
        std::printf("(find still busy)\n");
    TMarkFinder& marks = form.Session().Marks();
    if (marks.IsEmpty()) return 0;
    const std::vector<qsizetype> rows = RowsInSight(view);
    view.viewport()->repaint();
    if (!RunUntil([&] {
            return std::all_of(rows.begin(), rows.end(),
                               [&](qsizetype row) { return marks.Marks(row) != nullptr; });
        }))
        std::printf("(marks not in)\n");
    QApplication::processEvents(); // the repaint the marks asked for
    std::size_t count = 0;
    for (const qsizetype row : rows)
        count += marks.Marks(row)->size();
    return double(count) / double(rows.size());
}

// A viewport of 1000 x 700 whatever the window around it takes: the scroll bars, the find
// bar and the strip of found rows come and go.
void FitViewport(TMainForm& form, TLogView& view)
{
    for (int i = 0; i < 3 && view.viewport()->size() != QSize(1000, 700); ++i) {
        QApplication::processEvents();
        form.resize(form.size() + QSize(1000, 700) - view.viewport()->size());
        QApplication::processEvents();
    }
    if (view.viewport()->size() != QSize(1000, 700))
        std::printf("(viewport %d x %d)\n", view.viewport()->width(), view.viewport()->height());
}

double PaintMs(TLogView& view, int rounds)
{
    for (int i = 0; i < 20; ++i)
        view.viewport()->repaint();
    std::vector<double> times;
    times.reserve(size_t(rounds));
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer clock;
        clock.start();
        view.viewport()->repaint();
        times.push_back(Ms(clock));
    }
    return Median(times);
}

void MeasurePaint(const QStringList& file)
{
    constexpr int Rounds = 300;
    TMainForm form(file);
    form.show();
    TLogView& view = *form.findChild<TLogView*>(QStringLiteral("LogView"));
    FeedAll(form, MakeBenchmarkLines(2000, 100, true));
    form.OpenFind();
    FitViewport(form, view);
    const qsizetype inSight = qsizetype(RowsInSight(view).size());

    const double plain = PaintMs(view, Rounds);

    // The time, the component and a duration: 2 or 3 matches a row.
    FindEdit(form)->setText(QStringLiteral("12:\\d\\d|\\[[a-z.]+\\]|\\d+ms"));
    FitViewport(form, view);
    const double findMarks = WaitForMarks(form, view);
    const double find = PaintMs(view, Rounds);

    TColoringRule span("\\[([a-z.]+)\\]|(\\d+ms)", Colors::clAqua);
    span.Span = true;
    form.RuleTree().Append(nullptr, span);
    form.Session().RulesChanged();
    FitViewport(form, view);
    const double bothMarks = WaitForMarks(form, view);
    const double both = PaintMs(view, Rounds);

    FindEdit(form)->clear();
    FitViewport(form, view);
    const double spanMarks = WaitForMarks(form, view);
    const double spanOnly = PaintMs(view, Rounds);

    std::printf(
        "1. One full paint of the rows in sight: viewport %d x %d, %lld rows of 100 bytes, median of %d\n",
        view.viewport()->width(), view.viewport()->height(), static_cast<long long>(inSight), Rounds);
    std::printf("   %-34s %10s %12s %14s\n", "case", "ms", "marks/row", "of unmarked");
    const auto line = [plain](const char* name, double ms, double marks) {
        std::printf("   %-34s %10.3f %12.1f %13.2fx\n", name, ms, marks, ms / plain);
    };
    line("nothing marked", plain, 0);
    line("find's matches marked", find, findMarks);
    line("span rule's matches coloured", spanOnly, spanMarks);
    line("find and span rule", both, bothMarks);
    std::printf("   find marked against unmarked: %.2fx (goal <= 1.5x); span rule: %.2fx\n\n", find / plain,
                spanOnly / plain);
}

// ---- first result ------------------------------------------------------------------------

// From setting the pattern in the bar until the first found row is known.
double FirstResultMs(TMainForm& form, const QString& pattern, qsizetype& row)
{
    QLineEdit* edit = FindEdit(form);
    edit->clear();
    RunUntil([&] { return !form.Session().Finder().Busy(); });
    QElapsedTimer clock;
    clock.start();
    edit->setText(pattern);
    TFollowSession::TFoundRow found;
    RunUntil([&] {
        found = form.Session().NextFoundRow(-1, true);
        return !found.Pending;
    });
    const double ms = Ms(clock);
    row = found.Row;
    return ms;
}

// `grep -m1` as a user would type it; `numbered` adds -n, which costs grep a count of lines,
// to check that it found the same row.
double GrepFirstMs(const QString& pattern, bool matchCase, const QString& path, QByteArray& output,
                   bool numbered = false)
{
    QProcess grep;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    grep.setProcessEnvironment(env);
    QStringList args{QStringLiteral("-m1")};
    if (numbered) args += QStringLiteral("-n");
    if (!matchCase) args += QStringLiteral("-i");
    QElapsedTimer clock;
    clock.start();
    grep.start(QStringLiteral("grep"), args + QStringList{pattern, path});
    grep.waitForFinished(-1);
    const double ms = Ms(clock);
    output = grep.readAllStandardOutput();
    return ms;
}

void MeasureFirstResult(TMainForm& form, const QString& path, qsizetype rows)
{
    constexpr int Rounds = 5;
    std::printf(
        "2. First found row over %lld rows of 100 bytes (MaxBuffer 0), from setting the pattern in the\n"
        "   bar until NextFoundRow has it; grep -m1 (C locale; -i when caseless) over the same\n"
        "   lines in the page cache, median of %d\n",
        static_cast<long long>(rows), Rounds);
    std::printf("   %-14s %-12s %10s %10s %10s %8s\n", "first match", "case", "row", "Orvelle", "grep",
                "ratio");
    const struct
    {
        const char* Name;
        const char* Pattern;
    } cases[] = {{"in the middle", "zebra"}, {"near the end", "walrus"}};
    QCheckBox* matchCaseBox = form.findChild<QCheckBox*>(QStringLiteral("MatchCaseBox"));
    double worst = 0;
    for (const bool matchCase : {true, false}) {
        matchCaseBox->setChecked(matchCase);
        for (const auto& c : cases) {
            std::vector<double> orvelle, grep;
            qsizetype row = -1;
            QByteArray output;
            const QString pattern = QString::fromLatin1(c.Pattern);
            GrepFirstMs(pattern, matchCase, path, output, true); // into the page cache
            for (int i = 0; i < Rounds; ++i) {
                orvelle.push_back(FirstResultMs(form, pattern, row));
                QByteArray line;
                grep.push_back(GrepFirstMs(pattern, matchCase, path, line));
            }
            const double o = Median(orvelle);
            const double g = Median(grep);
            worst = std::max(worst, o / g);
            std::printf("   %-14s %-12s %10lld %7.1f ms %7.1f ms %7.2fx   (grep: line %s)\n", c.Name,
                        matchCase ? "match case" : "caseless", static_cast<long long>(row), o, g, o / g,
                        output.left(output.indexOf(':')).constData());
        }
    }
    matchCaseBox->setChecked(false);
    std::printf("   worst ratio %.2fx (goal <= 1.0x)\n\n", worst);
}

// ---- typing ------------------------------------------------------------------------------

struct TTyping
{
    double StallMs = 0;
    int StallAfter = 0; // characters typed when the longest stall ended
    double FinalAfterLastKeyMs = 0;
    qsizetype Found = 0;
};

// Types `pattern` into the bar a character every 30 ms as key presses, with a 1 ms timer
// measuring the loop, and keeps measuring until the finder is done.
TTyping TypeFind(TMainForm& form, const QByteArray& pattern)
{
    QLineEdit* edit = FindEdit(form);
    edit->clear();
    RunUntil([&] { return !form.Session().Finder().Busy(); });
    QTest::qWait(200);
    TTyping result;
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 longest = 0;
    int typed = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (now - last > longest) {
            longest = now - last;
            result.StallAfter = typed;
        }
        last = now;
    });
    ticker.start(1);
    QEventLoop loop;
    QTimer stepper;
    stepper.setTimerType(Qt::PreciseTimer);
    qint64 lastKeyAt = 0;
    int idle = 0;
    QObject::connect(&stepper, &QTimer::timeout, [&] {
        if (typed < pattern.size()) {
            QTest::keyClick(edit, pattern[typed]);
            ++typed;
            lastKeyAt = clock.nsecsElapsed();
            return;
        }
        if (form.Session().Finder().Busy()) return;
        if (result.FinalAfterLastKeyMs == 0)
            result.FinalAfterLastKeyMs = double(clock.nsecsElapsed() - lastKeyAt) / 1e6;
        if (++idle > 5) loop.quit();
    });
    stepper.start(30);
    loop.exec();
    result.StallMs = std::max(0.0, double(longest) / 1e6 - 1.0);
    result.Found = form.Session().FoundCount();
    if (edit->text() != QString::fromLatin1(pattern))
        std::printf("(typed \"%s\")\n", qPrintable(edit->text()));
    return result;
}

void PrintTyping(const char* name, const QByteArray& pattern, const TTyping& t)
{
    std::printf("   %-26s %-12s %9.1f ms %8d %13.1f ms %10lld\n", name, pattern.constData(), t.StallMs,
                t.StallAfter, t.FinalAfterLastKeyMs, static_cast<long long>(t.Found));
}

void PrintTypingHeader()
{
    std::printf(
        "3. Typing into the find bar, a key every 30 ms; longest stall of a 1 ms timer (goal <= 50 ms)\n");
    std::printf("   %-26s %-12s %12s %8s %16s %10s\n", "rows", "pattern", "stall", "at key", "final after",
                "found");
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const TDeliveryLock deliveryLock;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const TBenchConfigHome configHome;
    QApplication app(argc, argv);
    QElapsedTimer total;
    total.start();

    QTemporaryDir dir;
    QFile(dir.filePath(QStringLiteral("quiet.log"))).open(QIODevice::WriteOnly);
    const QStringList quietFile{dir.filePath(QStringLiteral("quiet.log"))};

    MeasurePaint(quietFile);

    // 1 M rows, one "zebra" in the middle and one "walrus" near the end.
    constexpr qsizetype Rows = 1'000'000;
    QByteArray text = MakeBenchmarkLines(int(Rows), 100, true);
    text.replace(qsizetype(Rows / 2) * 101 + 70, 5, "zebra");
    text.replace(qsizetype(Rows - Rows / 100) * 101 + 70, 6, "walrus");
    const QString path = dir.filePath(QStringLiteral("lines.log"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
            std::printf("cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    {
        TMainForm form(quietFile);
        form.Settings().SetMaxBuffer(0);
        form.Settings().SetAutoTrimBuffer(false);
        form.resize(1000, 700);
        form.show();
        FeedAll(form, text);
        if (form.Session().Buffer().RowCount() != Rows)
            std::printf("(buffer holds %lld rows)\n",
                        static_cast<long long>(form.Session().Buffer().RowCount()));
        form.OpenFind();
        MeasureFirstResult(form, path, Rows);
        text = QByteArray();
        PrintTypingHeader();
        for (const QByteArray& pattern : {QByteArray("disk full"), QByteArray("walrus")})
            PrintTyping("1 M of 100 bytes", pattern, TypeFind(form, pattern));
    }
    malloc_trim(0);

    // 5 M rows: short lines, so that the text stays within the buffer's bound.
    {
        constexpr qsizetype BigRows = 5'000'000;
        constexpr int Length = 47;
        TMainForm form(quietFile);
        form.Settings().SetMaxBuffer(0);
        form.Settings().SetAutoTrimBuffer(false);
        form.resize(1000, 700);
        form.show();
        constexpr qsizetype Slice = 500'000;
        for (qsizetype first = 0; first < BigRows; first += Slice)
            FeedAll(form, ShortLines(first, Slice, Length));
        const qsizetype held = form.Session().Buffer().RowCount();
        form.OpenFind();
        char name[64];
        std::snprintf(name, sizeof name, "%.1f M of %d bytes", double(held) / 1e6, Length);
        for (const QByteArray& pattern : {QByteArray("disk full"), QByteArray("walrus")})
            PrintTyping(name, pattern, TypeFind(form, pattern));
        std::printf("   (resident %ld MB with %lld rows)\n", ResidentMb(), static_cast<long long>(held));
    }
    std::printf("\nwhole run %.0f s\n", double(total.elapsed()) / 1e3);
    return 0;
}
