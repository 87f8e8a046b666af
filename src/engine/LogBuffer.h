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
    std::uint8_t Flags = 0;
    std::uint8_t Source = 0; // in a view that merges buffers, which one the row came from

    // The bits of Flags: the view's selection, and what the row judge writes with the row's
    // colour: rules hide the row (hidden from view unless the view shows such rows, whatever
    // the filter says), a rule alerted on it.
    enum TFlag : std::uint8_t
    {
        Selected = 2,
        RuleHidden = 4,
        Alerted = 8
    };
};

// The line buffer behind the log view: rows oldest first, a visible flag per row (the
// filter's, kept apart from the rows so that a whole re-filter swaps pages of them) and a
// selected flag (the view's), with their counts kept as counters.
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
        // The oldest row that was appended, shown or hidden, or whose text grew (ExtendLast,
        // ShareText): the layout before it is unchanged, and a view with word wrap measures
        // the rows from it on again. NoSeq when there is none.
        std::uint64_t FirstChangedSeq = NoSeq;
        bool VisibilityChanged = false;
        bool SelectionChanged = false;
        bool ColorsChanged = false; // colours changed, nothing moved
        // The oldest row whose colour SetColor changed; NoSeq when none did.
        std::uint64_t FirstRecoloredSeq = NoSeq;
    };

    TLogBuffer() = default;
    TLogBuffer(const TLogBuffer&) = delete;
    TLogBuffer& operator=(const TLogBuffer&) = delete;

    std::function<void(const TChange&)> OnChanged;

    void BeginUpdate() { ++FUpdateDepth; }
    void EndUpdate();

    qsizetype Append(QByteArrayView ansiText, TDateTime timestamp);
    // Appends `from`'s row as a row of this buffer, with its timestamp and the given source
    // mark, sharing its text instead of copying it: the bytes live while either buffer keeps
    // the row. A buffer holds either rows of its own or shared ones, never both.
    qsizetype AppendShared(const TLogBuffer& from, qsizetype fromRow, std::uint8_t source);
    // Shares `from`'s row's text again after it grew there (ExtendLast); the row's colour is
    // cleared and it is changed (FirstChangedSeq), as for ExtendLast. Any row, not only the last.
    void ShareText(qsizetype row, const TLogBuffer& from, qsizetype fromRow);
    // Adds text at the end of the last row (a line that arrived in pieces). Its timestamp
    // stays; its colour is cleared and it is changed (FirstChangedSeq): a view measures it again.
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

    bool IsVisible(qsizetype row) const
    {
        Q_ASSERT(row >= 0 && row < RowCount());
        return FVisible[std::size_t(row)] != 0;
    }
    // Hiding a selected row also deselects it: hidden rows are never selected.
    void SetVisible(qsizetype row, bool visible);
    // Sets rows firstRow .. firstRow + count - 1 visible where visible(i) holds for the i-th
    // of them, hidden elsewhere: one pass and one notification for a whole re-filter.
    template <class TVisibleAt> void SetVisibleRows(qsizetype firstRow, qsizetype count, TVisibleAt visible);
    // The same with one flag for all of them, a page at a time.
    void SetRowsVisible(qsizetype firstRow, qsizetype count, bool visible);
    bool IsSelected(qsizetype row) const { return Line(row).Flags & TLogLine::Selected; }
    void SetSelected(qsizetype row, bool selected);
    void ClearSelection();
    void SetColor(qsizetype row, TColor color);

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

    // A re-filter's result, made on another thread: which of the rows from one on are
    // visible, in pages laid out as the buffer keeps its flags, with the display index of
    // those rows. Installing it swaps pages, so the UI thread never visits millions of rows.
    class TVisibility
    {
    public:
        qsizetype Count() const { return FCount; }
        // Sets the i-th row's flag (counted from the first) to visible(i) for every row.
        template <class TVisibleAt> void Fill(TVisibleAt visible);

    private:
        friend class TLogBuffer;
        std::uint64_t FFirstSeq = 0;
        std::uint64_t FPageSeq = 0; // the sequence number the first page's first byte stands for
        qsizetype FCount = 0;
        std::vector<std::shared_ptr<std::uint8_t[]>> FPages;
        std::deque<std::uint64_t> FVisibleSeqs;
    };
    // An empty result for the rows from `row` to the end as they are now, to be filled elsewhere.
    TVisibility NewVisibility(qsizetype row) const;
    // Installs a filled result: rows trimmed since are skipped, rows added since keep their
    // flags, and selected rows it hides are deselected. It must start at the first row.
    void SetVisibility(TVisibility&& visibility);

    std::uint64_t TextBytes() const { return FArena.AllocatedBytes(); }
    // Keeps the bytes behind every AnsiText view taken so far readable while the handle lives,
    // whatever the buffer does meanwhile (a filter on worker threads reads them).
    std::shared_ptr<const void> RetainText() const { return FArena.Retain(); }

private:
    // Appends a visible row whose text is in place.
    qsizetype PushRow(const TLogLine& line);
    // Sets one row's flag and the counters; false when it was already so.
    bool ChangeVisible(qsizetype row, bool visible);
    void DeselectHidden(qsizetype firstRow, qsizetype count);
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
    TRowPages<std::uint8_t> FVisible; // 1 for a visible row; pushed and erased with FRows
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

inline bool TLogBuffer::ChangeVisible(qsizetype row, bool visible)
{
    std::uint8_t& flag = FVisible[std::size_t(row)];
    if (bool(flag) == visible) return false;
    flag = visible ? 1 : 0;
    if (visible) {
        ++FVisibleCount;
    } else {
        --FVisibleCount;
        TLogLine& line = FRows[std::size_t(row)];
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
    for (qsizetype i = 0; i < count; ++i)
        if (ChangeVisible(firstRow + i, visible(i)) && firstChanged < 0) firstChanged = firstRow + i;
    if (firstChanged < 0) return;
    InvalidateIndexFrom(firstChanged);
    MarkChanged(firstChanged);
    FPending.VisibilityChanged = true;
    Notify();
}

template <class TVisibleAt> void TLogBuffer::TVisibility::Fill(TVisibleAt visible)
{
    constexpr std::size_t PageRows = TRowPages<std::uint8_t>::PageRows;
    std::size_t at = std::size_t(FFirstSeq - FPageSeq);
    const std::size_t end = at + std::size_t(FCount);
    FPages.clear();
    FPages.reserve((end + PageRows - 1) / PageRows);
    FVisibleSeqs.clear();
    qsizetype i = 0;
    while (at < end) {
        auto page = std::make_shared<std::uint8_t[]>(PageRows);
        const std::size_t stop = std::min(end, (at / PageRows + 1) * PageRows);
        for (; at < stop; ++at, ++i)
            if (visible(i)) {
                page[at % PageRows] = 1;
                FVisibleSeqs.push_back(FFirstSeq + std::uint64_t(i));
            }
        FPages.push_back(std::move(page));
    }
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
