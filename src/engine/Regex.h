#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>

// The outcome of one bounded search. LimitHit counts as no match for every caller; it is
// told apart so that the user can be told that a pattern was too costly for a line.
enum class TMatchResult : std::uint8_t
{
    NoMatch,
    Match,
    LimitHit, // a match, depth or heap limit stopped the search
    TimedOut  // the thread's search deadline passed (see TSearchDeadline)
};

// Whether the search gave up before it knew the answer: it counts as no match.
inline bool GaveUp(TMatchResult result)
{
    return result == TMatchResult::LimitHit || result == TMatchResult::TimedOut;
}

// Bounds the time of every search on the calling thread while it lives, whatever makes a
// search slow: PCRE2's limits count backtracking, not the plain scan that makes a pattern
// like (?=.*ERROR) quadratic on a long line. The deadline is looked at each time a search
// of a long subject tries a new start position (see UnboundedBytes), so one start position
// is never cut short. It counts the thread's own time where the system keeps one (Linux),
// wall time elsewhere. Nested deadlines: the earlier one holds.
class TSearchDeadline final
{
public:
    explicit TSearchDeadline(std::int64_t budgetNs);
    ~TSearchDeadline();
    TSearchDeadline(const TSearchDeadline&) = delete;
    TSearchDeadline& operator=(const TSearchDeadline&) = delete;

    // The time a line of `bytes` bytes may take over its patterns: a base for the work of
    // any line, and a scan rate far below what a linear pattern achieves on one core.
    static std::int64_t BudgetNs(qsizetype bytes) { return BaseNs + std::int64_t(bytes) * NsPerByte; }
    static constexpr std::int64_t BaseNs = 2'000'000;
    static constexpr std::int64_t NsPerByte = 100;

private:
    std::int64_t FOuter;
};

// Whether a pattern can be searched over many lines at once, laid out back to back with a line
// feed after each, and what a match found there means.
enum class TBlockSearch : std::uint8_t
{
    // Line by line only: the pattern looks at where a line starts or ends (^, $, \A, \G...),
    // or at something this check does not know.
    No,
    // Nothing in the pattern can match or look past a line feed: a match found in the stretch
    // lies inside one line, and a line matches on its own exactly when it holds such a match.
    Exact,
    // The pattern may match a line feed (\s, [^...]) but asserts nothing about one: a match
    // found in the stretch starts in a line that may match, to be searched on its own, and
    // no matching line is passed over.
    Candidates,
};

// The bounds every search runs under, chosen by measurement (bench_patterns): every ordinary
// log pattern keeps its result on lines up to megabytes, and a runaway pattern gives up
// within about a millisecond on a short line, so a delivery or a colouring rule cannot stall
// the window. The interpreter counts its match limit per start position, the JIT per search.
namespace RegexLimits {
inline constexpr std::uint32_t JitMatch = 100'000;
inline constexpr std::uint32_t InterpreterMatch = 100'000;
inline constexpr std::uint32_t Depth = 100'000;
inline constexpr std::uint32_t HeapKiB = 32 * 1024;
// Per thread; address space is reserved at once, memory only as a search uses it.
inline constexpr std::size_t JitStackBytes = 16 * 1024 * 1024;
} // namespace RegexLimits

// One PCRE2 pattern over 8-bit text, compiled the way the filter and the rules need:
// no compile options, character tables of the user's LC_CTYPE, matching with
// PCRE2_NOTEMPTY, JIT where available, and every search bounded (match, depth and heap
// limits, a JIT stack of its own per thread, and the thread's TSearchDeadline). A compiled instance may be
// searched from several threads at once; compiling is not thread-safe.
class TRegex final
{
public:
    TRegex();
    explicit TRegex(QByteArrayView pattern);
    ~TRegex();
    TRegex(const TRegex&) = delete;
    TRegex& operator=(const TRegex&) = delete;
    TRegex(TRegex&&) noexcept;
    TRegex& operator=(TRegex&&) noexcept;

    // Drops any compiled form and compiles the pattern. An empty pattern does not compile.
    bool Compile(QByteArrayView pattern);

    bool IsCompiled() const { return FCode != nullptr; }
    const QByteArray& Pattern() const { return FPattern; }

    // PCRE2's own English text for the last failed compile, and the offset in bytes from 0.
    const QString& ErrorText() const { return FErrorText; }
    qsizetype ErrorOffset() const { return FErrorOffset; }

    // One unanchored search over the whole subject. Empty subjects, a pattern that did
    // not compile and engine errors all give NoMatch; a search stopped by a limit gives
    // LimitHit, one stopped by the deadline TimedOut.
    TMatchResult Search(QByteArrayView subject) const;
    // Whether some Search since the pattern was compiled stopped at a limit, or at the
    // deadline: those lines counted as not matching, and the user is told why.
    bool LimitHitSeen() const;
    bool TimedOutSeen() const;
    bool Matches(QByteArrayView subject) const { return Search(subject) == TMatchResult::Match; }

    // Subjects up to this long are searched without the deadline: on them even a scan per
    // start position is cheap, and a callout per start position would slow every search.
    static constexpr qsizetype UnboundedBytes = 1024;

    TBlockSearch BlockSearch() const;
    // One bounded search of the subject from `from` on; on a match, `matchStart` gets the
    // offset where it starts. For searching a stretch of lines (see TBlockSearch) no longer
    // than UnboundedBytes each: the deadline is not looked at.
    TMatchResult SearchFrom(QByteArrayView subject, qsizetype from, qsizetype& matchStart) const;

    // Where a match lies, in bytes: the whole match, and what to mark of it (its first capture
    // group when the pattern has one and it took part, else the whole match).
    struct TSpan
    {
        qsizetype Start = 0;
        qsizetype End = 0;
        qsizetype MarkStart = 0;
        qsizetype MarkEnd = 0;
    };
    // The first match at or after `from`, bounded as Search is (and counted in LimitHitSeen and
    // TimedOutSeen the same way). The next one is searched from span.End: matches are never empty.
    TMatchResult NextMatch(QByteArrayView subject, qsizetype from, TSpan& span) const;

private:
    struct Code;
    void Reset();
    // `span`, when given, gets the match; `stretch`: a stretch of short lines (SearchFrom).
    TMatchResult Run(QByteArrayView subject, qsizetype from, TSpan* span, bool stretch) const;
    TMatchResult Counted(TMatchResult result) const;

    QByteArray FPattern;
    QString FErrorText;
    qsizetype FErrorOffset = -1;
    Code* FCode = nullptr;
};
