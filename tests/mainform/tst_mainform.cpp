/*
 * Drives the main window the way a user would, with real files, child processes, key presses and
 * popup menus, and checks the titles, rows, colours, status text and settings that result. Some
 * tests construct the form directly, because start-up or a real source matters to them; others
 * take an already open form from TOpenForm and push text into it with Feed(). Rows from files and
 * processes arrive after the call that opened them, so they are polled with the QTRY macros, while
 * filter and rule results are awaited through SetFilter() and WaitJudged(). Tests that meet a
 * modal dialog install its handler first, since the dialog blocks the caller.
 */
#include "app/MainForm.h"
#include "common/Fixtures.h"
#include "common/MainFormUi.h"
#include "common/ModalAnswer.h"
#include "common/TestSupport.h"
#include "engine/ChildProcess.h"
#include "engine/DeliveryLock.h"
#include "engine/Regex.h"
#include "engine/RowJudge.h"
#include "rules/RuleTreeModel.h"
#include "session/FollowSession.h"
#include "session/SessionFeed.h"
#include "ui/ElidedLabel.h"
#include "ui/FormValidator.h"
#include "ui/LogView.h"
#include "ui/LogViewMenu.h"
#include "ui/OpenFailureDialog.h"

#include "ui/MenuItems.h"
#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

#include <cerrno>
#include <csignal>
#include <unistd.h>

using TestSupport::TDialogCatcher;
using TestSupport::TOpenForm;

namespace {

// Reads the rows by buffer index, so rows hidden by the filter are included; VisibleTexts() is the
// counterpart for what the filter lets through.
QStringList Texts(const TLogBuffer& buffer)
{
    QStringList texts;
    for (qsizetype row = 0; row < buffer.RowCount(); ++row)
        texts.append(buffer.Text(row));
    return texts;
}

// Walks display positions and maps each to its buffer row with VisibleRow(), so a comparison
// checks both which rows are shown and their order.
QStringList VisibleTexts(const TLogBuffer& buffer)
{
    QStringList texts;
    for (qsizetype d = 0; d < buffer.VisibleCount(); ++d)
        texts.append(buffer.Text(buffer.VisibleRow(d)));
    return texts;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot with the suffix _data fills the table for
// the slot of the same name, which then runs once per row. A failed QCOMPARE or QVERIFY returns
// from the slot at once, so anything that must be undone belongs in a scope guard, a destructor or
// cleanup().
class TMainFormTest final : public QObject
{
    Q_OBJECT

private:
    // Names the commands for popupCommandsCloseEveryPopup(). The values travel through the data
    // table as int, so the enumerators are cast when the rows are made and the switch compares
    // them as int again.
    enum TPopupCommand
    {
        PaletteByMouse,
        PaletteByKeyboard,
        HighlightByKeyboard,
        DontHighlight,
        MaxLines,
        NoLimit,
        PresetFormat,
        CustomFormat
    };
    // Declared first, so it is constructed before the files and the settings helper and destroyed
    // after them. It lives as long as the test object, across all the slots.
    TDeliveryLock FLock;
    // Shared by all slots, because one test object serves the whole run. File names must therefore
    // not clash: writing a missing.log here would break the tests that count on its absence.
    TestSupport::TFiles FFiles;
    TestSupport::TConfigPerTest FConfig;

private Q_SLOTS:
    // Every test starts from an empty settings store of its own.
    void init() { FConfig.Begin(); }
    // Qt Test calls this after each slot, or after each data row of it, even when a check has
    // failed, so one test's settings do not reach the next.
    void cleanup() { FConfig.End(); }

    // The file is written here and not in startUp(), since its full path is a value of the row.
    // The flags are independent: without an argument the form neither opens anything nor reports
    // an error.
    void startUp_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("open");
        QTest::addColumn<bool>("dialog");
        const QString existing = FFiles.Write(QStringLiteral("existing.log"), "one\ntwo\n");
        QTest::newRow("no argument") << QStringList{} << false << false;
        QTest::newRow("one existing file") << QStringList{existing} << true << false;
        QTest::newRow("missing file")
            << QStringList{FFiles.Path(QStringLiteral("missing.log"))} << false << true;
    }

    void startUp()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, open);
        QFETCH(bool, dialog);
        // Has to exist before the form, because the constructor already tries to open the argument
        // and raises the error dialog from there.
        TDialogCatcher catcher;
        TMainForm form(arguments);
        QCOMPARE(catcher.Seen.size(), dialog ? 1 : 0);
        if (dialog) {
            const auto& seen = catcher.Seen.first();
            QCOMPARE(seen.Title, QStringLiteral("Error"));
            QCOMPARE(seen.Text, QStringLiteral("Failed to open file."));
            const QString absolute = QDir::cleanPath(arguments.first());
            // U+200B, the zero-width space, marks places where a long path may wrap. Whether any
            // are present depends on the path's length, so they are removed before the text is
            // compared.
            QCOMPARE(QString(seen.Informative).remove(QChar(0x200B)),
                     QStringLiteral(
                         "The following error occured: Cannot open file \"%1\". No such file or directory")
                         .arg(absolute));
            QCOMPARE(seen.Icon, QMessageBox::Critical);
            QCOMPARE(seen.Buttons, 1);
            QCOMPARE(seen.Parent, &form);
        }
        form.show();
        QCOMPARE(form.Session().Reader() != nullptr, open);
        QCOMPARE(Ui(form).LogView->isVisible(), open);
        QCOMPARE(Ui(form).ExplorerTree->isVisible(), !open);
        // The client area is a stack showing one page at a time: the log view when a file is open,
        // otherwise the tree to choose one from. The cast gives both branches of the conditional a
        // common pointer type.
        QCOMPARE(Ui(form).ClientArea->currentWidget(),
                 open ? static_cast<QWidget*>(Ui(form).LogView) : Ui(form).ExplorerTree);
        QCOMPARE(Ui(form).CloseButton->isVisible(), open);
        QCOMPARE(Ui(form).OpenFileItem->isVisible(), !open);
        QCOMPARE(Ui(form).WordWrapItem->isEnabled(), open);
        QCOMPARE(Ui(form).ColoringRulesItem->isEnabled(), open);
        QCOMPARE(Ui(form).StatusLabel->isVisible(), open);
        QCOMPARE(Ui(form).FilterLabelItem->isVisible(), open);
        QCOMPARE(Ui(form).FilterEdit->isVisible(), open);
        if (open) {
            const QString path = arguments.first();
            QCOMPARE(form.windowTitle(), QStringLiteral("Orvelle [%1]").arg(path));
            // A widget holds the application's focus only while its window is active, so
            // focusWidget() means nothing before the wait has succeeded.
            form.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&form));
            QCOMPARE(QApplication::focusWidget(), Ui(form).LogView); // not the filter edit
            // The window title carries the full path, whereas the application title and the tray
            // tool tip carry the file name alone.
            QCOMPARE(form.ApplicationTitle(), QStringLiteral("Orvelle [existing.log]"));
            QCOMPARE(Ui(form).TrayIcon->toolTip(), QStringLiteral("Orvelle [existing.log]"));
            // The lines arrive after the constructor has returned, hence the polling. The status
            // text after it is compared without a wait, so it has to be current as soon as the
            // rows are there.
            QTRY_COMPARE(Texts(Ui(form).LogView->Buffer()), (QStringList{"one", "two"}));
            QCOMPARE(Ui(form).StatusLabel->text(), QStringLiteral("2 items"));
        } else {
            QCOMPARE(form.windowTitle(), QStringLiteral("Orvelle"));
            QCOMPARE(form.ApplicationTitle(), QStringLiteral("Orvelle"));
            QCOMPARE(Ui(form).TrayIcon->toolTip(), QStringLiteral("Orvelle"));
        }
    }

    void relativePathIsShownInFull()
    {
        const QString path = FFiles.Write(QStringLiteral("relative.log"), "x\n");
        const QString previous = QDir::currentPath();
        QDir::setCurrent(QFileInfo(path).absolutePath());
        TMainForm form(QStringList{QStringLiteral("relative.log")});
        // The directory is restored before the first check, because a failed check would return
        // and leave the whole process in the wrong directory. The form thus has to have resolved
        // the relative name during construction.
        QDir::setCurrent(previous);
        QCOMPARE(form.windowTitle(), QStringLiteral("Orvelle [%1]").arg(QDir::toNativeSeparators(path)));
        QCOMPARE(form.ApplicationTitle(), QStringLiteral("Orvelle [relative.log]"));
    }

    void failedOpenTextWrapsAndElidesLongPaths()
    {
        const QString shortPath = FFiles.Path(QStringLiteral("missing.log"));
        const QString message = QStringLiteral("Cannot open file \"%1\".").arg(shortPath);
        // Starts as true so that the check for false proves that Text() writes the flag for a
        // short path too.
        bool elided = true;
        const QString text = OpenFailureDialog::Text(shortPath.toLocal8Bit(), message, &elided);
        QVERIFY(!elided);
        QCOMPARE(QString(text).remove(QChar(0x200B)),
                 QStringLiteral("The following error occured: ") + message);
        // Reads as "if wrap points are present, the path is longer than WrapChars". Written this
        // way the test also holds where the temporary directory itself has a long path.
        QVERIFY(shortPath.size() > OpenFailureDialog::WrapChars || !text.contains(QChar(0x200B)));

        // Forty times "deep/" gives 200 characters, plus 8 for the name, so the path is long
        // enough to be shortened whatever directory it lies in.
        const QString longPath =
            FFiles.Path(QStringLiteral("deep/").repeated(40) + QStringLiteral("name.log"));
        const QString longMessage = QStringLiteral("Cannot open file \"%1\".").arg(longPath);
        const QString shown =
            OpenFailureDialog::Text(longPath.toLocal8Bit(), longMessage, &elided).remove(QChar(0x200B));
        QVERIFY(elided);
        // U+2026 is the ellipsis that stands for the part taken out. The next check shows that the
        // cut spares the end, so the last directory and the file name remain readable.
        QVERIFY(shown.contains(QChar(0x2026)));
        QVERIFY(shown.endsWith(QStringLiteral("deep/name.log\".")));
        QVERIFY(shown.size() < longMessage.size());
        // Here the zero-width spaces are left in: one follows the slash, which lets the line break
        // between the directory and the file name.
        QVERIFY(OpenFailureDialog::Text(longPath.toLocal8Bit(), longMessage, &elided)
                    .contains(QStringLiteral("deep/\u200Bname.log")));

        // The dialog shows the whole message in its details.
        QString details;
        int width = 0;
        // Must be in place before ReportOpenFailure(), which shows a modal box. The callback
        // copies what it needs while the box still exists and then closes it, so that the test can
        // go on.
        TestSupport::TModalAnswer answer([&](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                details = box->detailedText();
                width = box->width();
            }
            modal->close();
        });
        TMainForm form;
        form.ReportOpenFailure(longPath.toLocal8Bit(), longMessage);
        QVERIFY(answer.Answered);
        QCOMPARE(details, longMessage);
        QVERIFY(width >= OpenFailureDialog::MinWidth);
    }

    // The default size matters to textsFitAtTheDefaultSize(), which judges the layout at exactly
    // 502 x 299. The minimum height need only not exceed the default, while the minimum width is
    // pinned to its exact value.
    void clientAreaAndMinimum()
    {
        TMainForm form;
        QCOMPARE(form.size(), QSize(502, 299));
        QVERIFY(form.minimumHeight() <= 299);
        QCOMPARE(form.minimumWidth(), 434);
    }

    void popupCommandsCloseEveryPopup_data()
    {
        QTest::addColumn<int>("command");
        QTest::newRow("palette cell by mouse") << int(PaletteByMouse);
        QTest::newRow("palette cell by keyboard") << int(PaletteByKeyboard);
        QTest::newRow("Highlight by keyboard") << int(HighlightByKeyboard);
        QTest::newRow("Don't Highlight") << int(DontHighlight);
        QTest::newRow("Max. Lines accepted") << int(MaxLines);
        QTest::newRow("No Limit") << int(NoLimit);
        QTest::newRow("preset timestamp format") << int(PresetFormat);
        QTest::newRow("Custom timestamp format accepted") << int(CustomFormat);
    }

    // Each row opens one of the two popups, runs one command in it or in a submenu, checks the
    // command's effect and finally that no menu is left open. Checking the effect first makes sure
    // that the menus did not merely close without doing anything.
    void popupCommandsCloseEveryPopup()
    {
        QFETCH(int, command);
        TOpenForm open;
        TMainForm& form = *open.Form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        open.Feed("one\ntwo\n");
        // The highlight commands act on the selected rows, so row 0 is selected and its colour is
        // what those cases inspect.
        open.Buffer().SetSelected(0, true);
        // The timestamp formats are in the popup of the list's header; the other commands are in
        // the popup of the list itself.
        const bool header = command == PresetFormat || command == CustomFormat;
        QMenu* const popup = header ? Ui(form).LogViewHeaderPopup : Ui(form).LogViewPopup;
        popup->popup(form.mapToGlobal(QPoint(40, 60)));
        QTRY_VERIFY(popup->isVisible());
        // Makes the entry active and waits for its submenu. A time-out is returned as null for the
        // caller to check, because QVERIFY inside the lambda would leave the lambda and not the
        // test.
        const auto openSubmenu = [popup](QAction* item) -> QMenu* {
            popup->setActiveAction(item);
            return QTest::qWaitFor([item] { return item->menu()->isVisible(); }) ? item->menu() : nullptr;
        };
        switch (command) {
        case PaletteByMouse: {
            QVERIFY(openSubmenu(Ui(form).CustomHighlightItem));
            // The point (10, 10) lies in the first cell of the grid, which is why the row must
            // take the colour at index 0.
            QTest::mouseClick(Ui(form).CustomHighlightColorItem->defaultWidget(), Qt::LeftButton, {},
                              QPoint(10, 10));
            QCOMPARE(open.Buffer().Line(0).Color, TColorPaletteItem::Palette()[0].Color);
            break;
        }
        case PaletteByKeyboard: {
            QVERIFY(openSubmenu(Ui(form).CustomHighlightItem));
            // The keys start at the colour last applied.
            const auto& palette = TColorPaletteItem::Palette();
            const auto start = std::find_if(palette.begin(), palette.end(), [&](const TNamedColor& color) {
                return color.Color == form.LogViewMenu().CurrentHighlightColor();
            });
            // Right is expected to move one cell on, so there must be a colour after the starting
            // one.
            QVERIFY(start + 1 < palette.end());
            QWidget* grid = Ui(form).CustomHighlightColorItem->defaultWidget();
            grid->setFocus();
            QTest::keyClick(grid, Qt::Key_Right);
            QTest::keyClick(grid, Qt::Key_Return);
            QCOMPARE(open.Buffer().Line(0).Color, (start + 1)->Color);
            break;
        }
        // Enter is pressed on the entry itself with its submenu closed, which applies the current
        // highlight colour without any choice from the grid.
        case HighlightByKeyboard:
            popup->setActiveAction(Ui(form).CustomHighlightItem);
            QTest::keyClick(popup, Qt::Key_Return);
            QCOMPARE(open.Buffer().Line(0).Color, form.LogViewMenu().CurrentHighlightColor());
            break;
        case DontHighlight: {
            // The row gets a colour first; otherwise clNone at the end would prove nothing, as an
            // untouched row has it as well.
            open.Buffer().SetColor(0, Colors::clRed);
            QMenu* submenu = openSubmenu(Ui(form).CustomHighlightItem);
            QVERIFY(submenu);
            submenu->setActiveAction(Ui(form).DontHighlightItem);
            QTest::keyClick(submenu, Qt::Key_Return);
            QCOMPARE(open.Buffer().Line(0).Color, Colors::clNone);
            break;
        }
        case MaxLines: {
            QVERIFY(openSubmenu(form.findChild<QMenu*>(QStringLiteral("BufferSizeMenu"))->menuAction()));
            QLineEdit* edit = Ui(form).BufferLimitEditItem->Edit();
            edit->setText(QStringLiteral("1234"));
            QTest::keyClick(edit, Qt::Key_Return);
            QCOMPARE(form.Settings().MaxBuffer(), 1234u);
            break;
        }
        case NoLimit: {
            QMenu* submenu =
                openSubmenu(form.findChild<QMenu*>(QStringLiteral("BufferSizeMenu"))->menuAction());
            QVERIFY(submenu);
            submenu->setActiveAction(Ui(form).BufferNoLimitItem);
            QTest::keyClick(submenu, Qt::Key_Return);
            // "No Limit" is read from the AutoTrimBuffer switch and not from the number in
            // MaxBuffer.
            QVERIFY(!form.Settings().AutoTrimBuffer());
            break;
        }
        case PresetFormat: {
            QMenu* submenu =
                openSubmenu(form.findChild<QMenu*>(QStringLiteral("TimestampFormatMenu"))->menuAction());
            QVERIFY(submenu);
            submenu->setActiveAction(Ui(form).TimestampFormatItems[2]);
            QTest::keyClick(submenu, Qt::Key_Return);
            // The caption of a preset entry is itself the format string, so the stored setting is
            // compared with the entry's text.
            QCOMPARE(form.Settings().TimestampColumnFormat(), Ui(form).TimestampFormatItems[2]->text());
            break;
        }
        case CustomFormat: {
            QVERIFY(openSubmenu(form.findChild<QMenu*>(QStringLiteral("TimestampFormatMenu"))->menuAction()));
            QLineEdit* edit = Ui(form).CustomDateFormatEditItem->Edit();
            edit->setText(QStringLiteral("hh:nn"));
            QTest::keyClick(edit, Qt::Key_Return);
            QCOMPARE(form.Settings().TimestampColumnFormat(), QStringLiteral("hh:nn"));
            break;
        }
        }
        QTRY_COMPARE(QApplication::activePopupWidget(), nullptr);
        // findChildren() descends through the whole form, so submenus are checked as well as the
        // two popups, and a failure names the menu that stayed open.
        for (QMenu* menu : form.findChildren<QMenu*>())
            QVERIFY2(!menu->isVisible(), qPrintable(menu->objectName()));
    }

    void refusedEntryKeepsThePopupOpen()
    {
        TOpenForm open;
        open.Form->show();
        QMenu* popup = Ui(*open.Form).LogViewPopup;
        popup->popup(open.Form->mapToGlobal(QPoint(40, 60)));
        auto* bufferMenu = open.Form->findChild<QMenu*>(QStringLiteral("BufferSizeMenu"));
        popup->setActiveAction(bufferMenu->menuAction());
        QTRY_VERIFY(bufferMenu->isVisible());
        QLineEdit* edit = Ui(*open.Form).BufferLimitEditItem->Edit();
        edit->setText(QStringLiteral("many"));
        QTest::keyClick(edit, Qt::Key_Return);
        QVERIFY(bufferMenu->isVisible()); // the user can correct the text
        // "many" is not a number, so the field goes back to the limit in force, which also shows
        // that the setting was not changed.
        QCOMPARE(edit->text(), QString::number(open.Form->Settings().MaxBuffer()));
        // The refused entry left both menus open, so the test closes them itself.
        popup->hide();
        bufferMenu->hide();
    }

    // Right into "Buffer Size" puts the keyboard into "Max. Lines": digits and Enter work at once.
    void rightIntoBufferSizeTypesTheLimit()
    {
        TOpenForm open;
        TMainForm& form = *open.Form;
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QMenu* popup = Ui(form).LogViewPopup;
        auto* bufferMenu = form.findChild<QMenu*>(QStringLiteral("BufferSizeMenu"));
        QVERIFY(bufferMenu != nullptr);
        popup->popup(form.mapToGlobal(QPoint(40, 60)));
        QTRY_VERIFY(popup->isVisible());
        // Presses Down until the entry is active. The number of presses is bounded by the number
        // of actions, so an entry that cannot be reached fails the comparison after the loop and
        // does not hang the test.
        for (int i = 0; i < popup->actions().size() && popup->activeAction() != bufferMenu->menuAction(); ++i)
            QTest::keyClick(popup, Qt::Key_Down);
        QCOMPARE(popup->activeAction(), bufferMenu->menuAction());
        // Moving onto the entry with Down must not have opened the submenu yet, so that its
        // opening can be credited to the Right key.
        QVERIFY(!bufferMenu->isVisible());
        QTest::keyClick(popup, Qt::Key_Right);
        QTRY_VERIFY(bufferMenu->isVisible());
        QLineEdit* edit = Ui(form).BufferLimitEditItem->Edit();
        QTRY_COMPARE(QApplication::focusWidget(), edit);
        // The digits are typed without clearing the field. The limit can come out as exactly 4321
        // only if they replace the old text; appended to a 1000, for example, they would give
        // 10004321.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("4321"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(form.Settings().MaxBuffer(), 4321);
        QTRY_VERIFY(!bufferMenu->isVisible() && !popup->isVisible());
    }

    // The highlight palette takes the arrow keys as soon as it opens, from the colour last
    // applied: the same keys pick the same colour relative to it, whatever was hovered before.
    void highlightPaletteStartsAtTheLastColour()
    {
        TOpenForm open;
        TMainForm& form = *open.Form;
        open.Feed("one\ntwo\n");
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        const auto& palette = TColorPaletteItem::Palette();
        // Gives the position in the palette, or -1 for a colour that is not in it; the check on
        // start in the loop rejects that value.
        const auto indexOf = [&](TColor color) {
            for (std::size_t i = 0; i < palette.size(); ++i)
                if (palette[i].Color == color) return int(i);
            return -1;
        };
        QMenu* popup = Ui(form).LogViewPopup;
        QAction* highlight = Ui(form).CustomHighlightItem;
        // Two rounds are needed because the first one changes the last colour. If it starts at
        // index 0 and applies index 1, the second round must start at 1 and apply 2, which is why
        // start is read again each time.
        for (const qsizetype row : {0, 1}) {
            const int start = indexOf(form.LogViewMenu().CurrentHighlightColor());
            QVERIFY(start >= 0 && start + 1 < int(palette.size()));
            // Only the row of this round may be selected, since the chosen colour goes to the
            // selection.
            Ui(form).LogView->Buffer().ClearSelection();
            Ui(form).LogView->Buffer().SetSelected(row, true);
            form.LogViewMenu().LogViewPopupPopup();
            popup->popup(form.mapToGlobal(QPoint(40, 60)));
            QTRY_VERIFY(popup->isVisible());
            for (int i = 0; i < popup->actions().size() && popup->activeAction() != highlight; ++i)
                QTest::keyClick(popup, Qt::Key_Down);
            QCOMPARE(popup->activeAction(), highlight);
            QTest::keyClick(popup, Qt::Key_Right);
            QTRY_VERIFY(highlight->menu()->isVisible());
            QTRY_COMPARE(QApplication::focusWidget(), Ui(form).CustomHighlightColorItem->defaultWidget());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            QCOMPARE(Ui(form).LogView->Buffer().Line(row).Color, palette[std::size_t(start + 1)].Color);
            QTRY_VERIFY(!popup->isVisible());
        }
    }

    void keyboardOpensThePopups_data()
    {
        QTest::addColumn<bool>("onHeader");
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("withCurrentRow");
        QTest::newRow("Menu key on the list, current row")
            << false << int(Qt::Key_Menu) << Qt::KeyboardModifiers() << true;
        QTest::newRow("Shift+F10 on the list, no current row")
            << false << int(Qt::Key_F10) << Qt::KeyboardModifiers(Qt::ShiftModifier) << false;
        QTest::newRow("Menu key on the header")
            << true << int(Qt::Key_Menu) << Qt::KeyboardModifiers() << false;
        QTest::newRow("Shift+F10 on the header")
            << true << int(Qt::Key_F10) << Qt::KeyboardModifiers(Qt::ShiftModifier) << false;
    }

    void keyboardOpensThePopups()
    {
        QFETCH(bool, onHeader);
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, withCurrentRow);
        TOpenForm open;
        TMainForm& form = *open.Form;
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        open.Feed(TestSupport::NumberedLines(0, 5));
        QWidget* target = onHeader ? static_cast<QWidget*>(Ui(form).LogView->Header()) : Ui(form).LogView;
        target->setFocus();
        QCOMPARE(QApplication::focusWidget(), target);
        // The first Down makes row 0 current and the second row 1. Row 0 alone would be a weaker
        // check, as its place is close to the one used when there is no current row.
        if (withCurrentRow) {
            QTest::keyClick(Ui(form).LogView, Qt::Key_Down);
            QTest::keyClick(Ui(form).LogView, Qt::Key_Down);
        }
        QTest::keyClick(target, Qt::Key(key), modifiers);
        QMenu* const shown = onHeader ? Ui(form).LogViewHeaderPopup : Ui(form).LogViewPopup;
        QMenu* const other = onHeader ? Ui(form).LogViewPopup : Ui(form).LogViewHeaderPopup;
        QTRY_VERIFY(shown->isVisible());
        QVERIFY(!other->isVisible());
        // There are three anchors: the header's lower left corner, the lower edge of the current
        // row at the text margin, or the viewport's top left corner when no row is current. With
        // row 1 current its lower edge is two row heights down.
        QPoint expected;
        if (onHeader)
            expected =
                Ui(form).LogView->Header()->mapToGlobal(QPoint(0, Ui(form).LogView->Header()->height()));
        else if (withCurrentRow)
            expected = Ui(form).LogView->viewport()->mapToGlobal(
                QPoint(TLogView::TextMargin, 2 * TLogView::DefaultRowHeight));
        else
            expected = Ui(form).LogView->viewport()->mapToGlobal(QPoint(0, 0));
        QCOMPARE(shown->pos(), expected);
        // The key again, sent to the open popup, does not open a second one.
        QTest::keyClick(shown, Qt::Key_Escape);
        QTRY_VERIFY(!shown->isVisible());
    }

    void tabReachesEveryToolbarButton()
    {
        TOpenForm open;
        TMainForm& form = *open.Form;
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        // An action on a toolbar is represented by a widget the toolbar made for it, and that
        // widget is what takes the focus.
        const auto buttonOf = [](QToolBar* toolbar, QAction* action) {
            return toolbar->widgetForAction(action);
        };
        // After the list and its header, every button shown on the toolbars, then round again.
        QList<QWidget*> expected{Ui(form).LogView, Ui(form).LogView->Header()};
        // Hidden buttons are left out because Tab passes over them, and the search stops at direct
        // children so that buttons inside other widgets on a toolbar do not count.
        for (QToolBar* toolbar : {Ui(form).MainToolbar, Ui(form).LeftToolbar})
            for (QToolButton* button : toolbar->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly))
                if (button->isVisible()) expected.append(button);
        expected.append(Ui(form).FilterEdit);
        // These two checks guard the expectation itself: had the loop found no buttons, the
        // comparison further down could pass without testing one.
        QVERIFY(expected.contains(buttonOf(Ui(form).MainToolbar, Ui(form).CloseButton)));
        QVERIFY(expected.contains(buttonOf(Ui(form).LeftToolbar, Ui(form).ColoringRulesItem)));
        // The filter edit is the last stop of the round, so the first Tab has to wrap to the list,
        // and as many presses as there are stops end on the filter edit again.
        Ui(form).FilterEdit->setFocus();
        QList<QWidget*> reached;
        for (int i = 0; i < expected.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            reached.append(QApplication::focusWidget());
        }
        QCOMPARE(reached, expected);
        // A button with the focus is pressed with Space.
        QWidget* wordWrap = buttonOf(Ui(form).LeftToolbar, Ui(form).WordWrapItem);
        wordWrap->setFocus();
        QTest::keyClick(wordWrap, Qt::Key_Space);
        QVERIFY(Ui(form).WordWrapItem->isChecked());
        QVERIFY(Ui(form).LogView->WordWrap());
    }

    void selectAllAndCopyRightAfterStart()
    {
        const QString path = FFiles.Write(QStringLiteral("copied.log"), "first\nsecond\n");
        TMainForm form(QStringList{path});
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QTRY_COMPARE(Ui(form).LogView->Buffer().RowCount(), 2);
        // Emptied so that text left from before cannot make the comparison pass.
        QGuiApplication::clipboard()->clear();
        // The keys go to whatever widget has the focus, not to the log view by name. The copy
        // therefore works only if the view got the focus at start-up without a click.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::ControlModifier);
        // Each row ends in the platform's line end.
#ifdef _WIN32
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("first\r\nsecond\r\n"));
#else
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("first\nsecond\n"));
#endif
    }

    void hintsFromCaptions()
    {
        TMainForm form;
        QCOMPARE(Ui(form).OpenFileItem->toolTip(), QStringLiteral("List of previously opened files"));
        QCOMPARE(Ui(form).FilterLabelItem->toolTip(), QStringLiteral("Enter a regular expression"));
        QCOMPARE(Ui(form).CloseButton->toolTip(), QStringLiteral("Close current file"));
        QCOMPARE(Ui(form).WordWrapItem->toolTip(), QStringLiteral("Word Wrap"));
        QCOMPARE(Ui(form).AlwaysOnTopButton->toolTip(), QStringLiteral("Always On Top"));
        QCOMPARE(Ui(form).CopyToClipboardItem->toolTip(), QStringLiteral("Copy"));
        QVERIFY(Ui(form).StatusLabel->toolTip().isEmpty());
    }

    // A command is shown by its line, enters "Previous Files" as an entry of its own when
    // closed, and its whole process group ends with it; closing does not wait for that.
    void followsACommand()
    {
        TMainForm form;
        const QByteArray command = "echo hello; exec sleep 300";
        form.OpenCommand(command);
        // Kept in a variable because the checks on the group continue after the command has been
        // closed.
        const std::int64_t group = form.Session().StreamReader()->GroupId();
        // A negative pid addresses the whole process group. The guard covers a check that fails
        // early, which would otherwise leave a sleep of 300 seconds behind.
        const auto cleanUp = qScopeGuard([group] { ::kill(-pid_t(group), SIGKILL); });
        QCOMPARE(form.windowTitle(), QStringLiteral("Orvelle [$ echo hello; exec sleep 300]"));
        QCOMPARE(form.ApplicationTitle(), form.windowTitle());
        QTRY_COMPARE(Texts(Ui(form).LogView->Buffer()), QStringList{"hello"});
        Ui(form).CloseButton->trigger();
        QCOMPARE(form.windowTitle(), QStringLiteral("Orvelle"));
        // The entry is the command line with "$ " in front, which tells it apart from a file path
        // in the same list.
        QCOMPARE(form.MRUList().Items().value(0), QByteArray("$ echo hello; exec sleep 300"));
        // Signal 0 delivers nothing and only tests for existence; ESRCH means that the group has
        // no process left. This is polled because the processes end some time after the close.
        QTRY_VERIFY_WITH_TIMEOUT(::kill(-pid_t(group), 0) != 0 && errno == ESRCH, 10'000);
    }

    // "Restart When It Ends" (the status text's popup, Ctrl+Shift+R) is the command's own
    // choice: off by default, remembered for that command line, off for another.
    void restartIsChosenPerCommand()
    {
        TMainForm form;
        auto* restart = form.findChild<QAction*>(QStringLiteral("RestartCommandItem"));
        QVERIFY(restart != nullptr && !restart->isEnabled());
        const QByteArray command = "echo run; sleep 0.2; exit 3";
        form.OpenCommand(command);
        QVERIFY(restart->isEnabled() && !restart->isChecked());
        restart->trigger();
        QVERIFY(form.Session().Restart());
        // The command lives for about 0.2 s and exits with 3, so the row with the status and the
        // delay shows that a choice made during the run is respected when that run ends.
        QTRY_VERIFY_WITH_TIMEOUT(
            Texts(Ui(form).LogView->Buffer())
                .contains(QStringLiteral("WARNING: Exit status 3; starting again in 1 s.")),
            10'000);
        // Opening another command replaces the first one. The choice must not carry over to it,
        // yet has to be back when the first command line is opened again.
        form.OpenCommand("echo other; exec sleep 300");
        QVERIFY(!restart->isChecked() && !form.Session().Restart());
        form.OpenCommand(command);
        QVERIFY(restart->isChecked() && form.Session().Restart());
        form.CloseLogFile();
        QVERIFY(!restart->isEnabled());
    }

    // Closing the window while a command runs (one that ignores SIGTERM) leaves no process.
    void closingTheWindowEndsTheCommand()
    {
        // Declared outside the block, since the group is examined after the form has been
        // destroyed at the end of it.
        std::int64_t group = 0;
        {
            TMainForm form;
            // The empty trap makes the shell ignore SIGTERM, and the endless loop keeps it from
            // ending by itself. "up" is printed after the trap is set, so waiting for that row
            // ensures that the signal is already ignored when the window closes.
            form.OpenCommand("trap '' TERM; echo up; while :; do sleep 0.05; done");
            group = form.Session().StreamReader()->GroupId();
            QTRY_COMPARE(Texts(Ui(form).LogView->Buffer()), QStringList{"up"});
        }
        const auto cleanUp = qScopeGuard([group] { ::kill(-pid_t(group), SIGKILL); });
        // The group is examined once after this call, with no polling, so the command has to be
        // gone by the time it returns.
        TChildProcess::WaitForReaper();
        QVERIFY(::kill(-pid_t(group), 0) != 0 && errno == ESRCH);
    }

    // A stored command entry runs only when the user chooses it, never at start-up.
    void commandEntryRunsOnlyWhenChosen()
    {
        const QString marker = FFiles.Path(QStringLiteral("ran"));
        // Running the entry leaves a trace, the marker file, which can be looked for at any time.
        // The quotes make the shell take the path as one word even if it contains spaces.
        const QByteArray entry = "$ touch '" + QFile::encodeName(marker) + "'";
        {
            // This form exists only to put the entry into the settings. It is destroyed before the
            // next one is constructed, which then starts with the stored list.
            TMainForm form;
            form.MRUList().SetItems({entry});
        }
        TMainForm form;
        QCOMPARE(form.MRUList().Items().value(0), entry);
        QVERIFY(!form.Session().IsOpen());
        QVERIFY(!QFileInfo::exists(marker));
        form.MRUListClick(form.MRUList().Choose(0));
        QCOMPARE(form.FollowedPath(), QString::fromLocal8Bit(entry));
        QTRY_VERIFY(QFileInfo::exists(marker));
    }

    // "Follow Command..." (Ctrl+Shift+O) refuses an empty line and runs a typed one.
    void followCommandDialog()
    {
        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        bool refused = false;
        // The shortcut opens a modal dialog and does not return until that closes, so the typing
        // is queued beforehand and runs in the dialog's event loop. A failed QVERIFY in here
        // leaves just the lambda; refused then stays false and fails the test outside.
        QTimer::singleShot(0, &form, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            QVERIFY(dialog != nullptr);
            auto* edit = dialog->findChild<QComboBox*>(QStringLiteral("CommandEdit"));
            QTest::keyClick(edit, Qt::Key_Return);
            // An empty command counts as refused when the dialog is still open and the field has
            // turned red.
            refused = dialog->isVisible() && edit->lineEdit()->palette().color(QPalette::Base) == Qt::red;
            QTest::keyClicks(edit, QStringLiteral("echo typed"));
            QTest::keyClick(edit, Qt::Key_Return);
        });
        QTest::keySequence(&form, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
        QVERIFY(refused);
        QCOMPARE(form.FollowedPath(), QStringLiteral("$ echo typed"));
        // Dropping the first 5 characters of "echo typed" leaves "typed", the command's output.
        // The test asks whether the row is among the others, because more rows may follow when the
        // command ends.
        QTRY_VERIFY(Texts(Ui(form).LogView->Buffer()).contains(QStringLiteral("echo typed").mid(5)));
    }

    // At the default size the status is whole, the filter edit narrowing for it; a row cut
    // at the text column's edge has its whole text as its tool tip, a wrapped one none.
    void textsFitAtTheDefaultSize()
    {
        TOpenForm open;
        open.Show();
        TMainForm& form = *open.Form;
        QCOMPARE(form.size(), QSize(502, 299));
        // This makes 9 + 500 + 4 = 513 characters, far more than fit into a window 502 pixels
        // wide.
        const QByteArray cut = "WARNING: " + QByteArray("word ").repeated(100) + "end.";
        open.Feed(cut + "\nshort\n" + TestSupport::NumberedLines(0, 300));
        QVERIFY(TestSupport::SetFilter(form, QStringLiteral("line 1|WARN|short")));
        QTRY_VERIFY(Ui(form).StatusLabel->text().contains(QStringLiteral("hidden")));
        auto* status = qobject_cast<TElidedLabel*>(Ui(form).StatusLabel);
        QVERIFY(status != nullptr);
        QTRY_VERIFY2(!status->IsElided(), qPrintable(status->text()));
        QVERIFY(Ui(form).FilterEdit->width() >= TMainToolbars::MinFilterWidth);

        TLogView& view = open.View();
        view.verticalScrollBar()->setValue(0);
        // A point 8 pixels into the text column and 2 below the top edge, thus inside the first
        // visible row; the next point lies one row height lower, on "short".
        const QPoint onCut(view.Header()->sectionViewportPosition(TLogView::ColumnLine) + 8, 2);
        const QPoint onShort = onCut + QPoint(0, view.RowHeight(0));
        QTRY_COMPARE(view.RowAt(onCut), 0);
        QVERIFY(view.CutRowText(onCut).contains(QStringLiteral("word end.")));
        QCOMPARE(view.CutRowText(onShort), QString());
        Ui(form).WordWrapItem->trigger();
        QCOMPARE(view.CutRowText(onCut), QString());
    }

    // "Follow Command..." offers the last ten commands, newest first, from a history of its
    // own kept across a restart, while "Previous Files" keeps four entries; a store from
    // before the history had a group of its own loses none of the commands it offered.
    void followCommandOffersItsOwnHistory()
    {
        TestSupport::TConfigFile config;
        // Written before any form exists, in the older layout where commands and files share one
        // list. Items 0 and 2 are commands and must be offered without their "$ "; item 1 is a
        // file and must not appear.
        config.WriteIni("[MRU]\nCount=3\nItem0=$ echo old one\nItem1=/tmp/x.log\n"
                        "Item2=$ echo old two\n");
        // Opens the dialog, copies the entries of its field and closes it without accepting, so
        // that looking at the history neither runs a command nor reorders the list.
        const auto offered = [](TMainForm& form) {
            QStringList items;
            TestSupport::TModalAnswer answer([&items](QWidget* modal) {
                if (auto* edit = modal->findChild<QComboBox*>(QStringLiteral("CommandEdit")))
                    for (int index = 0; index < edit->count(); ++index)
                        items.append(edit->itemText(index));
                modal->close();
            });
            form.FollowCommandItemClick();
            return items;
        };
        QStringList expected{"echo old one", "echo old two"};
        {
            TMainForm form;
            QCOMPARE(offered(form), expected);
            for (int number = 1; number <= 11; ++number) {
                form.OpenCommand("echo " + QByteArray::number(number));
                expected.prepend(QStringLiteral("echo %1").arg(number));
            }
            form.OpenCommand("echo 3"); // followed again: to the top
            expected.removeOne(QStringLiteral("echo 3"));
            expected.prepend(QStringLiteral("echo 3"));
            // Cuts the oldest entries at the end. From 13 entries with "echo 3" moved to the top,
            // ten remain: 3, 11, 10, 9, 8, 7, 6, 5, 4 and 2, so "echo 1" and both old commands
            // drop out.
            expected.resize(TCommandHistory::Capacity);
            QCOMPARE(offered(form), expected);
            QCOMPARE(form.MRUList().Count(), TMRUList::Capacity);
        }
        // Constructed after the first form is gone, so what it offers can come only from the
        // stored settings.
        TMainForm later;
        QCOMPARE(offered(later), expected);
        QCOMPARE(later.MRUList().Count(), TMRUList::Capacity);
    }

    // `orvelle -`: standard input, shown as such, never entered in "Previous Files".
    void followsStandardInput()
    {
        int fds[2];
        QCOMPARE(::pipe(fds), 0);
        // Descriptor 0 belongs to the whole process, so the original is saved, replaced by the
        // pipe's read end just while the form opens it, and then put back. The text is written
        // after that, so the form has to read through a descriptor of its own.
        const int saved = ::dup(0);
        ::dup2(fds[0], 0);
        ::close(fds[0]);
        TMainForm form;
        form.OpenStandardInput();
        ::dup2(saved, 0);
        ::close(saved);
        QCOMPARE(form.windowTitle(), QStringLiteral("Orvelle [standard input]"));
        QCOMPARE(::write(fds[1], "piped\n", 6), 6);
        ::close(fds[1]);
        // Closing the write end gives the reader its end of input, which appears as a row of its
        // own after the data.
        QTRY_COMPARE(Texts(Ui(form).LogView->Buffer()),
                     (QStringList{"piped", "WARNING: The input has ended."}));
        form.CloseLogFile();
        QVERIFY(form.MRUList().IsEmpty());
    }

    void closingReturnsToTheChooser()
    {
        TOpenForm open;
        TMainForm& form = *open.Form;
        form.show();
        open.Feed("a\nb\n");
        // Filter text is set so that there is something to reset: closing has to clear the field
        // as well as the rows and the title.
        Ui(form).FilterEdit->setText(QStringLiteral("a"));
        Ui(form).CloseButton->trigger();
        QCOMPARE(form.Session().Reader(), nullptr);
        QCOMPARE(form.windowTitle(), QStringLiteral("Orvelle"));
        QVERIFY(form.FollowedPath().isEmpty());
        QVERIFY(Ui(form).ExplorerTree->isVisible());
        QVERIFY(!Ui(form).LogView->isVisible());
        QCOMPARE(open.Buffer().RowCount(), 0);
        QVERIFY(Ui(form).FilterEdit->text().isEmpty());
        form.CloseLogFile(); // closing again changes nothing
        QCOMPARE(form.windowTitle(), QStringLiteral("Orvelle"));
    }

    void openingAMissingFileKeepsTheFollowedOne()
    {
        TOpenForm open;
        TMainForm& form = *open.Form;
        open.Feed("kept\n");
        Ui(form).FilterEdit->setText(QStringLiteral("kept"));
        // The address is kept along with the text. An equal text could also come from clearing and
        // reading again, while the same address shows that the row was left alone.
        TLogLine* const before = &open.Buffer().Line(0);
        const QString title = form.windowTitle();
        TFileReadThread* const reader = form.Session().Reader();
        // Installed before the call, since the failed open reports itself in a modal dialog.
        TDialogCatcher catcher;
        form.OpenLogFile(QFile::encodeName(open.Files.Path(QStringLiteral("absent.log"))));
        QCOMPARE(catcher.Seen.size(), 1);
        QCOMPARE(form.Session().Reader(), reader);
        QCOMPARE(form.windowTitle(), title);
        QCOMPARE(Texts(open.Buffer()), QStringList{"kept"});
        QCOMPARE(&open.Buffer().Line(0), before);
        QCOMPARE(Ui(form).FilterEdit->text(), QStringLiteral("kept"));
    }

    void reopeningTheFollowedFilePreloadsAgain()
    {
        const QString path = FFiles.Write(QStringLiteral("again.log"), "x\ny\n");
        TMainForm form(QStringList{path});
        QTRY_COMPARE(Texts(Ui(form).LogView->Buffer()), (QStringList{"x", "y"}));
        form.OpenLogFile(QFile::encodeName(path));
        // Checked before the event loop runs again: reopening empties the buffer at once and the
        // preload fills it later. Without the clearing the file's lines would appear twice.
        QCOMPARE(Ui(form).LogView->Buffer().RowCount(), 0);
        QTRY_COMPARE(Texts(Ui(form).LogView->Buffer()), (QStringList{"x", "y"}));
    }

    void followsAppendedLines()
    {
        QByteArray content;
        for (int i = 0; i < 30; ++i)
            content += "start " + QByteArray::number(i) + "\r\n";
        const QString path = FFiles.Write(QStringLiteral("growing.log"), content);
        TMainForm form(QStringList{path});
        // The preload is the last 15 lines (the default NumberOfLinesPreloaded).
        QTRY_COMPARE(Ui(form).LogView->Buffer().RowCount(), 15);
        // Of 30 lines numbered from 0 the last 15 begin at number 15. The two appended ones bring
        // the count to 17, so the newest is at index 16.
        QCOMPARE(Ui(form).LogView->Buffer().Text(0), QStringLiteral("start 15"));
        FFiles.Append(path, "new one\r\nnew two\r\n");
        QTRY_COMPARE(Ui(form).LogView->Buffer().RowCount(), 17);
        QCOMPARE(Ui(form).LogView->Buffer().Text(16), QStringLiteral("new two"));
        QCOMPARE(Ui(form).StatusLabel->text(), QStringLiteral("17 items"));
    }

    void chunksBecomeRowsWithTimestamps()
    {
        TOpenForm open;
        // "\r\n" counts as one line end, but "\n\r" as two, which gives the empty row between "b"
        // and "c". The last piece has no line end and stays open for the next chunk.
        open.Feed("a\r\nb\n\rc");
        open.Feed("\nd"); // ends the open row "c"
        QCOMPARE(Texts(open.Buffer()), (QStringList{"a", "b", "", "c", "d"}));
        // With no rules and no filter set, each row must be uncoloured and visible. Equal
        // timestamps are allowed, as rows of one chunk may share a time, but they must not run
        // backwards.
        for (qsizetype row = 0; row < open.Buffer().RowCount(); ++row) {
            QCOMPARE(open.Buffer().Line(row).Color, Colors::clNone);
            QVERIFY(open.Buffer().IsVisible(row));
            if (row > 0) QVERIFY(open.Buffer().Line(row).Timestamp >= open.Buffer().Line(row - 1).Timestamp);
        }
        const qint64 now = DateTime::LocalMsecsNow();
        // One minute of tolerance is plenty for a slow run but still catches a wrong time zone,
        // which would be off by far more.
        QVERIFY(qAbs(DateTime::ToLocalMsecs(open.Buffer().Line(0).Timestamp) - now) < 60000);
    }

    void trimming_data()
    {
        QTest::addColumn<int>("maxBuffer");
        QTest::addColumn<bool>("autoTrim");
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("chunk");
        QTest::addColumn<int>("after");
        QTest::addColumn<QString>("first");
        QTest::newRow("998 + 5 with 1000") << 1000 << true << 998 << 5 << 1000 << "line 3";
        QTest::newRow("15-line chunk with 10") << 10 << true << 0 << 15 << 10 << "line 5";
        QTest::newRow("15-line chunk over old rows") << 10 << true << 4 << 15 << 10 << "line 9";
        // A limit of 0 means none, even with trimming on: 998 + 5 = 1003 rows stay. In the last
        // row the limit of 10 is ignored because trimming is off, so all 13 stay.
        QTest::newRow("no limit") << 0 << true << 998 << 5 << 1003 << "line 0";
        QTest::newRow("trimming off") << 10 << false << 8 << 5 << 13 << "line 0";
    }

    void trimming()
    {
        QFETCH(int, maxBuffer);
        QFETCH(bool, autoTrim);
        QFETCH(int, before);
        QFETCH(int, chunk);
        QFETCH(int, after);
        QFETCH(QString, first);
        TOpenForm open;
        open.Form->Settings().SetAutoTrimBuffer(autoTrim);
        open.Form->Settings().SetMaxBuffer(std::uint32_t(maxBuffer));
        if (before > 0) open.Feed(TestSupport::NumberedLines(0, before));
        // The numbering continues from the first feed, so the last line is before + chunk - 1, for
        // example 998 + 5 - 1 = 1002.
        open.Feed(TestSupport::NumberedLines(before, chunk));
        QCOMPARE(open.Buffer().RowCount(), after);
        QCOMPARE(open.Buffer().Text(0), first);
        QCOMPARE(open.Buffer().Text(after - 1), QStringLiteral("line %1").arg(before + chunk - 1));
        QCOMPARE(Ui(*open.Form).StatusLabel->text(), QStringLiteral("%1 items").arg(after));
    }

    void settingMaxBufferTrimsAtOnce()
    {
        TOpenForm open;
        TOrvelleSettings& settings = open.Form->Settings();
        settings.SetAutoTrimBuffer(false);
        open.Feed(TestSupport::NumberedLines(0, 50));
        settings.SetMaxBuffer(1000); // unchanged value: nothing happens
        QCOMPARE(open.Buffer().RowCount(), 50);
        settings.SetMaxBuffer(20);
        QCOMPARE(open.Buffer().RowCount(), 20);
        QCOMPARE(open.Buffer().Text(0), QStringLiteral("line 30"));
        QCOMPARE(Ui(*open.Form).StatusLabel->text(), QStringLiteral("20 items"));
        // Lifting the limit does not bring deleted rows back; it only lets the buffer grow again,
        // here from 20 to 25.
        settings.SetMaxBuffer(0);
        open.Feed(TestSupport::NumberedLines(50, 5));
        QCOMPARE(open.Buffer().RowCount(), 25);
    }

    void statusCountsHiddenLines()
    {
        TOpenForm open;
        open.Form->Settings().SetMaxBuffer(0);
        QByteArray chunk;
        // The numbers 0, 100 and so on up to 900 get "skip", which makes the ten rows that the
        // filter hides.
        for (int i = 0; i < 1000; ++i)
            chunk += (i % 100 == 0 ? "skip " : "keep ") + QByteArray::number(i) + "\n";
        open.Feed(chunk);
        QCOMPARE(Ui(*open.Form).StatusLabel->text(), QStringLiteral("1000 items"));
        QVERIFY(TestSupport::SetFilter(*open.Form, QStringLiteral("keep")));
        QCOMPARE(Ui(*open.Form).StatusLabel->text(), QStringLiteral("1000 items, 10 hidden"));
    }

    // Rows deleted to stay within the session's text bound are named after the counts, until
    // the row limit is what keeps the buffer short.
    void statusSaysWhenTheTextBoundTrimmed()
    {
        TOpenForm open;
        QLabel* const status = Ui(*open.Form).StatusLabel;
        // 4 MiB per row keeps the number of rows small. With the bound of 256 MiB that the status
        // names, 64 such rows would fill it, and the loop feeds 5 more.
        constexpr qsizetype RowBytes = 4 << 20;
        const int rows = int(TFollowSession::MaxTextBytes / RowBytes) + 5;
        for (int i = 0; i < rows; ++i)
            open.Feed("row " + QByteArray::number(i) + QByteArray(RowBytes, 'x') + '\n');
        open.Feed("skip\n");
        QVERIFY(open.Buffer().RowCount() < rows);
        QVERIFY(TestSupport::SetFilter(*open.Form, QStringLiteral("row")));
        QTRY_COMPARE(status->text(),
                     QStringLiteral("%1 items, 1 hidden (trimmed to 256 MiB)").arg(open.Buffer().RowCount()));
        // The newest 10 rows stay, the hidden "skip" among them because it came last. The row
        // limit is now what shortens the buffer, so the note about the text bound disappears.
        open.Form->Settings().SetMaxBuffer(10);
        QCOMPARE(status->text(), QStringLiteral("10 items, 1 hidden"));
    }

    void filter_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("visible");
        QTest::addColumn<bool>("invalid");
        const QStringList all{"ERROR disk", "error net", "", "plain a", "nothing"};
        QTest::newRow("empty") << QString() << all << false;
        QTest::newRow("capitals only") << "ERROR" << QStringList{"ERROR disk"} << false;
        // "a*" can match the empty string in any row, yet just the row with a real "a" is
        // expected: an empty match does not count. The lone "^" matches nothing but emptiness and
        // therefore hides all rows.
        QTest::newRow("a star") << "a*" << QStringList{"plain a"} << false;
        QTest::newRow("lone anchor") << "^" << QStringList{} << false;
        QTest::newRow("inline switch") << "(?i)error" << QStringList{"ERROR disk", "error net"} << false;
        // A pattern that does not compile hides nothing; it is marked as invalid instead.
        QTest::newRow("does not compile") << "(" << all << true;
    }

    void filter()
    {
        QFETCH(QString, pattern);
        QFETCH(QStringList, visible);
        QFETCH(bool, invalid);
        TOpenForm open;
        open.Feed("ERROR disk\nerror net\n\nplain a\nnothing\n");
        // Read before the filter is set, as the colour of an ordinary field depends on the
        // platform's style.
        const QColor normal = Ui(*open.Form).FilterEdit->palette().color(QPalette::Base);
        QVERIFY(TestSupport::SetFilter(*open.Form, pattern));
        QCOMPARE(VisibleTexts(open.Buffer()), visible);
        QCOMPARE(open.Form->Validator().FindRule(Ui(*open.Form).FilterEdit)->Invalid(), invalid);
        QCOMPARE(Ui(*open.Form).FilterEdit->palette().color(QPalette::Base),
                 invalid ? QColor(255, 0, 0) : normal);
        // The sample has 5 rows, so "a*" with one visible row gives "5 items, 4 hidden". The
        // second part of the text is omitted when nothing is hidden.
        const int hidden = 5 - int(visible.size());
        QCOMPARE(Ui(*open.Form).StatusLabel->text(),
                 hidden > 0 ? QStringLiteral("5 items, %1 hidden").arg(hidden) : QStringLiteral("5 items"));
    }

    // A pattern too costly for some lines: a warning look of its own (not the invalid red) and a
    // tool tip; an ordinary pattern, or one that does not compile, takes it away again.
    void filterThatHitsALimit()
    {
        TOpenForm open;
        QLineEdit* const edit = Ui(*open.Form).FilterEdit;
        const QColor normal = edit->palette().color(QPalette::Base);
        // The nested repeats of "(a+)+$" can divide 30 letters "a" among themselves in 2^29 ways,
        // about 537 million, and each fails at the "b". The second row is matched by the other
        // alternative and shows that filtering goes on.
        open.Feed(QByteArray(30, 'a') + "b\nplain\n");
        QVERIFY(TestSupport::SetFilter(*open.Form, QStringLiteral("(a+)+$|plain")));
        QCOMPARE(VisibleTexts(open.Buffer()), QStringList{"plain"});
        // Taken from the field, since the test requires only that it differ from the normal colour
        // and from the invalid red. The second form further down is compared with this same
        // colour.
        const QColor warning = edit->palette().color(QPalette::Base);
        QVERIFY(warning != normal);
        QVERIFY(warning != QColor(255, 0, 0));
        QCOMPARE(
            edit->toolTip(),
            QStringLiteral("This pattern is too complex for some lines; they are treated as not matching."));
        QCOMPARE(Ui(*open.Form).StatusLabel->text(), QStringLiteral("2 items, 1 hidden"));

        QVERIFY(TestSupport::SetFilter(*open.Form, QStringLiteral("(a+)+$|plain(")));
        QCOMPARE(edit->palette().color(QPalette::Base), QColor(255, 0, 0));
        QVERIFY(edit->toolTip().isEmpty());
        QVERIFY(TestSupport::SetFilter(*open.Form, QStringLiteral("plain")));
        QCOMPARE(edit->palette().color(QPalette::Base), normal);

        // A line that arrives under the pattern can bring the warning too.
        TOpenForm later;
        later.Feed("plain\n");
        QVERIFY(TestSupport::SetFilter(*later.Form, QStringLiteral("(a+)+$|plain")));
        QCOMPARE(Ui(*later.Form).FilterEdit->palette().color(QPalette::Base), normal);
        later.Feed(QByteArray(30, 'a') + "b\n");
        QCOMPARE(Ui(*later.Form).FilterEdit->palette().color(QPalette::Base), warning);
        QCOMPARE(Ui(*later.Form).StatusLabel->text(), QStringLiteral("2 items, 1 hidden"));
    }

    // A pattern that scans a long line once per start position gives up at the line's deadline;
    // the filter edit and the rule's tool tip say that it took too long, not that it was
    // too complex. The window's status does not count rows that are still being judged.
    void patternsThatTakeTooLong()
    {
        TOpenForm open;
        const QByteArray hostile = "(?=.*ERROR)E|plain";
        // Added before the text is fed, so the rule judges the rows as they arrive.
        TRuleNode* const rule = open.Form->RuleTree().Append(nullptr, TColoringRule(hostile, Colors::clRed));
        // 256 Ki characters without "ERROR": looking ahead to the end from each start position
        // takes about 262144 x 262144 / 2, or 34 billion, steps, far beyond any deadline for one
        // line.
        open.Feed(QByteArray(256 << 10, 'q') + "\nplain\n");
        QCOMPARE(open.Buffer().Line(0).Color, Colors::clNone);
        QCOMPARE(open.Buffer().Line(1).Color, Colors::clRed);
        QVERIFY(rule->Rule().TimedOut());
        const TRuleTreeModel model(open.Form->RuleTree());
        QVERIFY(model.index(0, 0)
                    .data(Qt::ToolTipRole)
                    .toString()
                    .endsWith(QStringLiteral(
                        "This pattern takes too long on some lines; they are treated as not matching.")));

        QVERIFY(TestSupport::SetFilter(*open.Form, QString::fromLatin1(hostile)));
        QCOMPARE(VisibleTexts(open.Buffer()), QStringList{"plain"});
        QCOMPARE(
            Ui(*open.Form).FilterEdit->toolTip(),
            QStringLiteral("This pattern takes too long on some lines; they are treated as not matching."));
        QCOMPARE(Ui(*open.Form).StatusLabel->text(), QStringLiteral("2 items, 1 hidden"));
        // Delivers without waiting for the judging, so the new row is still held when the next
        // checks run: it already counts among the 3 items but not among the hidden ones. The other
        // tests use Feed(), after which they can check the rows directly.
        TSessionFeed::Deliver(open.Form->Session(), "plain again\n");
        QCOMPARE(open.Form->Session().Judge().HeldCount(), 1);
        QCOMPARE(Ui(*open.Form).StatusLabel->text(), QStringLiteral("3 items, 1 hidden"));
        QVERIFY(TestSupport::WaitJudged(*open.Form));
        QCOMPARE(VisibleTexts(open.Buffer()), (QStringList{"plain", "plain again"}));
    }

    void filterWhileInvalidAndAfterCompleting()
    {
        TOpenForm open;
        open.Feed("ab\ncd\n");
        QVERIFY(TestSupport::SetFilter(*open.Form, QStringLiteral("a")));
        QCOMPARE(VisibleTexts(open.Buffer()), QStringList{"ab"});
        Ui(*open.Form).FilterEdit->setText(QStringLiteral("(")); // invalid: visibility stays
        QCOMPARE(VisibleTexts(open.Buffer()), QStringList{"ab"});
        open.Feed("new\n"); // arrives visible while the pattern stands
        QCOMPARE(VisibleTexts(open.Buffer()), (QStringList{"ab", "new"}));
        // A pattern that compiles judges all rows again: "ab" is hidden, "cd" returns, and "new"
        // now stays because it matches.
        QVERIFY(TestSupport::SetFilter(*open.Form, QStringLiteral("(c|n)")));
        QCOMPARE(VisibleTexts(open.Buffer()), (QStringList{"cd", "new"}));
        QVERIFY(!open.Form->Validator().FindRule(Ui(*open.Form).FilterEdit)->Invalid());
    }

    void deliveryFiltersOnlyNewLines()
    {
        TOpenForm open;
        open.Feed("match old\nother\n");
        QVERIFY(TestSupport::SetFilter(*open.Form, QStringLiteral("match")));
        // A row hidden earlier stays hidden even if it would match now.
        open.Buffer().SetVisible(0, false);
        open.Feed("match new\nskip\n");
        // "match old" in this list would mean that the delivery had judged the old rows again.
        QCOMPARE(VisibleTexts(open.Buffer()), QStringList{"match new"});
    }

    void filterOfALargeBuffer()
    {
        TOpenForm open;
        // The limit has to go, or the buffer would be trimmed long before it held 120,000 rows.
        open.Form->Settings().SetMaxBuffer(0);
        QByteArray chunk;
        for (int i = 0; i < 120'000; ++i)
            chunk += (i % 7 == 3 ? "hit " : "miss ") + QByteArray::number(i) + "\n";
        open.Feed(chunk);
        QVERIFY(TestSupport::SetFilter(*open.Form, QStringLiteral("^hit [0-9]*[05]$")));
        // The result is checked against the same pattern applied here row by row, so a row that is
        // skipped or put in the wrong place in a large buffer shows up.
        const TRegex expected("^hit [0-9]*[05]$");
        qsizetype visible = 0;
        for (qsizetype row = 0; row < open.Buffer().RowCount(); ++row) {
            const bool match = expected.Matches(open.Buffer().AnsiText(row));
            QCOMPARE(open.Buffer().IsVisible(row), match);
            visible += match;
        }
        QCOMPARE(open.Buffer().VisibleCount(), visible);
        // Guards against a comparison that passes because nothing matches. The hits are 10, 45, 80
        // and so on in steps of 35, which makes 3429 rows.
        QVERIFY(visible > 1000);
    }

    void filterOnEmptyBufferOnlyRefreshesStatus()
    {
        TOpenForm open;
        QVERIFY(TestSupport::SetFilter(*open.Form, QStringLiteral("x")));
        QCOMPARE(Ui(*open.Form).StatusLabel->text(), QStringLiteral("0 items"));
    }

    void continuedRowIsColouredAndFilteredAgain()
    {
        TOpenForm open;
        open.Form->RuleTree().Append(nullptr, TColoringRule("error", Colors::clRed));
        Ui(*open.Form).FilterEdit->setText(QStringLiteral("error"));
        // Without a line end this row stays open. It does not contain "error" yet, so it is hidden
        // and uncoloured for now.
        open.Feed("an err");
        QCOMPARE(open.Buffer().VisibleCount(), 0);
        // The first part completes the open row to "an error here", which has to be judged again
        // from its whole text. "err" then begins a new open row, the one that is hidden at the
        // end.
        open.Feed("or here\nerr");
        QCOMPARE(VisibleTexts(open.Buffer()), QStringList{"an error here"});
        QCOMPARE(open.Buffer().Line(0).Color, Colors::clRed);
        QCOMPARE(open.Buffer().Line(1).Color, Colors::clNone);
        QCOMPARE(Ui(*open.Form).StatusLabel->text(), QStringLiteral("2 items, 1 hidden"));
    }

    void newLinesAreColouredByTheRules()
    {
        TOpenForm open;
        TRuleTree& rules = open.Form->RuleTree();
        TRuleNode* const error = rules.Append(nullptr, TColoringRule("error", Colors::clRed));
        // A child rule counts only where its parent matches. "error on disk" takes the child's
        // blue, "error" keeps the parent's red, and "disk ok" gets no colour although the child's
        // pattern occurs in it.
        rules.Append(error, TColoringRule("disk", Colors::clBlue));
        open.Feed("error on disk\nerror\ndisk ok\n");
        const TLogBuffer& buffer = open.Buffer();
        QCOMPARE(buffer.Line(0).Color, Colors::clBlue);
        QCOMPARE(buffer.Line(1).Color, Colors::clRed);
        QCOMPARE(buffer.Line(2).Color, Colors::clNone);

        // Re-applying one disabled rule: it applies, with its enabled children.
        error->Rule().Enabled = false;
        // The colour is removed by hand, so whatever the row shows afterwards must come from
        // applying the rules again.
        open.Buffer().Line(0).Color = Colors::clNone;
        // A null rule means the whole tree. The disabled parent is passed over together with its
        // child, so the row stays uncoloured even though "disk" is still enabled.
        open.Form->ReapplyRules(nullptr);
        QVERIFY(TestSupport::WaitJudged(*open.Form));
        QCOMPARE(buffer.Line(0).Color, Colors::clNone);
        open.Form->ReapplyRules(error);
        QVERIFY(TestSupport::WaitJudged(*open.Form));
        QCOMPARE(buffer.Line(0).Color, Colors::clBlue);
    }
};

// Provides main() with the QApplication that widgets need and runs the slots. The moc include
// after it is required because a class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(TMainFormTest)
#include "tst_mainform.moc"
