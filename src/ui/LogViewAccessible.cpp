/*
 * Exposes a log view to assistive technology as a table of column headers and one row per shown
 * line. The factory builds a table interface for the view. The table then makes header and cell
 * interfaces on request, registers them in Qt's cache and remembers only their ids, checking each
 * id before using it again. Cells hold a sequence number and look up their row on every call, so
 * nothing here stores row positions. Reader calls come in by display index and are translated to
 * buffer rows; changes in the buffer go out as table model events.
 */
#include "ui/LogViewAccessible.h"

#include "support/Translation.h"
#include "ui/LogView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHeaderView>
#include <QScrollBar>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <utility>

namespace {

// Rows past this are not exposed: (rows + the header row) * columns must fit an int.
constexpr qsizetype MaxRows = std::numeric_limits<int>::max() / TLogView::ColumnCount - 1;
// Far-off rows get a clamped top that still leaves room for mapping to the screen.
constexpr qint64 MaxCoordinate = std::numeric_limits<int>::max() / 4;

// The Source column is a column of the table only while the view shows sources.
bool IsColumn(const TLogView& view, int column)
{
    return column >= 0 && column < view.ColumnsInUse();
}

// Row tops are computed in 64 bits because a long log can exceed an int. With 20 pixel rows, row
// 100,000,000 starts at 2,000,000,000 and is reported at 536,870,911, so adding the window's
// screen position cannot overflow.
int ClampCoordinate(qint64 value)
{
    return int(std::clamp<qint64>(value, -MaxCoordinate, MaxCoordinate));
}

// Only the corner is mapped; the size is carried over unchanged.
QRect ToGlobal(const QWidget* widget, const QRect& local)
{
    return {widget->mapToGlobal(local.topLeft()), local.size()};
}

// Gives an empty title when the header has no model, so callers need no check of their own.
QString ColumnTitle(const TLogView& view, int column)
{
    const QAbstractItemModel* model = view.Header()->model();
    return model ? model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString() : QString();
}

// Horizontal geometry comes from the header and vertical geometry from the view. Moved, resized or
// scrolled columns are therefore followed without any state kept here.
QRect CellRect(const TLogView& view, qsizetype displayIndex, int column)
{
    const QHeaderView* header = view.Header();
    // A hidden column yields an empty rectangle, which the cell's state() turns into the invisible
    // flag.
    if (header->isSectionHidden(column)) return {};
    const qint64 top = view.RowTop(displayIndex) - view.verticalScrollBar()->value();
    return ToGlobal(view.viewport(), QRect(header->sectionViewportPosition(column), ClampCoordinate(top),
                                           header->sectionSize(column), view.RowHeight(displayIndex)));
}

// Walks the header in visual order, so it follows columns the user has moved: if logical column 1
// is shown first, the result is 1. With every column hidden it falls back to the line column, so
// callers always get a column to work with.
int FirstShownColumn(const TLogView& view)
{
    const QHeaderView* header = view.Header();
    for (int visual = 0; visual < header->count(); ++visual) {
        const int column = header->logicalIndex(visual);
        if (IsColumn(view, column) && !header->isSectionHidden(column)) return column;
    }
    return TLogView::ColumnLine;
}

class TLogViewAccessibleTable;

// A cell or column header of the table. The table deletes its children when it goes, so
// they may keep a plain pointer to it.
class TLogViewAccessibleChild : public QAccessibleInterface
{
public:
    // The column is a logical index, which stays the same when the header's sections are moved.
    TLogViewAccessibleChild(const TLogViewAccessibleTable* table, int column) : FTable(table), FColumn(column)
    {
    }

    const TLogViewAccessibleTable* Table() const { return FTable; }
    int Column() const { return FColumn; }

    // Children have no QObject behind them, so Qt cannot tie their lifetime to one. That is why
    // the table has to delete them itself.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    // Headers and cells are leaves of the tree: they have no children and accept no text.
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    void setText(QAccessible::Text, const QString&) override {}

protected:
    // The view, or null while the table is invalid (the view is gone or being destroyed).
    TLogView* View() const;

private:
    const TLogViewAccessibleTable* FTable;
    const int FColumn;
};

class TLogViewAccessibleHeaderCell final : public TLogViewAccessibleChild
{
public:
    using TLogViewAccessibleChild::TLogViewAccessibleChild;

    bool isValid() const override { return View() != nullptr; }
    QString text(QAccessible::Text t) const override;
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::ColumnHeader; }
    QAccessible::State state() const override;
};

// A cell knows its line by sequence number: the row index shifts whenever the buffer is
// trimmed, the sequence number never does.
class TLogViewAccessibleCell final : public TLogViewAccessibleChild, public QAccessibleTableCellInterface
{
public:
    TLogViewAccessibleCell(const TLogViewAccessibleTable* table, std::uint64_t seq, int column)
        : TLogViewAccessibleChild(table, column), FSeq(seq)
    {
    }

    std::uint64_t Seq() const { return FSeq; }

    // Validity is worked out on each call. A cell whose line gets filtered out becomes invalid,
    // and the same interface is valid again once the line is shown.
    bool isValid() const override { return Row() >= 0; }
    QString text(QAccessible::Text t) const override;
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::Cell; }
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    bool isSelected() const override;
    QList<QAccessibleInterface*> columnHeaderCells() const override;
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return Column(); }
    int rowIndex() const override;
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

private:
    // The buffer row while the line is in the buffer and shown, else -1.
    qsizetype Row() const;

    const std::uint64_t FSeq;
};

class TLogViewAccessibleTable final : public QAccessibleWidget, public QAccessibleTableInterface
{
public:
    explicit TLogViewAccessibleTable(TLogView* view);
    ~TLogViewAccessibleTable() override;

    // The static_cast holds because the constructor takes nothing but a TLogView. Callers must
    // test for null, since an interface can outlive its view for a while.
    TLogView* View() const { return isValid() ? static_cast<TLogView*>(object()) : nullptr; }
    QAccessibleInterface* Cell(std::uint64_t seq, int column) const;
    QAccessibleInterface* HeaderCell(int column) const;

    // QAccessibleInterface
    QAccessibleInterface* focusChild() const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QString text(QAccessible::Text t) const override;
    QAccessible::Role role() const override { return QAccessible::Table; }
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    // QAccessibleTableInterface
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override;
    int selectedCellCount() const override;
    QList<QAccessibleInterface*> selectedCells() const override;
    QString columnDescription(int column) const override;
    QString rowDescription(int) const override { return {}; }
    // Selection works on whole rows. The column queries report nothing, even with every row
    // selected, and requests to select or unselect a column are refused.
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override;
    // Without a view the count falls back to the columns that precede the Source column.
    int columnCount() const override { return View() ? View()->ColumnsInUse() : TLogView::ColumnSource; }
    int rowCount() const override;
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override;
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override;
    bool selectRow(int row) override;
    bool selectColumn(int) override { return false; }
    bool unselectRow(int row) override;
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent* event) override;

private:
    // Translates a table row into a buffer row, or -1 when there is no view or the index is
    // outside the exposed rows.
    qsizetype BufferRow(int displayIndex) const;
    void DeleteCellsOfDeletedRows() const;
    template <class TChild> TChild* OwnChild(QAccessible::Id id) const;

    // Ids in Qt's cache, which owns the interfaces; ordered so that the cells of lines
    // trimmed from the front come first.
    mutable std::map<std::pair<std::uint64_t, int>, QAccessible::Id> FCells;
    // Indexed by logical column; zero means no interface has been made yet. Both caches are
    // mutable because Qt's const accessors fill them on demand.
    mutable std::array<QAccessible::Id, TLogView::ColumnCount> FHeaderCells{};
    // Kept so that the destructor can cut the connections, whose context object is the view and
    // not this table.
    QMetaObject::Connection FSelectionConnection;
    QMetaObject::Connection FCurrentConnection;
};

// ---- children

QWindow* TLogViewAccessibleChild::window() const
{
    return FTable->window();
}

QAccessibleInterface* TLogViewAccessibleChild::parent() const
{
    // Qt's signature wants a non-const pointer, while the children hold a const one.
    return const_cast<TLogViewAccessibleTable*>(FTable);
}

TLogView* TLogViewAccessibleChild::View() const
{
    return FTable->View();
}

QString TLogViewAccessibleHeaderCell::text(QAccessible::Text t) const
{
    const TLogView* view = View();
    return view && t == QAccessible::Name ? ColumnTitle(*view, Column()) : QString();
}

QRect TLogViewAccessibleHeaderCell::rect() const
{
    const TLogView* view = View();
    if (!view) return {};
    const QHeaderView* header = view->Header();
    if (header->isSectionHidden(Column())) return {};
    // The rectangle is in the header's own coordinates, so it is mapped through the header and not
    // through the viewport as cells are.
    return ToGlobal(header, QRect(header->sectionViewportPosition(Column()), 0, header->sectionSize(Column()),
                                  header->height()));
}

QAccessible::State TLogViewAccessibleHeaderCell::state() const
{
    QAccessible::State state;
    const TLogView* view = View();
    if (!view) {
        state.invalid = true;
        return state;
    }
    // A title can be invisible in two ways: its section is hidden, or the whole view is.
    state.invisible = view->Header()->isSectionHidden(Column()) || !view->isVisible();
    return state;
}

// Every other cell method starts here. A result of 0 or more also proves that the view exists,
// which lets callers dereference View() without another check. The result is valid only for the
// current call, because trimming shifts rows.
qsizetype TLogViewAccessibleCell::Row() const
{
    const TLogView* view = View();
    if (!view) return -1;
    const TLogBuffer& buffer = view->Buffer();
    const qsizetype row = buffer.RowOfSeq(FSeq);
    return row >= 0 && buffer.IsVisible(row) ? row : -1;
}

QString TLogViewAccessibleCell::text(QAccessible::Text t) const
{
    const qsizetype row = Row();
    return row >= 0 && t == QAccessible::Name ? View()->LogViewGetText(row, Column()) : QString();
}

QRect TLogViewAccessibleCell::rect() const
{
    const qsizetype row = Row();
    if (row < 0) return {};
    const TLogView& view = *View();
    // Geometry needs the display index, which differs from the buffer row when lines are hidden:
    // with two hidden lines before it, buffer row 5 is display row 3.
    return CellRect(view, view.Buffer().DisplayIndexOf(row), Column());
}

QAccessible::State TLogViewAccessibleCell::state() const
{
    QAccessible::State state;
    const qsizetype row = Row();
    if (row < 0) {
        state.invalid = true;
        return state;
    }
    const TLogView& view = *View();
    state.selectable = true;
    state.focusable = true;
    state.selected = view.Buffer().IsSelected(row);
    // Focus belongs to a line, but a reader expects a single focused object. Only the first shown
    // column claims it, the same cell that the table's focusChild() returns; the two must stay in
    // agreement.
    state.focused = view.hasFocus() && view.CurrentRow() == row && Column() == FirstShownColumn(view);
    const QRect area = rect();
    state.invisible = area.isEmpty() || !view.isVisible();
    // Offscreen is separate from invisible: a line scrolled out of the viewport is still part of
    // the table and can be read.
    state.offscreen = !area.intersects(ToGlobal(view.viewport(), view.viewport()->rect()));
    return state;
}

void* TLogViewAccessibleCell::interface_cast(QAccessible::InterfaceType type)
{
    // The cast matters because the class has two bases. The returned void pointer must hold the
    // address of the table cell part, not that of the whole object.
    return type == QAccessible::TableCellInterface ? static_cast<QAccessibleTableCellInterface*>(this)
                                                   : nullptr;
}

bool TLogViewAccessibleCell::isSelected() const
{
    const qsizetype row = Row();
    return row >= 0 && View()->Buffer().IsSelected(row);
}

QList<QAccessibleInterface*> TLogViewAccessibleCell::columnHeaderCells() const
{
    // An invalid cell has no headers to offer.
    if (!isValid()) return {};
    return {Table()->HeaderCell(Column())};
}

// Gives the display index, the row number that cellAt() accepts, and not the buffer row.
int TLogViewAccessibleCell::rowIndex() const
{
    const qsizetype row = Row();
    if (row < 0) return -1;
    const qsizetype displayIndex = View()->Buffer().DisplayIndexOf(row);
    return displayIndex <= MaxRows ? int(displayIndex) : -1;
}

// ---- table

TLogViewAccessibleTable::TLogViewAccessibleTable(TLogView* view) : QAccessibleWidget(view, QAccessible::Table)
{
    // The event names the view itself, not a cell, so one event covers a selection change of any
    // size and no cell interfaces are made for it.
    FSelectionConnection = QObject::connect(view, &TLogView::SelectionChanged, view, [view] {
        if (!QAccessible::isActive()) return;
        QAccessibleEvent event(view, QAccessible::SelectionWithin);
        QAccessible::updateAccessibility(&event);
    });
    // A screen reader speaks the line that the keyboard moves to.
    FCurrentConnection = QObject::connect(view, &TLogView::CurrentRowChanged, view, [this, view] {
        // Checked before focusChild(), which may create a cell interface; nothing is built while
        // no reader listens or the focus is elsewhere.
        if (!QAccessible::isActive() || !view->hasFocus()) return;
        QAccessibleInterface* const cell = focusChild();
        // focusChild() falls back to the widget's own answer when there is no shown current line.
        // That may be null or the table itself, and neither is a line to announce.
        if (cell == nullptr || cell == this) return;
        QAccessibleEvent event(cell, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    });
}

TLogViewAccessibleTable::~TLogViewAccessibleTable()
{
    // The second handler captures this table. If the table is deleted before the view, a
    // connection left in place would call into a destroyed object.
    QObject::disconnect(FSelectionConnection);
    QObject::disconnect(FCurrentConnection);
    // The children hold plain pointers to this table, so they must go before it does. Each id is
    // checked first, because Qt may have dropped the interface already.
    for (const auto& entry : FCells)
        if (OwnChild<TLogViewAccessibleCell>(entry.second))
            QAccessible::deleteAccessibleInterface(entry.second);
    for (const QAccessible::Id id : FHeaderCells)
        if (OwnChild<TLogViewAccessibleHeaderCell>(id)) QAccessible::deleteAccessibleInterface(id);
}

// The interface behind an id we stored, unless someone deleted it and the id went to
// another interface since.
template <class TChild> TChild* TLogViewAccessibleTable::OwnChild(QAccessible::Id id) const
{
    // Both tests are needed: the cast rejects ids that now belong to another kind of interface,
    // and the table comparison rejects children of another log view.
    auto* child = dynamic_cast<TChild*>(QAccessible::accessibleInterface(id));
    return child && child->Table() == this ? child : nullptr;
}

void TLogViewAccessibleTable::DeleteCellsOfDeletedRows() const
{
    const TLogView* view = View();
    if (!view) return;
    // Keys sort by sequence number, then column, and columns start at 0, so this bound is the
    // first possible key of the oldest line kept. With a first sequence number of 100, the keys
    // (98, 0) and (99, 1) are dropped and (100, 0) stays.
    const auto end = FCells.lower_bound({view->Buffer().FirstSeq(), 0});
    for (auto it = FCells.begin(); it != end; ++it)
        if (OwnChild<TLogViewAccessibleCell>(it->second)) QAccessible::deleteAccessibleInterface(it->second);
    FCells.erase(FCells.begin(), end);
}

// Returns the same interface for the same line and column as long as Qt still holds it, so a
// reader can compare objects. The caller must not delete the result.
QAccessibleInterface* TLogViewAccessibleTable::Cell(std::uint64_t seq, int column) const
{
    // Purging first keeps the map from growing with the log while a reader walks it. It must come
    // before the lookup, since it erases entries.
    DeleteCellsOfDeletedRows();
    const std::pair key(seq, column);
    if (const auto it = FCells.find(key); it != FCells.end()) {
        if (auto* cell = OwnChild<TLogViewAccessibleCell>(it->second); cell && cell->Seq() == seq)
            return cell;
        // The stored id no longer leads to our cell. The entry has to go, because emplace() below
        // would leave an existing key unchanged.
        FCells.erase(it);
    }
    // Qt's cache owns the interface from here on.
    auto* cell = new TLogViewAccessibleCell(this, seq, column);
    FCells.emplace(key, QAccessible::registerAccessibleInterface(cell));
    return cell;
}

// The column indexes the array directly, so callers must pass one that is in range.
QAccessibleInterface* TLogViewAccessibleTable::HeaderCell(int column) const
{
    // A reference, so that registering a new cell below updates the stored id in place.
    QAccessible::Id& id = FHeaderCells[std::size_t(column)];
    if (auto* cell = OwnChild<TLogViewAccessibleHeaderCell>(id); cell && cell->Column() == column)
        return cell;
    auto* cell = new TLogViewAccessibleHeaderCell(this, column);
    id = QAccessible::registerAccessibleInterface(cell);
    return cell;
}

qsizetype TLogViewAccessibleTable::BufferRow(int displayIndex) const
{
    const TLogView* view = View();
    // The bound is rowCount(), which is capped, so rows beyond the exposed limit are refused as
    // well.
    if (!view || displayIndex < 0 || displayIndex >= rowCount()) return -1;
    return view->Buffer().VisibleRow(displayIndex);
}

QAccessibleInterface* TLogViewAccessibleTable::focusChild() const
{
    const TLogView* view = View();
    if (!view) return nullptr;
    const qsizetype row = view->CurrentRow();
    // A current line that the filter hides has no cell in the table, so it is not offered as the
    // focus.
    if (view->hasFocus() && row >= 0 && view->Buffer().IsVisible(row))
        return Cell(view->Buffer().SeqOf(row), FirstShownColumn(*view));
    return QAccessibleWidget::focusChild();
}

// Takes screen coordinates. The header is tested first, then the viewport; points on the scroll
// bars or the frame belong to no child.
QAccessibleInterface* TLogViewAccessibleTable::childAt(int x, int y) const
{
    const TLogView* view = View();
    if (!view) return nullptr;
    const QPoint global(x, y);
    const QHeaderView* header = view->Header();
    const QPoint inHeader = header->mapFromGlobal(global);
    if (header->rect().contains(inHeader)) {
        const int column = header->logicalIndexAt(inHeader.x());
        // A point past the last section has logical index -1, which IsColumn() rejects.
        return IsColumn(*view, column) ? HeaderCell(column) : nullptr;
    }
    const QPoint inViewport = view->viewport()->mapFromGlobal(global);
    if (!view->viewport()->rect().contains(inViewport)) return nullptr;
    const qsizetype row = view->RowAt(inViewport);
    const int column = header->logicalIndexAt(inViewport.x());
    if (row < 0 || !IsColumn(*view, column)) return nullptr;
    return Cell(view->Buffer().SeqOf(row), column);
}

// Children: the column headers, then the cells row by row.
QAccessibleInterface* TLogViewAccessibleTable::child(int index) const
{
    if (index < 0 || index >= childCount()) return nullptr;
    const int columns = columnCount();
    if (index < columns) return HeaderCell(index);
    // The first group of indexes is the header row, hence the minus one. With two columns, index 5
    // gives row 5 / 2 - 1 = 1 and column 5 % 2 = 1.
    return cellAt(index / columns - 1, index % columns);
}

int TLogViewAccessibleTable::childCount() const
{
    // The extra row is the header. The product fits an int because rowCount() is capped at
    // MaxRows.
    return View() ? (rowCount() + 1) * columnCount() : 0;
}

// The inverse of child(): with two columns, the cell at row 1, column 1 gives (1 + 1) * 2 + 1 = 5.
// Interfaces of another table, and cells whose line is gone or hidden, give -1.
int TLogViewAccessibleTable::indexOfChild(const QAccessibleInterface* child) const
{
    const auto* own = dynamic_cast<const TLogViewAccessibleChild*>(child);
    if (!own || own->Table() != this) return -1;
    if (const auto* cell = dynamic_cast<const TLogViewAccessibleCell*>(own)) {
        const int displayIndex = cell->rowIndex();
        return displayIndex < 0 ? -1 : (displayIndex + 1) * columnCount() + cell->Column();
    }
    // What remains is a header cell, whose index equals its column.
    return own->Column();
}

QString TLogViewAccessibleTable::text(QAccessible::Text t) const
{
    const TLogView* view = View();
    if (view && t == QAccessible::Name)
        return view->accessibleName().isEmpty() ? TranslateText(QStringLiteral("Log"))
                                                : view->accessibleName();
    return QAccessibleWidget::text(t);
}

QAccessible::State TLogViewAccessibleTable::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.multiSelectable = true;
    state.extSelectable = true;
    return state;
}

void* TLogViewAccessibleTable::interface_cast(QAccessible::InterfaceType type)
{
    // Qt finds the table methods through this cast; other interface types are left to the base
    // class.
    if (type == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessibleInterface* TLogViewAccessibleTable::cellAt(int row, int column) const
{
    const qsizetype bufferRow = BufferRow(row);
    if (bufferRow < 0 || !IsColumn(*View(), column)) return nullptr;
    return Cell(View()->Buffer().SeqOf(bufferRow), column);
}

int TLogViewAccessibleTable::selectedCellCount() const
{
    return selectedRowCount() * columnCount();
}

// Asks for one interface per cell, so the cost grows with the selection: 1000 selected rows in two
// columns means 2000 interfaces, made or reused.
QList<QAccessibleInterface*> TLogViewAccessibleTable::selectedCells() const
{
    QList<QAccessibleInterface*> cells;
    const QList<int> rows = selectedRows();
    const int columns = columnCount();
    cells.reserve(rows.size() * columns);
    for (const int row : rows)
        for (int column = 0; column < columns; ++column)
            cells.append(cellAt(row, column));
    return cells;
}

QString TLogViewAccessibleTable::columnDescription(int column) const
{
    const TLogView* view = View();
    return view && IsColumn(*view, column) ? ColumnTitle(*view, column) : QString();
}

int TLogViewAccessibleTable::selectedRowCount() const
{
    // Hidden lines are never selected, so the buffer's counter is the table's.
    const TLogView* view = View();
    return view ? int(std::min(view->Buffer().SelectedCount(), MaxRows)) : 0;
}

int TLogViewAccessibleTable::rowCount() const
{
    const TLogView* view = View();
    return view ? int(std::min(view->Buffer().VisibleCount(), MaxRows)) : 0;
}

QList<int> TLogViewAccessibleTable::selectedRows() const
{
    QList<int> rows;
    const TLogView* view = View();
    if (!view) return rows;
    const TLogBuffer& buffer = view->Buffer();
    // The view lists buffer rows, while Qt expects display indexes, so each one is converted.
    for (const qsizetype row : view->SelectedRows()) {
        const qsizetype displayIndex = buffer.DisplayIndexOf(row);
        if (displayIndex < 0 || displayIndex > MaxRows) continue;
        rows.append(int(displayIndex));
    }
    return rows;
}

bool TLogViewAccessibleTable::isRowSelected(int row) const
{
    const qsizetype bufferRow = BufferRow(row);
    return bufferRow >= 0 && View()->Buffer().IsSelected(bufferRow);
}

// Returns true whenever the row exists, also if it was selected before; false means the index is
// not an exposed row. unselectRow() follows the same rule.
bool TLogViewAccessibleTable::selectRow(int row)
{
    const qsizetype bufferRow = BufferRow(row);
    if (bufferRow < 0) return false;
    View()->Buffer().SetSelected(bufferRow, true);
    return true;
}

bool TLogViewAccessibleTable::unselectRow(int row)
{
    const qsizetype bufferRow = BufferRow(row);
    if (bufferRow < 0) return false;
    View()->Buffer().SetSelected(bufferRow, false);
    return true;
}

// Cells follow their lines, so only those of deleted lines need to go.
void TLogViewAccessibleTable::modelChange(QAccessibleTableModelChangeEvent*)
{
    DeleteCellsOfDeletedRows();
}

} // namespace

QAccessibleInterface* LogViewAccessibleFactory(const QString& className, QObject* object)
{
    auto* view = qobject_cast<TLogView*>(object);
    // Qt offers an object's class names one by one, from the most derived up to its bases. The
    // exact comparison makes the factory answer at TLogView's own name, also for an object of a
    // derived class.
    if (!view || className != QLatin1String(TLogView::staticMetaObject.className())) return nullptr;
    // Qt's cache owns the interface and deletes it with the view.
    return new TLogViewAccessibleTable(view);
}

void InstallLogViewAccessibility()
{
    // The initializer of a local static runs once, which is what makes repeated calls harmless.
    static const bool installed = [] {
        QAccessible::installFactory(LogViewAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

// Removal comes before insertion in the result, and each range counts rows as they stand at that
// step. If two shown lines are trimmed and three appended, leaving ten with none hidden, the
// events are rows 0 to 1 removed and rows 7 to 9 inserted.
QList<TLogViewRowsEvent> LogViewRowsEvents(const TLogBuffer& buffer, const TLogBuffer::TChange& change)
{
    using TEvent = QAccessibleTableModelChangeEvent;
    if (!change.Reset && change.RemovedFront == 0 && change.Appended == 0 && !change.VisibilityChanged)
        return {};
    // Negative when more lines were appended than remain: 12 appended with 10 left gives -2. The
    // check below must run before this value is used as a row.
    const qsizetype firstAppended = buffer.RowCount() - change.Appended;
    // Exact ranges only while the rows in between kept their visibility; lines appended and
    // trimmed again in the same change, or a filter run over older lines, reset the table.
    const bool onlyEnds =
        !change.Reset && firstAppended >= 0 &&
        (!change.VisibilityChanged || (change.FirstChangedSeq != TLogBuffer::NoSeq &&
                                       change.FirstChangedSeq >= buffer.SeqOf(firstAppended)));
    if (!onlyEnds) return {TLogViewRowsEvent{TEvent::ModelReset, -1, -1}};
    QList<TLogViewRowsEvent> events;
    // Trimmed lines that were hidden had no row in the table, so only the shown ones count; if
    // there were none, nothing is reported.
    if (change.RemovedFrontVisible > 0)
        events.append({TEvent::RowsRemoved, 0, int(std::min(change.RemovedFrontVisible - 1, MaxRows))});
    if (change.Appended > 0) {
        const qsizetype first = buffer.DisplayIndexAtOrAfter(firstAppended);
        const qsizetype last = std::min(buffer.VisibleCount() - 1, MaxRows);
        // An empty range is dropped, as when no appended line is shown.
        if (first <= last) events.append({TEvent::RowsInserted, int(first), int(last)});
    }
    return events;
}

void NotifyLogViewRowsChanged(TLogView& view, const TLogBuffer::TChange& change)
{
    // Comes first so that a busy log does no event work without a listener.
    if (!QAccessible::isActive()) return;
    for (const TLogViewRowsEvent& rows : LogViewRowsEvents(view.Buffer(), change)) {
        QAccessibleTableModelChangeEvent event(&view, rows.Type);
        // A reset concerns the whole table and carries no range.
        if (rows.Type != QAccessibleTableModelChangeEvent::ModelReset) {
            event.setFirstRow(rows.FirstRow);
            event.setLastRow(rows.LastRow);
            event.setFirstColumn(0);
            // The range is inclusive and spans whole rows: two columns in use give 0 to 1.
            event.setLastColumn(view.ColumnsInUse() - 1);
        }
        // Qt passes a table model event to the table's modelChange() as well, which is where cells
        // of trimmed lines are deleted.
        QAccessible::updateAccessibility(&event);
    }
}
