/*
 * Checks the main window's file chooser and its list of previous files, first on the list class
 * alone, then through real windows and temporary files. A typical window test writes files, builds
 * a TMainForm, waits until the asynchronously filled folder tree has settled on a path, sends
 * clicks, keys or menu triggers, and reads back session, list and tree. Following a file destroys
 * the tree's model and closing it brings a new one, so model indexes must not be used across an
 * open. The tests share one process, so whatever they change process-wide has to be put back.
 */
#include "app/MainForm.h"
#include "common/Fixtures.h"
#include "common/MainFormUi.h"
#include "common/ModalAnswer.h"
#include "common/TestSupport.h"
#include "config/MRUList.h"
#include "engine/DeliveryLock.h"
#include "session/FollowSession.h"
#include "support/Translation.h"
#include "ui/ExplorerTree.h"

#include <QAccessible>
#include <QAction>
#include <QDir>
#include <QFileIconProvider>
#include <QFileSystemModel>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QScopeGuard>
#include <QTest>
#include <QToolBar>
#include <QToolTip>
#include <QUrl>

#include <cerrno>
#include <cstring>

using TestSupport::TDialogCatcher;
using TestSupport::TFiles;

namespace {

// The untranslated text, compared in full with both the hint label and the tree's tool tip. A
// change of wording in the window has to be made here too.
const QString HintText =
    QStringLiteral("Double-click a file to follow it, or open a command from the toolbar.");

// A path of the test tables in this platform's form ("/x/a.log" is "C:\x\a.log" on Windows).
QByteArray P(const char* path)
{
#ifdef _WIN32
    // The replacement works on a temporary copy, so the literal behind `path` stays as it is.
    return "C:" + QByteArray(path).replace('/', '\\');
#else
    return path;
#endif
}

// Gives a path the byte form in which the list of previous files and OpenLogFile() take it.
// Separators are made native before encoding, because the tests compare these bytes exactly.
QByteArray Ansi(const QString& path)
{
    return QFile::encodeName(QDir::toNativeSeparators(path));
}

QStringList MenuTexts(QMenu* menu)
{
    // Stands in for opening the menu: what is connected to the signal runs, and the entries can be
    // read without a pop-up on the screen. Some tests call this just for that effect, before they
    // trigger an action by its position.
    emit menu->aboutToShow();
    QStringList texts;
    // A separator is an action too and adds an empty string, which the expected lists have to
    // contain.
    for (const QAction* action : menu->actions())
        texts.append(action->text());
    return texts;
}

QMenu* PreviousFilesMenu(TMainForm& form)
{
    return Ui(form).OpenFileItem->menu();
}

// While a file is followed the tree has no model. The check turns that into an empty path instead
// of a call through a null pointer, which also lets QTRY_COMPARE poll this function.
QString CurrentPath(const TExplorerTree* tree)
{
    return tree->FileModel() != nullptr ? tree->FileModel()->filePath(tree->currentIndex()) : QString();
}

// The main window, shown, with the chooser pointed at `path` and done listing the folders above it.
void BrowseAndWait(TMainForm& form, const QString& path)
{
    TExplorerTree* tree = Ui(form).ExplorerTree;
    // BrowseTo() only starts the move when folders are still to be listed; its result says whether
    // the path was accepted. A failed check returns from this helper alone, so the calling test
    // runs on, already marked as failed.
    QVERIFY(tree->BrowseTo(path));
    // Both conditions are needed: rows that arrive above the current one can still push it out of
    // view, and a click aimed at its rectangle would then miss.
    QTRY_VERIFY(!tree->Revealing() &&
                tree->viewport()->rect().contains(tree->visualRect(tree->currentIndex())));
    QCOMPARE(CurrentPath(tree), path);
}

// A double-click as the platform delivers it: a click, then the second press as a double-click.
void DoubleClick(QWidget* widget, QPoint at)
{
    // The events go to the widget directly and in order. The release at the end keeps the button
    // from staying down for whatever the test does next.
    QTest::mouseClick(widget, Qt::LeftButton, {}, at);
    QTest::mouseDClick(widget, Qt::LeftButton, {}, at);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, with init() and cleanup()
// around each run. A slot whose name ends in "_data" supplies the rows for the slot named without
// it, which then runs once per row. The fields live through the whole run, so windows and files
// are created inside the tests instead.
class TChooserTest final : public QObject
{
    Q_OBJECT

private:
    // Held as a member, so it is taken before the first test function and released after the last.
    TDeliveryLock FLock;
    // Removes its folder when the test object is destroyed, thus after the last window that shows
    // the home folder is gone.
    QTemporaryDir FHomeBase;
    QString FHome;
    // The value of HOME from before the run, for cleanupTestCase().
    QByteArray FSavedHome;
    TestSupport::TConfigPerTest FConfig;

private Q_SLOTS:
    // Runs once, before the first window is built. That order matters because QDir::homePath()
    // reads HOME on Unix, and the chooser starts at the home folder.
    void initTestCase()
    {
        // A home folder far down its parent, so that it must be scrolled to.
        QDir base(FHomeBase.path());
        // The number is padded to three digits, so 7 gives "a007" and the names run from "a000" to
        // "a149". They sort before "home", which puts 150 rows above it.
        for (int i = 0; i < 150; ++i)
            QVERIFY(base.mkdir(QStringLiteral("a%1").arg(i, 3, 10, QLatin1Char('0'))));
        QVERIFY(base.mkdir(QStringLiteral("home")));
        FHome = base.filePath(QStringLiteral("home"));
        FSavedHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(FHome));
    }

    void cleanupTestCase() { qputenv("HOME", FSavedHome); }

    // Every window starts from a settings store of its own, with no previous files.
    void init() { FConfig.Begin(); }
    void cleanup() { FConfig.End(); }

    // --- List of previous files -------------------------------------------------------------

    void addingMovesOrInserts_data()
    {
        // The column names and types must match the QFETCH lines of the test itself; a mismatch
        // shows up only at run time.
        QTest::addColumn<QList<QByteArray>>("before");
        QTest::addColumn<QByteArray>("added");
        QTest::addColumn<QList<QByteArray>>("after");
        const QByteArray a = P("/x/a.log"), b = P("/x/b.log"), c = P("/x/c.log"), d = P("/x/d.log");
        QTest::newRow("new path goes on top") << QList{a, b} << c << QList{c, a, b};
        QTest::newRow("known path moves to the top") << QList{a, b, c} << c << QList{c, a, b};
        // The list holds four entries: with e.log on top, a, b and c move down one place and d
        // falls off the end.
        QTest::newRow("a fifth path drops the oldest")
            << QList{a, b, c, d} << P("/x/e.log") << QList{P("/x/e.log"), a, b, c};
#ifdef _WIN32
        // Windows file names ignore letter case: one entry, in the case just closed.
        QTest::newRow("other letter case") << QList{P("/x/A.log"), b} << a << QList{a, b};
#else
        // Here names that differ in case are different files.
        QTest::newRow("other letter case") << QList{P("/x/A.log"), b} << a << QList{a, P("/x/A.log"), b};
#endif
    }

    void addingMovesOrInserts()
    {
        QFETCH(QList<QByteArray>, before);
        QFETCH(QByteArray, added);
        QFETCH(QList<QByteArray>, after);
        TMRUList list;
        list.SetItems(before);
        // Add() returns the entry in the form in which it was stored. The paths in the table are
        // absolute already, so that is the path passed in.
        QCOMPARE(list.Add(added), added);
        QCOMPARE(list.Items(), after);
    }

    void removingComparesUnchanged_data()
    {
        QTest::addColumn<QList<QByteArray>>("before");
        QTest::addColumn<QByteArray>("removed");
        QTest::addColumn<QList<QByteArray>>("after");
        const QByteArray a = P("/x/a.log"), b = P("/x/b.log");
        QTest::newRow("listed") << QList{a, b} << b << QList{a};
        QTest::newRow("not listed") << QList{a, b} << P("/x/c.log") << QList{a, b};
        // Made from the current folder, as an entry for "rel.log" would be. Removing the bare
        // "rel.log" must leave it alone: the caller has to pass the stored form, since Remove()
        // does not convert its argument as Add() may.
        const QByteArray absolute = TMRUList::AbsolutePath("rel.log");
        QTest::newRow("relative is not made absolute")
            << QList{absolute} << QByteArray("rel.log") << QList{absolute};
#ifdef _WIN32
        // Windows treats both spellings as one file, so the entry a.log goes and b.log stays.
        QTest::newRow("other letter case") << QList{a, b} << P("/x/A.log") << QList{b};
#else
        // The names differ in case and so mean different files here: nothing matches, and the list
        // stays whole.
        QTest::newRow("other letter case") << QList{a, b} << P("/x/A.log") << QList{a, b};
#endif
    }

    void removingComparesUnchanged()
    {
        QFETCH(QList<QByteArray>, before);
        QFETCH(QByteArray, removed);
        QFETCH(QList<QByteArray>, after);
        TMRUList list;
        list.SetItems(before);
        list.Remove(removed);
        QCOMPARE(list.Items(), after);
    }

    void choosingMovesToTheTop()
    {
        const QByteArray a = P("/x/a.log"), b = P("/x/b.log"), c = P("/x/c.log"), d = P("/x/d.log");
        TMRUList list;
        // Five paths go in and four stay, so SetItems() applies the same limit as Add() and cuts
        // from the end.
        list.SetItems({a, b, c, d, P("/x/e.log")});
        QCOMPARE(list.Items(), (QList{a, b, c, d}));
        // Choosing an entry outside the list changes nothing.
        QVERIFY(list.Choose(4).isEmpty());
        // Index 2 counts from zero, so this is the third entry. It is returned and moved to the
        // front, while a and b slide down and d keeps its place.
        QCOMPARE(list.Choose(2), c);
        QCOMPARE(list.Items(), (QList{c, a, b, d}));
    }

    void captionsShowThePathAsItIs_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("shown");
        // The index counts from zero and the caption from one, so index 0 gives "&1". The "&"
        // makes the digit the entry's accelerator key.
        QTest::newRow("plain") << 0 << P("/x/a.log") << "&1 " + QString::fromLatin1(P("/x/a.log"))
                               << "1 " + QString::fromLatin1(P("/x/a.log"));
        // Each "&" of the path is doubled, or the menu would take it for an accelerator mark. The
        // path has 1 + 2 = 3 of them and the caption 6, besides the one before the digit.
        QTest::newRow("ampersands") << 1 << P("/R&D/a&&b.log")
                                    << "&2 " + QString::fromLatin1(P("/R&&D/a&&&&b.log"))
                                    << "2 " + QString::fromLatin1(P("/R&D/a&&b.log"));
        // A caption put together with successive QString::arg() calls could replace the "%1" or
        // "%2" inside the path. Here they must come through untouched.
        QTest::newRow("placeholders")
            << 3 << P("/x/%1 %2.log") << "&4 " + QString::fromLatin1(P("/x/%1 %2.log"))
            << "4 " + QString::fromLatin1(P("/x/%1 %2.log"));
        // The two escaped bytes are a single letter in UTF-8. The caption must decode them
        // together; turning each byte into a character would show two wrong ones.
        QTest::newRow("not ASCII") << 2 << QByteArray(P("/x/\xc3\xa4.log"))
                                   << QStringLiteral("&3 ") + QString::fromUtf8(P("/x/\xc3\xa4.log"))
                                   << QStringLiteral("3 ") + QString::fromUtf8(P("/x/\xc3\xa4.log"));
    }

    void captionsShowThePathAsItIs()
    {
        QFETCH(int, index);
        QFETCH(QByteArray, path);
        QFETCH(QString, caption);
        QFETCH(QString, shown);
        QCOMPARE(TMRUList::Caption(index, path), caption);
        // What a menu shows: the accelerator's "&" goes, a doubled one shows as itself.
        QCOMPARE(QAction(caption).iconText(), shown);
    }

    void closingFiveFilesKeepsTheLastFour()
    {
        TFiles files;
        TMainForm form;
        QStringList paths;
        // Opening 2.log closes 1.log, and so on up to 5.log, so four of the five files are closed
        // by the loop itself.
        for (const char* name : {"1.log", "2.log", "3.log", "4.log", "5.log"}) {
            paths.append(files.Write(QString::fromLatin1(name), "x\n"));
            form.OpenLogFile(Ansi(paths.last())); // closes the one before
        }
        // Closes the fifth file, which no later open does.
        Ui(form).CloseButton->trigger();
        // Newest first: 5, 4, 3, 2. The file closed first, paths[0], has been pushed out by the
        // limit of four.
        QCOMPARE(form.MRUList().Items(),
                 (QList{Ansi(paths[4]), Ansi(paths[3]), Ansi(paths[2]), Ansi(paths[1])}));
        // The menu lists the file closed a moment ago, and then offers a command.
        QCOMPARE(MenuTexts(PreviousFilesMenu(form)),
                 (QStringList{"&1 " + paths[4], "&2 " + paths[3], "&3 " + paths[2], "&4 " + paths[1],
                              QString(), QStringLiteral("Follow Command...")}));
    }

    void relativeCommandLinePathEntersAbsolute()
    {
        TFiles files;
        const QString path = files.Write(QStringLiteral("rel.log"), "x\n");
        const QString saved = QDir::currentPath();
        // The current folder belongs to the whole process. The guard also runs when a failed check
        // returns early, and it runs before `files` is destroyed because it was declared after it.
        const auto restore = qScopeGuard([&saved] { QDir::setCurrent(saved); });
        QVERIFY(QDir::setCurrent(QFileInfo(path).path()));
        // The constructor opens the file named in its arguments, so the relative name is resolved
        // against the folder set just above.
        TMainForm form(QStringList{QStringLiteral("rel.log")});
        QVERIFY(form.Session().Reader() != nullptr);
        Ui(form).CloseButton->trigger();
        // The list holds the full path, so the entry still finds the file when the current folder
        // has changed.
        QCOMPARE(form.MRUList().Items(), QList{Ansi(path)});
    }

    void choosingAnEntryMovesItUpThenOpensIt()
    {
        TFiles files;
        QList<QByteArray> items;
        for (const char* name : {"1.log", "2.log", "3.log", "4.log"})
            items.append(Ansi(files.Write(QString::fromLatin1(name), "one\n")));
        TMainForm form;
        form.show();
        // Fills the list directly, with no files opened and closed first. That keeps the starting
        // order exactly as written.
        form.MRUList().SetItems(items);
        QMenu* menu = PreviousFilesMenu(form);
        QCOMPARE(MenuTexts(menu).size(), 6); // and a separator and "Follow Command..."
        // The files come first in the menu, so position 2 is the entry captioned "&3" and stands
        // for items[2].
        menu->actions().at(2)->trigger();
        QCOMPARE(form.MRUList().Items(), (QList{items[2], items[0], items[1], items[3]}));
        QCOMPARE(form.FollowedPath(), QString::fromLocal8Bit(items[2]));
        QVERIFY(form.Session().Reader() != nullptr);
        // The chooser was taken to the file on the way: it shows there once the file is closed.
        form.CloseLogFile();
        // Closing gives the tree a new model that is listed in the background, so the path is
        // polled for instead of read once.
        QTRY_COMPARE(CurrentPath(Ui(form).ExplorerTree), QFile::decodeName(items[2]));
        QVERIFY(Ui(form).ExplorerTree->isExpanded(Ui(form).ExplorerTree->currentIndex().parent()));
    }

    void aVanishedEntryIsReportedAndLeavesTheList()
    {
        TFiles files;
        // The first two files are written, the third is just a path: Path() names gone.log without
        // creating it.
        const QList<QByteArray> items{Ansi(files.Write(QStringLiteral("1.log"), "x\n")),
                                      Ansi(files.Write(QStringLiteral("2.log"), "x\n")),
                                      Ansi(files.Path(QStringLiteral("gone.log")))};
        TMainForm form;
        form.show();
        form.MRUList().SetItems(items);
        // Gives the chooser a known position, to be compared with at the end.
        BrowseAndWait(form, QFile::decodeName(items[0]));
        // Has to exist before the entry is triggered, or the error dialog would come up with
        // nobody to record it.
        TDialogCatcher catcher;
        QMenu* menu = PreviousFilesMenu(form);
        // Called for its signal alone, which brings the menu's entries up to date; the texts are
        // not needed.
        MenuTexts(menu);
        menu->actions().at(2)->trigger();
        QCOMPARE(catcher.Seen.size(), 1);
        QCOMPARE(catcher.Seen.first().Text, QStringLiteral("Failed to open file."));
        QVERIFY(catcher.Seen.first().Informative.contains(QFile::decodeName(items[2])));
        // The failed entry is taken out, not moved to the top, and the other two keep their order.
        QCOMPARE(form.MRUList().Items(), (QList{items[0], items[1]}));
        QCOMPARE(form.Session().Reader(), nullptr);
        // A path that is gone leaves the chooser where it was.
        QCOMPARE(CurrentPath(Ui(form).ExplorerTree), QFile::decodeName(items[0]));
    }

    void newcomerHintShowsWhileTheListIsEmpty()
    {
        TFiles files;
        TMainForm form;
        form.show();
        // Visibility and geometry are checked next, and they are settled only once the window is
        // on the screen.
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        TExplorerTree* tree = Ui(form).ExplorerTree;
        QCOMPARE(tree->Hint()->text(), HintText);
        QVERIFY(tree->Hint()->isVisible());
        // The hint has room of its own above the rows and does not cover them.
        QVERIFY(tree->Hint()->geometry().bottom() < tree->viewport()->geometry().top());
        // Empty, it still offers "Follow Command...", as do "Open Source" and the tree's popup.
        const QStringList followCommand{QStringLiteral("Follow Command...")};
        // With no files there is no separator either: the command is the menu's single entry.
        QCOMPARE(MenuTexts(PreviousFilesMenu(form)), followCommand);
        QCOMPARE(MenuTexts(form.findChild<QMenu*>(QStringLiteral("OpenSourceMenu"))), followCommand);
        QCOMPARE(MenuTexts(tree->ExplorerTreePopup).last(), followCommand.first());
        QVERIFY(Ui(form).OpenFileItem->isEnabled());
        // The same text is the tree's tip, over the rows too.
        QCOMPARE(tree->toolTip(), HintText);
        const QPoint at = tree->viewport()->rect().center();
        // A tip request made by hand, so the test need not hover and wait for the tip's delay. It
        // goes to the viewport, because that is the widget under the mouse over the rows.
        QHelpEvent help(QEvent::ToolTip, at, tree->viewport()->mapToGlobal(at));
        QApplication::sendEvent(tree->viewport(), &help);
        QCOMPARE(QToolTip::text(), HintText);
        // The tip is a window of its own and could otherwise stay up during the checks that
        // follow.
        QToolTip::hideText();

        // Opening and closing one file is enough to put an entry on the list, and with that the
        // hint has done its work.
        form.OpenLogFile(Ansi(files.Write(QStringLiteral("a.log"), "x\n")));
        form.CloseLogFile();
        QVERIFY(!tree->Hint()->isVisible());
        // The room the hint took goes back to the rows, which now start at the tree's upper edge.
        QCOMPARE(tree->viewport()->geometry().top(), 0);
        QVERIFY(Ui(form).OpenFileItem->isEnabled());
    }

    void chooserTextsAreTranslated()
    {
        // Comes before the window is built, so that its texts are looked up in German from the
        // start.
        InitializeTranslation(QStringLiteral(ORVELLE_CHOOSER_LOCALE), QStringLiteral("de"));
        // The translation holds for the whole process, and later tests compare English texts. The
        // guard puts it back even if a check fails and returns early.
        const auto reset = qScopeGuard([] { InitializeTranslation(QString(), QStringLiteral("C")); });
        TMainForm form;
        const QString german = QStringLiteral(
            "Doppelklick auf eine Datei verfolgt sie, oder öffnen Sie einen Befehl über die Werkzeugleiste.");
        QCOMPARE(Ui(form).ExplorerTree->Hint()->text(), german);
        QCOMPARE(Ui(form).ExplorerTree->toolTip(), german);
        QCOMPARE(Ui(form).ExplorerTree->OpenItem->text(), QStringLiteral("Öffnen"));
    }

    // --- The chooser tree -------------------------------------------------------------------

    void homeIsExpandedSelectedAndInView()
    {
        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        TExplorerTree* tree = Ui(form).ExplorerTree;
        // Looks the index up again at each use. A QModelIndex is not meant to be kept, and the
        // folder's row number changes while rows are inserted above it.
        const auto home = [tree, this] { return tree->FileModel()->index(FHome); };
        // Rows keep arriving above the home folder while its parents are listed.
        QTRY_VERIFY(!tree->Revealing() && tree->viewport()->rect().contains(tree->visualRect(home())));
        QCOMPARE(tree->currentIndex(), home());
        // True only if the whole row is selected, so selecting the name cell alone would not do.
        QVERIFY(tree->selectionModel()->isRowSelected(home().row(), home().parent()));
        QVERIFY(tree->isExpanded(home()));
        QCOMPARE(tree->visualRect(home()).height(), TExplorerTree::RowHeight);
        // The file system's root is at the top.
        QCOMPARE(tree->FileModel()->filePath(tree->model()->index(0, 0)), QDir::rootPath());
    }

    void browsingKeepsTheKeyboardFocus()
    {
        TFiles files;
        const QString path = files.Write(QStringLiteral("x.log"), "x\n");
        TMainForm form;
        auto* elsewhere = new QLineEdit;
        // The toolbar takes ownership of the line edit, which is therefore deleted along with the
        // window.
        Ui(form).MainToolbar->addWidget(elsewhere);
        form.show();
        // A widget gets the keyboard focus only in the active window, so the focus checks below
        // depend on this wait.
        QVERIFY(QTest::qWaitForWindowActive(&form));
        elsewhere->setFocus();
        QTRY_VERIFY(elsewhere->hasFocus());
        BrowseAndWait(form, path);
        QVERIFY(Ui(form).ExplorerTree->viewport()->rect().contains(
            Ui(form).ExplorerTree->visualRect(Ui(form).ExplorerTree->currentIndex())));
        QVERIFY(elsewhere->hasFocus());
        // No file of that name was written. BrowseTo() reports that by returning false, and the
        // selection stays where the last successful call put it.
        QVERIFY(!Ui(form).ExplorerTree->BrowseTo(files.Path(QStringLiteral("none.log"))));
        QCOMPARE(CurrentPath(Ui(form).ExplorerTree), path);
    }

    // While a file is followed the chooser's listing is gone, and with it the watching of the
    // folders it listed; closing the file lists them afresh, back at the followed file (or,
    // should it be gone, its folder).
    void followingDropsTheListingAndClosingRestoresIt_data()
    {
        QTest::addColumn<bool>("removeFollowed");
        QTest::newRow("file stays") << false;
        QTest::newRow("file removed while followed") << true;
    }

    void followingDropsTheListingAndClosingRestoresIt()
    {
        QFETCH(bool, removeFollowed);
        TFiles files;
        const QString followed = files.Write(QStringLiteral("a.log"), "x\n");
        const QString folder = QFileInfo(followed).absolutePath();
        TMainForm form;
        form.show();
        TExplorerTree* tree = Ui(form).ExplorerTree;
        BrowseAndWait(form, followed);
        // QPointer becomes null when its object is deleted. This is how the test tells a model
        // that was destroyed from one that was merely taken off the tree.
        const QPointer<QFileSystemModel> listing = tree->FileModel();
        // Opens the selected file, the one BrowseAndWait() has just gone to.
        form.ExplorerTreeOpen();
        QCOMPARE(form.FollowedPath(), QDir::toNativeSeparators(followed));
        QVERIFY(listing.isNull());
        QCOMPARE(tree->model(), nullptr);

        // Changes while away are seen once the tree is back.
        const QString arrived = files.Write(QStringLiteral("b.log"), "y\n");
        if (removeFollowed) QVERIFY(QFile::remove(followed));
        Ui(form).CloseButton->trigger();
        QVERIFY(tree->isVisible());
        QVERIFY(tree->FileModel() != nullptr);
        const QString expected = removeFollowed ? folder : followed;
        // The same wait as in BrowseAndWait(), written out because that helper would move the
        // chooser itself. Here the tree must find its way back on its own.
        QTRY_VERIFY(!tree->Revealing() &&
                    tree->viewport()->rect().contains(tree->visualRect(tree->currentIndex())));
        QCOMPARE(CurrentPath(tree), expected);
        // For a file this is the folder that holds it. When the followed file was removed,
        // `expected` is already the folder, and its parent is checked instead.
        QVERIFY(tree->isExpanded(tree->FileModel()->index(QFileInfo(expected).absolutePath())));
        // The wait above covers the current row, not its neighbours, so the new file may take a
        // moment longer to be listed.
        QTRY_VERIFY(tree->FileModel()->index(arrived).isValid());
        // The followed file is listed exactly when it was not removed.
        QCOMPARE(tree->FileModel()->index(followed).isValid(), !removeFollowed);
        // Shows that the new listing works like the first one: it can be browsed and gives a
        // selected path.
        BrowseAndWait(form, arrived);
        QCOMPARE(tree->SelectedPath(), QDir::toNativeSeparators(arrived));
    }

    // A file given on the command line: once it is closed, the chooser is as it starts, at the
    // home folder, expanded.
    void closingACommandLineFileShowsHomeExpanded()
    {
        TFiles files;
        const QString followed = files.Write(QStringLiteral("a.log"), "x\n");
        // The file is followed from the constructor on, so the chooser has no earlier position to
        // go back to.
        TMainForm form(QStringList{followed});
        form.show();
        QCOMPARE(form.FollowedPath(), QDir::toNativeSeparators(followed));
        TExplorerTree* tree = Ui(form).ExplorerTree;
        Ui(form).CloseButton->trigger();
        QVERIFY(tree->FileModel() != nullptr);
        QTRY_VERIFY(!tree->Revealing());
        // The home folder is the current item, not the closed file, unlike when the file was
        // opened from the chooser.
        QCOMPARE(CurrentPath(tree), QDir::homePath());
        QVERIFY(tree->isExpanded(tree->FileModel()->index(QDir::homePath())));
    }

    void foldersComeFirstThenFilesByType()
    {
        TFiles files;
        // By name alone the order would be a.c, b.txt, zz, with the folder last. Finding it first
        // shows that the sorting puts folders ahead.
        files.Write(QStringLiteral("b.txt"), "x\n");
        files.Write(QStringLiteral("a.c"), "x\n"); // "C source code" sorts before "Folder"
        QVERIFY(QDir(files.Path(QString())).mkdir(QStringLiteral("zz")));
        TMainForm form;
        form.show();
        BrowseAndWait(form, files.Path(QStringLiteral("zz")));
        const QModelIndex folder = Ui(form).ExplorerTree->currentIndex().parent();
        QStringList names;
        // Two files and one folder. They are listed in the background, and the wait allows up to
        // five seconds for them.
        QTRY_COMPARE_WITH_TIMEOUT(Ui(form).ExplorerTree->model()->rowCount(folder), 3, 5000);
        for (int row = 0; row < 3; ++row)
            names.append(folder.model()->index(row, 0, folder).data().toString());
        QCOMPARE(names.first(), QStringLiteral("zz"));
        QCOMPARE(names.size(), 3);
        // The hidden type column, which screen readers read, says the type without the prefix
        // that sorts folders first.
        for (int row = 0; row < 3; ++row) {
            // Column 2 is the type column of QFileSystemModel, after name and size.
            const QString type = folder.model()->index(row, 2, folder).data().toString();
            // The sorting prefix is a leading digit, so text such as "0Folder" would show that it
            // has leaked into what is displayed.
            QVERIFY2(!type.isEmpty() && !type.startsWith(u'0') && !type.startsWith(u'1'), qPrintable(type));
        }
        // The expected word comes from Qt's own icon provider, so the check holds whatever Qt
        // calls a folder in the running language.
        QCOMPARE(folder.model()->index(0, 2, folder).data().toString(),
                 QFileIconProvider().type(QFileInfo(files.Path(QStringLiteral("zz")))));
        // Walked as a screen reader does, every index answers without a word on the message handler.
        static QStringList said;
        // The list is static because a message handler is a plain function pointer, and a lambda
        // that captures cannot become one. Being static it outlives the call, so it is emptied
        // first.
        said.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& text) { said.append(text); });
        // While the handler above is installed, messages go into `said` and nowhere else. Qt Test
        // relies on the former handler, so it comes back on early returns too.
        const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
        QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(Ui(form).ExplorerTree);
        QAccessibleTableInterface* table = tree->tableInterface();
        QVERIFY(table != nullptr);
        for (int row = 0; row < table->rowCount(); ++row)
            for (int column = 0; column < table->columnCount(); ++column) {
                QAccessibleInterface* cell = table->cellAt(row, column);
                QVERIFY(cell != nullptr);
                QVERIFY2(!cell->text(QAccessible::Name).startsWith(QStringLiteral("0Folder")),
                         qPrintable(cell->text(QAccessible::Name)));
            }
        // The same tree walked a second way, by child number instead of by row and column.
        for (int index = 0; index < tree->childCount(); ++index)
            QVERIFY(tree->child(index) != nullptr);
        // The answer is not looked at; the call is made for any message it might cause.
        tree->focusChild();
        QVERIFY2(said.isEmpty(), qPrintable(said.join(u'|')));
    }

    void openIsOfferedOnlyForOneExistingFile_data()
    {
        // A selection is a list of file names separated by spaces. A leading "-" means that the
        // file is deleted after it has been selected, and an empty text selects nothing.
        QTest::addColumn<QString>("selection");
        QTest::addColumn<bool>("opens");
        QTest::newRow("a file") << "a.log" << true;
        QTest::newRow("a compressed archive") << "b.zip" << true;
        QTest::newRow("a folder") << "sub" << false;
        QTest::newRow("nothing") << "" << false;
        QTest::newRow("two files") << "a.log b.zip" << false;
        QTest::newRow("a file deleted after it was selected") << "-a.log" << false;
    }

    void openIsOfferedOnlyForOneExistingFile()
    {
        QFETCH(QString, selection);
        QFETCH(bool, opens);
        TFiles files;
        files.Write(QStringLiteral("a.log"), "x\n");
        // A ZIP archive without entries consists of its end record alone: 4 + 18 = 22 bytes.
        files.Write(QStringLiteral("b.zip"), "PK\x05\x06" + QByteArray(18, '\0'));
        QVERIFY(QDir(files.Path(QString())).mkdir(QStringLiteral("sub")));
        TMainForm form;
        form.show();
        TExplorerTree* tree = Ui(form).ExplorerTree;
        // Gets the folder listed, so that its entries have indexes. It also leaves a.log selected,
        // which is why the selection is cleared next.
        BrowseAndWait(form, files.Path(QStringLiteral("a.log")));
        tree->selectionModel()->clearSelection();
        // For "-a.log" the first character is cut off and a.log is selected like any other file.
        // For the empty text SkipEmptyParts leaves no names, so the loop does not run.
        const bool deleted = selection.startsWith(u'-');
        for (const QString& name : selection.mid(deleted ? 1 : 0).split(u' ', Qt::SkipEmptyParts))
            tree->selectionModel()->select(tree->FileModel()->index(files.Path(name)),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // The model has had no turn of the event loop to drop the row, so the selection still
        // names the file although the disk no longer has it.
        if (deleted) QVERIFY(QFile::remove(files.Path(QStringLiteral("a.log"))));

        // The items are brought up to date when the pop-up is about to show, so the signal must
        // come before their state is read.
        emit tree->ExplorerTreePopup->aboutToShow();
        QCOMPARE(tree->OpenItem->isEnabled(), opens);
        QCOMPARE(tree->CanOpenSelection(), opens);
        // Read now, because a successful open takes the tree's model away and the selection with
        // it.
        const QString selected = tree->SelectedPath();
        TDialogCatcher catcher;
        // Called directly, so a disabled menu item does not stand in the way: the form itself has
        // to turn the selection down.
        form.ExplorerTreeOpen();
        QCOMPARE(form.Session().Reader() != nullptr, opens);
        QCOMPARE(catcher.Seen.size(), 0); // what cannot be opened is not tried
        if (opens) QCOMPARE(form.FollowedPath(), selected);
    }

    void doubleClickOpensFilesAndTogglesFolders()
    {
        TFiles files;
        const QString file = files.Write(QStringLiteral("a.log"), "x\n");
        const QString folder = files.Path(QStringLiteral("sub"));
        QVERIFY(QDir().mkdir(folder));
        // Gives the folder something to show, since a row without children cannot be expanded.
        files.Write(QStringLiteral("sub/inner.log"), "x\n");
        TMainForm form;
        form.show();
        TExplorerTree* tree = Ui(form).ExplorerTree;
        BrowseAndWait(form, folder);
        const QModelIndex folderIndex = tree->currentIndex();
        // The starting state is noted, not assumed, so the test asks just for a change by the
        // double-click.
        const bool expanded = tree->isExpanded(folderIndex);
        DoubleClick(tree->viewport(), tree->visualRect(folderIndex).center());
        QCOMPARE(tree->isExpanded(folderIndex), !expanded);
        QCOMPARE(form.Session().Reader(), nullptr);
        // The first click fell on the selected folder, which arms a rename: the double-click
        // disarms it, so no editor comes when the rename would have begun.
        QVERIFY(!QTest::qWaitFor([tree] { return tree->viewport()->findChild<QLineEdit*>() != nullptr; },
                                 2 * QApplication::doubleClickInterval()));

        const QModelIndex fileIndex = tree->FileModel()->index(file);
        // A row outside the viewport has a rectangle outside it too, and the clicks would miss it.
        tree->scrollTo(fileIndex);
        DoubleClick(tree->viewport(), tree->visualRect(fileIndex).center());
        // Opening has taken the model away by now, so `fileIndex` is dead and the comparison below
        // uses the path.
        QVERIFY(form.Session().Reader() != nullptr);
        QCOMPARE(form.FollowedPath(), QDir::toNativeSeparators(file));
    }

    void keyboardOpensTheSelection_data()
    {
        // Key and modifiers travel as plain integers and are turned back into Qt's types by the
        // test.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
        QTest::newRow("Ctrl+Enter") << int(Qt::Key_Return) << int(Qt::ControlModifier);
    }

    void keyboardOpensTheSelection()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        TFiles files;
        const QString file = files.Write(QStringLiteral("a.log"), "x\n");
        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        BrowseAndWait(form, file);
        Ui(form).ExplorerTree->setFocus();
        // The key is delivered within this call, so the file must be open as soon as it returns;
        // there is no wait below.
        QTest::keyClick(Ui(form).ExplorerTree, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QVERIFY(form.Session().Reader() != nullptr);
        QCOMPARE(form.FollowedPath(), QDir::toNativeSeparators(file));
    }

    // At start the home folder is selected: a click on the selected item must not open the
    // name editor, or typing a file name to find it and Enter would rename the folder.
    void renameOnlyByF2OrTheRenameCommand()
    {
        TFiles files;
        const QString alpha = files.Write(QStringLiteral("alpha.log"), "x\n");
        const QString gamma = files.Write(QStringLiteral("gamma.log"), "x\n");
        TMainForm form;
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        TExplorerTree* tree = Ui(form).ExplorerTree;
        BrowseAndWait(form, alpha);
        // BrowseAndWait() waits for alpha.log only. The typed search further down can find
        // gamma.log only once it is listed too.
        QTRY_VERIFY(tree->FileModel()->index(gamma).isValid());
        tree->setFocus();
        const QPoint at = tree->visualRect(tree->currentIndex()).center();
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
        // Nothing to wait for: an edit started by the click would begin after this interval.
        QTest::qWait(QApplication::doubleClickInterval() + 100);
        QCOMPARE(tree->viewport()->findChild<QLineEdit*>(), nullptr);
        // Without an editor the keys reach the tree's search and move the current item. An open
        // editor would take them as a new name instead.
        QTest::keyClicks(tree, QStringLiteral("gam"));
        QCOMPARE(CurrentPath(tree), gamma);
        QVERIFY(QFile::exists(alpha));

        // A closed editor lingers hidden until it is deleted: only a shown one counts.
        const auto shownEditor = [tree]() -> QLineEdit* {
            for (QLineEdit* editor : tree->viewport()->findChildren<QLineEdit*>())
                if (editor->isVisible()) return editor;
            return nullptr;
        };
        // Tells whether an editor is shown right now, then dismisses it with Escape, which leaves
        // the name unchanged. It waits until the editor is gone, so that the next call cannot
        // count the same one again.
        const auto editorOpens = [&] {
            QLineEdit* editor = shownEditor();
            if (editor == nullptr) return false;
            QTest::keyClick(editor, Qt::Key_Escape);
            return QTest::qWaitFor([&] { return shownEditor() == nullptr; });
        };
        // The search has made gamma.log the current item, so this and the two renames below would
        // act on that file.
        QTest::keyClick(tree, Qt::Key_F2);
        QVERIFY(editorOpens());
        emit tree->ExplorerTreePopup->aboutToShow();
        QVERIFY(tree->RenameItem->isEnabled());
        QVERIFY(tree->ExplorerTreePopup->actions().contains(tree->RenameItem));
        QCOMPARE(tree->RenameItem->text(), QStringLiteral("Rename"));
        tree->RenameItem->trigger();
        QVERIFY(editorOpens());
        // F2 inside the open pop-up runs "Rename" and closes the pop-up.
        tree->ExplorerTreePopup->popup(tree->mapToGlobal(QPoint(10, 10)));
        QTRY_VERIFY(tree->ExplorerTreePopup->isVisible());
        // Sent to the pop-up, not the tree, because an open pop-up receives the keyboard input.
        QTest::keyClick(tree->ExplorerTreePopup, Qt::Key_F2);
        QTRY_VERIFY(!tree->ExplorerTreePopup->isVisible());
        QVERIFY(editorOpens());
        QVERIFY(QFile::exists(alpha) && QFile::exists(gamma));
    }

    // A folder that holds the home folder, the settings or the followed file is renamed only
    // after a confirmation that names it; other folders without one.
    void renamingAGuardedFolderAsks_data()
    {
        // `which` picks the folder and `confirm` the button, Yes or No. A plain folder raises no
        // question, so there `confirm` merely says that the rename takes place.
        QTest::addColumn<QString>("which");
        QTest::addColumn<bool>("confirm");
        QTest::newRow("home, declined") << "home" << false;
        QTest::newRow("of the settings, confirmed") << "settings" << true;
        QTest::newRow("of the settings, declined") << "settings" << false;
        QTest::newRow("a plain folder") << "plain" << true;
    }

    void renamingAGuardedFolderAsks()
    {
        QFETCH(QString, which);
        QFETCH(bool, confirm);
        TFiles files;
        QVERIFY(QDir(files.Path(QString())).mkdir(QStringLiteral("plain")));
        TMainForm form;
        form.show();
        TExplorerTree* tree = Ui(form).ExplorerTree;
        QString folder = files.Path(QStringLiteral("plain"));
        if (which == QLatin1String("home")) folder = QDir::homePath();
        if (which == QLatin1String("settings")) {
            // The folder of the settings file, inside this test's configuration folder.
            const QString settings = form.SettingsStore()->Location();
            QVERIFY(!settings.isEmpty());
            folder = QFileInfo(settings).absolutePath();
            // The settings may not have been written yet, so their folder is created if needed:
            // the chooser can browse only to something that exists.
            QVERIFY(QDir().mkpath(folder));
        }
        BrowseAndWait(form, folder);
        // The new name next to the old one: dir() gives the parent, so ".../plain" becomes
        // ".../renamed-by-test".
        const QString renamed = QFileInfo(folder).dir().filePath(QStringLiteral("renamed-by-test"));
        tree->RenameItem->trigger();
        auto* editor = tree->viewport()->findChild<QLineEdit*>();
        QVERIFY(editor != nullptr);
        editor->setText(QStringLiteral("renamed-by-test"));
        const bool guarded = which != QLatin1String("plain");
        QString asked;
        // Set up before Return is pressed, since a modal box can hold up the code that follows
        // until it is answered. The question is copied while the box still exists, and "?" marks a
        // modal window that is not a message box.
        TestSupport::TModalAnswer answer([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            asked = box != nullptr ? box->text() : QStringLiteral("?");
            if (box != nullptr) box->button(confirm ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        QTest::keyClick(editor, Qt::Key_Return);
        if (guarded) QTRY_VERIFY(answer.Answered);
        // When the rename is declined the new folder must not exist, so the next line also checks
        // that the old one is still there.
        QTRY_COMPARE(QFileInfo(renamed).isDir(), confirm);
        QCOMPARE(QFileInfo(folder).exists(), !confirm);
        // Works both ways: a guarded folder must have asked, and the plain one must not have.
        QCOMPARE(answer.Answered, guarded);
        if (guarded)
            QCOMPARE(asked,
                     QStringLiteral("Rename the folder \"%1\"?").arg(QDir::toNativeSeparators(folder)));
        // The settings folder gets its old name back before the window is destroyed and cleanup()
        // runs, both of which come after this line.
        if (confirm && guarded) QVERIFY(QDir().rename(renamed, folder));
    }

    void typingJumpsToAVisibleMatch()
    {
        TFiles files;
        const QString alpha = files.Write(QStringLiteral("alpha.log"), "x\n");
        files.Write(QStringLiteral("beta.log"), "x\n");
        const QString gamma = files.Write(QStringLiteral("gamma.log"), "x\n");
        TMainForm form;
        form.show();
        BrowseAndWait(form, alpha);
        QTRY_VERIFY(Ui(form).ExplorerTree->FileModel()->index(gamma).isValid());
        // The two keys count as one search text. A separate search for "a" would lead away from
        // gamma.log, to alpha.log.
        QTest::keyClicks(Ui(form).ExplorerTree, QStringLiteral("ga"));
        QCOMPARE(CurrentPath(Ui(form).ExplorerTree), gamma);
    }

    void dropsAreRefused()
    {
        TFiles files;
        const QString folder = files.Path(QStringLiteral("target"));
        QVERIFY(QDir().mkdir(folder));
        // Lies beside the target folder, not in it, so a copy inside the target could come only
        // from the drop.
        const QString dragged = files.Write(QStringLiteral("dragged.log"), "x\n");
        TMainForm form;
        form.show();
        TExplorerTree* tree = Ui(form).ExplorerTree;
        BrowseAndWait(form, folder);
        QVERIFY(!tree->viewport()->acceptDrops());
        // Even a drop delivered by hand is turned away and copies nothing.
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(dragged)});
        const QPoint at = tree->visualRect(tree->currentIndex()).center();
        // Sent straight to the viewport, since the platform would not offer a drag to a widget
        // that does not accept drops.
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(tree->viewport(), &enter);
        QVERIFY(!enter.isAccepted());
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(tree->viewport(), &drop);
        QVERIFY(!QFile::exists(folder + QStringLiteral("/dragged.log")));
    }

    void renameInPlace_data()
    {
        QTest::addColumn<QString>("newName");
        QTest::addColumn<QString>("reason"); // empty: the rename goes through
        QTest::newRow("free name") << "new.log"
                                   << "";
#ifndef _WIN32
        // The expected reason is the C library's own text for the error code, not a fixed
        // sentence, so it follows the system's wording.
        QTest::newRow("name taken") << "taken.log" << QString::fromLocal8Bit(std::strerror(EEXIST));
        QTest::newRow("folder separator") << "sub/x.log" << QString::fromLocal8Bit(std::strerror(EINVAL));
#endif
    }

    void renameInPlace()
    {
        QFETCH(QString, newName);
        QFETCH(QString, reason);
        TFiles files;
        const QString old = files.Write(QStringLiteral("old.log"), "old\n");
        // Present for every row of the table, but in the way only of the row that asks for this
        // name.
        files.Write(QStringLiteral("taken.log"), "taken\n");
        TMainForm form;
        form.show();
        TExplorerTree* tree = Ui(form).ExplorerTree;
        BrowseAndWait(form, old);
        // The editor is created within this call, so it can be looked up right away.
        tree->edit(tree->currentIndex());
        auto* editor = tree->viewport()->findChild<QLineEdit*>();
        QVERIFY(editor != nullptr);
        editor->setText(newName);
        // Set up before Return is pressed, so that a refusal is recorded and does not wait for
        // someone to close it.
        TDialogCatcher catcher;
        QTest::keyClick(editor, Qt::Key_Return);
        if (reason.isEmpty()) {
            QTRY_VERIFY(!QFile::exists(old)); // the editor hands its text over on the next turn
            QVERIFY(QFile::exists(files.Path(newName)));
            // The item keeps its place and its selection under the new name.
            QCOMPARE(CurrentPath(tree), files.Path(newName));
            QCOMPARE(catcher.Seen.size(), 0);
        } else {
            // The rename is attempted on a later turn of the event loop, so the dialog has to be
            // waited for.
            QTRY_COMPARE(catcher.Seen.size(), 1);
            QCOMPARE(catcher.Seen.first().Text,
                     QStringLiteral("Cannot rename \"old.log\" to \"%1\".").arg(newName));
            QCOMPARE(catcher.Seen.first().Informative, reason);
            QCOMPARE(catcher.Seen.first().Parent, tree);
            // Both files are read back to show that the refused rename neither lost the old file
            // nor overwrote the one whose name was taken.
            QFile kept(old), taken(files.Path(QStringLiteral("taken.log")));
            QVERIFY(kept.open(QIODevice::ReadOnly) && taken.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), QByteArray("old\n"));
            QCOMPARE(taken.readAll(), QByteArray("taken\n"));
            QCOMPARE(CurrentPath(tree), old);
        }
    }
};

// Creates the application object and runs the slots. The .moc file is included below because a
// class with Q_OBJECT defined in a .cpp file needs its generated code in the same translation
// unit.
QTEST_MAIN(TChooserTest)
#include "tst_chooser.moc"
