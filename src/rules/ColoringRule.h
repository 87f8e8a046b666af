#pragma once

#include "engine/Regex.h"
#include "support/Colors.h"

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

// One colouring rule: a pattern over the line's 8-bit (ANSI) text and the colour a match writes
// (and whether a match alerts or hides the line, and whether it colours the line or only
// the matched text).
// The compiled pattern is cached in the rule and rebuilt whenever Pattern has changed since it
// was compiled, so editing the public fields is always safe. The cache makes matching mutate
// the rule: use a rule from one thread at a time. The compiled form itself is never changed
// once made, so it may be handed to other threads (Compiled).
class TColoringRule final
{
public:
    QByteArray Pattern;
    TColor Color = Colors::clNone; // clNone is a real colour here: a match clears the line's colour
    bool Inverse = false;
    bool Enabled = true;
    // What else a match does: raise an alert, hide the line. Both follow the nesting as the
    // colour does; a rule with neither only colours.
    bool Alert = false;
    bool Hide = false;
    // Whether a match colours only the text it matched (its first capture group when it has
    // one) instead of the whole line; the line's colour is then left to the other rules.
    bool Span = false;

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
        if (FRegex != nullptr && Pattern.isSharedWith(FSource))
            return FRegex->Search(subject) == TMatchResult::Match;
        return MatchesChangedPattern(subject);
    }

    // The compiled Pattern, compiled now if it changed; it may not have compiled (then it
    // matches nothing). Null only when memory ran out.
    std::shared_ptr<const TRegex> Compiled() const noexcept;

    // Whether the pattern was too costly for some line since it was last compiled (a changed
    // Pattern starts afresh), wherever it was searched: those lines were treated as not
    // matching. The rules window marks such a rule and says which bound it reached.
    bool LimitHit() const { return TimedOut() || (FRegex && FRegex->LimitHitSeen()); }
    bool TimedOut() const { return FRegex && FRegex->TimedOutSeen(); }

private:
    bool MatchesChangedPattern(QByteArrayView subject) const noexcept;

    // The Pattern value FRegex was last built for (a shared copy), and the compiled form. A
    // pattern that failed to compile is kept too, so it is not recompiled for every line.
    mutable QByteArray FSource;
    mutable std::shared_ptr<const TRegex> FRegex;
};
