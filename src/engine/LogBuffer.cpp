#include "engine/LogBuffer.h"

#include "support/CodePage.h"

#include <algorithm>

void TLogBuffer::EndUpdate()
{
    Q_ASSERT(FUpdateDepth > 0);
    if (FUpdateDepth > 0 && --FUpdateDepth == 0) Notify();
}

void TLogBuffer::Notify()
{
    // Every change passes here: the counters must still fit the rows (hidden rows are never
    // selected).
    Q_ASSERT(FSelectedCount >= 0 && FSelectedCount <= FVisibleCount && FVisibleCount <= RowCount());
    if (FUpdateDepth > 0) return;
    const TChange change = FPending;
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
    line.Flags = TLogLine::Visible;
    FRows.push_back(line);
    ++FVisibleCount;
    ++FPending.Appended;
    MarkChanged(RowCount() - 1);
    Notify();
    return RowCount() - 1;
}

void TLogBuffer::ExtendLast(QByteArrayView more)
{
    if (FRows.empty()) return;
    TLogLine& line = FRows.back();
    FArena.Extend(line.Text, more);
    line.Color = Colors::clNone;
    line.Height = 0;
    MarkChanged(RowCount() - 1);
    FPending.ColorsChanged = true;
    Notify();
}

void TLogBuffer::DeleteFront(qsizetype count)
{
    count = std::clamp<qsizetype>(count, 0, RowCount());
    if (count == 0) return;
    if (count == RowCount()) {
        Clear();
        return;
    }
    FRows.ForEach(0, std::size_t(count), [this](const TLogLine& line) {
        if (line.Flags & TLogLine::Visible) {
            --FVisibleCount;
            ++FPending.RemovedFrontVisible;
        }
        if (line.Flags & TLogLine::Selected) --FSelectedCount;
    });
    FRows.erase_front(std::size_t(count));
    FFirstSeq += std::uint64_t(count);
    FArena.ReleaseBefore(FRows.front().Text);
    FPending.RemovedFront += count;
    Notify();
}

void TLogBuffer::Clear()
{
    FFirstSeq += std::uint64_t(FRows.size());
    FRows.clear();
    FArena.Clear();
    FVisibleCount = 0;
    FSelectedCount = 0;
    FVisibleSeqs = {};
    FIndexValidTo = FFirstSeq;
    FPending = TChange();
    FPending.Reset = true;
    Notify();
}

qsizetype TLogBuffer::RowOfSeq(std::uint64_t seq) const
{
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
    snapshot.FCount = RowCount() - 1 - row;
    FRows.Pages(std::size_t(row), std::size_t(RowCount() - 1), snapshot.FPages, snapshot.FOffset);
    snapshot.FLast = AnsiText(RowCount() - 1);
    snapshot.FHasLast = true;
    return snapshot;
}

void TLogBuffer::TTextSnapshot::AppendViews(qsizetype from, qsizetype to, std::vector<QByteArrayView>& views) const
{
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

void TLogBuffer::SetVisible(qsizetype row, bool visible)
{
    if (!ChangeVisible(Line(row), visible)) return;
    InvalidateIndexFrom(row);
    MarkChanged(row);
    FPending.VisibilityChanged = true;
    Notify();
}

void TLogBuffer::SetSelected(qsizetype row, bool selected)
{
    TLogLine& line = Line(row);
    if (selected && !(line.Flags & TLogLine::Visible)) return;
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
    Notify();
}

void TLogBuffer::SetHeight(qsizetype row, std::uint16_t height)
{
    if (Line(row).Height == height) return;
    Line(row).Height = height;
    MarkChanged(row);
    Notify();
}

void TLogBuffer::InvalidateIndexFrom(qsizetype row)
{
    FIndexValidTo = std::min(FIndexValidTo, SeqOf(row));
}

void TLogBuffer::EnsureIndex() const
{
    const std::uint64_t end = FFirstSeq + std::uint64_t(RowCount());
    while (!FVisibleSeqs.empty() && FVisibleSeqs.front() < FFirstSeq)
        FVisibleSeqs.pop_front();
    FIndexValidTo = std::max(FIndexValidTo, FFirstSeq);
    while (!FVisibleSeqs.empty() && FVisibleSeqs.back() >= FIndexValidTo)
        FVisibleSeqs.pop_back();
    for (std::uint64_t seq = FIndexValidTo; seq < end; ++seq)
        if (FRows[std::size_t(seq - FFirstSeq)].Flags & TLogLine::Visible) FVisibleSeqs.push_back(seq);
    FIndexValidTo = end;
    // The flags and the counter agree, or display indexes point at the wrong rows.
    Q_ASSERT(qsizetype(FVisibleSeqs.size()) == FVisibleCount);
    Q_ASSERT(FVisibleSeqs.empty() || (FVisibleSeqs.front() >= FFirstSeq && FVisibleSeqs.back() < end));
}

qsizetype TLogBuffer::VisibleRow(qsizetype displayIndex) const
{
    if (displayIndex < 0 || displayIndex >= FVisibleCount) return -1;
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

qsizetype TLogBuffer::DisplayIndexAtOrAfter(qsizetype row) const
{
    if (row <= 0) return 0;
    if (row >= RowCount()) return FVisibleCount;
    if (AllVisible()) return row;
    EnsureIndex();
    const auto it = std::lower_bound(FVisibleSeqs.begin(), FVisibleSeqs.end(), SeqOf(row));
    return qsizetype(it - FVisibleSeqs.begin());
}
