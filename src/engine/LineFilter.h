#pragma once

#include "engine/LogBuffer.h"
#include "engine/Regex.h"

#include <QByteArrayView>
#include <QObject>
#include <QThreadPool>

#include <cstdint>
#include <functional>
#include <memory>

// The line filter: the only writer of the rows' visible flag. A new pattern re-filters the
// whole buffer on worker threads, so the event loop never waits on a match over the buffer;
// where the pattern allows it, they search stretches of lines at once and jump from match to
// match, as grep does (see TBlockSearch). A newer pattern cancels the running re-filter and
// only the newest pattern's result is applied. Rows delivered while a re-filter runs are held hidden and filtered, in order,
// once its result is in. Lives on the thread that owns the buffer (the UI thread).
class TLineFilter final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TLineFilter)

public:
    explicit TLineFilter(TLogBuffer& buffer, QObject* parent = nullptr);
    // Cancels the running re-filter and waits for its workers to give up: at most one search each.
    ~TLineFilter() override;

    // A new filter text (ANSI). Empty: every row is shown at once. A pattern that does not
    // compile changes no row (rows delivered while it stands stay visible) and gives false.
    // Otherwise every row is re-filtered in the background.
    bool SetPattern(QByteArrayView pattern);

    // Rows from `row` to the end were just delivered: filters them with the pattern in force,
    // on this thread while that takes little time, and the rest in the background.
    void FilterNewRows(qsizetype row);

    // Whether a result is still to come.
    bool Busy() const { return FJob != nullptr; }
    // Whether the pattern in force hit a limit on some line since it was set: those lines
    // were treated as not matching.
    bool LimitHit() const { return FLimitHit; }
    const TRegex* Regex() const { return FRegex.get(); }

    // Called after a background result changed the rows (not from SetPattern or FilterNewRows).
    std::function<void()> OnApplied;

    // Rows up to which a re-filter runs on one worker; larger ones are split between two.
    static constexpr qsizetype ParallelRows = 50'000;
    // How long FilterNewRows matches on the calling thread before it hands the rest on.
    static constexpr std::int64_t InlineBudgetNs = 20'000'000;

private:
    struct TJob;
    void StartJob(qsizetype firstRow);
    void CancelJob();
    void Finish(const std::shared_ptr<TJob>& job);
    // Hides rows from `row` on until they are judged; shows them again when no pattern will be.
    void HoldRows(qsizetype row);
    void ShowHeldRows();

    TLogBuffer& FBuffer;
    std::shared_ptr<const TRegex> FRegex; // null while no valid pattern is in force
    std::shared_ptr<TJob> FJob;
    std::uint64_t FHeldFromSeq = TLogBuffer::NoSeq;    // first row hidden while it awaits judgement
    std::uint64_t FChangedFromSeq = TLogBuffer::NoSeq; // first row delivered after the snapshot
    bool FLimitHit = false;
    QThreadPool FPool;
};
