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
// Bounds no user's rules come near, so that a hand-made file or settings group cannot
// freeze the window or exhaust the stack or memory: a file beyond any of them is refused
// whole, a stored group beyond them loses what lies beyond (see RuleStorage::Read).
// Levels of nesting, the top level counting as one.
inline constexpr int MaxDepth = 64;
// Rules in the whole tree, children included.
inline constexpr int MaxRules = 10000;
// Bytes of one pattern in the system code page.
inline constexpr int MaxPatternBytes = 64 * 1024;

TRuleDrafts DraftsOf(const TRuleTree& tree);
// Appends the drafts, in order and with their children, as the last children of `parent`
// (nullptr: the top level): into a tree no view shows yet, or through the model so that views
// follow (in one insertion).
void Append(TRuleTree& tree, TRuleNode* parent, const TRuleDrafts& drafts);
void Append(TRuleTreeModel& model, TRuleNode* parent, const TRuleDrafts& drafts);

QByteArray ToJson(const TRuleDrafts& drafts);
// The rules of an exported file; nullopt with `error` set (translated) when the text is not a
// rules file that this version can read or when it goes beyond a bound above; the bounds
// are checked while the rules are built, so a huge file is refused without building them
// all. Nothing is taken from a file that fails anywhere.
std::optional<TRuleDrafts> FromJson(const QByteArray& json, QString& error);

} // namespace RuleTransfer
