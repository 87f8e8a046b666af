#pragma once

#include "rules/ColoringRule.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

class TRuleNode;
class TRuleTree;
class TRuleTreeModel;

// A rule tree detached from any model: the form in which rules are saved with the settings,
// loaded, exported to a file and imported from one.
struct TRuleDraft
{
    TColoringRule Rule;
    std::vector<TRuleDraft> Children;
};
using TRuleDrafts = std::vector<TRuleDraft>;

namespace RuleTransfer {

// Version written into exported files; files of a newer version are refused rather than
// half understood.
inline constexpr int FileVersion = 1;
// No user nests rules this deep; a hand-made file that does is refused, and a store that
// does loses the rules below, so that neither can exhaust the stack.
inline constexpr int MaxDepth = 64;

TRuleDrafts DraftsOf(const TRuleTree& tree);
// Appends the drafts, in order and with their children, as the last children of `parent`
// (nullptr: the top level): into a tree no view shows yet, or through the model so that views
// follow (in one insertion).
void Append(TRuleTree& tree, TRuleNode* parent, const TRuleDrafts& drafts);
void Append(TRuleTreeModel& model, TRuleNode* parent, const TRuleDrafts& drafts);

QByteArray ToJson(const TRuleDrafts& drafts);
// The rules of an exported file; nullopt with `error` set (translated) when the text is not a
// rules file that this version can read. Nothing is taken from a file that fails anywhere.
std::optional<TRuleDrafts> FromJson(const QByteArray& json, QString& error);

} // namespace RuleTransfer
