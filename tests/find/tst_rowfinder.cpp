// The finder on its own, over a buffer: rows that grow or arrive while it searches are found
// once each, and it can be destroyed while it searches.
#include "engine/LogBuffer.h"
#include "engine/RowFinder.h"

#include <QTest>

#include <memory>

namespace {

constexpr int WaitMs = 30'000;

// The found rows' sequence numbers, as "0 2".
QByteArray FoundText(const TRowFinder& finder)
{
    QByteArrayList seqs;
    for (const std::uint64_t seq : finder.Found())
        seqs.append(QByteArray::number(seq));
    return seqs.join(' ');
}

} // namespace

class TRowFinderTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The source continues the last row (a line that arrived in pieces), each piece searched
    // as it comes, the second while the first is still searched; a row may arrive with it.
    void continuedRowCountsOnce_data()
    {
        QTest::addColumn<QByteArray>("pattern");
        QTest::addColumn<QByteArrayList>("pieces");
        QTest::addColumn<QByteArray>("arrives");
        QTest::addColumn<QByteArray>("found");
        QTest::newRow("still matching")
            << QByteArray("hit") << QByteArrayList{" more"} << QByteArray() << QByteArray("0 2");
        QTest::newRow("twice, while searched")
            << QByteArray("hit") << QByteArrayList{" a", " b"} << QByteArray() << QByteArray("0 2");
        QTest::newRow("and a row after it")
            << QByteArray("hit") << QByteArrayList{" more"} << QByteArray("hit 3") << QByteArray("0 2 3");
        QTest::newRow("out of a match")
            << QByteArray("hit \\d$") << QByteArrayList{" more"} << QByteArray() << QByteArray("0");
    }

    void continuedRowCountsOnce()
    {
        QFETCH(QByteArray, pattern);
        QFETCH(QByteArrayList, pieces);
        QFETCH(QByteArray, arrives);
        QFETCH(QByteArray, found);
        TLogBuffer buffer;
        for (const char* line : {"hit 0", "miss 1", "hit 2"})
            buffer.Append(QByteArray(line), 0);
        TRowFinder finder(buffer);
        QVERIFY(finder.SetPattern(pattern, true));
        QVERIFY(QTest::qWaitFor([&] { return !finder.Busy(); }, WaitMs));
        QCOMPARE(FoundText(finder), QByteArray("0 2"));
        const qsizetype last = buffer.RowCount() - 1;
        for (const QByteArray& piece : pieces) {
            buffer.ExtendLast(piece);
            if (!arrives.isEmpty()) buffer.Append(arrives, 0);
            finder.FindNewRows(last);
        }
        QVERIFY(QTest::qWaitFor([&] { return !finder.Busy(); }, WaitMs));
        QCOMPARE(FoundText(finder), found);
    }

    // Destroying the finder while it searches waits for its worker, at most a line.
    void destroyedWhileSearching()
    {
        TLogBuffer buffer;
        for (int i = 0; i < 20'000; ++i)
            buffer.Append(QByteArray(30, 'a') + 'b', 0);
        auto finder = std::make_unique<TRowFinder>(buffer);
        QVERIFY(finder->SetPattern("(a+)+$", true)); // seconds of work
        QVERIFY(finder->Busy());
        finder.reset();
    }
};

QTEST_GUILESS_MAIN(TRowFinderTest)
#include "tst_rowfinder.moc"
