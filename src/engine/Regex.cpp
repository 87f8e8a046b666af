#include "engine/Regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <limits>
#include <mutex>
#include <utility>

namespace {

// Character tables for the user's LC_CTYPE, built once: the locale is fixed at start-up.
const unsigned char* LocaleTables()
{
    static const unsigned char* tables = nullptr;
    static std::once_flag once;
    std::call_once(once, [] { tables = pcre2_maketables(nullptr); });
    return tables;
}

// What a search needs besides the compiled pattern, one set per thread: the limits, the JIT
// stack (the default 32 KiB runs out on lines of a few kilobytes) and the match data, of
// which only the whole-match pair is used. Anything that failed to allocate stays null:
// PCRE2 then uses its defaults or the search reports no match.
constexpr std::int64_t NoDeadline = std::numeric_limits<std::int64_t>::max();

// The deadline counts the searching thread's own time where the system keeps it, so that a
// worker that waits for a core (the machine busy, the window drawing) does not give up on a
// line it would have finished. Read about every ClockNs, so its cost does not show.
std::int64_t NowNs()
{
#if defined(Q_OS_LINUX)
    timespec now{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) == 0)
        return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
#endif
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int DeadlineCallout(pcre2_callout_block* block, void* data);

struct TThreadMatchState
{
    pcre2_match_context* Jit = nullptr;
    pcre2_match_context* Interpreter = nullptr;
    pcre2_jit_stack* Stack = nullptr;
    pcre2_match_data* Data = nullptr;

    // The deadline in force (TSearchDeadline) and how often the callout reads the clock:
    // every Stride-th start position, the stride adapted so that the clock is read about
    // every ClockNs whether a start position costs nanoseconds or a scan of the line.
    std::int64_t Deadline = NoDeadline;
    std::uint32_t Stride = 1;
    std::uint32_t Countdown = 1;
    std::int64_t LastCheck = 0;

    TThreadMatchState()
    {
        Jit = pcre2_match_context_create(nullptr);
        Interpreter = pcre2_match_context_create(nullptr);
        Stack = pcre2_jit_stack_create(32 * 1024, RegexLimits::JitStackBytes, nullptr);
        Data = pcre2_match_data_create(2, nullptr); // the match and its first capture group
        for (pcre2_match_context* context : {Jit, Interpreter}) {
            if (context == nullptr) continue;
            pcre2_set_depth_limit(context, RegexLimits::Depth);
            pcre2_set_heap_limit(context, RegexLimits::HeapKiB);
        }
        if (Jit != nullptr) {
            pcre2_set_match_limit(Jit, RegexLimits::JitMatch);
            if (Stack != nullptr) pcre2_jit_stack_assign(Jit, nullptr, Stack);
        }
        if (Interpreter != nullptr) pcre2_set_match_limit(Interpreter, RegexLimits::InterpreterMatch);
        for (pcre2_match_context* context : {Jit, Interpreter})
            if (context != nullptr) pcre2_set_callout(context, DeadlineCallout, this);
    }

    ~TThreadMatchState()
    {
        pcre2_match_data_free(Data);
        pcre2_jit_stack_free(Stack);
        pcre2_match_context_free(Interpreter);
        pcre2_match_context_free(Jit);
    }

    TThreadMatchState(const TThreadMatchState&) = delete;
    TThreadMatchState& operator=(const TThreadMatchState&) = delete;
};

// Built with -fPIC, as Qt requires, a thread_local goes through __tls_get_addr on every use,
// which costs an ordinary search more than its limits do. The engine is only ever linked
// into the program itself, so the faster model is safe.
#if defined(__GNUC__) && !defined(_WIN32)
#define ORVELLE_FAST_TLS __attribute__((tls_model("initial-exec")))
#else
#define ORVELLE_FAST_TLS
#endif

TThreadMatchState& ThreadMatchState()
{
    // A plain pointer spares every search the guard of the constructed thread_local.
    ORVELLE_FAST_TLS thread_local TThreadMatchState* cached = nullptr;
    if (cached == nullptr) {
        thread_local TThreadMatchState state;
        cached = &state;
    }
    return *cached;
}

constexpr std::int64_t ClockNs = 50'000;
constexpr std::uint32_t MaxStride = 1024;
constexpr std::uint32_t FirstCheckWithin = 16;

// Called at every start position a search tries (the pattern begins with a callout).
int DeadlineCallout(pcre2_callout_block* /*block*/, void* data)
{
    auto& state = *static_cast<TThreadMatchState*>(data);
    if (state.Deadline == NoDeadline || --state.Countdown != 0) return 0;
    const std::int64_t now = NowNs();
    const std::int64_t since = now - state.LastCheck;
    state.LastCheck = now;
    if (since < ClockNs / 2 && state.Stride < MaxStride)
        state.Stride *= 2;
    else if (since > ClockNs * 2 && state.Stride > 1)
        state.Stride /= 2;
    state.Countdown = state.Stride;
    return now > state.Deadline ? PCRE2_ERROR_CALLOUT : 0;
}

// Where the deadline's callout goes: after the start-of-pattern items such as (*UTF) or
// (*LIMIT_MATCH=n), which must come first. A callout matches nothing, so the pattern's
// meaning stays; before the first alternative, it runs at every start position tried.
qsizetype CalloutPosition(QByteArrayView pattern)
{
    qsizetype at = 0;
    while (pattern.sliced(at).startsWith("(*")) {
        qsizetype end = at + 2;
        while (end < pattern.size() && ((pattern[end] >= 'A' && pattern[end] <= 'Z') || pattern[end] == '_' ||
                                        pattern[end] == '=' || (pattern[end] >= '0' && pattern[end] <= '9')))
            ++end;
        if (end == at + 2 || end == pattern.size() || pattern[end] != ')') break;
        at = end + 1;
    }
    return at;
}

bool IsLimit(int rc)
{
    return rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
           rc == PCRE2_ERROR_JIT_STACKLIMIT || rc == PCRE2_ERROR_NOMEMORY;
}

bool IsAsciiLetter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Reads the pattern the way PCRE2 does, as far as line feeds are concerned, and says how
// it may be searched over lines laid out back to back (see TBlockSearch). Anything it is
// not sure of gives No: the price is speed, never a different result.
TBlockSearch ClassifyForBlocks(QByteArrayView pattern)
{
    // '.' and \N must not match the line feed between lines.
    int newline = 0;
    pcre2_config(PCRE2_CONFIG_NEWLINE, &newline);
    if (newline != PCRE2_NEWLINE_LF && newline != PCRE2_NEWLINE_ANYCRLF && newline != PCRE2_NEWLINE_ANY)
        return TBlockSearch::No;

    bool crossesLines = false; // something may match a line feed
    bool asserts = false;      // a lookaround, an atomic group or a possessive quantifier
    bool afterQuantifier = false;
    const qsizetype n = pattern.size();
    for (qsizetype i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(pattern[i]);
        const unsigned char next = i + 1 < n ? static_cast<unsigned char>(pattern[i + 1]) : 0;
        const bool quantifierBefore = afterQuantifier;
        afterQuantifier = false;
        if (c < 0x20 || c == 0x7f) return TBlockSearch::No; // a raw control byte, or a range from one
        if (c == '\\') {
            if (next == 0) return TBlockSearch::No;
            ++i;
            if (!IsAsciiLetter(next) && !(next >= '0' && next <= '9')) continue; // an escaped literal
            switch (next) {
            case 'd':
            case 'w':
            case 'S':
            case 'h':
            case 'V':
            case 'N':
            case 'b':
            case 'B':
            case 't':
            case 'e':
            case 'f':
            case 'r':
            case 'E':
                break;
            case 's':
            case 'D':
            case 'W':
            case 'H':
            case 'v':
            case 'n':
                crossesLines = true;
                break;
            default: // \A \z \G \K \Q \x \p, back references and the rest
                return TBlockSearch::No;
            }
            // [\t-z] and the like: a range that starts below the line feed.
            if (i + 1 < n && pattern[i + 1] == '-') return TBlockSearch::No;
            continue;
        }
        if (c == '[') {
            if (next == '^' || next == ':') crossesLines = true; // negated, or [[:space:]] and such
            if (next == '^') ++i;
            continue;
        }
        if (c == '^' || c == '$') return TBlockSearch::No;
        if (c == '(' && next == '*') return TBlockSearch::No; // verbs and start-of-pattern options
        if (c == '(' && next == '?') {
            const unsigned char kind = i + 2 < n ? static_cast<unsigned char>(pattern[i + 2]) : 0;
            const unsigned char after = i + 3 < n ? static_cast<unsigned char>(pattern[i + 3]) : 0;
            if (kind == '=' || kind == '!' || kind == '>' ||
                (kind == '<' && (after == '=' || after == '!'))) {
                asserts = true;
            } else if (kind == ':' || kind == '|' || kind == '#' || kind == '<' || kind == '\'' ||
                       kind == '&' || kind == '(' ||
                       (kind == 'P' && (after == '<' || after == '=' || after == '>'))) {
                ++i; // groups, names, comments, conditions and calls: their insides are read on
            } else {
                // Option settings: case, group numbering and greediness are harmless; dot-all,
                // multi-line and extended syntax are not.
                qsizetype j = i + 2;
                while (j < n && (IsAsciiLetter(static_cast<unsigned char>(pattern[j])) || pattern[j] == '-'))
                    ++j;
                if (j == i + 2 || j == n || (pattern[j] != ')' && pattern[j] != ':')) return TBlockSearch::No;
                for (qsizetype k = i + 2; k < j; ++k)
                    if (QByteArrayView("inJU-").indexOf(pattern[k]) < 0) return TBlockSearch::No;
                i = j - 1;
            }
            continue;
        }
        if (c == '+' && quantifierBefore) asserts = true; // possessive
        afterQuantifier = c == '*' || c == '+' || c == '?' || c == '}';
    }
    if (!crossesLines) return TBlockSearch::Exact;
    // A negative lookahead or an atomic group may fail on a line feed where the end of the
    // line would pass: the stretch could miss a matching line.
    return asserts ? TBlockSearch::No : TBlockSearch::Candidates;
}

} // namespace

// One compiled form of the pattern, with its JIT code when the pattern allows one.
struct TCompiled
{
    pcre2_code* Code = nullptr;
    bool Jit = false;

    TCompiled() = default;
    TCompiled(const TCompiled&) = delete;
    TCompiled& operator=(const TCompiled&) = delete;
    ~TCompiled() { pcre2_code_free(Code); }

    void Adopt(pcre2_code* code)
    {
        Code = code;
        // A pattern may refuse JIT ((*NO_JIT)) while the call still succeeds.
        std::size_t jitSize = 0;
        Jit = pcre2_jit_compile(Code, PCRE2_JIT_COMPLETE) == 0 &&
              pcre2_pattern_info(Code, PCRE2_INFO_JITSIZE, &jitSize) == 0 && jitSize > 0;
    }
};

struct TRegex::Code
{
    pcre2_compile_context* Context = nullptr;
    // Plain runs short subjects at full speed; Bounded, with the deadline's callout, runs
    // the long ones, where a scan per start position costs enough to stall.
    TCompiled Plain;
    TCompiled Bounded;
    bool Utf = false;
    TBlockSearch Block = TBlockSearch::No;
    // A byte every match holds, in either case: PCRE2 looks for it before it searches, but
    // not in a pattern with callouts, where without it X.*Y turns quadratic. -1: none.
    int Required = -1;
    int RequiredOtherCase = -1;
    mutable std::atomic<bool> LimitHitSeen{false};
    mutable std::atomic<bool> TimedOutSeen{false};

    // Bounded only under a deadline: without one it would be slower for nothing.
    const TCompiled& For(qsizetype length, bool deadline) const
    {
        return deadline && length > TRegex::UnboundedBytes && Bounded.Code != nullptr ? Bounded : Plain;
    }

    bool LacksRequired(QByteArrayView subject) const
    {
        if (Required < 0) return false;
        return !subject.contains(char(Required)) &&
               (RequiredOtherCase < 0 || !subject.contains(char(RequiredOtherCase)));
    }

    ~Code() { pcre2_compile_context_free(Context); }
};

TRegex::TRegex() = default;

TRegex::TRegex(QByteArrayView pattern)
{
    Compile(pattern);
}

TRegex::~TRegex()
{
    Reset();
}

TRegex::TRegex(TRegex&& other) noexcept
    : FPattern(std::move(other.FPattern)), FErrorText(std::move(other.FErrorText)),
      FErrorOffset(other.FErrorOffset), FCode(std::exchange(other.FCode, nullptr))
{
}

TRegex& TRegex::operator=(TRegex&& other) noexcept
{
    if (this != &other) {
        Reset();
        FPattern = std::move(other.FPattern);
        FErrorText = std::move(other.FErrorText);
        FErrorOffset = other.FErrorOffset;
        FCode = std::exchange(other.FCode, nullptr);
    }
    return *this;
}

void TRegex::Reset()
{
    delete FCode;
    FCode = nullptr;
}

bool TRegex::Compile(QByteArrayView pattern)
{
    Reset();
    FPattern = pattern.toByteArray();
    FErrorText.clear();
    FErrorOffset = -1;
    if (pattern.isEmpty()) {
        FErrorText = QStringLiteral("empty pattern");
        FErrorOffset = 0;
        return false;
    }

    auto code = std::make_unique<Code>();
    code->Context = pcre2_compile_context_create(nullptr);
    if (code->Context == nullptr) {
        FErrorText = QStringLiteral("out of memory");
        return false;
    }
    pcre2_set_character_tables(code->Context, LocaleTables());

    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    pcre2_code* plain = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()),
                                      PCRE2_SIZE(pattern.size()), 0, &errorCode, &errorOffset, code->Context);
    if (plain == nullptr) {
        PCRE2_UCHAR buffer[256];
        const int n = pcre2_get_error_message(errorCode, buffer, sizeof buffer);
        FErrorText = n > 0 ? QString::fromLatin1(reinterpret_cast<const char*>(buffer), n)
                           : QStringLiteral("unknown error");
        FErrorOffset = qsizetype(errorOffset);
        return false;
    }
    code->Plain.Adopt(plain);
    // The same pattern with the deadline's callout in front; the errors the user sees come
    // from the plain compile, at the offsets typed.
    QByteArray bounded = pattern.toByteArray();
    bounded.insert(CalloutPosition(pattern), "(?C255)");
    if (pcre2_code* withCallout =
            pcre2_compile(reinterpret_cast<PCRE2_SPTR>(bounded.constData()), PCRE2_SIZE(bounded.size()), 0,
                          &errorCode, &errorOffset, code->Context))
        code->Bounded.Adopt(withCallout);
    std::uint32_t options = 0;
    pcre2_pattern_info(plain, PCRE2_INFO_ALLOPTIONS, &options);
    code->Utf = (options & PCRE2_UTF) != 0;
    std::uint32_t required = 0;
    std::uint32_t requiredType = 0;
    if (pcre2_pattern_info(plain, PCRE2_INFO_LASTCODETYPE, &requiredType) == 0 && requiredType == 1 &&
        !code->Utf && pcre2_pattern_info(plain, PCRE2_INFO_LASTCODEUNIT, &required) == 0 && required < 256) {
        // Whether PCRE2 treats it caselessly is not told: both cases are looked for.
        code->Required = int(required);
        const int lower = std::tolower(int(required));
        const int upper = std::toupper(int(required));
        code->RequiredOtherCase = lower != int(required) ? lower : upper != int(required) ? upper : -1;
    }
    code->Block = code->Utf ? TBlockSearch::No : ClassifyForBlocks(pattern);
    FCode = code.release();
    return true;
}

TBlockSearch TRegex::BlockSearch() const
{
    return FCode == nullptr ? TBlockSearch::No : FCode->Block;
}

// Inlined into both callers: a search of a short line costs a few tens of nanoseconds, and a
// call more shows.
inline TMatchResult TRegex::Run(QByteArrayView subject, qsizetype from, TSpan* span, bool stretch) const
{
    if (FCode == nullptr || from >= subject.size()) return TMatchResult::NoMatch;
    TThreadMatchState& state = ThreadMatchState();
    if (state.Data == nullptr) return TMatchResult::NoMatch;
    const auto* data = reinterpret_cast<PCRE2_SPTR>(subject.data());
    const auto length = PCRE2_SIZE(subject.size());
    const auto start = PCRE2_SIZE(from);
    // A stretch holds short lines only (SearchFrom): no start position scans far.
    const TCompiled& compiled =
        stretch ? FCode->Plain : FCode->For(subject.size(), state.Deadline != NoDeadline);
    if (&compiled == &FCode->Bounded && FCode->LacksRequired(subject.sliced(from)))
        return TMatchResult::NoMatch;
    int rc;
    if (!compiled.Jit)
        rc = pcre2_match(compiled.Code, data, length, start, PCRE2_NOTEMPTY, state.Data, state.Interpreter);
    else if (FCode->Utf) // pcre2_match checks the UTF-8 before it runs the JIT code; the fast path would not
        rc = pcre2_match(compiled.Code, data, length, start, PCRE2_NOTEMPTY, state.Data, state.Jit);
    else
        rc = pcre2_jit_match(compiled.Code, data, length, start, PCRE2_NOTEMPTY, state.Data, state.Jit);
    // A line that needs more JIT stack than a thread has goes to the interpreter, which
    // keeps its frames on the heap under the heap limit: the answer does not depend on JIT.
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
        rc = pcre2_match(compiled.Code, data, length, start, PCRE2_NOTEMPTY | PCRE2_NO_JIT, state.Data,
                         state.Interpreter);
    if (rc >= 0) {
        if (span != nullptr) {
            const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(state.Data);
            span->Start = span->MarkStart = qsizetype(ovector[0]);
            span->End = span->MarkEnd = qsizetype(ovector[1]);
            if (rc >= 2 && ovector[2] != PCRE2_UNSET && ovector[3] > ovector[2]) {
                span->MarkStart = qsizetype(ovector[2]);
                span->MarkEnd = qsizetype(ovector[3]);
            }
        }
        return TMatchResult::Match;
    }
    if (rc == PCRE2_ERROR_CALLOUT) return TMatchResult::TimedOut;
    return IsLimit(rc) ? TMatchResult::LimitHit : TMatchResult::NoMatch;
}

TSearchDeadline::TSearchDeadline(std::int64_t budgetNs)
{
    TThreadMatchState& state = ThreadMatchState();
    FOuter = state.Deadline;
    const std::int64_t now = NowNs();
    state.Deadline = std::min(FOuter, budgetNs >= NoDeadline - now ? NoDeadline : now + budgetNs);
    // The stride learnt from earlier searches stays (a clock read per line would cost short
    // lines more than their search), but a new line may be far costlier per start position.
    state.LastCheck = now;
    state.Countdown = std::min<std::uint32_t>(state.Countdown, FirstCheckWithin);
}

TSearchDeadline::~TSearchDeadline()
{
    ThreadMatchState().Deadline = FOuter;
}

TMatchResult TRegex::Search(QByteArrayView subject) const
{
    return Counted(Run(subject, 0, nullptr, false));
}

TMatchResult TRegex::NextMatch(QByteArrayView subject, qsizetype from, TSpan& span) const
{
    return Counted(Run(subject, from, &span, false));
}

TMatchResult TRegex::Counted(TMatchResult result) const
{
    if (result == TMatchResult::LimitHit)
        FCode->LimitHitSeen.store(true, std::memory_order_relaxed);
    else if (result == TMatchResult::TimedOut)
        FCode->TimedOutSeen.store(true, std::memory_order_relaxed);
    return result;
}

bool TRegex::LimitHitSeen() const
{
    return FCode != nullptr && FCode->LimitHitSeen.load(std::memory_order_relaxed);
}

bool TRegex::TimedOutSeen() const
{
    return FCode != nullptr && FCode->TimedOutSeen.load(std::memory_order_relaxed);
}

TMatchResult TRegex::SearchFrom(QByteArrayView subject, qsizetype from, qsizetype& matchStart) const
{
    TSpan span;
    const TMatchResult result = Run(subject, from, &span, true);
    matchStart = span.Start;
    return result;
}
