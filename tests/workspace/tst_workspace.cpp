/*
 * Drives a workspace with real files and shell commands and checks what its entries, its signals,
 * its merged "All" view and its stored settings say. Each test that needs a workspace builds its
 * own on the shared settings and rules, opens sources, and lets Qt's event loop run until the
 * expected rows are there. The temporary folder is declared before the workspace, so the workspace
 * is destroyed first and lets go of its files before they are deleted. The restart tests save to a
 * settings store, let store and workspace end with their block, and reopen the sources in fresh
 * ones.
 */
#include "config/OrvelleSettings.h"
#include "config/SettingsStore.h"
#include "rules/RuleTree.h"
#include "session/Workspace.h"
#include "support/Errors.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>

// The workspace without a window: real files written as a user's programs write them, real
// commands, and a settings store in a folder of the test's own.
namespace {

// An upper limit, not a delay: QTest::qWaitFor returns as soon as its condition holds, so only a
// failing test takes this long.
constexpr int WaitMs = 20'000;

// A temporary directory that is deleted, with its files, when the object goes out of scope. Paths
// are handed out as encoded bytes, the form in which the tests give them to OpenFile.
class TFolder final
{
public:
    // Creates the file or empties an existing one. The QFile closes on return, so the content is
    // written out before the caller opens the path. A failure aborts through qFatal, since QVERIFY
    // cannot be used in a function that returns a value.
    QByteArray Write(const QString& name, const QByteArray& content) const
    {
        QFile file(FDir.filePath(name));
        if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(name));
        file.write(content);
        return QFile::encodeName(file.fileName());
    }
    // Adds no line end, so a caller can leave a line unfinished and complete it with a second
    // call. Each call opens and closes the file, which leaves nothing in Qt's write buffer.
    void Append(const QByteArray& path, const QByteArray& content) const
    {
        QFile file(QFile::decodeName(path));
        if (!file.open(QIODevice::Append)) qFatal("cannot append to %s", path.constData());
        file.write(content);
    }
    QString Path() const { return FDir.path(); }

private:
    QTemporaryDir FDir;
};

QByteArray Text(const TLogBuffer& buffer, qsizetype row)
{
    return buffer.AnsiText(row).toByteArray();
}

// "mark:text" for each row of "All" (the source's short name by its mark), visible rows only
// when asked.
QByteArrayList MergedRows(const TFollowSession& merged, bool visibleOnly = false)
{
    QByteArrayList rows;
    const TLogBuffer& buffer = merged.Buffer();
    // Rows come in the order of the merged buffer, which depends on when each source was read, so
    // tests with rows from several sources sort before they compare.
    for (qsizetype row = 0; row < buffer.RowCount(); ++row)
        if (!visibleOnly || buffer.IsVisible(row))
            rows.append(merged.MergeSource(buffer.Line(row).Source).Name.toUtf8() + ':' + Text(buffer, row));
    return rows;
}

// What a window's tab bar holds when it follows only the workspace's signals: one short name
// per entry ("" while closed) and the current one.
struct TTabsMirror
{
    QStringList Names;
    qsizetype Current = 0;

    explicit TTabsMirror(TWorkspace& workspace)
    {
        // A new workspace holds one closed entry, announced by no signal the mirror could have
        // heard, so the mirror starts with it. It has to be built before the first source is
        // opened.
        Names.append(QString());
        // Asks the workspace while the signal is being handled, so the entry must already stand at
        // that index when SourceAdded or SourceChanged is emitted.
        const auto name = [&workspace](qsizetype index) {
            const TFollowSession& session = *workspace.At(index).Session;
            return session.IsOpen() ? TWorkspace::ShortName(session) : QString();
        };
        // An entry put in at or before the current one pushes it up. With a.log alone at 0, "All"
        // inserted at 0 makes Current 1, which is still a.log. The size check keeps Current at 0
        // for the first entry of an empty bar.
        QObject::connect(&workspace, &TWorkspace::SourceAdded, &workspace, [this, name](qsizetype index) {
            Names.insert(index, name(index));
            if (index <= Current && Names.size() > 1) ++Current;
        });
        QObject::connect(&workspace, &TWorkspace::SourceRemoved, &workspace, [this](qsizetype index) {
            Names.removeAt(index);
            // Closing 1 of All, a.log, b.log, c.log with 3 current gives 2, still c.log. When the
            // current entry itself goes, the number stays as it is and CurrentChanged has to
            // correct it.
            if (index < Current) --Current;
        });
        QObject::connect(&workspace, &TWorkspace::SourceMoved, &workspace,
                         [this](qsizetype from, qsizetype to) {
                             Names.move(from, to);
                             // The current entry keeps its identity through a move. If it is the
                             // one moved, it follows to the new place; if the moved one jumps over
                             // it, it shifts by one the other way. A move from 3 to 1 turns
                             // Current 3 into 1, and 2 into 3, and leaves 0 alone.
                             if (Current == from)
                                 Current = to;
                             else if (from < Current && Current <= to)
                                 --Current;
                             else if (to <= Current && Current < from)
                                 ++Current;
                         });
        QObject::connect(&workspace, &TWorkspace::SourceChanged, &workspace,
                         [this, name](qsizetype index) { Names[index] = name(index); });
        // The announced index replaces whatever the shifts above came to, so a wrong or missing
        // announcement shows as a difference at the end of the test.
        QObject::connect(&workspace, &TWorkspace::CurrentChanged, &workspace,
                         [this](qsizetype index) { Current = index; });
    }
};

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data fills the table for the slot it
// is named after, which then runs once per row. FSettings and FRules live through all of them, so
// a value changed by one test stays for the next.
class TWorkspaceTest final : public QObject
{
    Q_OBJECT

    TOrvelleSettings FSettings{TScreenFacts{}};
    TRuleTree FRules;

    // Runs the event loop until the session's judge has no work left and returns false on timeout,
    // so callers wrap it in QVERIFY. They wait for the row itself first, because a judge that has
    // not been given the row yet could read as idle too.
    static bool WaitJudged(const TFollowSession& session)
    {
        return QTest::qWaitFor([&] { return !session.Judge().Busy(); }, WaitMs);
    }

private Q_SLOTS:
    // Lines a writer gets in before a reader has started are its last lines, read all the same.
    void initTestCase() { FSettings.SetNumberOfLinesPreloaded(1000); }

    // Each step opens, replaces, closes or shows a source; after it the entries, the current
    // one and a tab bar that knows only the signals agree.
    void sourcesOpenCloseAndReplace_data()
    {
        // A step is a word and its arguments, parted by single blanks. The numbers in close, show
        // and move are indexes at that moment, with "All" counted as 0 once it exists. In the
        // names, "" stands for a closed entry.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("current");
        QTest::newRow("one file") << QStringList{"open a"} << QStringList{"a.log"} << 0;
        QTest::newRow("three files and All")
            << QStringList{"open a", "tab b", "tab c"} << QStringList{"All", "a.log", "b.log", "c.log"} << 3;
        // The entry before the closed one becomes current: c.log at 3 goes, b.log at 2 is shown.
        QTest::newRow("close the current one") << QStringList{"open a", "tab b", "tab c", "close 3"}
                                               << QStringList{"All", "a.log", "b.log"} << 2;
        // c.log stays in sight, but its index falls from 3 to 2 because a.log before it is gone.
        QTest::newRow("close one not in sight") << QStringList{"open a", "tab b", "tab c", "close 1"}
                                                << QStringList{"All", "b.log", "c.log"} << 2;
        // "All" exists only beside two or more sources. Closing b.log leaves one, so "All" goes as
        // well, though it was the entry shown, and a.log is alone at 0.
        QTest::newRow("close All's second last source, All shown")
            << QStringList{"open a", "tab b", "show 0", "close 2"} << QStringList{"a.log"} << 0;
        // The list does not become empty: one closed entry remains, as in a new workspace.
        QTest::newRow("close the last one") << QStringList{"open a", "close 0"} << QStringList{""} << 0;
        // Opening in the current entry swaps the source in place, so c.log takes index 1 and b.log
        // keeps 2.
        QTest::newRow("replace one") << QStringList{"open a", "tab b", "show 1", "open c"}
                                     << QStringList{"All", "c.log", "b.log"} << 1;
        QTest::newRow("a command in a tab")
            << QStringList{"open a", "run echo"} << QStringList{"All", "a.log", "echo ran"} << 2;
        // The merged view cannot be replaced by a file, so an open meant for the current entry
        // adds one at the end instead.
        QTest::newRow("opened from All goes to a tab") << QStringList{"open a", "tab b", "show 0", "open c"}
                                                       << QStringList{"All", "a.log", "b.log", "c.log"} << 3;
        QTest::newRow("move a source") << QStringList{"open a", "tab b", "tab c", "move 3 1"}
                                       << QStringList{"All", "c.log", "a.log", "b.log"} << 1;
    }
    void sourcesOpenCloseAndReplace()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, names);
        QFETCH(int, current);
        TFolder folder;
        TWorkspace workspace(FSettings, FRules);
        TTabsMirror tabs(workspace);
        for (const QString& step : steps) {
            const QStringList words = step.split(u' ');
            const QByteArray what = words[1].toUtf8();
            // "open a" and "tab a" both write a.log holding the line "a"; they differ only in
            // where it opens. "run echo" opens the command "echo ran".
            if (words[0] == "open" || words[0] == "tab")
                workspace.OpenFile(folder.Write(what + ".log", what + "\n"),
                                   words[0] == "tab" ? TWorkspace::TOpenIn::NewTab
                                                     : TWorkspace::TOpenIn::Current);
            else if (words[0] == "run")
                workspace.OpenCommand(what + " ran", TWorkspace::TOpenIn::NewTab);
            else if (words[0] == "close")
                workspace.Close(words[1].toInt());
            else if (words[0] == "show")
                workspace.SetCurrent(words[1].toInt());
            else if (words[0] == "move")
                workspace.Move(words[1].toInt(), words[2].toInt());
        }
        // Read from the workspace directly, while the mirror was built from signals alone.
        // Comparing both with the same expected names finds a change that was made but not
        // announced, and the reverse.
        QStringList shown;
        for (qsizetype index = 0; index < workspace.Count(); ++index) {
            const TFollowSession& session = *workspace.At(index).Session;
            shown.append(session.IsOpen() ? TWorkspace::ShortName(session) : QString());
        }
        QCOMPARE(shown, names);
        QCOMPARE(workspace.CurrentIndex(), current);
        QCOMPARE(tabs.Names, names);
        QCOMPARE(tabs.Current, current);
        QCOMPARE(workspace.Merged() != nullptr, names.first() == "All");
        // Neither "All" nor a closed entry counts as open: All, a.log, b.log give 3 - 1 - 0 = 2,
        // and a single closed entry gives 1 - 0 - 1 = 0.
        QCOMPARE(workspace.OpenCount(),
                 names.size() - (names.first() == "All" ? 1 : 0) - names.count(QString()));
    }

    // A command's tab is named by what it runs, a shell's -c unwrapped, cut to a tab's width.
    void commandShortName_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "tail -F /var/log/syslog"
                               << "tail -F /var/log/syslog";
        // Blanks at both ends are dropped and a run of them inside becomes one.
        QTest::newRow("spaces") << "  echo   ran "
                                << "echo ran";
        QTest::newRow("sh -c, quoted") << "sh -c 'tail -F a.log'"
                                       << "tail -F a.log";
        QTest::newRow("bash by path") << "/bin/bash -c \"make 2>&1\""
                                      << "make 2>&1";
        // The text after -c begins and ends with a quote, but the two are not a pair. Stripping
        // them would leave a' 'b, so both parts keep their quotes.
        QTest::newRow("two quoted parts") << "sh -c 'a' 'b'"
                                          << "'a' 'b'";
        // The name is cut to 24 characters, the ellipsis included: 23 of the command's 40 and the
        // sign. The 23 characters of the plain row above fit whole.
        QTest::newRow("long") << "journalctl --follow --unit=nginx.service"
                              << QStringLiteral("journalctl --follow --u\u2026");
        // With no -c there is nothing to unwrap, and the shell's own name is kept.
        QTest::newRow("shell alone") << "sh"
                                     << "sh";
    }
    void commandShortName()
    {
        QFETCH(QString, command);
        QFETCH(QString, name);
        QCOMPARE(TWorkspace::CommandShortName(command), name);
    }

    // Two tabs never read the same: the later ones of one short name are numbered.
    void sameShortNamesAreNumbered()
    {
        // Two folders, because one cannot hold two files called a.log.
        TFolder first;
        TFolder second;
        TWorkspace workspace(FSettings, FRules);
        workspace.OpenFile(first.Write("a.log", "1\n"));
        workspace.OpenFile(second.Write("a.log", "2\n"), TWorkspace::TOpenIn::NewTab);
        // These two commands differ as typed but come to the same short name once the shell is
        // unwrapped, so the second is numbered like the second file.
        workspace.OpenCommand("sh -c 'echo x'", TWorkspace::TOpenIn::NewTab);
        workspace.OpenCommand("echo x", TWorkspace::TOpenIn::NewTab);
        const auto tabNames = [&workspace] {
            QStringList names;
            for (qsizetype index = 0; index < workspace.Count(); ++index)
                names.append(workspace.TabName(index));
            return names;
        };
        QCOMPARE(tabNames(), (QStringList{"All", "a.log", "a.log (2)", "echo x", "echo x (2)"}));
        QVERIFY(QTest::qWaitFor([&] { return workspace.Merged()->Buffer().RowCount() == 4; }, WaitMs));
        QByteArrayList rows = MergedRows(*workspace.Merged());
        // Which source is read first is open, so the rows are sorted. "a.log (2)" comes before
        // "a.log:" because a blank sorts before a colon.
        std::sort(rows.begin(), rows.end());
        QCOMPARE(rows, (QByteArrayList{"a.log (2):2", "a.log:1", "echo x (2):x", "echo x:x"}));
        // Numbers follow from the entries present and are not kept: with the first a.log gone, the
        // one that read "a.log (2)" becomes plain a.log.
        workspace.Close(1);
        QCOMPARE(tabNames(), (QStringList{"All", "a.log", "echo x", "echo x (2)"}));
    }

    void openFailureChangesNothing()
    {
        TFolder folder;
        TWorkspace workspace(FSettings, FRules);
        workspace.OpenFile(folder.Write("a.log", "a\n"));
        // The path "none" is not created, so both ways of opening throw. For Current this also
        // shows that a.log is still in its entry after the failed attempt to replace it. The spy
        // is made anew in each round and counts that attempt alone.
        for (const TWorkspace::TOpenIn in : {TWorkspace::TOpenIn::Current, TWorkspace::TOpenIn::NewTab}) {
            QSignalSpy added(&workspace, &TWorkspace::SourceAdded);
            QVERIFY_THROWS_EXCEPTION(EOrvelleError,
                                     workspace.OpenFile(QFile::encodeName(folder.Path()) + "/none", in));
            QCOMPARE(workspace.Count(), 1);
            QCOMPARE(TWorkspace::ShortName(workspace.CurrentSession()), QStringLiteral("a.log"));
            QCOMPARE(added.size(), 0);
        }
    }

    // Writers append to three files in turns, and the one in sight is closed on the way: "All"
    // holds every line once, under its own source's name.
    void mergedViewHoldsEveryRowOnce()
    {
        TFolder folder;
        TWorkspace workspace(FSettings, FRules);
        const QByteArrayList paths{folder.Write("a.log", {}), folder.Write("b.log", {}),
                                   folder.Write("c.log", {})};
        // The first file is opened as a new tab too, yet no closed entry stays behind: c.log ends
        // at index 3, after All, a.log and b.log.
        for (const QByteArray& path : paths)
            workspace.OpenFile(path, TWorkspace::TOpenIn::NewTab);
        QVERIFY(workspace.Merged() != nullptr);
        QByteArrayList expected;
        const auto writeRound = [&](int round, const QList<int>& files) {
            std::thread writer([&] {
                for (int line = 0; line < 40; ++line)
                    for (const int file : files)
                        folder.Append(paths[file],
                                      char('a' + file) + QByteArray::number(round * 100 + line) + '\n');
            });
            // The join blocks this thread, so its event loop handles nothing until the whole round
            // is on disk; the rows then arrive during the waits below.
            writer.join();
            for (int line = 0; line < 40; ++line)
                for (const int file : files)
                    expected.append(char('a' + file) + QByteArray(".log:") + char('a' + file) +
                                    QByteArray::number(round * 100 + line));
        };
        const auto sorted = [](QByteArrayList rows) {
            std::sort(rows.begin(), rows.end());
            return rows;
        };
        writeRound(0, {0, 1, 2});
        // Waits for at least the expected count, so a row merged twice also ends the wait and then
        // fails the comparison at the end instead of timing out. All of c.log's rows have to be in
        // "All" before it is closed below.
        QVERIFY(QTest::qWaitFor([&] { return MergedRows(*workspace.Merged()).size() >= expected.size(); },
                                WaitMs));
        // c.log is in sight; it goes, and b.log is shown in its place.
        QCOMPARE(workspace.CurrentIndex(), 3);
        workspace.Close(3);
        QCOMPARE(TWorkspace::ShortName(workspace.CurrentSession()), QStringLiteral("b.log"));
        writeRound(1, {0, 1});
        QVERIFY(QTest::qWaitFor([&] { return MergedRows(*workspace.Merged()).size() >= expected.size(); },
                                WaitMs));
        // Rows of the closed c.log stay in "All" under its name: 3 * 40 from the first round and 2
        // * 40 from the second make 200.
        QCOMPARE(sorted(MergedRows(*workspace.Merged())), sorted(expected));
    }

    // A row that its source continues is judged again in "All": with a filter, a line that
    // matches only once it is whole shows there.
    void continuedMergedRowIsJudgedAgain()
    {
        TFolder folder;
        TWorkspace workspace(FSettings, FRules);
        const QByteArray a = folder.Write("a.log", {});
        workspace.OpenFile(a);
        workspace.OpenFile(folder.Write("b.log", {}), TWorkspace::TOpenIn::NewTab);
        // Puts "All" in sight before the filter is set, since SetFilter is called on the workspace
        // and names no session.
        workspace.SetCurrent(0);
        TFollowSession& merged = *workspace.Merged();
        QVERIFY(workspace.SetFilter(QStringLiteral("partial")));
        // No line end yet: the row exists as "a0 par", which does not contain "partial", and must
        // be judged as hidden first. Without that step the test could not tell a second judgement
        // from a late first one.
        folder.Append(a, "a0 par");
        QVERIFY(QTest::qWaitFor([&] { return merged.Buffer().RowCount() == 1; }, WaitMs));
        QVERIFY(WaitJudged(merged));
        QCOMPARE(MergedRows(merged, true), QByteArrayList());
        folder.Append(a, "tial\n");
        // One row with the joined text shows that the second write lengthened the row rather than
        // adding another. Only then is its visibility worth checking.
        QVERIFY(QTest::qWaitFor([&] { return MergedRows(merged) == QByteArrayList{"a.log:a0 partial"}; },
                                WaitMs));
        QVERIFY(WaitJudged(merged));
        QCOMPARE(MergedRows(merged, true), QByteArrayList{"a.log:a0 partial"});
    }

    // A hidden source counts the rows that came to it, once each however they were read, and
    // none once shown.
    void hiddenSourceCountsItsNewRows()
    {
        TFolder folder;
        TWorkspace workspace(FSettings, FRules);
        const QByteArray a = folder.Write("a.log", "old\n");
        workspace.OpenFile(a);
        workspace.OpenFile(folder.Write("b.log", {}), TWorkspace::TOpenIn::NewTab);
        const TFollowSession& hidden = *workspace.At(1).Session;
        // The line already in the file has to be read before a.log is shown and left again, or it
        // could arrive later and be counted as new.
        QVERIFY(QTest::qWaitFor([&] { return hidden.Buffer().RowCount() == 1; }, WaitMs));
        // Showing a.log and going on to b.log leaves it hidden with nothing unseen.
        workspace.SetCurrent(1);
        workspace.SetCurrent(2);
        QCOMPARE(workspace.At(1).Unseen, 0);
        // Gives one whole row and the start of another, so the buffer holds old, one and tw. The
        // next write completes the third row to "two", which must not count again: the result is
        // 2, not 3.
        folder.Append(a, "one\ntw");
        QVERIFY(QTest::qWaitFor([&] { return hidden.Buffer().RowCount() == 3; }, WaitMs));
        folder.Append(a, "o\n");
        QVERIFY(QTest::qWaitFor([&] { return Text(hidden.Buffer(), 2) == "two"; }, WaitMs));
        QVERIFY(WaitJudged(hidden));
        QCOMPARE(workspace.At(1).Unseen, 2);
        workspace.SetCurrent(1);
        QCOMPARE(workspace.At(1).Unseen, 0);
    }

    // The sources open at shutdown open again, in order, with the same one current; "All" too.
    void sourcesReopenAfterRestart_data()
    {
        QTest::addColumn<int>("current");
        QTest::newRow("a source current") << 2;
        QTest::newRow("All current") << 0;
    }
    void sourcesReopenAfterRestart()
    {
        QFETCH(int, current);
        TFolder folder;
        QTemporaryDir config;
        const QByteArray home = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        const QByteArray gone = folder.Write("gone.log", "gone\n");
        QStringList before;
        {
            // This block stands for the first run. The entries are All, a.log, gone.log and the
            // command, so a current index of 2 means gone.log. The sources are saved and flushed
            // before the block ends, and the second store reads them from there.
            TSettingsStore store;
            store.SetRoot(QStringLiteral("Software\\Orvelle"));
            TWorkspace workspace(FSettings, FRules);
            workspace.OpenFile(folder.Write("a.log", "a\n"));
            workspace.OpenFile(gone, TWorkspace::TOpenIn::NewTab);
            workspace.OpenCommand("echo ran", TWorkspace::TOpenIn::NewTab);
            workspace.SetCurrent(current);
            workspace.SaveSources(store);
            store.Flush();
        }
        QVERIFY(QFile::remove(QFile::decodeName(gone)));
        TSettingsStore store;
        store.SetRoot(QStringLiteral("Software\\Orvelle"));
        TWorkspace workspace(FSettings, FRules);
        // Has to be set before ReopenSources, which asks through it; with nobody to ask, a stored
        // command is left out.
        workspace.AskRerun = [](const QList<QByteArray>&) { return TWorkspace::TRerunAnswer::Yes; };
        workspace.ReopenSources(store);
        qputenv("XDG_CONFIG_HOME", home);
        QStringList names;
        for (qsizetype index = 0; index < workspace.Count(); ++index)
            names.append(TWorkspace::ShortName(*workspace.At(index).Session));
        QCOMPARE(names, (QStringList{"All", "a.log", "echo ran"}));
        // The stored current one was gone.log: the one before it is current.
        QCOMPARE(workspace.CurrentIndex(), current == 0 ? 0 : 1);
        // The entry's Name marks a command with "$ ", while its ShortName above goes without.
        QCOMPARE(workspace.At(2).Name, QStringLiteral("$ echo ran"));
    }

    // A stored command is code from a settings file: it runs again only when the user lets it,
    // by a word at this start, for good for these commands, or by "Reopen Commands Too".
    void storedCommandsRunOnlyWhenLet_data()
    {
        using TAnswer = TWorkspace::TRerunAnswer;
        // "asks" says whether the workspace has anyone to ask, and "answer" matters only then.
        // "runs" is what the first reopening must do, "runsNextTimeUnasked" what the second must
        // do.
        QTest::addColumn<bool>("asks");
        QTest::addColumn<TAnswer>("answer");
        QTest::addColumn<bool>("reopenCommands");
        QTest::addColumn<bool>("runs");
        QTest::addColumn<bool>("runsNextTimeUnasked");
        QTest::newRow("nobody to ask") << false << TAnswer::No << false << false << false;
        QTest::newRow("no") << true << TAnswer::No << false << false << false;
        QTest::newRow("yes, this time") << true << TAnswer::Yes << false << true << false;
        QTest::newRow("always for these") << true << TAnswer::Always << false << true << true;
        // The answer is No on purpose: with reopenCommands set the question is not put at all, so
        // the command runs in spite of it.
        QTest::newRow("reopen commands too") << true << TAnswer::No << true << true << true;
    }
    void storedCommandsRunOnlyWhenLet()
    {
        using TAnswer = TWorkspace::TRerunAnswer;
        QFETCH(bool, asks);
        QFETCH(TAnswer, answer);
        QFETCH(bool, reopenCommands);
        QFETCH(bool, runs);
        QFETCH(bool, runsNextTimeUnasked);
        TFolder folder;
        QTemporaryDir config;
        const QByteArray home = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        // A failing QVERIFY or QCOMPARE returns from the function at once, so the variable is put
        // back by a guard rather than by a last line that might not be reached.
        const auto restoreHome = qScopeGuard([&home] { qputenv("XDG_CONFIG_HOME", home); });
        const QByteArray file = folder.Write("a.log", "a\n");
        // The command's only effect is to create this file, so its presence proves that the
        // command really ran and was not merely listed.
        const QByteArray touched = QFile::encodeName(folder.Path()) + "/ran";
        const QByteArray command = "touch '" + touched + "'";
        const auto openStore = [] {
            auto store = std::make_unique<TSettingsStore>();
            store->SetRoot(QStringLiteral("Software\\Orvelle"));
            return store;
        };
        {
            auto store = openStore();
            TWorkspace workspace(FSettings, FRules);
            workspace.OpenFile(file);
            workspace.OpenCommand(command, TWorkspace::TOpenIn::NewTab);
            // Shows that the command works, then deletes its file, so that a file found later can
            // only come from a reopening.
            QVERIFY(QTest::qWaitFor([&] { return QFile::exists(QFile::decodeName(touched)); }, WaitMs));
            QVERIFY(QFile::remove(QFile::decodeName(touched)));
            // Set before saving because the workspaces made in reopen do not set it themselves:
            // they can learn it only from the store.
            workspace.ReopenCommands = reopenCommands;
            workspace.SaveSources(*store);
            store->Flush();
        }
        // Opens the stored sources once more, answering `with`; what was asked, and which
        // sources opened.
        const auto reopen = [&](std::optional<TAnswer> with) {
            auto store = openStore();
            TWorkspace workspace(FSettings, FRules);
            QList<QByteArrayList> asked;
            // Without an answer AskRerun stays unset, which is the case of nobody to ask.
            if (with)
                workspace.AskRerun = [&asked, with](const QList<QByteArray>& entries) {
                    asked.append(entries);
                    return *with;
                };
            workspace.ReopenSources(*store);
            // More than one name means that the command was opened too, and it gets the full wait.
            // A file alone gets 200 ms, in which a command run against the rules can still show
            // itself.
            QStringList names;
            for (qsizetype index = 0; index < workspace.Count(); ++index)
                names.append(workspace.At(index).Name);
            // The command ends with its workspace: it has run once its file is there.
            const bool ran = QTest::qWaitFor([&] { return QFile::exists(QFile::decodeName(touched)); },
                                             names.size() > 1 ? WaitMs : 200);
            // Clears the trace for the next call, then saves again, so that a lasting answer
            // reaches the next start through the store.
            QFile::remove(QFile::decodeName(touched));
            workspace.SaveSources(*store);
            store->Flush();
            return std::tuple{asked, names, ran};
        };
        const QString fileName = QDir::toNativeSeparators(QFile::decodeName(file));
        const QString commandName = QStringLiteral("$ ") + QString::fromLocal8Bit(command);
        const auto [asked, names, ran] = reopen(asks ? std::optional(answer) : std::nullopt);
        // One question with one entry: the outer list holds the calls, the inner one the commands
        // shown in that call.
        const QList<QByteArrayList> question{{"$ " + command}};
        QCOMPARE(asked, reopenCommands || !asks ? QList<QByteArrayList>() : question);
        // "All" comes first and has an empty Name.
        const QStringList allThree{QString(), fileName, commandName};
        QCOMPARE(names, runs ? allThree : QStringList{fileName});
        QCOMPARE(ran, runs);
        if (!runs) return;

        // At the next start, unless it was let for good, the question comes again.
        const auto [askedAgain, namesAgain, ranAgain] = reopen(TAnswer::No);
        // The second start is answered No. A command that runs all the same was let for good; one
        // let only once is asked about again and refused.
        QCOMPARE(askedAgain.isEmpty(), runsNextTimeUnasked);
        QCOMPARE(ranAgain, runsNextTimeUnasked);
    }

    // A file name that is not text in the code page is stored so that it opens again, while a
    // name that is text is stored as itself; "$ " without a command is no source.
    void sourcesKeepTheirBytes_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("storedAsText");
        QTest::newRow("plain") << QByteArray("plain.log") << true;
        // These bytes are valid UTF-8, and the name contains the three characters %41 itself. They
        // must come back as they are and not be read as an escape for "A".
        QTest::newRow("UTF-8") << QByteArray("caf\xC3\xA9 %41.log") << true;
        QTest::newRow("Latin-1 byte") << QByteArray("caf\xE9.log") << false;
        // \xC3 opens a two-byte sequence that "%" cannot finish, and \xFF does not occur in UTF-8.
        // The literal %41 beside them must stay distinct from whatever marks the odd bytes in the
        // store.
        QTest::newRow("cut sequence and percent") << QByteArray("x\xC3%41 \xFF.log") << false;
    }
    void sourcesKeepTheirBytes()
    {
#ifdef _WIN32
        QSKIP("names are UTF-16 on Windows");
#endif
        QFETCH(QByteArray, name);
        QFETCH(bool, storedAsText);
        TFolder folder;
        // Path and file are made from raw bytes with fopen, not with TFolder::Write, which takes a
        // QString and could not carry bytes that are not text.
        const QByteArray path = QFile::encodeName(folder.Path()) + '/' + name;
        {
            std::FILE* file = std::fopen(path.constData(), "wb");
            QVERIFY(file != nullptr);
            std::fputs("first\n", file);
            std::fclose(file);
        }
        // QTemporaryDir cannot remove a name it cannot decode.
        const auto removeFile = qScopeGuard([&path] { std::remove(path.constData()); });
        QTemporaryDir config;
        const QByteArray home = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        const auto restoreHome = qScopeGuard([&home] { qputenv("XDG_CONFIG_HOME", home); });
        {
            TSettingsStore store;
            store.SetRoot(QStringLiteral("Software\\Orvelle"));
            TWorkspace workspace(FSettings, FRules);
            workspace.OpenFile(path);
            workspace.SaveSources(store);
            store.Flush();
            // Compares the outcome of the equality with the expected flag. Decoding a name that is
            // not UTF-8 puts replacement characters for the bad bytes, so storing that text would
            // lose the name.
            QCOMPARE(store.ReadString(QStringLiteral("Sources\\Item0")).value_or(QString()) ==
                         QString::fromUtf8(path),
                     storedAsText);
            // Hand-made entries after it: commands with nothing to run.
            store.WriteInteger(QStringLiteral("Sources\\Count"), 3);
            store.WriteString(QStringLiteral("Sources\\Item1"), QStringLiteral("$ "));
            store.WriteString(QStringLiteral("Sources\\Item2"), QStringLiteral("$ \t "));
            store.Flush();
        }
        TSettingsStore store;
        store.SetRoot(QStringLiteral("Software\\Orvelle"));
        TWorkspace workspace(FSettings, FRules);
        // The spy is connected before the reopening so that failures reported during it are seen.
        // The blank commands must be passed over silently, neither reported nor left as entries.
        QSignalSpy failed(&workspace, &TWorkspace::OpenFailed);
        workspace.ReopenSources(store);
        QCOMPARE(failed.count(), 0);
        QCOMPARE(workspace.Count(), 1);
        const TFollowSession& session = *workspace.At(0).Session;
        QVERIFY(session.IsOpen());
        // Compared as bytes, so a name that only looks the same once decoded would fail.
        QCOMPARE(session.Path(), path);
        QVERIFY(QTest::qWaitFor([&] { return session.Buffer().RowCount() == 1; }, WaitMs));
        QCOMPARE(Text(session.Buffer(), 0), QByteArray("first"));
    }
};

// Supplies a main with a QCoreApplication: the waits have an event loop, and no display is needed.
// The moc output is included below because the Q_OBJECT class is defined in this source and not in
// a header.
QTEST_GUILESS_MAIN(TWorkspaceTest)
#include "tst_workspace.moc"
