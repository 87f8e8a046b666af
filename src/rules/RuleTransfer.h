#pragma once

#include "rules/ColoringRule.h"

#include <QByteArray>
#include <QString>

#include <functional>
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
// Bytes of a rules file: a file at the bounds above is well below it, and a larger one is
// not read into memory.
inline constexpr qint64 MaxFileBytes = 16 * 1024 * 1024;

TRuleDrafts DraftsOf(const TRuleTree& tree);
// Appends the drafts, in order and with their children, as the last children of `parent`
// (nullptr: the top level): into a tree no view shows yet, or through the model so that views
// follow (in one insertion).
void Append(TRuleTree& tree, TRuleNode* parent, const TRuleDrafts& drafts);
void Append(TRuleTreeModel& model, TRuleNode* parent, const TRuleDrafts& drafts);
// The same, moving the rules in, so that patterns compiled beforehand (Compile) stay compiled.
void Append(TRuleTree& tree, TRuleNode* parent, TRuleDrafts&& drafts);
void Append(TRuleTreeModel& model, TRuleNode* parent, TRuleDrafts&& drafts);

// Rules in the drafts, children included.
int Count(const TRuleDrafts& drafts);
// Compiles every pattern in tree order, calling `step` with the number of rules done after
// each; false as soon as `step` returns false. Compiling touches only the drafts' own rules,
// so a worker thread may do it for drafts that no other thread uses meanwhile.
bool Compile(const TRuleDrafts& drafts, const std::function<bool(int done)>& step);

QByteArray ToJson(const TRuleDrafts& drafts);
// The rules of an exported file; nullopt with `error` set (translated) when the text is not a
// rules file that this version can read or when it goes beyond a bound above; the bounds
// are checked while the rules are built, so a huge file is refused without building them
// all. Nothing is taken from a file that fails anywhere.
std::optional<TRuleDrafts> FromJson(const QByteArray& json, QString& error);
// FromJson over the file at `path`; a file that cannot be read or is larger than MaxFileBytes
// gives nullopt and why. Touches nothing shared, so a worker thread may call it.
std::optional<TRuleDrafts> ReadFile(const QString& path, QString& error);

} // namespace RuleTransfer
