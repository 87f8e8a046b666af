#pragma once

#include "rules/RuleTree.h"
#include "support/Colors.h"

// Ten rules of the kind a user builds for an application log: level rules, refinements
// under ERROR and WARN, a caseless word and a latency pattern with a class and a quantifier.
// Shared by the benchmarks so that they all colour with the same rules.
inline void BuildBenchmarkRuleTree(TRuleTree& tree)
{
    using namespace Colors;
    tree.Append(nullptr, TColoringRule("DEBUG", FromRgb(0xF0, 0xF0, 0xF0), /*inverse=*/true));
    tree.Append(nullptr, TColoringRule("\\bINFO\\b", FromRgb(0xE0, 0xFF, 0xE0)));
    TRuleNode* const warn = tree.Append(nullptr, TColoringRule("WARN", clYellow));
    tree.Append(warn, TColoringRule("retry #[0-9]+", FromRgb(0xFF, 0xA0, 0x40)));
    TRuleNode* const error = tree.Append(nullptr, TColoringRule("ERROR", clRed));
    TRuleNode* const io = tree.Append(error, TColoringRule("disk|network", clMaroon));
    tree.Append(io, TColoringRule("full|unreachable", clPurple));
    tree.Append(nullptr, TColoringRule("(?i)timeout", clFuchsia));
    tree.Append(nullptr, TColoringRule("took [0-9]{4,}ms", clAqua));
    tree.Append(nullptr, TColoringRule("user=(root|admin)\\b", clNavy));
}
