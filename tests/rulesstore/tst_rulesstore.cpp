/*
 * Exercises how a rule tree gets into the settings file and back: through the window's own
 * actions, the storage functions, and JSON export and import. A test fills the settings or edits
 * rules through a form, then reads the tree back with a fresh store or another form and compares
 * it as short text. The settings file is the state shared by a form, the stores opened beside it
 * and the next form, so its content has to be written before the form that should load it is
 * constructed. Limits work differently on the two ways in: an import beyond them is refused whole,
 * while a stored group is loaded as far as they allow.
 */
#include "app/MainForm.h"
#include "common/Fixtures.h"
#include "common/MainFormUi.h"
#include "common/ModalAnswer.h"
#include "common/RuleTreeText.h"
#include "common/TestSupport.h"
#include "config/SettingsStore.h"
#include "engine/DeliveryLock.h"
#include "rules/RuleStorage.h"
#include "rules/RuleTransfer.h"
#include "rules/RuleTreeModel.h"
#include "ui/LogView.h"
#include "ui/RulePropertiesForm.h"
#include "ui/RulesForm.h"
#include "ui/RulesList.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using TestSupport::TConfigFile;
using TestSupport::TModalAnswer;

namespace {

// The rules the settings file holds now, read by a store of its own.
TRuleDrafts StoredRules()
{
    // Going past the form's model is what lets a test tell a saved change from one made only in
    // memory.
    TSettingsStore store;
    store.SetRoot(TestSupport::SettingsRoot);
    return RuleStorage::Read(store, RuleStorage::Group);
}

// Tree shapes of drafts, as RuleTreeText writes them.
QString Shape(const TRuleDrafts& drafts)
{
    // Siblings are joined by spaces and children follow their parent in brackets, so "a" with
    // children "b" and "c" becomes "a(b c)". Patterns are not escaped: one with brackets of its
    // own gives text such as "disk (full|low)(full)". An empty tree gives an empty string.
    QStringList parts;
    for (const TRuleDraft& draft : drafts) {
        QString part = QString::fromUtf8(draft.Rule.Pattern);
        if (!draft.Children.empty()) part += QLatin1Char('(') + Shape(draft.Children) + QLatin1Char(')');
        parts.append(part);
    }
    return parts.join(QLatin1Char(' '));
}

// Everything a draft tree holds, for comparing two of them field by field.
QByteArray Fields(const TRuleDrafts& drafts)
{
    // Two trees count as equal when their exports are the same byte for byte, so a field that the
    // export leaves out would not be compared.
    return RuleTransfer::ToJson(drafts);
}

// Reads "left,top,right,bottom", where right and bottom lie just outside the window, while QRect's
// second point is the last one inside; hence the minus 1. "300,200,480,430" ends at (479,429),
// which makes a rectangle of 180 by 230 at (300,200). Text without exactly four parts gives a null
// rectangle, so a comparison fails instead of an index running past the list.
QRect Rect(const QString& normPos)
{
    const QStringList n = normPos.split(u',');
    return n.size() == 4
               ? QRect(QPoint(n[0].toInt(), n[1].toInt()), QPoint(n[2].toInt() - 1, n[3].toInt() - 1))
               : QRect();
}

// `count` rules of one-byte patterns: the first at the top level, the rest its children, so
// that a count of rules cannot be one of the top level only.
TRuleDrafts Many(int count)
{
    TRuleDrafts drafts(1);
    drafts[0].Rule.Pattern = "p";
    // `count` must be at least 1: for 0 the subtraction gives -1, which becomes a huge unsigned
    // size. Many(10001) is one parent with 10000 children.
    drafts[0].Children.resize(std::size_t(count - 1));
    for (TRuleDraft& child : drafts[0].Children)
        child.Rule.Pattern = "c";
    return drafts;
}

// A chain of rules `levels` deep.
TRuleDrafts Chain(int levels)
{
    TRuleDrafts drafts(1);
    drafts[0].Rule.Pattern = "1";
    // Each call adds one rule above the chain built by the next, so Chain(3) has the shape
    // "1(1(1))". Anything below 2 gives a single rule.
    if (levels > 1) drafts[0].Children = Chain(levels - 1);
    return drafts;
}

// One rule whose pattern is `pattern`, with a child.
TRuleDrafts LongPattern(const QByteArray& pattern)
{
    TRuleDrafts drafts(1);
    drafts[0].Rule.Pattern = pattern;
    // The child makes the tree two rules, so losing what hangs below a long pattern would show in
    // the count.
    drafts[0].Children.resize(1);
    drafts[0].Children[0].Rule.Pattern = "c";
    return drafts;
}

// A group of 3000 top-level rules, more than the window compiles at once: the last one,
// "^first", colours red, the others match nothing of ours.
QByteArray LargeGroup()
{
    // The loop stops one short of Count, so numbers 0 to 2998 get a "never" pattern and 2999 is
    // left for "^first". A line that turns red therefore shows that the group's last rule has
    // taken effect.
    constexpr int Count = 3000;
    QByteArray ini = "[Rules]\nCount=" + QByteArray::number(Count) + "\n";
    for (int i = 0; i < Count - 1; ++i)
        ini += QByteArray::number(i) + "\\Pattern=never " + QByteArray::number(i) + "\n";
    ini += QByteArray::number(Count - 1) + "\\Pattern=^first\n" + QByteArray::number(Count - 1) +
           "\\Color=clRed\n";
    return ini;
}

// Adds the children at each level to the size of the level itself, so Many(10000) counts as 1 +
// 9999.
int CountRules(const TRuleDrafts& drafts)
{
    int count = int(drafts.size());
    for (const TRuleDraft& draft : drafts)
        count += CountRules(draft.Children);
    return count;
}

} // namespace

// Qt Test runs the private slots as test functions. A slot whose name ends in _data is not a test:
// it fills the table for the slot of the same name without the ending, which then runs once for
// each row.
class TRulesStoreTest final : public QObject
{
    Q_OBJECT

private:
    // A member, so it is constructed before the first test function runs and destroyed after the
    // last one has finished.
    TDeliveryLock FLock;

private Q_SLOTS:
    void threeLevelTreeSurvivesARestart();
    void everyChangeIsSavedAtOnce();
    void damagedGroupLoadsWhatItCan_data();
    void damagedGroupLoadsWhatItCan();
    void patternThatNoLongerCompilesNeverMatches();
    void placementRoundTrip();
    void importLimits_data();
    void importLimits();
    void storedGroupBeyondTheLimits_data();
    void storedGroupBeyondTheLimits();
    void largeGroupColoursOnceCompiled();
    void closingWhileALargeGroupLoadsKeepsIt();
    void actionsRoundTrip();
    void dialogActionsReachTheStore();
    void filesWithoutActionsLoadColourOnly();
    void spanRoundTrip();
    void dialogSpanChoiceReachesTheStore();
    void filesWithoutSpanColourWholeLines();
    void flagsThatAreNotBooleanAreRefused_data();
    void flagsThatAreNotBooleanAreRefused();
};

void TRulesStoreTest::threeLevelTreeSurvivesARestart()
{
    // Declared before the forms and therefore destroyed after them, so the settings are still in
    // place when a form closes.
    TConfigFile config;
    TestSupport::TFiles files;
    const QString log =
        files.Write(QStringLiteral("app.log"), "error: disk full\nerror: net down\nall fine\n");
    // Kept outside the block, because the form and its tree are gone by the time the second form's
    // tree is compared with it.
    TRuleDrafts before;
    {
        TMainForm form;
        TRuleTreeModel& model = *Ui(form).RulesForm->Model;
        TRuleNode* const error = model.AppendRule(nullptr, TColoringRule("error", Colors::clRed));
        TRuleNode* const disk =
            model.AppendRule(error, TColoringRule("disk (full|low)", Colors::FromRgb(0x12, 0x34, 0x56)));
        // The third and fourth arguments are inverse and enabled, in that order. This rule has
        // both changed from what a new rule gets, so a value that was not written would show after
        // loading.
        model.AppendRule(disk, TColoringRule("full", Colors::clNone, true, false));
        model.AppendRule(error, TColoringRule("net", Colors::clHighlight));
        // Characters the INI format treats specially, and text beyond ASCII.
        model.AppendRule(nullptr, TColoringRule("@a,b;c=d \"q\" \\d+ [x] #1 caf\xC3\xA9", Colors::clYellow));
        before = RuleTransfer::DraftsOf(form.RuleTree());
    }
    QCOMPARE(Shape(before),
             QString::fromUtf8("error(disk (full|low)(full) net) @a,b;c=d \"q\" \\d+ [x] #1 café"));
    // Written in the store's own encodings.
    QCOMPARE(config.Stored(QStringLiteral("Rules/Count")).toString(), QStringLiteral("2"));
    QCOMPARE(config.Stored(QStringLiteral("Rules/0/Color")).toString(), QStringLiteral("clRed"));
    // A colour without a name is stored as a decimal number with red in the lowest byte: red 0x12,
    // green 0x34 and blue 0x56 make 0x563412, written as 5649426. Named colours are stored by
    // name, as the line above shows.
    QCOMPARE(config.Stored(QStringLiteral("Rules/0/Children/0/Color")).toString(), QString::number(0x563412));
    QCOMPARE(config.Stored(QStringLiteral("Rules/0/Children/0/Children/0/Enabled")).toString(),
             QStringLiteral("FALSE"));
    QCOMPARE(config.Stored(QStringLiteral("Rules/0/Children/0/Children/0/Inverse")).toString(),
             QStringLiteral("TRUE"));

    // Loaded before the file given at start is opened, so its lines are coloured already.
    TMainForm again({log});
    QCOMPARE(Fields(RuleTransfer::DraftsOf(again.RuleTree())), Fields(before));
    const TLogBuffer& buffer = Ui(again).LogView->Buffer();
    QTRY_COMPARE(buffer.RowCount(), 3);
    // A row's presence does not say that its colour is settled, so the colours are read once the
    // judge has finished.
    QTRY_VERIFY(!again.Session().Judge().Busy());
    // A matching child's colour replaces its parent's. The first line matches "error", then "disk
    // (full|low)", and takes the latter's colour; the second goes from "error" to "net"; the third
    // matches no top-level rule.
    QCOMPARE(buffer.Line(0).Color, Colors::FromRgb(0x12, 0x34, 0x56)); // "full" is disabled
    QCOMPARE(buffer.Line(1).Color, Colors::clHighlight);
    QCOMPARE(buffer.Line(2).Color, Colors::clNone);
    // And shown in the window.
    QCOMPARE(Ui(again).RulesForm->Model->rowCount(), 2);
}

void TRulesStoreTest::everyChangeIsSavedAtOnce()
{
    TConfigFile config;
    TestSupport::TOpenForm open;
    TRulesForm& rules = *Ui(*open.Form).RulesForm;

    // Has to exist before the click, because the dialog is modal and the answer must be ready when
    // it opens.
    TModalAnswer answer([](QWidget* modal) {
        auto* dialog = qobject_cast<TRulePropertiesForm*>(modal);
        // close() returns a bool; the comma with void() turns the expression into the void that
        // the lambda returns. Closing an unexpected dialog keeps the test from hanging, and the
        // comparison below then fails for want of the rule.
        if (dialog == nullptr) return modal->close(), void();
        dialog->RegexEdit->setText(QStringLiteral("fresh"));
        dialog->OkButton->click();
    });
    rules.NewRuleItemClick();
    QVERIFY(answer.Answered);
    QCOMPARE(Shape(StoredRules()), QStringLiteral("fresh"));

    // Moves, edits in place and imports are saved too; a shorter tree leaves nothing behind.
    rules.Model->AppendRule(nullptr, TColoringRule("a", Colors::clRed));
    rules.Model->AppendRule(nullptr, TColoringRule("b", Colors::clRed));
    // At this point the top level is "fresh", "a", "b", so positions 0 and 2 name "fresh" and "b".
    // The move puts "fresh" under "b" and leaves "a" first.
    rules.Model->MoveRule(rules.Model->Tree().TopLevel(0), rules.Model->Tree().TopLevel(2),
                          TRulePlacement::AsLastChild);
    QCOMPARE(Shape(StoredRules()), QStringLiteral("a b(fresh)"));
    // Selects "a", which both the enable toggle and the deletion below then act on.
    rules.RulesList->setCurrentIndex(rules.Model->index(0, 0));
    rules.RulesPopupPopup();
    rules.RuleEnabledItem->trigger();
    QCOMPARE(StoredRules().front().Rule.Enabled, false);
    // Waits for the confirmation that deleting brings up; it has to be set before the click for
    // the same reason as the dialog's answer above.
    TModalAnswer yes(TModalAnswer::Button(QMessageBox::Yes));
    rules.DeleteRuleItemClick();
    QCOMPARE(Shape(StoredRules()), QStringLiteral("b(fresh)"));
    // Deleting "a" moves "b" from number 1 to number 0. An entry still found under 1 would be left
    // over from the longer list.
    QVERIFY(!config.Stored(QStringLiteral("Rules/1/Pattern")).isValid());
}

void TRulesStoreTest::damagedGroupLoadsWhatItCan_data()
{
    // `shape` is what Shape() gives for the loaded tree; an empty string means that no rule was
    // loaded. In these INI texts a backslash separates the parts of a key, so "0\Pattern" under
    // [Rules] is what Stored() calls "Rules/0/Pattern".
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("shape");

    QTest::newRow("no group") << QByteArray("[General]\nMaxBuffer=10\n") << "";
    QTest::newRow("Count missing: every numbered rule")
        << QByteArray("[Rules]\n0\\Pattern=a\n1\\Pattern=b\n") << "a b";
    QTest::newRow("Count below the rules: the rest left out")
        << QByteArray("[Rules]\nCount=1\n0\\Pattern=a\n1\\Pattern=b\n") << "a";
    QTest::newRow("Count not a number")
        << QByteArray("[Rules]\nCount=many\n0\\Pattern=a\n1\\Pattern=b\n") << "a b";
    // Counting up to this Count would take two thousand million steps, so loading has to go by the
    // numbers present. They must also be sorted as numbers: as text, 10 comes before 2 and the
    // result would be "a c b".
    QTest::newRow("Count far too high, gaps: in number order")
        << QByteArray("[Rules]\nCount=2000000000\n10\\Pattern=c\n2\\Pattern=b\n0\\Pattern=a\n") << "a b c";
    // "01" would become 1 if it were simply converted, and the last number does not fit in 32
    // bits. Rule 0 is the one that counts.
    QTest::newRow("names that are not rule numbers")
        << QByteArray("[Rules]\nCount=5\n0\\Pattern=a\n01\\Pattern=x\n-1\\Pattern=y\nz\\Pattern=z\n"
                      "99999999999\\Pattern=w\n")
        << "a";
    // Rule 1 has no Pattern key and rule 2 an empty one; both are dropped. The child "lost" is not
    // moved up to take its parent's place.
    QTest::newRow("rule without a pattern goes with its children")
        << QByteArray("[Rules]\nCount=3\n0\\Pattern=a\n1\\Color=clRed\n1\\Children\\Count=1\n"
                      "1\\Children\\0\\Pattern=lost\n2\\Pattern=\n")
        << "a";
    QTest::newRow("children without Count")
        << QByteArray(
               "[Rules]\nCount=1\n0\\Pattern=a\n0\\Children\\0\\Pattern=b\n0\\Children\\1\\Pattern=c\n")
        << "a(b c)";
    static const char garbage[] = "\x00\xff[Rules\n=\n\\\\\\=\n[Rules]\n\x01\\Pattern\n";
    // The size is passed because the text starts with a zero byte, at which a QByteArray made from
    // the bare pointer would end. The minus 1 leaves out the terminator that the compiler adds to
    // the literal.
    QTest::newRow("garbage") << QByteArray(garbage, sizeof garbage - 1) << "";
}

void TRulesStoreTest::damagedGroupLoadsWhatItCan()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, shape);
    TConfigFile config;
    config.WriteIni(ini);
    // The form loads the group while it is constructed, so the file has to be written first.
    // Groups this small are in the tree when the constructor returns, and no waiting is needed.
    TMainForm form;
    QCOMPARE(Shape(RuleTransfer::DraftsOf(form.RuleTree())), shape);
}

void TRulesStoreTest::patternThatNoLongerCompilesNeverMatches()
{
    TConfigFile config;
    // Unreadable values take a new rule's: no colour, not inverse, enabled. Levels beyond
    // the deepest a tree may have are cut.
    QByteArray ini = "[Rules]\nCount=2\n"
                     "0\\Pattern=(unclosed\n0\\Color=clLime\n"
                     "1\\Pattern=line\n1\\Color=not a colour\n1\\Inverse=maybe\n1\\Enabled=\n";
    QByteArray path = "1";
    // Rule 1 is itself the first level, so "deep1" sits at level 2 and the file reaches down to
    // level MaxDepth + 6. No Children\Count is written; a missing count does not hold the children
    // back.
    for (int depth = 1; depth <= RuleTransfer::MaxDepth + 5; ++depth) {
        path += "\\Children\\0";
        ini += path + "\\Pattern=deep" + QByteArray::number(depth) + "\n";
    }
    config.WriteIni(ini);
    TestSupport::TFiles files;
    TMainForm form({files.Write(QStringLiteral("app.log"), "(unclosed here\n")});

    const TRuleDrafts drafts = RuleTransfer::DraftsOf(form.RuleTree());
    QCOMPARE(drafts.size(), std::size_t(2));
    QCOMPARE(drafts[0].Rule.Pattern, QByteArray("(unclosed"));
    QCOMPARE(drafts[0].Rule.Color, Colors::clLime);
    QCOMPARE(drafts[1].Rule.Color, Colors::clNone);
    QVERIFY(!drafts[1].Rule.Inverse);
    QVERIFY(drafts[1].Rule.Enabled);
    // Starts at 1 for the top-level rule, which is part of the permitted depth. The deepest rule
    // kept is therefore the one numbered MaxDepth - 1.
    int depth = 1;
    for (const TRuleDraft* d = &drafts[1]; !d->Children.empty(); d = &d->Children.front())
        ++depth;
    QCOMPARE(depth, RuleTransfer::MaxDepth);
    // The line holds the pattern's text, but the pattern does not compile: no colour from it.
    QTRY_COMPARE(Ui(form).LogView->Buffer().RowCount(), 1);
    QCOMPARE(Ui(form).LogView->Buffer().Line(0).Color, Colors::clNone);
}

void TRulesStoreTest::placementRoundTrip()
{
    TConfigFile config;
    TestSupport::TFiles files;
    const QString log = files.Write(QStringLiteral("quiet.log"), {});
    // The two places differ in all four numbers, so neither can pass for the other in the checks
    // below.
    const QRect stored(300, 200, 180, 230);
    const QRect atShutdown(320, 240, 200, 260);
    {
        TMainForm form({log});
        form.setGeometry(100, 100, 600, 400);
        form.show();
        TRulesForm& rules = *Ui(form).RulesForm;
        QCOMPARE(rules.windowTitle(), QStringLiteral("Rules"));
        QVERIFY(rules.windowFlags().testFlag(Qt::Tool));
        QVERIFY(rules.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(rules.minimumSize(), QSize(120, 140));

        // Nothing stored: its first size, beside the main window where the screen has room,
        // else at the screen's edge (tst_ruleswindow tells the cases apart).
        Ui(form).ColoringRulesItem->trigger();
        QVERIFY(rules.isVisible());
        QCOMPARE(rules.size(), QSize(155, 202));
        QVERIFY2(!rules.frameGeometry().intersects(form.frameGeometry()) ||
                     rules.frameGeometry().right() ==
                         QGuiApplication::primaryScreen()->availableGeometry().right(),
                 qPrintable(QStringLiteral("%1,%2").arg(rules.x()).arg(rules.y())));

        // Every hide stores the place, every show takes it back.
        rules.setGeometry(stored);
        // The menu item is a toggle: this second trigger hides the window, and hiding is what
        // writes NormPos.
        Ui(form).ColoringRulesItem->trigger();
        QVERIFY(!rules.isVisible());
        QCOMPARE(Rect(config.Stored(QStringLiteral("RulesForm/NormPos")).toString()), stored);
        // Moves the hidden window away, so that it can reappear at `stored` only if showing it
        // restores the place.
        rules.setGeometry(10, 10, 150, 150);
        Ui(form).ColoringRulesItem->trigger();
        QCOMPARE(rules.geometry(), stored);

        // Still shown at shutdown: stored once more.
        rules.setGeometry(atShutdown);
    }
    QCOMPARE(Rect(config.Stored(QStringLiteral("RulesForm/NormPos")).toString()), atShutdown);

    TMainForm again({log});
    again.show();
    Ui(again).ColoringRulesItem->trigger();
    QCOMPARE(Ui(again).RulesForm->geometry(), atShutdown);
}

void TRulesStoreTest::importLimits_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("refusal"); // empty: imported
    QTest::addColumn<int>("rules");

    const QString many = QStringLiteral("The file holds more than 10000 rules.");
    const QString deep = QStringLiteral("The file's rules are nested more than 64 levels deep.");
    const QString longer = QStringLiteral("The file holds a pattern longer than 65536 bytes.");
    // Exports the drafts and takes the expected number of rules from the same tree, so the two
    // cannot drift apart. Each limit gets a row exactly at it and a row one beyond.
    const auto row = [](const char* name, const TRuleDrafts& drafts, const QString& refusal) {
        QTest::newRow(name) << RuleTransfer::ToJson(drafts) << refusal << CountRules(drafts);
    };
    row("10000 rules", Many(10000), {});
    row("10001 rules", Many(10001), many);
    row("64 levels", Chain(64), {});
    row("65 levels", Chain(65), deep);
    row("pattern of 65536 bytes", LongPattern(QByteArray(65536, 'a')), {});
    row("pattern of 65537 bytes", LongPattern(QByteArray(65537, 'a')), longer);
    // Bytes in the file's code page, not characters: two bytes each in UTF-8.
    row("pattern of 32768 two-byte characters", LongPattern(QByteArray("\xC3\xA9").repeated(32768)), {});
    // 32768 characters of two bytes are 65536 bytes, exactly the limit; the added letter makes
    // 65537. A limit counted in characters would let both through.
    row("pattern of 32768 two-byte characters and one more byte",
        LongPattern(QByteArray("\xC3\xA9").repeated(32768) + 'a'), longer);
    // A long pattern deep in the tree is found as well.
    TRuleDrafts nested = Chain(3);
    // Replaces the chain's third rule, so the long pattern is at level 3 and its child at level 4,
    // far from the depth limit.
    nested[0].Children[0].Children = LongPattern(QByteArray(65537, 'a'));
    row("long pattern at the third level", nested, longer);
}

void TRulesStoreTest::importLimits()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, refusal);
    QFETCH(int, rules);
    TConfigFile config;
    // One rule is there beforehand, which shows whether an import adds to the tree or replaces it,
    // and whether a refused one leaves it alone.
    config.WriteIni("[Rules]\nCount=1\n0\\Pattern=x\n");
    TestSupport::TOpenForm open;
    TRulesForm& form = *Ui(*open.Form).RulesForm;
    // Taken after the form has opened, so anything written during opening is not mistaken for a
    // change made by the import.
    const QByteArray storedBefore = config.Ini();
    QCOMPARE(Shape(StoredRules()), QStringLiteral("x"));
    TestSupport::TFiles files;
    const QString path = files.Write(QStringLiteral("rules.json"), json);

    TestSupport::TDialogCatcher catcher;
    QSignalSpy finished(&form, &TRulesForm::ImportFinished);
    // True means no more than that the import has started; files that are refused give true as
    // well. The outcome arrives later as the first argument of ImportFinished.
    QVERIFY(form.ImportRulesFrom(path));
    // wait() looks for a signal emitted after it is called, so this relies on the import finishing
    // from the event loop and not inside ImportRulesFrom.
    QVERIFY(finished.wait(30000));
    const bool imported = finished.first().first().toBool();
    if (refusal.isEmpty()) {
        QVERIFY(imported);
        // Imported rules are added to those already present; the 1 is the rule "x".
        QCOMPARE(CountRules(RuleTransfer::DraftsOf(form.Model->Tree())), 1 + rules);
        QCOMPARE(catcher.Seen.size(), 0);
        return;
    }
    QVERIFY(!imported);
    // A refusal is all or nothing: no part of the file reaches the tree, and the settings stay the
    // same byte for byte.
    QCOMPARE(Shape(RuleTransfer::DraftsOf(form.Model->Tree())), QStringLiteral("x"));
    QCOMPARE(config.Ini(), storedBefore);
    QCOMPARE(catcher.Seen.size(), 1);
    QCOMPARE(catcher.Seen.first().Text, QStringLiteral("The rules could not be imported."));
    QCOMPARE(catcher.Seen.first().Informative,
             QDir::toNativeSeparators(path) + QStringLiteral(": ") + refusal);
}

void TRulesStoreTest::storedGroupBeyondTheLimits_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("rules");
    QTest::addColumn<QString>("topLevel"); // patterns longer than 8 bytes as their size

    // "a" with `children` children, then "b".
    const auto wide = [](int children) {
        QByteArray ini = "[Rules]\nCount=2\n0\\Pattern=a\n1\\Pattern=b\n0\\Children\\Count=" +
                         QByteArray::number(children) + "\n";
        for (int i = 0; i < children; ++i)
            ini += "0\\Children\\" + QByteArray::number(i) + "\\Pattern=c\n";
        return ini;
    };
    // A pattern of `bytes` bytes with a child, then "b".
    const auto longPattern = [](int bytes) {
        return "[Rules]\nCount=2\n0\\Pattern=" + QByteArray(bytes, 'x') +
               "\n0\\Children\\0\\Pattern=c\n1\\Pattern=b\n";
    };
    // wide(n) holds n + 2 rules, so 9998 children come exactly to the limit. With 9999, "a" and
    // its children already make 10000 and leave no room for "b".
    QTest::newRow("10000 rules") << wide(9998) << 10000 << "a b";
    // The first ones in tree order are kept: "b" comes after all of "a"'s children.
    QTest::newRow("10001 rules") << wide(9999) << 10000 << "a";
    // Three rules load here: the long pattern, its child and "b". One byte more in the next row
    // drops the first two, and "b" loads although it comes later in the file.
    QTest::newRow("pattern of 65536 bytes") << longPattern(65536) << 3 << "65536 b";
    QTest::newRow("pattern of 65537 bytes goes with its children") << longPattern(65537) << 1 << "b";
}

void TRulesStoreTest::storedGroupBeyondTheLimits()
{
    QFETCH(QByteArray, ini);
    QFETCH(int, rules);
    QFETCH(QString, topLevel);
    TConfigFile config;
    config.WriteIni(ini);
    TMainForm form;
    // A group this large is compiled before it goes into the tree.
    QTRY_VERIFY_WITH_TIMEOUT(!Ui(form).RulesForm->Loading(), 30000);
    const TRuleDrafts drafts = RuleTransfer::DraftsOf(form.RuleTree());
    QCOMPARE(CountRules(drafts), rules);
    // Long patterns are replaced by their size, which keeps the expected values and any failure
    // message readable.
    QStringList patterns;
    for (const TRuleDraft& draft : drafts)
        patterns.append(draft.Rule.Pattern.size() > 8 ? QString::number(draft.Rule.Pattern.size())
                                                      : QString::fromUtf8(draft.Rule.Pattern));
    QCOMPARE(patterns.join(u' '), topLevel);
}

void TRulesStoreTest::largeGroupColoursOnceCompiled()
{
    TConfigFile config;
    config.WriteIni(LargeGroup());
    TestSupport::TOpenForm open;
    TRulesForm& rules = *Ui(*open.Form).RulesForm;
    // Checked before the event loop gets to run, so loading is still under way. The tree stays
    // empty until then instead of filling up bit by bit.
    QVERIFY(rules.Loading());
    QVERIFY(open.Form->RuleTree().IsEmpty());
    // An edit now would be saved over the stored group.
    rules.RulesPopupPopup();
    QVERIFY(!rules.NewRuleItem->isEnabled());
    QVERIFY(!rules.ImportRulesItem->isEnabled());
    // The text matches "^first", but that rule is not in the tree yet. Having the row here
    // uncoloured first is what makes the later red proof of recolouring.
    open.Feed("first line\n");
    QCOMPARE(open.Buffer().Line(0).Color, Colors::clNone);

    QTRY_VERIFY_WITH_TIMEOUT(!rules.Loading(), 30000);
    QCOMPARE(CountRules(RuleTransfer::DraftsOf(open.Form->RuleTree())), 3000);
    // The rows shown meanwhile are coloured again in the background.
    QTRY_COMPARE_WITH_TIMEOUT(open.Buffer().Line(0).Color, Colors::clRed, 30000);
    // The items are enabled again by the end of loading itself; the popup has not been opened a
    // second time.
    QVERIFY(rules.NewRuleItem->isEnabled());
    QVERIFY(rules.ImportProgress->isHidden());
}

void TRulesStoreTest::closingWhileALargeGroupLoadsKeepsIt()
{
    TConfigFile config;
    config.WriteIni(LargeGroup());
    const QByteArray before = Fields(StoredRules());
    {
        TestSupport::TOpenForm open;
        // The tree is still empty when the form is destroyed at the end of this block. Saving it
        // at that point would replace the 3000 stored rules with none.
        QVERIFY(Ui(*open.Form).RulesForm->Loading());
    }
    QCOMPARE(Fields(StoredRules()), before);
}

// Function bodies may follow this, since main needs no more than the class declaration. The moc
// file has to be included here because Q_OBJECT is used in a source file and not in a header.
QTEST_MAIN(TRulesStoreTest)
#include "tst_rulesstore.moc"

namespace {

// A tree whose rules take every combination of the two actions, on two levels.
TRuleDrafts WithActions()
{
    TRuleDrafts drafts(2);
    drafts[0].Rule = TColoringRule("alerting", Colors::clRed);
    drafts[0].Rule.Alert = true;
    drafts[0].Children.resize(2);
    drafts[0].Children[0].Rule = TColoringRule("hiding", Colors::clNone, true);
    drafts[0].Children[0].Rule.Hide = true;
    drafts[0].Children[1].Rule = TColoringRule("both", Colors::clYellow);
    drafts[0].Children[1].Rule.Alert = true;
    drafts[0].Children[1].Rule.Hide = true;
    drafts[1].Rule = TColoringRule("colour only", Colors::clBlue);
    return drafts;
}

// Each rule's actions in tree order, as "AH" letters ("-" for none).
QString Actions(const TRuleDrafts& drafts)
{
    // Two letters for each rule and no separators, parent before children. WithActions() gives
    // "A-", "-H", "AH" and "--", joined to "A--HAH--".
    QString text;
    for (const TRuleDraft& draft : drafts) {
        text += draft.Rule.Alert ? u'A' : u'-';
        text += draft.Rule.Hide ? u'H' : u'-';
        text += Actions(draft.Children);
    }
    return text;
}

} // namespace

void TRulesStoreTest::actionsRoundTrip()
{
    TConfigFile config;
    const TRuleDrafts drafts = WithActions();
    {
        // The block ends the writing store before anything is read back, so the checks see what it
        // left behind.
        TSettingsStore store;
        store.SetRoot(TestSupport::SettingsRoot);
        RuleStorage::Write(store, RuleStorage::Group, drafts);
    }
    QCOMPARE(config.Stored(QStringLiteral("Rules/0/Alert")).toString(), QStringLiteral("TRUE"));
    // A flag that is off is written as FALSE and not left out, so a missing key is a case of its
    // own.
    QCOMPARE(config.Stored(QStringLiteral("Rules/0/Hide")).toString(), QStringLiteral("FALSE"));
    QCOMPARE(config.Stored(QStringLiteral("Rules/0/Children/0/Hide")).toString(), QStringLiteral("TRUE"));
    QCOMPARE(Actions(StoredRules()), QStringLiteral("A--HAH--"));
    QCOMPARE(Fields(StoredRules()), Fields(drafts));

    const QByteArray json = RuleTransfer::ToJson(drafts);
    // The search text includes the space after the colon, so it depends on the layout that ToJson
    // writes.
    QVERIFY(json.contains("\"alert\": true"));
    QVERIFY(json.contains("\"hide\": true"));
    QString error;
    const std::optional<TRuleDrafts> back = RuleTransfer::FromJson(json, error);
    QVERIFY2(back.has_value(), qPrintable(error));
    QCOMPARE(Actions(*back), QStringLiteral("A--HAH--"));
}

void TRulesStoreTest::dialogActionsReachTheStore()
{
    TConfigFile config;
    TestSupport::TOpenForm open;
    TRulesForm& rules = *Ui(*open.Form).RulesForm;
    // Checks or clears both actions, after making sure the dialog showed `shown`.
    const auto answerWith = [](bool shown, bool checked) {
        return [shown, checked](QWidget* modal) {
            auto* dialog = qobject_cast<TRulePropertiesForm*>(modal);
            if (dialog == nullptr) return modal->close(), void();
            // Cancelling leaves the store as it was, so a wrong starting state shows up in the
            // test body: the comparison after the dialog finds the old value. The test macros
            // would merely return from this lambda.
            if (dialog->AlertCheckbox->isChecked() != shown || dialog->HideLineCheckbox->isChecked() != shown)
                return dialog->CancelButton->click(), void();
            dialog->RegexEdit->setText(QStringLiteral("act"));
            dialog->AlertCheckbox->setChecked(checked);
            dialog->HideLineCheckbox->setChecked(checked);
            dialog->OkButton->click();
        };
    };
    {
        TModalAnswer answer(answerWith(false, true));
        rules.NewRuleItemClick();
        QVERIFY(answer.Answered);
    }
    QCOMPARE(Actions(StoredRules()), QStringLiteral("AH"));
    // Editing works on the selected rule, so the new one is selected before the dialog opens
    // again.
    rules.RulesList->setCurrentIndex(rules.Model->index(0, 0));
    {
        // Expecting both boxes checked here shows that the dialog reads the rule's own flags; a
        // dialog that always started cleared would be cancelled.
        TModalAnswer answer(answerWith(true, false));
        rules.EditRuleItemClick();
        QVERIFY(answer.Answered);
    }
    QCOMPARE(Actions(StoredRules()), QStringLiteral("--"));
}

void TRulesStoreTest::filesWithoutActionsLoadColourOnly()
{
    // Written before rules had actions: neither key anywhere.
    TConfigFile config;
    config.WriteIni("[Rules]\nCount=1\n0\\Pattern=a\n0\\Color=clRed\n0\\Inverse=TRUE\n"
                    "0\\Children\\Count=1\n0\\Children\\0\\Pattern=b\n");
    TMainForm form;
    const TRuleDrafts loaded = RuleTransfer::DraftsOf(form.RuleTree());
    QCOMPARE(Shape(loaded), QStringLiteral("a(b)"));
    QCOMPARE(Actions(loaded), QStringLiteral("----"));
    QCOMPARE(loaded[0].Rule.Color, Colors::clRed);

    // An export from then: the same without "alert" and "hide" (the keys come in name order,
    // so neither is the last of its object).
    QByteArray json = RuleTransfer::ToJson(WithActions());
    // The expression takes the white space before each key and the comma after its value, which
    // leaves every object valid JSON.
    json = QString::fromUtf8(json)
               .remove(QRegularExpression(QStringLiteral("\\s*\"(alert|hide)\": (true|false),")))
               .toUtf8();
    // Guards the test itself: had the expression matched nothing, the file would still carry the
    // actions and the case would go untested.
    QVERIFY(!json.contains("\"alert\"") && !json.contains("\"hide\""));
    QString error;
    const std::optional<TRuleDrafts> old = RuleTransfer::FromJson(json, error);
    QVERIFY2(old.has_value(), qPrintable(error));
    QCOMPARE(Shape(*old), QStringLiteral("alerting(hiding both) colour only"));
    QCOMPARE(Actions(*old), QStringLiteral("--------"));
}

namespace {

// Whole-line and span rules on two levels: "S" for a rule that colours only what it matched.
TRuleDrafts WithSpans()
{
    TRuleDrafts drafts(2);
    drafts[0].Rule = TColoringRule("error", Colors::clRed);
    drafts[0].Children.resize(2);
    // The span rules differ on purpose: this one has a capture group, the next is inverse and also
    // hides, and the last stands at the top level. The flag has to survive beside each of these.
    drafts[0].Children[0].Rule = TColoringRule("disk (sd\\w+)", Colors::clYellow);
    drafts[0].Children[0].Rule.Span = true;
    drafts[0].Children[1].Rule = TColoringRule("debug", Colors::clBlue, true);
    drafts[0].Children[1].Rule.Span = true;
    drafts[0].Children[1].Rule.Hide = true;
    drafts[1].Rule = TColoringRule("\\d+", Colors::clLime);
    drafts[1].Rule.Span = true;
    return drafts;
}

// Each rule in tree order: "S" colours what it matched, "-" the whole line.
QString Spans(const TRuleDrafts& drafts)
{
    // One letter for each rule, parent before children and without brackets, so the text does not
    // show the levels. WithSpans() gives "-SSS".
    QString text;
    for (const TRuleDraft& draft : drafts)
        text += (draft.Rule.Span ? u'S' : u'-') + Spans(draft.Children);
    return text;
}

} // namespace

void TRulesStoreTest::spanRoundTrip()
{
    TConfigFile config;
    const TRuleDrafts drafts = WithSpans();
    {
        TSettingsStore store;
        store.SetRoot(TestSupport::SettingsRoot);
        RuleStorage::Write(store, RuleStorage::Group, drafts);
    }
    QCOMPARE(config.Stored(QStringLiteral("Rules/0/Span")).toString(), QStringLiteral("FALSE"));
    QCOMPARE(config.Stored(QStringLiteral("Rules/0/Children/0/Span")).toString(), QStringLiteral("TRUE"));
    QCOMPARE(config.Stored(QStringLiteral("Rules/1/Span")).toString(), QStringLiteral("TRUE"));
    QCOMPARE(Spans(StoredRules()), QStringLiteral("-SSS"));
    QCOMPARE(Fields(StoredRules()), Fields(drafts));
    // And a restart loads them into the window's tree.
    {
        TMainForm form;
        QCOMPARE(Spans(RuleTransfer::DraftsOf(form.RuleTree())), QStringLiteral("-SSS"));
    }

    // Exported to a file and imported from it.
    const QByteArray json = RuleTransfer::ToJson(drafts);
    QVERIFY(json.contains("\"span\": true"));
    QVERIFY(json.contains("\"span\": false"));
    TestSupport::TFiles files;
    const QString path = files.Write(QStringLiteral("rules.json"), json);
    QString error;
    // Goes through a real file, whereas the test of the actions hands the JSON text straight to
    // FromJson.
    const std::optional<TRuleDrafts> back = RuleTransfer::ReadFile(path, error);
    QVERIFY2(back.has_value(), qPrintable(error));
    QCOMPARE(Spans(*back), QStringLiteral("-SSS"));
    QCOMPARE(Fields(*back), Fields(drafts));
}

void TRulesStoreTest::dialogSpanChoiceReachesTheStore()
{
    TConfigFile config;
    TestSupport::TOpenForm open;
    TRulesForm& rules = *Ui(*open.Form).RulesForm;
    // Makes sure the dialog showed `shown`, then chooses `chosen`.
    const auto answerWith = [](bool shown, bool chosen) {
        return [shown, chosen](QWidget* modal) {
            auto* dialog = qobject_cast<TRulePropertiesForm*>(modal);
            if (dialog == nullptr) return modal->close(), void();
            // As with the actions, a dialog that opens in the wrong state is cancelled, and the
            // stored value then gives it away.
            if (dialog->MatchedTextOnly() != shown) return dialog->CancelButton->click(), void();
            dialog->RegexEdit->setText(QStringLiteral("span"));
            (chosen ? dialog->ColorMatchedTextOnlyButton : dialog->ColorWholeLineButton)->click();
            dialog->OkButton->click();
        };
    };
    {
        TModalAnswer answer(answerWith(false, true));
        rules.NewRuleItemClick();
        QVERIFY(answer.Answered);
    }
    QCOMPARE(Spans(StoredRules()), QStringLiteral("S"));
    rules.RulesList->setCurrentIndex(rules.Model->index(0, 0));
    // The order matters: the new rule is stored as "S", so the first edit expects that and chooses
    // the whole line, and the second goes back. Each round expects the dialog to show what the
    // round before stored.
    for (const bool chosen : {false, true}) {
        TModalAnswer answer(answerWith(!chosen, chosen));
        rules.EditRuleItemClick();
        QVERIFY(answer.Answered);
        QCOMPARE(Spans(StoredRules()), chosen ? QStringLiteral("S") : QStringLiteral("-"));
    }
}

void TRulesStoreTest::filesWithoutSpanColourWholeLines()
{
    // Written before a rule could colour only what it matched: no Span key anywhere.
    TConfigFile config;
    config.WriteIni("[Rules]\nCount=1\n0\\Pattern=a\n0\\Color=clRed\n0\\Alert=TRUE\n0\\Hide=FALSE\n"
                    "0\\Children\\Count=1\n0\\Children\\0\\Pattern=b\n");
    {
        TMainForm form;
        const TRuleDrafts loaded = RuleTransfer::DraftsOf(form.RuleTree());
        QCOMPARE(Shape(loaded), QStringLiteral("a(b)"));
        QCOMPARE(Spans(loaded), QStringLiteral("--"));
        QVERIFY(loaded[0].Rule.Alert);
    }

    // An export from then: the same without "span" (the last key of its object).
    QByteArray json = RuleTransfer::ToJson(WithSpans());
    // The comma before the key goes with it here, because the last member has none after it.
    // Taking the one after, as for the actions, would match nothing.
    json = QString::fromUtf8(json)
               .remove(QRegularExpression(QStringLiteral(",\\s*\"span\": (true|false)")))
               .toUtf8();
    QVERIFY(!json.contains("\"span\""));
    QString error;
    const std::optional<TRuleDrafts> old = RuleTransfer::FromJson(json, error);
    QVERIFY2(old.has_value(), qPrintable(error));
    QCOMPARE(Shape(*old), QStringLiteral("error(disk (sd\\w+) debug) \\d+"));
    QCOMPARE(Spans(*old), QStringLiteral("----"));
    // Leaving out "span" must not disturb the flags beside it: this rule still hides.
    QVERIFY((*old)[0].Children[1].Rule.Hide);
}

void TRulesStoreTest::flagsThatAreNotBooleanAreRefused_data()
{
    QTest::addColumn<QByteArray>("rules");
    QTest::addColumn<QString>("place");
    // Valid in every flag, so the fault can lie in the other rule alone. It stands before the bad
    // rule in one layout and after it in the other, which shows that the reported place is really
    // worked out.
    const QByteArray good = R"({"pattern":"ok","alert":true,"hide":false,"span":true})";
    // Each wrong value in the second rule at the top, then in the first child of the first.
    for (const char* key : {"alert", "hide", "span", "inverse", "enabled"})
        for (const char* value : {R"("true")", "1", "[]", "null"}) {
            // For "alert" and 1 this gives {"pattern":"p","alert":1}. The number 1 and the quoted
            // "true" are among the values because a lenient reader might accept them as true.
            const QByteArray bad = QByteArray(R"({"pattern":"p",")") + key + "\":" + value + "}";
            // Five keys, four values and two places make 40 rows. Places count from 1, with a dot
            // for each level down: "2" is the second top-level rule, "1.1" the first child of the
            // first. The row name must start with the key, since the test reads it from there.
            QTest::addRow("%s %s at the top", key, value)
                << "[" + good + "," + bad + "]" << QStringLiteral("2");
            QTest::addRow("%s %s in a child", key, value)
                << R"([{"pattern":"parent","children":[)" + bad + "]}," + good + "]" << QStringLiteral("1.1");
        }
}

void TRulesStoreTest::flagsThatAreNotBooleanAreRefused()
{
    QFETCH(QByteArray, rules);
    QFETCH(QString, place);
    TestSupport::TFiles files;
    // Wraps the row's array in the header of a rules file, so that reading gets as far as the
    // rules.
    const QString path = files.Write(QStringLiteral("rules.json"),
                                     R"({"format":"orvelle-rules","version":1,"rules":)" + rules + "}");
    QString error;
    QVERIFY(!RuleTransfer::ReadFile(path, error).has_value());
    // The key has no column of its own; it is the first word of the row's name, so "hide null in a
    // child" gives "hide".
    const QString key = QString::fromLatin1(QTest::currentDataTag()).section(u' ', 0, 0);
    // The colon belongs to the check: without it, "rule 2" would also be found in a message about
    // rule 2.1 or rule 20. The key is looked for in its quotes, so the same word elsewhere in the
    // message does not count.
    QVERIFY2(error.contains(QStringLiteral("rule %1:").arg(place)) && error.contains(u'"' + key + u'"'),
             qPrintable(error));
}
