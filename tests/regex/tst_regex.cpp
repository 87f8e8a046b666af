#include "engine/Regex.h"

#include <QTest>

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
