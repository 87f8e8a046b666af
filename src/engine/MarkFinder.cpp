#include "engine/MarkFinder.h"

// One search in the background: the rows' texts (their bytes kept alive by Retained,
// whatever the buffer does meanwhile), what to search them for, and the marks found.
struct TMarkFinder::TJob final : TJobRunner::TJob
{
    std::uint64_t Generation = 0;
    std::shared_ptr<const TRegex> Find;
    std::shared_ptr<const TRegex> Filter;
    std::shared_ptr<const TLineColorer> Rules;
    std::shared_ptr<const void> Retained;
    std::vector<std::uint64_t> Seqs;
    std::vector<QByteArrayView> Texts;
    std::vector<std::vector<TMark>> Marks;
};

namespace {

// Appends a mark for each match of `regex` in the text, up to `limit`. A line the pattern gives
// up on counts as not holding it, as the finder counts it: none of its marks are kept.
void MarkMatches(const TRegex& regex, QByteArrayView text, TMarkFinder::TKind kind,
                 std::vector<TMarkFinder::TMark>& marks, std::size_t limit)
{
    const std::size_t first = marks.size();
    TRegex::TSpan span;
    TMatchResult result = TMatchResult::NoMatch;
    for (qsizetype from = 0; marks.size() - first < limit; from = span.End) {
        result = regex.NextMatch(text, from, span);
        if (result != TMatchResult::Match) break;
        marks.push_back({span.MarkStart, span.MarkEnd - span.MarkStart, kind, 0});
    }
    if (GaveUp(result)) marks.resize(first);
}

} // namespace

// A cancelled job finishes its line while the next starts; a paint waits for the marks, so they
// run less lowered than the other jobs.
TMarkFinder::TMarkFinder(const TLogBuffer& buffer, QObject* parent)
    : QObject(parent), FBuffer(buffer), FJobs(*this, 2, 2)
{
}

TMarkFinder::~TMarkFinder() = default;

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
    FJobs.Cancel();
    // Nothing else repaints the rows when only a pattern changed (typing into the find bar).
    if (OnFound) OnFound();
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
        QMetaObject::invokeMethod(
            this, [this] { StartJob(); }, Qt::QueuedConnection);
    }
    return entry.Ready ? &entry.Marks : nullptr;
}

void TMarkFinder::StartJob()
{
    FStartPosted = false;
    if (FJobs.Busy() || FWanted.empty()) return; // the running job's Finish starts the next
    auto job = std::make_unique<TJob>();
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
    TJob* const started = job.get();
    FJobs.Start(std::move(job), 1, [this, started](int) { Search(*started); });
}

void TMarkFinder::Search(TJob& job)
{
    for (std::size_t i = 0; i < job.Texts.size(); ++i) {
        if (job.IsCancelled()) return;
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
    FJobs.Post(job, [this] { Finish(); });
}

void TMarkFinder::Finish()
{
    TJob& job = *FJobs.Current<TJob>();
    for (std::size_t i = 0; i < job.Seqs.size(); ++i) {
        const auto at = FEntries.find(job.Seqs[i]);
        if (at == FEntries.end() || at->second.Generation != job.Generation ||
            at->second.Length != std::uint32_t(job.Texts[i].size()))
            continue;
        at->second.Marks = std::move(job.Marks[i]);
        at->second.Ready = true;
    }
    FJobs.Cancel(); // done: no longer in force
    if (!FWanted.empty()) StartJob();
    if (OnFound) OnFound();
}
