#pragma once

#include "engine/RowJudge.h"
#include "rules/RuleTree.h"

#include <memory>
#include <vector>

// A rule tree as the judge's workers colour by it: its enabled rules with their compiled
// patterns, in tree order, made on the thread that owns the tree and never changed after.
// Colouring walks the rules depth-first; a matching rule writes its colour and its
// children are tried next; a rule that does not match takes its subtree out; the last
// match wins (as ColorLine does on the tree itself).
class TRuleSet final : public TLineColorer
{
public:
    // The whole tree; or `start` alone (enabled or not) with its subtree below it.
    explicit TRuleSet(const TRuleTree& tree, const TRuleNode* start = nullptr);

    bool IsEmpty() const { return FRules.empty(); }
    TColor Color(QByteArrayView text, TColor color) const override;

private:
    struct TRule
    {
        std::shared_ptr<const TRegex> Regex; // null when memory ran out compiling it
        TColor Color = 0;
        bool Inverse = false;
        std::uint32_t SubtreeEnd = 0; // index of the first rule after its subtree
    };

    void Add(const TRuleNode* node, bool forceEnabled);

    std::vector<TRule> FRules;
};
