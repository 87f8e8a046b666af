/*
 * Turns a short text shape into a tree of rules and back, so that a test can build a tree and
 * compare its structure as one string. Parse() appends nodes while it reads, Dump() writes the
 * same notation with single spaces, and Walk() and Find() visit the nodes in between.
 */
#pragma once

#include "rules/RuleTree.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Rule trees written as text for tests: "a(b(c) d) e" — names are patterns, parentheses
// hold children.
namespace RuleTreeText {

// Visits a parent before its children. The links are read after the visit, so the visitor must not
// delete the node.
template <typename Visit> void Walk(TRuleNode* first, Visit visit)
{
    for (TRuleNode* n = first; n != nullptr; n = n->NextSibling()) {
        visit(n);
        Walk(n->FirstChild(), visit);
    }
}

inline TRuleNode* Find(TRuleTree& tree, QByteArrayView pattern)
{
    // The walk does not stop at a match, so of several equal patterns the last one in walk order
    // is returned.
    TRuleNode* found = nullptr;
    Walk(tree.First(), [&](TRuleNode* n) {
        if (n->Rule().Pattern == pattern) found = n;
    });
    return found;
}

// The position is shared by all levels of the recursion. In "a(b) c" the parenthesis starts a call
// with a as parent; that call appends b, steps over the closing one and returns, and the outer
// loop goes on with c.
inline void Parse(TRuleTree& tree, TRuleNode* parent, const QByteArray& text, qsizetype& pos)
{
    TRuleNode* previous = nullptr;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == ' ') {
            ++pos;
        } else if (c == '(') {
            ++pos;
            Parse(tree, previous, text, pos);
        } else if (c == ')') {
            ++pos;
            return;
        } else {
            qsizetype end = pos;
            // A name has at least one character here, so the position moves on and the loop ends.
            while (end < text.size() && QByteArrayView(" ()").indexOf(text[end]) < 0)
                ++end;
            previous = tree.Append(parent, TColoringRule(text.mid(pos, end - pos), Colors::clNone));
            pos = end;
        }
    }
}

inline void Parse(TRuleTree& tree, const QString& shape)
{
    qsizetype pos = 0;
    Parse(tree, nullptr, shape.toLatin1(), pos);
}

inline QString Dump(const TRuleNode* first)
{
    QStringList parts;
    for (const TRuleNode* n = first; n != nullptr; n = n->NextSibling()) {
        QString part = QString::fromLatin1(n->Rule().Pattern);
        if (n->ChildCount() > 0) part += QLatin1Char('(') + Dump(n->FirstChild()) + QLatin1Char(')');
        parts.append(part);
    }
    return parts.join(QLatin1Char(' '));
}

} // namespace RuleTreeText
