#pragma once

#include "rules/RuleTree.h"
#include "support/Colors.h"

#include <QByteArrayView>

// Whether the rule counts as matching the line's ANSI text, Inverse applied. Enabled is not
// looked at. An empty line, an empty pattern and a pattern that does not compile give no
// pattern match, so an inverse rule with such a pattern matches every line.
bool MatchRule(const TColoringRule& rule, QByteArrayView ansiText) noexcept;

// Colours one line: walks the rules depth-first in tree order; a matching rule writes its
// Color and its children are tried next; disabled and non-matching rules take their subtree
// out; the last match wins and a line that matches nothing keeps its colour. A rule that
// colours only what it matched (Span) writes no colour but counts as matching: its children
// are tried next.
//  - start == nullptr: the whole tree (single is ignored);
//  - start and single: start alone, enabled or not, then its subtree as usual if it matched;
//  - start and not single: the children of start.
// start must be a node of tree. Never throws: engine failures count as no match.
void ColorLine(const TRuleTree& tree, QByteArrayView ansiText, TColor& color,
               const TRuleNode* start = nullptr, bool single = false) noexcept;
