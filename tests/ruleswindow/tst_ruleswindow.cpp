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
#include "session/FollowSession.h"
#include "ui/ColorConvert.h"
#include "ui/FormPlacement.h"
#include "ui/LogView.h"
#include "ui/RulePropertiesForm.h"
#include "ui/RulesForm.h"
#include "ui/RulesList.h"

#include <QAction>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDrag>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>

using namespace RuleTreeText;
using TestSupport::TModalAnswer;
using TestSupport::TOpenForm;

namespace {

// The rules window over a tree of its own, shown and active so that its keys work.
struct TWindow
{
    explicit TWindow(const QString& shape)
    {
        Parse(Tree, shape);
        Form = std::make_unique<TRulesForm>(Tree, nullptr);
        Form->show();
        Form->activateWindow();
        if (!QTest::qWaitForWindowActive(Form.get())) qWarning("the rules window did not become active");
        Form->RulesList->setFocus();
    }
    TRuleNode* Node(const QString& pattern) { return Find(Tree, pattern.toLatin1()); }
    QModelIndex Index(const QString& pattern) { return Form->Model->IndexOf(Node(pattern)); }
    void Select(const QString& pattern)
    {
        if (pattern.isEmpty())
            Form->RulesList->selectionModel()->clear();
        else
            Form->RulesList->setCurrentIndex(Index(pattern));
    }
    QString Shape() const { return Dump(Tree.First()); }
    QString Selected() const
    {
        const TRuleNode* node = Form->SelectedRule();
        return node != nullptr ? QString::fromLatin1(node->Rule().Pattern) : QString();
    }
    QPoint Center(const QString& pattern) { return Form->RulesList->visualRect(Index(pattern)).center(); }

    TRuleTree Tree;
    std::unique_ptr<TRulesForm> Form;
};

enum class TTrigger
{
    Menu, // the popup item's handler
    Key,  // the item's shortcut, typed into the tree
    DoubleClick,
    Enter
};

// A rule row as the list's delegate draws it, on white.
QImage DrawRow(TRulesForm& form, const QModelIndex& index, bool selected)
{
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 240, TRulesList::RowHeight);
    option.font = form.RulesList->font();
    option.palette = form.RulesList->palette();
    option.widget = form.RulesList;
    option.state = QStyle::State_Enabled | (selected ? QStyle::State_Selected : QStyle::State_None);
    option.showDecorationSelected = true;
    QImage image(option.rect.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    form.RulesList->itemDelegate()->paint(&painter, option, index);
    return image;
}

// A right click as the platform delivers it: the press, then the context menu request.
void RightClick(QAbstractItemView* view, const QPoint& pos)
{
    QTest::mousePress(view->viewport(), Qt::RightButton, {}, pos);
    QContextMenuEvent request(QContextMenuEvent::Mouse, pos, view->viewport()->mapToGlobal(pos));
    QApplication::sendEvent(view->viewport(), &request);
    QTest::mouseRelease(view->viewport(), Qt::RightButton, {}, pos);
}

// Counts the events of some types an object receives.
class TEventCounter final : public QObject
{
public:
    TEventCounter(QObject* watched, std::initializer_list<QEvent::Type> types) : FTypes(types)
    {
        watched->installEventFilter(this);
    }

    int Count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (FTypes.contains(event->type())) ++Count;
        return false;
    }

private:
    QList<QEvent::Type> FTypes;
};

// Imports through the window and waits for the outcome.
bool Import(TRulesForm& form, const QString& path)
{
    QSignalSpy finished(&form, &TRulesForm::ImportFinished);
    if (!form.ImportRulesFrom(path)) return false;
    if (!finished.wait(30000)) qFatal("the import did not end");
    return finished.first().first().toBool();
}

// A file at the bounds: a chain 64 deep, a pattern of 64 KiB, and short rules up to 10,000.
QByteArray FileAtTheBounds()
{
    TRuleDrafts drafts(1);
    TRuleDraft* deepest = &drafts.back();
    for (int depth = 1; depth < RuleTransfer::MaxDepth; ++depth)
        deepest = &deepest->Children.emplace_back();
    deepest->Rule.Pattern = "deepest";
    drafts.push_back({TColoringRule(QByteArray(RuleTransfer::MaxPatternBytes, 'l'), Colors::clRed), {}});
    for (int i = RuleTransfer::Count(drafts); i < RuleTransfer::MaxRules; ++i)
        drafts.push_back({TColoringRule("rule " + QByteArray::number(i), Colors::clBlue), {}});
    return RuleTransfer::ToJson(drafts);
}

// Rules that take the worker seconds to compile, so that an import is still running when a
// test stops it.
QByteArray SlowFile()
{
    TRuleDrafts drafts;
    for (int i = 0; i < 2000; ++i) {
        QByteArray pattern = "(?:";
        for (int word = 0; pattern.size() < 4000; ++word)
            pattern += 'w' + QByteArray::number(i) + 'x' + QByteArray::number(word) + '|';
        drafts.push_back({TColoringRule(pattern + "end)", Colors::clRed), {}});
    }
    return RuleTransfer::ToJson(drafts);
}

// The rules the settings file holds now, read by a store of its own.
QByteArray StoredRules()
{
    TSettingsStore store;
    store.SetRoot(TestSupport::SettingsRoot);
    return RuleTransfer::ToJson(RuleStorage::Read(store, RuleStorage::Group));
}

std::set<QRgb> ColorsIn(const QImage& image, const QRect& area)
{
    std::set<QRgb> colors;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            colors.insert(image.pixel(x, y));
    return colors;
}

// The main window with the rules window shown over its middle, active, its tree painted in
// a colour no dialog has, so that a look at the screen tells which window is above.
struct TStack
{
    static constexpr QRgb Marker = 0xFF13A77E; // in none of the palettes

    TOpenForm Open;
    TMainForm& Form;
    TRulesForm* Rules;

    TStack() : Form(*Open.Form)
    {
        Form.setGeometry(100, 80, 700, 480);
        Open.Show();
        Ui(Form).ColoringRulesItem->trigger();
        Rules = Ui(Form).RulesForm;
        QRect place(0, 0, 220, 260);
        place.moveCenter(Form.geometry().center());
        Rules->setGeometry(place);
        QPalette colors = Rules->RulesList->palette();
        colors.setColor(QPalette::Base, QColor::fromRgb(Marker));
        Rules->RulesList->setPalette(colors);
        Activate();
    }

    // A tool window shares its owner's activation (isActiveWindow()), so the application's
    // active window is what tells.
    bool RulesActive() const { return QApplication::activeWindow() == Rules; }

    void Activate() const
    {
        Rules->activateWindow();
        if (!QTest::qWaitFor([this] { return RulesActive(); }, 5000))
            qWarning("the rules window is not active");
        Rules->RulesList->setFocus();
    }

    // Only a real window system has a screen to look at.
    static bool OnScreen() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

    // The rules window's tree on the screen, less a margin.
    QRect Tree() const
    {
        const QWidget* viewport = Rules->RulesList->viewport();
        return QRect(viewport->mapToGlobal(QPoint(0, 0)), viewport->size()).adjusted(3, 3, -3, -3);
    }

    // Whether some of `area` (on the screen) shows the rules window's tree. The tree is painted
    // again first: a window just raised shows what was there until it has painted, and the
    // window system clips the painting to what is not covered.
    bool ShowsTree(const QRect& area) const
    {
        Rules->RulesList->viewport()->repaint();
        const QImage shot = QGuiApplication::primaryScreen()
                                ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                                .toImage();
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if ((shot.pixel(x, y) | 0xFF000000) == Marker) return true;
        return false;
    }

    bool RulesOnTop() const { return Rules->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint); }
};

enum class TDialog
{
    NewRule,
    DeleteRule,
    ClearAll,
    Export,
    Import,
    MainWindowFont
};

} // namespace

Q_DECLARE_METATYPE(TTrigger)
Q_DECLARE_METATYPE(TDialog)

class TRulesWindowTest final : public QObject
{
    Q_OBJECT

private:
    TDeliveryLock FLock;
    TestSupport::TConfigPerTest FConfig;

private Q_SLOTS:
    // Main windows start from an empty settings store of their own.
    void init() { FConfig.Begin(); }
    void cleanup() { FConfig.End(); }

    void newRule_data();
    void newRule();
    void editRule_data();
    void editRule();
    void menuStates_data();
    void menuStates();
    void rightClickSelectsAndOpensThePopup();
    void deleteAndClear_data();
    void deleteAndClear();
    void dragAndDrop_data();
    void dragAndDrop();
    void drawing_data();
    void drawing();
    void focusedRuleWithoutSelectionIsReadable();
    void disablingRepaintsButKeepsLineColours();
    void ownCloseHidesAndUnchecksColoringRules();
    void exportImportRoundTrip();
    void unreadableFilesImportNothing_data();
    void unreadableFilesImportNothing();
    void longPatternsShowTheirStart_data();
    void longPatternsShowTheirStart();
    void importShowsProgressThenFillsTheTree();
    void stoppedImportLeavesTreeAndStoreAsTheyWere_data();
    void stoppedImportLeavesTreeAndStoreAsTheyWere();
    void closingTheProgramDuringAnImport();
    void dialogsStayAboveTheRulesWindow_data();
    void dialogsStayAboveTheRulesWindow();
    void alwaysOnTopChangesWindowsInPlace();
    void staysAboveTheActivatedMainWindow();
    void ruleDialogGivesTheFocusBack_data();
    void ruleDialogGivesTheFocusBack();
    void openingGivesItTheKeys();
    void opensBesideTheMainWindow_data();
    void opensBesideTheMainWindow();
    void signsSayWhatARuleDoes_data();
    void signsSayWhatARuleDoes();
    void wholeLineChangesRecolourTheRowsInSight();
};

void TRulesWindowTest::newRule_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<TTrigger>("trigger");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no selection: last top-level rule") << "a(b) c"
                                                       << "" << TTrigger::Menu << true << "a(b) c new";
    QTest::newRow("child selected: last child of its parent")
        << "a(b c) d"
        << "b" << TTrigger::Key << true << "a(b c new) d";
    QTest::newRow("top-level rule selected") << "a(b) c"
                                             << "a" << TTrigger::Menu << true << "a(b) c new";
    QTest::newRow("empty tree, Ctrl+N") << ""
                                        << "" << TTrigger::Key << true << "new";
    QTest::newRow("cancelled") << "a(b) c"
                               << "b" << TTrigger::Menu << false << "a(b) c";
}

void TRulesWindowTest::newRule()
{
    QFETCH(QString, shape);
    QFETCH(QString, selected);
    QFETCH(TTrigger, trigger);
    QFETCH(bool, accept);
    QFETCH(QString, expected);

    TWindow w(shape);
    w.Select(selected);
    QSignalSpy changed(w.Form.get(), &TRulesForm::RulesChanged);
    TColor offered = 0;
    QString offeredText = QStringLiteral("unset");
    QWidget* owner = nullptr;
    TModalAnswer answer([&](QWidget* modal) {
        auto* dialog = qobject_cast<TRulePropertiesForm*>(modal);
        if (dialog == nullptr) return modal->close(), void();
        owner = dialog->parentWidget();
        offered = dialog->RuleColor();
        offeredText = dialog->RegexEdit->text();
        if (!accept) return dialog->reject();
        dialog->RegexEdit->setText(QStringLiteral("new"));
        dialog->InverseCheckbox->setChecked(true);
        dialog->SetRuleColor(Colors::clLime);
        dialog->OkButton->click();
    });
    if (trigger == TTrigger::Key)
        QTest::keyClick(w.Form->RulesList, Qt::Key_N, Qt::ControlModifier);
    else
        w.Form->NewRuleItemClick();

    QVERIFY(answer.Answered);
    QCOMPARE(owner, w.Form.get());
    QCOMPARE(offered, Colors::clNone);
    QCOMPARE(offeredText, QString());
    QCOMPARE(w.Shape(), expected);
    QCOMPARE(w.Selected(), selected); // the new rule is not selected
    QCOMPARE(changed.size(), accept ? 1 : 0);
    if (accept) {
        const TColoringRule& rule = w.Node(QStringLiteral("new"))->Rule();
        QVERIFY(rule.Enabled);
        QVERIFY(rule.Inverse);
        QCOMPARE(rule.Color, Colors::clLime);
        QVERIFY(w.Form->RulesList->visualRect(w.Index(QStringLiteral("new"))).isValid()); // shown
    }
}

void TRulesWindowTest::editRule_data()
{
    QTest::addColumn<TTrigger>("trigger");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<bool>("accept");

    QTest::newRow("double click") << TTrigger::DoubleClick << "b" << true;
    QTest::newRow("Enter") << TTrigger::Enter << "b" << true;
    QTest::newRow("F2") << TTrigger::Key << "b" << true;
    QTest::newRow("cancelled") << TTrigger::Menu << "b" << false;
    QTest::newRow("no selection: nothing") << TTrigger::Menu << "" << false;
}

void TRulesWindowTest::editRule()
{
    QFETCH(TTrigger, trigger);
    QFETCH(QString, selected);
    QFETCH(bool, accept);

    TWindow w(QStringLiteral("a(b(c)) d"));
    TColoringRule& b = w.Node(QStringLiteral("b"))->Rule();
    b.Color = Colors::clYellow;
    b.Enabled = false;
    w.Select(selected);
    QSignalSpy changed(w.Form.get(), &TRulesForm::RulesChanged);
    QString shownPattern;
    TColor shownColor = 0;
    bool shownInverse = true;
    TModalAnswer answer([&](QWidget* modal) {
        auto* dialog = qobject_cast<TRulePropertiesForm*>(modal);
        if (dialog == nullptr) return modal->close(), void();
        shownPattern = dialog->RegexEdit->text();
        shownColor = dialog->RuleColor();
        shownInverse = dialog->InverseCheckbox->isChecked();
        if (!accept) return dialog->reject();
        dialog->RegexEdit->setText(QStringLiteral("b2"));
        dialog->InverseCheckbox->setChecked(true);
        dialog->SetRuleColor(Colors::clBlue);
        dialog->OkButton->click();
    });
    switch (trigger) {
    case TTrigger::DoubleClick:
        QTest::mouseDClick(w.Form->RulesList->viewport(), Qt::LeftButton, {}, w.Center(QStringLiteral("b")));
        break;
    case TTrigger::Enter:
        QTest::keyClick(w.Form->RulesList, Qt::Key_Return);
        break;
    case TTrigger::Key:
        QTest::keyClick(w.Form->RulesList, Qt::Key_F2);
        break;
    case TTrigger::Menu:
        w.Form->EditRuleItemClick();
        break;
    }
    if (!selected.isEmpty()) QTRY_VERIFY_WITH_TIMEOUT(answer.Answered, 5000);
    QCOMPARE(answer.Answered, !selected.isEmpty());
    if (selected.isEmpty()) {
        QCOMPARE(changed.size(), 0);
        return;
    }
    QCOMPARE(shownPattern, QStringLiteral("b"));
    QCOMPARE(shownColor, Colors::clYellow);
    QCOMPARE(shownInverse, false);
    QCOMPARE(w.Shape(), accept ? QStringLiteral("a(b2(c)) d") : QStringLiteral("a(b(c)) d"));
    QCOMPARE(b.Pattern, accept ? QByteArray("b2") : QByteArray("b"));
    QCOMPARE(b.Color, accept ? Colors::clBlue : Colors::clYellow);
    QCOMPARE(b.Inverse, accept);
    QVERIFY(!b.Enabled); // left as it was
    QCOMPARE(changed.size(), accept ? 1 : 0);
    // A double click never collapses a rule.
    QVERIFY(w.Form->RulesList->isExpanded(w.Form->Model->IndexOf(w.Tree.First()->FirstChild())));
}

void TRulesWindowTest::menuStates_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("disabled");
    QTest::addColumn<bool>("menuKey"); // else Shift+F10
    QTest::addColumn<bool>("rules");   // Clear All Rules, Reapply To Buffer
    QTest::addColumn<bool>("one");     // Edit Rule, This Rule, Delete Rule; Enabled visible
    QTest::addColumn<bool>("checked");

    QTest::newRow("empty tree") << ""
                                << ""
                                << "" << true << false << false << false;
    QTest::newRow("rules, none selected") << "a(b) c"
                                          << ""
                                          << "" << false << true << false << false;
    QTest::newRow("enabled rule selected") << "a(b) c"
                                           << "b"
                                           << "" << true << true << true << true;
    QTest::newRow("disabled rule selected") << "a(b) c"
                                            << "a"
                                            << "a" << false << true << true << false;
}

void TRulesWindowTest::menuStates()
{
    QFETCH(QString, shape);
    QFETCH(QString, selected);
    QFETCH(QString, disabled);
    QFETCH(bool, menuKey);
    QFETCH(bool, rules);
    QFETCH(bool, one);
    QFETCH(bool, checked);

    TWindow w(shape);
    if (!disabled.isEmpty()) w.Node(disabled)->Rule().Enabled = false;
    w.Select(selected);
    TRulesForm& f = *w.Form;
    // Whatever state the items were left in, opening the menu sets them anew.
    for (QAction* item : {f.ClearAllItem, f.ReapplyToBufferItem, f.ReapplyThisRuleItem, f.EditRuleItem,
                          f.DeleteRuleItem, f.ExportRulesItem})
        item->setEnabled(!item->isEnabled());
    f.RuleEnabledItem->setVisible(!one);

    if (menuKey)
        QTest::keyClick(f.RulesList, Qt::Key_Menu);
    else
        QTest::keyClick(f.RulesList, Qt::Key_F10, Qt::ShiftModifier);
    QTRY_VERIFY(f.RulesPopup->isVisible());
    QCOMPARE(f.ClearAllItem->isEnabled(), rules);
    QCOMPARE(f.ReapplyToBufferItem->isEnabled(), rules);
    QCOMPARE(f.ReapplyThisRuleItem->isEnabled(), one);
    QCOMPARE(f.EditRuleItem->isEnabled(), one);
    QCOMPARE(f.DeleteRuleItem->isEnabled(), one);
    QCOMPARE(f.RuleEnabledItem->isVisible(), one);
    if (one) QCOMPARE(f.RuleEnabledItem->isChecked(), checked);
    QVERIFY(f.NewRuleItem->isEnabled());
    QCOMPARE(f.ExportRulesItem->isEnabled(), rules);
    QVERIFY(f.ImportRulesItem->isEnabled());
    // The keyboard's menu opens by the current rule, or at the tree's corner.
    const QRect row = f.RulesList->visualRect(f.RulesList->currentIndex());
    const QPoint expected = f.RulesList->viewport()->mapToGlobal(row.isValid() ? row.bottomLeft() : QPoint());
    QCOMPARE(f.RulesPopup->pos(), expected);
    f.RulesPopup->close();
}

void TRulesWindowTest::rightClickSelectsAndOpensThePopup()
{
    TWindow w(QStringLiteral("a(b) c"));
    w.Select(QStringLiteral("a"));
    RightClick(w.Form->RulesList, w.Center(QStringLiteral("c")));
    QCOMPARE(w.Selected(), QStringLiteral("c"));
    QTRY_VERIFY(w.Form->RulesPopup->isVisible());
    QVERIFY(w.Form->RuleEnabledItem->isVisible());
    w.Form->RulesPopup->close();
    // Below the last rule: the selection stays.
    const QPoint empty(5, w.Form->RulesList->viewport()->height() - 3);
    RightClick(w.Form->RulesList, empty);
    QCOMPARE(w.Selected(), QStringLiteral("c"));
    QTRY_VERIFY(w.Form->RulesPopup->isVisible());
    w.Form->RulesPopup->close();
}

void TRulesWindowTest::deleteAndClear_data()
{
    QTest::addColumn<bool>("clear"); // else Delete Rule
    QTest::addColumn<TTrigger>("trigger");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("expected");

    QTest::newRow("delete a parent: its children go too") << false << TTrigger::Menu << "a" << true << "d";
    QTest::newRow("delete answered No") << false << TTrigger::Menu << "a" << false << "a(b(c)) d";
    QTest::newRow("Del on a child") << false << TTrigger::Key << "b" << true << "a d";
    QTest::newRow("delete with no selection asks, deletes nothing")
        << false << TTrigger::Menu << "" << true << "a(b(c)) d";
    QTest::newRow("clear all") << true << TTrigger::Menu << "" << true << "";
    QTest::newRow("clear all answered No") << true << TTrigger::Menu << "c" << false << "a(b(c)) d";
}

void TRulesWindowTest::deleteAndClear()
{
    QFETCH(bool, clear);
    QFETCH(TTrigger, trigger);
    QFETCH(QString, selected);
    QFETCH(bool, yes);
    QFETCH(QString, expected);

    TWindow w(QStringLiteral("a(b(c)) d"));
    w.Select(selected);
    QSignalSpy changed(w.Form.get(), &TRulesForm::RulesChanged);
    TestSupport::TDialogCatcher::TSeen seen{};
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    TModalAnswer answer([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box == nullptr) return modal->close(), void();
        seen = {box->windowTitle(),         box->text(),        box->informativeText(), box->icon(),
                int(box->buttons().size()), box->parentWidget()};
        defaultButton = box->standardButton(box->defaultButton());
        TModalAnswer::Button(yes ? QMessageBox::Yes : QMessageBox::No)(modal);
    });
    if (trigger == TTrigger::Key)
        QTest::keyClick(w.Form->RulesList, Qt::Key_Delete);
    else if (clear)
        w.Form->ClearAllItemClick();
    else
        w.Form->DeleteRuleItemClick();

    QVERIFY(answer.Answered);
    QCOMPARE(seen.Title, QStringLiteral("Please confirm"));
    QCOMPARE(seen.Text, clear ? QStringLiteral("Are you sure you want to delete ALL rules?")
                              : QStringLiteral("Are you sure you want to delete the selected rule and all "
                                               "it's subnodes?"));
    QCOMPARE(seen.Informative, QStringLiteral("This action cannot be undone."));
    QCOMPARE(seen.Icon, clear ? QMessageBox::Warning : QMessageBox::Question);
    QCOMPARE(seen.Buttons, 2);
    QCOMPARE(seen.Parent, w.Form.get());
    QCOMPARE(defaultButton, QMessageBox::No);
    QCOMPARE(w.Shape(), expected);
    QCOMPARE(changed.size(), expected == QStringLiteral("a(b(c)) d") ? 0 : 1);
}

void TRulesWindowTest::dragAndDrop_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("dragged");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("where"); // -1 above the row, 0 on it, 1 below it
    QTest::addColumn<QString>("expected");

    QTest::newRow("onto a row: its last child") << "a(b) c d"
                                                << "d"
                                                << "a" << 0 << "a(b d) c";
    QTest::newRow("onto a childless row") << "a b c"
                                          << "a"
                                          << "c" << 0 << "b c(a)";
    QTest::newRow("above a row") << "a b c"
                                 << "c"
                                 << "a" << -1 << "c a b";
    QTest::newRow("below a row") << "a b c"
                                 << "a"
                                 << "b" << 1 << "b a c";
    QTest::newRow("onto its own child: nothing") << "a(b) c"
                                                 << "a"
                                                 << "b" << 0 << "a(b) c";
    QTest::newRow("onto itself: nothing") << "a(b) c"
                                          << "c"
                                          << "c" << 0 << "a(b) c";
}

void TRulesWindowTest::dragAndDrop()
{
    QFETCH(QString, shape);
    QFETCH(QString, dragged);
    QFETCH(QString, target);
    QFETCH(int, where);
    QFETCH(QString, expected);

    // The offscreen platform has no drag and drop; test_ruleswindow_drag runs this under Xvfb.
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) QSKIP("drags need a window system");
    TWindow w(shape);
    QSignalSpy changed(w.Form.get(), &TRulesForm::RulesChanged);
    QWidget* viewport = w.Form->RulesList->viewport();
    const QRect to = w.Form->RulesList->visualRect(w.Index(target));
    const QPoint drop(to.center().x(), where < 0   ? to.top() + 1
                                       : where > 0 ? to.bottom() - 1
                                                   : to.center().y());
    const QPoint from = w.Center(dragged);

    // The drag runs its own loop; once it has begun, the moves that carry it to the target
    // and the release come from inside that loop, each move when the view saw the one before.
    TEventCounter dragEvents(viewport, {QEvent::DragEnter, QEvent::DragMove});
    QPointer<QDrag> drag;
    bool moved = false;
    bool released = false;
    QTimer poll;
    connect(&poll, &QTimer::timeout, &poll, [&] {
        drag = w.Form->RulesList->findChild<QDrag*>();
        if (drag == nullptr) return;
        poll.stop();
        const auto moveTo = [&](const QPoint& at) {
            const int before = dragEvents.Count;
            QTest::mouseMove(viewport, at);
            return QTest::qWaitFor([&] { return dragEvents.Count > before; }, 5000);
        };
        moved = moveTo(drop - QPoint(0, where < 0 ? -2 : 2)) && moveTo(drop);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, drop);
        released = true;
    });
    poll.start(5);
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    QTest::mouseMove(viewport, from + QPoint(QApplication::startDragDistance() + 4, 0));
    QTest::mouseMove(viewport, from + QPoint(QApplication::startDragDistance() + 8, 4));
    QTRY_VERIFY_WITH_TIMEOUT(released, 5000);
    QVERIFY(moved);
    QTRY_VERIFY_WITH_TIMEOUT(drag.isNull(), 5000); // the drag is over, its drop handled

    QCOMPARE(w.Shape(), expected);
    QCOMPARE(changed.isEmpty(), expected == shape);
    // Every rule is in sight: the target shows the rule it received.
    Walk(w.Tree.First(), [&](TRuleNode* node) {
        if (node->ChildCount() > 0) QVERIFY(w.Form->RulesList->isExpanded(w.Form->Model->IndexOf(node)));
    });
}

void TRulesWindowTest::drawing_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("focused");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<TColor>("color");
    QTest::addColumn<TColor>("textColor");

    QTest::newRow("enabled") << true << false << false << Colors::clRed << Colors::clWindowText;
    QTest::newRow("disabled") << false << false << false << Colors::FromRgb(0x12, 0x80, 0xEE)
                              << Colors::clGray;
    QTest::newRow("enabled, focused") << true << true << true << Colors::clRed << Colors::clHighlightText;
    QTest::newRow("disabled, focused") << false << true << true << Colors::clRed << Colors::clSilver;
    QTest::newRow("no colour: hatched") << true << false << false << Colors::clNone << Colors::clWindowText;
    // The focus mark without the selection (after a click into empty space, or an import)
    // lies on the window's colour: the text keeps an unselected rule's colours.
    QTest::newRow("enabled, focused, not selected")
        << true << true << false << Colors::clRed << Colors::clWindowText;
    QTest::newRow("disabled, focused, not selected")
        << false << true << false << Colors::clRed << Colors::clGray;
}

void TRulesWindowTest::drawing()
{
    QFETCH(bool, enabled);
    QFETCH(bool, focused);
    QFETCH(bool, selected);
    QFETCH(TColor, color);
    QFETCH(TColor, textColor);

    TWindow w(QStringLiteral("other Wg(x)"));
    TColoringRule& rule = w.Node(QStringLiteral("Wg"))->Rule();
    rule.Enabled = enabled;
    rule.Color = color;
    const QModelIndex index = w.Index(QStringLiteral("Wg"));
    w.Form->RulesList->setCurrentIndex(focused ? index : w.Index(QStringLiteral("other")));
    const QImage row = DrawRow(*w.Form, index, selected);

    // An 11-pixel square 7 pixels in from the row's left and 4 down, framed in black.
    const QRect swatch = TRulesListDelegate::SwatchRect(QRect(0, 0, 240, TRulesList::RowHeight));
    QCOMPARE(swatch, QRect(7, 4, 11, 11));
    for (const QPoint corner :
         {swatch.topLeft(), swatch.topRight(), swatch.bottomLeft(), swatch.bottomRight()})
        QCOMPARE(row.pixelColor(corner), QColor(Qt::black));
    const QRect inside = swatch.adjusted(1, 1, -1, -1);
    const std::set<QRgb> fill = ColorsIn(row, inside);
    if (color == Colors::clNone) {
        QVERIFY2(fill.size() >= 2, "a hatch has lines and gaps");
    } else {
        QCOMPARE(fill.size(), std::size_t(1));
        QCOMPARE(QColor(*fill.begin()), ToQColor(color, w.Form->RulesList->palette()));
    }

    // The text: the pattern from 3 pixels right of the swatch, in the state's colour, italic
    // when the rule is disabled. Compared with the same row drawn without its text and the
    // text drawn by hand.
    rule.Pattern.clear();
    QImage expected = DrawRow(*w.Form, index, selected);
    {
        QPainter painter(&expected);
        QFont font = w.Form->RulesList->font();
        font.setItalic(!enabled);
        painter.setFont(font);
        painter.setPen(ToQColor(textColor, w.Form->RulesList->palette()));
        const QRect text(swatch.right() + 4, 0, 240 - 4 - 1 - (swatch.right() + 4),
                         TRulesList::RowHeight - 1);
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, QStringLiteral("Wg"));
    }
    QCOMPARE(row, expected);
}

// A click into empty space drops the selection and leaves the focus mark on the rule: its text
// stays readable on the window's colour.
void TRulesWindowTest::focusedRuleWithoutSelectionIsReadable()
{
    TWindow w(QStringLiteral("abc def"));
    w.Select(QStringLiteral("abc"));
    QTest::mouseClick(w.Form->RulesList->viewport(), Qt::LeftButton, {},
                      QPoint(10, w.Form->RulesList->viewport()->height() - 5));
    QCOMPARE(w.Form->RulesList->currentIndex(), w.Index(QStringLiteral("abc")));
    QCOMPARE(w.Selected(), QString());

    const QImage shot = w.Form->RulesList->viewport()->grab().toImage();
    QRect text = w.Form->RulesList->visualRect(w.Index(QStringLiteral("abc")));
    text.setLeft(TRulesListDelegate::SwatchRect(text).right() + 2);
    const int background = qGray(w.Form->RulesList->palette().color(QPalette::Base).rgb());
    int contrast = 0;
    for (const QRgb color : ColorsIn(shot, text))
        contrast = std::max(contrast, std::abs(qGray(color) - background));
    QVERIFY2(contrast > 128, qPrintable(QStringLiteral("the text stands out by %1 of 255").arg(contrast)));
}

void TRulesWindowTest::disablingRepaintsButKeepsLineColours()
{
    TOpenForm open;
    open.Show();
    TRulesForm& f = *Ui(*open.Form).RulesForm;
    TRuleNode* const error = f.Model->AppendRule(nullptr, TColoringRule("error", Colors::clRed));
    TRuleNode* const disk = f.Model->AppendRule(error, TColoringRule("disk", Colors::clBlue));
    open.Feed("error disk\n");
    QCOMPARE(open.Buffer().Line(0).Color, Colors::clBlue);

    Ui(*open.Form).ColoringRulesItem->trigger();
    QVERIFY(f.isVisible());
    f.RulesList->setCurrentIndex(f.Model->IndexOf(disk));
    f.RulesList->setCurrentIndex(f.Model->IndexOf(error)); // the focus mark off the row looked at
    f.RulesList->selectionModel()->select(f.Model->IndexOf(disk), QItemSelectionModel::ClearAndSelect);
    const QRect rowRect = f.RulesList->visualRect(f.Model->IndexOf(disk));
    const QImage before = f.RulesList->viewport()->grab(rowRect).toImage();

    QSignalSpy repaint(f.Model, &QAbstractItemModel::dataChanged);
    f.RulesPopupPopup();
    QVERIFY(f.RuleEnabledItem->isChecked());
    f.RuleEnabledItem->trigger(); // the item toggles its check mark, then runs
    QVERIFY(!disk->Rule().Enabled);
    QCOMPARE(repaint.size(), 1);
    QCOMPARE(f.Model->IndexOf(disk), repaint.first().first().value<QModelIndex>());
    QVERIFY(f.RulesList->viewport()->grab(rowRect).toImage() != before);

    // Lines already there keep their colours; new lines follow the change.
    QCOMPARE(open.Buffer().Line(0).Color, Colors::clBlue);
    open.Feed("error disk again\n");
    QCOMPARE(open.Buffer().Line(1).Color, Colors::clRed);
    f.ReapplyAllRulesItem->trigger();
    QVERIFY(TestSupport::WaitJudged(*open.Form));
    QCOMPARE(open.Buffer().Line(0).Color, Colors::clRed);

    // "This Rule" applies the selected rule alone, also a disabled one.
    f.RulesPopupPopup();
    QVERIFY(f.ReapplyThisRuleItem->isEnabled());
    f.ReapplyThisRuleItem->trigger();
    QVERIFY(TestSupport::WaitJudged(*open.Form));
    QCOMPARE(open.Buffer().Line(0).Color, Colors::clBlue);
}

void TRulesWindowTest::ownCloseHidesAndUnchecksColoringRules()
{
    TOpenForm open;
    open.Show();
    TMainForm& form = *open.Form;
    QVERIFY(!Ui(form).RulesForm->isVisible());
    Ui(form).ColoringRulesItem->trigger();
    QVERIFY(Ui(form).ColoringRulesItem->isChecked());
    QVERIFY(Ui(form).RulesForm->isVisible());

    Ui(form).RulesForm->close();
    QVERIFY(!Ui(form).RulesForm->isVisible());
    QVERIFY(!Ui(form).ColoringRulesItem->isChecked());
    // So the next click shows it again.
    Ui(form).ColoringRulesItem->trigger();
    QVERIFY(Ui(form).RulesForm->isVisible());

    // Closing the file hides it; the item stays checked and opening a file shows it again.
    form.CloseLogFile();
    QVERIFY(!Ui(form).RulesForm->isVisible());
    QVERIFY(Ui(form).ColoringRulesItem->isChecked());
    form.OpenLogFile(open.Path().toLocal8Bit());
    QVERIFY(Ui(form).RulesForm->isVisible());
}

void TRulesWindowTest::exportImportRoundTrip()
{
    TestSupport::TFiles files;
    TWindow from(QStringLiteral("a(b(c) d) e"));
    from.Node(QStringLiteral("a"))->Rule().Color = Colors::FromRgb(1, 2, 3);
    from.Node(QStringLiteral("b"))->Rule().Enabled = false;
    from.Node(QStringLiteral("c"))->Rule().Inverse = true;
    from.Node(QStringLiteral("e"))->Rule().Color = Colors::clHighlight;
    const QString path = files.Path(QStringLiteral("rules.json"));
    QVERIFY(from.Form->ExportRulesTo(path));

    TWindow to(QStringLiteral("x"));
    QSignalSpy changed(to.Form.get(), &TRulesForm::RulesChanged);
    QVERIFY(Import(*to.Form, path));
    QCOMPARE(changed.size(), 1);
    // Appended after the rules that were there, and all in sight.
    QCOMPARE(to.Shape(), QStringLiteral("x a(b(c) d) e"));
    QVERIFY(to.Form->RulesList->visualRect(to.Index(QStringLiteral("c"))).isValid());
    TRuleDrafts imported = RuleTransfer::DraftsOf(to.Tree);
    imported.erase(imported.begin());
    QCOMPARE(RuleTransfer::ToJson(imported), RuleTransfer::ToJson(RuleTransfer::DraftsOf(from.Tree)));

    // A file that cannot be written says so.
    TestSupport::TDialogCatcher catcher;
    QVERIFY(!from.Form->ExportRulesTo(files.Path(QStringLiteral("missing/folder/rules.json"))));
    QCOMPARE(catcher.Seen.size(), 1);
    QCOMPARE(catcher.Seen.first().Text, QStringLiteral("The rules could not be exported."));
}

void TRulesWindowTest::unreadableFilesImportNothing_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file at all
    QTest::addColumn<QString>("reason");

    TRuleTree tree;
    Parse(tree, QStringLiteral("a(b(c)) d"));
    const QByteArray whole = RuleTransfer::ToJson(RuleTransfer::DraftsOf(tree));
    QTest::newRow("truncated") << whole.left(whole.size() * 2 / 3) << "The file is not valid JSON";
    QTest::newRow("no such file") << QByteArray() << "No such file";
    QTest::newRow("not rules") << QByteArray(R"({"name": "x"})") << "does not hold colouring rules";
}

void TRulesWindowTest::unreadableFilesImportNothing()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    TestSupport::TFiles files;
    const QString path = content.isEmpty() ? files.Path(QStringLiteral("gone.json"))
                                           : files.Write(QStringLiteral("rules.json"), content);
    TWindow w(QStringLiteral("x(y)"));
    QSignalSpy changed(w.Form.get(), &TRulesForm::RulesChanged);
    TestSupport::TDialogCatcher catcher;
    QVERIFY(!Import(*w.Form, path));
    QCOMPARE(w.Shape(), QStringLiteral("x(y)"));
    QCOMPARE(changed.size(), 0);
    QCOMPARE(catcher.Seen.size(), 1);
    const auto& seen = catcher.Seen.first();
    QCOMPARE(seen.Title, QStringLiteral("Error"));
    QCOMPARE(seen.Text, QStringLiteral("The rules could not be imported."));
    QCOMPARE(seen.Icon, QMessageBox::Critical);
    QCOMPARE(seen.Parent, w.Form.get());
    QVERIFY2(seen.Informative.startsWith(QDir::toNativeSeparators(path)), qPrintable(seen.Informative));
    QVERIFY2(seen.Informative.contains(reason), qPrintable(seen.Informative));
}

void TRulesWindowTest::longPatternsShowTheirStart_data()
{
    QTest::addColumn<QByteArray>("pattern"); // UTF-8
    QTest::addColumn<QString>("shown");

    constexpr int Max = TRulesListDelegate::MaxShownChars;
    const QString ellipsis(QChar(0x2026));
    QTest::newRow("short") << QByteArray("ab") << "ab";
    QTest::newRow("at the bound") << QByteArray(Max, 'a') << QString(Max, u'a');
    QTest::newRow("one more") << QByteArray(Max + 1, 'a') << QString(Max, u'a') + ellipsis;
    QTest::newRow("64 KiB") << QByteArray(RuleTransfer::MaxPatternBytes, 'a')
                            << QString(Max, u'a') + ellipsis;
    // Two bytes a character: all of them fit in the bytes converted.
    QTest::newRow("two-byte characters at the bound")
        << QByteArray("\xC3\xA9").repeated(Max) << QString(Max, QChar(0xE9));
    QTest::newRow("four-byte characters beyond the bytes converted")
        << QByteArray("\xF0\x9F\x98\x80").repeated(Max + 1)
        << QString::fromUtf8(QByteArray("\xF0\x9F\x98\x80").repeated(Max)).left(Max) + ellipsis;
}

void TRulesWindowTest::longPatternsShowTheirStart()
{
    QFETCH(QByteArray, pattern);
    QFETCH(QString, shown);
    TRuleTree tree;
    tree.Append(nullptr, TColoringRule(pattern, Colors::clNone));
    TRuleTreeModel model(tree);
    QCOMPARE(TRulesListDelegate::ShownText(model.index(0, 0)), shown);
}

void TRulesWindowTest::importShowsProgressThenFillsTheTree()
{
    TestSupport::TConfigFile config;
    config.WriteIni("[Rules]\nCount=1\n0\\Pattern=x\n");
    TestSupport::TFiles files;
    const QString path = files.Write(QStringLiteral("rules.json"), FileAtTheBounds());
    TOpenForm open;
    open.Show();
    Ui(*open.Form).ColoringRulesItem->trigger();
    TRulesForm& form = *Ui(*open.Form).RulesForm;
    QSignalSpy finished(&form, &TRulesForm::ImportFinished);
    QSignalSpy progress(form.ImportProgressBar, &QProgressBar::valueChanged);

    QVERIFY(form.ImportRulesFrom(path));
    QVERIFY(form.Importing());
    QVERIFY(form.ImportProgress->isVisible());
    QVERIFY(!form.ImportRulesItem->isEnabled());
    QVERIFY(!form.ExportRulesItem->isEnabled());
    QVERIFY(!form.ImportRulesFrom(path)); // one at a time

    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.first().first().toBool(), true);
    QVERIFY(!form.ImportProgress->isVisible());
    QVERIFY(form.ImportRulesItem->isEnabled());
    QVERIFY(form.ExportRulesItem->isEnabled());
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last().first().toInt(), RuleTransfer::MaxRules);
    // Appended after the rule that was there, all in sight down to the deepest, and saved.
    const TRuleTree& tree = open.Form->RuleTree();
    QCOMPARE(RuleTransfer::Count(RuleTransfer::DraftsOf(tree)), 1 + RuleTransfer::MaxRules);
    QCOMPARE(tree.TopLevel(0)->Rule().Pattern, QByteArray("x"));
    const TRuleNode* deepest = tree.TopLevel(1);
    while (deepest->FirstChild() != nullptr)
        deepest = deepest->FirstChild();
    QCOMPARE(deepest->Rule().Pattern, QByteArray("deepest"));
    QVERIFY(form.RulesList->visualRect(form.Model->IndexOf(deepest)).isValid());
    QCOMPARE(config.Stored(QStringLiteral("Rules/Count")).toInt(), tree.TopLevelCount());
}

void TRulesWindowTest::stoppedImportLeavesTreeAndStoreAsTheyWere_data()
{
    QTest::addColumn<bool>("byClosing");      // else the Cancel button
    QTest::addColumn<bool>("whileCompiling"); // else at once, while the file is read

    QTest::newRow("cancel at once") << false << false;
    QTest::newRow("cancel while compiling") << false << true;
    QTest::newRow("close at once") << true << false;
    QTest::newRow("close while compiling") << true << true;
}

void TRulesWindowTest::stoppedImportLeavesTreeAndStoreAsTheyWere()
{
    QFETCH(bool, byClosing);
    QFETCH(bool, whileCompiling);
    TestSupport::TConfigFile config;
    config.WriteIni("[Rules]\nCount=1\n0\\Pattern=x\n");
    TestSupport::TFiles files;
    const QString slow = files.Write(QStringLiteral("slow.json"), SlowFile());
    const QString small =
        files.Write(QStringLiteral("small.json"),
                    R"({"format": "orvelle-rules", "version": 1, "rules": [{"pattern": "y"}]})");
    TOpenForm open;
    open.Show();
    Ui(*open.Form).ColoringRulesItem->trigger();
    TRulesForm& form = *Ui(*open.Form).RulesForm;
    // Closing the window stores its place: only the rules are compared.
    const QByteArray storedBefore = StoredRules();
    TestSupport::TDialogCatcher catcher;
    QSignalSpy finished(&form, &TRulesForm::ImportFinished);

    QVERIFY(form.ImportRulesFrom(slow));
    if (whileCompiling) QTRY_VERIFY_WITH_TIMEOUT(form.ImportProgressBar->value() > 0, 30000);
    QVERIFY(form.Importing());
    if (byClosing)
        form.close();
    else
        QTest::mouseClick(form.CancelImportButton, Qt::LeftButton);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toBool(), false);
    QVERIFY(!form.Importing());
    QVERIFY(form.ImportProgress->isHidden());
    QCOMPARE(Dump(open.Form->RuleTree().First()), QStringLiteral("x"));
    QCOMPARE(StoredRules(), storedBefore);

    // The next import runs once the stopped one's worker has gone, and nothing of that one
    // arrives late.
    if (byClosing) Ui(*open.Form).ColoringRulesItem->trigger();
    QVERIFY(form.isVisible());
    QVERIFY(Import(form, small));
    QCOMPARE(Dump(open.Form->RuleTree().First()), QStringLiteral("x y"));
    QCOMPARE(catcher.Seen.size(), 0);
}

void TRulesWindowTest::closingTheProgramDuringAnImport()
{
    TestSupport::TConfigFile config;
    config.WriteIni("[Rules]\nCount=1\n0\\Pattern=x\n");
    TestSupport::TFiles files;
    const QString slow = files.Write(QStringLiteral("slow.json"), SlowFile());
    TOpenForm open;
    open.Show();
    Ui(*open.Form).ColoringRulesItem->trigger();
    TRulesForm& form = *Ui(*open.Form).RulesForm;
    QVERIFY(form.ImportRulesFrom(slow));
    QTRY_VERIFY_WITH_TIMEOUT(form.ImportProgressBar->value() > 0, 30000);
    QVERIFY(form.Importing());

    open.Form.reset();
    // What the worker posted goes nowhere; the rules saved at the end are the old ones.
    QCoreApplication::processEvents();
    TRuleTree x;
    Parse(x, QStringLiteral("x"));
    QCOMPARE(StoredRules(), RuleTransfer::ToJson(RuleTransfer::DraftsOf(x)));
}

void TRulesWindowTest::dialogsStayAboveTheRulesWindow_data()
{
    QTest::addColumn<TDialog>("dialog");
    QTest::newRow("Rule Properties") << TDialog::NewRule;
    QTest::newRow("delete confirmation") << TDialog::DeleteRule;
    QTest::newRow("clear confirmation") << TDialog::ClearAll;
    QTest::newRow("export file dialog") << TDialog::Export;
    QTest::newRow("import file dialog") << TDialog::Import;
    QTest::newRow("the main window's font dialog") << TDialog::MainWindowFont;
}

// Whatever modal dialog the program opens, its own or the main window's, comes above the rules
// window, which makes way for it until it closes and then goes back on top. The screen is
// looked at under a window system only (test_ruleswindow_stacking runs this under Xvfb).
void TRulesWindowTest::dialogsStayAboveTheRulesWindow()
{
    QFETCH(TDialog, dialog);
    TStack stack;
    QVERIFY(stack.RulesOnTop());
    if (dialog == TDialog::MainWindowFont) {
        // A window manager may keep the activation where it is; the dialog comes all the same.
        stack.Form.activateWindow();
        if (!QTest::qWaitFor([&] { return QApplication::activeWindow() == &stack.Form; }, 2000))
            qWarning("the main window did not become active");
    }

    bool overlaps = false;
    bool dialogAbove = false;
    bool rulesOnTop = true;
    bool activated = false;
    TModalAnswer answer([&](QWidget* modal) {
        rulesOnTop = stack.RulesOnTop();
        // A rise on losing the activation would come before this is true.
        activated = QTest::qWaitFor([&] { return QApplication::activeWindow() == modal; }, 5000);
        const QRect common = modal->frameGeometry() & stack.Tree();
        overlaps = !common.isEmpty();
        dialogAbove = !TStack::OnScreen() ||
                      (overlaps && QTest::qWaitFor([&] { return !stack.ShowsTree(common); }, 5000));
        qobject_cast<QDialog*>(modal)->reject();
    });
    switch (dialog) {
    case TDialog::NewRule:
        stack.Rules->NewRuleItemClick();
        break;
    case TDialog::DeleteRule:
        stack.Rules->DeleteRuleItemClick();
        break;
    case TDialog::ClearAll:
        stack.Rules->ClearAllItemClick();
        break;
    case TDialog::Export:
        stack.Rules->ExportRulesItemClick();
        break;
    case TDialog::Import:
        stack.Rules->ImportRulesItemClick();
        break;
    case TDialog::MainWindowFont:
        Ui(stack.Form).ChangeFontItem->trigger();
        break;
    }
    QVERIFY(answer.Answered);
    QVERIFY2(activated, "the dialog takes the activation");
    QVERIFY2(overlaps, "the dialog opens over the rules window");
    QVERIFY2(dialogAbove, "the dialog is above the rules window");
    QVERIFY2(!rulesOnTop, "the rules window stays out of the top band while a dialog is open");

    // Back on top, and above the main window, once the dialog has gone.
    QVERIFY(stack.RulesOnTop());
    if (TStack::OnScreen()) QTRY_VERIFY_WITH_TIMEOUT(stack.ShowsTree(stack.Tree()), 5000);
}

// "Always On Top" changes the main window's band where it is, keeping its native window, and
// puts the rules window back on top of the band, above the main window, either way.
void TRulesWindowTest::alwaysOnTopChangesWindowsInPlace()
{
    TStack stack;
    const WId mainId = stack.Form.winId();
    const WId rulesId = stack.Rules->winId();
    const QRect place = stack.Form.geometry();
    const QRect rulesPlace = stack.Rules->geometry();
    for (const bool on : {true, false}) {
        // Taken out of the band and covered by the main window, so that only the toggle can
        // put the rules window back.
        FormPlacement::SetStaysOnTop(stack.Rules, false);
        stack.Form.raise();
        // A window manager may refuse the raise; without one it is done at once.
        const bool covered =
            TStack::OnScreen() && QTest::qWaitFor([&] { return !stack.ShowsTree(stack.Tree()); }, 5000);
        if (TStack::OnScreen() && !covered) qWarning("the main window did not cover the rules window");

        Ui(stack.Form).AlwaysOnTopButton->trigger();
        QCOMPARE(Ui(stack.Form).AlwaysOnTopButton->isChecked(), on);
        QCOMPARE(stack.Form.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint), on);
        QCOMPARE(stack.Form.windowFlags().testFlag(Qt::WindowStaysOnTopHint), on);
        QVERIFY(stack.RulesOnTop());
        QVERIFY(stack.Rules->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(stack.Form.winId(), mainId);
        QCOMPARE(stack.Form.windowHandle()->winId(), mainId);
        QCOMPARE(stack.Rules->winId(), rulesId);
        QCOMPARE(stack.Rules->windowHandle()->winId(), rulesId);
        QVERIFY(stack.Form.isVisible());
        QVERIFY(stack.Rules->isVisible());
        QCOMPARE(stack.Form.geometry(), place);
        QCOMPARE(stack.Rules->geometry(), rulesPlace);
        QVERIFY(stack.RulesActive()); // not taken from it
        if (covered) QTRY_VERIFY_WITH_TIMEOUT(stack.ShowsTree(stack.Tree()), 5000);
    }
}

// Activating the main window, even one that covers the rules window, brings the rules window
// back above it. Looked at on the screen only.
void TRulesWindowTest::staysAboveTheActivatedMainWindow()
{
    if (!TStack::OnScreen()) QSKIP("needs a window system: test_ruleswindow_stacking runs this under Xvfb");
    TStack stack;
    stack.Form.raise();
    if (!QTest::qWaitFor([&] { return !stack.ShowsTree(stack.Tree()); }, 5000))
        QSKIP("the window manager keeps the rules window above anyway");
    stack.Form.activateWindow();
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), &stack.Form, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(stack.ShowsTree(stack.Tree()), 5000);
}

void TRulesWindowTest::ruleDialogGivesTheFocusBack_data()
{
    QTest::addColumn<bool>("accept");
    QTest::newRow("OK") << true;
    QTest::newRow("Cancel") << false;
}

// Closing "Rule Properties" returns the keys to the rules window's tree it was opened from,
// not to the main window.
void TRulesWindowTest::ruleDialogGivesTheFocusBack()
{
    QFETCH(bool, accept);
    TStack stack;
    TModalAnswer answer([&](QWidget* modal) {
        auto* dialog = qobject_cast<TRulePropertiesForm*>(modal);
        if (dialog == nullptr) return modal->close(), void();
        if (!accept) return dialog->reject();
        dialog->RegexEdit->setText(QStringLiteral("new"));
        dialog->OkButton->click();
    });
    QTest::keyClick(stack.Rules->RulesList, Qt::Key_N, Qt::ControlModifier);
    QVERIFY(answer.Answered);
    QCOMPARE(stack.Rules->Model->Tree().IsEmpty(), !accept);
    QTRY_VERIFY_WITH_TIMEOUT(stack.RulesActive(), 5000);
    QCOMPARE(QApplication::focusWidget(), stack.Rules->RulesList);
    // So the next key works there at once.
    bool again = false;
    TModalAnswer next([&](QWidget* modal) {
        again = qobject_cast<TRulePropertiesForm*>(modal) != nullptr;
        modal->close();
    });
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_N, Qt::ControlModifier);
    QVERIFY(again);
}

// Opened from the main window, the rules window takes the keys: its tree has the focus, on
// the first rule, and the rules' own keys work at once.
void TRulesWindowTest::openingGivesItTheKeys()
{
    TOpenForm open;
    TMainForm& form = *open.Form;
    TRulesForm& rules = *Ui(form).RulesForm;
    rules.Model->AppendRule(nullptr, TColoringRule("first", Colors::clRed));
    rules.Model->AppendRule(nullptr, TColoringRule("second", Colors::clBlue));
    open.Show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    Ui(form).LogView->setFocus();

    Ui(form).ColoringRulesItem->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), &rules, 5000);
    QCOMPARE(QApplication::focusWidget(), rules.RulesList);
    QCOMPARE(rules.RulesList->currentIndex(), rules.Model->index(0, 0));
    QTest::keyClick(rules.RulesList, Qt::Key_Down);
    QCOMPARE(rules.SelectedRule(), rules.Model->Tree().First()->NextSibling());
}

void TRulesWindowTest::opensBesideTheMainWindow_data()
{
    QTest::addColumn<QString>("room"); // where the screen has room for it
    QTest::newRow("right") << "right";
    QTest::newRow("left only") << "left";
    QTest::newRow("none") << "none";
}

// With no place stored, the rules window first opens beside the main window, level with its
// top, so that it covers none of the log lines; without room it keeps to the screen's edge.
void TRulesWindowTest::opensBesideTheMainWindow()
{
    QFETCH(QString, room);
    TOpenForm open;
    TMainForm& form = *open.Form;
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const int width = area.width() / 2;
    if (room == QLatin1String("right"))
        form.setGeometry(area.left() + 20, area.top() + 60, width, 300);
    else if (room == QLatin1String("left"))
        form.setGeometry(area.right() - width - 20, area.top() + 60, width, 300);
    else
        form.setGeometry(area.left() + 20, area.top() + 60, area.width() - 60, 300);
    open.Show();
    TRulesForm& rules = *Ui(form).RulesForm;
    Ui(form).ColoringRulesItem->trigger();
    QVERIFY(rules.isVisible());
    const QRect main = form.frameGeometry();
    const QRect placed = rules.frameGeometry();
    QVERIFY2(area.contains(placed), qPrintable(QStringLiteral("%1,%2").arg(placed.x()).arg(placed.y())));
    QCOMPARE(placed.top(), main.top());
    if (room == QLatin1String("right"))
        QCOMPARE(placed.left(), main.right() + 1);
    else if (room == QLatin1String("left"))
        QCOMPARE(placed.right(), main.left() - 1);
    else
        QCOMPARE(placed.right(), area.right());
}

void TRulesWindowTest::signsSayWhatARuleDoes_data()
{
    QTest::addColumn<bool>("alert");
    QTest::addColumn<bool>("hide");
    QTest::addColumn<bool>("span");
    for (int bits = 0; bits < 8; ++bits)
        QTest::addRow("%s%s%s", bits & 1 ? "A" : "-", bits & 2 ? "H" : "-", bits & 4 ? "S" : "-")
            << bool(bits & 1) << bool(bits & 2) << bool(bits & 4);
}

// Each thing a rule does besides colouring whole lines has its own sign after the swatch, drawn
// and with a tool tip of its own; the rule's tool tip says them all.
void TRulesWindowTest::signsSayWhatARuleDoes()
{
    QFETCH(bool, alert);
    QFETCH(bool, hide);
    QFETCH(bool, span);
    using TAction = TRuleTreeModel::TRuleAction;
    TWindow w(QStringLiteral("rule other"));
    TColoringRule& rule = w.Node(QStringLiteral("rule"))->Rule();
    rule.Color = Colors::clLime;
    rule.Alert = alert;
    rule.Hide = hide;
    rule.Span = span;
    const QModelIndex index = w.Index(QStringLiteral("rule"));
    w.Form->Model->RuleChanged(w.Node(QStringLiteral("rule")));
    w.Form->RulesList->setCurrentIndex(w.Index(QStringLiteral("other")));

    std::vector<TAction> expected;
    if (alert) expected.push_back(TAction::Alert);
    if (hide) expected.push_back(TAction::Hide);
    if (span) expected.push_back(TAction::Span);
    const QRect row = w.Form->RulesList->visualRect(index);
    const auto signs = TRulesListDelegate::Signs(row, index);
    std::vector<TAction> shown;
    for (const auto& [action, box] : signs)
        shown.push_back(action);
    QVERIFY(shown == expected);

    const QString tip = index.data(Qt::ToolTipRole).toString();
    for (const TAction action : {TAction::Alert, TAction::Hide, TAction::Span})
        QCOMPARE(tip.contains(TRuleTreeModel::ActionText(action)),
                 std::find(expected.begin(), expected.end(), action) != expected.end());

    QWidget* viewport = w.Form->RulesList->viewport();
    const QImage painted = viewport->grab().toImage();
    const QRgb base = w.Form->RulesList->palette().color(QPalette::Base).rgb();
    QRect previous = TRulesListDelegate::SwatchRect(row);
    for (const auto& [action, box] : signs) {
        // Drawn after what came before, each where it is, and not blank.
        QVERIFY(box.left() > previous.right());
        previous = box;
        const std::set<QRgb> colors = ColorsIn(painted, box);
        QVERIFY2(colors.size() >= 2 || *colors.begin() != base, "a sign is drawn");
        QHelpEvent help(QEvent::ToolTip, box.center(), viewport->mapToGlobal(box.center()));
        QCoreApplication::sendEvent(viewport, &help);
        QTRY_COMPARE_WITH_TIMEOUT(QToolTip::text(), TRuleTreeModel::ActionText(action), 2000);
        QToolTip::hideText();
    }
    // The pattern's text begins after the last sign.
    const int textLeft = previous.right() + 1;
    QVERIFY(ColorsIn(painted, QRect(textLeft, row.top() + 2, 8, row.height() - 4)).size() >= 2);
}

// A change to a whole-line rule recolours the log rows in sight at once; the rows out of
// sight keep their colours until "Reapply To Buffer".
void TRulesWindowTest::wholeLineChangesRecolourTheRowsInSight()
{
    TOpenForm open;
    TMainForm& form = *open.Form;
    form.setGeometry(100, 80, 600, 400);
    open.Show();
    TRulesForm& rules = *Ui(form).RulesForm;
    TColoringRule disabled("error", Colors::clRed);
    disabled.Enabled = false;
    TRuleNode* const error = rules.Model->AppendRule(nullptr, disabled);
    QByteArray lines;
    for (int i = 0; i < 800; ++i)
        lines += "error " + QByteArray::number(i) + '\n';
    open.Feed(lines);
    QCOMPARE(open.Buffer().RowCount(), 800);
    TLogView& view = open.View();
    view.ScrollIntoView(0);
    const qsizetype firstInSight = view.RowAt(QPoint(0, 0));
    const qsizetype lastInSight = view.RowAt(QPoint(0, view.viewport()->height() - 1));
    QCOMPARE(firstInSight, 0);
    QVERIFY(lastInSight > 0 && lastInSight < 500);
    QCOMPARE(open.Buffer().Line(lastInSight).Color, Colors::clNone);

    Ui(form).ColoringRulesItem->trigger();
    rules.RulesList->setCurrentIndex(rules.Model->IndexOf(error));
    rules.RulesPopupPopup();
    rules.RuleEnabledItem->trigger();
    QVERIFY(error->Rule().Enabled);
    QTRY_COMPARE_WITH_TIMEOUT(open.Buffer().Line(lastInSight).Color, Colors::clRed, 10000);
    QVERIFY(TestSupport::WaitJudged(form));
    for (const qsizetype row : {firstInSight, lastInSight})
        QCOMPARE(open.Buffer().Line(row).Color, Colors::clRed);
    QCOMPARE(open.Buffer().Line(799).Color, Colors::clNone);

    // A changed colour too, and rows that arrive meanwhile follow the rules as they are.
    error->Rule().Color = Colors::clBlue;
    rules.Model->RuleChanged(error);
    Q_EMIT rules.RulesChanged();
    QTRY_COMPARE_WITH_TIMEOUT(open.Buffer().Line(0).Color, Colors::clBlue, 10000);
    open.Feed("error new\n");
    QCOMPARE(open.Buffer().Line(800).Color, Colors::clBlue);
    QCOMPARE(open.Buffer().Line(799).Color, Colors::clNone);

    rules.ReapplyAllRulesItem->trigger();
    QVERIFY(TestSupport::WaitJudged(form));
    QCOMPARE(open.Buffer().Line(799).Color, Colors::clBlue);
}

QTEST_MAIN(TRulesWindowTest)
#include "tst_ruleswindow.moc"
