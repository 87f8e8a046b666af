#include "rules/ColoringRule.h"

#include <utility>

TColoringRule::TColoringRule(QByteArray pattern, TColor color, bool inverse, bool enabled)
    : Pattern(std::move(pattern)), Color(color), Inverse(inverse), Enabled(enabled)
{
}

TColoringRule::TColoringRule(const TColoringRule& other)
    : Pattern(other.Pattern), Color(other.Color), Inverse(other.Inverse), Enabled(other.Enabled)
{
}

TColoringRule& TColoringRule::operator=(const TColoringRule& other)
{
    // The cache stays: it is checked against the new Pattern on the next match.
    Pattern = other.Pattern;
    Color = other.Color;
    Inverse = other.Inverse;
    Enabled = other.Enabled;
    return *this;
}

bool TColoringRule::MatchesChangedPattern(QByteArrayView subject) const noexcept
{
    try {
        // A fresh TRegex holds an empty pattern, which is also what an empty Pattern would
        // compile to (nothing), so no separate "never compiled" flag is needed.
        if (FRegex.Pattern() != Pattern) {
            FRegex.Compile(Pattern);
            FLimitHit = false;
        }
        FSource = Pattern;
        return Judge(FRegex.Search(subject));
    } catch (...) {
        // Out of memory while compiling: forget the half-made state so the next line retries.
        FSource = QByteArray();
        FRegex = TRegex();
        return false;
    }
}
