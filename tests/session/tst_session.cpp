// The follow session on its own, without a window: a real file written by a real writer
// thread, followed into rows that are coloured, trimmed and filtered.
#include "config/OrvelleSettings.h"
#include "engine/LineAssembler.h"
#include "engine/RowJudge.h"
#include "rules/RuleTree.h"
#include "session/FollowSession.h"
#include "session/SessionFeed.h"
#include "support/CodePage.h"
#include "support/Errors.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

constexpr int WaitMs = 20'000;

// Appends numbered lines to a file on a thread of its own, flushing after every piece of
// `piece` bytes, so that lines reach the reader cut at arbitrary places.
class TWriter final
{
public:
    TWriter(const QString& path, int first, int count, int piece)
        : FThread([=, this] {
              QByteArray text;
              for (int i = first; i < first + count; ++i)
                  text += "line " + QByteArray::number(i) + '\n';
              QFile file(path);
              if (!file.open(QIODevice::Append)) return;
              for (qsizetype at = 0; at < text.size() && !FStop; at += piece) {
                  file.write(text.mid(at, piece));
                  file.flush();
                  std::this_thread::sleep_for(std::chrono::microseconds(200));
              }
          })
    {
    }
    ~TWriter()
    {
        FStop = true;
        FThread.join();
    }
    TWriter(const TWriter&) = delete;
    TWriter& operator=(const TWriter&) = delete;

private:
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

QByteArray Lines(int first, int count)
{
    QByteArray text;
    for (int i = first; i < first + count; ++i)
        text += "line " + QByteArray::number(i) + '\n';
    return text;
}

QByteArray RowText(const TLogBuffer& buffer, qsizetype row)
{
    return buffer.AnsiText(row).toByteArray();
}

// The rows' texts, "|"-joined; only the shown ones with `visibleOnly`.
QByteArray Rows(const TLogBuffer& buffer, bool visibleOnly = false)
{
    QByteArrayList rows;
    for (qsizetype row = 0; row < buffer.RowCount(); ++row)
        if (!visibleOnly || buffer.IsVisible(row)) rows.append(RowText(buffer, row));
    return rows.join('|');
}

} // namespace

class TFollowSessionTest final : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;
    int FFileNumber = 0;

    QString WriteFile(const QByteArray& content)
    {
        const QString path = FDir.filePath(QStringLiteral("log%1.txt").arg(++FFileNumber));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
        file.write(content);
        return path;
    }

    static bool WaitForRows(const TFollowSession& session, qsizetype rows)
    {
        return QTest::qWaitFor([&] { return session.Buffer().RowCount() == rows; }, WaitMs) &&
               QTest::qWaitFor([&] { return !session.Judge().Busy(); }, WaitMs);
    }

private Q_SLOTS:
    // The last lines are preloaded, then every line a writer appends arrives once, whole and
    // in order, however the writer cuts it; the counts follow.
    void followsWhatAWriterAppends_data()
    {
        QTest::addColumn<int>("piece");
        QTest::addColumn<quint32>("maxBuffer");
        QTest::newRow("whole lines, unbounded") << 1 << 0u;
        QTest::newRow("pieces of 7 bytes, unbounded") << 7 << 0u;
        QTest::newRow("pieces of 4 KiB, trimmed to 300") << 4096 << 300u;
    }
    void followsWhatAWriterAppends()
    {
        QFETCH(int, piece);
        QFETCH(quint32, maxBuffer);
        TOrvelleSettings settings{TScreenFacts{}};
        settings.SetNumberOfLinesPreloaded(5);
        settings.SetAutoTrimBuffer(maxBuffer > 0);
        if (maxBuffer > 0) settings.SetMaxBuffer(maxBuffer);
        const TRuleTree rules;
        TFollowSession session(settings, rules);
        QSignalSpy arrived(&session, &TFollowSession::RowsArrived);
        QSignalSpy counts(&session, &TFollowSession::CountsChanged);

        const QString path = WriteFile(Lines(0, 100));
        session.Open(path.toLocal8Bit());
        QVERIFY(session.IsOpen());
        QVERIFY(WaitForRows(session, 5));
        QCOMPARE(Rows(session.Buffer()), QByteArray("line 95|line 96|line 97|line 98|line 99"));

        constexpr int Appended = 2000;
        const qsizetype expected = maxBuffer > 0 ? qsizetype(maxBuffer) : 5 + Appended;
        {
            // Whole lines are written one at a time; pieces cut lines anywhere.
            TWriter writer(path, 100, Appended, piece == 1 ? 11 : piece);
            QVERIFY(QTest::qWaitFor(
                [&] {
                    const TLogBuffer& buffer = session.Buffer();
                    return buffer.RowCount() > 0 && RowText(buffer, buffer.RowCount() - 1) ==
                                                        "line " + QByteArray::number(99 + Appended);
                },
                WaitMs));
        }
        const TLogBuffer& buffer = session.Buffer();
        QCOMPARE(buffer.RowCount(), expected);
        const int first = 100 + Appended - int(expected);
        for (qsizetype row = 0; row < buffer.RowCount(); ++row)
            QCOMPARE(RowText(buffer, row), "line " + QByteArray::number(first + int(row)));
        QCOMPARE(buffer.VisibleCount(), expected);
        QVERIFY(!arrived.isEmpty());
        QVERIFY(counts.size() >= arrived.size());
        qsizetype arrivedLines = 0;
        for (const QList<QVariant>& signal : arrived)
            arrivedLines += signal.at(0).value<qsizetype>();
        // A line cut by the writer arrives as a row that is continued: counted once per piece.
        // A bounded buffer's reader passes over lines that would be trimmed at once.
        if (maxBuffer == 0) QVERIFY(arrivedLines >= 5 + Appended);
    }

    // The filter narrows the rows already there and those that arrive later; a pattern
    // that does not compile changes nothing; an empty one shows every row again.
    void filtersRowsBeforeAndAfterTheyArrive()
    {
        TOrvelleSettings settings{TScreenFacts{}};
        settings.SetNumberOfLinesPreloaded(10);
        const TRuleTree rules;
        TFollowSession session(settings, rules);
        const QString path = WriteFile(Lines(0, 10));
        session.Open(path.toLocal8Bit());
        QVERIFY(WaitForRows(session, 10));

        QSignalSpy refiltered(&session, &TFollowSession::Refiltered);
        QVERIFY(session.SetFilterPattern("line [13]$"));
        QVERIFY(WaitForRows(session, 10));
        QCOMPARE(Rows(session.Buffer(), true), QByteArray("line 1|line 3"));
        QCOMPARE(refiltered.size(), 1);

        QVERIFY(!session.SetFilterPattern("line ("));
        QCOMPARE(Rows(session.Buffer(), true), QByteArray("line 1|line 3"));

        QVERIFY(session.SetFilterPattern("line 1"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write(Lines(10, 3) + "other\n");
        file.close();
        QVERIFY(WaitForRows(session, 14));
        QCOMPARE(Rows(session.Buffer(), true), QByteArray("line 1|line 10|line 11|line 12"));

        QVERIFY(session.SetFilterPattern(""));
        QCOMPARE(session.Buffer().VisibleCount(), 14);
    }

    // Rows are coloured by the tree as they arrive; after the tree changed, only a reapply
    // colours the rows already there, and says so.
    void coloursByTheRuleTree()
    {
        TOrvelleSettings settings{TScreenFacts{}};
        settings.SetNumberOfLinesPreloaded(3);
        TRuleTree rules;
        TRuleNode* error = rules.Append(nullptr, TColoringRule("ERROR", Colors::clRed));
        TFollowSession session(settings, rules);
        const QString path = WriteFile("ok\nERROR one\nfine\n");
        session.Open(path.toLocal8Bit());
        QVERIFY(WaitForRows(session, 3));
        const TLogBuffer& buffer = session.Buffer();
        QCOMPARE(buffer.Line(0).Color, Colors::clNone);
        QCOMPARE(buffer.Line(1).Color, Colors::clRed);
        QCOMPARE(buffer.Line(2).Color, Colors::clNone);

        rules.Append(error, TColoringRule("one", Colors::clBlue));
        rules.Append(nullptr, TColoringRule("fine", Colors::clGreen));
        QCOMPARE(buffer.Line(1).Color, Colors::clRed);
        QSignalSpy recolored(&session, &TFollowSession::Recolored);
        session.ReapplyRules(nullptr); // in the background
        QVERIFY(recolored.wait(WaitMs));
        QCOMPARE(buffer.Line(1).Color, Colors::clBlue);
        QCOMPARE(buffer.Line(2).Color, Colors::clGreen);
    }

    // A file that cannot be opened throws and leaves the file followed so far as it was;
    // closing deletes the rows, and nothing the old file gets afterwards arrives.
    void openFailureAndClose()
    {
        TOrvelleSettings settings{TScreenFacts{}};
        settings.SetNumberOfLinesPreloaded(2);
        const TRuleTree rules;
        TFollowSession session(settings, rules);
        const QString path = WriteFile(Lines(0, 2));
        session.Open(path.toLocal8Bit());
        QVERIFY(WaitForRows(session, 2));

        QVERIFY_THROWS_EXCEPTION(EOrvelleError, session.Open(FDir.filePath("missing.txt").toLocal8Bit()));
        QVERIFY(session.IsOpen());
        QCOMPARE(session.Path(), path.toLocal8Bit());
        QCOMPARE(session.Buffer().RowCount(), 2);

        QSignalSpy counts(&session, &TFollowSession::CountsChanged);
        session.Close();
        QVERIFY(!session.IsOpen());
        QVERIFY(session.Path().isEmpty());
        QCOMPARE(session.Buffer().RowCount(), 0);
        QCOMPARE(counts.size(), 1);

        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write(Lines(2, 5));
        file.close();
        QSignalSpy arrived(&session, &TFollowSession::RowsArrived);
        QVERIFY(!arrived.wait(300)); // the old reader is gone: nothing can come
        QCOMPARE(session.Buffer().RowCount(), 0);
    }

    // A merged view takes its sources' rows in the order their chunks were read: a row that a
    // source continues stays where it arrived, a warning row comes with its source's mark, and
    // the view keeps its own bound. Steps are "<source>:<chunk>", "!" starting a warning.
    void mergedViewTakesRowsInReadOrder_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("bound");
        QTest::addColumn<QByteArray>("merged"); // "<mark>:<text>" per row
        QTest::newRow("interleaved lines") << QStringList{"0:a0\n", "1:b0\n", "0:a1\na2\n", "1:b1\n"} << 0
                                           << QByteArray("0:a0|1:b0|0:a1|0:a2|1:b1");
        QTest::newRow("continued between another's rows")
            << QStringList{"0:a0 par", "1:b0\n", "0:tial\na1\n", "1:b1"} << 0
            << QByteArray("0:a0 partial|1:b0|0:a1|1:b1");
        QTest::newRow("continued as the last row")
            << QStringList{"1:b0\n", "0:a", "0:b", "0:c\n"} << 0 << QByteArray("1:b0|0:abc");
        QTest::newRow("warning with its mark")
            << QStringList{"0:a0\n", "1:!WARNING: The input has ended.", "0:a1\n"} << 0
            << QByteArray("0:a0|1:WARNING: The input has ended.|0:a1");
        QTest::newRow("the view's own bound")
            << QStringList{"0:a0\na1\n", "1:b0\n", "0:a2\n"} << 3 << QByteArray("0:a1|1:b0|0:a2");
        QTest::newRow("a burst beyond the bound")
            << QStringList{"1:b0\n", "0:a0\na1\na2\na3\na4\n"} << 3 << QByteArray("0:a2|0:a3|0:a4");
    }

    void mergedViewTakesRowsInReadOrder()
    {
        QFETCH(QStringList, steps);
        QFETCH(int, bound);
        QFETCH(QByteArray, merged);
        TOrvelleSettings settings{TScreenFacts{}};
        settings.SetAutoTrimBuffer(bound > 0);
        if (bound > 0) settings.SetMaxBuffer(std::uint32_t(bound));
        const TRuleTree rules;
        TFollowSession sources[2] = {TFollowSession(settings, rules), TFollowSession(settings, rules)};
        TFollowSession all(settings, rules);
        all.OpenMerged();
        for (TFollowSession& source : sources) {
            const std::uint8_t mark = all.AddMergeSource(QStringLiteral("source"));
            connect(&source, &TFollowSession::RowsTaken, &all,
                    [&all, &source, mark](quint64 seq) { all.Merge(source, mark, seq); });
        }
        for (const QString& step : steps) {
            QByteArray chunk = step.mid(2).toLatin1().replace("\\n", "\n");
            TFollowSession& source = sources[step.at(0).digitValue()];
            if (chunk.startsWith('!'))
                TSessionFeed::Deliver(source, chunk.mid(1), TChunkKind::Warning);
            else
                TSessionFeed::Deliver(source, chunk);
        }
        QByteArrayList rows;
        const TLogBuffer& buffer = all.Buffer();
        for (qsizetype row = 0; row < buffer.RowCount(); ++row)
            rows.append(QByteArray::number(buffer.Line(row).Source) + ':' + RowText(buffer, row));
        QCOMPARE(rows.join('|'), merged);
        QCOMPARE(buffer.VisibleCount(), buffer.RowCount());
    }

    // Real readers of three files: lines written in turn, each once the one before it arrived,
    // and then one burst per file, are merged in the order they were written.
    void mergedOrderFollowsTheWriters()
    {
        TOrvelleSettings settings{TScreenFacts{}};
        settings.SetNumberOfLinesPreloaded(1);
        settings.SetAutoTrimBuffer(false);
        const TRuleTree rules;
        TFollowSession all(settings, rules);
        all.OpenMerged();
        std::vector<std::unique_ptr<TFollowSession>> sources;
        QStringList paths;
        for (int f = 0; f < 3; ++f) {
            paths.append(WriteFile("start\n"));
            auto& source = *sources.emplace_back(std::make_unique<TFollowSession>(settings, rules));
            const std::uint8_t mark = all.AddMergeSource(QStringLiteral("log%1").arg(f));
            connect(&source, &TFollowSession::RowsTaken, &all,
                    [&all, &source, mark](quint64 seq) { all.Merge(source, mark, seq); });
            source.Open(paths.last().toLocal8Bit());
        }
        // The preloads: every reader is past its file's start before anything is written.
        QVERIFY(WaitForRows(all, 3));
        const auto append = [&](int f, const QByteArray& text) {
            QFile file(paths[f]);
            QVERIFY(file.open(QIODevice::Append));
            file.write(text);
        };
        QByteArrayList written{"start", "start", "start"};
        for (int i = 0; i < 12; ++i) {
            const QByteArray line = "f" + QByteArray::number(i % 3) + " line " + QByteArray::number(i);
            append(i % 3, line + '\n');
            written.append(line);
            QVERIFY(WaitForRows(all, written.size()));
        }
        for (int f = 0; f < 3; ++f) {
            QByteArray burst;
            for (int i = 0; i < 2000; ++i) {
                written.append("burst " + QByteArray::number(f) + ' ' + QByteArray::number(i));
                burst += written.last() + '\n';
            }
            append(f, burst);
            QVERIFY(WaitForRows(all, written.size()));
        }
        QCOMPARE(Rows(all.Buffer()), written.join('|'));
        for (qsizetype row = 3; row < 15; ++row)
            QCOMPARE(all.Buffer().Line(row).Source, std::uint8_t(row % 3));
    }

    // Find walks the shown rows that hold its pattern, from a row on or back, and wraps
    // around at the ends; rows the filter hides are passed over, and a row that arrives is
    // searched too. Steps: "+" next, "-" previous from the row before; "*" means wrapped.
    void findWalksShownRowsAndWraps_data()
    {
        QTest::addColumn<QByteArray>("pattern");
        QTest::addColumn<bool>("matchCase");
        QTest::addColumn<QByteArray>("filter");
        QTest::addColumn<int>("from");
        QTest::addColumn<QByteArray>("steps");
        QTest::addColumn<QByteArray>("walk"); // rows reached
        QTest::addColumn<int>("count");
        // Rows: 0 "alpha one", 1 "beta", 2 "ALPHA two", 3 "gamma alpha", 4 "delta alpha alpha".
        QTest::newRow("forward, caseless") << QByteArray("alpha") << false << QByteArray() << -1
                                           << QByteArray("+++++") << QByteArray("0 2 3 4 *0") << 4;
        QTest::newRow("backward from a row") << QByteArray("alpha") << false << QByteArray() << 2
                                             << QByteArray("---") << QByteArray("0 *4 3") << 4;
        QTest::newRow("match case") << QByteArray("alpha") << true << QByteArray() << -1 << QByteArray("+++")
                                    << QByteArray("0 3 4") << 3;
        QTest::newRow("hidden rows passed over")
            << QByteArray("alpha") << false << QByteArray("one|two|delta") << 0 << QByteArray("++")
            << QByteArray("2 4") << 3;
        QTest::newRow("the only one wraps to itself") << QByteArray("beta") << false << QByteArray() << 1
                                                      << QByteArray("+-") << QByteArray("*1 *1") << 1;
        QTest::newRow("none") << QByteArray("zeta") << false << QByteArray() << -1 << QByteArray("+-")
                              << QByteArray("none none") << 0;
        QTest::newRow("a capture group finds the row") << QByteArray("(gam)ma") << false << QByteArray() << -1
                                                       << QByteArray("+") << QByteArray("3") << 1;
    }

    void findWalksShownRowsAndWraps()
    {
        QFETCH(QByteArray, pattern);
        QFETCH(bool, matchCase);
        QFETCH(QByteArray, filter);
        QFETCH(int, from);
        QFETCH(QByteArray, steps);
        QFETCH(QByteArray, walk);
        QFETCH(int, count);
        TOrvelleSettings settings{TScreenFacts{}};
        const TRuleTree rules;
        TFollowSession session(settings, rules);
        TSessionFeed::Deliver(session, "alpha one\nbeta\nALPHA two\ngamma alpha\ndelta alpha alpha\n");
        QVERIFY(session.SetFilterPattern(filter));
        QVERIFY(session.SetFindPattern(pattern, matchCase));
        QVERIFY(QTest::qWaitFor([&] { return !session.Finder().Busy() && !session.Judge().Busy(); }, WaitMs));
        QByteArrayList reached;
        qsizetype row = from;
        for (const char step : steps) {
            const TFollowSession::TFoundRow found = session.NextFoundRow(row, step == '+');
            QVERIFY(!found.Pending);
            reached.append(found.Row < 0 ? QByteArray("none")
                                         : (found.Wrapped ? "*" : "") + QByteArray::number(found.Row));
            if (found.Row >= 0) row = found.Row;
        }
        QCOMPARE(reached.join(' '), walk);
        QCOMPARE(session.FoundCount(), count);
        if (row >= 0) QCOMPARE(session.FoundNumber(row) > 0, walk != "none none");

        // A row that arrives is searched as it comes, and counted once shown.
        QSignalSpy found(&session, &TFollowSession::FoundChanged);
        TSessionFeed::Deliver(session, "one alpha beta gamma zeta\n");
        QVERIFY(QTest::qWaitFor([&] { return !session.Finder().Busy() && !session.Judge().Busy(); }, WaitMs));
        QCOMPARE(session.FoundCount(), count + 1);
        QCOMPARE(session.FoundNumber(session.Buffer().RowCount() - 1), count + 1);
    }

    // While rows are still being searched, a step that needs them waits (Pending) instead of
    // wrapping around; an invalid pattern finds nothing.
    void findWaitsForTheSearch()
    {
        TOrvelleSettings settings{TScreenFacts{}};
        settings.SetAutoTrimBuffer(false);
        const TRuleTree rules;
        TFollowSession session(settings, rules);
        TSessionFeed::Deliver(session, Lines(0, 200'000));
        QVERIFY(session.SetFindPattern("line 199999$", true));
        const TFollowSession::TFoundRow early = session.NextFoundRow(0, true);
        QVERIFY(early.Pending || early.Row == 199'999);
        QVERIFY(QTest::qWaitFor([&] { return !session.Finder().Busy(); }, WaitMs));
        const TFollowSession::TFoundRow late = session.NextFoundRow(0, true);
        QCOMPARE(late.Row, 199'999);
        QVERIFY(!late.Pending && !late.Wrapped);
        // A new pattern while the old one is searched: only the new one's rows come in.
        QVERIFY(session.SetFindPattern("line", true));
        QVERIFY(session.SetFindPattern("line 1234[56]$", true));
        QVERIFY(QTest::qWaitFor([&] { return !session.Finder().Busy(); }, WaitMs));
        QCOMPARE(session.Finder().Found(), (std::deque<std::uint64_t>{12345, 12346}));
        QVERIFY(!session.SetFindPattern("line (", true));
        QCOMPARE(session.FoundCount(), 0);
        QCOMPARE(session.NextFoundRow(-1, true).Row, -1);
    }

    // A file with a UTF-16 mark preloads its last lines counted as text, not as bytes: CR LF
    // is one break there too, though NULs lie between its bytes.
    void preloadCountsUtf16Lines_data()
    {
        QTest::addColumn<bool>("bigEndian");
        QTest::addColumn<QString>("lineEnd");
        for (const bool big : {false, true})
            for (const char* end : {"\r\n", "\n", "\r"})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(
                    big ? "BE" : "LE", QString::fromLatin1(end).toUtf8().toPercentEncoding())))
                    << big << QString::fromLatin1(end);
    }

    void preloadCountsUtf16Lines()
    {
        QFETCH(bool, bigEndian);
        QFETCH(QString, lineEnd);
        QByteArray bytes = bigEndian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE");
        for (const QChar c : QStringLiteral("one%1two%1three\u00e9%1four%1").arg(lineEnd)) {
            const char low = char(c.unicode() & 0xFF);
            const char high = char(c.unicode() >> 8);
            bytes += bigEndian ? high : low;
            bytes += bigEndian ? low : high;
        }
        TOrvelleSettings settings{TScreenFacts{}};
        settings.SetNumberOfLinesPreloaded(2);
        const TRuleTree rules;
        TFollowSession session(settings, rules);
        session.Open(WriteFile(bytes).toLocal8Bit());
        QVERIFY2(WaitForRows(session, 2), Rows(session.Buffer()).constData());
        QCOMPARE(Rows(session.Buffer()), QByteArray("three\xC3\xA9|four"));
    }

    // A smaller bound trims at once; a chunk larger than the bound keeps only its last rows.
    void trimsToTheBound()
    {
        TOrvelleSettings settings{TScreenFacts{}};
        settings.SetAutoTrimBuffer(false);
        const TRuleTree rules;
        TFollowSession session(settings, rules);
        TSessionFeed::Deliver(session, Lines(0, 50));
        QCOMPARE(session.Buffer().RowCount(), 50);

        settings.SetMaxBuffer(20);
        settings.SetAutoTrimBuffer(true);
        QSignalSpy counts(&session, &TFollowSession::CountsChanged);
        session.TrimBuffer();
        QCOMPARE(counts.size(), 1);
        QCOMPARE(session.Buffer().RowCount(), 20);
        QCOMPARE(RowText(session.Buffer(), 0), QByteArray("line 30"));

        TSessionFeed::Deliver(session, Lines(50, 100));
        QCOMPARE(session.Buffer().RowCount(), 20);
        QCOMPARE(RowText(session.Buffer(), 0), QByteArray("line 130"));
        QCOMPARE(RowText(session.Buffer(), 19), QByteArray("line 149"));
    }

    // Rows of a few MiB each fill MaxTextBytes long before the row limit: the oldest go, with
    // or without a row limit, and the session says so until the row limit takes over.
    void trimsToTheTextBound()
    {
        TOrvelleSettings settings{TScreenFacts{}};
        settings.SetMaxBuffer(1000);
        const TRuleTree rules;
        TFollowSession session(settings, rules);
        const TLogBuffer& buffer = session.Buffer();
        constexpr qsizetype RowBytes = 3 << 20;
        constexpr qsizetype Piece = 2 << 20; // as the reader delivers growth
        const qsizetype rows = qsizetype(TFollowSession::MaxTextBytes / RowBytes) + 10;
        QByteArray text(RowBytes + 1, 'x');
        text.back() = '\n';
        for (qsizetype i = 0; i < rows; ++i) {
            // Most rows come with no row limit (which also spares the assembler a scan for
            // the rows to keep), the last ones with one: the text bound holds either way.
            settings.SetAutoTrimBuffer(i >= rows - 5);
            const QByteArray number = "row " + QByteArray::number(i) + ' ';
            text.replace(0, number.size(), number);
            for (qsizetype at = 0; at < text.size(); at += Piece) {
                TSessionFeed::Deliver(session, QByteArray::fromRawData(text.constData() + at,
                                                                       std::min(Piece, text.size() - at)));
                if (buffer.TextBytes() > TFollowSession::MaxTextBytes)
                    QFAIL(qPrintable(QStringLiteral("%1 bytes after row %2").arg(buffer.TextBytes()).arg(i)));
            }
        }
        // Only the oldest went: what is left is the newest rows, close to the bound.
        QVERIFY(buffer.TextBytes() > TFollowSession::MaxTextBytes - 3 * RowBytes);
        const qsizetype first = rows - buffer.RowCount();
        QVERIFY(first > 0);
        std::uint64_t kept = 0;
        for (qsizetype row = 0; row < buffer.RowCount(); ++row) {
            QVERIFY(RowText(buffer, row).startsWith("row " + QByteArray::number(first + row) + ' '));
            kept += std::uint64_t(buffer.AnsiText(row).size());
        }
        // Rows that grew piece by piece cost no more than a quarter above their bytes.
        QVERIFY(buffer.TextBytes() <= kept + kept / 4 + TTextArena::BlockBytes);
        QVERIFY(session.TrimmedToTextBound());

        // The row limit cuts deeper: then it is the reason, not the text bound.
        settings.SetMaxBuffer(10);
        session.TrimBuffer();
        QCOMPARE(buffer.RowCount(), 10);
        QVERIFY(!session.TrimmedToTextBound());
        TSessionFeed::Deliver(session, "short\n");
        QVERIFY(!session.TrimmedToTextBound());
    }

    // A line longer than a row, from a writer that appends it to a followed file in pieces
    // or from a command: it fills rows of MaxRowBytes, cut between characters, that read
    // back to back give the line byte for byte.
    void hugeLineArrivesWholeAcrossRows_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<quint32>("maxBuffer");
        QTest::newRow("file, unbounded") << QStringLiteral("file") << 0u;
        QTest::newRow("file, bounded") << QStringLiteral("file") << 1000u;
        QTest::newRow("command, bounded") << QStringLiteral("command") << 1000u;
    }
    void hugeLineArrivesWholeAcrossRows()
    {
        QFETCH(QString, source);
        QFETCH(quint32, maxBuffer);
        // Five bytes a turn, so that a euro sign straddles the first row's end.
        constexpr qsizetype Length = TLineAssembler::MaxRowBytes + (5 << 20) + 3;
        static_assert(TLineAssembler::MaxRowBytes % 5 == 4);
        QByteArray line;
        line.reserve(Length);
        while (line.size() < Length)
            line += "ab\xE2\x82\xAC";
        line.truncate(Length);
        line.chop(CodePage::IncompleteTail(line));

        TOrvelleSettings settings{TScreenFacts{}};
        settings.SetAutoTrimBuffer(maxBuffer > 0);
        if (maxBuffer > 0) settings.SetMaxBuffer(maxBuffer);
        const TRuleTree rules;
        TFollowSession session(settings, rules);
        const QString path = WriteFile({});
        std::unique_ptr<std::thread> writer;
        if (source == QLatin1String("command")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(line + "\nend\n");
            file.close();
            session.OpenCommand("exec cat '" + QFile::encodeName(path) + "'");
        } else {
            session.Open(QFile::encodeName(path));
            // Pieces of an odd size, so that they cut characters too.
            writer = std::make_unique<std::thread>([&path, &line] {
                QFile file(path);
                if (!file.open(QIODevice::Append)) return;
                constexpr qsizetype Piece = (1 << 20) + 7;
                for (qsizetype at = 0; at < line.size(); at += Piece) {
                    file.write(line.constData() + at, std::min(Piece, line.size() - at));
                    file.flush();
                }
                file.write("\nend\n");
            });
        }
        const TLogBuffer& buffer = session.Buffer();
        const bool ended = QTest::qWaitFor(
            [&] {
                for (qsizetype row = 0; row < buffer.RowCount(); ++row)
                    if (buffer.AnsiText(row) == QByteArrayView("end")) return true;
                return false;
            },
            60'000);
        if (writer) writer->join();
        QVERIFY(ended);
        QByteArray joined;
        qsizetype row = 0;
        for (; buffer.AnsiText(row) != QByteArrayView("end"); ++row) {
            const QByteArrayView text = buffer.AnsiText(row);
            QVERIFY(text.size() <= TLineAssembler::MaxRowBytes);
            QVERIFY2(CodePage::IsValidAnsi(text), qPrintable(QString::number(row)));
            joined += text;
        }
        QCOMPARE(row, 2);
        QCOMPARE(buffer.AnsiText(0).size(), TLineAssembler::MaxRowBytes - 2);
        QVERIFY(joined == line); // not QCOMPARE: its message would print 70 MB
    }
};

QTEST_GUILESS_MAIN(TFollowSessionTest)
#include "tst_session.moc"
