// How the search limits were chosen and what they cost. Prints figures; passes or fails nothing.
//  1. Ordinary log patterns over ordinary and very long lines: results under the limits against
//     the same search without limits (goal: no line differs), and again at a tenth of the limits
//     to show the headroom.
//  2. Hostile patterns: how long one line takes to give up, on the JIT and on the interpreter.
//  3. The cost of the limits on ordinary filtering: time per million lines against plain
//     pcre2_jit_match with PCRE2's defaults, as a ratio (goal <= 1.05), for the limits alone
//     and for TRegex::Search as a whole.
//
//   bench_patterns [--quick]
#include "BenchData.h"
#include "engine/Regex.h"

// pcre2.h needs this width before it is included; 8 maps names without a suffix, such as
// pcre2_match, to the functions for 8-bit code units, which is what QByteArray holds.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// CPU time of the calling thread alone, so time spent waiting for a core is left out. Only the
// difference of two readings taken on the same thread means anything.
double ThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Searched by the first and third parts. Those that contain NO_JIT or UTF are passed over in the
// third, by a plain text search for these words, so a new pattern with either is compared but not
// timed.
const char* const OrdinaryPatterns[] = {
    "ERROR",
    "DEBUG",
    "\\bINFO\\b",
    "retry #[0-9]+",
    "disk|network",
    "(?i)timeout",
    "took [0-9]{4,}ms",
    "user=(root|admin)\\b",
    "(?i)(timeout|unreachable).*\\b[0-9]{3,}\\b",
    "^\\d{4}-\\d\\d-\\d\\d \\S+ (WARN|ERROR)",
    "ERROR.*(disk|network).*[0-9]+",
    "^(\\S+\\s+){3}\\[",
    "\\[(\\w|\\.)+\\]",
    "([0-9]+\\.){3}[0-9]+",
    "(*UTF)(?i)caf\\x{e9}|user",
    "(*NO_JIT)ERROR.*[0-9]+ms",
};

struct THostile
{
    const char* Pattern;
    const char* Why;
    // The interpreter counts its match limit per start position: a pattern that stays under it
    // at every one of six million positions is bounded, but not in useful time. Not run long.
    bool ShortOnly = false;
};

// None can match the subjects given to them, runs of 30 a's each closed by a b. For (a+)+$ the $
// fails after every run, and 30 a's alone can be split into groups in 2^29 ways. In the last one
// each of twelve a's has two equal branches, so a start with twelve a's ahead has 2^12 = 4096
// paths to fail on.
const THostile HostilePatterns[] = {
    {"(a+)+$", "nested quantifiers"},
    {"(*NO_JIT)(a+)+$", "nested quantifiers, interpreter"},
    {"(*UTF)(a+)+$", "nested quantifiers, UTF"},
    {"(.)*x", "a group repeated per character"},
    {"(a|aa)*c", "alternation under a star"},
    {"^(a(?R)?)+$", "deep recursion"},
    {"(*NO_JIT)(?:a|a){12}(?:d|e)", "bounded blow-up at every start", true},
};

// The same search as the wrapper's, with limits and a JIT stack of the caller's choice.
class TRawSearch final
{
public:
    // The limits live in the match context, so each object carries its own set and the compiled
    // pattern can be shared between objects. jitStack is the most the JIT stack may grow to, in
    // bytes, from 32 KiB; heapKiB is in KiB.
    TRawSearch(std::uint32_t match, std::uint32_t depth, std::uint32_t heapKiB, std::size_t jitStack)
    {
        FContext = pcre2_match_context_create(nullptr);
        pcre2_set_match_limit(FContext, match);
        pcre2_set_depth_limit(FContext, depth);
        pcre2_set_heap_limit(FContext, heapKiB);
        FStack = pcre2_jit_stack_create(32 * 1024, jitStack, nullptr);
        // With a null callback PCRE2 takes the last argument as the stack itself. The context only
        // refers to it, so the stack must live as long as searches use the context and is freed
        // separately.
        pcre2_jit_stack_assign(FContext, nullptr, FStack);
        // One pair of offsets is enough, since only the outcome is read and never where a group
        // matched.
        FData = pcre2_match_data_create(1, nullptr);
    }
    ~TRawSearch()
    {
        pcre2_match_data_free(FData);
        pcre2_jit_stack_free(FStack);
        pcre2_match_context_free(FContext);
    }
    // The destructor frees raw handles, so a copy would free them a second time.
    TRawSearch(const TRawSearch&) = delete;
    TRawSearch& operator=(const TRawSearch&) = delete;

    // Although const, a search writes to the match data and the JIT stack, so one object must not
    // search on two threads at once. An empty subject can hold nothing but an empty match, which
    // PCRE2_NOTEMPTY refuses, so it is answered without a call.
    TMatchResult Search(pcre2_code* code, QByteArrayView subject) const
    {
        if (subject.isEmpty()) return TMatchResult::NoMatch;
        const auto* data = reinterpret_cast<PCRE2_SPTR>(subject.data());
        int rc = pcre2_match(code, data, PCRE2_SIZE(subject.size()), 0, PCRE2_NOTEMPTY, FData, FContext);
        // Running out of JIT stack says nothing about the line. The interpreter, which backtracks
        // on the heap instead, tries it again from the start under the same context's match, depth
        // and heap limits.
        if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
            rc = pcre2_match(code, data, PCRE2_SIZE(subject.size()), 0, PCRE2_NOTEMPTY | PCRE2_NO_JIT, FData,
                             FContext);
        // Zero is a match too: PCRE2 returns it when the pattern has more groups than the single
        // pair of offsets can hold.
        if (rc >= 0) return TMatchResult::Match;
        // Running out of a resource is kept apart from finding nothing. Other negative codes, such
        // as invalid UTF in a (*UTF) pattern, count as no match.
        return rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
                       rc == PCRE2_ERROR_JIT_STACKLIMIT || rc == PCRE2_ERROR_NOMEMORY
                   ? TMatchResult::LimitHit
                   : TMatchResult::NoMatch;
    }

private:
    pcre2_match_context* FContext = nullptr;
    pcre2_jit_stack* FStack = nullptr;
    pcre2_match_data* FData = nullptr;
};

// The caller owns the result and releases it with pcre2_code_free; a pattern that does not compile
// gives null.
pcre2_code* CompileRaw(const char* pattern)
{
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, 0, &error,
                                     &offset, nullptr);
    // The return value is not needed: where no JIT code was made, as for (*NO_JIT), pcre2_match
    // runs the interpreter by itself.
    if (code != nullptr) pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    return code;
}

QList<QByteArray> SplitLines(const QByteArray& block)
{
    QList<QByteArray> lines = block.split('\n');
    // A block that ends in LF splits into one empty piece too many: "a\nb\n" gives "a", "b" and
    // "". Just that last piece is dropped; empty lines further up stay.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// Ordinary lines joined into one line of about `bytes` (a JSON blob, a stack trace on one line).
QByteArray LongLine(const QList<QByteArray>& lines, qsizetype bytes)
{
    QByteArray line;
    line.reserve(bytes + 100);
    // Starts over from the first line when the list runs out, so the list must not be empty. Whole
    // lines are added, so the size overshoots a little: with 80-byte lines and their space, 65536
    // bytes take 810 lines, 65610 bytes.
    for (qsizetype i = 0; line.size() < bytes; ++i)
        line += lines[i % lines.size()] + ' ';
    return line;
}

void CompareWithoutLimits(const QList<QByteArray>& shortLines, const QList<QByteArrayView>& longLines)
{
    using namespace RegexLimits;
    // The largest 32-bit value for each limit and up to 512 MiB of JIT stack; its answers are the
    // truth the others are held against.
    const TRawSearch unlimited(~0u, ~0u, ~0u, std::size_t(512) << 20);
    // A context has one match limit for whichever engine runs, so the smaller of the two is taken
    // before dividing.
    const TRawSearch tenth(std::min(JitMatch, InterpreterMatch) / 10, Depth / 10, HeapKiB / 10,
                           JitStackBytes / 10);
    std::printf("1. Ordinary patterns: lines whose result differs from a search without limits\n");
    std::printf("   (%lld lines of 80 bytes, and long lines of %s)\n", qint64(shortLines.size()),
                "64 KiB, 1 MiB, 6 MiB");
    std::printf("   %-44s %10s %14s %10s\n", "pattern", "differ", "at a tenth", "long ms");
    for (const char* pattern : OrdinaryPatterns) {
        const TRegex regex(pattern);
        pcre2_code* raw = CompileRaw(pattern);
        int differ = 0;
        int differTenth = 0;
        double longSeconds = 0;
        // Only the TRegex search is timed, and only on long lines; the two raw searches stay
        // outside the clock. A limit hit where the truth is no match also counts as a difference.
        // The time printed is the sum over all long lines.
        const auto check = [&](QByteArrayView line, bool timed) {
            const double start = timed ? ThreadSeconds() : 0;
            const TMatchResult ours = regex.Search(line);
            if (timed) longSeconds += ThreadSeconds() - start;
            const TMatchResult truth = unlimited.Search(raw, line);
            differ += ours != truth;
            differTenth += tenth.Search(raw, line) != truth;
        };
        for (const QByteArray& line : shortLines)
            check(line, false);
        for (QByteArrayView line : longLines)
            check(line, true);
        std::printf("   %-44s %10d %14d %10.1f\n", pattern, differ, differTenth, longSeconds * 1e3);
        pcre2_code_free(raw);
    }
}

const char* Outcome(TMatchResult result)
{
    return result == TMatchResult::LimitHit ? "limit" : result == TMatchResult::Match ? "match" : "no match";
}

void HostileCosts(QByteArrayView longLine)
{
    std::printf("\n2. Hostile patterns: time for one line to give up, and the outcome\n");
    std::printf("   %-30s %-32s %10s %9s %10s %9s\n", "pattern", "", "31 B ms", "", "6 MiB ms", "");
    const QByteArray shortLine = QByteArray(30, 'a') + 'b';
    for (const THostile& hostile : HostilePatterns) {
        const TRegex regex(hostile.Pattern);
        const int repeats = 20;
        TMatchResult shortResult = TMatchResult::NoMatch;
        double start = ThreadSeconds();
        for (int i = 0; i < repeats; ++i)
            shortResult = regex.Search(shortLine);
        // The mean of the repeats, as a single search of 31 bytes may be too short to time well.
        const double shortMs = (ThreadSeconds() - start) * 1e3 / repeats;
        if (hostile.ShortOnly) {
            std::printf("   %-30s %-32s %10.3f %9s %20s\n", hostile.Pattern, hostile.Why, shortMs,
                        Outcome(shortResult), "not run");
            continue;
        }
        start = ThreadSeconds();
        const TMatchResult longResult = regex.Search(longLine);
        const double longMs = (ThreadSeconds() - start) * 1e3;
        std::printf("   %-30s %-32s %10.3f %9s %10.1f %9s\n", hostile.Pattern, hostile.Why, shortMs,
                    Outcome(shortResult), longMs, Outcome(longResult));
    }
}

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty; an even
// count gives the upper of the two middle values, and the 5 or 11 rounds used here have a true
// middle.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Three ways over the same lines, alternated round by round so that a noisy neighbour hurts
// all alike, medians kept: TRegex::Search (limits, JIT stack and the wrapper's call), plain
// pcre2_jit_match with PCRE2's defaults, and plain pcre2_jit_match under the same limits and
// JIT stack as TRegex, which isolates what the limits cost.
void CostOfLimits(const QList<QByteArray>& lines, int rounds)
{
    std::printf("\n3. Cost of the limits on ordinary filtering, %lld lines, median of %d rounds\n",
                qint64(lines.size()), rounds);
    std::printf("   %-44s %10s %10s %10s %9s %9s\n", "pattern (ms per million lines)", "TRegex", "plain",
                "limited", "limits", "TRegex");
    pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
    pcre2_match_context* limited = pcre2_match_context_create(nullptr);
    pcre2_jit_stack* stack = pcre2_jit_stack_create(32 * 1024, RegexLimits::JitStackBytes, nullptr);
    pcre2_set_match_limit(limited, RegexLimits::JitMatch);
    pcre2_set_depth_limit(limited, RegexLimits::Depth);
    pcre2_set_heap_limit(limited, RegexLimits::HeapKiB);
    pcre2_jit_stack_assign(limited, nullptr, stack);
    double worstLimits = 0;
    double worstWrapper = 0;
    for (const char* pattern : OrdinaryPatterns) {
        // pcre2_jit_match needs JIT code and reports an error without it, so a (*NO_JIT) pattern
        // would time the error path rather than a search.
        if (std::strstr(pattern, "NO_JIT") != nullptr || std::strstr(pattern, "UTF") != nullptr) continue;
        const TRegex regex(pattern);
        pcre2_code* raw = CompileRaw(pattern);
        std::vector<double> times[3];
        // Volatile, so the compiler has to keep the results and cannot drop the searches being
        // timed.
        volatile int sink = 0;
        // A null context means PCRE2's defaults. Both direct runs share the compiled code and the
        // match data, so the context is all that differs between them.
        const auto direct = [&](pcre2_match_context* context) {
            const double start = ThreadSeconds();
            for (const QByteArray& line : lines)
                sink = sink +
                       int(pcre2_jit_match(raw, reinterpret_cast<PCRE2_SPTR>(line.constData()),
                                           PCRE2_SIZE(line.size()), 0, PCRE2_NOTEMPTY, data, context) >= 0);
            return ThreadSeconds() - start;
        };
        for (int round = 0; round < rounds; ++round) {
            const double start = ThreadSeconds();
            for (const QByteArray& line : lines)
                sink = sink + int(regex.Search(line) == TMatchResult::Match);
            times[0].push_back(ThreadSeconds() - start);
            times[1].push_back(direct(nullptr));
            times[2].push_back(direct(limited));
        }
        // Turns seconds for the whole list into milliseconds per million lines: 0.02 s over
        // 100,000 lines is 0.02 * 10,000 = 200 ms.
        const double perMillion = 1e9 / double(lines.size());
        const double wrapper = Median(times[0]) * perMillion;
        const double plain = Median(times[1]) * perMillion;
        const double bounded = Median(times[2]) * perMillion;
        worstLimits = std::max(worstLimits, bounded / plain);
        worstWrapper = std::max(worstWrapper, wrapper / plain);
        std::printf("   %-44s %10.1f %10.1f %10.1f %8.3fx %8.3fx\n", pattern, wrapper, plain, bounded,
                    bounded / plain, wrapper / plain);
        pcre2_code_free(raw);
    }
    std::printf("   worst: the limits %.3fx (goal <= 1.05x), TRegex with its call %.3fx\n", worstLimits,
                worstWrapper);
    pcre2_match_context_free(limited);
    pcre2_jit_stack_free(stack);
    pcre2_match_data_free(data);
}

} // namespace

int main(int argc, char** argv)
{
    // Line buffering shows each row as soon as it is done, even through a pipe; it has to be set
    // before the first output.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const QList<QByteArray> lines = SplitLines(MakeBenchmarkLines(quick ? 100'000 : 1'000'000, 80, true));
    const QList<QByteArray> sample = lines.mid(0, quick ? 5'000 : 50'000);
    const QByteArray long64k = LongLine(sample, 64 << 10);
    const QByteArray long1m = LongLine(sample, 1 << 20);
    const QByteArray long6m = LongLine(sample, 6 << 20);
    // These are views that own nothing, so the three arrays above must outlive them.
    const QList<QByteArrayView> longLines{long64k, long1m, long6m};
    std::printf(
        "Limits: JIT match %u, interpreter match %u, depth %u, heap %u KiB, JIT stack %zu MiB per thread\n\n",
        RegexLimits::JitMatch, RegexLimits::InterpreterMatch, RegexLimits::Depth, RegexLimits::HeapKiB,
        RegexLimits::JitStackBytes >> 20);
    CompareWithoutLimits(sample, longLines);
    // Whole blocks of 31 bytes until 6 MiB is reached: 202,951 blocks, 6,291,481 bytes. It ends in
    // b, so $ cannot hold after a run of a's there either.
    const QByteArray hostileLong = []() {
        QByteArray line;
        while (line.size() < (6 << 20))
            line += QByteArray(30, 'a') + 'b';
        return line;
    }();
    HostileCosts(hostileLong);
    CostOfLimits(lines, quick ? 5 : 11);
    return 0;
}
