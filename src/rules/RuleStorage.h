#pragma once

#include "rules/RuleTransfer.h"

#include <QString>

class TSettingsStore;

// The rule tree in a group of the settings store, so that rules survive a restart:
//   <group>\Count                     number of rules at this level
//   <group>\<i>\Pattern               the pattern (a wide string, kept as UTF-8)
//   <group>\<i>\Color                 colour name ("clRed") or integer
//   <group>\<i>\Inverse, \Enabled     Booleans
//   <group>\<i>\Alert, \Hide          Booleans, FALSE when absent
//   <group>\<i>\Children\...          the rule's children, the same way
// with i counting from 0 in tree order.
namespace RuleStorage {

inline const QString Group = QStringLiteral("Rules");

// Replaces the group with the drafts (nothing of an older, longer tree is left behind).
void Write(TSettingsStore& store, const QString& group, const TRuleDrafts& drafts);

// What the group holds; empty when it does not exist. A hand-edited or damaged group gives
// what can be read: rules are taken in the order of their numbers below Count (all numbered
// groups when Count is missing), a rule without a pattern or with one longer than
// RuleTransfer::MaxPatternBytes is left out with its children, a missing or unreadable
// colour, inverse or enabled value takes the value a new rule has, levels below
// RuleTransfer::MaxDepth are dropped, and so are the rules after the first
// RuleTransfer::MaxRules in tree order. A pattern that does not compile is kept: such a rule
// never matches.
TRuleDrafts Read(const TSettingsStore& store, const QString& group);

} // namespace RuleStorage
