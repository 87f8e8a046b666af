#include "rules/RuleSet.h"

#include <optional>

TRuleSet::TRuleSet(const TRuleTree& tree, const TRuleNode* start)
{
    FWhole = start == nullptr;
    if (start != nullptr) {
        Add(start, true);
        return;
    }
    for (const TRuleNode* node = tree.First(); node != nullptr; node = node->NextSibling())
        Add(node, false);
}

void TRuleSet::Add(const TRuleNode* node, bool forceEnabled)
{
    const TColoringRule& rule = node->Rule();
    if (!rule.Enabled && !forceEnabled) return; // its subtree is never tried
    const std::size_t index = FRules.size();
    const bool paints = rule.Span && !rule.Inverse;
    FRules.push_back({rule.Compiled(), rule.Color, rule.Inverse, rule.Hide, rule.Alert, rule.Span, paints,
                      node->Key(), 0});
    if (rule.Hide) FHides = true;
    if (paints) FSpans = true;
    for (const TRuleNode* child = node->FirstChild(); child != nullptr; child = child->NextSibling()) {
        const std::size_t first = FRules.size();
        Add(child, false);
        if (first < FRules.size() && FRules[first].Paints) FRules[index].Paints = true;
    }
    FRules[index].SubtreeEnd = std::uint32_t(FRules.size());
}

TColor TRuleSet::Color(QByteArrayView text, TColor color) const
{
    return Looks(text, {color, false, -1}).Color;
}

TLineLooks TRuleSet::Looks(QByteArrayView text, TLineLooks looks) const
{
    looks.AlertRule = -1;
    // The whole tree decides alone; a subtree goes on from what the line looked like.
    if (FWhole) looks.Hidden = false;
    std::size_t i = 0;
    while (i < FRules.size()) {
        const TRule& rule = FRules[i];
        // An empty line, a pattern that did not compile and a search that gave up are no match.
        const bool found =
            !text.isEmpty() && rule.Regex != nullptr && rule.Regex->Search(text) == TMatchResult::Match;
        if (found != rule.Inverse) {
            if (!rule.Span) looks.Color = rule.Color;
            looks.Hidden = rule.Hide;
            if (rule.Alert) looks.AlertRule = std::int32_t(i);
            ++i;
        } else {
            i = rule.SubtreeEnd;
        }
    }
    return looks;
}

void TRuleSet::Spans(QByteArrayView text, std::vector<TColorSpan>& spans) const
{
    if (!FSpans || text.isEmpty()) return;
    // The same bound as the judge's Looks on this line: painting must not stall either.
    std::optional<TSearchDeadline> deadline;
    if (text.size() > TRegex::UnboundedBytes) deadline.emplace(TSearchDeadline::BudgetNs(text.size()));
    std::size_t i = 0;
    while (i < FRules.size()) {
        const TRule& rule = FRules[i];
        // Painting runs for every line in sight: a subtree that colours nothing is not searched.
        if (!rule.Paints) {
            i = rule.SubtreeEnd;
            continue;
        }
        bool found = false;
        if (rule.Regex != nullptr) {
            // A plain rule needs one search; a span rule walks its matches, and its first
            // search is that one.
            if (!rule.Span || rule.Inverse) {
                found = rule.Regex->Search(text) == TMatchResult::Match;
            } else {
                TRegex::TSpan match;
                qsizetype from = 0;
                std::size_t count = 0;
                // A pattern like "." on a huge line: the first matches are what a screen shows.
                while (count < MaxSpansPerRule &&
                       rule.Regex->NextMatch(text, from, match) == TMatchResult::Match) {
                    found = true;
                    ++count;
                    if (match.MarkEnd > match.MarkStart)
                        spans.push_back({match.MarkStart, match.MarkEnd - match.MarkStart, rule.Color});
                    from = match.End;
                }
            }
        }
        i = found != rule.Inverse ? i + 1 : rule.SubtreeEnd;
    }
}
