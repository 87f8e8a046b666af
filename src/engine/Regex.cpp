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

} // namespace

struct TRegex::Code
{
    pcre2_compile_context* Context = nullptr;
    pcre2_code* Compiled = nullptr;
    pcre2_match_data* MatchData = nullptr;
    bool Jit = false;

    ~Code()
    {
        pcre2_match_data_free(MatchData);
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
    // A pattern may refuse JIT ((*NO_JIT)) while the call still succeeds; and the JIT skips
    // the UTF-8 check of (*UTF) patterns, which must not see invalid bytes unchecked.
    std::uint32_t options = 0;
    std::size_t jitSize = 0;
    pcre2_pattern_info(code->Compiled, PCRE2_INFO_ALLOPTIONS, &options);
    if ((options & PCRE2_UTF) == 0 && pcre2_jit_compile(code->Compiled, PCRE2_JIT_COMPLETE) == 0 &&
        pcre2_pattern_info(code->Compiled, PCRE2_INFO_JITSIZE, &jitSize) == 0 && jitSize > 0)
        code->Jit = true;
    code->MatchData = pcre2_match_data_create_from_pattern(code->Compiled, nullptr);
    if (code->MatchData == nullptr) {
        FErrorText = QStringLiteral("out of memory");
        return false;
    }
    FCode = code.release();
    return true;
}

bool TRegex::Matches(QByteArrayView subject) const
{
    if (FCode == nullptr || subject.isEmpty()) return false;
    const auto* data = reinterpret_cast<PCRE2_SPTR>(subject.data());
    const auto length = PCRE2_SIZE(subject.size());
    int rc;
    if (FCode->Jit) {
        rc = pcre2_jit_match(FCode->Compiled, data, length, 0, PCRE2_NOTEMPTY, FCode->MatchData, nullptr);
        // The JIT's small default stack can run out where the interpreter does not:
        // fall back so that the answer never depends on whether JIT is available.
        if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
            rc = pcre2_match(FCode->Compiled, data, length, 0, PCRE2_NOTEMPTY | PCRE2_NO_JIT,
                             FCode->MatchData, nullptr);
    } else {
        rc = pcre2_match(FCode->Compiled, data, length, 0, PCRE2_NOTEMPTY, FCode->MatchData, nullptr);
    }
    return rc >= 0;
}
