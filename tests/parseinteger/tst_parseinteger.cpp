/*
 * Checks ParseInteger against a table of texts, covering decimal and prefixed hexadecimal input,
 * signs, blanks and the 32-bit limits. Qt Test calls parse_data once to fill the table, then runs
 * parse for each row. A row pairs a text with whether it must parse and the expected number.
 */
#include "support/ParseInteger.h"

#include <QTest>

class TParseIntegerTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data()
    {
        // Column names and types must match the QFETCH calls in parse, since the lookup happens by
        // name at run time.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("value");
        QTest::newRow("decimal") << QByteArray("500") << true << 500;
        QTest::newRow("leading blanks") << QByteArray("   500") << true << 500;
        QTest::newRow("plus") << QByteArray("+500") << true << 500;
        QTest::newRow("minus") << QByteArray("-5") << true << -5;
        QTest::newRow("dollar hex") << QByteArray("$1F4") << true << 500;
        QTest::newRow("x hex") << QByteArray("x1f4") << true << 500;
        QTest::newRow("X hex") << QByteArray("X1F4") << true << 500;
        QTest::newRow("0x hex") << QByteArray("0x1F4") << true << 500;
        QTest::newRow("0X hex") << QByteArray("0X1f4") << true << 500;
        QTest::newRow("signed hex") << QByteArray("-$10") << true << -16;
        // Hex may fill all 32 bits: $FFFFFFFF is 4294967295, which less 2^32 gives -1.
        QTest::newRow("hex wraps to negative") << QByteArray("$FFFFFFFF") << true << -1;
        QTest::newRow("largest") << QByteArray("2147483647") << true << 2147483647;
        // Written as a subtraction because 2147483648 does not fit an int literal.
        QTest::newRow("smallest") << QByteArray("-2147483648") << true << -2147483647 - 1;
        // For rejected rows the 0 is a filler that parse does not compare.
        QTest::newRow("too large") << QByteArray("2147483648") << false << 0;
        QTest::newRow("hex too large") << QByteArray("$100000000") << false << 0;
        QTest::newRow("trailing blank") << QByteArray("500 ") << false << 0;
        QTest::newRow("trailing text") << QByteArray("500a") << false << 0;
        QTest::newRow("empty") << QByteArray() << false << 0;
        QTest::newRow("blanks only") << QByteArray("  ") << false << 0;
        QTest::newRow("sign only") << QByteArray("-") << false << 0;
        QTest::newRow("prefix only") << QByteArray("$") << false << 0;
        QTest::newRow("words") << QByteArray("five") << false << 0;
        QTest::newRow("exponent") << QByteArray("5e2") << false << 0;
        QTest::newRow("hex digits in decimal") << QByteArray("1F4") << false << 0;
        QTest::newRow("tab is no blank") << QByteArray("\t5") << false << 0;
    }

    void parse()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        QFETCH(int, value);
        const std::optional<std::int32_t> parsed = ParseInteger(text);
        // QCOMPARE returns from the function on a mismatch, so the dereference below is reached
        // only when a value exists.
        QCOMPARE(parsed.has_value(), valid);
        if (valid) QCOMPARE(*parsed, value);
    }
};

QTEST_GUILESS_MAIN(TParseIntegerTest)
#include "tst_parseinteger.moc"
