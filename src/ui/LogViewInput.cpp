// Selection and keyboard handling of the log view.
#include "ui/LogView.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>

// Buffer rows in ascending order. The scan ends once it has found as many as the buffer counts:
// with only rows 2 and 5 selected it reads six rows, however long the buffer is.
QList<qsizetype> TLogView::SelectedRows() const
{
    QList<qsizetype> rows;
    if (FBuffer->SelectedCount() == 0) return rows;
    rows.reserve(FBuffer->SelectedCount());
    for (qsizetype row = 0; row < FBuffer->RowCount() && rows.size() < FBuffer->SelectedCount(); ++row)
        if (FBuffer->IsSelected(row)) rows.append(row);
    return rows;
}

// Adds the visible rows to the selection; hidden rows keep the state they had. The current row and
// the range start stay where they are.
void TLogView::SelectAll()
{
    TBufferUpdate update(*FBuffer);
    for (qsizetype row = 0; row < FBuffer->RowCount(); ++row)
        if (FBuffer->IsVisible(row)) FBuffer->SetSelected(row, true);
}

// The current row is kept by sequence number, because row indices shift when the buffer trims its
// front. Negative when there is none.
qsizetype TLogView::CurrentRow() const
{
    return FCurrentSeq == TLogBuffer::NoSeq ? -1 : FBuffer->RowOfSeq(FCurrentSeq);
}

// Takes display indices, both ends included and in either order: 7 to 3 selects 3 to 7. Rows
// hidden between them are not touched, since the loop counts displayed rows only.
void TLogView::SelectRange(qsizetype fromDisplay, qsizetype toDisplay, bool keepOthers)
{
    TBufferUpdate update(*FBuffer);
    if (!keepOthers) FBuffer->ClearSelection();
    if (fromDisplay > toDisplay) std::swap(fromDisplay, toDisplay);
    for (qsizetype d = fromDisplay; d <= toDisplay; ++d)
        FBuffer->SetSelected(FBuffer->VisibleRow(d), true);
}

void TLogView::mousePressEvent(QMouseEvent* event)
{
    const qsizetype row = RowAt(event->position().toPoint());
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // Off the rows, a plain left click clears the selection but leaves the current row alone.
    if (row < 0) {
        if (event->button() == Qt::LeftButton && !(modifiers & (Qt::ControlModifier | Qt::ShiftModifier)))
            FBuffer->ClearSelection();
        return;
    }
    const std::uint64_t seq = FBuffer->SeqOf(row);
    if (event->button() == Qt::LeftButton) {
        if (modifiers & Qt::ShiftModifier) {
            // The range start does not move here, so a second Shift click spans from the same row
            // again. If that row is not found, the range begins at the first displayed row.
            const qsizetype start = FBuffer->RowOfSeq(FRangeStartSeq);
            const qsizetype from = start >= 0 ? FBuffer->DisplayIndexAtOrAfter(start) : 0;
            SelectRange(from, FBuffer->DisplayIndexOf(row), modifiers & Qt::ControlModifier);
        } else if (modifiers & Qt::ControlModifier) {
            FBuffer->SetSelected(row, !FBuffer->IsSelected(row));
            // The toggled row becomes the range start even when the click deselected it.
            FRangeStartSeq = seq;
        } else {
            TBufferUpdate update(*FBuffer);
            FBuffer->ClearSelection();
            FBuffer->SetSelected(row, true);
            FRangeStartSeq = seq;
        }
    } else if (event->button() == Qt::RightButton || event->button() == Qt::MiddleButton) {
        // A click on a selected row keeps the selection, so that its popup acts on all of it.
        if (!FBuffer->IsSelected(row)) {
            TBufferUpdate update(*FBuffer);
            FBuffer->ClearSelection();
            FBuffer->SetSelected(row, true);
            FRangeStartSeq = seq;
        }
    } else {
        return;
    }
    // Reached for the left, right and middle buttons: a right click that kept the selection still
    // moves the current row, though not the range start.
    FCurrentSeq = seq;
    viewport()->update();
    Q_EMIT CurrentRowChanged();
}

// Takes a buffer row, not a display index, and ignores one that is hidden or out of range instead
// of clamping it.
void TLogView::SelectRow(qsizetype row)
{
    if (FBuffer == nullptr || row < 0 || row >= FBuffer->RowCount() || !FBuffer->IsVisible(row)) return;
    MoveCurrent(FBuffer->DisplayIndexOf(row), Qt::NoModifier);
}

void TLogView::MoveCurrent(qsizetype displayIndex, Qt::KeyboardModifiers modifiers)
{
    const qsizetype count = FBuffer->VisibleCount();
    // Without this return the clamp below would get an upper bound of -1, under its lower one.
    if (count == 0) return;
    // Callers may overshoot: with 100 visible rows, index 115 becomes 99 and -15 becomes 0.
    displayIndex = std::clamp<qsizetype>(displayIndex, 0, count - 1);
    const qsizetype row = FBuffer->VisibleRow(displayIndex);
    if (modifiers & Qt::ShiftModifier) {
        const qsizetype start = FBuffer->RowOfSeq(FRangeStartSeq);
        // The other rows are dropped each time, so a range can shrink: started at 10, a move from
        // 14 back to 13 leaves 10 to 13.
        SelectRange(start >= 0 ? FBuffer->DisplayIndexAtOrAfter(start) : displayIndex, displayIndex, false);
    } else {
        TBufferUpdate update(*FBuffer);
        FBuffer->ClearSelection();
        FBuffer->SetSelected(row, true);
        FRangeStartSeq = FBuffer->SeqOf(row);
    }
    FCurrentSeq = FBuffer->SeqOf(row);
    ScrollIntoView(row);
    viewport()->update();
    Q_EMIT CurrentRowChanged();
}

bool TLogView::IsPopupKey(const QKeyEvent* event)
{
    // The keypad flag is masked out because the comparisons below are exact: Ctrl+Shift+F10 does
    // not match.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    return (event->key() == Qt::Key_Menu && modifiers == Qt::NoModifier) ||
           (event->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier);
}

void TLogView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::SelectAll)) {
        SelectAll();
        return;
    }
    if (IsPopupKey(event)) {
        // Where the platform also sends a popup request for the key, the popup is already
        // open when it arrives and the request goes to the popup.
        Q_EMIT RowsContextMenuRequested(viewport()->mapToGlobal(KeyboardPopupPosition()));
        return;
    }
    const qsizetype current = CurrentRow();
    // With no current row this is -1, so that Down lands on the first displayed row.
    const qsizetype at = current >= 0 ? FBuffer->DisplayIndexAtOrAfter(current) : -1;
    // One row less than fits, so a page keeps a row of context: 400 pixels at 16 a row give 24.
    // The minimum of 1 keeps the keys moving in a very low viewport.
    const qsizetype page = std::max<qsizetype>(1, viewport()->height() / LineRowHeight() - 1);
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    switch (event->key()) {
    case Qt::Key_Down:
        MoveCurrent(at + 1, modifiers);
        break;
    case Qt::Key_Up:
        MoveCurrent(at < 0 ? 0 : at - 1, modifiers);
        break;
    case Qt::Key_PageDown:
        MoveCurrent(std::max<qsizetype>(at, 0) + page, modifiers);
        break;
    case Qt::Key_PageUp:
        MoveCurrent(at - page, modifiers);
        break;
    case Qt::Key_Home:
        MoveCurrent(0, modifiers);
        break;
    case Qt::Key_End:
        MoveCurrent(FBuffer->VisibleCount() - 1, modifiers);
        break;
    case Qt::Key_Left:
        horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
        break;
    case Qt::Key_Right:
        horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        // Returns before accept(), so that the base class's decision on the event stands.
        return;
    }
    event->accept();
}

bool TLogView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ContextMenu) {
        const auto* menuEvent = static_cast<QContextMenuEvent*>(event);
        Q_EMIT RowsContextMenuRequested(menuEvent->globalPos());
        // Returning true ends the event here, so the base class does not handle it too.
        return true;
    }
    if (event->type() == QEvent::ToolTip) {
        // A row cut at the column's edge shows its whole text here; with word wrap the row
        // shows it itself.
        const auto* help = static_cast<QHelpEvent*>(event);
        const QString full = CutRowText(help->pos());
        if (full.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), full, viewport());
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// Empty when there is nothing to add: word wrap is on, the point is off the rows or the line
// column, or the text fits. The text is escaped, so that a "<" in the log shows as itself.
QString TLogView::CutRowText(const QPoint& viewportPos) const
{
    if (FWordWrap || FBuffer == nullptr) return {};
    const qsizetype row = RowAt(viewportPos);
    if (row < 0 || FHeader->logicalIndexAt(viewportPos.x()) != ColumnLine) return {};
    const int width = FHeader->sectionSize(ColumnLine) - 2 * TextMargin;
    // Asks for one character over the limit, which is how the check below tells a longer text from
    // one of exactly MaxTipChars.
    QString text = FPainter.CellText(*FBuffer, row, ColumnLine, MaxTipChars + 1);
    if (QFontMetrics(FPainter.Font()).horizontalAdvance(text) <= width) return {};
    if (text.size() > MaxTipChars) text = text.left(MaxTipChars) + QChar(0x2026);
    // As rich text, so that the tip wraps instead of running off the screen.
    return QStringLiteral("<p>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}
