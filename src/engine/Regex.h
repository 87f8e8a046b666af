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
    LimitHit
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
// limits, a JIT stack of its own per thread). A compiled instance may be searched from
// several threads at once; compiling is not thread-safe.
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
    // LimitHit.
    TMatchResult Search(QByteArrayView subject) const;
    bool Matches(QByteArrayView subject) const { return Search(subject) == TMatchResult::Match; }

    TBlockSearch BlockSearch() const;
    // One bounded search of the subject from `from` on; on a match, `matchStart` gets the
    // offset where it starts. For searching a stretch of lines (see TBlockSearch).
    TMatchResult SearchFrom(QByteArrayView subject, qsizetype from, qsizetype& matchStart) const;

private:
    struct Code;
    void Reset();
    TMatchResult Run(QByteArrayView subject, qsizetype from, qsizetype* matchStart) const;

    QByteArray FPattern;
    QString FErrorText;
    qsizetype FErrorOffset = -1;
    Code* FCode = nullptr;
};
