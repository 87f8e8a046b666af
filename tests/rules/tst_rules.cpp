/*
 * Checks how colouring rules match lines, what they do to a line's colour, visibility, alert and
 * painted stretches, and how the tree that holds them is edited. Most tests are tables: a row
 * gives a flat list of rules, Build turns it into a tree, and the row's line goes through the
 * direct walk (ColorLine) and through a TRuleSet made from the same tree, whose answers must
 * agree. The tree-edit rows use a text form instead, parsed before the edit and dumped after it.
 * Each test function builds its own tree or rules, so none depends on another having run first.
 */
#include "../common/RuleTreeText.h"
#include "engine/Regex.h"
#include "rules/ColorLine.h"
#include "rules/ColorUtils.h"
#include "rules/RuleSet.h"
#include "rules/RuleTree.h"

#include <QHash>
#include <QList>
#include <QTest>

#include <functional>

using namespace Colors;
using namespace RuleTreeText;

namespace {

// One rule of a table fixture; Depth 0 is top level, each deeper rule goes under the last
// rule one level up.
struct TRuleSpec
{
    // May exceed the depth of the spec before it by one at most, since Build looks up the parent
    // in the path to that spec; the first spec has to be 0. Going back up may skip levels: 2
    // followed by 0 is fine.
    int Depth = 0;
    QByteArray Pattern;
    TColor Color = clNone;
    bool Inverse = false;
    bool Enabled = true;
    QByteArray Actions = {}; // 'A' alerts, 'H' hides the line, 'S' colours only what it matched
};
using TRuleSpecs = QList<TRuleSpec>;

// Appends the specs in list order, so the list is the tree read from top to bottom, parents before
// their children.
void Build(TRuleTree& tree, const TRuleSpecs& specs)
{
    // The path to the rule added last: last[d] is its ancestor, or the rule itself, at depth d.
    // With depths 0, 1, 2, 1 for a, b, c, e, the path is [a, b, c] when e arrives; e takes
    // last[0], a, as its parent, and the path becomes [a, e].
    QList<TRuleNode*> last;
    for (const TRuleSpec& s : specs) {
        // Read before the path is cut. A null parent makes Append add at top level.
        TRuleNode* const parent = s.Depth == 0 ? nullptr : last[s.Depth - 1];
        // Drops the previous rule of this depth and whatever lay below it, so that the append at
        // the end of the loop lands exactly at index Depth. Without the cut, a later deeper spec
        // would find its parent in a branch already left.
        last.resize(s.Depth);
        TColoringRule rule(s.Pattern, s.Color, s.Inverse, s.Enabled);
        // The constructor call covers pattern, colour, inverse and enabled; the three actions are
        // set afterwards, and the order of the letters does not matter ("AH" or "SAH").
        rule.Alert = s.Actions.contains('A');
        rule.Hide = s.Actions.contains('H');
        rule.Span = s.Actions.contains('S');
        // Append returns the node in the tree, which is what later specs need as parent; the local
        // rule has been moved from and is not used again.
        last.append(tree.Append(parent, std::move(rule)));
    }
}

// Every way of reaching a node agrees: index access, first child / next sibling, Parent()
// and Index().
void CheckLinks(TRuleTree& tree, TRuleNode* parent)
{
    // Called with a null parent for the top level, then calls itself for each node, so one call
    // covers the tree. A failing QCOMPARE returns from the current level only, but the failure is
    // recorded for the running test.
    const int count = tree.ChildCount(parent);
    // Followed by NextSibling alone, independently of the index access in the loop, so that a
    // chain and a child list that disagree are noticed at the first differing row.
    TRuleNode* viaSiblings = parent != nullptr ? parent->FirstChild() : tree.First();
    for (int i = 0; i < count; ++i) {
        TRuleNode* const node = parent != nullptr ? parent->Child(i) : tree.TopLevel(i);
        QCOMPARE(viaSiblings, node);
        QCOMPARE(node->Parent(), parent);
        QCOMPARE(node->Index(), i);
        CheckLinks(tree, node);
        viaSiblings = node->NextSibling();
    }
    // The chain has to end where the count ends; this finds a leftover sibling after the last row.
    // For a node without children the loop does not run, and this checks that FirstChild is null.
    QCOMPARE(viaSiblings, nullptr);
}

// Maps each rule's pattern to its node, to compare addresses before and after an edit. The pattern
// is the key, so the names in a shape have to differ: a second rule with the same one would
// replace the first here.
QHash<QByteArray, TRuleNode*> Addresses(TRuleTree& tree)
{
    QHash<QByteArray, TRuleNode*> result;
    Walk(tree.First(), [&](TRuleNode* n) { result.insert(n->Rule().Pattern, n); });
    return result;
}

// Null stands for the top level, as it does in the tree's own calls. For this reason no rule in
// the tables can be called "top": it could not be reached by name.
TRuleNode* NodeOrTop(TRuleTree& tree, const QString& name)
{
    return name.isEmpty() || name == QLatin1String("top") ? nullptr : Find(tree, name.toLatin1());
}

// Stretches as "start+length colour", colours by name where the tests use them.
QString SpansText(const std::vector<TColorSpan>& spans)
{
    // A colour missing from this table is shown as its hexadecimal value, so a surprising colour
    // still gives a readable failure.
    const QHash<TColor, QString> names{{clRed, QStringLiteral("red")},
                                       {clBlue, QStringLiteral("blue")},
                                       {clYellow, QStringLiteral("yellow")},
                                       {clLime, QStringLiteral("lime")},
                                       {clNone, QStringLiteral("none")}};
    QStringList parts;
    // The order is kept as received, because with overlapping stretches the order is part of the
    // result. An empty list gives an empty string.
    for (const TColorSpan& span : spans)
        parts << QStringLiteral("%1+%2 %3")
                     .arg(span.Start)
                     .arg(span.Length)
                     .arg(names.value(span.Color, QString::number(span.Color, 16)));
    return parts.join(QStringLiteral(", "));
}

} // namespace

// Needed for a list of specs to be the type of a test column. It stands outside the unnamed
// namespace because the macro specialises a Qt template, which has to happen at global scope.
Q_DECLARE_METATYPE(TRuleSpec)

class TestRules final : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds these slots by name: a slot ending in _data is not a test itself but fills the
    // table for the slot named before the suffix, which then runs once per row. Renaming one of a
    // pair without the other breaks the link.
    void matchRule_data();
    void matchRule();
    void colorLine_data();
    void colorLine();
    void lineActions_data();
    void lineActions();
    void reapplyAfterDeleteKeepsColours();
    void compiledPatternFollowsPatternChanges();
    void ruleThatHitsALimit();
    void spans_data();
    void spans();
    void spansThatGiveUp_data();
    void spansThatGiveUp();
    void spansSearchOnlyWhatPaints();
    void contrast_data();
    void contrast();
    void treeEdits_data();
    void treeEdits();
};

// The rule behind most rows: a match has to cover at least one byte, and a pattern that is empty
// or does not compile matches nothing. Inverse is applied last, to that answer.
void TestRules::matchRule_data()
{
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<bool>("inverse");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("expected");

    QTest::newRow("plain match") << QByteArray("error") << false << QByteArray("an error here") << true;
    QTest::newRow("case-sensitive") << QByteArray("error") << false << QByteArray("ERROR") << false;
    QTest::newRow("inline caseless") << QByteArray("(?i)error") << false << QByteArray("ERROR") << true;
    QTest::newRow("anchors are the whole line") << QByteArray("^abc$") << false << QByteArray("abc") << true;
    // The only match of "^" is empty, and an empty match does not count.
    QTest::newRow("lone start anchor") << QByteArray("^") << false << QByteArray("abc") << false;
    QTest::newRow("x star without x") << QByteArray("x*") << false << QByteArray("abc") << false;
    // At offset 0 the pattern matches only empty text; the search goes on and finds the "x" at
    // offset 2.
    QTest::newRow("x star with x") << QByteArray("x*") << false << QByteArray("abxc") << true;
    // The first alternative can match empty text everywhere, so taking the first result as final
    // would miss the "b" at offset 1.
    QTest::newRow("empty match skipped for a later one")
        << QByteArray("a*|b") << false << QByteArray("cb") << true;
    // The line is one character in UTF-8 but two bytes, and the dot takes one byte, so start and
    // end anchors cannot both hold.
    QTest::newRow("bytes, not UTF-8 characters")
        << QByteArray("^.$") << false << QByteArray("\xc3\xa9") << false;
    // An empty line has no byte to match, so even ".*" fails on it.
    QTest::newRow("empty line") << QByteArray(".*") << false << QByteArray() << false;
    QTest::newRow("inverse on a match") << QByteArray("DEBUG") << true << QByteArray("DEBUG x") << false;
    QTest::newRow("inverse on no match") << QByteArray("DEBUG") << true << QByteArray("debug x") << true;
    // The pattern finds nothing in an empty line, and inverted that is a match. Inverse rules
    // therefore apply to empty lines.
    QTest::newRow("inverse on empty line") << QByteArray("DEBUG") << true << QByteArray() << true;
    QTest::newRow("empty pattern") << QByteArray() << false << QByteArray("abc") << false;
    QTest::newRow("empty pattern inverse") << QByteArray() << true << QByteArray("abc") << true;
    QTest::newRow("invalid pattern") << QByteArray("(") << false << QByteArray("(") << false;
    // Inverting "matches nothing" gives "matches everything", so a mistyped inverse rule applies
    // to each line, the empty one included.
    QTest::newRow("invalid pattern inverse") << QByteArray("(") << true << QByteArray("(") << true;
    QTest::newRow("invalid pattern inverse, empty line") << QByteArray("(") << true << QByteArray() << true;
}

void TestRules::matchRule()
{
    QFETCH(QByteArray, pattern);
    QFETCH(bool, inverse);
    QFETCH(QByteArray, line);
    QFETCH(bool, expected);

    // MatchRule does not look at Enabled.
    for (const bool enabled : {true, false}) {
        // A new rule for each pass, so the first comparison in the loop is made with nothing
        // compiled yet.
        const TColoringRule rule(pattern, clRed, inverse, enabled);
        QCOMPARE(MatchRule(rule, line), expected);
        QCOMPARE(MatchRule(rule, line), expected); // again, from the cached compiled form
    }
}

// The start and single columns choose one of three walks: no start takes the whole tree; a start
// with single takes that rule and its subtree; a start without single takes only the rules below
// it. The initial column is the colour the line has before the walk, which stays if no rule sets
// another.
void TestRules::colorLine_data()
{
    QTest::addColumn<TRuleSpecs>("rules");
    QTest::addColumn<QByteArray>("start"); // pattern of the start rule, empty for none
    QTest::addColumn<bool>("single");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<TColor>("initial");
    QTest::addColumn<TColor>("expected");

    const TRuleSpecs none;
    QTest::newRow("empty tree") << none << QByteArray() << false << QByteArray("x") << clNone << clNone;

    // On "disk error" both rules match: red is set first, then blue replaces it. The result
    // follows the order in the tree, not the position of the words in the line.
    const TRuleSpecs siblings{{0, "error", clRed}, {0, "disk", clBlue}};
    QTest::newRow("siblings: later wins")
        << siblings << QByteArray() << false << QByteArray("disk error") << clNone << clBlue;
    QTest::newRow("siblings: first only")
        << siblings << QByteArray() << false << QByteArray("error") << clNone << clRed;
    QTest::newRow("siblings: second only")
        << siblings << QByteArray() << false << QByteArray("disk") << clNone << clBlue;
    QTest::newRow("no match keeps colour")
        << siblings << QByteArray() << false << QByteArray("fine") << clLime << clLime;
    QTest::newRow("empty line keeps colour")
        << siblings << QByteArray() << false << QByteArray() << clLime << clLime;
    // With no start rule there is nothing for the flag to refer to, and the whole tree is walked
    // as usual.
    QTest::newRow("single flag without start is ignored")
        << siblings << QByteArray() << true << QByteArray("disk error") << clNone << clBlue;

    const TRuleSpecs nested{{0, "error", clRed}, {1, "disk", clBlue}};
    QTest::newRow("nested: child refines")
        << nested << QByteArray() << false << QByteArray("error on disk") << clNone << clBlue;
    QTest::newRow("nested: parent alone")
        << nested << QByteArray() << false << QByteArray("error") << clNone << clRed;
    // The child's own pattern is in the line, but a rule is tried only once its parent has
    // matched.
    QTest::newRow("nested: child needs parent")
        << nested << QByteArray() << false << QByteArray("disk ok") << clNone << clNone;

    const TRuleSpecs disabledParent{{0, "error", clRed, false, false},
                                    {1, "disk", clBlue},
                                    {1, "full", clGreen, false, false},
                                    {0, "warn", clYellow}};
    // "disk" is enabled and in the line, yet it is not reached: a disabled rule closes off what is
    // below it.
    QTest::newRow("disabled parent skips subtree")
        << disabledParent << QByteArray() << false << QByteArray("error disk full") << clNone << clNone;
    QTest::newRow("disabled parent, later sibling")
        << disabledParent << QByteArray() << false << QByteArray("error disk warn") << clNone << clYellow;
    // Asking for one rule overrides its own disabled state. That holds for the start rule only: a
    // disabled child below it is still skipped, as a later row with "full" shows.
    QTest::newRow("this rule: disabled parent applies")
        << disabledParent << QByteArray("error") << true << QByteArray("error") << clNone << clRed;
    QTest::newRow("this rule: enabled child applies")
        << disabledParent << QByteArray("error") << true << QByteArray("error disk") << clNone << clBlue;
    QTest::newRow("this rule: disabled child skipped")
        << disabledParent << QByteArray("error") << true << QByteArray("error full") << clNone << clRed;
    // The start rule still has to match. "disk" alone would fit its child, but without "error" the
    // line keeps its lime.
    QTest::newRow("this rule: no match, children untried")
        << disabledParent << QByteArray("error") << true << QByteArray("disk") << clLime << clLime;
    QTest::newRow("this rule: siblings untried")
        << disabledParent << QByteArray("error") << true << QByteArray("error warn") << clNone << clRed;
    // The start may be a disabled rule below a disabled parent; neither the parent's state nor the
    // parent's pattern is asked.
    QTest::newRow("this rule: disabled child alone")
        << disabledParent << QByteArray("full") << true << QByteArray("full") << clNone << clGreen;
    // Without the single flag the start's own pattern is not tested: the line has no "error", yet
    // its child "disk" colours it. "full" is disabled and "warn" lies outside the subtree, so blue
    // stays.
    QTest::newRow("children of start only")
        << disabledParent << QByteArray("error") << false << QByteArray("disk full warn") << clNone << clBlue;

    // The fixture is case-sensitive and inverted: "debug start" does not contain "DEBUG", so it is
    // coloured like any other line.
    const TRuleSpecs inverseDebug{{0, "DEBUG", clGray, true}};
    QTest::newRow("inverse: other line")
        << inverseDebug << QByteArray() << false << QByteArray("INFO start") << clNone << clGray;
    QTest::newRow("inverse: lower-case debug")
        << inverseDebug << QByteArray() << false << QByteArray("debug start") << clNone << clGray;
    QTest::newRow("inverse: DEBUG line")
        << inverseDebug << QByteArray() << false << QByteArray("DEBUG x") << clNone << clNone;
    QTest::newRow("inverse: empty line")
        << inverseDebug << QByteArray() << false << QByteArray() << clNone << clGray;

    // clNone is a colour that a matching rule sets, not a sign for "leave as is": the child
    // replaces the parent's red, and a lime from before the walk, by no colour.
    const TRuleSpecs noneChild{{0, "error", clRed}, {1, "disk", clNone}};
    QTest::newRow("clNone child clears")
        << noneChild << QByteArray() << false << QByteArray("error disk") << clNone << clNone;
    QTest::newRow("clNone child clears earlier colour")
        << noneChild << QByteArray() << false << QByteArray("error disk") << clLime << clNone;
    QTest::newRow("clNone child, parent only")
        << noneChild << QByteArray() << false << QByteArray("error") << clNone << clRed;

    // a(b(c) e) f: the walk has to climb back from deep nodes to later siblings of ancestors.
    const TRuleSpecs deep{
        {0, "a", clRed}, {1, "b", clBlue}, {2, "c", clGreen}, {1, "e", clYellow}, {0, "f", clLime}};
    // Each level that matches overwrites the one above it: red, then blue, then green.
    QTest::newRow("deep: grandchild")
        << deep << QByteArray() << false << QByteArray("a b c") << clNone << clGreen;
    // After c the walk returns to the second child of a, so the colours run red, blue, green,
    // yellow. A walk that stopped at the end of b's children would leave green.
    QTest::newRow("deep: uncle after grandchild")
        << deep << QByteArray() << false << QByteArray("a b c e") << clNone << clYellow;
    // b does not match, so c is not tried although it is in the line, and the red of a remains.
    QTest::newRow("deep: grandchild needs child")
        << deep << QByteArray() << false << QByteArray("a c") << clNone << clRed;
    QTest::newRow("deep: top-level after subtree")
        << deep << QByteArray() << false << QByteArray("a b c e f") << clNone << clLime;
    // Only c is below b. The rules e and f match the line too, but a walk that climbed above its
    // start would wrongly end in yellow or lime.
    QTest::newRow("deep: children of a nested start")
        << deep << QByteArray("b") << false << QByteArray("a b c e f") << clNone << clGreen;
    // b matches and sets blue, its child c is not in the line, and the walk ends there, without e
    // or f.
    QTest::newRow("deep: this rule on a nested start")
        << deep << QByteArray("b") << true << QByteArray("b e f") << clNone << clBlue;

    // A rule that colours only what it matched leaves the line's colour to the others, but
    // its children are tried as under any matching rule.
    const TRuleSpecs span{{0, "error", clRed},
                          {0, "disk", clYellow, false, true, "S"},
                          {1, "full", clBlue},
                          {0, "ok", clYellow, true, true, "S"},
                          {1, "sure", clLime}};
    // "disk" matches but sets no line colour. The inverse "ok" rule matches as well, since the
    // line has no "ok", and it too leaves the colour alone.
    QTest::newRow("span: leaves the colour")
        << span << QByteArray() << false << QByteArray("disk") << clNone << clNone;
    QTest::newRow("span: beside a whole-line rule")
        << span << QByteArray() << false << QByteArray("error on disk") << clNone << clRed;
    QTest::newRow("span: its child colours the line")
        << span << QByteArray() << false << QByteArray("error: disk full") << clNone << clBlue;
    QTest::newRow("span: no match, child untried")
        << span << QByteArray() << false << QByteArray("error: full") << clNone << clRed;
    // The line lacks "ok", so the inverse rule counts as matching and opens the way to its child,
    // which sets lime. In the next row "ok" is present and the same child is not reached.
    QTest::newRow("span, inverse: matches without its pattern, child tried")
        << span << QByteArray() << false << QByteArray("sure") << clNone << clLime;
    QTest::newRow("span, inverse: its pattern there, child untried")
        << span << QByteArray() << false << QByteArray("ok sure") << clNone << clNone;
    QTest::newRow("span: this rule alone keeps the colour")
        << span << QByteArray("disk") << true << QByteArray("disk") << clRed << clRed;
    QTest::newRow("span: this rule, then its child")
        << span << QByteArray("disk") << true << QByteArray("disk full") << clRed << clBlue;
}

void TestRules::colorLine()
{
    // The column types have to be named here exactly as they were declared in the data function;
    // Qt Test ends the program's run on a mismatch.
    QFETCH(TRuleSpecs, rules);
    QFETCH(QByteArray, start);
    QFETCH(bool, single);
    QFETCH(QByteArray, line);
    QFETCH(TColor, initial);
    QFETCH(TColor, expected);

    TRuleTree tree;
    Build(tree, rules);
    // A null start means the whole tree; the check below keeps a misspelt start pattern in a row
    // from silently turning into that case.
    const TRuleNode* startNode = start.isEmpty() ? nullptr : Find(tree, start);
    QVERIFY(start.isEmpty() || startNode != nullptr);

    TColor color = initial;
    // Changes color in place, so a line that no rule matches comes out with the initial colour.
    // The walk of a start's children alone is compared only here, as the snapshot is built for a
    // whole tree or for one rule with its subtree.
    ColorLine(tree, line, color, startNode, single);
    QCOMPARE(color, expected);
    // The snapshot the background colouring works from colours the same, for the whole tree
    // and for one rule with its subtree.
    if (startNode == nullptr || single) QCOMPARE(TRuleSet(tree, startNode).Color(line, initial), expected);
}

// Each row gives the three results that are judged together for a line. Colour and hiding follow
// the last matching rule, whereas an alert, once raised, is replaced only by a later alerting
// rule.
void TestRules::lineActions_data()
{
    QTest::addColumn<TRuleSpecs>("rules");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<TColor>("color");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<QByteArray>("alert"); // pattern of the alerting rule, empty for none
    // Every line starts lime: a line no rule matches keeps it.

    const TRuleSpecs colourOnly{{0, "error", clRed}, {1, "disk", clBlue}};
    QTest::newRow("colour only: nothing else")
        << colourOnly << QByteArray("error disk") << clBlue << false << QByteArray();

    // The alerting child has clNone, so on "error: disk full" the parent's red is cleared again:
    // an alerting rule also sets the line's colour.
    const TRuleSpecs childAlerts{{0, "error", clRed}, {1, "disk", clNone, false, true, "A"}};
    QTest::newRow("child alerts under its parent")
        << childAlerts << QByteArray("error: disk full") << clNone << false << QByteArray("disk");
    QTest::newRow("child not tried without its parent")
        << childAlerts << QByteArray("disk full") << clLime << false << QByteArray();
    QTest::newRow("parent alone: no alert")
        << childAlerts << QByteArray("error") << clRed << false << QByteArray();

    const TRuleSpecs inverseHide{{0, "keep", clNone, true, true, "H"}};
    QTest::newRow("inverse hide: a line without the pattern")
        << inverseHide << QByteArray("noise") << clNone << true << QByteArray();
    QTest::newRow("inverse hide: a line with it stays")
        << inverseHide << QByteArray("keep me") << clLime << false << QByteArray();
    QTest::newRow("inverse hide: an empty line matches no pattern, so it hides")
        << inverseHide << QByteArray() << clNone << true << QByteArray();

    // Hiding is decided by the last matching rule, as the colour is.
    const TRuleSpecs lastWins{{0, "debug", clGray, false, true, "H"},
                              {1, "important", clRed},
                              {0, "noisy", clNone, false, true, "H"}};
    QTest::newRow("last match: parent hides")
        << lastWins << QByteArray("debug x") << clGray << true << QByteArray();
    // The child does not have the hide action, and by matching after its parent it makes the line
    // visible again. This is how an exception to a hiding rule is written.
    QTest::newRow("last match: child shows again")
        << lastWins << QByteArray("debug important") << clRed << false << QByteArray();
    // Three matches in turn: hidden and grey, then shown and red, then hidden and without colour.
    // The line ends up as the last one says.
    QTest::newRow("last match: a later sibling hides again")
        << lastWins << QByteArray("debug important noisy") << clNone << true << QByteArray();
    // Neither action is taken for a disabled rule, even though its pattern is in the line, and
    // lime is kept.
    const TRuleSpecs disabled{{0, "x", clNone, false, false, "AH"}};
    QTest::newRow("disabled rule does nothing")
        << disabled << QByteArray("x") << clLime << false << QByteArray();

    const TRuleSpecs both{{0, "panic", clRed, false, true, "AH"}, {0, "later", clBlue}};
    QTest::newRow("colour, alert and hide on one rule")
        << both << QByteArray("panic") << clRed << true << QByteArray("panic");
    // Colour and visibility come from "later", the alert from "panic": a rule without the alert
    // action does not withdraw one raised earlier.
    QTest::newRow("a later colour-only match shows it, the alert stays")
        << both << QByteArray("panic later") << clBlue << false << QByteArray("panic");
    const TRuleSpecs twoAlerts{{0, "a", clNone, false, true, "A"}, {1, "b", clNone, false, true, "A"}};
    QTest::newRow("the last alerting rule is the line's")
        << twoAlerts << QByteArray("a b") << clNone << false << QByteArray("b");

    // A span rule's actions work as any rule's; only the colour is not its business.
    const TRuleSpecs spanActions{{0, "error", clRed}, {1, "disk", clBlue, false, true, "SAH"}};
    // The child would turn the line blue if it were a whole-line rule. As a span rule it alerts
    // and hides but leaves the parent's red.
    QTest::newRow("span rule alerts and hides, the colour stays")
        << spanActions << QByteArray("error disk") << clRed << true << QByteArray("disk");
    QTest::newRow("span rule untried without its parent")
        << spanActions << QByteArray("disk") << clLime << false << QByteArray();
}

void TestRules::lineActions()
{
    QFETCH(TRuleSpecs, rules);
    QFETCH(QByteArray, line);
    QFETCH(TColor, color);
    QFETCH(bool, hidden);
    QFETCH(QByteArray, alert);

    TRuleTree tree;
    Build(tree, rules);
    // Results name a rule by its index in the set, which means nothing to the tree. AlertKey turns
    // the index into a key that the tree's nodes carry as well.
    const TRuleSet set(tree);
    // The pattern of the rule a key names, searched in the tree.
    const std::function<QByteArray(const TRuleNode*, TRuleKey)> PatternOf = [&](const TRuleNode* node,
                                                                                TRuleKey key) {
        // Searches depth first: the node, then what is below it, then its next sibling. It is held
        // in a std::function because it has to call itself by name.
        for (; node != nullptr; node = node->NextSibling()) {
            if (node->Key() == key) return node->Rule().Pattern;
            // A null byte array means "not found below", and the search goes on with the next
            // sibling; this is why the test is for null and not for empty.
            if (const QByteArray below = PatternOf(node->FirstChild(), key); !below.isNull()) return below;
        }
        return QByteArray();
    };
    // A row that rules hid before is judged afresh by the whole tree.
    for (const bool before : {false, true}) {
        // The starting values differ between the passes, yet the same columns are expected: an
        // earlier hidden state and the 7 must not show in the result. Lime is the one value that
        // may, when no rule matches.
        const TLineLooks looks = set.Looks(line, {clLime, before, 7});
        QCOMPARE(looks.Color, color);
        QCOMPARE(looks.Hidden, hidden);
        // A negative index means that no rule alerted, and it must not be looked up. It is
        // compared as an empty pattern, which the table uses for "none".
        QCOMPARE(looks.AlertRule >= 0 ? PatternOf(tree.First(), set.AlertKey(looks.AlertRule)) : QByteArray(),
                 alert);
    }
    // Colouring alone is as before.
    TColor colored = clLime;
    // The direct walk and the set have to give the same colour also for rules with actions, hiding
    // included.
    ColorLine(tree, line, colored);
    QCOMPARE(set.Color(line, clLime), colored);
}

// Lines are coloured again on top of the colours they have, not from clNone. A deleted rule's
// colour therefore disappears only where another rule still matches and overwrites it.
void TestRules::reapplyAfterDeleteKeepsColours()
{
    TRuleTree tree;
    Build(tree, {{0, "error", clRed}, {1, "disk", clBlue}, {0, "warn", clYellow}});
    const QList<QByteArray> lines{"error disk", "error", "warn", "other"};
    // Lives across the passes: each pass starts from the colours the last one left, as the lambda
    // hands the stored entry to ColorLine to be changed in place.
    QList<TColor> colors(lines.size(), clNone);
    const auto reapplyAll = [&] {
        for (qsizetype i = 0; i < lines.size(); ++i)
            ColorLine(tree, lines[i], colors[i]);
    };

    reapplyAll();
    QCOMPARE(colors, (QList<TColor>{clBlue, clRed, clYellow, clNone}));

    // "error disk" was blue from this child. With the child gone its parent, "error", is the last
    // match, so the next pass turns the line red.
    tree.Delete(Find(tree, "disk"));
    reapplyAll();
    QCOMPARE(colors, (QList<TColor>{clRed, clRed, clYellow, clNone})); // the parent matches again

    tree.Delete(Find(tree, "warn"));
    tree.Delete(Find(tree, "error"));
    reapplyAll();
    QCOMPARE(colors, (QList<TColor>{clRed, clRed, clYellow, clNone})); // nothing matches: colours stay
}

// A rule keeps its compiled pattern between calls, so the test changes one rule object again and
// again and checks that no answer comes from an earlier pattern.
void TestRules::compiledPatternFollowsPatternChanges()
{
    struct TStep
    {
        QByteArray Pattern;
        QByteArray Line;
    };
    // Neighbouring steps either keep the pattern and change the line, which uses the kept form, or
    // change the pattern, which must replace it. Invalid and empty patterns stand between valid
    // ones, so that a failed compilation neither lingers nor lets the previous pattern answer.
    const QList<TStep> steps{
        {"error", "an error"}, {"error", "fine"},  {"warn", "a warn"},
        {"warn", "an error"},  {"(", "("},         {"(", "x"},
        {"error", "error"},    {"", "error"},      {"", ""},
        {"x*", "xx"},          {"[", "["},         {"(?i)ERROR", "error"},
        {"(?i)ERROR", "e"},    {"error", "ERROR"},
    };

    // One object for both passes, declared outside the loops on purpose: a new rule per step would
    // have nothing stale to reuse.
    TColoringRule rule(QByteArray(), clRed);
    for (const bool inverse : {false, true}) {
        rule.Inverse = inverse;
        for (qsizetype i = 0; i < steps.size(); ++i) {
            rule.Pattern = steps[i].Pattern;
            // What compiling the pattern afresh for this line gives.
            const bool expected = TRegex(steps[i].Pattern).Matches(steps[i].Line) != inverse;
            // Reported by hand because a plain comparison would show only true and false, not
            // which step and pass went wrong.
            if (MatchRule(rule, steps[i].Line) != expected)
                QFAIL(qPrintable(QStringLiteral("step %1, inverse %2").arg(i).arg(inverse)));
        }
    }

    // Edits in place are seen as well as new values.
    TColoringRule edited(QByteArray("error"), clRed);
    QVERIFY(MatchRule(edited, "error"));
    // Writes into the byte array itself; no assignment to the rule takes place that could announce
    // the change, so it has to be noticed at the next match.
    edited.Pattern[0] = 'E';
    QVERIFY(!MatchRule(edited, "error"));
    QVERIFY(MatchRule(edited, "Error"));
    // An opening bracket without its partner makes the pattern invalid, so it does not match even
    // the same text. Removing the byte makes the rule work again.
    edited.Pattern.append('(');
    QVERIFY(!MatchRule(edited, "Error("));
    edited.Pattern.chop(1);
    QVERIFY(MatchRule(edited, "Error"));

    // A copy compiles for itself: changing it leaves the original's results alone. It takes
    // every field.
    TColoringRule original(QByteArray("error"), clRed);
    // Set to a value other than the default, so that a copy or an assignment that forgot the field
    // would be seen.
    original.Span = true;
    QVERIFY(TColoringRule(original).Span);
    TColoringRule assigned;
    assigned = original;
    QVERIFY(assigned.Span);
    QVERIFY(MatchRule(original, "error"));
    // Taken after original has been matched, when it already holds a compiled form; that is the
    // moment when sharing between the two would do harm.
    TColoringRule copy = original;
    copy.Pattern = "warn";
    QVERIFY(MatchRule(copy, "warn"));
    QVERIFY(!MatchRule(copy, "error"));
    QVERIFY(MatchRule(original, "error"));
    // The target has a compiled "error" at this point. Assignment must make it follow the new
    // pattern "warn", not go on with the old form.
    original = copy;
    QVERIFY(MatchRule(original, "warn"));
    QVERIFY(!MatchRule(original, "error"));
}

// A hostile rule leaves a line uncoloured by it (its siblings still apply), remembers the limit
// for the rules window, and forgets it when its pattern changes.
void TestRules::ruleThatHitsALimit()
{
    TRuleTree tree;
    // The nested repetition can divide n letters "a" into groups in 2^(n-1) ways, and when the end
    // anchor fails the engine may try them one after another. For 30 letters that is 2^29, over
    // 500 million.
    TRuleNode* const hostile = tree.Append(nullptr, TColoringRule("(a+)+$", clRed));
    TRuleNode* const child = tree.Append(hostile, TColoringRule("b", clBlue));
    tree.Append(nullptr, TColoringRule("b$", clYellow));
    // The same failure to match, but with two letters there is hardly anything to try: the search
    // finishes, and no limit is recorded.
    const QByteArray ordinary = "aab";
    // The closing "b" is essential: without it the pattern would match at once. It also gives the
    // child and the last sibling something to find.
    const QByteArray costly = QByteArray(30, 'a') + 'b';

    TColor color = clNone;
    ColorLine(tree, ordinary, color);
    QCOMPARE(color, clYellow);
    // Not matching is not the same as giving up; only the latter may set the mark.
    QVERIFY(!hostile->Rule().LimitHit());
    color = clNone;
    ColorLine(tree, costly, color);
    QCOMPARE(color, clYellow); // the hostile rule counted as not matching, so its child was not tried
    QVERIFY(hostile->Rule().LimitHit());
    // The child was not searched at all, so it can carry no mark of its own.
    QVERIFY(!child->Rule().LimitHit());

    // The line counts as not matching the pattern, so an inverse rule matches it.
    hostile->Rule().Inverse = true;
    QVERIFY(MatchRule(hostile->Rule(), costly)); // no match, inverted
    hostile->Rule().Inverse = false;

    // Cheap on the same line and still without a match, so only the mark can change. It is checked
    // after the call to MatchRule, which works with the new pattern.
    hostile->Rule().Pattern = "a+$";
    QVERIFY(!MatchRule(hostile->Rule(), costly));
    QVERIFY(!hostile->Rule().LimitHit());
}

// Stretches are written start+length in bytes, in the order in which they are to be painted. The
// hasSpans column describes the rules and not the line, so it is true also in rows where nothing
// is painted.
void TestRules::spans_data()
{
    QTest::addColumn<TRuleSpecs>("rules");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<TColor>("color"); // the line's colour; every line starts lime
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("hasSpans");

    const TRuleSpecs beside{{0, "error", clRed}, {0, "disk", clYellow, false, true, "S"}};
    // Every occurrence is painted, at 0 and at 14, while the line's own red comes from the other
    // rule and is not among the stretches.
    QTest::newRow("beside a whole-line rule: the colour from one, stretches from the other")
        << beside << QByteArray("disk error on disk") << clRed << "0+4 yellow, 14+4 yellow" << true;
    QTest::newRow("beside a whole-line rule: span alone")
        << beside << QByteArray("a disk") << clLime << "2+4 yellow" << true;
    QTest::newRow("beside a whole-line rule: neither")
        << beside << QByteArray("fine") << clLime << "" << true;
    QTest::newRow("empty line") << beside << QByteArray() << clLime << "" << true;

    const TRuleSpecs nested{{0, "disk", clYellow, false, true, "S"},
                            {1, "full", clRed},
                            {1, "sd[a-z]\\d", clBlue, false, true, "S"},
                            {0, "error", clRed},
                            {1, "code \\d+", clBlue, false, true, "S"}};
    // Both span rules contribute, parent first: "disk" at 0 and "sda1" at 5. The whole-line child
    // "full" adds no stretch but sets the line's red.
    QTest::newRow("nested: under a span rule")
        << nested << QByteArray("disk sda1 full") << clRed << "0+4 yellow, 5+4 blue" << true;
    QTest::newRow("nested: children need their span parent")
        << nested << QByteArray("sda1 full") << clLime << "" << true;
    // A whole-line parent opens the way for a span child as well; "code 42" starts at 6 and is 7
    // bytes long.
    QTest::newRow("nested: under a whole-line rule")
        << nested << QByteArray("error code 42") << clRed << "6+7 blue" << true;
    QTest::newRow("nested: its whole-line parent not matching")
        << nested << QByteArray("code 42") << clLime << "" << true;

    const TRuleSpecs capture{{0, "user=(\\w+)", clBlue, false, true, "S"},
                             {0, "#(\\d+)|none", clRed, false, true, "S"}};
    // The match "user=bob" starts at 6, but the group holds only "bob", at 11.
    QTest::newRow("capture group: only it")
        << capture << QByteArray("login user=bob ok") << clLime << "11+3 blue" << true;
    // The first match uses the group, so only the "7" at 1 is painted, not the "#". The second
    // goes through the other alternative, where the group takes no part, and "none" is painted in
    // full.
    QTest::newRow("capture group: unused, the whole match")
        << capture << QByteArray("#7 none") << clLime << "1+1 red, 3+4 red" << true;
    const TRuleSpecs emptyCapture{{0, "a(b*)c", clBlue, false, true, "S"}};
    // In "ac" the group is there but empty, and a stretch of length 0 would show nothing, so the
    // match 0+2 is used. In "abc", starting at 3, the group holds the "b" at 4.
    QTest::newRow("capture group: empty, the whole match")
        << emptyCapture << QByteArray("ac abc") << clLime << "0+2 blue, 4+1 blue" << true;

    const TRuleSpecs numbers{{0, "\\d+", clBlue, false, true, "S"}};
    QTest::newRow("several matches") << numbers << QByteArray("a1 b22 c333") << clLime
                                     << "1+1 blue, 4+2 blue, 8+3 blue" << true;

    const TRuleSpecs overlapping{{0, "error", clRed, false, true, "S"}, {0, "err", clBlue, false, true, "S"}};
    // Both stretches are reported whole; nothing is cut or merged. Painted in this order, "err"
    // ends up blue and "or" stays red, so sorting the list would change the picture.
    QTest::newRow("tree order: the later rule paints over")
        << overlapping << QByteArray("error") << clLime << "0+5 red, 0+3 blue" << true;

    const TRuleSpecs inverse{{0, "debug", clYellow, true, true, "S"}, {1, "x", clBlue, false, true, "S"}};
    // An inverse rule matches where its pattern is absent, so it has no text to paint. It still
    // lets its child be tried, and the child's stretch is the only one.
    QTest::newRow("inverse span: paints nothing, its child does")
        << inverse << QByteArray("x") << clLime << "0+1 blue" << true;
    QTest::newRow("inverse span: its pattern there, child untried")
        << inverse << QByteArray("debug x") << clLime << "" << true;
    const TRuleSpecs inverseOnly{{0, "debug", clYellow, true, true, "S"}, {0, "x", clBlue}};
    // A set counts as having stretches only if some enabled rule could produce one; an inverse
    // span rule cannot, so hasSpans is false.
    QTest::newRow("inverse span alone: nothing to paint")
        << inverseOnly << QByteArray("x") << clBlue << "" << false;

    const TRuleSpecs disabled{
        {0, "disk", clYellow, false, false, "S"}, {1, "x", clBlue, false, true, "S"}, {0, "error", clRed}};
    // The child is enabled itself, but below a disabled rule it cannot be reached, so it does not
    // count for hasSpans either.
    QTest::newRow("disabled span rule and its subtree: nothing")
        << disabled << QByteArray("disk x error") << clRed << "" << false;
    QTest::newRow("whole-line rules only")
        << TRuleSpecs{{0, "x", clBlue}} << QByteArray("x") << clBlue << "" << false;
}

void TestRules::spans()
{
    QFETCH(TRuleSpecs, rules);
    QFETCH(QByteArray, line);
    QFETCH(TColor, color);
    QFETCH(QString, expected);
    QFETCH(bool, hasSpans);

    TRuleTree tree;
    Build(tree, rules);
    const TRuleSet set(tree);
    QCOMPARE(set.HasSpans(), hasSpans);
    // The colour is checked by the set and, just below, by the direct walk: span rules must leave
    // it alone in both.
    QCOMPARE(set.Looks(line, {clLime, false, -1}).Color, color);
    TColor walked = clLime;
    ColorLine(tree, line, walked);
    QCOMPARE(walked, color);
    // Appended after what the caller has.
    std::vector<TColorSpan> spans{{100, 1, clNone}};
    // Takes the stretches by reference and adds to them; the entry put in beforehand has to come
    // out first and unchanged.
    set.Spans(line, spans);
    QCOMPARE(SpansText(spans),
             QStringLiteral("100+1 none") + (expected.isEmpty() ? QString() : ", " + expected));
}

// A span rule whose first search gives up counts as not matching; one that gives up later
// keeps what it found and its children are tried. A long line's searches are bounded by the
// judge's deadline for the line.
void TestRules::spansThatGiveUp_data()
{
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("expected");
    // Tells the two ways of giving up apart. The costly rows run into the engine's limit on one
    // search. The last row is long instead: 64 << 10 is 65536 letters, and from each start the
    // look-ahead scans the rest of the line in vain, some 2 thousand million steps in total, so
    // the clock ends it.
    QTest::addColumn<bool>("timedOut");

    const QByteArray costly = QByteArray(30, 'a') + 'b';
    // The very first search gives up, so nothing is known to match. The child "b" would find its
    // letter at 30, and its absence from the result shows that it was not tried.
    QTest::newRow("limit at once: no match, child untried") << QByteArray("(a+)+$") << costly << "" << false;
    // "x" is found at 0 before the next search gives up, so the rule has matched and keeps that
    // stretch. The child is tried and finds the "b" behind 1 + 30 bytes, at 31.
    QTest::newRow("limit after a match: child tried")
        << QByteArray("x|(a+)+$") << "x" + costly << "0+1 red, 31+1 blue" << false;
    // Seconds without the deadline. (Whether the child's search is stopped as well depends on
    // when the clock is read: no 'b' for it to find.)
    QTest::newRow("deadline after a match")
        << QByteArray("^a|(?=.*ERROR)E") << QByteArray(64 << 10, 'a') << "0+1 red" << true;
}

void TestRules::spansThatGiveUp()
{
    QFETCH(QByteArray, pattern);
    QFETCH(QByteArray, line);
    QFETCH(QString, expected);
    QFETCH(bool, timedOut);

    TRuleTree tree;
    // The row's pattern paints red and its child paints blue, so the colours in the expected text
    // tell whose stretch it is and whether the child was tried.
    Build(tree, {{0, pattern, clRed, false, true, "S"}, {1, "b", clBlue, false, true, "S"}});
    const TRuleSet set(tree);
    std::vector<TColorSpan> spans;
    set.Spans(line, spans);
    QCOMPARE(SpansText(spans), expected);
    // The search was made through the set, but the mark is read from the rule in the tree: what
    // the set runs into has to be visible there.
    const TColoringRule& rule = tree.First()->Rule();
    QVERIFY(rule.LimitHit());
    // A deadline sets both marks; an ordinary limit sets LimitHit alone.
    QCOMPARE(rule.TimedOut(), timedOut);
    // In these rows the child was either not tried or searched cheaply. In the deadline row its
    // state depends on timing and is not checked.
    if (!timedOut) QVERIFY(!Find(tree, "b")->Rule().LimitHit());
}

// Painting asks for every line in sight: rules whose subtree colours no matched text are not
// searched again (a costly one would be marked in the rules window).
void TestRules::spansSearchOnlyWhatPaints()
{
    TRuleTree tree;
    // Two equally costly parents: the first has a span rule below it, the second only a whole-line
    // one. They are spelled differently, with and without a capturing group, so that Find can tell
    // them apart.
    Build(tree, {{0, "(a+)+$", clRed},
                 {1, "x", clBlue, false, true, "S"},
                 {0, "(?:a+)+$", clRed},
                 {1, "c", clBlue},
                 {0, "b", clYellow, false, true, "S"}});
    const TRuleSet set(tree);
    std::vector<TColorSpan> spans;
    set.Spans(QByteArray(30, 'a') + 'b', spans);
    // The first parent gives up and counts as not matching, so its child adds nothing; what
    // remains is the "b" after 30 letters.
    QCOMPARE(SpansText(spans), QStringLiteral("30+1 yellow"));
    QVERIFY(Find(tree, "(a+)+$")->Rule().LimitHit()); // above a span rule: searched
    // An unmarked rule shows that no search was made: on this line the pattern would have hit the
    // limit just as the first one did.
    QVERIFY(!Find(tree, "(?:a+)+$")->Rule().LimitHit());
}

// The channels do not count alike: full blue gives 27, red 76 and lime 150. The text colour
// depends on the brightness alone.
void TestRules::contrast_data()
{
    QTest::addColumn<TColor>("color");
    QTest::addColumn<int>("brightness");
    QTest::addColumn<TColor>("text");

    // The two grey rows hold the boundary from both sides: from 128 up the text is black, up to
    // 127 it is white.
    QTest::newRow("grey 128") << FromRgb(128, 128, 128) << 128 << clBlack;
    QTest::newRow("grey 127") << FromRgb(127, 127, 127) << 127 << clWhite;
    QTest::newRow("yellow") << clYellow << 227 << clBlack;
    QTest::newRow("blue") << clBlue << 27 << clWhite;
    QTest::newRow("red") << clRed << 76 << clWhite;
    QTest::newRow("lime") << clLime << 150 << clBlack;
    QTest::newRow("white") << clWhite << 255 << clBlack;
    QTest::newRow("black") << clBlack << 0 << clWhite;
    // The top byte is ignored: a system colour is taken by its index bits.
    QTest::newRow("system colour") << clWindow << 1 << clWhite;
    // Measured like any colour, by the bits below the top byte; it comes out as bright as white
    // and so gets black text.
    QTest::newRow("clNone") << clNone << 255 << clBlack;
}

void TestRules::contrast()
{
    QFETCH(TColor, color);
    QFETCH(int, brightness);
    QFETCH(TColor, text);

    QCOMPARE(ColorBrightness(color), brightness);
    QCOMPARE(ContrastTextColor(color), text);
}

void TestRules::treeEdits_data()
{
    // Shapes list siblings with spaces between them and put children in brackets after their
    // parent: in "a(b(c) d) e" the top level is a and e, and c is below b.
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("target"); // a node, "top", or for "move" parent:row
    QTest::addColumn<bool>("accepted");
    // Rows are counted with the moved node still in its old place. It is empty for refused moves
    // and for operations that do not ask MoveTarget.
    QTest::addColumn<QString>("destination"); // what MoveTarget says, parent:row
    QTest::addColumn<QString>("expected");

    const QString t = QStringLiteral("a(b(c) d) e");
    const QString abc = QStringLiteral("a b c");
    QTest::newRow("append child") << t << "append"
                                  << "x"
                                  << "b" << true << ""
                                  << "a(b(c x) d) e";
    QTest::newRow("append top") << t << "append"
                                << "x"
                                << "top" << true << ""
                                << "a(b(c) d) e x";
    QTest::newRow("append to empty") << ""
                                     << "append"
                                     << "x"
                                     << "top" << true << ""
                                     << "x";

    QTest::newRow("before, other parent") << t << "before"
                                          << "e"
                                          << "b" << true << "a:0"
                                          << "a(e b(c) d)";
    // c is at row 2 while a is still there, hence top:2. Once a has been taken out it ends up at
    // row 1, between b and c.
    QTest::newRow("before, moving down") << abc << "before"
                                         << "a"
                                         << "c" << true << "top:2"
                                         << "b a c";
    QTest::newRow("before, moving up") << abc << "before"
                                       << "c"
                                       << "a" << true << "top:0"
                                       << "c a b";
    // a already stands right before b. This is accepted as a valid move, unlike a move relative to
    // itself, and the order stays the same.
    QTest::newRow("before next sibling: no change") << abc << "before"
                                                    << "a"
                                                    << "b" << true << "top:1" << abc;
    // The place after the last of three nodes is row 3, one past the end, again counted with a
    // included.
    QTest::newRow("after, moving down") << abc << "after"
                                        << "a"
                                        << "c" << true << "top:3"
                                        << "b c a";
    QTest::newRow("after, moving up") << abc << "after"
                                      << "c"
                                      << "a" << true << "top:1"
                                      << "a c b";
    QTest::newRow("after, deep to top") << t << "after"
                                        << "c"
                                        << "a" << true << "top:1"
                                        << "a(b d) c e";
    // The subtree travels with its root: b, c and d keep their places below a.
    QTest::newRow("after, with subtree") << t << "after"
                                         << "a"
                                         << "e" << true << "top:2"
                                         << "e a(b(c) d)";
    QTest::newRow("as child") << t << "child"
                              << "e"
                              << "c" << true << "c:0"
                              << "a(b(c(e)) d)";
    // b is already a child of a and moves behind its sibling d. The row is 2 because b itself is
    // still counted.
    QTest::newRow("as child of own parent") << t << "child"
                                            << "b"
                                            << "a" << true << "a:2"
                                            << "a(d b(c)) e";
    QTest::newRow("to top level") << t << "child"
                                  << "c"
                                  << "top" << true << "top:2"
                                  << "a(b d) e c";

    // Putting a node anywhere inside its own subtree would cut that part off from the root. Such a
    // move is refused, no destination is given, and the tree has to stay as it was.
    QTest::newRow("refused: before own child") << t << "before"
                                               << "b"
                                               << "c" << false << "" << t;
    QTest::newRow("refused: after own grandchild") << t << "after"
                                                   << "a"
                                                   << "c" << false << "" << t;
    QTest::newRow("refused: child of own grandchild") << t << "child"
                                                      << "a"
                                                      << "c" << false << "" << t;
    QTest::newRow("refused: before itself") << t << "before"
                                            << "b"
                                            << "b" << false << "" << t;
    QTest::newRow("refused: after itself") << t << "after"
                                           << "b"
                                           << "b" << false << "" << t;
    QTest::newRow("refused: child of itself") << t << "child"
                                              << "b"
                                              << "b" << false << "" << t;

    QTest::newRow("move by row") << abc << "move"
                                 << "c"
                                 << "top:0" << true << ""
                                 << "c a b";
    // Row 3 is valid for three nodes and means the end. The accepted range is thus 0 to 3, and the
    // refused rows test one step beyond it on either side.
    QTest::newRow("move by row, end") << abc << "move"
                                      << "a"
                                      << "top:3" << true << ""
                                      << "b c a";
    // A move may also make a node the child of its former sibling; row 0 is the only place in an
    // empty list.
    QTest::newRow("move by row, under sibling") << abc << "move"
                                                << "a"
                                                << "b:0" << true << ""
                                                << "b(a) c";
    QTest::newRow("refused: row past end") << abc << "move"
                                           << "a"
                                           << "top:4" << false << "" << abc;
    QTest::newRow("refused: negative row") << abc << "move"
                                           << "a"
                                           << "top:-1" << false << "" << abc;

    QTest::newRow("delete leaf") << t << "delete"
                                 << "c"
                                 << "" << true << ""
                                 << "a(b d) e";
    QTest::newRow("delete subtree") << t << "delete"
                                    << "a"
                                    << "" << true << ""
                                    << "e";
    // Its neighbours have to be joined again: the link check after the edit follows a to c and
    // compares their indices.
    QTest::newRow("delete middle sibling") << abc << "delete"
                                           << "b"
                                           << "" << true << ""
                                           << "a c";
    QTest::newRow("clear") << t << "clear"
                           << ""
                           << "" << true << ""
                           << "";
}

void TestRules::treeEdits()
{
    QFETCH(QString, shape);
    QFETCH(QString, op);
    QFETCH(QString, node);
    QFETCH(QString, target);
    QFETCH(bool, accepted);
    QFETCH(QString, destination);
    QFETCH(QString, expected);

    TRuleTree tree;
    Parse(tree, shape);
    // Parsing and dumping must give back the same text. This also makes sure that the shape in the
    // row is well formed before anything is concluded from the edit.
    QCOMPARE(Dump(tree.First()), shape);
    // Taken before the edit, as the addresses are compared at the end.
    const auto before = Addresses(tree);
    TRuleNode* const subject = node.isEmpty() ? nullptr : Find(tree, node.toLatin1());
    // For "append" the node column names the rule still to be made, so it is not expected in the
    // tree. For the others a name that is not found is a mistake in the row.
    QVERIFY(node.isEmpty() || op == QLatin1String("append") || subject != nullptr);
    // A "move" target has the form parent:row and is taken apart further down; looking it up as a
    // name would find nothing.
    TRuleNode* const other = op == QLatin1String("move") ? nullptr : NodeOrTop(tree, target);

    // Turns a destination into the table's form, with "top" for a null parent. An absent one,
    // meaning a refused move, becomes an empty string.
    const auto describe = [](const std::optional<TRuleMoveTarget>& d) {
        if (!d) return QString();
        const QString parent =
            d->Parent ? QString::fromLatin1(d->Parent->Rule().Pattern) : QStringLiteral("top");
        return parent + QLatin1Char(':') + QString::number(d->Row);
    };

    // Stays true for append, delete and clear, whose results are not reported this way, so their
    // rows have to say accepted.
    bool ok = true;
    if (op == QLatin1String("append")) {
        TRuleNode* const added = tree.Append(other, TColoringRule(node.toLatin1(), clRed));
        QCOMPARE(added->Parent(), other);
        QCOMPARE(added->Rule().Enabled, true);
    } else if (op == QLatin1String("before")) {
        // Asked before the move, while the tree still has its old shape; afterwards the same
        // question would get another answer.
        QCOMPARE(describe(tree.MoveTarget(subject, other, TRulePlacement::Before)), destination);
        ok = tree.MoveBefore(subject, other);
    } else if (op == QLatin1String("after")) {
        QCOMPARE(describe(tree.MoveTarget(subject, other, TRulePlacement::After)), destination);
        ok = tree.MoveAfter(subject, other);
    } else if (op == QLatin1String("child")) {
        // Here a null target is valid and means the end of the top level.
        QCOMPARE(describe(tree.MoveTarget(subject, other, TRulePlacement::AsLastChild)), destination);
        ok = tree.MoveToChild(subject, other);
    } else if (op == QLatin1String("move")) {
        const QStringList parts = target.split(QLatin1Char(':'));
        // The row may be negative or past the end; it is passed on as it is, since refusing it is
        // the tree's task.
        ok = tree.Move(subject, NodeOrTop(tree, parts[0]), parts[1].toInt());
    } else if (op == QLatin1String("delete")) {
        tree.Delete(subject);
    } else if (op == QLatin1String("clear")) {
        tree.Clear();
    } else {
        QFAIL("unknown op");
    }

    QCOMPARE(ok, accepted);
    QCOMPARE(Dump(tree.First()), expected);
    // Refused edits are checked as well: a move that fails halfway could leave the dump unchanged
    // and the links wrong.
    CheckLinks(tree, nullptr);
    // Nodes that survive keep their addresses.
    const auto after = Addresses(tree);
    // Goes over the surviving nodes only. The earlier table may still hold pointers to deleted
    // nodes, but these are not followed, and a newly appended rule has no entry there and is
    // skipped.
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        if (before.contains(it.key())) QCOMPARE(it.value(), before.value(it.key()));
    QCOMPARE(tree.IsEmpty(), expected.isEmpty());
}

// Supplies main() with an application object that needs no display. The moc file is included after
// it because the test class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestRules)
#include "tst_rules.moc"
