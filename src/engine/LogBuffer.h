#pragma once

#include "engine/RowPages.h"
#include "engine/TextArena.h"
#include "support/Colors.h"
#include "support/DateTime.h"

#include <QByteArrayView>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

// One buffered line. The text is kept as its bytes in the system code page (the wide
// text is FromAnsi of them, decoded when shown), which halves the memory of ASCII logs
// and lets patterns match without converting.
struct TLogLine
{
    TDateTime Timestamp = 0;
    TColor Color = Colors::clNone;
    TTextArena::TRef Text;
    std::uint16_t Height = 0; // measured height with word wrap on; 0 until measured
    std::uint8_t Flags = 0;

    static constexpr std::uint8_t Visible = 1;
    static constexpr std::uint8_t Selected = 2;
};

// The line buffer behind the log view: rows oldest first, a visible flag per row (the
// filter's) and a selected flag (the view's), with their counts kept as counters.
// Rows are appended at the end and deleted from the front, so a row is also known by
// its sequence number, which never changes while it lives.
//
// Changes made between BeginUpdate and the outermost EndUpdate reach the listener once.
class TLogBuffer final
{
public:
    static constexpr std::uint64_t NoSeq = ~std::uint64_t(0);

    struct TChange
    {
        bool Reset = false;                // all rows were deleted at some point
        qsizetype RemovedFront = 0;        // rows deleted from the front (after any reset)
        qsizetype RemovedFrontVisible = 0; // how many of them were visible when deleted
        qsizetype Appended = 0;            // rows appended (after any reset)
        // The oldest row that was appended, shown, hidden or re-measured: the layout
        // before it is unchanged. NoSeq when there is none.
        std::uint64_t FirstChangedSeq = NoSeq;
        bool VisibilityChanged = false;
        bool SelectionChanged = false;
        bool ColorsChanged = false; // colours changed, nothing moved
    };

    TLogBuffer() = default;
    TLogBuffer(const TLogBuffer&) = delete;
    TLogBuffer& operator=(const TLogBuffer&) = delete;

    std::function<void(const TChange&)> OnChanged;

    void BeginUpdate() { ++FUpdateDepth; }
    void EndUpdate();

    qsizetype Append(QByteArrayView ansiText, TDateTime timestamp);
    // Adds text at the end of the last row (a line that arrived in pieces). Its timestamp
    // stays; its colour is cleared and its height measured again.
    void ExtendLast(QByteArrayView more);
    void DeleteFront(qsizetype count);
    void Clear();

    qsizetype RowCount() const { return qsizetype(FRows.size()); }
    qsizetype VisibleCount() const { return FVisibleCount; }
    qsizetype SelectedCount() const { return FSelectedCount; }
    std::uint64_t FirstSeq() const { return FFirstSeq; }
    std::uint64_t SeqOf(qsizetype row) const { return FFirstSeq + std::uint64_t(row); }
    // The row of a sequence number, or -1 when it is no longer (or not yet) in the buffer.
    qsizetype RowOfSeq(std::uint64_t seq) const;

    // `row` must be in range: the rows are not checked in a release build.
    TLogLine& Line(qsizetype row)
    {
        Q_ASSERT(row >= 0 && row < RowCount());
        return FRows[std::size_t(row)];
    }
    const TLogLine& Line(qsizetype row) const
    {
        Q_ASSERT(row >= 0 && row < RowCount());
        return FRows[std::size_t(row)];
    }
    QByteArrayView AnsiText(qsizetype row) const { return FArena.View(Line(row).Text); }
    QString Text(qsizetype row) const;

    bool IsVisible(qsizetype row) const { return Line(row).Flags & TLogLine::Visible; }
    // Hiding a selected row also deselects it: hidden rows are never selected.
    void SetVisible(qsizetype row, bool visible);
    // Sets rows firstRow .. firstRow + count - 1 visible where visible(i) holds for the i-th
    // of them, hidden elsewhere: one pass and one notification for a whole re-filter.
    template <class TVisibleAt>
    void SetVisibleRows(qsizetype firstRow, qsizetype count, TVisibleAt visible);
    bool IsSelected(qsizetype row) const { return Line(row).Flags & TLogLine::Selected; }
    void SetSelected(qsizetype row, bool selected);
    void ClearSelection();
    void SetColor(qsizetype row, TColor color);
    void SetHeight(qsizetype row, std::uint16_t height);

    // Display order: the visible rows. Cheap while every row is visible; otherwise an
    // index of visible rows is brought up to date on first use after a change.
    qsizetype VisibleRow(qsizetype displayIndex) const;
    qsizetype DisplayIndexOf(qsizetype row) const; // -1 for a hidden row
    // The first display index at or after the row (VisibleCount when none).
    qsizetype DisplayIndexAtOrAfter(qsizetype row) const;

    // The texts of the rows from `row` on as they are now, to be read on another thread while
    // the buffer goes on: taking it costs little however many rows there are.
    class TTextSnapshot
    {
    public:
        qsizetype Count() const { return FCount + qsizetype(FHasLast); }
        // Appends a view of the texts of its rows from..to-1 (counted from its first row); the
        // views stay readable while the snapshot lives. Several threads may call it at once.
        void AppendViews(qsizetype from, qsizetype to, std::vector<QByteArrayView>& views) const;

    private:
        friend class TLogBuffer;
        std::vector<std::shared_ptr<const TLogLine[]>> FPages;
        std::size_t FOffset = 0;
        qsizetype FCount = 0; // rows read from the pages; the last row is kept apart
        std::vector<const char*> FBlocks;
        std::uint32_t FFirstBlock = 0;
        std::shared_ptr<const void> FRetained;
        QByteArrayView FLast; // the last row may still grow: its view is taken at once
        bool FHasLast = false;
    };
    TTextSnapshot SnapshotText(qsizetype row) const;

    // A whole re-filter's result: rows 0..count-1 get visible(i), and `visibleSeqs`, the
    // sequence numbers of those that are visible in order (any before FirstSeq are skipped),
    // becomes the display index up to them, so that no pass over the rows finds them again.
    template <class TVisibleAt>
    void SetVisibleRows(qsizetype count, TVisibleAt visible, std::deque<std::uint64_t>&& visibleSeqs);

    std::uint64_t TextBytes() const { return FArena.AllocatedBytes(); }
    // Keeps the bytes behind every AnsiText view taken so far readable while the handle lives,
    // whatever the buffer does meanwhile (a filter on worker threads reads them).
    std::shared_ptr<const void> RetainText() const { return FArena.Retain(); }

private:
    // Sets one row's flag and the counters; false when it was already so.
    bool ChangeVisible(TLogLine& line, bool visible);
    bool AllVisible() const { return FVisibleCount == RowCount(); }
    void InvalidateIndexFrom(qsizetype row);
    void MarkChanged(qsizetype row)
    {
        Q_ASSERT(row >= 0 && row < RowCount());
        FPending.FirstChangedSeq = std::min(FPending.FirstChangedSeq, SeqOf(row));
    }
    void EnsureIndex() const;
    void Notify();

    TRowPages<TLogLine> FRows;
    TTextArena FArena;
    std::uint64_t FFirstSeq = 0;
    qsizetype FVisibleCount = 0;
    qsizetype FSelectedCount = 0;

    // Sequence numbers of the visible rows, valid for rows before FIndexValidTo.
    mutable std::deque<std::uint64_t> FVisibleSeqs;
    mutable std::uint64_t FIndexValidTo = 0;

    int FUpdateDepth = 0;
    TChange FPending;
};

inline bool TLogBuffer::ChangeVisible(TLogLine& line, bool visible)
{
    if (bool(line.Flags & TLogLine::Visible) == visible) return false;
    if (visible) {
        line.Flags |= TLogLine::Visible;
        ++FVisibleCount;
    } else {
        line.Flags &= std::uint8_t(~TLogLine::Visible);
        --FVisibleCount;
        if (line.Flags & TLogLine::Selected) {
            line.Flags &= std::uint8_t(~TLogLine::Selected);
            --FSelectedCount;
            FPending.SelectionChanged = true;
        }
    }
    return true;
}

template <class TVisibleAt>
void TLogBuffer::SetVisibleRows(qsizetype firstRow, qsizetype count, TVisibleAt visible)
{
    Q_ASSERT(firstRow >= 0 && count >= 0 && firstRow + count <= RowCount());
    qsizetype firstChanged = -1;
    qsizetype i = 0;
    FRows.ForEach(std::size_t(firstRow), std::size_t(firstRow + count), [&](TLogLine& line) {
        if (ChangeVisible(line, visible(i)) && firstChanged < 0) firstChanged = firstRow + i;
        ++i;
    });
    if (firstChanged < 0) return;
    InvalidateIndexFrom(firstChanged);
    MarkChanged(firstChanged);
    FPending.VisibilityChanged = true;
    Notify();
}

template <class TVisibleAt>
void TLogBuffer::SetVisibleRows(qsizetype count, TVisibleAt visible, std::deque<std::uint64_t>&& visibleSeqs)
{
    SetVisibleRows(0, count, visible);
    while (!visibleSeqs.empty() && visibleSeqs.front() < FFirstSeq)
        visibleSeqs.pop_front();
    FVisibleSeqs = std::move(visibleSeqs);
    FIndexValidTo = FFirstSeq + std::uint64_t(count);
}

// RAII bracket: the view repaints once when the outermost bracket closes, also on failure.
class TBufferUpdate final
{
public:
    explicit TBufferUpdate(TLogBuffer& buffer) : FBuffer(buffer) { FBuffer.BeginUpdate(); }
    ~TBufferUpdate() { FBuffer.EndUpdate(); }
    TBufferUpdate(const TBufferUpdate&) = delete;
    TBufferUpdate& operator=(const TBufferUpdate&) = delete;

private:
    TLogBuffer& FBuffer;
};
