#include "engine/MarkFinder.h"

#include "engine/ThreadPriority.h"

#include <algorithm>

// One search in the background: the rows' texts (their bytes kept alive by Retained,
// whatever the buffer does meanwhile), what to search them for, and the marks found.
struct TMarkFinder::TJob
{
    std::uint64_t Id = 0;
    std::uint64_t Generation = 0;
    std::shared_ptr<const TRegex> Find;
    std::shared_ptr<const TRegex> Filter;
    std::shared_ptr<const TLineColorer> Rules;
    std::shared_ptr<const void> Retained;
    std::vector<std::uint64_t> Seqs;
    std::vector<QByteArrayView> Texts;
    std::vector<std::vector<TMark>> Marks;
    std::atomic<bool> Cancelled{false};
    std::atomic<bool> Running{true}; // cleared by the worker as its last touch
};

namespace {

// Appends a mark for each match of `regex` in the text, up to `limit`; a search that gives up
// ends them.
void MarkMatches(const TRegex& regex, QByteArrayView text, TMarkFinder::TKind kind,
                 std::vector<TMarkFinder::TMark>& marks, std::size_t limit)
{
    TRegex::TSpan span;
    std::size_t count = 0;
    for (qsizetype from = 0; count < limit && regex.NextMatch(text, from, span) == TMatchResult::Match;
         from = span.End, ++count)
        marks.push_back({span.MarkStart, span.MarkEnd - span.MarkStart, kind, 0});
}

} // namespace

TMarkFinder::TMarkFinder(const TLogBuffer& buffer, QObject* parent) : QObject(parent), FBuffer(buffer)
{
    FPool.setMaxThreadCount(2); // a cancelled job finishes its line while the next starts
}

TMarkFinder::~TMarkFinder()
{
    if (FJob != nullptr) FJob->Cancelled.store(true, std::memory_order_relaxed);
    FPool.waitForDone();
}

void TMarkFinder::SetPatterns(std::shared_ptr<const TRegex> find, std::shared_ptr<const TRegex> filter,
                              std::shared_ptr<const TLineColorer> rules)
{
    if (rules != nullptr && !rules->HasSpans()) rules.reset();
    if (find == FFind && filter == FFilter && rules == FRules) return;
    FFind = std::move(find);
    FFilter = std::move(filter);
    FRules = std::move(rules);
    ++FGeneration;
    FEntries.clear();
    FWanted.clear();
    if (FJob != nullptr) {
        FJob->Cancelled.store(true, std::memory_order_relaxed);
        FRetired.push_back(std::move(FJob));
    }
}

const std::vector<TMarkFinder::TMark>* TMarkFinder::Marks(qsizetype row)
{
    static const std::vector<TMark> None;
    if (IsEmpty() || row < 0 || row >= FBuffer.RowCount()) return &None;
    const std::uint64_t seq = FBuffer.SeqOf(row);
    const auto length = std::uint32_t(FBuffer.Line(row).Text.Length);
    if (FEntries.size() >= KeptRows && FEntries.find(seq) == FEntries.end()) {
        // Rows long out of sight: the ones asked for again are searched again.
        FEntries.clear();
        FWanted.clear();
    }
    TEntry& entry = FEntries[seq];
    if (entry.Ready && entry.Length == length && entry.Generation == FGeneration) return &entry.Marks;
    if (entry.Generation != FGeneration || entry.Length != length || entry.Ready) {
        entry = TEntry();
        entry.Length = length;
        entry.Generation = FGeneration;
        FWanted.push_back(seq);
    }
    // Asked for while painting: the search starts once the paint is over, for all of them.
    if (!FStartPosted) {
        FStartPosted = true;
        QMetaObject::invokeMethod(this, [this] { StartJob(); }, Qt::QueuedConnection);
    }
    return entry.Ready ? &entry.Marks : nullptr;
}

void TMarkFinder::StartJob()
{
    FStartPosted = false;
    if (FJob != nullptr || FWanted.empty()) return; // the running job's Finish starts the next
    FRetired.erase(std::remove_if(FRetired.begin(), FRetired.end(),
                                  [](const std::unique_ptr<TJob>& job) {
                                      return !job->Running.load(std::memory_order_acquire);
                                  }),
                   FRetired.end());
    auto job = std::make_unique<TJob>();
    job->Id = ++FLastJobId;
    job->Generation = FGeneration;
    job->Find = FFind;
    job->Filter = FFilter;
    job->Rules = FRules;
    job->Retained = FBuffer.RetainText();
    for (const std::uint64_t seq : FWanted) {
        const qsizetype row = FBuffer.RowOfSeq(seq);
        if (row < 0) continue;
        job->Seqs.push_back(seq);
        job->Texts.push_back(FBuffer.AnsiText(row));
    }
    FWanted.clear();
    job->Marks.resize(job->Seqs.size());
    FJob = std::move(job);
    FPool.start([this, job = FJob.get()] {
        Search(*job);
        job->Running.store(false, std::memory_order_release); // the last touch
    });
}

void TMarkFinder::Search(TJob& job) const
{
    LowerCurrentThreadPriority(2);
    for (std::size_t i = 0; i < job.Texts.size(); ++i) {
        if (job.Cancelled.load(std::memory_order_relaxed)) return;
        const QByteArrayView text = job.Texts[i];
        std::vector<TMark>& marks = job.Marks[i];
        // One line's searches together are bounded as the judge bounds them.
        const TSearchDeadline deadline(TSearchDeadline::BudgetNs(text.size()));
        if (job.Rules != nullptr) {
            std::vector<TColorSpan> spans;
            job.Rules->Spans(text, spans);
            for (const TColorSpan& span : spans)
                marks.push_back({span.Start, span.Length, TKind::Rule, span.Color});
        }
        if (job.Filter != nullptr) MarkMatches(*job.Filter, text, TKind::Filter, marks, MaxMarksPerPattern);
        if (job.Find != nullptr) MarkMatches(*job.Find, text, TKind::Find, marks, MaxMarksPerPattern);
    }
    QMetaObject::invokeMethod(
        const_cast<TMarkFinder*>(this), [self = const_cast<TMarkFinder*>(this), id = job.Id] { self->Finish(id); },
        Qt::QueuedConnection);
}

void TMarkFinder::Finish(std::uint64_t id)
{
    if (FJob == nullptr || FJob->Id != id) return;
    TJob& job = *FJob;
    for (std::size_t i = 0; i < job.Seqs.size(); ++i) {
        const auto at = FEntries.find(job.Seqs[i]);
        if (at == FEntries.end() || at->second.Generation != job.Generation ||
            at->second.Length != std::uint32_t(job.Texts[i].size()))
            continue;
        at->second.Marks = std::move(job.Marks[i]);
        at->second.Ready = true;
    }
    FRetired.push_back(std::move(FJob));
    if (!FWanted.empty()) StartJob();
    if (OnFound) OnFound();
}
