#pragma once

#include "engine/JobRunner.h"
#include "engine/LogBuffer.h"
#include "engine/Regex.h"
#include "engine/RowJudge.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

// Where patterns matched in the rows a view shows, for painting the matched text: the rules
// that colour only what they match, the filter's pattern and the find's. They are searched on
// a worker thread for the rows asked for (no pattern runs on the thread that paints), and kept
// for the rows asked for lately; a row asked for before its marks are in is painted plain, and
// OnFound says when to paint it again.
//
// Lives on the thread that owns the buffer (the UI thread); every call is made there.
class TMarkFinder final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TMarkFinder)

public:
    enum class TKind : std::uint8_t
    {
        Rule,   // Color: the rule's
        Filter, // the filter's pattern, a lighter look
        Find    // the find's pattern
    };
    // A stretch of a row's bytes, in painting order: a later mark over an earlier one.
    struct TMark
    {
        qsizetype Start = 0;
        qsizetype Length = 0;
        TKind Kind = TKind::Find;
        TColor Color = 0;
    };

    explicit TMarkFinder(const TLogBuffer& buffer, QObject* parent = nullptr);
    // Cancels the search and waits for its worker to give up: at most one line.
    ~TMarkFinder() override;

    // What is marked; null for none. Marks found so far are forgotten when anything changed.
    void SetPatterns(std::shared_ptr<const TRegex> find, std::shared_ptr<const TRegex> filter,
                     std::shared_ptr<const TLineColorer> rules);
    bool IsEmpty() const { return FFind == nullptr && FFilter == nullptr && FRules == nullptr; }
    // The marks of a row (empty when nothing matched), or null while they are being found.
    const std::vector<TMark>* Marks(qsizetype row);

    // What is to be painted changed: marks that were asked for came in, or the patterns
    // changed and the marks on screen are stale (the rows are painted plain until theirs are in).
    std::function<void()> OnFound;

    // The most rows whose marks are kept: far more than a screen shows.
    static constexpr std::size_t KeptRows = 4096;
    // What one line's marks may take of each pattern, beyond which the rest go unmarked.
    static constexpr std::size_t MaxMarksPerPattern = 1000;

private:
    struct TJob;
    struct TEntry
    {
        std::uint32_t Length = 0; // of the text the marks were found in: a continued row is searched again
        std::uint64_t Generation = 0;
        bool Ready = false;
        std::vector<TMark> Marks;
    };
    void StartJob();
    void Search(TJob& job);
    void Finish();

    const TLogBuffer& FBuffer;
    std::shared_ptr<const TRegex> FFind;
    std::shared_ptr<const TRegex> FFilter;
    std::shared_ptr<const TLineColorer> FRules;
    std::uint64_t FGeneration = 0;
    std::unordered_map<std::uint64_t, TEntry> FEntries; // by sequence number
    std::vector<std::uint64_t> FWanted;                 // asked for, not yet searched
    bool FStartPosted = false;
    TJobRunner FJobs; // last: destroyed first, so no worker outlives the rest
};
