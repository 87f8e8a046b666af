/*
 * Searches the rows of a log buffer for one regex on a worker and gathers the sequence numbers of
 * the matching rows. SetPattern and FindNewRows both lead to StartJob, which snapshots the text
 * and runs Search; Search posts batches to Report, which appends them to FFound. Rows that change
 * while a job runs only lower FPendingSeq, and Report starts the next job from there once the
 * current one is done.
 */
#include "engine/RowFinder.h"

#include "engine/RowJudge.h"

#include <algorithm>

// One search in the background: the views of the rows it reads (their bytes kept alive by
// Text, whatever the buffer does meanwhile) and the pattern.
struct TRowFinder::TJob final : TJobRunner::TJob
{
    // Shared, so the pattern outlives a SetPattern that replaces FRegex while the worker still
    // reads it.
    std::shared_ptr<const TRegex> Regex;
    TLogBuffer::TTextSnapshot Text;
    // Sequence number of the first view: view i is row FirstSeq + i, even if the buffer has been
    // trimmed since.
    std::uint64_t FirstSeq = 0;
};

// A cancelled search finishes its line while the next one starts.
TRowFinder::TRowFinder(const TLogBuffer& buffer, QObject* parent)
    : QObject(parent), FBuffer(buffer), FJobs(*this, 2, 4)
{
}

TRowFinder::~TRowFinder() = default;

bool TRowFinder::SetPattern(QByteArrayView pattern, bool matchCase)
{
    FJobs.Cancel();
    FFound.clear();
    FRegex.reset();
    FPendingSeq = TLogBuffer::NoSeq;
    if (pattern.isEmpty()) {
        FSearchedTo = TLogBuffer::NoSeq;
        return true;
    }
    auto regex = std::make_shared<TRegex>(matchCase ? pattern.toByteArray() : "(?i)" + pattern.toByteArray());
    if (!regex->IsCompiled()) {
        FSearchedTo = TLogBuffer::NoSeq;
        return false;
    }
    FRegex = std::move(regex);
    // On an empty buffer this calls OnFound before SetPattern returns.
    StartJob(0);
    return true;
}

void TRowFinder::FindNewRows(qsizetype row)
{
    if (FRegex == nullptr || row >= FBuffer.RowCount()) return;
    row = std::max<qsizetype>(row, 0);
    const std::uint64_t seq = FBuffer.SeqOf(row);
    // Both loops rely on FFound being in ascending order: trimmed rows leave at the front, rows to
    // search again at the back.
    while (!FFound.empty() && FFound.front() < FBuffer.FirstSeq())
        FFound.pop_front();
    // A continued row may no longer match: it is searched again, as are the rows after it.
    while (!FFound.empty() && FFound.back() >= seq)
        FFound.pop_back();
    if (FJobs.Busy()) {
        // The running search reports its found rows before `seq` only.
        FPendingSeq = std::min(FPendingSeq, seq);
        return;
    }
    StartJob(row);
}

void TRowFinder::Clear()
{
    FJobs.Cancel();
    FFound.clear();
    FPendingSeq = TLogBuffer::NoSeq;
    FSearchedTo = FRegex != nullptr ? FBuffer.FirstSeq() : TLogBuffer::NoSeq;
}

std::uint64_t TRowFinder::SearchedTo() const
{
    // FSearchedTo counts only while a job runs; an idle finder has nothing left to search.
    return FJobs.Busy() ? FSearchedTo : TLogBuffer::NoSeq;
}

void TRowFinder::StartJob(qsizetype row)
{
    FJobs.Cancel();
    FPendingSeq = TLogBuffer::NoSeq;
    if (row >= FBuffer.RowCount()) {
        FSearchedTo = TLogBuffer::NoSeq;
        if (OnFound) OnFound();
        return;
    }
    auto job = std::make_unique<TJob>();
    job->Regex = FRegex;
    job->Text = FBuffer.SnapshotText(row);
    job->FirstSeq = FBuffer.SeqOf(row);
    FSearchedTo = job->FirstSeq;
    TJob* const started = job.get();
    FJobs.Start(std::move(job), 1, [this, started](int) { Search(*started); });
}

void TRowFinder::Search(TJob& job)
{
    const qsizetype count = job.Text.Count();
    std::vector<QByteArrayView> lines;
    std::vector<TMatchResult> results;
    for (qsizetype from = 0; from < count; from += ReportRows) {
        const qsizetype to = std::min(count, from + ReportRows);
        lines.clear();
        job.Text.AppendViews(from, to, lines);
        // SearchLines may write only the matches of a stretch, so results of the previous batch
        // must not linger.
        results.assign(lines.size(), TMatchResult::NoMatch);
        SearchLines(*job.Regex, lines.data(), results.data(), qsizetype(lines.size()), job.Cancelled);
        if (job.Cancelled.load(std::memory_order_relaxed)) return;
        std::vector<std::uint64_t> found;
        for (std::size_t i = 0; i < results.size(); ++i)
            if (results[i] == TMatchResult::Match) found.push_back(job.FirstSeq + std::uint64_t(from) + i);
        // With FirstSeq 100 and 40000 rows, the first report has searchedTo 32868, the second
        // 40100 with done set.
        FJobs.Post(job, [this, found = std::move(found), searchedTo = job.FirstSeq + std::uint64_t(to),
                         done = to == count] { Report(found, searchedTo, done); });
    }
}

void TRowFinder::Report(const std::vector<std::uint64_t>& found, std::uint64_t searchedTo, bool done)
{
    // Rows from FPendingSeq on are left to the next job, which would otherwise list them twice.
    // With 150 pending, 149 is kept and 150 dropped.
    for (const std::uint64_t seq : found)
        if (seq < FPendingSeq) FFound.push_back(seq);
    FSearchedTo = std::min(searchedTo, FPendingSeq);
    if (done) {
        FJobs.Cancel(); // no longer in force: its worker is about to let go
        if (FPendingSeq != TLogBuffer::NoSeq) {
            const qsizetype row = FBuffer.RowOfSeq(FPendingSeq);
            // A pending row no longer in the buffer was either trimmed, so the search starts at
            // the oldest row, or lies past the end, so StartJob has nothing to search.
            StartJob(row < 0 ? (FPendingSeq < FBuffer.FirstSeq() ? 0 : FBuffer.RowCount()) : row);
            return;
        }
        FSearchedTo = TLogBuffer::NoSeq;
    }
    if (OnFound) OnFound();
}
