/*
 * Opens main windows with several sources as tabs and checks what the user then sees: tab texts,
 * titles, rows, filter, counts, tray and the sources stored for the next start. With two or more
 * sources, index 0 of the workspace is the merged "All" tab and sources start at 1; with a single
 * source there is no "All" and index 0 is that source. The helpers read the state back from the
 * log buffers and from child widgets found by object name. Rows, layout and the end of a process
 * come while the event loop runs, so the tests wait for them with the QTRY_ macros and use
 * QCOMPARE for what must hold at once.
 */
#include "app/CommandLine.h"
#include "app/MainForm.h"
#include "common/Fixtures.h"
#include "common/MainFormUi.h"
#include "common/ModalAnswer.h"
#include "common/TestSupport.h"
#include "engine/ChildProcess.h"
#include "engine/DeliveryLock.h"
#include "rules/ColoringRule.h"
#include "rules/RuleTree.h"
#include "session/FollowSession.h"
#include "session/SessionFeed.h"
#include "ui/LogView.h"
#include "ui/LogViewMenu.h"
#include "ui/SourceTabs.h"
#include "ui/TrayController.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QScrollBar>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <unistd.h>

using TestSupport::TModalAnswer;

namespace {

// Walks the positions in sight and maps each to its buffer row, so rows hidden by a filter are
// left out and the shown order is kept. With the rows "gamma" and "delta" and the filter "del" the
// result is just "delta".
QStringList VisibleTexts(const TLogBuffer& buffer)
{
    QStringList texts;
    for (qsizetype d = 0; d < buffer.VisibleCount(); ++d)
        texts.append(buffer.Text(buffer.VisibleRow(d)));
    return texts;
}

// Looks the bar up by object name on each call. It must exist even while a single source is open:
// it is then only hidden, and the tests ask it for isVisible().
TSourceTabs* Tabs(TMainForm& form)
{
    return form.findChild<TSourceTabs*>(QStringLiteral("SourceTabs"));
}

// Gives the names alone. The number of unseen rows is not part of a tab's text but sits in a label
// of its own, see UnseenLabelOf().
QStringList TabTexts(TMainForm& form)
{
    QStringList texts;
    for (int index = 0; index < Tabs(form)->count(); ++index)
        texts.append(Tabs(form)->tabText(index));
    return texts;
}

// A tab has room for one widget on either side, and which side the close button takes can depend
// on the style, so both are tried. The cast tells the button from the label with the unseen count.
// Null means that the tab cannot be closed by mouse, as is the case for "All".
QAbstractButton* CloseButtonOf(TMainForm& form, int index)
{
    for (const auto side : {QTabBar::LeftSide, QTabBar::RightSide})
        if (auto* button = qobject_cast<QAbstractButton*>(Tabs(form)->tabButton(index, side))) return button;
    return nullptr;
}

// The counterpart of CloseButtonOf() for the count of unseen rows. "All" has such a label too,
// though it has no close button.
QLabel* UnseenLabelOf(TMainForm& form, int index)
{
    for (const auto side : {QTabBar::LeftSide, QTabBar::RightSide})
        if (auto* label = qobject_cast<QLabel*>(Tabs(form)->tabButton(index, side))) return label;
    return nullptr;
}

// Where the user's keys go: the focused control, or the window.
QWidget* KeyTarget(QWidget& form)
{
    // Null when no widget of this application has the focus. The callers ask again before each
    // key, since the key before may have changed the tab and with it the focus.
    QWidget* focused = QApplication::focusWidget();
    return focused != nullptr ? focused : &form;
}

// The title expected for a source file, which is also its tab's tool tip. On Windows the slashes
// become backslashes; elsewhere the path stays as it is.
QString Title(const QString& path)
{
    return QStringLiteral("Orvelle [%1]").arg(QDir::toNativeSeparators(path));
}

} // namespace

// The members live as long as the test object, so the slots share them, while each slot makes its
// own windows and ends its own commands. A slot named with _data fills the table for the slot of
// the same name without it.
class TTabsTest final : public QObject
{
    Q_OBJECT

private:
    TDeliveryLock FLock;
    TestSupport::TFiles FFiles;
    TestSupport::TConfigPerTest FConfig;

    // A window following a.log and b.log (two lines each) from its command line, shown.
    std::unique_ptr<TMainForm> TwoFiles()
    {
        // The paths go in as command line arguments, so a.log gets tab 1 and b.log tab 2. The
        // tests rely on these indexes and on two lines in each file.
        auto form =
            std::make_unique<TMainForm>(QStringList{FFiles.Write(QStringLiteral("a.log"), "alpha\nbeta\n"),
                                                    FFiles.Write(QStringLiteral("b.log"), "gamma\ndelta\n")});
        form->show();
        // Key sequences need an active window. QVERIFY cannot be used here because it leaves the
        // function with a bare return and this one returns a value, hence qFatal, which ends the
        // whole run.
        if (!QTest::qWaitForWindowActive(form.get())) qFatal("main window not active");
        return form;
    }

private Q_SLOTS:
    // Qt Test calls init() before and cleanup() after each test function, and again for each row
    // of its data table, so settings changed by one row do not reach the next.
    void init() { FConfig.Begin(); }
    void cleanup() { FConfig.End(); }

    // Files, "-" and commands mix in the order given; standard input can be read only once.
    void commandLineSources_data()
    {
        using K = TCommandLine::TSource::TKind;
        using S = QList<TCommandLine::TSource>;
        // An empty `bad` stands for a command line that is accepted; otherwise it names the
        // argument at which the parser refuses.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<S>("sources");
        QTest::addColumn<QString>("bad");
        QTest::newRow("two files") << QStringList{"a.log", "b.log"}
                                   << S{{K::File, "a.log"}, {K::File, "b.log"}} << QString();
        // Both spellings of a command are covered: -c takes the next argument whole, so "x y"
        // stays one command, and --command= carries it after the equals sign.
        QTest::newRow("mixed") << QStringList{"-c", "x y", "a.log", "-", "--command=z"}
                               << S{{K::Command, "x y"},
                                    {K::File, "a.log"},
                                    {K::StandardInput, {}},
                                    {K::Command, "z"}}
                               << QString();
        // Not refused as a second standard input: the first "-" comes before "--" and is the
        // input, the second comes after it and is a file of that name.
        QTest::newRow("after --, - is a file")
            << QStringList{"-", "--", "-"} << S{{K::StandardInput, {}}, {K::File, "-"}} << QString();
        // A refusal leaves no sources at all, not even the "-" and a.log that came before the
        // second "-".
        QTest::newRow("standard input twice") << QStringList{"-", "a.log", "-"} << S{} << QStringLiteral("-");
    }
    void commandLineSources()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QList<TCommandLine::TSource>, sources);
        QFETCH(QString, bad);
        const TCommandLine parsed = ParseCommandLine(arguments);
        // The expected action follows from `bad`: empty means Run, anything else Refuse.
        QCOMPARE(parsed.Action, bad.isEmpty() ? TCommandLine::TAction::Run : TCommandLine::TAction::Refuse);
        QVERIFY(parsed.Sources == sources);
        QCOMPARE(parsed.BadArgument, bad);
    }

    // Two files on the command line: a tab each after "All", which is shown; each tab names
    // its file and has the full title as its tool tip; "All" cannot be closed.
    void commandLineWithTwoFilesOpensTwoTabsAndAll()
    {
        const auto form = TwoFiles();
        // Two sources and "All" make three, so the sources are at 1 and 2.
        QCOMPARE(form->Workspace().Count(), 3);
        QCOMPARE(form->Workspace().CurrentIndex(), 0);
        QVERIFY(Tabs(*form)->isVisible());
        QCOMPARE(TabTexts(*form), (QStringList{"All", "a.log", "b.log"}));
        QCOMPARE(Tabs(*form)->tabToolTip(2), Title(FFiles.Path(QStringLiteral("b.log"))));
        QCOMPARE(form->windowTitle(), QStringLiteral("Orvelle [All]"));
        // The constructor does not wait for the files to be read, so the rows are waited for.
        QTRY_COMPARE(VisibleTexts(form->Workspace().At(1).Session->Buffer()), (QStringList{"alpha", "beta"}));
        QTRY_COMPARE(VisibleTexts(form->Workspace().At(2).Session->Buffer()),
                     (QStringList{"gamma", "delta"}));
        // The two preloads were read side by side: each keeps its own order.
        QTRY_COMPARE(Ui(*form).LogView->Buffer().RowCount(), 4);
        // Only the order within a source is certain, not which file's rows come first: alpha,
        // gamma, beta, delta passes, beta before alpha does not.
        const QStringList merged = VisibleTexts(Ui(*form).LogView->Buffer());
        QVERIFY(merged.indexOf("alpha") < merged.indexOf("beta"));
        QVERIFY(merged.indexOf("gamma") < merged.indexOf("delta"));
        QVERIFY(CloseButtonOf(*form, 0) == nullptr);
        QVERIFY(CloseButtonOf(*form, 1) != nullptr);
        // "All" is the current tab here, so the shortcut must leave the count at 3, just as there
        // is no button to click.
        QTest::keySequence(KeyTarget(*form), QKeySequence(Qt::CTRL | Qt::Key_W));
        QCOMPARE(form->Workspace().Count(), 3);
    }

    // "All" shows every source's rows in the order they were written, each with its source's
    // chip in the Source column, which the header popup hides; copying gives the lines' text.
    void mergedViewShowsEverySource()
    {
        const auto form = TwoFiles();
        TLogView& view = *Ui(*form).LogView;
        QTRY_COMPARE(view.Buffer().RowCount(), 4);
        QStringList written;
        // Even numbers go to a.log, odd ones to b.log. Waiting for each row before writing the
        // next fixes the order: after i = 0 there are 5 rows, after i = 5 there are 10. Written
        // without the wait, lines of the two files could arrive in either order.
        for (int i = 0; i < 6; ++i) {
            written.append(QStringLiteral("line %1").arg(i));
            FFiles.Append(FFiles.Path(i % 2 ? QStringLiteral("b.log") : QStringLiteral("a.log")),
                          written.last().toLatin1() + '\n');
            QTRY_COMPARE(view.Buffer().RowCount(), 5 + i);
        }
        QCOMPARE(VisibleTexts(view.Buffer()).mid(4), written);
        QVERIFY(view.IsColumnVisible(TLogView::ColumnSource));
        QCOMPARE(view.LogViewGetText(4, TLogView::ColumnSource), QStringLiteral("a.log"));
        QCOMPARE(view.LogViewGetText(5, TLogView::ColumnSource), QStringLiteral("b.log"));
        // Each source's chip in its own colour, on the cell's left edge (the name starts further in).
        QTRY_VERIFY(!form->Session().Judge().Busy());
        // Back to the top before the picture is taken, so that the rows to be measured are looked
        // for from a known scroll position.
        view.ScrollIntoView(0);
        const QImage shot = view.viewport()->grab().toImage();
        // Three pixels into the column is on the chip and still left of the name, so no letter is
        // hit.
        const int x = view.Header()->sectionViewportPosition(TLogView::ColumnSource) + 3;
        for (const qsizetype row : {4, 5}) {
            // RowTop() counts from the top of the content, so the scroll position is taken off to
            // get a place in the viewport; half the row's height then gives its middle. The chip
            // colours count sources from 0 without "All": row 4 expects colour 0 for a.log, row 5
            // colour 1 for b.log.
            const int y = int(view.RowTop(row) - view.verticalScrollBar()->value()) + view.RowHeight(row) / 2;
            QCOMPARE(shot.pixelColor(x, y), TLogView::SourceChipColor(int(row) - 4));
        }

        // One row from each source, so that a source name slipping into the copied text, or a
        // wrong order, would show.
        view.Buffer().SetSelected(4, true);
        view.Buffer().SetSelected(5, true);
        form->LogViewMenu().CopyToClipboardItemClick();
        // Each row ends in the platform's line end.
#ifdef _WIN32
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("line 0\r\nline 1\r\n"));
#else
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("line 0\nline 1\n"));
#endif

        auto* headerPopup = form->findChild<QMenu*>(QStringLiteral("LogViewHeaderPopup"));
        auto* showSource = form->findChild<QAction*>(QStringLiteral("ShowSourceColumnItem"));
        // The popup brings its items up to date when it is about to show. Sending the signal by
        // hand does that without opening the menu, and it has to be sent again after each change
        // before the items are looked at.
        Q_EMIT headerPopup->aboutToShow();
        QVERIFY(showSource->isVisible());
        QVERIFY(showSource->isChecked());
        showSource->trigger();
        QVERIFY(!view.IsColumnVisible(TLogView::ColumnSource));
        // The choice holds for "All" after another tab was shown; a source's tab has no column,
        // and its popup does not offer one.
        form->Workspace().SetCurrent(1);
        QVERIFY(!view.IsColumnVisible(TLogView::ColumnSource));
        // The source column is the third; a single source's tab uses just two.
        QCOMPARE(view.ColumnsInUse(), 2);
        Q_EMIT headerPopup->aboutToShow();
        QVERIFY(!showSource->isVisible());
        form->Workspace().SetCurrent(0);
        QVERIFY(!view.IsColumnVisible(TLogView::ColumnSource));
        Q_EMIT headerPopup->aboutToShow();
        QVERIFY(!showSource->isChecked());
        showSource->trigger();
        QVERIFY(view.IsColumnVisible(TLogView::ColumnSource));
    }

    // Ctrl+T (its file dialog answered here), Ctrl+Tab, Alt+2, Ctrl+Shift+Tab, Ctrl+PgUp,
    // Ctrl+PgDown and Ctrl+W.
    void tabCommandsFromTheKeyboard()
    {
        const auto form = TwoFiles();
        const QString third = FFiles.Write(QStringLiteral("c.log"), "third\n");
        // Ctrl+T does not return until its dialog is closed, so the answer has to be in place
        // before the key is sent. A modal window of another kind is closed, so that the test fails
        // at the checks below instead of hanging.
        TModalAnswer answer([&third](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (dialog == nullptr) {
                modal->close();
                return;
            }
            dialog->selectFile(third);
            // accept() is protected in QFileDialog, so it is called by name. Queued, it runs after
            // this handler has returned, from the dialog's own event loop.
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        });
        QTest::keySequence(form.get(), QKeySequence(Qt::CTRL | Qt::Key_T));
        QVERIFY(answer.Answered);
        // A new tab goes to the end and is shown at once, hence index 3 and its title.
        QCOMPARE(TabTexts(*form), (QStringList{"All", "a.log", "b.log", "c.log"}));
        QCOMPARE(form->Workspace().CurrentIndex(), 3);
        QCOMPARE(form->windowTitle(), Title(third));
        // The dialog took the activation; without it back, the shortcuts below would not reach the
        // window.
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        // Each step starts where the one before ended, from tab 3 of 0 to 3, so their order
        // matters. Ctrl+Tab goes on from 3 to 0 and Ctrl+PgUp from 0 back to 3, while Alt+n shows
        // index n - 1. Shift+Tab is written as Key_Backtab because that is how Qt reports it.
        const struct
        {
            QKeySequence Keys;
            qsizetype Current;
        } steps[] = {
            {QKeySequence(Qt::CTRL | Qt::Key_Tab), 0},
            {QKeySequence(Qt::ALT | Qt::Key_3), 2},
            {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), 1},
            {QKeySequence(Qt::ALT | Qt::Key_1), 0},
            {QKeySequence(Qt::CTRL | Qt::Key_PageUp), 3},
            {QKeySequence(Qt::CTRL | Qt::Key_PageDown), 0},
            {QKeySequence(Qt::ALT | Qt::Key_9), 0}, // no ninth tab
        };
        for (const auto& step : steps) {
            QTest::keySequence(KeyTarget(*form), step.Keys);
            QCOMPARE(form->Workspace().CurrentIndex(), step.Current);
            // The workspace and the bar each have an index of their own; both are compared so that
            // neither can move without the other.
            QCOMPARE(Tabs(*form)->currentIndex(), int(step.Current));
        }
        // Ctrl+W on "All" closes nothing; on a source, that source.
        QTest::keySequence(KeyTarget(*form), QKeySequence(Qt::CTRL | Qt::Key_W));
        QCOMPARE(form->Workspace().Count(), 4);
        // Alt+2 shows index 1, a.log. When it closes, index 1 stays current and is now b.log, the
        // tab that was on its right.
        QTest::keySequence(KeyTarget(*form), QKeySequence(Qt::ALT | Qt::Key_2));
        QTest::keySequence(KeyTarget(*form), QKeySequence(Qt::CTRL | Qt::Key_W));
        QCOMPARE(TabTexts(*form), (QStringList{"All", "b.log", "c.log"}));
        QCOMPARE(form->Workspace().CurrentIndex(), 1);
        QCOMPARE(form->windowTitle(), Title(FFiles.Path(QStringLiteral("b.log"))));
        // A closed file goes to the head of the list of previous files, which holds paths as
        // encoded bytes and not as QString.
        QCOMPARE(form->MRUList().Items().value(0), QFile::encodeName(FFiles.Path(QStringLiteral("a.log"))));
        // This closes b.log. With only c.log left, "All" goes as well and the bar is hidden, so
        // the title is that of the file.
        QTest::keySequence(KeyTarget(*form), QKeySequence(Qt::CTRL | Qt::Key_W));
        QVERIFY(!Tabs(*form)->isVisible());
        QCOMPARE(form->windowTitle(), Title(third));
        // "Close" on the last source brings the chooser back, as it always did.
        Ui(*form).CloseButton->trigger();
        // The workspace is not empty after the last source is closed: one tab without a source
        // remains, and the title has no name in it.
        QCOMPARE(form->Workspace().Count(), 1);
        QVERIFY(Ui(*form).ExplorerTree->isVisible());
        QCOMPARE(form->windowTitle(), QStringLiteral("Orvelle"));
    }

    // One source shows no tab bar: the log view fills the client area as it did before tabs;
    // a second source pushes it down by the bar, and closing that gives the place back.
    void singleSourceShowsNoTabBar()
    {
        TestSupport::TOpenForm open;
        TMainForm& form = *open.Form;
        open.Show();
        // The view's corner is mapped into the window's coordinates, the same ones in which the
        // central widget's geometry is given, so the two rectangles can be compared.
        const auto viewArea = [&form] {
            return QRect(Ui(form).LogView->mapTo(&form, QPoint(0, 0)), Ui(form).LogView->size());
        };
        QVERIFY(!Tabs(form)->isVisible());
        QCOMPARE(viewArea(), form.centralWidget()->geometry());
        const QRect single = viewArea();
        form.OpenLogFile(QFile::encodeName(FFiles.Write(QStringLiteral("b.log"), "b\n")),
                         TMainForm::TOpenIn::NewTab);
        QTRY_VERIFY(Tabs(form)->isVisible());
        QTRY_COMPARE(viewArea().top(), single.top() + Tabs(form)->height());
        QVERIFY(!Ui(form).LogView->IsColumnVisible(TLogView::ColumnSource)); // on a source's tab
        // Index 2 is b.log, after "All" and the first source. The layout follows later from the
        // event loop, so both checks below wait.
        form.Workspace().Close(2);
        QTRY_VERIFY(!Tabs(form)->isVisible());
        QTRY_COMPARE(viewArea(), single);
    }

    // Each tab keeps its filter text, rows, status, scroll position and selection.
    void eachTabKeepsItsOwnState()
    {
        const QString a = FFiles.Write(QStringLiteral("a.log"), {});
        const QString b = FFiles.Write(QStringLiteral("b.log"), "gamma\ndelta\n");
        TMainForm form(QStringList{a, b});
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The tabs share one log view, and its Buffer() changes with the current tab. Ask for the
        // buffer anew after each SetCurrent() instead of keeping a reference to it.
        TLogView& view = *Ui(form).LogView;
        form.Workspace().SetCurrent(1);
        QByteArray many;
        for (int line = 0; line < 300; ++line)
            many += "line " + QByteArray::number(line) + '\n';
        // Handed straight to the session of tab 1; a.log itself stays empty.
        TSessionFeed::Deliver(form.Session(), many);
        QTRY_COMPARE(view.Buffer().RowCount(), 300);
        // Keeps the lines that end in 0 or 5: 60 of the 300, which leaves the 240 hidden that the
        // status tells.
        Ui(form).FilterEdit->setText(QStringLiteral("line [0-9]*[05]$"));
        QTRY_COMPARE(view.Buffer().VisibleCount(), 60);
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
        const int scrolled = view.verticalScrollBar()->value();
        // At 0 the later check that the scroll position came back would prove nothing.
        QVERIFY(scrolled > 0);
        // The selection takes buffer rows, so the position in sight is mapped first: position 30
        // of 0, 5, 10 and so on is row 150.
        view.Buffer().SetSelected(view.Buffer().VisibleRow(30), true);
        const QList<qsizetype> selected = view.SelectedRows();
        QCOMPARE(selected.size(), 1);
        QCOMPARE(Ui(form).StatusLabel->text(), QStringLiteral("300 items, 240 hidden"));

        form.Workspace().SetCurrent(2);
        QCOMPARE(Ui(form).FilterEdit->text(), QString());
        QTRY_COMPARE(VisibleTexts(view.Buffer()), (QStringList{"gamma", "delta"}));
        QCOMPARE(Ui(form).StatusLabel->text(), QStringLiteral("2 items"));
        QCOMPARE(form.windowTitle(), Title(b));
        Ui(form).FilterEdit->setText(QStringLiteral("del"));
        QTRY_COMPARE(VisibleTexts(view.Buffer()), QStringList{"delta"});

        // "All" has a filter of its own.
        form.Workspace().SetCurrent(0);
        QCOMPARE(Ui(form).FilterEdit->text(), QString());
        // 300 rows of a.log and 2 of b.log: the filters of the two source tabs do not narrow
        // "All".
        QTRY_COMPARE(view.Buffer().VisibleCount(), 302);
        form.Workspace().SetCurrent(1);
        QCOMPARE(Ui(form).FilterEdit->text(), QStringLiteral("line [0-9]*[05]$"));
        // From here on there is no waiting: the tab's rows, scroll position, selection and status
        // must be back as soon as SetCurrent() returns.
        QCOMPARE(view.Buffer().VisibleCount(), 60);
        QCOMPARE(view.verticalScrollBar()->value(), scrolled);
        QCOMPARE(view.SelectedRows(), selected);
        QCOMPARE(Ui(form).StatusLabel->text(), QStringLiteral("300 items, 240 hidden"));
        QCOMPARE(form.windowTitle(), Title(a));
        form.Workspace().SetCurrent(2);
        QCOMPARE(Ui(form).FilterEdit->text(), QStringLiteral("del"));
        QCOMPARE(VisibleTexts(view.Buffer()), QStringList{"delta"});
        QCOMPARE(Ui(form).StatusLabel->text(), QStringLiteral("2 items, 1 hidden"));
    }

    // F8 walks the alerts of the tab in sight, though every tab has its own.
    void nextAlertWalksTheTabInSight()
    {
        auto form = TwoFiles();
        TColoringRule rule;
        rule.Pattern = "alert";
        rule.Alert = true;
        // Appended at the top level of the tree that the window's tabs share, so it applies in
        // both source tabs.
        form->RuleTree().Append(nullptr, rule);
        for (const qsizetype tab : {1, 2}) {
            form->Workspace().SetCurrent(tab);
            QTRY_COMPARE(form->Session().Buffer().RowCount(), 2); // the preload is in
            // Rows 0 and 1 are the preload, so the alert becomes row 3 in either tab. That is why
            // the text is compared below as well: the row number alone would not tell the tabs
            // apart.
            TSessionFeed::Deliver(form->Session(), "quiet\nalert " + QByteArray::number(tab) + '\n');
            QTRY_COMPARE(form->Session().Buffer().VisibleCount(), 4);
        }
        QTest::keyClick(form.get(), Qt::Key_F8);
        QTRY_COMPARE(Ui(*form).LogView->SelectedRows(), QList<qsizetype>{3});
        QCOMPARE(Ui(*form).LogView->Buffer().Text(3), QStringLiteral("alert 2"));
    }

    // A tab's close button ends its command's whole process group, shown or not.
    void closingATabEndsItsCommand_data()
    {
        QTest::addColumn<bool>("shown");
        QTest::newRow("hidden tab") << false;
        QTest::newRow("current tab") << true;
    }
    void closingATabEndsItsCommand()
    {
        QFETCH(bool, shown);
        TestSupport::TOpenForm open;
        TMainForm& form = *open.Form;
        open.Show();
        form.OpenCommand("echo up; exec sleep 300", TMainForm::TOpenIn::NewTab);
        QCOMPARE(TabTexts(form),
                 (QStringList{"All", TestSupport::TOpenForm::FileName, "echo up; exec sleep 300"}));
        QCOMPARE(Tabs(form)->tabToolTip(2), QStringLiteral("Orvelle [$ echo up; exec sleep 300]"));
        // Taken while the tab still exists, since its session cannot be asked after the close.
        const std::int64_t group = form.Workspace().At(2).Session->StreamReader()->GroupId();
        // Ends the command even when a check fails and leaves the function early; otherwise its
        // sleep would go on for up to 300 s.
        const auto cleanUp = qScopeGuard([group] { ::kill(-pid_t(group), SIGKILL); });
        QTRY_COMPARE(VisibleTexts(form.Workspace().At(2).Session->Buffer()), QStringList{"up"});
        // The new tab was shown when it was opened, so only the hidden case has to change tabs.
        if (!shown) form.Workspace().SetCurrent(1);
        CloseButtonOf(form, 2)->click();
        // Three tabs become one: the command's tab goes, and "All" with it, as one source is left.
        QCOMPARE(form.Workspace().Count(), 1);
        QVERIFY(!Tabs(form)->isVisible());
        QCOMPARE(form.windowTitle(), Title(open.Path()));
        QVERIFY(form.Session().IsOpen());
        // Signal 0 sends nothing and only asks whether the group exists; ESRCH says that no
        // process of it is left. The group ends after the tab has gone, so there is time for it.
        QTRY_VERIFY_WITH_TIMEOUT(::kill(-pid_t(group), 0) != 0 && errno == ESRCH, 10'000);
    }

    // Rows in a hidden tab are counted on its tab (bold while any) and blink the tray; "All"
    // counts the rows of every source while it is hidden. The tab in sight shows no count.
    void rowsInAHiddenTab()
    {
        const auto form = TwoFiles();
        // The preload of b.log must be in before its count of 2 is read further down.
        QTRY_COMPARE(form->Workspace().At(2).Session->Buffer().RowCount(), 2);
        QCOMPARE(UnseenLabelOf(*form, 0)->text(), QString());
        form->Workspace().SetCurrent(1);
        QCOMPARE(UnseenLabelOf(*form, 1)->text(), QString());
        // Its first rows came while it was hidden too; showing it once counts them as seen.
        QCOMPARE(UnseenLabelOf(*form, 2)->text(), QStringLiteral("2"));
        form->Workspace().SetCurrent(2);
        QCOMPARE(UnseenLabelOf(*form, 2)->text(), QString());
        form->Workspace().SetCurrent(1);
        // A hidden tab with nothing new shows "0", while the tab in sight shows an empty text. The
        // tests below depend on that difference.
        QCOMPARE(UnseenLabelOf(*form, 2)->text(), QStringLiteral("0"));
        QVERIFY(!UnseenLabelOf(*form, 2)->font().bold());
        QCOMPARE(UnseenLabelOf(*form, 0)->text(), QStringLiteral("0"));
        // Replaced so that the test does not depend on the desktop having a tray.
        form->Tray().IsTrayAvailable = [] { return true; };
        form->Settings().SetFlashTrayIconOnChange(true);
        form->Tray().PutInTray();
        // Rows that came before the window went into the tray do not make it blink.
        QVERIFY(!form->Tray().Blinking());
        // The two rows count twice, once on the tab of b.log and once on "All", as both are
        // hidden.
        FFiles.Append(FFiles.Path(QStringLiteral("b.log")), "new one\nnew two\n");
        QTRY_VERIFY(form->Tray().Blinking());
        QTRY_COMPARE(UnseenLabelOf(*form, 2)->text(), QStringLiteral("2"));
        QVERIFY(UnseenLabelOf(*form, 2)->font().bold());
        QTRY_COMPARE(UnseenLabelOf(*form, 0)->text(), QStringLiteral("2"));
        QVERIFY(UnseenLabelOf(*form, 0)->font().bold());
        QCOMPARE(UnseenLabelOf(*form, 1)->text(), QString()); // in sight, though in the tray
        form->Tray().RestoreFromTray();
        form->Workspace().SetCurrent(2);
        QCOMPARE(UnseenLabelOf(*form, 2)->text(), QString());
        QVERIFY(!UnseenLabelOf(*form, 2)->font().bold());
        QCOMPARE(UnseenLabelOf(*form, 1)->text(), QStringLiteral("0"));
    }

    // What the window offers follows the tab in sight: "Close" is for sources, not "All"
    // (Ctrl+W there closes nothing either), and the filter's clear button shows only while
    // the tab has a filter.
    void closeAndClearFollowTheTabInSight()
    {
        const auto form = TwoFiles();
        QLineEdit* filter = Ui(*form).FilterEdit;
        // Finds the clear button among the line edit's tool buttons by the name Qt gives its
        // action internally. Should a Qt release change that name, the test stops at qFatal and
        // does not report a hidden button.
        const auto clearShown = [filter] {
            for (const QToolButton* button : filter->findChildren<QToolButton*>())
                if (button->defaultAction() != nullptr &&
                    button->defaultAction()->objectName() == QLatin1String("_q_qlineeditclearaction"))
                    return button->isVisible();
            qFatal("the filter has no clear button");
        };
        QAction* close = Ui(*form).CloseButton;
        QCOMPARE(form->Workspace().CurrentIndex(), 0);
        QVERIFY(!close->isEnabled());
        form->findChild<QAction*>(QStringLiteral("CloseTabItem"))->trigger();
        QCOMPARE(TabTexts(*form), (QStringList{"All", "a.log", "b.log"}));

        form->Workspace().SetCurrent(1);
        QVERIFY(close->isEnabled());
        filter->setText(QStringLiteral("alpha"));
        QTRY_VERIFY(clearShown());
        form->Workspace().SetCurrent(2);
        QCOMPARE(filter->text(), QString());
        QTRY_VERIFY(!clearShown());
        QVERIFY(close->isEnabled());
        form->Workspace().SetCurrent(0);
        QVERIFY(!close->isEnabled());
        // Back on a.log, its filter text, the clear button and the filtered rows must all return
        // together.
        form->Workspace().SetCurrent(1);
        QCOMPARE(filter->text(), QStringLiteral("alpha"));
        QTRY_VERIFY(clearShown());
        QTRY_COMPARE(VisibleTexts(form->Session().Buffer()), QStringList{"alpha"});
    }

    // A previous file chosen with Ctrl held opens in a new tab; without, in place.
    void previousFileWithCtrlOpensATab()
    {
        const auto form = TwoFiles();
        const QString c = FFiles.Write(QStringLiteral("c.log"), "c\n");
        const QString d = FFiles.Write(QStringLiteral("d.log"), "d\n");
        // Fixes the menu's order: entry 0 is c.log, entry 1 is d.log. With two files in the list,
        // "open in new tab" is the action at index 3, which `choose` checks each time.
        form->MRUList().SetItems({QFile::encodeName(c), QFile::encodeName(d)});
        // While a source is open Ctrl+O opens the list over the log view.
        auto* menu = form->findChild<QMenu*>(QStringLiteral("PreviousFilesMenu"));
        const auto choose = [&](qsizetype entry, Qt::KeyboardModifiers modifiers) {
            QTest::keySequence(KeyTarget(*form), QKeySequence(Qt::CTRL | Qt::Key_O));
            QTRY_VERIFY(menu->isVisible());
            QCOMPARE(menu->actions().value(3), form->findChild<QAction*>(QStringLiteral("OpenInNewTabItem")));
            QAction* item = menu->actions().value(entry);
            // A real click at the middle of the entry, because triggering the action would not
            // carry the held key.
            QTest::mouseClick(menu, Qt::LeftButton, modifiers, menu->actionGeometry(item).center());
            QTRY_VERIFY(!menu->isVisible());
        };
        choose(0, Qt::ControlModifier);
        QCOMPARE(TabTexts(*form), (QStringList{"All", "a.log", "b.log", "c.log"}));
        QCOMPARE(form->Workspace().CurrentIndex(), 3);
        // c.log is the current tab at index 3, so d.log takes its place there and the number of
        // tabs stays the same.
        choose(1, Qt::NoModifier);
        QCOMPARE(TabTexts(*form), (QStringList{"All", "a.log", "b.log", "d.log"}));
        QCOMPARE(form->MRUList().Items().value(0), QFile::encodeName(c)); // replaced, so remembered
        // "All" has no source to replace: without Ctrl too, a new tab.
        form->Workspace().SetCurrent(0);
        choose(0, Qt::NoModifier);
        QCOMPARE(TabTexts(*form), (QStringList{"All", "a.log", "b.log", "d.log", "c.log"}));
    }

    // Files dropped on the window open in tabs of their own; other drops are refused.
    void droppedFilesOpenInTabs()
    {
        const auto form = TwoFiles();
        QMimeData text;
        text.setText(QStringLiteral("not a file"));
        // The drag is played by events sent straight to the window. They only point to the mime
        // data, which therefore has to outlive them.
        QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.get(), &refused);
        QVERIFY(!refused.isAccepted());
        QMimeData files;
        files.setUrls({QUrl::fromLocalFile(FFiles.Write(QStringLiteral("c.log"), "c\n")),
                       QUrl::fromLocalFile(FFiles.Write(QStringLiteral("d.log"), "d\n"))});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.get(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.get(), &drop);
        // The files follow the existing tabs in the order of the dropped URLs.
        QCOMPARE(TabTexts(*form), (QStringList{"All", "a.log", "b.log", "c.log", "d.log"}));
    }

    // "Follow Command..." with a source open asks: in its place, or in a new tab.
    void followCommandAsksReplaceOrAdd_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("tabs");
        QTest::newRow("new tab") << QStringLiteral("NewTabButton")
                                 << QStringList{"All", TestSupport::TOpenForm::FileName, "echo typed"};
        // After a replacement there is one source and so no bar to read. The single empty string
        // only gives the expected count of 1; the texts are compared when there is more than one
        // tab.
        QTest::newRow("replace") << QStringLiteral("ReplaceButton") << QStringList{QString()};
    }
    void followCommandAsksReplaceOrAdd()
    {
        QFETCH(QString, button);
        QFETCH(QStringList, tabs);
        TestSupport::TOpenForm open;
        TMainForm& form = *open.Form;
        open.Show();
        // Each modal window in turn: first the command, then the question.
        bool typed = false;
        // The timer goes on firing while a window is closing; the two flags see to it that each
        // window is answered once.
        bool asked = false;
        QTimer answer;
        connect(&answer, &QTimer::timeout, &form, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr || !modal->isVisible()) return;
            if (auto* edit = modal->findChild<QComboBox*>(QStringLiteral("CommandEdit"));
                edit != nullptr && !typed) {
                typed = true;
                QTest::keyClicks(edit, QStringLiteral("echo typed"));
                QTest::keyClick(edit, Qt::Key_Return);
            } else if (modal->objectName() == QStringLiteral("ReplaceOrAddDialog") && !asked) {
                asked = true;
                modal->findChild<QAbstractButton*>(button)->click();
            }
        });
        // FollowCommandItemClick() stays in the modal windows until both are answered. The timer
        // runs inside their event loops, so it has to be started before the call.
        answer.start(5);
        form.FollowCommandItemClick();
        QVERIFY(asked);
        QCOMPARE(form.FollowedPath(), QStringLiteral("$ echo typed"));
        QCOMPARE(form.Workspace().Count(), tabs.size());
        if (tabs.size() > 1) QCOMPARE(TabTexts(form), tabs);
    }

    // Without "Reopen Commands Too", a stored command runs again only once the window's
    // question is answered; "Always for these" lets it run unasked from then on.
    void storedCommandAsksBeforeRunning()
    {
        TestSupport::TConfigFile config;
        const QByteArray command = "echo again; exec sleep 300";
        QList<std::int64_t> groups;
        // Declared after the list so that it runs while the list still exists. It captures the
        // list by reference and so also ends the commands added later.
        const auto cleanUp = qScopeGuard([&groups] {
            for (const std::int64_t group : groups)
                ::kill(-pid_t(group), SIGKILL);
        });
        {
            // The window lives only in this block: its end is the shutdown that leaves the command
            // stored for the windows below.
            TMainForm form;
            form.OpenCommand(command);
            groups.append(form.Session().StreamReader()->GroupId());
        }
        QString question;
        // Two starts in turn. The first must ask and is answered with "Always for these"; in the
        // second no question may come, so `Answered` stays false.
        for (const bool asked : {true, false}) {
            TMainForm form;
            TestSupport::TModalAnswer answer([&question](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                // close() returns a bool; the comma with void() lets the handler leave in one
                // statement and still return nothing.
                if (box == nullptr) return modal->close(), void();
                question = box->text();
                for (QAbstractButton* button : box->buttons())
                    if (button->text() == QStringLiteral("Always for these")) button->click();
            });
            form.ReopenSources();
            QCOMPARE(answer.Answered, asked);
            // A long command is shortened on its tab: these 26 characters are cut after "sleep",
            // while the 23 of "echo up; exec sleep 300" in other tests are shown whole.
            QCOMPARE(TabTexts(form), QStringList{"echo again; exec sleep\u2026"});
            groups.append(form.Session().StreamReader()->GroupId());
            QTRY_COMPARE(VisibleTexts(form.Session().Buffer()), QStringList{"again"});
        }
        // Still the text from the first start, as the second showed no box to overwrite it.
        QCOMPARE(question, QStringLiteral("Run again: $ ") + command + u'?');
    }

    // The sources open at shutdown come back in their order with the current tab shown;
    // a file that is gone is left out with a warning, standard input is not kept, and
    // with "Reopen Sources At Start" off nothing comes back.
    void sourcesReopenAfterRestart_data()
    {
        QTest::addColumn<bool>("reopen");
        QTest::addColumn<int>("shown");   // the tab shown at shutdown
        QTest::addColumn<int>("current"); // the stored current item, -1 for "All"
        // Stored items count from 0 and leave "All" out, so tab 3 is stored as item 2, and "All"
        // itself as -1.
        QTest::newRow("reopen") << true << 3 << 2;
        QTest::newRow("reopen with All shown") << true << 0 << -1;
        QTest::newRow("off") << false << 3 << 2;
    }
    void sourcesReopenAfterRestart()
    {
        QFETCH(bool, reopen);
        QFETCH(int, shown);
        QFETCH(int, current);
        TestSupport::TConfigFile config;
        const QString a = FFiles.Write(QStringLiteral("a.log"), "a\n");
        const QString gone = FFiles.Write(QStringLiteral("gone.log"), "g\n");
        const QString c = FFiles.Write(QStringLiteral("c.log"), "c\n");
        const QByteArray command = "echo up; exec sleep 300";
        QList<std::int64_t> groups;
        const auto cleanUp = qScopeGuard([&groups] {
            for (const std::int64_t group : groups)
                ::kill(-pid_t(group), SIGKILL);
        });
        {
            // Tabs at shutdown: "All", a.log, gone.log, c.log and the command, so tab 3 is c.log.
            // The block ends the window, and the stored values are read only after that.
            TMainForm form(QStringList{a, gone, c});
            form.OpenCommand(command, TMainForm::TOpenIn::NewTab);
            groups.append(form.Session().StreamReader()->GroupId());
            form.Workspace().SetCurrent(shown);
            auto* item = form.findChild<QAction*>(QStringLiteral("ReopenSourcesItem"));
            QVERIFY(item->isChecked()); // on by default
            QVERIFY(Ui(form).TrayPopup->actions().contains(item));
            QVERIFY(Ui(form).ToolbarPopup->actions().contains(item));
            if (!reopen) item->trigger();
            // Stored commands run again unasked only with this on.
            auto* commands = form.findChild<QAction*>(QStringLiteral("ReopenCommandsItem"));
            QVERIFY(!commands->isChecked());
            // Running commands again is offered only while reopening itself is on.
            QCOMPARE(commands->isEnabled(), reopen);
            QVERIFY(Ui(form).TrayPopup->actions().contains(commands));
            QVERIFY(Ui(form).ToolbarPopup->actions().contains(commands));
            if (reopen) commands->trigger();
        }
        // All four sources are stored even in the row where reopening is off; that choice takes
        // effect at the next start.
        QCOMPARE(config.Stored(QStringLiteral("Sources/Count")).toInt(), 4);
        // The "$ " in front marks the item as a command and not a path.
        QCOMPARE(config.Stored(QStringLiteral("Sources/Item3")).toString(), QStringLiteral("$ ") + command);
        QCOMPARE(config.Stored(QStringLiteral("Sources/Current")).toInt(), current);
        QVERIFY(QFile::remove(gone));

        QTemporaryFile errors;
        QVERIFY(errors.open());
        // Descriptor 2 is pointed at the temporary file while the window reopens its sources, and
        // the saved copy puts it back afterwards. The flush before that sends anything still
        // buffered to the file and not to the real error output.
        const int savedError = ::dup(2);
        ::dup2(errors.handle(), 2);
        TMainForm form;
        form.ReopenSources();
        std::fflush(stderr);
        ::dup2(savedError, 2);
        ::close(savedError);
        // The file and descriptor 2 share one position, which the writing has moved to the end, so
        // reading starts over from 0.
        QVERIFY(errors.seek(0));
        if (!reopen) {
            // With reopening off, the missing file is not even mentioned.
            QVERIFY(!form.Session().IsOpen());
            QVERIFY(errors.readAll().isEmpty());
            return;
        }
        QCOMPARE(TabTexts(form), (QStringList{"All", "a.log", "c.log", "echo up; exec sleep 300"}));
        // A tab index, not the stored item number, though both are 2 here: without gone.log, c.log
        // moves from item 2 to item 1, and "All" in front makes that tab 2.
        QCOMPARE(form.Workspace().CurrentIndex(), current < 0 ? 0 : 2);
        QCOMPARE(form.windowTitle(), current < 0 ? QStringLiteral("Orvelle [All]") : Title(c));
        groups.append(form.Workspace().At(3).Session->StreamReader()->GroupId());
        QTRY_COMPARE(VisibleTexts(form.Workspace().At(3).Session->Buffer()), QStringList{"up"});
        // The whole error output is compared, so the warning must come once and nothing else may
        // be written.
        QCOMPARE(QString::fromLocal8Bit(errors.readAll()),
                 QStringLiteral("orvelle: '%1' no longer exists; it is not opened again\n").arg(gone));
    }
};

// Makes a QApplication, which the widgets need, and runs the slots. The moc file has to be
// included below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TTabsTest)
#include "tst_tabs.moc"
