#include "engine/Regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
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
struct TThreadMatchState
{
    pcre2_match_context* Jit = nullptr;
    pcre2_match_context* Interpreter = nullptr;
    pcre2_jit_stack* Stack = nullptr;
    pcre2_match_data* Data = nullptr;

    TThreadMatchState()
    {
        Jit = pcre2_match_context_create(nullptr);
        Interpreter = pcre2_match_context_create(nullptr);
        Stack = pcre2_jit_stack_create(32 * 1024, RegexLimits::JitStackBytes, nullptr);
        Data = pcre2_match_data_create(1, nullptr);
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

TThreadMatchState& ThreadMatchState()
{
    thread_local TThreadMatchState state;
    return state;
}

bool IsLimit(int rc)
{
    return rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
           rc == PCRE2_ERROR_JIT_STACKLIMIT || rc == PCRE2_ERROR_NOMEMORY;
}

} // namespace

struct TRegex::Code
{
    pcre2_compile_context* Context = nullptr;
    pcre2_code* Compiled = nullptr;
    bool Jit = false;
    bool Utf = false;

    ~Code()
    {
        pcre2_code_free(Compiled);
        pcre2_compile_context_free(Context);
    }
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
    code->Compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), PCRE2_SIZE(pattern.size()),
                                   0, &errorCode, &errorOffset, code->Context);
    if (code->Compiled == nullptr) {
        PCRE2_UCHAR buffer[256];
        const int n = pcre2_get_error_message(errorCode, buffer, sizeof buffer);
        FErrorText = n > 0 ? QString::fromLatin1(reinterpret_cast<const char*>(buffer), n)
                           : QStringLiteral("unknown error");
        FErrorOffset = qsizetype(errorOffset);
        return false;
    }
    // A pattern may refuse JIT ((*NO_JIT)) while the call still succeeds.
    std::uint32_t options = 0;
    std::size_t jitSize = 0;
    pcre2_pattern_info(code->Compiled, PCRE2_INFO_ALLOPTIONS, &options);
    code->Utf = (options & PCRE2_UTF) != 0;
    if (pcre2_jit_compile(code->Compiled, PCRE2_JIT_COMPLETE) == 0 &&
        pcre2_pattern_info(code->Compiled, PCRE2_INFO_JITSIZE, &jitSize) == 0 && jitSize > 0)
        code->Jit = true;
    FCode = code.release();
    return true;
}

TMatchResult TRegex::Search(QByteArrayView subject) const
{
    if (FCode == nullptr || subject.isEmpty()) return TMatchResult::NoMatch;
    TThreadMatchState& state = ThreadMatchState();
    if (state.Data == nullptr) return TMatchResult::NoMatch;
    const auto* data = reinterpret_cast<PCRE2_SPTR>(subject.data());
    const auto length = PCRE2_SIZE(subject.size());
    int rc;
    if (!FCode->Jit)
        rc = pcre2_match(FCode->Compiled, data, length, 0, PCRE2_NOTEMPTY, state.Data, state.Interpreter);
    else if (FCode->Utf) // pcre2_match checks the UTF-8 before it runs the JIT code; the fast path would not
        rc = pcre2_match(FCode->Compiled, data, length, 0, PCRE2_NOTEMPTY, state.Data, state.Jit);
    else
        rc = pcre2_jit_match(FCode->Compiled, data, length, 0, PCRE2_NOTEMPTY, state.Data, state.Jit);
    // A line that needs more JIT stack than a thread has goes to the interpreter, which
    // keeps its frames on the heap under the heap limit: the answer does not depend on JIT.
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
        rc = pcre2_match(FCode->Compiled, data, length, 0, PCRE2_NOTEMPTY | PCRE2_NO_JIT, state.Data,
                         state.Interpreter);
    if (rc >= 0) return TMatchResult::Match;
    return IsLimit(rc) ? TMatchResult::LimitHit : TMatchResult::NoMatch;
}
