#include "engine/LineFilter.h"

#include "engine/ThreadPriority.h"

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <vector>

// One re-filter in the background: the views of the rows it judges (their bytes kept alive
// by Text, whatever the buffer does meanwhile) and a result per row.
struct TLineFilter::TJob
{
    std::shared_ptr<const TRegex> Regex;
    std::shared_ptr<const void> Text;
    std::uint64_t FirstSeq = 0;
    std::vector<QByteArrayView> Lines;
    std::vector<TMatchResult> Results;
    std::atomic<bool> Cancelled{false};
    std::atomic<int> PartsLeft{0};

    std::uint64_t EndSeq() const { return FirstSeq + Lines.size(); }
};

namespace {

// Matching on the calling thread looks at the clock after this many rows or bytes.
constexpr int ClockRows = 32;
constexpr qsizetype ClockBytes = 64 * 1024;

// The most text one search over a stretch of lines covers: small enough that the JIT's match
// limit, which counts over a whole search, is rarely reached by an ordinary pattern, and
// that a cancelled re-filter stops soon.
constexpr qsizetype StretchBytes = 64 * 1024;

// Judges lines that lie back to back in the text, each followed by a line feed, with one
// search that jumps from match to match, as grep does; results are NoMatch on entry. Lines
// searched on their own (candidates, or all of them after a limit) may each cost up to the
// limits, so cancelling is looked at between them.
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
        if (result == TMatchResult::LimitHit) {
            // The limit counts over the stretch; a line on its own may well stay under it.
            for (; row < count && !cancelled.load(std::memory_order_relaxed); ++row)
                results[row] = regex.Search(lines[row]);
            return;
        }
        const char* const at = base + start;
        const QByteArrayView* holder =
            std::upper_bound(lines + row, lines + count, at,
                             [](const char* p, const QByteArrayView& line) { return p < line.data(); }) - 1;
        const qsizetype hit = holder - lines;
        results[hit] = exact ? TMatchResult::Match : regex.Search(lines[hit]);
        row = hit + 1;
    }
}

// Judges `count` lines into `results` (NoMatch on entry), stopping early when cancelled.
void JudgeLines(const TRegex& regex, const QByteArrayView* lines, TMatchResult* results, qsizetype count,
                const std::atomic<bool>& cancelled)
{
    if (regex.BlockSearch() == TBlockSearch::No) {
        for (qsizetype i = 0; i < count; ++i) {
            if (cancelled.load(std::memory_order_relaxed)) return;
            results[i] = regex.Search(lines[i]);
        }
        return;
    }
    qsizetype i = 0;
    while (i < count) {
        if (cancelled.load(std::memory_order_relaxed)) return;
        // The longest stretch from line i whose lines follow each other in one text block.
        const char* const begin = lines[i].data();
        qsizetype end = i + 1;
        while (end < count && lines[end].data() == lines[end - 1].data() + lines[end - 1].size() + 1 &&
               lines[end].data() + lines[end].size() - begin <= StretchBytes)
            ++end;
        if (end - i == 1 || begin == nullptr)
            results[i] = regex.Search(lines[i]);
        else
            JudgeStretch(regex, lines + i, results + i, end - i, cancelled);
        i = end;
    }
}

// A re-filter must not take the cores from the window it works for: its workers run below
// normal priority, once per pool thread.
void LowerWorkerPriority()
{
    thread_local bool lowered = false;
    if (lowered) return;
    lowered = true;
    LowerCurrentThreadPriority(4);
}

} // namespace

TLineFilter::TLineFilter(TLogBuffer& buffer, QObject* parent) : QObject(parent), FBuffer(buffer)
{
    // Workers of a cancelled re-filter finish the search they are in; more threads than the
    // two a re-filter uses let the next one start meanwhile.
    FPool.setMaxThreadCount(std::max(4, QThread::idealThreadCount()));
}

TLineFilter::~TLineFilter()
{
    CancelJob();
    FPool.waitForDone();
}

void TLineFilter::CancelJob()
{
    if (FJob == nullptr) return;
    FJob->Cancelled.store(true, std::memory_order_relaxed);
    FJob.reset();
}

bool TLineFilter::SetPattern(QByteArrayView pattern)
{
    CancelJob();
    FLimitHit = false;
    TBufferUpdate update(FBuffer);
    if (pattern.isEmpty()) {
        FRegex.reset();
        FHeldFromSeq = TLogBuffer::NoSeq;
        for (qsizetype row = 0; row < FBuffer.RowCount(); ++row)
            FBuffer.SetVisible(row, true);
        return true;
    }
    auto regex = std::make_shared<TRegex>();
    if (!regex->Compile(pattern)) {
        // Nothing is judged while the text stands; rows held for the cancelled re-filter
        // get back the look they were added with.
        FRegex.reset();
        ShowHeldRows();
        return false;
    }
    FRegex = std::move(regex);
    if (FBuffer.RowCount() > 0) StartJob(0);
    return true;
}

void TLineFilter::FilterNewRows(qsizetype row)
{
    if (FRegex == nullptr) return;
    row = std::max<qsizetype>(row, 0);
    const qsizetype end = FBuffer.RowCount();
    if (row >= end) return;
    TBufferUpdate update(FBuffer);
    if (FJob != nullptr) {
        // Judged once the running re-filter's result is in (a row it has seen may have changed).
        FChangedFromSeq = std::min(FChangedFromSeq, FBuffer.SeqOf(row));
        HoldRows(row);
        return;
    }
    QElapsedTimer clock;
    clock.start();
    int rows = 0;
    qsizetype bytes = 0;
    for (; row < end; ++row) {
        if (++rows == ClockRows || bytes >= ClockBytes) {
            if (clock.nsecsElapsed() > InlineBudgetNs) {
                HoldRows(row);
                StartJob(row);
                return;
            }
            rows = 0;
            bytes = 0;
        }
        const QByteArrayView text = FBuffer.AnsiText(row);
        bytes += text.size();
        const TMatchResult result = FRegex->Search(text);
        FBuffer.SetVisible(row, result == TMatchResult::Match);
        if (result == TMatchResult::LimitHit) {
            // Such a row costs up to milliseconds: the clock is read before the next one.
            FLimitHit = true;
            rows = ClockRows - 1;
        }
    }
    FHeldFromSeq = TLogBuffer::NoSeq;
}

void TLineFilter::HoldRows(qsizetype row)
{
    Q_ASSERT(row >= 0 && row <= FBuffer.RowCount());
    for (qsizetype r = row; r < FBuffer.RowCount(); ++r)
        FBuffer.SetVisible(r, false);
    FHeldFromSeq = std::min(FHeldFromSeq, FBuffer.SeqOf(row));
}

void TLineFilter::ShowHeldRows()
{
    if (FHeldFromSeq == TLogBuffer::NoSeq) return;
    const qsizetype from = FHeldFromSeq < FBuffer.FirstSeq() ? 0 : FBuffer.RowOfSeq(FHeldFromSeq);
    FHeldFromSeq = TLogBuffer::NoSeq;
    if (from < 0) return;
    for (qsizetype row = from; row < FBuffer.RowCount(); ++row)
        FBuffer.SetVisible(row, true);
}

void TLineFilter::StartJob(qsizetype firstRow)
{
    // A running job is cancelled first: one replaced here would go on unseen.
    Q_ASSERT(FJob == nullptr);
    Q_ASSERT(firstRow >= 0 && firstRow < FBuffer.RowCount());
    auto job = std::make_shared<TJob>();
    job->Regex = FRegex;
    job->Text = FBuffer.RetainText();
    job->FirstSeq = FBuffer.SeqOf(firstRow);
    FBuffer.AppendTextViews(firstRow, job->Lines);
    const qsizetype count = qsizetype(job->Lines.size());
    job->Results.resize(std::size_t(count));
    const int parts = count >= ParallelRows && QThread::idealThreadCount() >= 2 ? 2 : 1;
    job->PartsLeft.store(parts, std::memory_order_relaxed);
    FJob = job;
    FChangedFromSeq = TLogBuffer::NoSeq;
    for (int part = 0; part < parts; ++part) {
        const qsizetype from = count * part / parts;
        const qsizetype to = count * (part + 1) / parts;
        FPool.start([this, job, from, to] {
            LowerWorkerPriority();
            JudgeLines(*job->Regex, job->Lines.data() + from, job->Results.data() + from, to - from,
                       job->Cancelled);
            if (job->Cancelled.load(std::memory_order_relaxed)) return;
            if (job->PartsLeft.fetch_sub(1, std::memory_order_acq_rel) == 1)
                QMetaObject::invokeMethod(
                    this, [this, job] { Finish(job); }, Qt::QueuedConnection);
        });
    }
}

void TLineFilter::Finish(const std::shared_ptr<TJob>& job)
{
    if (job != FJob) return; // a newer pattern, or none, is in force
    FJob.reset();
    Q_ASSERT(job->Results.size() == job->Lines.size());
    {
        TBufferUpdate update(FBuffer);
        // Rows trimmed meanwhile are skipped; the rest have kept their sequence numbers.
        const qint64 offset = qint64(job->FirstSeq - FBuffer.FirstSeq());
        const qsizetype skipped = qsizetype(std::max<qint64>(0, -offset));
        const qsizetype firstRow = qsizetype(offset) + skipped;
        const qsizetype count = std::max<qsizetype>(
            0, std::min(qsizetype(job->Results.size()) - skipped, FBuffer.RowCount() - firstRow));
        const TMatchResult* results = job->Results.data() + skipped;
        FLimitHit |= std::find(results, results + count, TMatchResult::LimitHit) != results + count;
        FBuffer.SetVisibleRows(firstRow, count,
                               [results](qsizetype i) { return results[i] == TMatchResult::Match; });
        // Rows delivered meanwhile, in order.
        const std::uint64_t nextSeq = std::min(job->EndSeq(), FChangedFromSeq);
        FChangedFromSeq = TLogBuffer::NoSeq;
        if (nextSeq < FBuffer.FirstSeq() + std::uint64_t(FBuffer.RowCount()))
            FilterNewRows(nextSeq < FBuffer.FirstSeq() ? 0 : FBuffer.RowOfSeq(nextSeq));
        else
            FHeldFromSeq = TLogBuffer::NoSeq;
    }
    if (OnApplied) OnApplied();
}
