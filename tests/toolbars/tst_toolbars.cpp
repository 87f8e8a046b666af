/*
 * Drives the application's main window through its top and left toolbars and checks what a user
 * would see: item order, layout, icon sizes, the icon size menu, the on-top switch, accessible
 * toggles and the narrow layout. Each test builds its own shown form, finds the widgets through
 * Ui() or by object name, acts by triggering actions or sending events, then reads back widget
 * state, window flags or Settings. Geometry and popups can settle late, so checks on them follow a
 * processEvents call or use the waiting QTRY macros.
 */
#include "app/MainForm.h"
#include "common/Fixtures.h"
#include "common/MainFormUi.h"
#include "common/TestSupport.h"
#include "engine/DeliveryLock.h"
#include "session/FollowSession.h"
#include "session/SessionFeed.h"
#include "ui/ElidedLabel.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAction>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>

namespace {

// The main window on screen, on a quiet file or on the chooser.
struct TShownForm : TestSupport::TOpenForm
{
    // Show() runs once the base has built the form, so a test can read visibility and send events
    // straight after constructing this.
    explicit TShownForm(bool open = true) : TOpenForm(open) { Show(); }
};

// Gives the object names in toolbar order. An action without a name yields an empty string and
// keeps its place, so the expected lists check position as well as name.
QStringList ItemNames(const QToolBar* toolbar)
{
    QStringList names;
    for (const QAction* action : toolbar->actions())
        names.append(action->objectName());
    return names;
}

// The toolbar has to be the one that holds the action: widgetForAction gives null for an action
// that has no widget there.
QWidget* WidgetOf(QToolBar* toolbar, QAction* action)
{
    return toolbar->widgetForAction(action);
}

} // namespace

// QtTest runs init() and cleanup() around each test function, and again for each row of its _data
// function. Two windows made within one test row therefore share one settings store, which the
// restart test depends on.
class TToolbarsTest final : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so it spans all the tests instead of being renewed for
    // each one.
    TDeliveryLock FLock;
    TestSupport::TConfigPerTest FConfig; // a fresh settings store per test

private Q_SLOTS:
    void init() { FConfig.Begin(); }
    void cleanup() { FConfig.End(); }

    void itemsInOrder()
    {
        TShownForm f;
        QToolBar* top = Ui(*f.Form).MainToolbar;
        QToolBar* left = Ui(*f.Form).LeftToolbar;
        // The whole list is compared, so adding, removing or moving an item fails here. The
        // lookups by index further down (1 and 4 on top, 2 on the left) count on this order.
        QCOMPARE(ItemNames(top),
                 (QStringList{"OpenFileItem", "OpenSourceItem", "", "FilterEditItem", "FilterStatusSeparator",
                              "", "CloseButtonSpacer", "CloseButton"}));
        QCOMPARE(ItemNames(left),
                 (QStringList{"AlwaysOnTopButton", "WordWrapItem", "RulesSeparator", "ColoringRulesItem",
                              "LeftToolbarBottomSpacer", "PutInTrayItem", "AboutItem"}));
        // The gap after the filter is blank; the one above "Coloring Rules" is a drawn line.
        QVERIFY(!top->actions().at(4)->isSeparator());
        QVERIFY(WidgetOf(top, top->actions().at(4)) != nullptr);
        QVERIFY(left->actions().at(2)->isSeparator());
        for (QToolBar* toolbar : {top, left}) {
            QVERIFY(!toolbar->isMovable());
            QVERIFY(!toolbar->isFloatable());
            QCOMPARE(toolbar->iconSize(), QSize(16, 16));
        }
        QCOMPARE(f.Form->toolBarArea(top), Qt::TopToolBarArea);
        QCOMPARE(f.Form->toolBarArea(left), Qt::LeftToolBarArea);
        // Left items show their picture, with the caption as hint; "Close" shows both.
        for (QAction* item :
             {Ui(*f.Form).AlwaysOnTopButton, Ui(*f.Form).WordWrapItem, Ui(*f.Form).ColoringRulesItem,
              Ui(*f.Form).PutInTrayItem, Ui(*f.Form).AboutItem}) {
            QVERIFY(!item->icon().isNull());
            QCOMPARE(item->toolTip(), item->text());
            // The cast gives null for a widget that is not a tool button, so the check after it
            // comes before the first use of the pointer.
            auto* button = qobject_cast<QToolButton*>(WidgetOf(left, item));
            QVERIFY(button != nullptr);
            QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonIconOnly);
        }
        QCOMPARE(Ui(*f.Form).PutInTrayItem->text(), QStringLiteral("Put In Tray"));
        QCOMPARE(Ui(*f.Form).AboutItem->text(), QStringLiteral("About"));
        auto* close = qobject_cast<QToolButton*>(WidgetOf(top, Ui(*f.Form).CloseButton));
        QCOMPARE(close->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
        // "Open Source" names itself in its tip and opens its drop-down at a click.
        auto* openSource = qobject_cast<QToolButton*>(WidgetOf(top, top->actions().at(1)));
        QVERIFY(!openSource->icon().isNull());
        QCOMPARE(openSource->popupMode(), QToolButton::InstantPopup);
        QVERIFY(openSource->toolTip().startsWith(QStringLiteral("Open Source")));
        for (QAction* check :
             {Ui(*f.Form).AlwaysOnTopButton, Ui(*f.Form).WordWrapItem, Ui(*f.Form).ColoringRulesItem}) {
            QVERIFY(check->isCheckable());
            QVERIFY(!check->isChecked());
        }
    }

    void spacersPushItemsToTheEnds_data()
    {
        QTest::addColumn<bool>("large");
        QTest::newRow("small icons") << false;
        QTest::newRow("large icons") << true;
    }

    void spacersPushItemsToTheEnds()
    {
        QFETCH(bool, large);
        TShownForm f;
        // The icon size is set before the resize, so the spacers are measured against the buttons
        // in their final size.
        f.Form->Toolbars().SetLargeIcons(Ui(*f.Form).MainToolbar, large);
        f.Form->Toolbars().SetLargeIcons(Ui(*f.Form).LeftToolbar, large);
        f.Form->resize(800, 600);
        // Lets the layout act on the resize; the geometry read below could otherwise still be the
        // old one.
        QCoreApplication::processEvents();
        QToolBar* top = Ui(*f.Form).MainToolbar;
        QToolBar* left = Ui(*f.Form).LeftToolbar;
        const QWidget* close = WidgetOf(top, Ui(*f.Form).CloseButton);
        QVERIFY(close->isVisible());
        // QRect::right() is the last column inside the rectangle, so a button flush with the end
        // of a toolbar 800 wide gives 800 - 799 = 1. The limit of 16 leaves up to 14 empty pixels
        // for margins.
        QVERIFY2(top->width() - close->geometry().right() < 16, "Close is not at the right end");
        const QWidget* about = WidgetOf(left, Ui(*f.Form).AboutItem);
        const QWidget* tray = WidgetOf(left, Ui(*f.Form).PutInTrayItem);
        QVERIFY(about->isVisible() && tray->isVisible());
        QVERIFY2(left->height() - about->geometry().bottom() < 16, "About is not at the bottom");
        QVERIFY(tray->geometry().bottom() <= about->geometry().top());
        // A gap of more than 100 pixels shows that the spacer takes up the free height; without it
        // the lower items would follow directly after "Coloring Rules".
        QVERIFY(tray->geometry().top() >
                WidgetOf(left, Ui(*f.Form).ColoringRulesItem)->geometry().bottom() + 100);
    }

    void iconSizePerToolbar_data()
    {
        QTest::addColumn<QString>("toolbar");
        QTest::newRow("top") << QStringLiteral("MainToolbar");
        QTest::newRow("left") << QStringLiteral("LeftToolbar");
    }

    // A right click on a toolbar opens the menu for that toolbar; the other one keeps its size.
    void iconSizePerToolbar()
    {
        QFETCH(QString, toolbar);
        TShownForm f;
        TMainForm& form = *f.Form;
        QToolBar* chosen = form.findChild<QToolBar*>(toolbar);
        QToolBar* other = chosen == Ui(form).MainToolbar ? Ui(form).LeftToolbar : Ui(form).MainToolbar;

        // Sends the context menu event straight to the chosen toolbar, with matching local and
        // global positions, then waits for the menu to appear.
        const auto rightClick = [&] {
            const QPoint at(4, 4);
            QContextMenuEvent click(QContextMenuEvent::Mouse, at, chosen->mapToGlobal(at));
            QApplication::sendEvent(chosen, &click);
            QTRY_VERIFY(Ui(form).ToolbarPopup->isVisible());
        };
        rightClick();
        QVERIFY(Ui(form).SmallIconsButton->isEnabled() && Ui(form).LargeIconsButton->isEnabled());
        // In a fresh store both toolbars start with small icons, and the menu's check marks must
        // show the size of the toolbar that was clicked.
        QVERIFY(Ui(form).SmallIconsButton->isChecked());
        QVERIFY(!Ui(form).LargeIconsButton->isChecked());
        Ui(form).LargeIconsButton->trigger();
        // Triggering the action from code is not a click in the menu, so the menu is closed by
        // hand. The next right click then waits for a new opening, not for one left over.
        Ui(form).ToolbarPopup->close();

        QCOMPARE(chosen->iconSize(), QSize(32, 32));
        QCOMPARE(other->iconSize(), QSize(16, 16));
        // Each setting must be true only for its own toolbar: in the "top" row the top setting is
        // true and the left one false.
        QCOMPARE(form.Settings().TopToolbarLargeIcons(), chosen == Ui(form).MainToolbar);
        QCOMPARE(form.Settings().LeftToolbarLargeIcons(), chosen == Ui(form).LeftToolbar);

        // Opening the menu again checks that its marks follow the size just chosen.
        rightClick();
        QVERIFY(Ui(form).LargeIconsButton->isChecked());
        QVERIFY(!Ui(form).SmallIconsButton->isChecked());
        Ui(form).SmallIconsButton->trigger();
        Ui(form).ToolbarPopup->close();
        QCOMPARE(chosen->iconSize(), QSize(16, 16));
        QVERIFY(!form.Settings().TopToolbarLargeIcons());
        QVERIFY(!form.Settings().LeftToolbarLargeIcons());
    }

    // Each toolbar's choice survives a restart, through the settings store.
    void iconSizesSurviveARestart_data()
    {
        QTest::addColumn<bool>("topLarge");
        QTest::addColumn<bool>("leftLarge");
        // There is no row with both small: that is what a fresh store gives, so it would pass even
        // if nothing had been saved.
        QTest::newRow("left large") << false << true;
        QTest::newRow("top large") << true << false;
        QTest::newRow("both large") << true << true;
    }

    void iconSizesSurviveARestart()
    {
        QFETCH(bool, topLarge);
        QFETCH(bool, leftLarge);
        {
            // The first window closes and its fixture leaves scope before the second one is built,
            // so the sizes have to come back through the store.
            TShownForm f(false);
            f.Form->Toolbars().SetLargeIcons(Ui(*f.Form).MainToolbar, topLarge);
            f.Form->Toolbars().SetLargeIcons(Ui(*f.Form).LeftToolbar, leftLarge);
            f.Form->close();
        }
        TShownForm again(false);
        QCOMPARE(Ui(*again.Form).MainToolbar->iconSize(), TMainToolbars::IconSize(topLarge));
        QCOMPARE(Ui(*again.Form).LeftToolbar->iconSize(), TMainToolbars::IconSize(leftLarge));
        // The two checks above use IconSize() for their expected values; this one ties it to a
        // real size, so they cannot agree on a wrong one.
        QCOMPARE(TMainToolbars::IconSize(true), QSize(32, 32));
    }

    void iconSizeMenuOffAToolbar()
    {
        TShownForm f;
        // A null toolbar means the menu has no target, so neither size can be chosen.
        f.Form->Toolbars().ShowPopup(nullptr, f.Form->mapToGlobal(QPoint(10, 10)));
        QVERIFY(!Ui(*f.Form).SmallIconsButton->isEnabled());
        QVERIFY(!Ui(*f.Form).LargeIconsButton->isEnabled());
        Ui(*f.Form).LargeIconsButton->trigger(); // even if reached somehow, it changes nothing
        Ui(*f.Form).ToolbarPopup->close();
        QCOMPARE(Ui(*f.Form).MainToolbar->iconSize(), QSize(16, 16));
        QCOMPARE(Ui(*f.Form).LeftToolbar->iconSize(), QSize(16, 16));
    }

    void alwaysOnTop_data()
    {
        QTest::addColumn<bool>("withRules");
        QTest::newRow("main window alone") << false;
        QTest::newRow("with the rules window") << true;
    }

    void alwaysOnTop()
    {
        QFETCH(bool, withRules);
        TShownForm f;
        TMainForm& form = *f.Form;
        QWidget* rules = nullptr;
        if (withRules) {
            // The rules window, placed after its first show has centred it.
            rules = form.findChild<QWidget*>(QStringLiteral("RulesForm"));
            QVERIFY(rules != nullptr);
            rules->show();
            rules->setGeometry(40, 50, 200, 300);
        }
        // Qt hides a window when its flags are changed, so it has to be shown again. That is why
        // visibility and place are checked after the switch and not just the flag.
        const QRect place = form.geometry();
        const auto onTop = [](const QWidget* w) { return bool(w->windowFlags() & Qt::WindowStaysOnTopHint); };

        Ui(form).AlwaysOnTopButton->trigger();
        QVERIFY(Ui(form).AlwaysOnTopButton->isChecked());
        QVERIFY(onTop(&form));
        QVERIFY(form.isVisible());
        QCOMPARE(form.geometry(), place);
        if (rules != nullptr) {
            QVERIFY(onTop(rules));
            QVERIFY(rules->isVisible());
            QCOMPARE(rules->geometry(), QRect(40, 50, 200, 300));
        }

        Ui(form).AlwaysOnTopButton->trigger();
        QVERIFY(!onTop(&form));
        QVERIFY(form.isVisible());
        if (rules != nullptr) QVERIFY(onTop(rules)); // above other windows in both cases

        // The crash hook switches it off before its dialog.
        Ui(form).AlwaysOnTopButton->trigger();
        form.CrashReporterNotify();
        QVERIFY(!Ui(form).AlwaysOnTopButton->isChecked());
        QVERIFY(!onTop(&form));
        QVERIFY(form.isVisible());
    }

    // A screen reader's toggle action checks the button without triggering it: the command
    // must run all the same, both ways.
    void accessibleToggleRunsTheCommand_data()
    {
        QTest::addColumn<QString>("item");
        QTest::newRow("Always On Top") << QStringLiteral("AlwaysOnTopButton");
        QTest::newRow("Word Wrap") << QStringLiteral("WordWrapItem");
        QTest::newRow("Coloring Rules") << QStringLiteral("ColoringRulesItem");
    }

    void accessibleToggleRunsTheCommand()
    {
        QFETCH(QString, item);
        TShownForm f;
        TMainForm& form = *f.Form;
        auto* action = form.findChild<QAction*>(item);
        QVERIFY(action != nullptr);
        // Reads the effect of the command itself, not the button's check mark: the window flag,
        // the log view's wrapping or the rules window's visibility. The last return serves
        // "Coloring Rules", so a further row would need its own branch.
        const auto commandState = [&] {
            if (action == Ui(form).AlwaysOnTopButton)
                return bool(form.windowFlags() & Qt::WindowStaysOnTopHint);
            if (action == Ui(form).WordWrapItem) return Ui(form).LogView->WordWrap();
            return Ui(form).RulesForm->isVisible();
        };
        QWidget* button = WidgetOf(Ui(form).LeftToolbar, action);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
        QVERIFY(accessible != nullptr && accessible->actionInterface() != nullptr);
        const QString toggle = QAccessibleActionInterface::toggleAction();
        QVERIFY(accessible->actionInterface()->actionNames().contains(toggle));

        // The items start unchecked, so the first toggle must turn the command on and the second
        // turn it off. The check mark is compared at once, while the effect is waited for.
        for (const bool on : {true, false}) {
            accessible->actionInterface()->doAction(toggle);
            QCOMPARE(action->isChecked(), on);
            QTRY_COMPARE(commandState(), on);
        }
    }

    // "Close" stays on the toolbar at the smallest window size: the status text gives way.
    void closeStaysVisibleWhenNarrow_data()
    {
        QTest::addColumn<bool>("large");
        QTest::newRow("small icons") << false;
        QTest::newRow("large icons") << true;
    }

    void closeStaysVisibleWhenNarrow()
    {
        QFETCH(bool, large);
        TShownForm f;
        TMainForm& form = *f.Form;
        form.Toolbars().SetLargeIcons(Ui(form).MainToolbar, large);
        // Lines followed by a filter that hides some of them make the status report hidden lines,
        // so it has text that competes for the width.
        TSessionFeed::Deliver(form.Session(), TestSupport::NumberedLines(0, 1200));
        Ui(form).FilterEdit->setText(QStringLiteral("line 1"));
        QTRY_VERIFY(Ui(form).StatusLabel->text().contains(QStringLiteral("hidden")));
        form.resize(form.minimumSize());
        // The window system may apply the new size late, so the test waits for it and then lets
        // the layout run before reading positions.
        QTRY_COMPARE(form.size(), form.minimumSize());
        QCoreApplication::processEvents();

        QToolBar* top = Ui(form).MainToolbar;
        QWidget* close = WidgetOf(top, Ui(form).CloseButton);
        QVERIFY(close->isVisible());
        // isVisible() stays true for a widget that is partly cut off, so the button's rectangle
        // must also lie wholly inside the toolbar.
        QVERIFY(top->rect().contains(close->geometry()));
        QVERIFY(Ui(form).FilterEdit->isVisible());

        auto* status = qobject_cast<TElidedLabel*>(Ui(form).StatusLabel);
        QVERIFY(status != nullptr);
        // The filter edit gives the status its width first; a text too long even so is cut.
        QVERIFY(Ui(form).FilterEdit->width() < TMainToolbars::FilterWidth);
        // The status may be cut only when the filter is already at its minimum width. If the text
        // fits, the filter may have any width from that minimum to just under FilterWidth.
        QVERIFY(!status->IsElided() || Ui(form).FilterEdit->width() == TMainToolbars::MinFilterWidth);
        QVERIFY(Ui(form).FilterEdit->width() >= TMainToolbars::MinFilterWidth);
        // The longer text is set directly on the label, and FitStatus() then shares out the width
        // for it; the order matters because the fit has to see the new text.
        status->setText(status->text() + QStringLiteral(", 12 alerts (trimmed to 256 MiB)"));
        form.Toolbars().FitStatus();
        QTRY_VERIFY(status->IsElided());
        const QString full = status->text();
        // A tool tip event sent by hand stands in for hovering. The tip must carry the whole text
        // while the label shows it cut.
        QHelpEvent help(QEvent::ToolTip, QPoint(1, 1), status->mapToGlobal(QPoint(1, 1)));
        QApplication::sendEvent(status, &help);
        QTRY_COMPARE(QToolTip::text(), full);
        QToolTip::hideText();

        // With room again the text is whole and has no tool tip.
        form.resize(900, 400);
        QTRY_VERIFY(!status->IsElided());
        // The same event is sent again, now with nothing cut. The check waits because Qt can take
        // a moment to hide the earlier tip.
        QApplication::sendEvent(status, &help);
        QTRY_VERIFY(!QToolTip::isVisible());
    }
};

// Creates the application object before the test object, as the widgets need. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TToolbarsTest)
#include "tst_toolbars.moc"
