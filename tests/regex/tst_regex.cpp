#include "engine/Regex.h"

#include <QTest>

#include <thread>

namespace {

QByteArray Repeated(const QByteArray& piece, qsizetype bytes)
{
    QByteArray line;
    line.reserve(bytes + piece.size());
    while (line.size() < bytes)
        line += piece;
    return line;
}

} // namespace

Q_DECLARE_METATYPE(TMatchResult)

class TRegexTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void matching_data()
    {
        QTest::addColumn<QByteArray>("pattern");
        QTest::addColumn<QByteArray>("subject");
        QTest::addColumn<bool>("matches");
        QTest::newRow("case-sensitive") << QByteArray("ERROR") << QByteArray("an error") << false;
        QTest::newRow("inline switch") << QByteArray("(?i)ERROR") << QByteArray("an error") << true;
        QTest::newRow("empty match does not count") << QByteArray("x*") << QByteArray("abc") << false;
        QTest::newRow("non-empty later") << QByteArray("x*") << QByteArray("abxc") << true;
        QTest::newRow("lone anchor") << QByteArray("^") << QByteArray("abc") << false;
        QTest::newRow("empty subject") << QByteArray("a?") << QByteArray() << false;
        QTest::newRow("anchors are the line") << QByteArray("^b.*d$") << QByteArray("bcd") << true;
        // A pattern may turn the JIT off itself; it must still match.
        QTest::newRow("(*NO_JIT)") << QByteArray("(*NO_JIT)error") << QByteArray("an error") << true;
        // With (*UTF) invalid bytes are an engine error, that is no match, whether or not JIT runs.
        QTest::newRow("(*UTF) on invalid bytes") << QByteArray("(*UTF).") << QByteArray("caf\xc3") << false;
        QTest::newRow("(*UTF) only invalid") << QByteArray("(*UTF)\\x{e9}") << QByteArray("\xe9") << false;
        // Catastrophic backtracking hits the match limit: no match, and no hang.
        QTest::newRow("match limit") << QByteArray("(a+)+b") << QByteArray(40, 'a') << false;
    }

    // Every match in turn, as what is marked of it: the first capture group when it took
    // part, else the whole match; never an empty one; a search that gives up ends the walk.
    void matchSpans_data()
    {
        QTest::addColumn<QByteArray>("pattern");
        QTest::addColumn<QByteArray>("subject");
        QTest::addColumn<QByteArray>("marks"); // "start-end" of each, then the last result
        QTest::newRow("several") << QByteArray("ab") << QByteArray("ab xab ab")
                                 << QByteArray("0-2 4-6 7-9 none");
        QTest::newRow("capture group")
            << QByteArray("id=(\\d+)") << QByteArray("id=12 id=x id=345") << QByteArray("3-5 14-17 none");
        QTest::newRow("group that took no part")
            << QByteArray("a(b)?") << QByteArray("ab a") << QByteArray("1-2 3-4 none");
        QTest::newRow("only empty matches") << QByteArray("x*") << QByteArray("abc") << QByteArray("none");
        QTest::newRow("empty and not") << QByteArray("b*") << QByteArray("abba") << QByteArray("1-3 none");
        QTest::newRow("gives up") << QByteArray("(a+)+$") << QByteArray(30, 'a') + 'b' << QByteArray("limit");
    }

    void matchSpans()
    {
        QFETCH(QByteArray, pattern);
        QFETCH(QByteArray, subject);
        QFETCH(QByteArray, marks);
        const TRegex regex(pattern);
        QByteArrayList found;
        TRegex::TSpan span;
        TMatchResult result = TMatchResult::NoMatch;
        for (qsizetype from = 0; (result = regex.NextMatch(subject, from, span)) == TMatchResult::Match;
             from = span.End)
            found.append(QByteArray::number(span.MarkStart) + '-' + QByteArray::number(span.MarkEnd));
        found.append(result == TMatchResult::NoMatch ? "none" : "limit");
        QCOMPARE(found.join(' '), marks);
    }

    // Each search gives up within its limits and says so; the answer is "no match".
    void hostilePatterns_data()
    {
        QTest::addColumn<QByteArray>("pattern");
        QTest::addColumn<QByteArray>("subject");
        const QByteArray line = QByteArray(30, 'a') + 'b';
        QTest::newRow("nested quantifiers") << QByteArray("(a+)+$") << line;
        QTest::newRow("nested, interpreter") << QByteArray("(*NO_JIT)(a+)+$") << line;
        QTest::newRow("nested, UTF") << QByteArray("(*UTF)(a+)+$") << line;
        QTest::newRow("alternation under a star") << QByteArray("(a|aa)*c") << QByteArray(60, 'a') + "bc";
        // Beyond the JIT stack: the interpreter takes over and stops at its heap limit.
        QTest::newRow("group per character, 6 MB") << QByteArray("(.)*x") << Repeated("abcdefgh", 6 << 20);
        QTest::newRow("deep recursion") << QByteArray("^(a(?R)?)+$") << QByteArray(1 << 20, 'a') + 'b';
        QTest::newRow("deep recursion, interpreter")
            << QByteArray("(*NO_JIT)^(a(?R)?)+$") << QByteArray(1 << 20, 'a') + 'b';
    }

    void hostilePatterns()
    {
        QFETCH(QByteArray, pattern);
        QFETCH(QByteArray, subject);
        const TRegex regex(pattern);
        QVERIFY(regex.IsCompiled());
        QCOMPARE(regex.Search(subject), TMatchResult::LimitHit);
        QVERIFY(!regex.Matches(subject));
    }

    // Ordinary patterns keep their answers on very long lines: the limits are far from them.
    void longLines_data()
    {
        QTest::addColumn<QByteArray>("pattern");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<TMatchResult>("result");
        const int huge = 6 << 20;
        QTest::newRow("word near the end") << QByteArray("needle") << huge << TMatchResult::Match;
        QTest::newRow("anchored span") << QByteArray("^.*needle$") << huge << TMatchResult::Match;
        QTest::newRow("span to a missing word")
            << QByteArray("ERROR.*absent") << huge << TMatchResult::NoMatch;
        QTest::newRow("caseless alternation")
            << QByteArray("(?i)(NEEDLE|absent)") << huge << TMatchResult::Match;
        QTest::newRow("interpreter") << QByteArray("(*NO_JIT)ERROR.*needle") << huge << TMatchResult::Match;
        QTest::newRow("UTF") << QByteArray("(*UTF)ERROR.*needle") << huge << TMatchResult::Match;
        // A group repeated per word needs stack per repetition: fine on a long line of 64 KiB.
        QTest::newRow("groups of words")
            << QByteArray("^(\\w+ )+needle") << (64 << 10) << TMatchResult::Match;
        QTest::newRow("groups of words, interpreter")
            << QByteArray("(*NO_JIT)^(\\w+ )+needle") << (64 << 10) << TMatchResult::Match;
    }

    void longLines()
    {
        QFETCH(QByteArray, pattern);
        QFETCH(int, bytes);
        QFETCH(TMatchResult, result);
        const QByteArray line = Repeated("ERROR disk full on volume 7 ", bytes) + "needle";
        QCOMPARE(TRegex(pattern).Search(line), result);
    }

    // Under a deadline a search of a long line stops at it, whatever makes it slow, and says so;
    // a search the deadline does not stop gives the answer it gives without one. The budgets
    // are a day (never reached) or nothing (reached at once).
    void deadline_data()
    {
        QTest::addColumn<QByteArray>("pattern");
        QTest::addColumn<QByteArray>("subject");
        QTest::addColumn<bool>("noBudget");
        QTest::addColumn<TMatchResult>("result");
        const QByteArray plain = Repeated("ERROR disk full on volume 7 ", 1 << 20) + "needle";
        const QByteArray quiet(64 << 10, 'q');
        const QByteArray as = QByteArray(64 << 10, 'a') + 'b';
        const auto row = [](const char* name, const QByteArray& pattern, const QByteArray& subject,
                            bool noBudget, TMatchResult result) {
            QTest::newRow(name) << pattern << subject << noBudget << result;
        };
        // Quadratic scans that no PCRE2 limit counts.
        row("lookahead scan", "(?=.*ERROR)", quiet, false, TMatchResult::TimedOut);
        row("lookahead scan, interpreter", "(*NO_JIT)(?=.*ERROR)", quiet, false, TMatchResult::TimedOut);
        row("run to a failing end", "(*NO_JIT)a+$", as, false, TMatchResult::TimedOut);
        row("after start-of-pattern items", "(*NO_JIT)(*LIMIT_MATCH=1000000)a+$", as, false,
            TMatchResult::TimedOut);
        // The same answers as without a deadline, found well within it.
        row("word near the end", "needle", plain, false, TMatchResult::Match);
        row("span to a missing word", "ERROR.*absent", plain, false, TMatchResult::NoMatch);
        row("caseless span to a missing word", "(?i)error.*ABSENT", plain, false, TMatchResult::NoMatch);
        row("span to a word", "ERROR.*needle", plain, false, TMatchResult::Match);
        row("UTF", "(*UTF)volume 7 needle", plain, false, TMatchResult::Match);
        row("alternatives", "absent|needle", plain, false, TMatchResult::Match);
        // A short line is never cut short, even with no time at all.
        row("short line, no time", "(?=.*ERROR)E", "a short line with ERROR", true, TMatchResult::Match);
        // A long one is, as soon as the clock is read.
        row("long line, no time", "[0-9]+ needle", plain, true, TMatchResult::TimedOut);
    }

    void deadline()
    {
        QFETCH(QByteArray, pattern);
        QFETCH(QByteArray, subject);
        QFETCH(bool, noBudget);
        QFETCH(TMatchResult, result);
        const TRegex regex(pattern);
        QVERIFY(regex.IsCompiled());
        {
            const TSearchDeadline deadline(noBudget ? 0 : 86'400'000'000'000);
            // Timed-out cases get a real budget: what counts is that they stop.
            const TSearchDeadline bounded(result == TMatchResult::TimedOut && !noBudget
                                              ? TSearchDeadline::BudgetNs(subject.size())
                                              : 86'400'000'000'000);
            QCOMPARE(regex.Search(subject), result);
        }
        QCOMPARE(regex.TimedOutSeen(), result == TMatchResult::TimedOut);
        QVERIFY(!regex.LimitHitSeen());
    }

    // The deadline belongs to the thread that set it, and goes with it.
    void deadlineIsPerThreadAndScoped()
    {
        const TRegex regex("[0-9]+ needle");
        const QByteArray line = Repeated("ERROR disk full on volume 7 ", 64 << 10) + "needle";
        {
            const TSearchDeadline none(0);
            QCOMPARE(regex.Search(line), TMatchResult::TimedOut);
            TMatchResult elsewhere = TMatchResult::NoMatch;
            std::thread([&] { elsewhere = regex.Search(line); }).join();
            QCOMPARE(elsewhere, TMatchResult::Match);
        }
        QCOMPARE(regex.Search(line), TMatchResult::Match);
    }

    // One compiled pattern searched from several threads at once (the filter's workers).
    void searchFromSeveralThreads()
    {
        const TRegex regex("^line [0-9]*7$");
        std::vector<int> found(4, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&regex, &found, t] {
                for (int i = 0; i < 20'000; ++i)
                    found[std::size_t(t)] += regex.Matches("line " + QByteArray::number(i));
            });
        for (std::thread& thread : threads)
            thread.join();
        for (const int count : found)
            QCOMPARE(count, 2'000);
    }

    void matching()
    {
        QFETCH(QByteArray, pattern);
        QFETCH(QByteArray, subject);
        QFETCH(bool, matches);
        const TRegex regex(pattern);
        QVERIFY(regex.IsCompiled());
        QCOMPARE(regex.Matches(subject), matches);
    }

    void compileErrors_data()
    {
        QTest::addColumn<QByteArray>("pattern");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("offset");
        QTest::newRow("open parenthesis")
            << QByteArray("(") << QStringLiteral("missing closing parenthesis") << 1;
        QTest::newRow("nothing to repeat")
            << QByteArray("ab*+*") << QStringLiteral("quantifier does not follow a repeatable item") << 4;
        QTest::newRow("empty") << QByteArray() << QStringLiteral("empty pattern") << 0;
    }

    void compileErrors()
    {
        QFETCH(QByteArray, pattern);
        QFETCH(QString, text);
        QFETCH(int, offset);
        TRegex regex;
        QVERIFY(!regex.Compile(pattern));
        QVERIFY(!regex.Matches("anything"));
        QCOMPARE(regex.ErrorText(), text);
        QCOMPARE(regex.ErrorOffset(), offset);
    }
};

QTEST_GUILESS_MAIN(TRegexTest)
#include "tst_regex.moc"
