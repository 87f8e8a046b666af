#pragma once

#include "engine/JobRunner.h"
#include "engine/LogBuffer.h"
#include "engine/Regex.h"
#include "engine/RuleKey.h"
#include "support/Colors.h"

#include <QByteArrayView>
#include <QObject>

#include <atomic>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// How a judged line looks besides the filter: its colour, whether rules hide it, and which
// rule (an index the colorer knows) alerted on it, -1 for none.
struct TLineLooks
{
    TColor Color = 0;
    bool Hidden = false;
    std::int32_t AlertRule = -1;
};

// A stretch of a line's bytes painted with a background of its own (a rule that colours only
// what it matched).
struct TColorSpan
{
    qsizetype Start = 0;
    qsizetype Length = 0;
    TColor Color = 0;
};

// Colours lines for the judge's workers: immutable once made, searched by several threads at
// once.
class TLineColorer
{
public:
    virtual ~TLineColorer() = default;
    // The colour of a line whose colour so far is `color` (kept when nothing applies).
    virtual TColor Color(QByteArrayView text, TColor color) const = 0;
    // The looks of a line that looked like `looks` so far; a colorer that only colours keeps
    // Hidden and sets no alert.
    virtual TLineLooks Looks(QByteArrayView text, TLineLooks looks) const
    {
        looks.Color = Color(text, looks.Color);
        looks.AlertRule = -1;
        return looks;
    }
    // Whether Looks may hide a line: a recolouring then decides every row's visibility again.
    virtual bool MayHide() const { return false; }
    // Appends the stretches of the line that rules colour by themselves, in the order they are
    // painted (a later one over an earlier one); none unless HasSpans.
    virtual void Spans(QByteArrayView text, std::vector<TColorSpan>& spans) const
    {
        Q_UNUSED(text);
        Q_UNUSED(spans);
    }
    virtual bool HasSpans() const { return false; }
    // The rule at an index Looks gave as AlertRule.
    virtual TRuleKey AlertKey(std::int32_t rule) const
    {
        Q_UNUSED(rule);
        return {};
    }
};

// Searches `count` lines into `results` (NoMatch on entry), each on its own or, where the pattern
// allows it and lines lie back to back, a stretch at once; stops early when cancelled.
void SearchLines(const TRegex& regex, const QByteArrayView* lines, TMatchResult* results, qsizetype count,
                 const std::atomic<bool>& cancelled);

// Decides how rows look: the only writer of the rows' visible flag (the filter's) and of the
// colour of rows it judges. Every pattern runs on worker threads, so the event loop never
// waits on a match: new rows are held hidden until their colour and filter result are in,
// and a new filter text re-filters the whole buffer, searching stretches of lines at once
// where the pattern allows it, as grep does (see TBlockSearch). Each line's searches are
// bounded in time as a whole (TSearchDeadline): a line whose patterns gave up is shown as
// not matching them, and the pattern says so (TRegex::LimitHitSeen, TimedOutSeen).
//
// One job runs at a time. A new filter text or a recolouring cancels it and starts one that
// also does what the cancelled one left; rows delivered meanwhile wait, held, for the next.
// Lives on the thread that owns the buffer (the UI thread).
class TRowJudge final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TRowJudge)

public:
    explicit TRowJudge(TLogBuffer& buffer, QObject* parent = nullptr);
    // Cancels the running job and waits for its workers to give up: at most one line each.
    ~TRowJudge() override;

    // A new filter text (ANSI). Empty: every judged row is shown at once. A pattern that does
    // not compile changes no row (rows delivered while it stands are shown) and gives false.
    // Otherwise every row is re-filtered in the background.
    bool SetPattern(QByteArrayView pattern);
    // Whether rows that rules hide are shown (marked RuleHidden all the same); every row is
    // re-filtered in the background when it changes.
    void SetShowRuleHidden(bool show);
    bool ShowRuleHidden() const { return FShowRuleHidden; }
    // Colours the rows delivered from now on; null: they keep the colour they came with.
    void SetColorer(std::shared_ptr<const TLineColorer> colorer);
    // Colours every row again with `colorer`, in the background.
    void Recolor(std::shared_ptr<const TLineColorer> colorer);
    // Colours rows `first` to `last` again with `colorer`, in the background: the rows a view
    // shows after the rules changed. Only their colours change, not what rules hide or alert
    // on; it waits for the running job and for a whole recolouring still to come. A later
    // call replaces an earlier one.
    void RecolorRows(std::shared_ptr<const TLineColorer> colorer, qsizetype first, qsizetype last);

    // Rows from `row` to the end were just delivered, or changed: true when they are held
    // hidden until judged; false when there is nothing to judge them by and they are shown
    // as they are.
    bool JudgeNewRows(qsizetype row);
    // Cancels everything: the buffer's rows were all deleted.
    void Clear();

    // Whether a result is still to come.
    bool Busy() const { return FJobs.Busy(); }
    // Rows hidden only because they await judgement.
    qsizetype HeldCount() const;
    // Whether the filter in force gave up on some line since it was set (a limit, or the
    // time a line may take): those lines were treated as not matching.
    bool LimitHit() const { return FRegex != nullptr && (FRegex->LimitHitSeen() || FRegex->TimedOutSeen()); }
    bool TimedOut() const { return FRegex != nullptr && FRegex->TimedOutSeen(); }
    const std::shared_ptr<const TRegex>& Regex() const { return FRegex; }

    // A row that alerted when it was first judged, and the colorer's index of the rule.
    struct TAlert
    {
        std::uint64_t Seq = 0;
        std::int32_t Rule = -1;
    };
    // What a job's result changed, told after it was applied.
    struct TApplied
    {
        qsizetype NewRows = 0;                            // held rows that were judged and may now show
        bool Refiltered = false;                          // the filter's result for every row is in
        bool Recolored = false;                           // a Recolor's result is in
        std::vector<TAlert> Alerts;                       // among the new rows, oldest first
        std::shared_ptr<const TLineColorer> AlertColorer; // whose rule indexes Alerts holds
    };
    std::function<void(const TApplied&)> OnApplied;

    // Rows up to which a job runs on one worker; larger ones are split between two.
    static constexpr qsizetype ParallelRows = 50'000;

private:
    struct TJob;
    void StartJob();
    // Colours and filters rows from..to-1 of the job, on a worker.
    void JudgePart(TJob& job, qsizetype from, qsizetype to);
    // Applies the result of the job in force.
    void Finish();
    // Hides rows from `row` on until they are judged.
    void HoldRows(qsizetype row);
    // The first held row, or RowCount when none is.
    qsizetype FirstHeldRow() const;

    TLogBuffer& FBuffer;
    std::shared_ptr<const TRegex> FRegex; // null while no valid pattern is in force
    std::shared_ptr<const TLineColorer> FColorer;
    bool FShowRuleHidden = false;
    bool FInvalidPattern = false; // the filter text in force did not compile
    // Some row may carry RuleHidden: a re-filter then has to read the flags.
    bool FHideInUse = false;
    // Work a job has still to do: held rows, a re-filter of the rows before them, a recolouring.
    std::uint64_t FHeldFromSeq = TLogBuffer::NoSeq;
    bool FRefilterPending = false;
    std::shared_ptr<const TLineColorer> FRecolor;
    // A recolouring of a few rows (RecolorRows), by sequence number, end excluded.
    std::shared_ptr<const TLineColorer> FRecolorRows;
    std::uint64_t FRecolorFromSeq = 0;
    std::uint64_t FRecolorEndSeq = 0;
    std::uint64_t FChangedFromSeq = TLogBuffer::NoSeq; // first row changed while the job runs
    TJobRunner FJobs; // last: destroyed first, so no worker outlives the rest
};
