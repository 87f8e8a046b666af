#pragma once

#include "engine/ViewPlace.h"
#include "session/FollowSession.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TMRUList;
class TSettingsStore;

// The sources a window follows, below the window: each one's session with what its tab holds
// besides the rows, their order, which one is current, and, while two or more are open, the
// merged view "All" in front of them. Every chunk's rows go from their source's session into
// "All" here (RowsTaken to Merge), so the window only shows what the signals tell.
//
// There is always at least one entry: with nothing open, one whose session is closed, so that
// a view always has a session to show. Entries are numbered in tab order; "All", while it is
// there, is entry 0. Numbers given to a signal are valid while the signal is handled.
//
// The settings and the rule tree must outlive it. Lives on the UI thread.
class TWorkspace final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TWorkspace)

public:
    // What a tab holds besides the session's rows.
    struct TSource
    {
        std::unique_ptr<TFollowSession> Session;
        // What titles name: a file's absolute path, "$ " and a command, "standard input";
        // empty while closed, and for "All".
        QString Name;
        QString Filter;
        bool FilterValid = true;
        // The find pattern its session searches for ("" for none), and whether by case.
        QString FindPattern;
        bool FindMatchCase = false;
        qsizetype Unseen = 0; // rows added while another entry was current (not rows that grew)
        TViewPlace Place;     // kept by the window while another entry is shown
        // What the window keeps beside the source (its notifier); goes before the session.
        std::unique_ptr<QObject> Companion;

    private:
        friend class TWorkspace;
        bool Merging = false;      // its rows go to "All", marked MergeMark
        std::uint64_t SeenEnd = 0; // the sequence number after its last row when it was last current
        std::uint8_t MergeMark = 0;
    };

    TWorkspace(const TOrvelleSettings& settings, const TRuleTree& rules,
               TFollowSession::TOptions options = {}, QObject* parent = nullptr);
    // Ends every source: readers stop, commands' process groups end in the background.
    ~TWorkspace() override;

    // Where a source opens: in place of the current entry's, or in an entry of its own after
    // the others, which becomes the current one. With nothing open, or with "All" current, a
    // new entry is never needed or always is.
    enum class TOpenIn
    {
        Current,
        NewTab
    };
    // Each throws EOrvelleError when the source cannot be opened, and then changes nothing.
    void OpenFile(const QByteArray& ansiPath, TOpenIn in = TOpenIn::Current);
    void OpenCommand(const QByteArray& ansiCommand, TOpenIn in = TOpenIn::Current);
    void OpenStandardInput(TOpenIn in = TOpenIn::Current);
    // Ends an entry's source and removes the entry, unless it is the last one, which stays
    // closed. "All" cannot be closed: it goes with the second last source.
    void Close(qsizetype index);
    // Moves a source's entry to another place among the sources ("All" stays in front).
    void Move(qsizetype from, qsizetype to);
    void SetCurrent(qsizetype index);

    qsizetype Count() const { return qsizetype(FSources.size()); }
    TSource& At(qsizetype index) { return *FSources[std::size_t(index)]; }
    const TSource& At(qsizetype index) const { return *FSources[std::size_t(index)]; }
    qsizetype CurrentIndex() const { return FCurrent; }
    TSource& Current() { return At(FCurrent); }
    const TSource& Current() const { return At(FCurrent); }
    TFollowSession& CurrentSession() const { return *At(FCurrent).Session; }
    // "All" while two or more sources are open, else null.
    TFollowSession* Merged() const { return FMerged; }
    bool IsMerged(qsizetype index) const { return FMerged != nullptr && index == 0; }
    // The sources open, not counting "All".
    qsizetype OpenCount() const;
    qsizetype IndexOf(const TFollowSession* session) const;
    // A source's short name: the file name, "standard input", the command (what a shell's -c
    // runs, cut to a tab's width), "All".
    static QString ShortName(const TFollowSession& session);
    static QString CommandShortName(const QString& command);
    // The short name on the entry's tab; the second and later open sources of one short name
    // get " (2)", " (3)"..., so that two tabs never read the same.
    QString TabName(qsizetype index) const;
    // What "Previous Files" lists for an entry: its Name; nothing for standard input or "All".
    QByteArray PreviousFilesEntry(qsizetype index) const;

    // The current entry's filter text: its session re-filters. False when it does not compile.
    bool SetFilter(const QString& text);
    // The current entry's find pattern; its session searches again only when it changed.
    // False when it does not compile.
    bool SetFind(const QString& pattern, bool matchCase);
    // Every entry stops searching.
    void ClearFind();
    // Whether the current command starts again when it ends; remembered for the command line
    // for as long as the workspace lives.
    void SetRestart(bool restart);

    // What every session shares: a changed rule tree, a reapply, the buffer bound, and the
    // view menu's choices.
    void RulesChanged();
    void ReapplyRules(const TRuleNode* rule);
    void TrimBuffers();
    void SetMarkFilter(bool markFilter);
    void SetShowRuleHidden(bool show);

    // Where a replaced or closed source's entry goes, and where the sources open at shutdown
    // go (AddOpenToPreviousFiles, the current one on top); none when null.
    void SetPreviousFiles(TMRUList* list) { FPreviousFiles = list; }
    void AddOpenToPreviousFiles() const;

    // The "Sources" group: the open sources in order as "Previous Files" entries, the current
    // one (-1 for "All"), whether they are opened again at start, whether stored commands
    // run again without a question, and the commands the user let run again always.
    bool ReopenAtStart = true;
    bool ReopenCommands = false;
    void LoadReopenAtStart(const TSettingsStore& store);
    void SaveSources(TSettingsStore& store) const;

    // What the user says to running stored commands again at start.
    enum class TRerunAnswer
    {
        No,
        Yes,
        Always // these entries, at every start from now on
    };
    // Asked once per reopening, with the command entries that would run without the user's
    // word; unset, they do not run. A stored command is code from a settings file, which may
    // have been copied or synced from elsewhere: it never runs unasked.
    std::function<TRerunAnswer(const QList<QByteArray>& entries)> AskRerun;
    // Opens the stored sources again when ReopenAtStart; a file that is gone is left out with
    // a warning on standard error, one that fails to open is told by OpenFailed. Commands run
    // again when ReopenCommands, when they were let run always, or when AskRerun says so.
    void ReopenSources(const TSettingsStore& store);

Q_SIGNALS:
    // An entry came at `index` ("All" at 0), went from there, or got another source or none.
    void SourceAdded(qsizetype index);
    void SourceRemoved(qsizetype index);
    void SourceChanged(qsizetype index);
    void SourceMoved(qsizetype from, qsizetype to);
    void CurrentChanged(qsizetype index);
    // The entry's session said so (see TFollowSession).
    void RowsArrived(qsizetype index, qsizetype lines);
    void CountsChanged(qsizetype index);
    void FoundChanged(qsizetype index);
    void MarksFound(qsizetype index);
    void Recolored(qsizetype index);
    void RowAlerted(qsizetype index, quint64 seq, const TRuleKey& rule);
    // A stored source could not be opened again.
    void OpenFailed(const QByteArray& entry, const QString& message);

private:
    // Opens a source by `open` in the current entry or a new one, and names it `name`.
    void OpenSource(const std::function<void(TFollowSession&)>& open, const QString& name, TOpenIn in);
    qsizetype AddEntry();
    void RemoveEntry(qsizetype index);
    void Wire(TSource& source);
    // Adds "All" in front once two sources are open, drops it below two.
    void UpdateMerged();
    // The entry's rows go to "All" from its first row on, under a mark of their own.
    void Join(TSource& source);

    const TOrvelleSettings& FSettings;
    const TRuleTree& FRules;
    const TFollowSession::TOptions FOptions;
    std::vector<std::unique_ptr<TSource>> FSources;
    qsizetype FCurrent = 0;
    TFollowSession* FMerged = nullptr;
    QSet<QByteArray> FRestartCommands; // command lines with "Restart When It Ends" chosen
    TMRUList* FPreviousFiles = nullptr;
    QSet<QByteArray> FRerunAlways; // command entries the user let run again at every start
    bool FMarkFilter = false;
    bool FShowRuleHidden = false;
};
