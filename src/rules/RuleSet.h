#pragma once

#include "engine/RowJudge.h"
#include "rules/RuleTree.h"

#include <memory>
#include <vector>

// A rule tree as the judge's workers colour by it: its enabled rules with their compiled
// patterns, in tree order, made on the thread that owns the tree and never changed after.
// Colouring walks the rules depth-first; a matching rule writes its colour and its
// children are tried next; a rule that does not match takes its subtree out; the last
// match wins (as ColorLine does on the tree itself). Hiding goes the same way: the last
// matching rule says whether the line is hidden, so a child that does not hide shows again
// what its parent hid; the last matching rule that alerts is the line's alert.
// A rule that colours only what it matched (Span) matches as any rule does, hides and alerts
// as any rule does, but leaves the line's colour alone: Spans gives its stretches instead,
// found by the same walk. An inverse one matches lines without its pattern and so has no
// text to colour.
class TRuleSet final : public TLineColorer
{
public:
    // The whole tree; or `start` alone (enabled or not) with its subtree below it.
    explicit TRuleSet(const TRuleTree& tree, const TRuleNode* start = nullptr);

    bool IsEmpty() const { return FRules.empty(); }
    TColor Color(QByteArrayView text, TColor color) const override;
    TLineLooks Looks(QByteArrayView text, TLineLooks looks) const override;
    bool MayHide() const override { return FHides; }
    // One stretch per match of each matching span rule, in tree order (a rule's first capture
    // group when it has one and it matched), in bytes of the line's ANSI text. A long line's
    // searches run under one deadline, as long as the judge gives the line; a search that
    // gives up ends its rule's stretches for the line, and the first one giving up means the
    // rule did not match (its subtree is not tried).
    void Spans(QByteArrayView text, std::vector<TColorSpan>& spans) const override;
    // Whether some rule of the set colours what it matched (an inverse one has nothing to colour).
    bool HasSpans() const override { return FSpans; }
    // The most matches of one rule in one line that Spans gives.
    static constexpr std::size_t MaxSpansPerRule = 1000;
    TRuleKey AlertKey(std::int32_t rule) const override { return FRules[std::size_t(rule)].Key; }

private:
    struct TRule
    {
        std::shared_ptr<const TRegex> Regex; // null when memory ran out compiling it
        TColor Color = 0;
        bool Inverse = false;
        bool Hide = false;
        bool Alert = false;
        bool Span = false;
        bool Paints = false; // it or a rule below it colours what it matched
        TRuleKey Key;
        std::uint32_t SubtreeEnd = 0; // index of the first rule after its subtree
    };

    void Add(const TRuleNode* node, bool forceEnabled);

    std::vector<TRule> FRules;
    bool FHides = false; // some rule hides lines
    bool FSpans = false; // some rule colours only what it matched
    bool FWhole = true;
};
