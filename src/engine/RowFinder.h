#pragma once

#include "engine/JobRunner.h"
#include "engine/LogBuffer.h"
#include "engine/Regex.h"

#include <QByteArrayView>
#include <QObject>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

// Finds the rows that hold a match of one pattern (the find bar's) on a worker thread, so
// that the window never waits on it: every row when the pattern changes, then the rows that
// arrive. The rows are searched oldest first and found rows come in as they are found, so
// the first of them is known long before the last row is searched (Searched tells how far
// it got). Which found rows are shown is the filter's business, not the finder's.
//
// Lives on the thread that owns the buffer (the UI thread); every call is made there.
class TRowFinder final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TRowFinder)

public:
    explicit TRowFinder(const TLogBuffer& buffer, QObject* parent = nullptr);
    // Cancels the search and waits for its worker to give up: at most one line.
    ~TRowFinder() override;

    // A new pattern (ANSI), caseless unless `matchCase`: every row is searched again. Empty:
    // nothing is found. False, and nothing found, when it does not compile.
    bool SetPattern(QByteArrayView pattern, bool matchCase);
    // The pattern in force; null while there is none (or it did not compile).
    const std::shared_ptr<const TRegex>& Regex() const { return FRegex; }
    // Rows from `row` to the end were appended or changed (a continued row): searched again.
    void FindNewRows(qsizetype row);
    // The buffer's rows were all deleted.
    void Clear();

    // The rows found, by sequence number, oldest first. Rows trimmed from the buffer since may
    // still be listed (below its FirstSeq): skip them.
    const std::deque<std::uint64_t>& Found() const { return FFound; }
    // Rows before this sequence number have been searched (NoSeq: all of them).
    std::uint64_t SearchedTo() const;
    bool Busy() const { return FJobs.Busy(); }
    // Whether a line was too costly for the pattern (counted as not found), and whether for its time.
    bool LimitHit() const { return FRegex != nullptr && (FRegex->LimitHitSeen() || FRegex->TimedOutSeen()); }
    bool TimedOut() const { return FRegex != nullptr && FRegex->TimedOutSeen(); }

    // Found rows came in, or the search went further or was done.
    std::function<void()> OnFound;

    // Rows a worker searches between reports.
    static constexpr qsizetype ReportRows = 32 * 1024;

private:
    struct TJob;
    void StartJob(qsizetype row);
    void Search(TJob& job);
    void Report(const std::vector<std::uint64_t>& found, std::uint64_t searchedTo, bool done);

    const TLogBuffer& FBuffer;
    std::shared_ptr<const TRegex> FRegex;
    std::deque<std::uint64_t> FFound;
    std::uint64_t FSearchedTo = 0;
    std::uint64_t FPendingSeq = TLogBuffer::NoSeq; // rows changed while a job ran, from here on
    TJobRunner FJobs;                              // last: destroyed first, so no worker outlives the rest
};
