#include "engine/RowJudge.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <vector>

// One job in the background: the views of the rows it judges (their bytes kept alive by Text,
// whatever the buffer does meanwhile), what to judge them by, and a result per row.
struct TRowJudge::TJob final : TJobRunner::TJob
{
    std::shared_ptr<const TRegex> Filter;        // null: every filtered row is shown
    std::shared_ptr<const TLineColorer> Colorer; // for rows from NewFrom on (held rows)
    std::shared_ptr<const TLineColorer> Recolor; // for rows before NewFrom, up to RecolorEnd
    qsizetype RecolorEnd = 0;                    // rows from it to NewFrom keep their looks
    bool ColorOnly = false;                      // Recolor changes colours, not rule flags
    bool Refilter = false;                       // rows before NewFrom are filtered too
    TLogBuffer::TTextSnapshot Text;              // each part reads its own rows' views from it
    std::uint64_t FirstSeq = 0;
    qsizetype Count = 0;
    qsizetype NewFrom = 0; // index of the first held row
    // For a re-filter: the rows' flags and display index, installed by swapping pages.
    TLogBuffer::TVisibility Visibility;
    // The colours of the rows from ColorFrom on, then the results; empty when none is coloured.
    std::vector<TColor> Colors;
    std::vector<TMatchResult> Results;
    // The rows' RuleHidden and Alerted bits as they were, then as judged; empty when no row is
    // coloured and none may be hidden by rules. The alerting rule of each coloured row.
    std::vector<std::uint8_t> Flags;
    std::vector<std::int32_t> AlertRules;
    bool ShowRuleHidden = false;
    std::atomic<int> PartsLeft{0}; // the last part to finish posts the result

    std::uint64_t EndSeq() const { return FirstSeq + std::uint64_t(Count); }
    qsizetype FilterFrom() const { return Refilter ? 0 : NewFrom; }
    qsizetype ColorFrom() const { return Recolor != nullptr ? 0 : NewFrom; }
    const TLineColorer* ColorerAt(qsizetype i) const
    {
        return i >= NewFrom ? Colorer.get() : i < RecolorEnd ? Recolor.get() : nullptr;
    }
    bool HiddenAt(qsizetype i) const
    {
        return !ShowRuleHidden && !Flags.empty() && (Flags[std::size_t(i)] & TLogLine::RuleHidden) != 0;
    }
};

namespace {

// The most text one search over a stretch of lines covers: small enough that the JIT's match
// limit, which counts over a whole search, is rarely reached by an ordinary pattern, and
// that a cancelled job stops soon.
constexpr qsizetype StretchBytes = 64 * 1024;
// Rows coloured between looks at the cancel flag.
constexpr qsizetype CancelCheckRows = 64;

// One line on its own, its searches bounded in time when it is long enough to need it.
TMatchResult SearchLine(const TRegex& regex, QByteArrayView line)
{
    if (line.size() <= TRegex::UnboundedBytes) return regex.Search(line);
    const TSearchDeadline deadline(TSearchDeadline::BudgetNs(line.size()));
    return regex.Search(line);
}

TLineLooks JudgeLooks(const TLineColorer& colorer, QByteArrayView line, const TLineLooks& looks)
{
    if (line.size() <= TRegex::UnboundedBytes) return colorer.Looks(line, looks);
    const TSearchDeadline deadline(TSearchDeadline::BudgetNs(line.size()));
    return colorer.Looks(line, looks);
}

constexpr std::uint8_t RuleBits = TLogLine::RuleHidden | TLogLine::Alerted;

// Judges short lines that lie back to back in the text, each followed by a line feed, with
// one search that jumps from match to match, as grep does; results are NoMatch on entry.
// Lines searched on their own (candidates, or all of them after a limit) may each cost up to
// the limits, so cancelling is looked at between them.
void JudgeStretch(const TRegex& regex, const QByteArrayView* lines, TMatchResult* results, qsizetype count,
                  const std::atomic<bool>& cancelled)
{
    const bool exact = regex.BlockSearch() == TBlockSearch::Exact;
    const char* const base = lines[0].data();
    const QByteArrayView text(base, lines[count - 1].data() + lines[count - 1].size() - base);
    qsizetype row = 0; // rows before it are judged
    while (row < count) {
        if (cancelled.load(std::memory_order_relaxed)) return;
        qsizetype start = 0;
        const TMatchResult result = regex.SearchFrom(text, lines[row].data() - base, start);
        if (result == TMatchResult::NoMatch) return;
        if (result != TMatchResult::Match) {
            // The limit counts over the stretch; a line on its own may well stay under it.
            for (; row < count && !cancelled.load(std::memory_order_relaxed); ++row)
                results[row] = regex.Search(lines[row]);
            return;
        }
        const char* const at = base + start;
        const QByteArrayView* holder =
            std::upper_bound(lines + row, lines + count, at,
                             [](const char* p, const QByteArrayView& line) { return p < line.data(); }) -
            1;
        const qsizetype hit = holder - lines;
        results[hit] = exact ? TMatchResult::Match : regex.Search(lines[hit]);
        row = hit + 1;
    }
}
} // namespace

void SearchLines(const TRegex& regex, const QByteArrayView* lines, TMatchResult* results, qsizetype count,
                 const std::atomic<bool>& cancelled)
{
    const auto isShort = [](const QByteArrayView& line) { return line.size() <= TRegex::UnboundedBytes; };
    qsizetype i = 0;
    while (i < count) {
        if (cancelled.load(std::memory_order_relaxed)) return;
        // The longest stretch of short lines from line i that follow each other in one text block.
        const char* const begin = lines[i].data();
        qsizetype end = i + 1;
        if (regex.BlockSearch() != TBlockSearch::No && isShort(lines[i]) && begin != nullptr)
            while (end < count && isShort(lines[end]) &&
                   lines[end].data() == lines[end - 1].data() + lines[end - 1].size() + 1 &&
                   lines[end].data() + lines[end].size() - begin <= StretchBytes)
                ++end;
        if (end - i == 1)
            results[i] = SearchLine(regex, lines[i]);
        else
            JudgeStretch(regex, lines + i, results + i, end - i, cancelled);
        i = end;
    }
}

// Workers of a cancelled job finish the line they are in; more threads than the two a job
// uses let the next one start meanwhile.
TRowJudge::TRowJudge(TLogBuffer& buffer, QObject* parent)
    : QObject(parent), FBuffer(buffer), FJobs(*this, std::max(4, QThread::idealThreadCount()), 4)
{
}

TRowJudge::~TRowJudge() = default;

void TRowJudge::Clear()
{
    FJobs.Cancel();
    FHeldFromSeq = TLogBuffer::NoSeq;
    FChangedFromSeq = TLogBuffer::NoSeq;
    FRefilterPending = false;
    FRecolor.reset();
    FRecolorRows.reset();
    FHideInUse = false;
}

qsizetype TRowJudge::FirstHeldRow() const
{
    if (FHeldFromSeq == TLogBuffer::NoSeq) return FBuffer.RowCount();
    if (FHeldFromSeq < FBuffer.FirstSeq()) return 0;
    const qsizetype row = FBuffer.RowOfSeq(FHeldFromSeq);
    return row < 0 ? FBuffer.RowCount() : row;
}

qsizetype TRowJudge::HeldCount() const
{
    return FBuffer.RowCount() - FirstHeldRow();
}

bool TRowJudge::SetPattern(QByteArrayView pattern)
{
    FJobs.Cancel();
    TBufferUpdate update(FBuffer);
    bool valid = true;
    FRefilterPending = false;
    FInvalidPattern = false;
    if (pattern.isEmpty()) {
        FRegex.reset();
        if (FHideInUse && !FShowRuleHidden)
            // Rows that rules hide stay hidden without a filter.
            FBuffer.SetVisibleRows(0, FirstHeldRow(), [this](qsizetype i) {
                return (FBuffer.Line(i).Flags & TLogLine::RuleHidden) == 0;
            });
        else
            FBuffer.SetRowsVisible(0, FirstHeldRow(), true);
    } else if (auto regex = std::make_shared<TRegex>(); !regex->Compile(pattern)) {
        // Nothing is judged by it while the text stands; the rows keep their looks.
        FRegex.reset();
        FInvalidPattern = true;
        valid = false;
    } else {
        FRegex = std::move(regex);
        FRefilterPending = true;
    }
    StartJob();
    return valid;
}

void TRowJudge::SetShowRuleHidden(bool show)
{
    if (show == FShowRuleHidden) return;
    FShowRuleHidden = show;
    if (!FHideInUse || FInvalidPattern) return; // an invalid filter changes no row
    FJobs.Cancel();
    FRefilterPending = true;
    StartJob();
}

void TRowJudge::SetColorer(std::shared_ptr<const TLineColorer> colorer)
{
    FColorer = std::move(colorer);
}

void TRowJudge::Recolor(std::shared_ptr<const TLineColorer> colorer)
{
    FJobs.Cancel();
    FRecolor = std::move(colorer);
    // The rules may hide other rows now: every row's visibility is decided again.
    if (!FInvalidPattern && (FHideInUse || (FRecolor != nullptr && FRecolor->MayHide())))
        FRefilterPending = true;
    StartJob();
}

void TRowJudge::RecolorRows(std::shared_ptr<const TLineColorer> colorer, qsizetype first, qsizetype last)
{
    first = std::max<qsizetype>(first, 0);
    last = std::min(last, FBuffer.RowCount() - 1);
    if (colorer == nullptr || first > last) return;
    FRecolorRows = std::move(colorer);
    FRecolorFromSeq = FBuffer.SeqOf(first);
    FRecolorEndSeq = FBuffer.SeqOf(last) + 1;
    // A running job's Finish starts it.
    if (!FJobs.Busy()) StartJob();
}

bool TRowJudge::JudgeNewRows(qsizetype row)
{
    row = std::max<qsizetype>(row, 0);
    if (row >= FBuffer.RowCount()) return false;
    if (!FJobs.Busy() && FHeldFromSeq == TLogBuffer::NoSeq && FRegex == nullptr && FColorer == nullptr)
        return false;
    TBufferUpdate update(FBuffer);
    HoldRows(row);
    if (FJobs.Busy()) // judged once the running job's result is in (a row it has seen may have changed)
        FChangedFromSeq = std::min(FChangedFromSeq, FBuffer.SeqOf(row));
    else
        StartJob();
    return true;
}

void TRowJudge::HoldRows(qsizetype row)
{
    Q_ASSERT(row >= 0 && row <= FBuffer.RowCount());
    const qsizetype count = FBuffer.RowCount() - row;
    FBuffer.SetRowsVisible(row, count, false);
    if (count > 0) FHeldFromSeq = std::min(FHeldFromSeq, FBuffer.SeqOf(row));
}

void TRowJudge::StartJob()
{
    // A running job is cancelled first: its rows would be forgotten.
    Q_ASSERT(!FJobs.Busy());
    const qsizetype held = FirstHeldRow();
    if (held == FBuffer.RowCount()) FHeldFromSeq = TLogBuffer::NoSeq;
    if (FRecolor != nullptr && FBuffer.RowCount() == 0) FRecolor.reset();
    const bool whole = FRefilterPending || FRecolor != nullptr;
    // Rows of a RecolorRows that are still in the buffer; trimmed ones are left out.
    qsizetype recolorFrom = 0;
    qsizetype recolorEnd = 0;
    if (FRecolorRows != nullptr) {
        const std::uint64_t endSeq = FBuffer.FirstSeq() + std::uint64_t(FBuffer.RowCount());
        const std::uint64_t fromSeq = std::max(FRecolorFromSeq, FBuffer.FirstSeq());
        const std::uint64_t toSeq = std::min(FRecolorEndSeq, endSeq);
        if (fromSeq >= toSeq) {
            FRecolorRows.reset();
        } else {
            recolorFrom = qsizetype(fromSeq - FBuffer.FirstSeq());
            recolorEnd = qsizetype(toSeq - FBuffer.FirstSeq());
        }
    }
    const bool rows = !whole && FRecolorRows != nullptr;
    if (!whole && !rows && held == FBuffer.RowCount()) return;
    if (!whole && !rows && FRegex == nullptr && FColorer == nullptr) {
        // Nothing to judge the held rows by: they look as they were added.
        FHeldFromSeq = TLogBuffer::NoSeq;
        FBuffer.SetRowsVisible(held, FBuffer.RowCount() - held, true);
        return;
    }
    const qsizetype firstRow = whole ? 0 : rows ? std::min(recolorFrom, held) : held;
    auto job = std::make_unique<TJob>();
    job->Filter = FRegex;
    job->Colorer = FColorer;
    job->Recolor = rows ? FRecolorRows : FRecolor;
    job->ColorOnly = rows;
    job->Refilter = FRefilterPending;
    job->ShowRuleHidden = FShowRuleHidden;
    // Views of millions of rows take milliseconds to make: each part makes its own.
    job->Text = FBuffer.SnapshotText(firstRow);
    if (job->Refilter) job->Visibility = FBuffer.NewVisibility(firstRow);
    job->FirstSeq = FBuffer.SeqOf(firstRow);
    job->Count = FBuffer.RowCount() - firstRow;
    job->NewFrom = held - firstRow;
    job->RecolorEnd = rows ? std::min(recolorEnd, held) - firstRow : job->NewFrom;
    const qsizetype count = job->Count;
    if (job->Recolor != nullptr || (job->Colorer != nullptr && job->NewFrom < count)) {
        const qsizetype colorFrom = job->ColorFrom();
        job->Colors.resize(std::size_t(count - colorFrom));
        for (qsizetype i = colorFrom; i < count; ++i)
            job->Colors[std::size_t(i - colorFrom)] = FBuffer.Line(firstRow + i).Color;
    }
    if (!job->Colors.empty() || (job->Refilter && FHideInUse)) {
        job->Flags.resize(std::size_t(count));
        for (qsizetype i = 0; i < count; ++i)
            job->Flags[std::size_t(i)] = FBuffer.Line(firstRow + i).Flags & RuleBits;
        job->AlertRules.assign(job->Colors.size(), -1);
    }
    if (job->Filter != nullptr) job->Results.resize(std::size_t(count));
    const int parts = count >= ParallelRows && QThread::idealThreadCount() >= 2 ? 2 : 1;
    job->PartsLeft.store(parts, std::memory_order_relaxed);
    FChangedFromSeq = TLogBuffer::NoSeq;
    TJob* const started = job.get();
    FJobs.Start(std::move(job), parts, [this, started, count, parts](int part) {
        JudgePart(*started, count * part / parts, count * (part + 1) / parts);
    });
}

void TRowJudge::JudgePart(TJob& job, qsizetype from, qsizetype to)
{
    // Views of millions of rows take milliseconds to make: each part makes its own.
    std::vector<QByteArrayView> lines;
    job.Text.AppendViews(from, to, lines);
    const std::atomic<bool>& cancelled = job.Cancelled;
    if (!job.Colors.empty())
        for (qsizetype i = std::max(from, job.ColorFrom()); i < to; ++i) {
            if (i % CancelCheckRows == 0 && cancelled.load(std::memory_order_relaxed)) return;
            const std::size_t at = std::size_t(i - job.ColorFrom());
            std::uint8_t& flags = job.Flags[std::size_t(i)];
            if (const TLineColorer* colorer = job.ColorerAt(i)) {
                const TLineLooks looks =
                    JudgeLooks(*colorer, lines[std::size_t(i - from)],
                               {job.Colors[at], (flags & TLogLine::RuleHidden) != 0, -1});
                job.Colors[at] = looks.Color;
                if (job.ColorOnly && i < job.NewFrom) continue;
                // A row raises an alert only when first judged; a recolouring keeps the mark.
                const bool isNew = i >= job.NewFrom;
                flags = std::uint8_t((isNew ? 0 : flags & TLogLine::Alerted) |
                                     (looks.Hidden ? TLogLine::RuleHidden : 0) |
                                     (isNew && looks.AlertRule >= 0 ? TLogLine::Alerted : 0));
                job.AlertRules[at] = isNew ? looks.AlertRule : -1;
            } else if (i >= job.NewFrom) {
                flags = 0; // nothing judges a new row: no rule hides it
            }
        }
    if (job.Filter != nullptr) {
        const qsizetype begin = std::max(from, job.FilterFrom());
        if (begin < to)
            SearchLines(*job.Filter, lines.data() + (begin - from), job.Results.data() + begin, to - begin,
                        cancelled);
    }
    if (cancelled.load(std::memory_order_relaxed)) return;
    if (job.PartsLeft.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // The last part: the display index of a re-filter is made here too.
    if (job.Refilter)
        job.Visibility.Fill(
            [&job, results = job.Results.empty() ? nullptr : job.Results.data()](qsizetype i) {
                return (results == nullptr || results[i] == TMatchResult::Match) && !job.HiddenAt(i);
            });
    FJobs.Post(job, [this] { Finish(); });
}

void TRowJudge::Finish()
{
    TJob* const job = FJobs.Current<TJob>();
    FJobs.Cancel(); // done: no longer in force, and kept until this returns
    TApplied applied;
    {
        TBufferUpdate update(FBuffer);
        // Rows trimmed meanwhile are skipped; the rest have kept their sequence numbers.
        const qint64 offset = qint64(job->FirstSeq) - qint64(FBuffer.FirstSeq());
        const qsizetype skipped = qsizetype(std::max<qint64>(0, -offset));
        const qsizetype firstRow = qsizetype(offset) + skipped;
        const qsizetype count =
            std::max<qsizetype>(0, std::min(job->Count - skipped, FBuffer.RowCount() - firstRow));
        const auto rowOf = [&](qsizetype i) { return firstRow + (i - skipped); };
        if (!job->Colors.empty())
            for (qsizetype i = std::max(skipped, job->ColorFrom()); i < skipped + count; ++i) {
                const TColor color = job->Colors[std::size_t(i - job->ColorFrom())];
                if (color != FBuffer.Line(rowOf(i)).Color) FBuffer.SetColor(rowOf(i), color);
            }
        if (!job->Flags.empty())
            for (qsizetype i = skipped; i < skipped + count; ++i) {
                const std::uint8_t flags = job->Flags[std::size_t(i)];
                std::uint8_t& lineFlags = FBuffer.Line(rowOf(i)).Flags;
                lineFlags = std::uint8_t((lineFlags & ~RuleBits) | flags);
                if (flags & TLogLine::RuleHidden) FHideInUse = true;
                if (i >= job->NewFrom && i >= job->ColorFrom()) {
                    const std::int32_t rule = job->AlertRules[std::size_t(i - job->ColorFrom())];
                    if (rule >= 0) applied.Alerts.push_back({FBuffer.SeqOf(rowOf(i)), rule});
                }
            }
        if (!applied.Alerts.empty()) applied.AlertColorer = job->Colorer;
        const qsizetype filterFrom = std::max(skipped, job->FilterFrom());
        if (job->Refilter) {
            FBuffer.SetVisibility(std::move(job->Visibility));
        } else if (filterFrom < skipped + count) {
            const TMatchResult* results = job->Results.empty() ? nullptr : job->Results.data() + filterFrom;
            FBuffer.SetVisibleRows(rowOf(filterFrom), skipped + count - filterFrom, [&](qsizetype i) {
                return (results == nullptr || results[i] == TMatchResult::Match) &&
                       !job->HiddenAt(filterFrom + i);
            });
        }
        applied.NewRows = std::max<qsizetype>(0, skipped + count - std::max(skipped, job->NewFrom));
        applied.Refiltered = job->Refilter;
        applied.Recolored = job->Recolor != nullptr;
        if (job->Refilter) FRefilterPending = false;
        if (job->ColorOnly) {
            if (job->Recolor == FRecolorRows) FRecolorRows.reset();
        } else if (job->Recolor == FRecolor) {
            FRecolor.reset();
        }

        // Rows delivered or changed meanwhile wait for the next job.
        const std::uint64_t nextSeq = std::min(job->EndSeq(), FChangedFromSeq);
        FChangedFromSeq = TLogBuffer::NoSeq;
        FHeldFromSeq = TLogBuffer::NoSeq;
        const std::uint64_t endSeq = FBuffer.FirstSeq() + std::uint64_t(FBuffer.RowCount());
        if (nextSeq < endSeq) HoldRows(nextSeq < FBuffer.FirstSeq() ? 0 : FBuffer.RowOfSeq(nextSeq));
        if (nextSeq < endSeq || FRecolorRows != nullptr) StartJob();
    }
    if (OnApplied) OnApplied(applied);
}
