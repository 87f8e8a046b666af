/*
 * Tests the rule tree model through edits, drag and drop and its limit marking, and the JSON
 * transfer of rules from one tree to another. Trees are written as text such as "a(b c) d", where
 * parentheses hold children and spaces separate siblings, so a test can compare a whole shape
 * after an operation. The fixture owns the tree that its model works on; tests look nodes up by
 * pattern and then either edit through the model or write a rule's fields directly. The
 * table-driven tests take their rows from the slot with the same name plus _data.
 */
#include "../common/RuleTreeText.h"
#include "rules/RuleTransfer.h"
#include "rules/RuleTreeModel.h"

#include <QAbstractItemModelTester>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

using namespace RuleTreeText;

namespace {

// A model over its own tree, checked by Qt's model tester through every edit.
struct TFixture
{
    // The tree is filled before the model exists, so parsing needs no row signals. The tester
    // attaches last and watches the model from its first edit on.
    explicit TFixture(const QString& shape)
    {
        Parse(Tree, shape);
        Model = std::make_unique<TRuleTreeModel>(Tree);
        Tester = std::make_unique<QAbstractItemModelTester>(
            Model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    }
    // Looks the rule up afresh on each call, so an index is never kept across an edit that moves
    // rows.
    QModelIndex Index(const char* pattern) { return Model->IndexOf(Find(Tree, pattern)); }
    QString Shape() const { return Dump(Tree.First()); }

    // Declared first so that it is destroyed last: the tester goes before the model it watches,
    // and the model before the tree it works on.
    TRuleTree Tree;
    std::unique_ptr<TRuleTreeModel> Model;
    std::unique_ptr<QAbstractItemModelTester> Tester;
};

// Where a drop lands, in the terms QTreeView hands to dropMimeData.
enum class TDropAt
{
    Above,
    On,
    Below,
    EmptySpace
};

} // namespace

// Lets the enum travel through the QVariant-based columns that addColumn and QFETCH use.
Q_DECLARE_METATYPE(TDropAt)

class TestRulesModel final : public QObject
{
    Q_OBJECT

private slots:
    void edits();
    void drop_data();
    void drop();
    void dropFromElsewhereIsRefused();
    void limitHitIsShown();
    void exportImportRoundTrip();
    void badFilesImportNothing_data();
    void badFilesImportNothing();
};

// The steps build on one another in one tree, so each expected shape starts from the result of the
// step before.
void TestRulesModel::edits()
{
    TFixture f(QStringLiteral("a(b(c) d) e"));
    QCOMPARE(f.Model->rowCount(), 2);
    QCOMPARE(f.Model->rowCount(f.Index("a")), 2);
    QCOMPARE(f.Index("c").parent(), f.Index("b"));
    QCOMPARE(f.Model->data(f.Index("d")).toString(), QStringLiteral("d"));

    f.Model->AppendRule(Find(f.Tree, "b"), TColoringRule("x", Colors::clRed));
    QCOMPARE(f.Shape(), QStringLiteral("a(b(c x) d) e"));
    QCOMPARE(f.Model->data(f.Index("x"), TRuleTreeModel::ColorRole).toUInt(), uint(Colors::clRed));

    // Created after the append, so it counts only the change announced below.
    QSignalSpy changed(f.Model.get(), &QAbstractItemModel::dataChanged);
    // Writing the field emits nothing by itself; RuleChanged is what tells the views, with exactly
    // one dataChanged.
    Find(f.Tree, "x")->Rule().Enabled = false;
    f.Model->RuleChanged(Find(f.Tree, "x"));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(f.Model->data(f.Index("x"), TRuleTreeModel::EnabledRole).toBool(), false);

    f.Model->DeleteRule(Find(f.Tree, "b")); // with its children
    QCOMPARE(f.Shape(), QStringLiteral("a(d) e"));
    QVERIFY(f.Model->MoveRule(Find(f.Tree, "e"), Find(f.Tree, "d"), TRulePlacement::AsLastChild));
    QCOMPARE(f.Shape(), QStringLiteral("a(d(e))"));
    // Placing a after e would put it under d, which is inside a's own subtree, so the move is
    // refused and the shape stays as it was.
    QVERIFY(!f.Model->MoveRule(Find(f.Tree, "a"), Find(f.Tree, "e"), TRulePlacement::After));
    QCOMPARE(f.Shape(), QStringLiteral("a(d(e))"));
    f.Model->ClearRules();
    QCOMPARE(f.Model->rowCount(), 0);
}

void TestRulesModel::drop_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("dragged");
    QTest::addColumn<QString>("target");
    QTest::addColumn<TDropAt>("at");
    QTest::addColumn<QString>("expected"); // empty: refused, nothing changed

    QTest::newRow("on a row: its last child") << "a(b) c d"
                                              << "d"
                                              << "a" << TDropAt::On << "a(b d) c";
    QTest::newRow("above a row: before it") << "a b c"
                                            << "c"
                                            << "a" << TDropAt::Above << "c a b";
    // The drop row is counted with the dragged rule still in place: below b is row 2, yet a ends
    // up at row 1 once its old place has closed up.
    QTest::newRow("below a row: after it") << "a b c"
                                           << "a"
                                           << "b" << TDropAt::Below << "b a c";
    // Here the row is 3, equal to the row count, which means after the last sibling.
    QTest::newRow("below the last row") << "a b c"
                                        << "a"
                                        << "c" << TDropAt::Below << "b c a";
    QTest::newRow("child out to the top level") << "a(b c) d"
                                                << "c"
                                                << "d" << TDropAt::Above << "a(b) c d";
    QTest::newRow("with its subtree") << "a(b(c)) d"
                                      << "b"
                                      << "d" << TDropAt::On << "a d(b(c))";
    QTest::newRow("onto itself") << "a b"
                                 << "a"
                                 << "a" << TDropAt::On << "";
    QTest::newRow("into its own child") << "a(b) c"
                                        << "a"
                                        << "b" << TDropAt::On << "";
    // The drop parent would be a itself at row 1, making it its own child, although the target row
    // is only a sibling position.
    QTest::newRow("beside its own child") << "a(b c) d"
                                          << "a"
                                          << "c" << TDropAt::Above << "";
    QTest::newRow("empty space") << "a b"
                                 << "a"
                                 << "" << TDropAt::EmptySpace << "";
}

void TestRulesModel::drop()
{
    QFETCH(QString, shape);
    QFETCH(QString, dragged);
    QFETCH(QString, target);
    QFETCH(TDropAt, at);
    QFETCH(QString, expected);

    TFixture f(shape);
    const std::unique_ptr<QMimeData> data(f.Model->mimeData({f.Index(dragged.toLatin1().constData())}));
    QVERIFY(data);
    // For the empty space row the target is an empty string and this index goes unused.
    const QModelIndex onto = f.Index(target.toLatin1().constData());
    int row = -1;
    QModelIndex parent;
    switch (at) {
    case TDropAt::Above:
        row = onto.row();
        parent = onto.parent();
        break;
    case TDropAt::Below:
        row = onto.row() + 1;
        parent = onto.parent();
        break;
    // The row stays -1, which with a valid parent means on the item and not between its children.
    case TDropAt::On:
        parent = onto;
        break;
    case TDropAt::EmptySpace:
        break;
    }
    QSignalSpy dropped(f.Model.get(), &TRuleTreeModel::RuleDropped);
    const bool accepted = f.Model->canDropMimeData(data.get(), Qt::MoveAction, row, 0, parent);
    QCOMPARE(accepted, !expected.isEmpty());
    // Called even when canDropMimeData has said no, so the drop itself must refuse too and leave
    // the tree alone.
    QCOMPARE(f.Model->dropMimeData(data.get(), Qt::MoveAction, row, 0, parent), accepted);
    QCOMPARE(f.Shape(), expected.isEmpty() ? shape : expected);
    QCOMPARE(dropped.size(), accepted ? 1 : 0);
    // A copy is never made, whatever keys were held.
    QVERIFY(!f.Model->canDropMimeData(data.get(), Qt::CopyAction, row, 0, parent));
}

void TestRulesModel::dropFromElsewhereIsRefused()
{
    TFixture here(QStringLiteral("a b"));
    TFixture other(QStringLiteral("x y"));
    // The same model class makes this data, so only its origin sets it apart from an acceptable
    // drag.
    const std::unique_ptr<QMimeData> foreign(other.Model->mimeData({other.Index("x")}));
    QVERIFY(!here.Model->canDropMimeData(foreign.get(), Qt::MoveAction, -1, 0, here.Index("b")));

    QMimeData text;
    // The text equals the pattern of an existing rule, which must not be enough to move that rule.
    text.setText(QStringLiteral("a"));
    QVERIFY(!here.Model->canDropMimeData(&text, Qt::MoveAction, -1, 0, here.Index("b")));

    QMimeData garbage;
    // The length is given because the bytes contain zeros, which would otherwise end the string
    // early.
    garbage.setData(QString::fromLatin1(TRuleTreeModel::MimeType), QByteArray("\x00\x00\x00\x01\xff", 5));
    QVERIFY(!here.Model->dropMimeData(&garbage, Qt::MoveAction, -1, 0, here.Index("b")));
    QCOMPARE(here.Shape(), QStringLiteral("a b"));
}

void TestRulesModel::limitHitIsShown()
{
    TFixture f(QStringLiteral("a b"));
    TColoringRule& hostile = Find(f.Tree, "b")->Rule();
    // Nested repeats make a failing match explode: the 30 letters can be split into groups in 2^29
    // ways, and the final b defeats each one. The match limit ends the search, which reports no
    // match and sets LimitHit.
    hostile.Pattern = "(a+)+$";
    QVERIFY(!hostile.PatternMatches(QByteArray(30, 'a') + 'b'));
    QVERIFY(hostile.LimitHit());
    // The rule has to be found by its new pattern, since b no longer names it.
    const QModelIndex index = f.Model->IndexOf(Find(f.Tree, "(a+)+$"));
    QCOMPARE(f.Model->data(index, TRuleTreeModel::LimitHitRole).toBool(), true);
    QVERIFY(f.Model->data(index, Qt::ToolTipRole).toString().contains(QStringLiteral("too complex")));
    QCOMPARE(f.Model->data(f.Index("a"), TRuleTreeModel::LimitHitRole).toBool(), false);
}

void TestRulesModel::exportImportRoundTrip()
{
    TFixture from(QStringLiteral("a(b(c) d) e"));
    Find(from.Tree, "a")->Rule().Color = Colors::FromRgb(0x12, 0xAB, 0xEF);
    Find(from.Tree, "b")->Rule().Enabled = false;
    Find(from.Tree, "c")->Rule().Inverse = true;
    Find(from.Tree, "c")->Rule().Pattern = "\\d+ caf\xC3\xA9"; // non-ASCII survives as UTF-8
    Find(from.Tree, "e")->Rule().Color = Colors::clHighlight;
    const QByteArray json = RuleTransfer::ToJson(RuleTransfer::DraftsOf(from.Tree));

    TFixture to(QStringLiteral("x"));
    QString error;
    const auto drafts = RuleTransfer::FromJson(json, error);
    QVERIFY2(drafts, qPrintable(error));
    // A null parent appends at the top level, after the x already there.
    RuleTransfer::Append(*to.Model, nullptr, *drafts);
    QCOMPARE(to.Shape(), QString::fromLatin1("x a(b(\\d+ caf\xC3\xA9) d) e")); // the dump shows bytes
    // Field by field, in tree order.
    const TRuleDrafts before = RuleTransfer::DraftsOf(from.Tree);
    const TRuleDrafts after = RuleTransfer::DraftsOf(to.Tree);
    // A std::function because the lambda calls itself for the children. A failed QCOMPARE returns
    // only from the current call, but the test is still marked as failed.
    std::function<void(const TRuleDrafts&, const TRuleDrafts&)> same = [&](const TRuleDrafts& l,
                                                                           const TRuleDrafts& r) {
        // Checked first, since a mismatch returns here and keeps r[i] below within range.
        QCOMPARE(l.size(), r.size());
        for (std::size_t i = 0; i < l.size(); ++i) {
            QCOMPARE(l[i].Rule.Pattern, r[i].Rule.Pattern);
            QCOMPARE(l[i].Rule.Color, r[i].Rule.Color);
            QCOMPARE(l[i].Rule.Inverse, r[i].Rule.Inverse);
            QCOMPARE(l[i].Rule.Enabled, r[i].Rule.Enabled);
            same(l[i].Children, r[i].Children);
        }
    };
    // Skips x, which was in the target before the import: after holds x, a, e and the compared
    // range is a, e.
    same(before, TRuleDrafts(after.begin() + 1, after.end()));
}

void TestRulesModel::badFilesImportNothing_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("reason");

    TRuleTree tree;
    Parse(tree, QStringLiteral("a(b) c"));
    const QByteArray good = RuleTransfer::ToJson(RuleTransfer::DraftsOf(tree));
    QTest::newRow("truncated") << good.left(good.size() / 2) << "not valid JSON";
    QTest::newRow("empty") << QByteArray() << "not valid JSON";
    QTest::newRow("another format") << QByteArray(R"({"format":"other","version":1,"rules":[]})")
                                    << "does not hold";
    QTest::newRow("no version") << QByteArray(R"({"format":"orvelle-rules","rules":[]})") << "does not hold";
    QTest::newRow("newer version") << QByteArray(R"({"format":"orvelle-rules","version":99,"rules":[]})")
                                   << "newer";
    // The first rule is well formed, so this shows that one bad rule rejects the whole file.
    QTest::newRow("rule without pattern")
        << QByteArray(R"({"format":"orvelle-rules","version":1,"rules":[{"pattern":"a"},{"color":"none"}]})")
        << "damaged";
    QTest::newRow("bad colour")
        << QByteArray(R"({"format":"orvelle-rules","version":1,"rules":[{"pattern":"a","color":"red"}]})")
        << "damaged";
    // Builds MaxDepth + 1 nested rule lists around an empty one and closes each of them, so the
    // JSON is valid and only its depth is at fault.
    QByteArray deep = R"({"format":"orvelle-rules","version":1,"rules":)";
    for (int i = 0; i < RuleTransfer::MaxDepth + 1; ++i)
        deep += R"([{"pattern":"p","children":)";
    deep += "[]";
    for (int i = 0; i < RuleTransfer::MaxDepth + 1; ++i)
        deep += "}]";
    deep += "}";
    QTest::newRow("nested too deep") << deep << "nested more than 64 levels";
}

// Compares only a fragment of the message, enough to tell which check refused the file.
void TestRulesModel::badFilesImportNothing()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, reason);
    QString error;
    QVERIFY(!RuleTransfer::FromJson(json, error));
    QVERIFY2(error.contains(reason), qPrintable(error));
}

// Runs on QCoreApplication, so no display is needed. The moc output is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestRulesModel)
#include "tst_rulesmodel.moc"
