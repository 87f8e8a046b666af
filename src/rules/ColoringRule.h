#pragma once

#include "engine/Regex.h"
#include "support/Colors.h"

#include <QByteArray>
#include <QByteArrayView>

// One colouring rule: a pattern over the line's 8-bit (ANSI) text and the colour a match writes.
// The compiled pattern is cached in the rule and rebuilt whenever Pattern has changed since it
// was compiled, so editing the public fields is always safe. The cache makes matching mutate
// the rule: use a rule from one thread at a time.
class TColoringRule final
{
public:
    QByteArray Pattern;
    TColor Color = Colors::clNone; // clNone is a real colour here: a match clears the line's colour
    bool Inverse = false;
    bool Enabled = true;

    TColoringRule() = default;
    TColoringRule(QByteArray pattern, TColor color, bool inverse = false, bool enabled = true);

    // Copies take the fields only; the copy compiles its pattern on first use.
    TColoringRule(const TColoringRule& other);
    TColoringRule& operator=(const TColoringRule& other);
    TColoringRule(TColoringRule&&) noexcept = default;
    TColoringRule& operator=(TColoringRule&&) noexcept = default;

    // Whether Pattern finds a non-empty match in the subject, Inverse not applied. An empty
    // subject, an empty or invalid pattern and any engine failure all give false; so does a
    // search stopped by a limit, which is also remembered (LimitHit).
    bool PatternMatches(QByteArrayView subject) const noexcept
    {
        if (subject.isEmpty()) return false;
        // Pattern still shares FSource's bytes, so it cannot have changed (writing to a
        // shared QByteArray detaches it): skip comparing the texts.
        if (Pattern.isSharedWith(FSource)) return Judge(FRegex.Search(subject));
        return MatchesChangedPattern(subject);
    }

    // Whether the pattern was too costly for some line since it was last compiled (a changed
    // Pattern starts afresh): those lines were treated as not matching. The rules window marks
    // such a rule.
    bool LimitHit() const { return FLimitHit; }
    void ClearLimitHit() { FLimitHit = false; }

private:
    bool MatchesChangedPattern(QByteArrayView subject) const noexcept;
    bool Judge(TMatchResult result) const noexcept
    {
        if (result == TMatchResult::LimitHit) FLimitHit = true;
        return result == TMatchResult::Match;
    }

    // The Pattern value FRegex was last built for (a shared copy), and the compiled form. A
    // pattern that failed to compile is kept too, so it is not recompiled for every line.
    mutable QByteArray FSource;
    mutable TRegex FRegex;
    mutable bool FLimitHit = false;
};
