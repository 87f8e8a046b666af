#include "engine/RowFinder.h"

#include "engine/RowJudge.h"
#include "engine/ThreadPriority.h"

#include <algorithm>

// One search in the background: the views of the rows it reads (their bytes kept alive by
// Text, whatever the buffer does meanwhile) and the pattern.
struct TRowFinder::TJob
{
    std::shared_ptr<const TRegex> Regex;
    TLogBuffer::TTextSnapshot Text;
    std::uint64_t Id = 0;
    std::uint64_t FirstSeq = 0;
    std::atomic<bool> Cancelled{false};
    // Cleared by the worker as its last touch: only then may the finder free the job.
    std::atomic<bool> Running{true};
};

TRowFinder::TRowFinder(const TLogBuffer& buffer, QObject* parent) : QObject(parent), FBuffer(buffer)
{
    // A cancelled search finishes its line while the next one starts.
    FPool.setMaxThreadCount(2);
}

TRowFinder::~TRowFinder()
{
    CancelJob();
    FPool.waitForDone();
}

bool TRowFinder::SetPattern(QByteArrayView pattern, bool matchCase)
{
    CancelJob();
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
    StartJob(0);
    return true;
}

void TRowFinder::FindNewRows(qsizetype row)
{
    if (FRegex == nullptr || row >= FBuffer.RowCount()) return;
    row = std::max<qsizetype>(row, 0);
    const std::uint64_t seq = FBuffer.SeqOf(row);
    while (!FFound.empty() && FFound.front() < FBuffer.FirstSeq())
        FFound.pop_front();
    // A continued row may no longer match: it is searched again, as are the rows after it.
    while (!FFound.empty() && FFound.back() >= seq)
        FFound.pop_back();
    if (FJob != nullptr) {
        // The running search reports its found rows before `seq` only.
        FPendingSeq = std::min(FPendingSeq, seq);
        return;
    }
    StartJob(row);
}

void TRowFinder::Clear()
{
    CancelJob();
    FFound.clear();
    FPendingSeq = TLogBuffer::NoSeq;
    FSearchedTo = FRegex != nullptr ? FBuffer.FirstSeq() : TLogBuffer::NoSeq;
}

std::uint64_t TRowFinder::SearchedTo() const
{
    return FJob == nullptr ? TLogBuffer::NoSeq : FSearchedTo;
}

void TRowFinder::CancelJob()
{
    if (FJob != nullptr) {
        FJob->Cancelled.store(true, std::memory_order_relaxed);
        FRetired.push_back(std::move(FJob));
    }
    FRetired.erase(std::remove_if(FRetired.begin(), FRetired.end(),
                                  [](const std::unique_ptr<TJob>& job) {
                                      return !job->Running.load(std::memory_order_acquire);
                                  }),
                   FRetired.end());
}

void TRowFinder::StartJob(qsizetype row)
{
    CancelJob();
    FPendingSeq = TLogBuffer::NoSeq;
    if (row >= FBuffer.RowCount()) {
        FSearchedTo = TLogBuffer::NoSeq;
        if (OnFound) OnFound();
        return;
    }
    auto job = std::make_unique<TJob>();
    job->Id = ++FLastJobId;
    job->Regex = FRegex;
    job->Text = FBuffer.SnapshotText(row);
    job->FirstSeq = FBuffer.SeqOf(row);
    FSearchedTo = job->FirstSeq;
    FJob = std::move(job);
    FPool.start([this, job = FJob.get()] {
        Search(*job);
        job->Running.store(false, std::memory_order_release); // the last touch
    });
}

void TRowFinder::Search(TJob& job)
{
    LowerCurrentThreadPriority(4);
    const qsizetype count = job.Text.Count();
    std::vector<QByteArrayView> lines;
    std::vector<TMatchResult> results;
    for (qsizetype from = 0; from < count; from += ReportRows) {
        const qsizetype to = std::min(count, from + ReportRows);
        lines.clear();
        job.Text.AppendViews(from, to, lines);
        results.assign(lines.size(), TMatchResult::NoMatch);
        SearchLines(*job.Regex, lines.data(), results.data(), qsizetype(lines.size()), job.Cancelled);
        if (job.Cancelled.load(std::memory_order_relaxed)) return;
        std::vector<std::uint64_t> found;
        for (std::size_t i = 0; i < results.size(); ++i)
            if (results[i] == TMatchResult::Match) found.push_back(job.FirstSeq + std::uint64_t(from) + i);
        QMetaObject::invokeMethod(
            this,
            [this, id = job.Id, found = std::move(found), searchedTo = job.FirstSeq + std::uint64_t(to),
             done = to == count]() mutable { Report(id, std::move(found), searchedTo, done); },
            Qt::QueuedConnection);
    }
}

void TRowFinder::Report(std::uint64_t id, std::vector<std::uint64_t> found, std::uint64_t searchedTo, bool done)
{
    if (FJob == nullptr || FJob->Id != id) return; // cancelled: a newer search does its work
    for (const std::uint64_t seq : found)
        if (seq < FPendingSeq) FFound.push_back(seq);
    FSearchedTo = std::min(searchedTo, FPendingSeq);
    if (done) {
        CancelJob(); // retires it: its worker is about to let go
        if (FPendingSeq != TLogBuffer::NoSeq) {
            const qsizetype row = FBuffer.RowOfSeq(FPendingSeq);
            StartJob(row < 0 ? (FPendingSeq < FBuffer.FirstSeq() ? 0 : FBuffer.RowCount()) : row);
            return;
        }
        FSearchedTo = TLogBuffer::NoSeq;
    }
    if (OnFound) OnFound();
}
