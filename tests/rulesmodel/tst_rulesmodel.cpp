#include "../common/RuleTreeText.h"
#include "rules/RuleTreeModel.h"

#include <QAbstractItemModelTester>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace RuleTreeText;

namespace {

// A model over its own tree, checked by Qt's model tester through every edit.
struct TFixture
{
    explicit TFixture(const QString& shape)
    {
        Parse(Tree, shape);
        Model = std::make_unique<TRuleTreeModel>(Tree);
        Tester = std::make_unique<QAbstractItemModelTester>(
            Model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    }
    QModelIndex Index(const char* pattern) { return Model->IndexOf(Find(Tree, pattern)); }
    QString Shape() const { return Dump(Tree.First()); }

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

Q_DECLARE_METATYPE(TDropAt)

class TestRulesModel final : public QObject
{
    Q_OBJECT

private slots:
    void edits();
    void drop_data();
    void drop();
    void dropFromElsewhereIsRefused();
};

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

    QSignalSpy changed(f.Model.get(), &QAbstractItemModel::dataChanged);
    Find(f.Tree, "x")->Rule().Enabled = false;
    f.Model->RuleChanged(Find(f.Tree, "x"));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(f.Model->data(f.Index("x"), TRuleTreeModel::EnabledRole).toBool(), false);

    f.Model->DeleteRule(Find(f.Tree, "b")); // with its children
    QCOMPARE(f.Shape(), QStringLiteral("a(d) e"));
    QVERIFY(f.Model->MoveRule(Find(f.Tree, "e"), Find(f.Tree, "d"), TRulePlacement::AsLastChild));
    QCOMPARE(f.Shape(), QStringLiteral("a(d(e))"));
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
    QTest::newRow("below a row: after it") << "a b c"
                                           << "a"
                                           << "b" << TDropAt::Below << "b a c";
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
    case TDropAt::On:
        parent = onto;
        break;
    case TDropAt::EmptySpace:
        break;
    }
    QSignalSpy dropped(f.Model.get(), &TRuleTreeModel::RuleDropped);
    const bool accepted = f.Model->canDropMimeData(data.get(), Qt::MoveAction, row, 0, parent);
    QCOMPARE(accepted, !expected.isEmpty());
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
    const std::unique_ptr<QMimeData> foreign(other.Model->mimeData({other.Index("x")}));
    QVERIFY(!here.Model->canDropMimeData(foreign.get(), Qt::MoveAction, -1, 0, here.Index("b")));

    QMimeData text;
    text.setText(QStringLiteral("a"));
    QVERIFY(!here.Model->canDropMimeData(&text, Qt::MoveAction, -1, 0, here.Index("b")));

    QMimeData garbage;
    garbage.setData(QString::fromLatin1(TRuleTreeModel::MimeType), QByteArray("\x00\x00\x00\x01\xff", 5));
    QVERIFY(!here.Model->dropMimeData(&garbage, Qt::MoveAction, -1, 0, here.Index("b")));
    QCOMPARE(here.Shape(), QStringLiteral("a b"));
}

QTEST_GUILESS_MAIN(TestRulesModel)
#include "tst_rulesmodel.moc"
