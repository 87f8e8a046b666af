/*
 * Stores log rows, their visible and selected flags and the counters over them, and tells the
 * owner about changes in batches. Each row has a sequence number, its index plus FFirstSeq;
 * trimming the front raises FFirstSeq, so the numbers of the remaining rows hold. Changing methods
 * record what they did in FPending and call Notify, which delivers the record once no update is
 * open. Display queries go through a list of visible sequence numbers that changes merely cut
 * short and the next query completes. Text snapshots let worker threads read rows while the owner
 * goes on changing the buffer.
 */
#include "engine/LogBuffer.h"

#include "support/CodePage.h"

#include <algorithm>
#include <numeric>

namespace {

constexpr std::size_t VisiblePageRows = TRowPages<std::uint8_t>::PageRows;

// The flags are summed, not tested, so they must be stored as exactly 0 or 1: another non-zero
// value would inflate FVisibleCount.
qsizetype CountVisible(TRowPages<std::uint8_t>& flags, qsizetype from, qsizetype to)
{
    qsizetype count = 0;
    flags.ForEachSpan(std::size_t(from), std::size_t(to),
                      [&count](const std::uint8_t* first, const std::uint8_t* last) {
                          count += std::accumulate(first, last, qsizetype(0));
                      });
    return count;
}

} // namespace

void TLogBuffer::EndUpdate()
{
    Q_ASSERT(FUpdateDepth > 0);
    // Updates nest and the outermost end delivers. The depth is tested again for builds without
    // asserts, where an unmatched call must not take it below zero.
    if (FUpdateDepth > 0 && --FUpdateDepth == 0) Notify();
}

void TLogBuffer::Notify()
{
    // Every change passes here: the counters must still fit the rows (hidden rows are never
    // selected).
    Q_ASSERT(FSelectedCount >= 0 && FSelectedCount <= FVisibleCount && FVisibleCount <= RowCount());
    if (FUpdateDepth > 0) return;
    const TChange change = FPending;
    // Emptied before the callback runs: changes made from within OnChanged gather in a fresh
    // record, and are neither wiped afterwards nor reported twice.
    FPending = TChange();
    const bool any = change.Reset || change.RemovedFront || change.FirstChangedSeq != NoSeq ||
                     change.SelectionChanged || change.ColorsChanged;
    if (any && OnChanged) OnChanged(change);
}

qsizetype TLogBuffer::Append(QByteArrayView ansiText, TDateTime timestamp)
{
    TLogLine line;
    line.Timestamp = timestamp;
    line.Text = FArena.Append(ansiText);
    return PushRow(line);
}

// A row starts visible, so the counter rises with the flag. The index needs no cut, as its valid
// range ends before the new row and EnsureIndex picks the row up later.
qsizetype TLogBuffer::PushRow(const TLogLine& line)
{
    FRows.push_back(line);
    FVisible.push_back(1);
    ++FVisibleCount;
    ++FPending.Appended;
    MarkChanged(RowCount() - 1);
    Notify();
    return RowCount() - 1;
}

// Takes only the timestamp and a borrowed reference to the text; colour and flags start at their
// defaults. Borrowed and own text must not mix in one arena, because DeleteFront releases the two
// in different ways.
qsizetype TLogBuffer::AppendShared(const TLogBuffer& from, qsizetype fromRow, std::uint8_t source)
{
    Q_ASSERT(FRows.empty() || FArena.Borrows());
    const TLogLine& original = from.Line(fromRow);
    TLogLine line;
    line.Timestamp = original.Timestamp;
    line.Source = source;
    line.Text = FArena.Borrow(from.FArena, original.Text);
    return PushRow(line);
}

void TLogBuffer::ShareText(qsizetype row, const TLogBuffer& from, qsizetype fromRow)
{
    // The new text is borrowed before the old one is given back, so a block that holds both never
    // loses its last borrower in between.
    const TTextArena::TRef text = FArena.Borrow(from.FArena, from.Line(fromRow).Text);
    FArena.Unborrow(Line(row).Text);
    // The last row needs no copy: a snapshot keeps that row's text as a view of its own and does
    // not read its reference from the page.
    if (row + 1 < RowCount()) {
        // Workers may be reading the rows' text references from this page (a snapshot holds
        // it): they keep the old one, and the buffer goes on with a copy.
        const std::size_t at = FRows.Front() + std::size_t(row);
        const std::size_t index = at / TRowPages<TLogLine>::PageRows;
        if (FRows.Page(index).use_count() > 1) {
            auto copy = std::make_shared<TLogLine[]>(TRowPages<TLogLine>::PageRows);
            std::copy_n(FRows.Page(index).get(), TRowPages<TLogLine>::PageRows, copy.get());
            FRows.ReplacePage(index, std::move(copy));
        }
    }
    // Looked up only now, since the page may just have been replaced; a reference taken earlier
    // would write into the page the workers still read.
    TLogLine& line = Line(row);
    line.Text = text;
    line.Color = Colors::clNone;
    MarkChanged(row);
    FPending.ColorsChanged = true;
    Notify();
}

void TLogBuffer::ExtendLast(QByteArrayView more)
{
    if (FRows.empty()) return;
    TLogLine& line = FRows.back();
    // May rewrite the reference in place even while a snapshot holds the page, for the same reason
    // as in ShareText: snapshots don't read the last row through its page.
    FArena.Extend(line.Text, more);
    line.Color = Colors::clNone;
    MarkChanged(RowCount() - 1);
    FPending.ColorsChanged = true;
    Notify();
}

void TLogBuffer::DeleteFront(qsizetype count)
{
    count = std::clamp<qsizetype>(count, 0, RowCount());
    if (count == 0) return;
    // Removing everything is reported as a reset. It also guarantees that a row is left below,
    // where the arena is released up to the first remaining text.
    if (count == RowCount()) {
        Clear();
        return;
    }
    // The counters are corrected while the rows and flags still exist; after erase_front there
    // would be nothing left to count.
    const qsizetype visible = CountVisible(FVisible, 0, count);
    FVisibleCount -= visible;
    FPending.RemovedFrontVisible += visible;
    if (FSelectedCount > 0)
        FRows.ForEach(0, std::size_t(count), [this](const TLogLine& line) {
            if (line.Flags & TLogLine::Selected) --FSelectedCount;
        });
    const bool borrows = FArena.Borrows();
    if (borrows)
        FRows.ForEach(0, std::size_t(count), [this](const TLogLine& line) { FArena.Unborrow(line.Text); });
    FRows.erase_front(std::size_t(count));
    FVisible.erase_front(std::size_t(count));
    // With FFirstSeq 100, row 50 has number 150; after deleting 30 rows FFirstSeq is 130 and the
    // same row, now 20, still has 150. Stale index entries stay until EnsureIndex drops them.
    FFirstSeq += std::uint64_t(count);
    if (!borrows) FArena.ReleaseBefore(FRows.front().Text);
    FPending.RemovedFront += count;
    Notify();
}

void TLogBuffer::Clear()
{
    // Numbering goes on after the removed rows instead of restarting: 40 rows from 100 on leave
    // FFirstSeq at 140, so a number remembered from before finds no row.
    FFirstSeq += std::uint64_t(FRows.size());
    FRows.clear();
    FVisible.clear();
    FArena.Clear();
    FVisibleCount = 0;
    FSelectedCount = 0;
    FVisibleSeqs = {};
    FIndexValidTo = FFirstSeq;
    // What was pending describes rows that are gone; the reset replaces it.
    FPending = TChange();
    FPending.Reset = true;
    Notify();
}

qsizetype TLogBuffer::RowOfSeq(std::uint64_t seq) const
{
    // Tested before subtracting, as the unsigned difference would wrap for a row already trimmed.
    if (seq < FFirstSeq || seq >= FFirstSeq + std::uint64_t(RowCount())) return -1;
    return qsizetype(seq - FFirstSeq);
}

QString TLogBuffer::Text(qsizetype row) const
{
    return CodePage::FromAnsi(AnsiText(row));
}

TLogBuffer::TTextSnapshot TLogBuffer::SnapshotText(qsizetype row) const
{
    TTextSnapshot snapshot;
    row = std::clamp<qsizetype>(row, 0, RowCount());
    if (row == RowCount()) return snapshot;
    snapshot.FRetained = FArena.Retain();
    FArena.BlockBases(snapshot.FBlocks, snapshot.FFirstBlock);
    // The last row is left out of the paged part because ExtendLast may change it. With 10 rows
    // and row 4, FCount is 5 (rows 4 to 8) and FLast holds row 9.
    snapshot.FCount = RowCount() - 1 - row;
    FRows.Pages(std::size_t(row), std::size_t(RowCount() - 1), snapshot.FPages, snapshot.FOffset);
    snapshot.FLast = AnsiText(RowCount() - 1);
    snapshot.FHasLast = true;
    return snapshot;
}

void TLogBuffer::TTextSnapshot::AppendViews(qsizetype from, qsizetype to,
                                            std::vector<QByteArrayView>& views) const
{
    // Both bounds count from the snapshot's first row, not the buffer's, and are clamped, so the
    // rows can be fetched in portions.
    from = std::clamp<qsizetype>(from, 0, Count());
    to = std::clamp<qsizetype>(to, from, Count());
    views.reserve(views.size() + std::size_t(to - from));
    constexpr std::size_t PageRows = TRowPages<TLogLine>::PageRows;
    std::size_t page = (FOffset + std::size_t(from)) / PageRows;
    std::size_t at = (FOffset + std::size_t(from)) % PageRows;
    for (qsizetype i = from; i < std::min(to, FCount); ++i) {
        if (at == PageRows) {
            ++page;
            at = 0;
        }
        // Only the text reference is read: the owner writes the other fields meanwhile.
        const TTextArena::TRef& ref = FPages[page][at++].Text;
        views.emplace_back(FBlocks[ref.Block - FFirstBlock] + ref.Offset, qsizetype(ref.Length));
    }
    if (FHasLast && to == Count()) views.push_back(FLast);
}

TLogBuffer::TVisibility TLogBuffer::NewVisibility(qsizetype row) const
{
    TVisibility visibility;
    row = std::clamp<qsizetype>(row, 0, RowCount());
    visibility.FFirstSeq = SeqOf(row);
    // The number that slot 0 of the row's page has or would have: a row numbered 205 in slot 5
    // gives 200. Results laid out from there line up with the buffer's own pages and can be
    // swapped in whole.
    visibility.FPageSeq = visibility.FFirstSeq - (FVisible.Front() + std::size_t(row)) % VisiblePageRows;
    visibility.FCount = RowCount() - row;
    return visibility;
}

// Applies a result to those of its rows that still exist. A result for 100 to 149 meets a buffer
// that now starts at 120: rows 0 to 29 take its last 30 flags, and rows added later keep theirs.
void TLogBuffer::SetVisibility(TVisibility&& visibility)
{
    const std::uint64_t endSeq = FFirstSeq + std::uint64_t(RowCount());
    const std::uint64_t fromSeq = std::max(visibility.FFirstSeq, FFirstSeq);
    const std::uint64_t toSeq = std::min(visibility.FFirstSeq + std::uint64_t(visibility.FCount), endSeq);
    Q_ASSERT(visibility.FFirstSeq <= FFirstSeq || fromSeq >= toSeq);
    if (fromSeq >= toSeq) return;
    const qsizetype fromRow = RowOfSeq(fromSeq);
    const qsizetype toRow = RowOfSeq(toSeq - 1) + 1;
    // Counted before the pages are swapped, as the old flags are needed for the difference added
    // to FVisibleCount.
    const qsizetype before = CountVisible(FVisible, fromRow, toRow);
    // The page of row 0 starts at this sequence number; pages hold VisiblePageRows each.
    const std::uint64_t firstPageSeq = FFirstSeq - FVisible.Front();
    if ((firstPageSeq - visibility.FPageSeq) % VisiblePageRows != 0) {
        // Laid out before the buffer was emptied: flag by flag (not reached while a job
        // that made it is cancelled by a clear).
        SetVisibleRows(fromRow, toRow - fromRow, [&](qsizetype i) {
            const std::size_t at = std::size_t(fromSeq + std::uint64_t(i) - visibility.FPageSeq);
            return visibility.FPages[at / VisiblePageRows][at % VisiblePageRows] != 0;
        });
        return;
    }
    for (std::size_t page = 0; page < visibility.FPages.size(); ++page) {
        const std::uint64_t pageSeq = visibility.FPageSeq + page * VisiblePageRows;
        if (pageSeq + VisiblePageRows <= firstPageSeq) continue; // trimmed
        const std::size_t index = std::size_t((pageSeq - firstPageSeq) / VisiblePageRows);
        if (index >= FVisible.PageCount()) break;
        // Flags of rows before or after the result in a shared page stay as they are.
        std::uint8_t* const fresh = visibility.FPages[page].get();
        const std::uint8_t* const old = FVisible.Page(index).get();
        for (std::uint64_t seq = pageSeq; seq < fromSeq && seq < pageSeq + VisiblePageRows; ++seq)
            fresh[seq - pageSeq] = old[seq - pageSeq];
        for (std::uint64_t seq = std::max(toSeq, pageSeq); seq < pageSeq + VisiblePageRows; ++seq)
            fresh[seq - pageSeq] = old[seq - pageSeq];
        // The page is moved in, not copied, so a result can be applied only once.
        FVisible.ReplacePage(index, std::move(visibility.FPages[page]));
    }
    std::deque<std::uint64_t>& seqs = visibility.FVisibleSeqs;
    // Cut to the rows applied, so that the list's size is exactly their number of visible rows.
    while (!seqs.empty() && seqs.front() < fromSeq)
        seqs.pop_front();
    while (!seqs.empty() && seqs.back() >= toSeq)
        seqs.pop_back();
    FVisibleCount += qsizetype(seqs.size()) - before;
    if (FSelectedCount > 0) DeselectHidden(fromRow, toRow - fromRow);
    // Starting at row 0, the result's list is itself a valid index up to toSeq, which saves a
    // rebuild. Otherwise entries before fromRow would be missing from it, so the present index is
    // kept and cut.
    if (fromRow == 0) {
        FVisibleSeqs = std::move(seqs);
        FIndexValidTo = toSeq;
    } else {
        InvalidateIndexFrom(fromRow);
    }
    MarkChanged(fromRow);
    FPending.VisibilityChanged = true;
    Notify();
}

void TLogBuffer::SetRowsVisible(qsizetype firstRow, qsizetype count, bool visible)
{
    Q_ASSERT(firstRow >= 0 && count >= 0 && firstRow + count <= RowCount());
    const qsizetype before = CountVisible(FVisible, firstRow, firstRow + count);
    const qsizetype after = visible ? count : 0;
    // `after` is either all or none of the rows, so equal counts mean that every flag already has
    // the wanted value.
    if (before == after) return;
    FVisible.ForEachSpan(std::size_t(firstRow), std::size_t(firstRow + count),
                         [visible](std::uint8_t* first, std::uint8_t* last) {
                             std::fill(first, last, std::uint8_t(visible));
                         });
    FVisibleCount += after - before;
    if (!visible && FSelectedCount > 0) DeselectHidden(firstRow, count);
    InvalidateIndexFrom(firstRow);
    MarkChanged(firstRow);
    FPending.VisibilityChanged = true;
    Notify();
}

// Keeps the rule that hidden rows are never selected. Callers write the new flags first, since
// these decide here, and call Notify afterwards.
void TLogBuffer::DeselectHidden(qsizetype firstRow, qsizetype count)
{
    for (qsizetype row = firstRow; row < firstRow + count; ++row) {
        TLogLine& line = FRows[std::size_t(row)];
        if ((line.Flags & TLogLine::Selected) && !FVisible[std::size_t(row)]) {
            line.Flags &= std::uint8_t(~TLogLine::Selected);
            --FSelectedCount;
            FPending.SelectionChanged = true;
        }
    }
}

void TLogBuffer::SetVisible(qsizetype row, bool visible)
{
    if (!ChangeVisible(row, visible)) return;
    // Cutting is cheap and the rebuild waits for the next display query, so setting many rows one
    // by one does not rebuild the index each time.
    InvalidateIndexFrom(row);
    MarkChanged(row);
    FPending.VisibilityChanged = true;
    Notify();
}

void TLogBuffer::SetSelected(qsizetype row, bool selected)
{
    TLogLine& line = Line(row);
    if (selected && !IsVisible(row)) return;
    // Without this, selecting a row twice would count it twice.
    if (bool(line.Flags & TLogLine::Selected) == selected) return;
    if (selected) {
        line.Flags |= TLogLine::Selected;
        ++FSelectedCount;
    } else {
        line.Flags &= std::uint8_t(~TLogLine::Selected);
        --FSelectedCount;
    }
    FPending.SelectionChanged = true;
    Notify();
}

void TLogBuffer::ClearSelection()
{
    if (FSelectedCount == 0) return;
    FRows.ForEach(0, FRows.size(), [](TLogLine& line) { line.Flags &= std::uint8_t(~TLogLine::Selected); });
    FSelectedCount = 0;
    FPending.SelectionChanged = true;
    Notify();
}

void TLogBuffer::SetColor(qsizetype row, TColor color)
{
    Line(row).Color = color;
    FPending.ColorsChanged = true;
    // The lowest number wins, so one notification covers all rows recoloured in a batch.
    FPending.FirstRecoloredSeq = std::min(FPending.FirstRecoloredSeq, SeqOf(row));
    Notify();
}

void TLogBuffer::InvalidateIndexFrom(qsizetype row)
{
    // Only ever lowers the limit; the entries beyond it stay in the list until EnsureIndex removes
    // them.
    FIndexValidTo = std::min(FIndexValidTo, SeqOf(row));
}

// Repairs both ends of the list, then scans only the rows past the valid part. With entries 95,
// 98, 103, 107, FFirstSeq 100 and validity cut to 105, it drops 95, 98 and 107 and scans from 105.
// Though const, it writes the index, so display queries must not run on two threads at once.
void TLogBuffer::EnsureIndex() const
{
    const std::uint64_t end = FFirstSeq + std::uint64_t(RowCount());
    while (!FVisibleSeqs.empty() && FVisibleSeqs.front() < FFirstSeq)
        FVisibleSeqs.pop_front();
    // Trimming may have passed the valid end; starting the scan below FFirstSeq would wrap the row
    // number.
    FIndexValidTo = std::max(FIndexValidTo, FFirstSeq);
    while (!FVisibleSeqs.empty() && FVisibleSeqs.back() >= FIndexValidTo)
        FVisibleSeqs.pop_back();
    for (std::uint64_t seq = FIndexValidTo; seq < end; ++seq)
        if (FVisible[std::size_t(seq - FFirstSeq)]) FVisibleSeqs.push_back(seq);
    FIndexValidTo = end;
    // The flags and the counter agree, or display indexes point at the wrong rows.
    Q_ASSERT(qsizetype(FVisibleSeqs.size()) == FVisibleCount);
    Q_ASSERT(FVisibleSeqs.empty() || (FVisibleSeqs.front() >= FFirstSeq && FVisibleSeqs.back() < end));
}

qsizetype TLogBuffer::VisibleRow(qsizetype displayIndex) const
{
    if (displayIndex < 0 || displayIndex >= FVisibleCount) return -1;
    // With nothing hidden, display index and row are the same and no index is built.
    if (AllVisible()) return displayIndex;
    EnsureIndex();
    const auto row = qsizetype(FVisibleSeqs[std::size_t(displayIndex)] - FFirstSeq);
    Q_ASSERT(IsVisible(row));
    return row;
}

qsizetype TLogBuffer::DisplayIndexOf(qsizetype row) const
{
    if (row < 0 || row >= RowCount() || !IsVisible(row)) return -1;
    return DisplayIndexAtOrAfter(row);
}

// For a hidden row this gives the next visible one, or FVisibleCount when none follows. With
// visible numbers 100, 103, 107 and FFirstSeq 100, row 4 (number 104) gives index 2.
qsizetype TLogBuffer::DisplayIndexAtOrAfter(qsizetype row) const
{
    if (row <= 0) return 0;
    if (row >= RowCount()) return FVisibleCount;
    if (AllVisible()) return row;
    EnsureIndex();
    const auto it = std::lower_bound(FVisibleSeqs.begin(), FVisibleSeqs.end(), SeqOf(row));
    return qsizetype(it - FVisibleSeqs.begin());
}
