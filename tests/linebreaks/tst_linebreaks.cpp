#include "engine/LineBreaks.h"

#include <QTest>

namespace {

QByteArrayList Rows(QByteArrayView text)
{
    QByteArrayList rows;
    LineBreaks::SplitRows(text, [&](QByteArrayView row) { rows.append(row.toByteArray()); });
    return rows;
}

// Gives the text to a backwards scanner in blocks of `size` bytes, the last first: where
// what it finds lies in the text, 0 when it finds nothing.
template <class TScanner> qsizetype TakeInBlocks(TScanner scanner, QByteArrayView text, qsizetype size)
{
    for (qsizetype end = text.size(); end > 0;) {
        const qsizetype begin = std::max<qsizetype>(0, end - size);
        const qsizetype at = scanner.Take(text.sliced(begin, end - begin));
        if (at >= 0) return begin + at;
        end = begin;
    }
    return 0;
}

} // namespace

class TLineBreaksTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Both rules over the same texts. rows: the last n rows (LastRowsStart); breaks: what
    // follows the n-th paired break from the end; cut: up to the last row break of a piece
    // that more may follow (LastRowEnd); body: the text without its final paired break.
    void rules_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("n");
        QTest::addColumn<QByteArray>("rows");
        QTest::addColumn<QByteArray>("breaks");
        QTest::addColumn<QByteArray>("cut");
        QTest::addColumn<QByteArray>("body");
        const auto row = [](const char* name, const QByteArray& text, int n, const QByteArray& rows,
                            const QByteArray& breaks, const QByteArray& cut, const QByteArray& body) {
            QTest::newRow(name) << text << n << rows << breaks << cut << body;
        };
        // The final break ends a row but is itself a paired break.
        row("LF, terminated", "a\nb\nc\n", 1, "c\n", "", "a\nb\nc\n", "a\nb\nc");
        // An unterminated last row counts as a row, and has no break.
        row("LF, unterminated", "a\nb\nc", 1, "c", "c", "a\nb\n", "a\nb\nc");
        row("CR LF", "a\r\nb\r\n", 1, "b\r\n", "", "a\r\nb\r\n", "a\r\nb");
        row("lone CRs", "a\rb\rc", 2, "b\rc", "b\rc", "a\rb\r", "a\rb\rc");
        row("LF CR: two row breaks, one paired", "a\n\rb", 2, "\rb", "a\n\rb", "a\n\r", "a\n\rb");
        row("CR CR: two breaks either way", "a\r\rb", 2, "\rb", "\rb", "a\r\r", "a\r\rb");
        row("LF LF at the end", "a\n\n", 1, "\n", "", "a\n\n", "a\n");
        // A CR at the end of a piece may be the first half of CR LF.
        row("ends in CR", "a\nb\r", 1, "b\r", "", "a\n", "a\nb");
        row("ends in LF CR", "a\n\r", 1, "\r", "", "a\n", "a");
        row("CR LF twice in the middle", "a\r\n\r\nb", 2, "\r\nb", "\r\nb", "a\r\n\r\n", "a\r\n\r\nb");
        row("no break", "abc", 1, "abc", "abc", "", "abc");
        row("empty", "", 1, "", "", "", "");
        row("fewer than asked", "a\nb", 5, "a\nb", "a\nb", "a\n", "a\nb");
        // Longer rows are searched sixteen bytes at a time: breaks on and across lane edges.
        const QByteArray last = QByteArray(16, 'c') + "\n" + QByteArray(33, 'd');
        const QByteArray lanes = QByteArray(15, 'a') + "\r\n" + QByteArray(30, 'b') + "\r" + last;
        row("long rows, CR LF across a lane edge", lanes, 2, last, last, lanes.first(lanes.size() - 33),
            lanes);
        row("long rows, back past CR LF", lanes, 3, lanes.sliced(17), lanes.sliced(17),
            lanes.first(lanes.size() - 33), lanes);
        const QByteArray wide = QByteArray(47, 'e') + "\n" + QByteArray(47, 'f') + "\n";
        row("long rows, LF at lane ends", wide, 1, wide.sliced(48), "", wide, wide.chopped(1));
        const QByteArray bytes("a\0\n\xC3\xA9", 5);
        row("NUL and high bytes are plain bytes", bytes, 1, "\xC3\xA9", "\xC3\xA9", bytes.first(3), bytes);
    }

    void rules()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, n);
        QFETCH(QByteArray, rows);
        QFETCH(QByteArray, breaks);
        QFETCH(QByteArray, cut);
        QFETCH(QByteArray, body);

        // The rows hold every byte but the breaks, in order.
        QByteArray unbroken = text;
        unbroken.replace('\r', "").replace('\n', "");
        QCOMPARE(Rows(text).join(), unbroken);
        const qsizetype rowsStart = LineBreaks::LastRowsStart(text, n);
        QCOMPARE(text.mid(rowsStart), rows);
        QCOMPARE(Rows(rows), Rows(text).mid(std::max<qsizetype>(0, Rows(text).size() - n)));
        QCOMPARE(text.first(LineBreaks::LastRowEnd(text)), cut);
        QCOMPARE(text.first(LineBreaks::EndBeforeFinalPairedBreak(text)), body);

        // Read backwards in blocks of any size, a pair split between two blocks included.
        for (qsizetype size = 1; size <= std::max<qsizetype>(1, text.size()); ++size) {
            QCOMPARE(TakeInBlocks(LineBreaks::TRowStartsBackwards(n), text, size), rowsStart);
            QCOMPARE(text.mid(TakeInBlocks(LineBreaks::TPairedBreaksBackwards(n), text, size)), breaks);
        }
    }
};

QTEST_GUILESS_MAIN(TLineBreaksTest)
#include "tst_linebreaks.moc"
