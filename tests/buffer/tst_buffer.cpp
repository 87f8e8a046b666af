#include "engine/ArrivalClock.h"
#include "engine/LineAssembler.h"
#include "engine/LineBreaks.h"
#include "engine/LogBuffer.h"

#include <QTest>

#include <memory>

namespace {

QByteArrayList Split(const QByteArray& chunk)
{
    QByteArrayList lines;
    LineBreaks::SplitRows(chunk, [&](QByteArrayView line) { lines.append(line.toByteArray()); });
    return lines;
}

QByteArrayList VisibleTexts(const TLogBuffer& buffer)
{
    QByteArrayList texts;
    for (qsizetype d = 0; d < buffer.VisibleCount(); ++d)
        texts.append(buffer.AnsiText(buffer.VisibleRow(d)).toByteArray());
    return texts;
}

QByteArrayList Texts(const TLogBuffer& buffer)
{
    QByteArrayList texts;
    for (qsizetype row = 0; row < buffer.RowCount(); ++row)
        texts.append(buffer.AnsiText(row).toByteArray());
    return texts;
}

// Feeds chunks as the window does; a chunk starting with '!' is a warning.
QByteArrayList Assemble(const QByteArrayList& chunks, qsizetype keep)
{
    TLogBuffer buffer;
    TLineAssembler lines;
    TArrivalClock clock;
    clock.Begin();
    for (const QByteArray& chunk : chunks) {
        if (chunk.startsWith('!'))
            lines.AddWarning(buffer, chunk, clock);
        else
            lines.AddText(buffer, chunk, keep, clock);
        if (keep > 0 && buffer.RowCount() > keep) buffer.DeleteFront(buffer.RowCount() - keep);
    }
    return Texts(buffer);
}

void Fill(TLogBuffer& buffer, int count, const char* prefix = "line ")
{
    for (int i = 0; i < count; ++i)
        buffer.Append(QByteArray(prefix + QByteArray::number(i)), 0);
}

} // namespace

class TBufferTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void splitting_data()
    {
        QTest::addColumn<QByteArray>("chunk");
        QTest::addColumn<QByteArrayList>("lines");
        QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << QByteArrayList{"a", "b"};
        QTest::newRow("LF, unterminated") << QByteArray("a\nb") << QByteArrayList{"a", "b"};
        QTest::newRow("lone CR") << QByteArray("a\rb") << QByteArrayList{"a", "b"};
        QTest::newRow("LF CR is two breaks") << QByteArray("a\n\rb") << QByteArrayList{"a", "", "b"};
        QTest::newRow("only CR LF") << QByteArray("\r\n") << QByteArrayList{""};
        QTest::newRow("trailing empty line") << QByteArray("a\r\n\r\n") << QByteArrayList{"a", ""};
        QTest::newRow("NUL is a byte like any other")
            << QByteArray("a\0b\nc", 5) << QByteArrayList{QByteArray("a\0b", 3), "c"};
        QTest::newRow("NUL first") << QByteArray("\0a", 2) << QByteArrayList{QByteArray("\0a", 2)};
        QTest::newRow("empty") << QByteArray() << QByteArrayList{};
        QTest::newRow("CR LF split: second half") << QByteArray("\nb\n") << QByteArrayList{"", "b"};
        QTest::newRow("tabs and control bytes stay")
            << QByteArray("a\tb\x01\x0b\x0c") << QByteArrayList{"a\tb\x01\x0b\x0c"};
        QTest::newRow("high bytes") << QByteArray("\xC3\xA9t\xC3\xA9\n")
                                    << QByteArrayList{"\xC3\xA9t\xC3\xA9"};
    }

    void splitting()
    {
        QFETCH(QByteArray, chunk);
        QFETCH(QByteArrayList, lines);
        QCOMPARE(Split(chunk), lines);
        for (qsizetype n = 1; n <= lines.size() + 1; ++n)
            QCOMPARE(Split(chunk.mid(LineBreaks::LastRowsStart(chunk, n))),
                     lines.mid(std::max<qsizetype>(0, lines.size() - n)));
    }

    // Lines that cross chunk boundaries, as the reader delivers them ('!' marks a warning).
    void chunkBoundaries_data()
    {
        QTest::addColumn<QByteArrayList>("chunks");
        QTest::addColumn<QByteArrayList>("rows");
        QTest::newRow("line in three pieces")
            << QByteArrayList{"one ", "two ", "three\nnext\n"} << QByteArrayList{"one two three", "next"};
        QTest::newRow("break ends the open row")
            << QByteArrayList{"a", "\n", "b\n"} << QByteArrayList{"a", "b"};
        QTest::newRow("CR | LF") << QByteArrayList{"a\r", "\nb\n"} << QByteArrayList{"a", "b"};
        QTest::newRow("CR | CR LF") << QByteArrayList{"a\r", "\r\nb\n"} << QByteArrayList{"a", "", "b"};
        QTest::newRow("CR | LF alone") << QByteArrayList{"a\r", "\n"} << QByteArrayList{"a"};
        QTest::newRow("LF | CR is two breaks")
            << QByteArrayList{"a\n", "\rb"} << QByteArrayList{"a", "", "b"};
        QTest::newRow("LF after a line break is an empty line")
            << QByteArrayList{"a\n", "\nb"} << QByteArrayList{"a", "", "b"};
        QTest::newRow("warning between two pieces")
            << QByteArrayList{"half", "!WARNING", "rest\n"} << QByteArrayList{"half", "!WARNING", "rest"};
        QTest::newRow("warning forgets a CR")
            << QByteArrayList{"a\r", "!W", "\nb"} << QByteArrayList{"a", "!W", "", "b"};
        QTest::newRow("split UTF-8 joins in the row")
            << QByteArrayList{"caf", "\xC3\xA9\n"} << QByteArrayList{"caf\xC3\xA9"};
        QTest::newRow("NUL inside a continued row")
            << QByteArrayList{QByteArray("a\0", 2), QByteArray("\0b\n", 3)}
            << QByteArrayList{QByteArray("a\0\0b", 4)};
    }

    void chunkBoundaries()
    {
        QFETCH(QByteArrayList, chunks);
        QFETCH(QByteArrayList, rows);
        QCOMPARE(Assemble(chunks, 0), rows);
    }

    void continuedRowKeepsItsStampAndLosesItsColour()
    {
        TLogBuffer buffer;
        QList<TLogBuffer::TChange> changes;
        buffer.OnChanged = [&](const TLogBuffer::TChange& change) { changes.append(change); };
        TLineAssembler lines;
        TArrivalClock clock;
        clock.Begin();
        const QByteArray big(TTextArena::BlockBytes, 'x'); // the continued text outgrows its block
        lines.AddText(buffer, "first", 0, clock);
        buffer.SetColor(0, Colors::clRed);
        const TDateTime stamp = buffer.Line(0).Timestamp;
        // Stamps count milliseconds: the next row's must be later.
        QVERIFY(QTest::qWaitFor(
            [&] {
                clock.Begin();
                return clock.Now() > stamp;
            },
            1000));
        changes.clear();
        TLineAssembler::TResult result;
        {
            TBufferUpdate update(buffer);
            result = lines.AddText(buffer, big + "\nnext", 0, clock);
        }
        QCOMPARE(result.FirstRow, 0);
        QCOMPARE(result.Lines, 2); // one continued, one appended
        QCOMPARE(buffer.AnsiText(0), QByteArrayView(QByteArray("first" + big)));
        QCOMPARE(buffer.Line(0).Timestamp, stamp);
        QCOMPARE(buffer.Line(0).Color, Colors::clNone);
        QVERIFY(buffer.Line(1).Timestamp > stamp);
        QCOMPARE(changes.last().FirstChangedSeq, buffer.SeqOf(0)); // the view measures it again
        // The clock is read every few rows of a long chunk: every row gets a stamp, in order.
        lines.AddText(buffer, QByteArray("\n") + QByteArray("row\n").repeated(300), 0, clock);
        for (qsizetype row = 2; row < buffer.RowCount(); ++row)
            QVERIFY(buffer.Line(row).Timestamp >= std::max(stamp, buffer.Line(row - 1).Timestamp));
        // The open row went with the buffer: the next piece starts a row of its own.
        buffer.Clear();
        lines.AddText(buffer, " more\n", 0, clock);
        QCOMPARE(Texts(buffer), QByteArrayList{" more"});
    }

    // Lines that trimming would delete at once are never built: the rows are those that
    // building every line and trimming afterwards gives.
    void keepingOnlyTheLastLines_data()
    {
        QTest::addColumn<QByteArrayList>("chunks");
        QTest::addColumn<int>("keep");
        QTest::newRow("fewer than kept") << QByteArrayList{"a\nb\n"} << 3;
        QTest::newRow("exactly kept") << QByteArrayList{"a\nb\nc\n"} << 3;
        QTest::newRow("more than kept") << QByteArrayList{"a\nb\nc\nd\ne"} << 2;
        QTest::newRow("open row and exactly kept new rows")
            << QByteArrayList{"x\nopen", " more\nb\nc\n"} << 2;
        QTest::newRow("open row continued, fewer new rows") << QByteArrayList{"x\nopen", " more\nb\n"} << 3;
        QTest::newRow("CR at the end before many lines") << QByteArrayList{"a\r", "\nb\nc\nd\n"} << 2;
        QTest::newRow("many empty lines") << QByteArrayList{QByteArray(1000, '\n') + "end"} << 4;
    }

    void keepingOnlyTheLastLines()
    {
        QFETCH(QByteArrayList, chunks);
        QFETCH(int, keep);
        QByteArrayList all = Assemble(chunks, 0);
        if (all.size() > keep) all = all.mid(all.size() - keep);
        QCOMPARE(Assemble(chunks, keep), all);
    }

    void appendDeleteAndText()
    {
        TLogBuffer buffer;
        // Lines larger than a block, and many small ones, so that blocks are freed.
        const QByteArray big(TTextArena::BlockBytes + 10, 'B');
        Fill(buffer, 5000);
        buffer.Append(big, 0);
        Fill(buffer, 5000, "tail ");
        QCOMPARE(buffer.RowCount(), 10001);
        buffer.DeleteFront(5000);
        QCOMPARE(buffer.AnsiText(0), QByteArrayView(big));
        QCOMPARE(buffer.Text(1), QStringLiteral("tail 0"));
        buffer.DeleteFront(1);
        QVERIFY(buffer.TextBytes() <= 2 * TTextArena::BlockBytes);
        QCOMPARE(buffer.AnsiText(4999), QByteArrayView("tail 4999"));
        QCOMPARE(buffer.SeqOf(0), 5001u);
        QCOMPARE(buffer.RowOfSeq(5001), 0);
        QCOMPARE(buffer.RowOfSeq(5000), -1);
        buffer.Clear();
        QCOMPARE(buffer.RowCount(), 0);
        QCOMPARE(buffer.VisibleCount(), 0);
        buffer.Append("after clear", 0);
        QCOMPARE(buffer.Text(0), QStringLiteral("after clear"));
    }

    // A line that never breaks arrives piece by piece, as the reader delivers it: its rows
    // still stop at MaxRowBytes, and what the buffer holds for it stays within a quarter
    // above its bytes at every piece (a row that moved leaves no copy behind).
    void hugeLineCostsAtMostAQuarterMore_data()
    {
        QTest::addColumn<int>("piece");
        QTest::addColumn<int>("fill");
        QTest::newRow("NUL hole in the reader's pieces") << (2 << 20) << 0;
        QTest::newRow("uneven pieces") << (3 << 20) + 7 << int('x');
        QTest::newRow("small pieces") << (64 << 10) << int('x');
    }

    void hugeLineCostsAtMostAQuarterMore()
    {
        QFETCH(int, piece);
        QFETCH(int, fill);
        const qsizetype total = TLineAssembler::MaxRowBytes + (9 << 20); // one full row and one growing
        const QByteArray bytes(piece, char(fill));
        TLogBuffer buffer;
        TLineAssembler lines;
        TArrivalClock clock;
        clock.Begin();
        lines.AddText(buffer, "before\n", 0, clock); // the line starts in a shared block
        std::shared_ptr<const void> held;
        QByteArrayView early;
        qsizetype fed = 0;
        while (fed < total) {
            const qsizetype n = std::min<qsizetype>(piece, total - fed);
            lines.AddText(buffer, QByteArrayView(bytes).first(n), 0, clock);
            fed += n;
            // The rows before the line share one small block; the rest is the line's.
            const std::uint64_t allowed = std::uint64_t(fed + fed / 4) + TTextArena::BlockBytes + 64;
            if (buffer.TextBytes() > allowed)
                QFAIL(qPrintable(QStringLiteral("%1 bytes held for %2").arg(buffer.TextBytes()).arg(fed)));
            // A reader that retained the text before the row moved still reads it.
            if (held == nullptr && fed >= 4 * piece) {
                held = buffer.RetainText();
                early = buffer.AnsiText(buffer.RowCount() - 1);
            }
        }
        QVERIFY(held != nullptr);
        QCOMPARE(early.front(), char(fill));
        QCOMPARE(early.back(), char(fill));
        held.reset();

        qsizetype sum = 0;
        for (qsizetype row = 1; row < buffer.RowCount(); ++row) {
            const QByteArrayView text = buffer.AnsiText(row);
            QVERIFY(text.size() <= TLineAssembler::MaxRowBytes);
            if (row < buffer.RowCount() - 1) QVERIFY(text.size() > TLineAssembler::MaxRowBytes - piece);
            QCOMPARE(text.front(), char(fill));
            QCOMPARE(text.back(), char(fill));
            sum += text.size();
        }
        QCOMPARE(sum, total);
        QCOMPARE(buffer.RowCount(), 1 + 2);
    }

    void visibleIndexFollowsHidingTrimmingAndAppends()
    {
        TLogBuffer buffer;
        Fill(buffer, 10);
        for (int row : {1, 3, 4, 8})
            buffer.SetVisible(row, false);
        QCOMPARE(buffer.VisibleCount(), 6);
        QCOMPARE(VisibleTexts(buffer),
                 (QByteArrayList{"line 0", "line 2", "line 5", "line 6", "line 7", "line 9"}));
        QCOMPARE(buffer.DisplayIndexOf(5), 2);
        QCOMPARE(buffer.DisplayIndexOf(4), -1);
        QCOMPARE(buffer.DisplayIndexAtOrAfter(3), 2);

        buffer.DeleteFront(3); // line 0, 1 and 2 go
        buffer.Append("new", 0);
        buffer.SetVisible(0, true); // line 3 again
        QCOMPARE(VisibleTexts(buffer),
                 (QByteArrayList{"line 3", "line 5", "line 6", "line 7", "line 9", "new"}));
        QCOMPARE(buffer.VisibleCount(), 6);
        for (qsizetype row = 0; row < buffer.RowCount(); ++row)
            buffer.SetVisible(row, true);
        QCOMPARE(buffer.VisibleCount(), buffer.RowCount());
        QCOMPARE(buffer.VisibleRow(3), 3);
    }

    // A snapshot of the texts, taken across pages of rows, reads the texts as they were whatever
    // the buffer does afterwards: trimming across pages, appending, growing the last row,
    // emptying. An installed display index serves the rows as the flags say.
    void textSnapshotAndInstalledIndex()
    {
        TLogBuffer buffer;
        constexpr int Rows = 3 * 4096 + 100;
        Fill(buffer, Rows);
        buffer.DeleteFront(4000);
        const TLogBuffer::TTextSnapshot snapshot = buffer.SnapshotText(100);
        QCOMPARE(snapshot.Count(), Rows - 4000 - 100);
        Fill(buffer, 5000, "more ");
        buffer.DeleteFront(6000);
        buffer.ExtendLast(" grown");
        buffer.Clear();
        // In two parts, as two workers read it, the second starting inside a page.
        std::vector<QByteArrayView> views;
        snapshot.AppendViews(0, 5000, views);
        snapshot.AppendViews(5000, snapshot.Count(), views);
        QCOMPARE(qsizetype(views.size()), qsizetype(Rows - 4100));
        for (std::size_t i = 0; i < views.size(); ++i)
            QCOMPARE(views[i], QByteArrayView("line " + QByteArray::number(4100 + int(i))));

        // A re-filter's flags, made for rows whose first lies inside a page, installed after
        // rows were trimmed across a page boundary and others added (held hidden, or shown).
        Fill(buffer, Rows);
        buffer.DeleteFront(5000);
        TLogBuffer::TVisibility visibility = buffer.NewVisibility(0);
        const qsizetype judged = buffer.RowCount();
        visibility.Fill([](qsizetype i) { return i % 3 == 0; });
        buffer.SetSelected(4000, true); // hidden by the result: deselected
        buffer.SetSelected(4002, true); // shown by it: stays
        constexpr qsizetype Trimmed = 3200;
        buffer.DeleteFront(Trimmed);
        Fill(buffer, 12, "added ");
        buffer.SetRowsVisible(buffer.RowCount() - 12, 10, false);
        buffer.SetVisibility(std::move(visibility));
        const auto expected = [&](qsizetype row) {
            return row < judged - Trimmed ? (row + Trimmed) % 3 == 0 : row >= buffer.RowCount() - 2;
        };
        qsizetype shown = 0;
        for (qsizetype row = 0; row < buffer.RowCount(); ++row) {
            QCOMPARE(buffer.IsVisible(row), expected(row));
            if (expected(row)) QCOMPARE(buffer.VisibleRow(shown++), row);
        }
        QCOMPARE(buffer.VisibleCount(), shown);
        QCOMPARE(buffer.SelectedCount(), 1);
        QVERIFY(buffer.IsSelected(4002 - Trimmed));
        QCOMPARE(buffer.DisplayIndexOf(buffer.RowCount() - 1), buffer.VisibleCount() - 1);
        QCOMPARE(buffer.DisplayIndexOf(1), 0); // row 1 is i 3201, a multiple of 3
    }

    // A merged view's rows share their sources' text: the same bytes, which stay readable
    // while the view keeps a row, whatever the source does after; a row its source continued
    // is shared again, and a snapshot taken before keeps reading what it saw.
    void sharedRowsKeepTheirSourcesText()
    {
        auto first = std::make_unique<TLogBuffer>();
        TLogBuffer second;
        TLogBuffer merged;
        first->Append("a0", 1);
        second.Append("b0", 2);
        first->Append("a1 open", 3);
        merged.AppendShared(*first, 0, 0);
        merged.AppendShared(second, 0, 1);
        merged.AppendShared(*first, 1, 0);
        second.Append("b1", 4);
        merged.AppendShared(second, 1, 1);
        QCOMPARE(Texts(merged), (QByteArrayList{"a0", "b0", "a1 open", "b1"}));
        QCOMPARE(merged.AnsiText(0).data(), first->AnsiText(0).data()); // not a copy
        QCOMPARE(merged.Line(3).Timestamp, 4.0);
        QCOMPARE(merged.Line(3).Source, 1);
        QCOMPARE(merged.TextBytes(), std::uint64_t(3 + 3 + 8 + 3));

        // Continued in place, then past its block (the text moves), with a snapshot held.
        const TLogBuffer::TTextSnapshot before = merged.SnapshotText(0);
        first->ExtendLast(" grown");
        merged.ShareText(2, *first, 1);
        QCOMPARE(merged.AnsiText(2), QByteArrayView("a1 open grown"));
        const QByteArray big(TTextArena::BlockBytes, 'x');
        first->ExtendLast(big);
        merged.ShareText(2, *first, 1);
        QCOMPARE(merged.AnsiText(2), QByteArrayView("a1 open grown" + big));
        QCOMPARE(merged.TextBytes(), std::uint64_t(3 + 3 + 13 + big.size() + 1 + 3));
        std::vector<QByteArrayView> seen;
        before.AppendViews(0, before.Count(), seen);
        QCOMPARE(seen[2], QByteArrayView("a1 open"));

        // The sources let go (one trims, one goes): the view's rows still read.
        second.DeleteFront(1);
        first.reset();
        QCOMPARE(Texts(merged).mid(0, 2), (QByteArrayList{"a0", "b0"}));
        QCOMPARE(merged.AnsiText(3), QByteArrayView("b1"));
        merged.DeleteFront(3);
        QCOMPARE(Texts(merged), QByteArrayList{"b1"});
        QCOMPARE(merged.TextBytes(), std::uint64_t(3));
        merged.DeleteFront(1);
        QCOMPARE(merged.TextBytes(), std::uint64_t(0));
    }

    void selectionCountsAndHiddenRowsDeselect()
    {
        TLogBuffer buffer;
        Fill(buffer, 6);
        for (int row : {0, 2, 4})
            buffer.SetSelected(row, true);
        QCOMPARE(buffer.SelectedCount(), 3);
        buffer.SetVisible(2, false);
        QVERIFY(!buffer.IsSelected(2));
        buffer.SetSelected(2, true); // hidden rows cannot be selected
        QCOMPARE(buffer.SelectedCount(), 2);
        buffer.DeleteFront(1);
        QCOMPARE(buffer.SelectedCount(), 1);
        buffer.ClearSelection();
        QCOMPARE(buffer.SelectedCount(), 0);
    }

    void changesReachTheListenerOncePerUpdate()
    {
        TLogBuffer buffer;
        QList<TLogBuffer::TChange> changes;
        buffer.OnChanged = [&](const TLogBuffer::TChange& change) { changes.append(change); };
        {
            TBufferUpdate outer(buffer);
            {
                TBufferUpdate inner(buffer);
                Fill(buffer, 5);
            }
            buffer.DeleteFront(2);
            buffer.SetVisible(0, false);
            QVERIFY(changes.isEmpty());
        }
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes[0].Appended, 5);
        QCOMPARE(changes[0].RemovedFront, 2);
        QVERIFY(changes[0].VisibilityChanged);
        buffer.Clear();
        QCOMPARE(changes.size(), 2);
        QVERIFY(changes[1].Reset);
    }

    void arrivalClockStampsInMillisecondsAndNeverGoesBack()
    {
        TArrivalClock clock;
        const qint64 before = DateTime::LocalMsecsNow();
        clock.Begin();
        TDateTime previous = 0;
        for (int i = 0; i < 20000; ++i) {
            const TDateTime now = clock.Now();
            QVERIFY(now >= previous);
            previous = now;
        }
        const qint64 after = DateTime::LocalMsecsNow();
        const qint64 stamped = DateTime::ToLocalMsecs(previous);
        QVERIFY2(stamped >= before && stamped <= after, "stamp outside the wall-clock interval");
    }
};

QTEST_GUILESS_MAIN(TBufferTest)
#include "tst_buffer.moc"
