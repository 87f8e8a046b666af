/*
 * Tests the accessible table that a log view offers to screen readers: its headers, cells,
 * selection, geometry and row change events. Tests that need lines in a view mostly build a
 * fixture, change its buffer directly and then ask Qt's accessibility interface what a reader
 * would now see. Two numberings run through the checks: buffer rows count hidden lines too, while
 * the table's display rows skip them. Children of the table are numbered row by row with the
 * headers first, so a cell sits at (display row + 1) * columns + column. The row event tests need
 * no view, because they feed buffer changes straight into the function that turns them into table
 * events.
 */
#include "support/CodePage.h"
#include "support/DateTime.h"
#include "support/DateTimeFormat.h"
#include "ui/LogView.h"
#include "ui/LogViewAccessible.h"

#include <QAccessible>
#include <QHeaderView>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <functional>

using TBufferAction = std::function<void(TLogBuffer&)>;
// Lets a buffer action be a column of test data, which stores its values through Qt's meta type
// system.
Q_DECLARE_METATYPE(TBufferAction)

namespace {

// The 42 milliseconds produce the fixed ":042" at the end of the expected stamps. Seconds start at
// 0, so line numbers up to 59 stay within the minute 14:07 that StampText writes literally.
const QDateTime BaseTime(QDate(2024, 3, 5), QTime(14, 7, 0, 42));

// The timestamp column of the line appended with `second` seconds after BaseTime.
QString StampText(int second)
{
    // Pads the seconds to two digits: 2 gives "05.03. 14:07:02:042".
    return QStringLiteral("05.03. 14:07:%1:042").arg(second, 2, 10, QLatin1Char('0'));
}

// A log view with lines one second apart and English timestamp names.
class TViewFixture final
{
public:
    // Attaches the buffer before the lines are added, so the view is already connected while they
    // arrive. The English format settings keep the expected stamps independent of the machine's
    // locale.
    explicit TViewFixture(const QStringList& lines)
    {
        FView.SetBuffer(&FRows);
        FView.SetFormatSettings(EnglishFormatSettings());
        FView.resize(600, 300);
        Append(lines);
    }

    TLogView& View() { return FView; }
    TLogBuffer& Buffer() { return FRows; }
    // The interface belongs to Qt's accessibility cache, so callers must not delete it. The log
    // view's factory has to be installed before the first call, which initTestCase takes care of.
    QAccessibleInterface* Table() { return QAccessible::queryAccessibleInterface(&FView); }

    void Append(const QStringList& lines)
    {
        for (const QString& line : lines) {
            // First sequence number plus row count numbers the line about to be added. In a new
            // buffer the third line gets 0 + 2, so its time is BaseTime plus 2 seconds and its
            // stamp equals StampText(2).
            const qint64 second = qint64(Buffer().FirstSeq()) + Buffer().RowCount();
            Buffer().Append(CodePage::ToAnsi(line), DateTime::FromQDateTime(BaseTime.addSecs(second)));
        }
    }

private:
    // Members are destroyed in reverse order of declaration. Swapping these two would destroy the
    // buffer while the view still holds its address.
    TLogBuffer FRows; // outlives the view that shows it
    TLogView FView;
};

// Turns an event into short text so that a whole sequence can be compared as a string list and a
// mismatch is readable. Both ends of a range are inclusive: "inserted 4-5" means two rows. A reset
// carries no range.
QString Describe(const TLogViewRowsEvent& event)
{
    const QString range = QStringLiteral(" %1-%2").arg(event.FirstRow).arg(event.LastRow);
    switch (event.Type) {
    case QAccessibleTableModelChangeEvent::ModelReset:
        return QStringLiteral("reset");
    case QAccessibleTableModelChangeEvent::RowsInserted:
        return QStringLiteral("inserted") + range;
    case QAccessibleTableModelChangeEvent::RowsRemoved:
        return QStringLiteral("removed") + range;
    // No expected list contains "other", so an event of an unforeseen type makes its test fail.
    default:
        return QStringLiteral("other");
    }
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per table row. The tests build their own buffers and views,
// so they do not depend on one another's order, only on initTestCase having run first.
class TLogViewAccessibleTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        InstallLogViewAccessibility();
        InstallLogViewAccessibility(); // a second call must not add a second factory
    }

    // Fixes the basic layout: children 0 and 1 are the two column headers, so for them the child
    // index equals the column. Headers are compared by pointer, which means that child() and
    // columnHeaderCells() must hand out the same object.
    void tableShape()
    {
        TViewFixture fixture({QStringLiteral("alpha")});
        QAccessibleInterface* table = fixture.Table();
        QVERIFY(table);
        QCOMPARE(table->role(), QAccessible::Table);
        QCOMPARE(table->text(QAccessible::Name), QStringLiteral("Log"));
        QAccessibleTableInterface* tableInterface = table->tableInterface();
        QVERIFY(tableInterface);
        QCOMPARE(tableInterface->columnCount(), 2);
        QCOMPARE(tableInterface->columnDescription(0), QStringLiteral("Line"));
        QCOMPARE(tableInterface->columnDescription(1), QStringLiteral("Timestamp"));
        QVERIFY(table->state().multiSelectable);

        for (int column = 0; column < 2; ++column) {
            QAccessibleInterface* header = table->child(column);
            QVERIFY(header);
            QCOMPARE(header->role(), QAccessible::ColumnHeader);
            QCOMPARE(header->text(QAccessible::Name), tableInterface->columnDescription(column));
            QCOMPARE(header->parent(), table);
            QCOMPARE(table->indexOfChild(header), column);
            QAccessibleInterface* cell = tableInterface->cellAt(0, column);
            QCOMPARE(cell->role(), QAccessible::Cell);
            QCOMPARE(cell->tableCellInterface()->columnHeaderCells(), QList<QAccessibleInterface*>{header});
        }
    }

    void cells_data()
    {
        QTest::addColumn<QList<int>>("hidden");
        QTest::addColumn<QList<int>>("shownRows"); // buffer rows in display order
        QTest::newRow("all shown") << QList<int>{} << QList<int>{0, 1, 2, 3};
        QTest::newRow("first hidden") << QList<int>{0} << QList<int>{1, 2, 3};
        QTest::newRow("middle hidden") << QList<int>{1, 2} << QList<int>{0, 3};
        // With no line shown, the two headers remain as children, so childCount is (0 + 1) * 2 =
        // 2.
        QTest::newRow("all hidden") << QList<int>{0, 1, 2, 3} << QList<int>{};
    }

    void cells()
    {
        QFETCH(QList<int>, hidden);
        QFETCH(QList<int>, shownRows);
        // The third line has characters outside ASCII, so its text must survive the way through
        // the buffer's ANSI bytes and back.
        const QStringList lines{QStringLiteral("alpha"), QStringLiteral("beta"),
                                QStringLiteral("gamma \u00fc\u00df"), QStringLiteral("delta")};
        TViewFixture fixture(lines);
        for (const int row : hidden)
            fixture.Buffer().SetVisible(row, false);
        QAccessibleInterface* table = fixture.Table();
        QAccessibleTableInterface* tableInterface = table->tableInterface();

        QCOMPARE(tableInterface->rowCount(), int(shownRows.size()));
        QCOMPARE(table->childCount(), int(shownRows.size() + 1) * 2);
        for (int display = 0; display < shownRows.size(); ++display) {
            const int row = shownRows[display];
            for (int column = 0; column < 2; ++column) {
                QAccessibleInterface* cell = tableInterface->cellAt(display, column);
                QVERIFY(cell);
                QVERIFY(cell->isValid());
                // The stamp depends on the buffer row, not the display row, since hiding a line
                // does not change the time of the others.
                QCOMPARE(cell->text(QAccessible::Name), column == 0 ? lines[row] : StampText(row));
                QCOMPARE(cell->tableCellInterface()->rowIndex(), display);
                QCOMPARE(cell->tableCellInterface()->columnIndex(), column);
                QCOMPARE(cell->tableCellInterface()->table(), table);
                QCOMPARE(cell->parent(), table);
                // The added 1 skips the header row. With two lines shown, the last cell has
                // display row 1 and column 1, giving (1 + 1) * 2 + 1 = 5, the last of six
                // children.
                const int index = (display + 1) * 2 + column;
                QCOMPARE(table->child(index), cell);
                QCOMPARE(table->indexOfChild(cell), index);
            }
        }
        // One past the end in rows, columns and children must give null. When all lines are
        // hidden, the first check asks for row 0.
        QVERIFY(!tableInterface->cellAt(int(shownRows.size()), 0));
        QVERIFY(!tableInterface->cellAt(0, 2));
        QVERIFY(!table->child(table->childCount()));
    }

    // A cell keeps its line through appends, trimming and filtering, and keeps its id.
    void cellFollowsItsLine()
    {
        TViewFixture fixture({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        QAccessibleInterface* table = fixture.Table();
        QAccessibleTableInterface* tableInterface = table->tableInterface();
        QAccessibleInterface* cell = tableInterface->cellAt(2, 0);
        // Screen readers refer to a cell by this id, so it has to stay the same while the line
        // moves to another row.
        const QAccessible::Id id = QAccessible::uniqueId(cell);
        QCOMPARE(tableInterface->cellAt(2, 0), cell);

        fixture.Append({QStringLiteral("d"), QStringLiteral("e")});
        QCOMPARE(tableInterface->cellAt(2, 0), cell);

        // Removes "a" and "b", so "c" moves from row 2 to row 0. The kept cell is asked first,
        // before the table is, to show that it works out its row itself.
        fixture.Buffer().DeleteFront(2);
        QCOMPARE(cell->tableCellInterface()->rowIndex(), 0);
        QCOMPARE(tableInterface->cellAt(0, 0), cell);
        QCOMPARE(QAccessible::uniqueId(tableInterface->cellAt(0, 0)), id);
        QCOMPARE(cell->text(QAccessible::Name), QStringLiteral("c"));

        // Row 0 is now "c". Hiding it makes the cell invalid but must not discard it: the same
        // object has to come back once the line is shown again, even though the table was queried
        // in between.
        fixture.Buffer().SetVisible(0, false);
        QVERIFY(!cell->isValid());
        QCOMPARE(table->indexOfChild(cell), -1);
        QCOMPARE(tableInterface->cellAt(0, 0)->text(QAccessible::Name), QStringLiteral("d"));

        fixture.Buffer().SetVisible(0, true);
        QVERIFY(cell->isValid());
        QCOMPARE(tableInterface->cellAt(0, 0), cell);
    }

    void cellOfDeletedLine_data()
    {
        QTest::addColumn<int>("deleted");
        QTest::addColumn<QString>("firstAfter");
        QTest::newRow("trimmed") << 1 << QStringLiteral("b");
        // Deleting all three lines leaves "d", appended afterwards, as the first one.
        QTest::newRow("all deleted") << 3 << QStringLiteral("d");
    }

    // Unlike a hidden line, a deleted one does not come back, so its cell must stay invalid and
    // answer with empty values.
    void cellOfDeletedLine()
    {
        QFETCH(int, deleted);
        QFETCH(QString, firstAfter);
        TViewFixture fixture({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        QAccessibleTableInterface* tableInterface = fixture.Table()->tableInterface();
        QAccessibleInterface* old = tableInterface->cellAt(0, 1);
        // Read while the cell is still alive, because later on the pointer may no longer be used.
        const QAccessible::Id oldId = QAccessible::uniqueId(old);

        fixture.Buffer().DeleteFront(deleted);
        // Guarantees that row 0 exists again even after deleting everything. The old cell must not
        // take over the new line that now has its former row number.
        fixture.Append({QStringLiteral("d")});
        QVERIFY(!old->isValid());
        QVERIFY(old->state().invalid);
        QCOMPARE(old->text(QAccessible::Name), QString());
        QCOMPARE(old->tableCellInterface()->rowIndex(), -1);
        QVERIFY(old->rect().isEmpty());

        // Asking the table again may delete the old cell: it is not touched from here on.
        QAccessibleInterface* first = tableInterface->cellAt(0, 0);
        QVERIFY(first->isValid());
        QCOMPARE(first->text(QAccessible::Name), firstAfter);
        // The old cell left Qt's cache; its id may have gone to the new cell.
        QAccessibleInterface* byOldId = QAccessible::accessibleInterface(oldId);
        QVERIFY(!byOldId || byOldId == first);
    }

    // Selection is stored by buffer row but asked for by display row. With buffer row 1 hidden,
    // display rows 0 to 3 stand for buffer rows 0, 2, 3 and 4, so the selected buffer rows 2 and 4
    // appear as 1 and 3.
    void selection()
    {
        TViewFixture fixture({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                              QStringLiteral("d"), QStringLiteral("e")});
        TLogBuffer& buffer = fixture.Buffer();
        buffer.SetVisible(1, false); // display order: a c d e
        buffer.SetSelected(2, true);
        buffer.SetSelected(4, true);
        QAccessibleTableInterface* tableInterface = fixture.Table()->tableInterface();

        QCOMPARE(tableInterface->selectedRowCount(), 2);
        QCOMPARE(tableInterface->selectedRows(), (QList<int>{1, 3}));
        QVERIFY(tableInterface->isRowSelected(1));
        QVERIFY(!tableInterface->isRowSelected(0));
        // Two selected rows of two columns each.
        QCOMPARE(tableInterface->selectedCellCount(), 4);
        QStringList selectedTexts;
        for (QAccessibleInterface* cell : tableInterface->selectedCells())
            if (cell->tableCellInterface()->columnIndex() == 0)
                selectedTexts.append(cell->text(QAccessible::Name));
        QCOMPARE(selectedTexts, (QStringList{QStringLiteral("c"), QStringLiteral("e")}));
        QAccessibleInterface* cell = tableInterface->cellAt(1, 1);
        QVERIFY(cell->tableCellInterface()->isSelected());
        QVERIFY(cell->state().selected);
        QVERIFY(!tableInterface->cellAt(0, 1)->state().selected);

        QSignalSpy changed(&fixture.View(), &TLogView::SelectionChanged);
        QVERIFY(tableInterface->selectRow(0));
        QVERIFY(buffer.IsSelected(0));
        // Display row 1 is buffer row 2, which the next check looks at.
        QVERIFY(tableInterface->unselectRow(1));
        QVERIFY(!buffer.IsSelected(2));
        QCOMPARE(changed.count(), 2);
        // 4 is a valid buffer row but lies past the last display row, 3, so this also catches a
        // mix-up of the two numberings.
        QVERIFY(!tableInterface->selectRow(4));
        QVERIFY(!tableInterface->selectRow(-1));
        // Buffer rows 0 and 4 remain. A selectRow that replaced the selection instead of adding to
        // it would leave just one.
        QCOMPARE(buffer.SelectedCount(), 2);
    }

    void cellRects_data()
    {
        QTest::addColumn<int>("scroll");
        QTest::addColumn<int>("display");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("top"); // in the viewport
        QTest::addColumn<bool>("offscreen");
        const int height = TLogView::DefaultRowHeight;
        QTest::newRow("first line") << 0 << 0 << 0 << 0 << false;
        QTest::newRow("timestamp of the third line") << 0 << 2 << 1 << 2 * height << false;
        // The expected top is display row times row height minus the scroll position: 3 rows less
        // 2 rows is one row height. The case below gives 0 less 2, a negative top above the
        // viewport.
        QTest::newRow("scrolled down") << 2 * height << 3 << 0 << height << false;
        QTest::newRow("scrolled out above") << 2 * height << 0 << 1 << -2 * height << true;
    }

    void cellRects()
    {
        QFETCH(int, scroll);
        QFETCH(int, display);
        QFETCH(int, column);
        QFETCH(int, top);
        QFETCH(bool, offscreen);
        QStringList lines;
        // Enough lines to give the scroll bar a range in a view 300 pixels high.
        for (int i = 0; i < 50; ++i)
            lines.append(QStringLiteral("line %1").arg(i));
        TViewFixture fixture(lines);
        TLogView& view = fixture.View();
        view.show();
        // Global positions are compared below, so the window has to be on screen first.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.verticalScrollBar()->setValue(scroll);
        // A scroll bar clamps values to its range. This stops the test here if the requested
        // position was not reached, instead of failing later with a puzzling rectangle.
        QCOMPARE(view.verticalScrollBar()->value(), scroll);

        const QHeaderView* header = view.Header();
        QAccessibleInterface* table = fixture.Table();
        QAccessibleInterface* cell = table->tableInterface()->cellAt(display, column);
        // Horizontal position and width come from the header's section, the vertical position from
        // the test data. Accessibility rectangles are in screen coordinates, hence the mapping.
        const QRect expected(view.viewport()->mapToGlobal(QPoint(header->sectionPosition(column), top)),
                             QSize(header->sectionSize(column), TLogView::DefaultRowHeight));
        QCOMPARE(cell->rect(), expected);
        QCOMPARE(bool(cell->state().offscreen), offscreen);
        // Looking up the centre must lead back to the same cell. This makes sense only for a cell
        // that is on screen.
        if (!offscreen) QCOMPARE(table->childAt(expected.center().x(), expected.center().y()), cell);
    }

    // A hidden column keeps its place in the table, so child indexes do not shift. Its header and
    // cells are marked invisible, and the cell has an empty rectangle but still gives its text.
    void headersAndHiddenColumn()
    {
        TViewFixture fixture({QStringLiteral("a")});
        TLogView& view = fixture.View();
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QHeaderView* header = view.Header();
        QAccessibleInterface* table = fixture.Table();

        QAccessibleInterface* lineHeader = table->child(TLogView::ColumnLine);
        const QRect expected(header->mapToGlobal(QPoint(0, 0)),
                             QSize(header->sectionSize(TLogView::ColumnLine), TLogView::HeaderHeight));
        QCOMPARE(lineHeader->rect(), expected);
        QCOMPARE(table->childAt(expected.center().x(), expected.center().y()), lineHeader);

        view.SetColumnVisible(TLogView::ColumnTimestamp, false);
        QCOMPARE(table->tableInterface()->columnCount(), 2);
        QAccessibleInterface* stamp = table->tableInterface()->cellAt(0, TLogView::ColumnTimestamp);
        QVERIFY(stamp->rect().isEmpty());
        QVERIFY(stamp->state().invisible);
        QCOMPARE(stamp->text(QAccessible::Name), StampText(0));
        QVERIFY(table->child(TLogView::ColumnTimestamp)->state().invisible);
        QVERIFY(!table->tableInterface()->cellAt(0, TLogView::ColumnLine)->state().invisible);
    }

    // A screen reader walks every index the table reports: each one answers, consistently,
    // and nothing is said on the message handler (out of range: null, quietly too).
    void everyIndexAnswersQuietly_data()
    {
        QTest::addColumn<TBufferAction>("action");
        QTest::addColumn<bool>("stampShown");
        // Declared as TBufferAction because a data value must have exactly the column's type; a
        // bare lambda has a type of its own.
        const TBufferAction none = [](TLogBuffer&) {};
        QTest::newRow("all shown") << none << true;
        QTest::newRow("timestamp column hidden") << none << false;
        QTest::newRow("rows hidden") << TBufferAction([](TLogBuffer& b) {
            b.SetVisible(1, false);
            b.SetVisible(3, false);
        }) << true;
        QTest::newRow("front trimmed") << TBufferAction([](TLogBuffer& b) { b.DeleteFront(2); }) << true;
        QTest::newRow("all hidden") << TBufferAction([](TLogBuffer& b) {
            for (qsizetype row = 0; row < b.RowCount(); ++row)
                b.SetVisible(row, false);
        }) << true;
    }

    // Walks the table by child index and again by row and column. Many results are dropped on
    // purpose, as those calls are there to provoke messages.
    void everyIndexAnswersQuietly()
    {
        QFETCH(TBufferAction, action);
        QFETCH(bool, stampShown);
        TViewFixture fixture({"a", "b", "c", "d", "e", "f"});
        TLogView& view = fixture.View();
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.SetColumnVisible(TLogView::ColumnTimestamp, stampShown);
        QAccessibleInterface* table = fixture.Table();
        // Cells made before the change, as a reader keeps them.
        for (int row = 0; row < 6; ++row)
            table->tableInterface()->cellAt(row, TLogView::ColumnLine);
        action(fixture.Buffer());
        // Picks the last buffer row after the action: row 3 of the four left after trimming. In
        // the case where all lines are hidden, the selection therefore concerns a hidden line.
        fixture.Buffer().SetSelected(fixture.Buffer().RowCount() - 1, true);
        view.setFocus();

        // Static because a message handler is a plain function pointer, so the lambda cannot
        // capture anything. The list outlives a single run and must be cleared for the next data
        // row.
        static QStringList said;
        said.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& text) { said.append(text); });
        // A failing check returns from the function at once. The guard puts the earlier handler
        // back on that path too.
        const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });

        QAccessibleTableInterface* cells = table->tableInterface();
        const int columns = cells->columnCount();
        QCOMPARE(table->childCount(), (cells->rowCount() + 1) * columns);
        for (int index = 0; index < table->childCount(); ++index) {
            QAccessibleInterface* child = table->child(index);
            QVERIFY2(child != nullptr && child->isValid(), qPrintable(QString::number(index)));
            QCOMPARE(table->indexOfChild(child), index);
            QCOMPARE(child->parent(), table);
            child->text(QAccessible::Name);
            child->rect();
            child->state();
            if (QAccessibleTableCellInterface* cell = child->tableCellInterface()) {
                // Reverses the index formula: with two columns, index 5 is row 5 / 2 - 1 = 1 and
                // column 5 % 2 = 1. Children without a cell interface are passed over.
                QCOMPARE(cell->rowIndex(), index / columns - 1);
                QCOMPARE(cell->columnIndex(), index % columns);
                cell->columnHeaderCells();
                cell->isSelected();
            }
        }
        for (int row = 0; row < cells->rowCount(); ++row)
            for (int column = 0; column < columns; ++column) {
                QAccessibleInterface* cell = cells->cellAt(row, column);
                QVERIFY(cell != nullptr && cell->isValid());
                QCOMPARE(table->indexOfChild(cell), (row + 1) * columns + column);
                cells->isRowSelected(row);
            }
        QCOMPARE(table->child(-1), nullptr);
        QCOMPARE(table->child(table->childCount()), nullptr);
        QCOMPARE(cells->cellAt(cells->rowCount(), 0), nullptr);
        QCOMPARE(cells->cellAt(0, columns), nullptr);
        QCOMPARE(cells->cellAt(-1, 0), nullptr);
        cells->selectedCells();
        cells->selectedRows();
        table->focusChild();
        const QRect area = table->rect();
        // Probes downwards in steps of 7 pixels, close to the left edge, whether or not a child
        // lies at the point.
        for (int y = area.top(); y < area.bottom(); y += 7)
            table->childAt(area.left() + 10, y);
        QVERIFY2(said.isEmpty(), qPrintable(said.join(u'|')));
    }

    // Before the action the shown buffer rows are 0, 2, 3 and 4, at display rows 0 to 3. The
    // expected ranges are display rows, so the first line appended gets 4.
    void rowEvents_data()
    {
        QTest::addColumn<TBufferAction>("action");
        QTest::addColumn<QStringList>("events");
        const auto append = [](TLogBuffer& buffer, int count) {
            for (int i = 0; i < count; ++i)
                buffer.Append("new", 0);
        };
        // The buffer holds five lines; the second is hidden before the action.
        QTest::newRow("append") << TBufferAction([=](TLogBuffer& b) {
            // Groups the changes made in its scope, so two appended lines are expected as one
            // event rather than two.
            TBufferUpdate update(b);
            append(b, 2);
        }) << QStringList{QStringLiteral("inserted 4-5")};
        QTest::newRow("append, one new line filtered out") << TBufferAction([=](TLogBuffer& b) {
            TBufferUpdate update(b);
            append(b, 2);
            // Buffer row 5 is the first new line. With it hidden, only row 6 appears, at display
            // row 4.
            b.SetVisible(5, false);
        }) << QStringList{QStringLiteral("inserted 4-4")};
        QTest::newRow("append, all new lines filtered out") << TBufferAction([=](TLogBuffer& b) {
            TBufferUpdate update(b);
            append(b, 1);
            b.SetVisible(5, false);
        }) << QStringList{};
        // Deletes buffer rows 0, 1 and 2. Row 1 was hidden, so just two display rows vanish.
        QTest::newRow("trim") << TBufferAction([](TLogBuffer& b) { b.DeleteFront(3); })
                              << QStringList{QStringLiteral("removed 0-1")};
        QTest::newRow("trim up to the hidden line") << TBufferAction([](TLogBuffer& b) { b.DeleteFront(2); })
                                                    << QStringList{QStringLiteral("removed 0-0")};
        // The removal is reported first and in the old numbering. It leaves buffer rows 2, 3 and 4
        // as display rows 0 to 2, so the insertion that follows is at 3.
        QTest::newRow("trim and append") << TBufferAction([=](TLogBuffer& b) {
            TBufferUpdate update(b);
            append(b, 1);
            b.DeleteFront(2);
        }) << QStringList{QStringLiteral("removed 0-0"), QStringLiteral("inserted 3-3")};
        // Five old lines and three new ones make eight; deleting six takes all the old lines and
        // one that was added in the same update. A reset is expected in place of ranges.
        QTest::newRow("new lines trimmed again") << TBufferAction([=](TLogBuffer& b) {
            TBufferUpdate update(b);
            append(b, 3);
            b.DeleteFront(6);
        }) << QStringList{QStringLiteral("reset")};
        // Changing the visibility of lines that were there before gives a reset, even for a single
        // line.
        QTest::newRow("filter over older lines")
            << TBufferAction([](TLogBuffer& b) { b.SetVisible(2, false); })
            << QStringList{QStringLiteral("reset")};
        QTest::newRow("hidden line shown again")
            << TBufferAction([](TLogBuffer& b) { b.SetVisible(1, true); })
            << QStringList{QStringLiteral("reset")};
        QTest::newRow("clear") << TBufferAction([](TLogBuffer& b) { b.Clear(); })
                               << QStringList{QStringLiteral("reset")};
        QTest::newRow("selection only")
            << TBufferAction([](TLogBuffer& b) { b.SetSelected(2, true); }) << QStringList{};
        QTest::newRow("colour only") << TBufferAction([](TLogBuffer& b) { b.SetColor(1, Colors::clRed); })
                                     << QStringList{};
    }

    void rowEvents()
    {
        QFETCH(TBufferAction, action);
        QFETCH(QStringList, events);
        TLogBuffer buffer;
        for (int i = 0; i < 5; ++i)
            buffer.Append("old", 0);
        buffer.SetVisible(1, false);
        QStringList sent;
        // Connected after the setup, so that the first five lines and the hiding of the second are
        // not recorded.
        buffer.OnChanged = [&](const TLogBuffer::TChange& change) {
            for (const TLogViewRowsEvent& event : LogViewRowsEvents(buffer, change))
                sent.append(Describe(event));
        };
        action(buffer);
        QCOMPARE(sent, events);
    }

    // A million lines answer without a cell per line (no time is measured, it must just finish).
    void millionLines()
    {
        constexpr int Count = 1'000'000;
        TLogBuffer buffer;
        TLogView view;
        view.SetBuffer(&buffer);
        {
            // Makes the appends one update. Otherwise the view could be notified a million times.
            TBufferUpdate update(buffer);
            for (int i = 0; i < Count; ++i)
                buffer.Append(QByteArray("line ") + QByteArray::number(i), 0);
        }
        QAccessibleInterface* table = QAccessible::queryAccessibleInterface(&view);
        QAccessibleTableInterface* tableInterface = table->tableInterface();
        QCOMPARE(tableInterface->rowCount(), Count);
        QCOMPARE(table->childCount(), (Count + 1) * 2);
        QCOMPARE(tableInterface->cellAt(Count - 2, 0)->text(QAccessible::Name),
                 QStringLiteral("line 999998"));
        // Two before the end is the line column of the last row: (999999 + 1) * 2 = 2000000 of
        // 2000002 children.
        QAccessibleInterface* last = table->child(table->childCount() - 2);
        QCOMPARE(last->text(QAccessible::Name), QStringLiteral("line 999999"));
        QCOMPARE(table->indexOfChild(last), table->childCount() - 2);

        {
            TBufferUpdate update(buffer);
            // Hides the even rows, so display row n shows buffer row 2n + 1. Row 999999 is odd and
            // stays shown, which lets the cell fetched earlier report its new row, 499999.
            for (int row = 0; row < Count; row += 2)
                buffer.SetVisible(row, false);
        }
        QCOMPARE(tableInterface->rowCount(), Count / 2);
        QCOMPARE(last->tableCellInterface()->rowIndex(), Count / 2 - 1);
        // Display row 499998 is buffer row 2 * 499998 + 1 = 999997.
        QCOMPARE(tableInterface->cellAt(Count / 2 - 2, 0)->text(QAccessible::Name),
                 QStringLiteral("line 999997"));
    }

    // The factory must check both the class name and the object: the right name with a plain
    // widget gives null, and so does a log view under a base class name. Qt asks factories about
    // other widgets too, and those must keep their usual interface.
    void factoryAnswersOnlyForLogViews()
    {
        QWidget plain;
        TLogView view;
        QVERIFY(!LogViewAccessibleFactory(QStringLiteral("TLogView"), &plain));
        QVERIFY(!LogViewAccessibleFactory(QStringLiteral("QAbstractScrollArea"), &view));
        QVERIFY(!QAccessible::queryAccessibleInterface(&plain)->tableInterface());
    }
};

// Generates main with the application object that widgets need. The moc output is included after
// the class because a Q_OBJECT class defined in a source file needs its generated code in the same
// file.
QTEST_MAIN(TLogViewAccessibleTest)
#include "tst_logviewaccessible.moc"
