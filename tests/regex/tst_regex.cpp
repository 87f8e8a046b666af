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
