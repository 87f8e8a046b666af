#include "engine/LogBuffer.h"
#include "engine/RowJudge.h"

#include <QTest>

namespace {

// Colours a line red where its pattern matches: a one-rule colorer.
class TPatternColorer final : public TLineColorer
{
public:
    explicit TPatternColorer(const QByteArray& pattern, TColor color = Colors::clRed)
        : FRegex(std::make_shared<TRegex>(pattern)), FColor(color)
    {
    }
    TColor Color(QByteArrayView text, TColor color) const override
    {
        return FRegex->Search(text) == TMatchResult::Match ? FColor : color;
    }
    const TRegex& Regex() const { return *FRegex; }

private:
    std::shared_ptr<const TRegex> FRegex;
    TColor FColor;
};

// Hides lines where one pattern matches and alerts (as rule 0) where another does.
class TActionColorer final : public TLineColorer
{
public:
    TActionColorer(const QByteArray& hide, const QByteArray& alert) : FHide(hide), FAlert(alert) {}
    TColor Color(QByteArrayView, TColor color) const override { return color; }
    TLineLooks Looks(QByteArrayView text, TLineLooks looks) const override
    {
        looks.Hidden = FHide.Search(text) == TMatchResult::Match;
        looks.AlertRule = FAlert.Search(text) == TMatchResult::Match ? 0 : -1;
        return looks;
    }

private:
    TRegex FHide;
    TRegex FAlert;
};

// One rule with its subtree, applied again on its own: where its pattern matches it colours the
// line and hides it or shows it; a line it does not match keeps what the other rules made of it.
class TOneRuleColorer final : public TLineColorer
{
public:
    TOneRuleColorer(const QByteArray& pattern, bool hides) : FRegex(pattern), FHides(hides) {}
    TColor Color(QByteArrayView text, TColor color) const override
    {
        return Looks(text, {color, false, -1}).Color;
    }
    TLineLooks Looks(QByteArrayView text, TLineLooks looks) const override
    {
        looks.AlertRule = -1;
        if (FRegex.Search(text) == TMatchResult::Match) {
            looks.Color = Colors::clRed;
            looks.Hidden = FHides;
        }
        return looks;
    }
    bool MayHide() const override { return FHides; }

private:
    TRegex FRegex;
    bool FHides;
};

// A hostile line for (a+)+$: every one costs a search up to the match limit.
const QByteArray Hostile = QByteArray(30, 'a') + 'b';

struct TFixture
{
    TLogBuffer Buffer;
    TRowJudge Filter{Buffer};
    int Applied = 0;
    qsizetype NewRows = 0;
    std::vector<std::uint64_t> AlertSeqs;

    TFixture()
    {
        Filter.OnApplied = [this](const TRowJudge::TApplied& applied) {
            ++Applied;
            NewRows += applied.NewRows;
            for (const TRowJudge::TAlert& alert : applied.Alerts)
                AlertSeqs.push_back(alert.Seq);
        };
    }

    void Append(const QList<QByteArray>& lines)
    {
        const qsizetype first = Buffer.RowCount();
        for (const QByteArray& line : lines)
            Buffer.Append(line, 0);
        Filter.JudgeNewRows(first);
    }

    bool Wait()
    {
        return QTest::qWaitFor([this] { return !Filter.Busy(); }, 60'000);
    }

    QList<QByteArray> Visible() const
    {
        QList<QByteArray> texts;
        for (qsizetype d = 0; d < Buffer.VisibleCount(); ++d)
            texts.append(Buffer.AnsiText(Buffer.VisibleRow(d)).toByteArray());
        return texts;
    }

    // What a row-by-row search with `pattern` shows of the buffer's rows.
    QList<QByteArray> Expected(const QByteArray& pattern) const
    {
        const TRegex regex(pattern);
        QList<QByteArray> texts;
        for (qsizetype row = 0; row < Buffer.RowCount(); ++row)
            if (regex.Matches(Buffer.AnsiText(row))) texts.append(Buffer.AnsiText(row).toByteArray());
        return texts;
    }
};

QList<QByteArray> Numbered(int first, int count, const char* prefix = "line ")
{
    QList<QByteArray> lines;
    for (int i = first; i < first + count; ++i)
        lines.append(prefix + QByteArray::number(i));
    return lines;
}

// Rows on which (a+)+$ costs its full limit, with an ordinary row every tenth.
QList<QByteArray> SlowRows(int count)
{
    QList<QByteArray> lines;
    for (int i = 0; i < count; ++i)
        lines.append(i % 10 == 0 ? "row " + QByteArray::number(i) : Hostile);
    return lines;
}

// Rows that a search over stretches of lines could get wrong: matches that would run across
// a line feed, anchors and lookarounds at either end of a line, empty rows, rows grown after
// they were added (one outgrows its block and moves), and a row larger than a text block.
// Enough of them for two workers.
void AppendTrickyRows(TFixture& f)
{
    const QList<QByteArray> set = {"error 42",
                                   "error",
                                   "42",
                                   "",
                                   "x",
                                   "y",
                                   "xy",
                                   "a",
                                   "b",
                                   "ab",
                                   "abc",
                                   "a,b",
                                   "zz",
                                   "timeout after 3000 ms",
                                   "TIMEOUT",
                                   "WARN disk full",
                                   "warning: low",
                                   "nothing here"};
    constexpr int Repeats = 3'000;
    for (int r = 0; r < Repeats; ++r) {
        f.Append(set);
        if (r % 7 == 3) f.Buffer.ExtendLast(" 42 error");
        if (r == Repeats / 3) f.Buffer.ExtendLast(QByteArray(200 * 1024, 'w') + " error"); // moves the row
        if (r == Repeats / 2) f.Append({QByteArray(300 * 1024, 'q') + " error"});
    }
}

} // namespace

Q_DECLARE_METATYPE(TBlockSearch)

class TRowJudgeTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void patterns_data()
    {
        QTest::addColumn<QByteArray>("pattern");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("limitHit");
        QTest::newRow("word, one worker") << QByteArray("line [0-9]*7$") << 1'000 << false;
        QTest::newRow("word, two workers") << QByteArray("line [0-9]*7$") << 120'000 << false;
        QTest::newRow("lone anchor") << QByteArray("^") << 1'000 << false;
        QTest::newRow("hostile") << QByteArray("(a+)+$") << 300 << true;
        // Searched over stretches, where the limit is hit for the stretch and then per line.
        QTest::newRow("hostile, over stretches") << QByteArray("(a+)+[^ab]") << 300 << true;
    }

    void patterns()
    {
        QFETCH(QByteArray, pattern);
        QFETCH(int, rows);
        QFETCH(bool, limitHit);
        TFixture f;
        f.Append(limitHit ? SlowRows(rows) : Numbered(0, rows));
        QVERIFY(f.Filter.SetPattern(pattern));
        QVERIFY(f.Wait());
        QCOMPARE(f.Visible(), f.Expected(pattern));
        QCOMPARE(f.Filter.LimitHit(), limitHit);
        QCOMPARE(f.Applied, 1);
        // An empty text shows every row again, at once.
        QVERIFY(f.Filter.SetPattern(""));
        QVERIFY(!f.Filter.Busy());
        QCOMPARE(f.Buffer.VisibleCount(), f.Buffer.RowCount());
        QVERIFY(!f.Filter.LimitHit());
    }

    // Where a pattern allows it, the re-filter searches stretches of lines at once; the rows
    // it shows are exactly those a search of each row on its own shows.
    void stretchesShowWhatRowByRowShows_data()
    {
        QTest::addColumn<QByteArray>("pattern");
        QTest::addColumn<TBlockSearch>("mode");
        const auto row = [](const char* pattern, TBlockSearch mode) {
            QTest::newRow(pattern) << QByteArray(pattern) << mode;
        };
        row("error", TBlockSearch::Exact);
        row("error|warn", TBlockSearch::Exact);
        row("(?i)timeout|warn", TBlockSearch::Exact);
        row("(?i:ERROR) [0-9]+", TBlockSearch::Exact);
        row("\\bab\\b", TBlockSearch::Exact);
        row("(?<=x)y", TBlockSearch::Exact);
        row("(?<!a)b", TBlockSearch::Exact);
        row("b(?!c)", TBlockSearch::Exact);
        row("(?>a+)b", TBlockSearch::Exact);
        row("z*", TBlockSearch::Exact); // an empty match does not count
        row("a|", TBlockSearch::Exact);
        row("error\\s42", TBlockSearch::Candidates);
        row("[\\n,]b", TBlockSearch::Candidates);
        row("[^a]+b", TBlockSearch::Candidates);
        row("\\s", TBlockSearch::Candidates); // every line feed is a candidate
        row("[[:space:]]4", TBlockSearch::Candidates);
        row("^42", TBlockSearch::No);
        row("error$", TBlockSearch::No);
        row("x(?=\\s)", TBlockSearch::No);
        row("(?s)a.b", TBlockSearch::No);
        row("[\\t-z]b", TBlockSearch::No);
        row("\\x0a", TBlockSearch::No);
    }

    void stretchesShowWhatRowByRowShows()
    {
        QFETCH(QByteArray, pattern);
        QFETCH(TBlockSearch, mode);
        QCOMPARE(TRegex(pattern).BlockSearch(), mode);
        TFixture f;
        AppendTrickyRows(f);
        QVERIFY(f.Buffer.RowCount() > TRowJudge::ParallelRows);
        QVERIFY(f.Filter.SetPattern(pattern));
        QVERIFY(f.Wait());
        QCOMPARE(f.Visible(), f.Expected(pattern));
        QVERIFY(!f.Filter.LimitHit());
    }

    // Typing over a slow re-filter: each keystroke cancels the running one, and only the last
    // pattern's result is applied.
    void keystrokeCancelsTheRunningRefilter()
    {
        TFixture f;
        f.Append(SlowRows(20'000)); // seconds of work for (a+)+$
        QVERIFY(f.Filter.SetPattern("(a+)+$"));
        QVERIFY(f.Filter.Busy());
        QVERIFY(f.Filter.SetPattern("row [0-9]*5"));
        QVERIFY(f.Filter.SetPattern("row [0-9]*0$"));
        QVERIFY(f.Wait());
        QCOMPARE(f.Applied, 1);
        QCOMPARE(f.Visible(), f.Expected("row [0-9]*0$"));
        QVERIFY(!f.Filter.LimitHit());
    }

    // Rows delivered during a re-filter wait hidden, then are judged in order by the new pattern:
    // none lost, none twice; trimming and emptying the buffer meanwhile are safe.
    void rowsDeliveredDuringARefilter_data()
    {
        QTest::addColumn<int>("trim");
        QTest::addColumn<bool>("clear");
        QTest::newRow("appended") << 0 << false;
        QTest::newRow("appended and trimmed") << 1'500 << false;
        QTest::newRow("trimmed into the new rows") << 2'100 << false;
        QTest::newRow("buffer emptied") << 0 << true;
    }

    void rowsDeliveredDuringARefilter()
    {
        QFETCH(int, trim);
        QFETCH(bool, clear);
        TFixture f;
        f.Append(SlowRows(2'000));
        QVERIFY(f.Filter.SetPattern("(a+)+$|7$"));
        QVERIFY(f.Filter.Busy());
        const qsizetype before = f.Buffer.RowCount();
        f.Append(Numbered(0, 200, "new "));
        for (qsizetype row = before; row < f.Buffer.RowCount(); ++row)
            QVERIFY(!f.Buffer.IsVisible(row));
        if (clear) f.Buffer.Clear();
        if (trim > 0) f.Buffer.DeleteFront(trim);
        f.Append(Numbered(200, 100, "new "));
        QVERIFY(f.Wait());
        QCOMPARE(f.Visible(), f.Expected("(a+)+$|7$"));
        QCOMPARE(f.Visible().last(), QByteArray("new 297"));
        QCOMPARE(f.Visible().count("new 7"), clear || trim > 2'007 ? 0 : 1);
    }

    // A row the running re-filter has already taken (the open last row) grows meanwhile: the
    // re-filter judged its old text, so it is judged again with the whole of it.
    void rowGrownDuringARefilter_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("more");
        QTest::addColumn<bool>("visible");
        QTest::newRow("grows into a match") << QByteArray("not") << QByteArray(" ok") << true;
        QTest::newRow("grows out of a match") << QByteArray("ok") << QByteArray(" then not") << false;
    }

    void rowGrownDuringARefilter()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, more);
        QFETCH(bool, visible);
        TFixture f;
        f.Append(Numbered(0, 100));
        f.Append({before});
        QVERIFY(f.Filter.SetPattern("ok$"));
        QVERIFY(f.Filter.Busy()); // until its result is taken on this thread
        const qsizetype last = f.Buffer.RowCount() - 1;
        f.Buffer.ExtendLast(more);
        f.Filter.JudgeNewRows(last);
        QVERIFY(f.Wait());
        QCOMPARE(f.Buffer.IsVisible(last), visible);
        QCOMPARE(f.Visible(), f.Expected("ok$"));
    }

    // A delivery too large to judge at once goes to the workers; its rows wait hidden.
    void largeDeliveryIsFinishedInTheBackground()
    {
        TFixture f;
        QVERIFY(f.Filter.SetPattern("(a+)+$|0$"));
        f.Append(SlowRows(5'000));
        QVERIFY(f.Wait());
        QCOMPARE(f.Visible(), f.Expected("(a+)+$|0$"));
        QVERIFY(f.Filter.LimitHit());
    }

    // A text that does not compile cancels the running re-filter and leaves every row as it was
    // added: rows held for the cancelled result are shown again.
    void invalidPatternDuringARefilter()
    {
        TFixture f;
        f.Append(Numbered(0, 10));
        f.Append(SlowRows(2'000));
        QVERIFY(f.Filter.SetPattern("line 3"));
        QVERIFY(f.Wait());
        const int applied = f.Applied;
        QVERIFY(f.Filter.SetPattern("(a+)+$"));
        f.Append({"held"});
        QVERIFY(!f.Filter.SetPattern("(a+"));
        QVERIFY(!f.Filter.Busy());
        QVERIFY(f.Filter.Regex() == nullptr);
        QCOMPARE(f.Visible().first(), QByteArray("line 3"));
        QCOMPARE(f.Visible().last(), QByteArray("held"));
        QCOMPARE(f.Buffer.VisibleCount(), 2);
        f.Append({"while invalid"});
        QCOMPARE(f.Visible().last(), QByteArray("while invalid"));
        // Nothing of the cancelled re-filter arrives late. Its worker posts nothing to wait
        // for; a newer re-filter does, and searching its hostile rows takes far longer than
        // the one row the cancelled worker may still have been in.
        QVERIFY(f.Filter.SetPattern("(a+)+$|line 3"));
        QVERIFY(f.Wait());
        QCOMPARE(f.Applied, applied + 1);
        QCOMPARE(f.Visible(), f.Expected("(a+)+$|line 3"));
    }

    // With a colorer, delivered rows are held hidden (not counted as filtered out) until their
    // colour and filter result are in, then shown in one step.
    void newRowsWaitHiddenUntilJudged()
    {
        TFixture f;
        f.Append({"old"});
        QVERIFY(f.Buffer.IsVisible(0)); // nothing to judge by: shown at once
        f.Filter.SetColorer(std::make_shared<TPatternColorer>("error"));
        const qsizetype first = f.Buffer.RowCount();
        for (const char* line : {"an error", "fine", "error again"})
            f.Buffer.Append(QByteArray(line), 0);
        QVERIFY(f.Filter.JudgeNewRows(first));
        QCOMPARE(f.Buffer.VisibleCount(), 1);
        QCOMPARE(f.Filter.HeldCount(), 3);
        QVERIFY(f.Wait());
        QCOMPARE(f.Filter.HeldCount(), 0);
        QCOMPARE(f.NewRows, 3);
        QCOMPARE(f.Visible(), (QList<QByteArray>{"old", "an error", "fine", "error again"}));
        const QList<TColor> colors = {f.Buffer.Line(0).Color, f.Buffer.Line(1).Color, f.Buffer.Line(2).Color,
                                      f.Buffer.Line(3).Color};
        QCOMPARE(colors, (QList<TColor>{Colors::clNone, Colors::clRed, Colors::clNone, Colors::clRed}));
    }

    // Rows that rules hide stay hidden whatever the filter does, and show again (still marked)
    // only on request; alerts are told once, for rows as they arrive.
    void ruleHiddenRowsComposeWithTheFilter()
    {
        TFixture f;
        f.Filter.SetColorer(std::make_shared<TActionColorer>("noise", "alert"));
        f.Append({"a keep", "noise 1", "b keep alert", "noise 2 alert"});
        QVERIFY(f.Wait());
        QCOMPARE(f.Visible(), (QList<QByteArray>{"a keep", "b keep alert"}));
        QCOMPARE(f.AlertSeqs, (std::vector<std::uint64_t>{2, 3}));
        QCOMPARE(bool(f.Buffer.Line(1).Flags & TLogLine::RuleHidden), true);
        QCOMPARE(bool(f.Buffer.Line(3).Flags & TLogLine::Alerted), true);

        QVERIFY(f.Filter.SetPattern("b|noise"));
        QVERIFY(f.Wait());
        QCOMPARE(f.Visible(), (QList<QByteArray>{"b keep alert"}));
        f.Append({"noise 3", "b again"});
        QVERIFY(f.Wait());
        QCOMPARE(f.Visible(), (QList<QByteArray>{"b keep alert", "b again"}));
        QVERIFY(f.Filter.SetPattern(""));
        QCOMPARE(f.Visible(), (QList<QByteArray>{"a keep", "b keep alert", "b again"}));

        f.Filter.SetShowRuleHidden(true);
        QVERIFY(f.Wait());
        QCOMPARE(f.Buffer.VisibleCount(), 6);
        QVERIFY(f.Filter.SetPattern("2|again"));
        QVERIFY(f.Wait());
        QCOMPARE(f.Visible(), (QList<QByteArray>{"noise 2 alert", "b again"}));
        f.Filter.SetShowRuleHidden(false);
        QVERIFY(f.Wait());
        QCOMPARE(f.Visible(), (QList<QByteArray>{"b again"}));

        // Rules that hide nothing now: every row the filter lets through shows; a recolouring
        // raises no alert and keeps the marks of those raised.
        f.Filter.SetColorer(std::make_shared<TActionColorer>("^$", "never"));
        f.Filter.Recolor(std::make_shared<TActionColorer>("^$", "never"));
        QVERIFY(f.Wait());
        QCOMPARE(f.Visible(), (QList<QByteArray>{"noise 2 alert", "b again"}));
        QVERIFY(f.Filter.SetPattern(""));
        QCOMPARE(f.Buffer.VisibleCount(), 6);
        QCOMPARE(f.AlertSeqs.size(), std::size_t(2));
        QCOMPARE(bool(f.Buffer.Line(3).Flags & TLogLine::Alerted), true);
    }

    // Reapplying one rule colours and hides by it alone: rows that other rules hid stay hidden
    // and marked, with or without a filter.
    void reapplyingOneRuleKeepsOtherRulesHides_data()
    {
        QTest::addColumn<QByteArray>("rule");
        QTest::addColumn<bool>("hides");
        QTest::addColumn<QByteArray>("filter");
        QTest::addColumn<QByteArrayList>("visible");
        QTest::newRow("a rule that hides")
            << QByteArray("chatter") << true << QByteArray() << QByteArrayList{"a keep", "b keep"};
        QTest::newRow("a rule that only colours")
            << QByteArray("keep") << false << QByteArray() << QByteArrayList{"a keep", "chatter", "b keep"};
        QTest::newRow("under a filter")
            << QByteArray("chatter") << true << QByteArray("noise|chatter|b") << QByteArrayList{"b keep"};
    }

    void reapplyingOneRuleKeepsOtherRulesHides()
    {
        QFETCH(QByteArray, rule);
        QFETCH(bool, hides);
        QFETCH(QByteArray, filter);
        QFETCH(QByteArrayList, visible);
        TFixture f;
        f.Filter.SetColorer(std::make_shared<TActionColorer>("noise", "never"));
        f.Append({"a keep", "noise 1", "chatter", "noise 2", "b keep"});
        QVERIFY(f.Filter.SetPattern(filter));
        QVERIFY(f.Wait());
        f.Filter.Recolor(std::make_shared<TOneRuleColorer>(rule, hides));
        QVERIFY(f.Wait());
        QCOMPARE(f.Visible(), visible);
        for (const qsizetype row : {1, 3})
            QVERIFY2(f.Buffer.Line(row).Flags & TLogLine::RuleHidden, qPrintable(QString::number(row)));
        QCOMPARE(f.Buffer.Line(4).Color, hides ? Colors::clNone : Colors::clRed);
    }

    // Patterns that scan a long line once per start position (no PCRE2 limit counts that) give
    // up at the line's deadline: the rows arrive, as not matching, and the pattern says why.
    void patternsThatTakeTooLongOnLongLines_data()
    {
        QTest::addColumn<bool>("asFilter");
        QTest::newRow("rule") << false;
        QTest::newRow("filter") << true;
    }

    void patternsThatTakeTooLongOnLongLines()
    {
        QFETCH(bool, asFilter);
        const QByteArray pattern = "(?=.*ERROR)E|short";
        const auto colorer = std::make_shared<TPatternColorer>(pattern);
        TFixture f;
        if (asFilter)
            QVERIFY(f.Filter.SetPattern(pattern));
        else
            f.Filter.SetColorer(colorer);
        // Each would take seconds without the deadline.
        QList<QByteArray> lines;
        for (int i = 0; i < 4; ++i)
            lines << QByteArray(256 << 10, 'q') << "short " + QByteArray::number(i);
        f.Append(lines);
        QVERIFY(f.Wait());
        for (qsizetype row = 0; row < f.Buffer.RowCount(); ++row) {
            const bool isShort = f.Buffer.AnsiText(row).startsWith("short");
            if (asFilter)
                QCOMPARE(f.Buffer.IsVisible(row), isShort);
            else
                QCOMPARE(f.Buffer.Line(row).Color, isShort ? Colors::clRed : Colors::clNone);
        }
        const TRegex& regex = asFilter ? *f.Filter.Regex() : colorer->Regex();
        QVERIFY(regex.TimedOutSeen());
        QCOMPARE(f.Filter.TimedOut(), asFilter);
        QCOMPARE(f.Filter.LimitHit(), asFilter);
    }

    // A recolouring covers every row, also rows that arrive while it runs, which the colorer
    // in force then colours; a new filter text meanwhile keeps both.
    void recolorWhileRowsArrive()
    {
        TFixture f;
        f.Filter.SetColorer(std::make_shared<TPatternColorer>("error", Colors::clBlue));
        f.Append(SlowRows(2'000) + QList<QByteArray>{"an error"});
        QVERIFY(f.Wait());
        QCOMPARE(f.Buffer.Line(f.Buffer.RowCount() - 1).Color, Colors::clBlue);
        f.Filter.SetColorer(std::make_shared<TPatternColorer>("error|row", Colors::clGreen));
        f.Filter.Recolor(std::make_shared<TPatternColorer>("(a+)+$|error", Colors::clRed));
        QVERIFY(f.Filter.Busy());
        f.Append({"another error", "row 7"});
        QVERIFY(f.Filter.SetPattern("error|row 7"));
        QVERIFY(f.Wait());
        const qsizetype n = f.Buffer.RowCount();
        QCOMPARE(f.Buffer.Line(n - 3).Color, Colors::clRed);   // recoloured
        QCOMPARE(f.Buffer.Line(n - 2).Color, Colors::clGreen); // arrived meanwhile
        QCOMPARE(f.Buffer.Line(n - 1).Color, Colors::clGreen);
        QCOMPARE(f.Buffer.Line(0).Color, Colors::clNone); // "row 0": the recolouring's own rule
        QCOMPARE(f.Visible(), f.Expected("error|row 7"));
        QCOMPARE(f.Filter.HeldCount(), 0);
    }

    // Destroying the filter while its workers run waits for them (at most a line each).
    void destroyedWhileBusy()
    {
        auto f = std::make_unique<TFixture>();
        f->Append(SlowRows(20'000));
        QVERIFY(f->Filter.SetPattern("(a+)+$"));
        f.reset();
    }
};

QTEST_GUILESS_MAIN(TRowJudgeTest)
#include "tst_rowjudge.moc"
