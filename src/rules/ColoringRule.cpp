#include "rules/ColoringRule.h"

#include <utility>

TColoringRule::TColoringRule(QByteArray pattern, TColor color, bool inverse, bool enabled)
    : Pattern(std::move(pattern)), Color(color), Inverse(inverse), Enabled(enabled)
{
}

TColoringRule::TColoringRule(const TColoringRule& other)
    : Pattern(other.Pattern), Color(other.Color), Inverse(other.Inverse), Enabled(other.Enabled),
      Alert(other.Alert), Hide(other.Hide), Span(other.Span)
{
}

TColoringRule& TColoringRule::operator=(const TColoringRule& other)
{
    if (this == &other) return *this;
    // The cache stays: it is checked against the new Pattern on the next match.
    Pattern = other.Pattern;
    Color = other.Color;
    Inverse = other.Inverse;
    Enabled = other.Enabled;
    Alert = other.Alert;
    Hide = other.Hide;
    Span = other.Span;
    return *this;
}

std::shared_ptr<const TRegex> TColoringRule::Compiled() const noexcept
{
    if (FRegex != nullptr && Pattern.isSharedWith(FSource)) return FRegex;
    try {
        // A fresh TRegex holds an empty pattern, which is also what an empty Pattern would
        // compile to (nothing), so no separate "never compiled" flag is needed. Compiled
        // anew, never in place: other threads may still search the old form.
        if (FRegex == nullptr || FRegex->Pattern() != Pattern)
            FRegex = std::make_shared<const TRegex>(Pattern);
        FSource = Pattern;
        return FRegex;
    } catch (...) {
        // Out of memory while compiling: forget the half-made state so the next line retries.
        FSource = QByteArray();
        FRegex.reset();
        return nullptr;
    }
}

bool TColoringRule::MatchesChangedPattern(QByteArrayView subject) const noexcept
{
    const std::shared_ptr<const TRegex> regex = Compiled();
    return regex != nullptr && regex->Search(subject) == TMatchResult::Match;
}
