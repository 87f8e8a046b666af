#include "rules/ColorLine.h"

namespace {

// Evaluates the siblings from `first` on and, below each match, its children, without
// recursing: the walk climbs back through Parent() and ends when it reaches `stop`, the
// parent of `first` (nullptr for the top level).
void ColorSiblings(const TRuleNode* first, const TRuleNode* stop, QByteArrayView text, TColor& color)
{
    const TRuleNode* node = first;
    while (node != nullptr) {
        const TColoringRule& rule = node->Rule();
        if (rule.Enabled && MatchRule(rule, text)) {
            if (!rule.Span) color = rule.Color;
            if (const TRuleNode* child = node->FirstChild()) {
                node = child;
                continue;
            }
        }
        // Next sibling, or the next sibling of the nearest ancestor below `stop` that has one.
        while (node != nullptr) {
            if (const TRuleNode* next = node->NextSibling()) {
                node = next;
                break;
            }
            node = node->Parent();
            if (node == stop) node = nullptr;
        }
    }
}

} // namespace

bool MatchRule(const TColoringRule& rule, QByteArrayView ansiText) noexcept
{
    return rule.PatternMatches(ansiText) != rule.Inverse;
}

void ColorLine(const TRuleTree& tree, QByteArrayView ansiText, TColor& color, const TRuleNode* start,
               bool single) noexcept
{
    if (start == nullptr) {
        ColorSiblings(tree.First(), nullptr, ansiText, color);
        return;
    }
    if (single) {
        if (!MatchRule(start->Rule(), ansiText)) return;
        if (!start->Rule().Span) color = start->Rule().Color;
    }
    ColorSiblings(start->FirstChild(), start, ansiText, color);
}
