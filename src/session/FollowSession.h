#pragma once

#include "engine/FileReadThread.h"
#include "engine/LineAssembler.h"
#include "engine/LogBuffer.h"
#include "engine/MarkFinder.h"
#include "engine/RowFinder.h"
#include "engine/RowJudge.h"
#include "engine/StreamReadThread.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>

#include <deque>
#include <memory>

class TOrvelleSettings;
class TRuleNode;
class TRuleTree;

// What a session does that tests make quicker; fixed when it is made.
struct TSessionOptions
{
    // The pause before a command's first restart.
    int RestartFirstMs = 1000;
    // How long a run must keep writing for the pause to start over.
    int RestartResetMs = 60000;
};

// One followed source, from its bytes to the rows a view shows: the reader, the line
// assembler, the line buffer, the row judge (colouring by a rule tree and the filter, on
// worker threads), trimming to the buffer bound and the arrival clock. It also finds the find
// bar's pattern in its rows (Finder, NextFoundRow), finds the marks a view paints in the rows
// in sight (Marks), keeps the rows that rules alerted on (RowAlerted, NextAlertedRow), and, opened
// with OpenMerged, is the merged view "All" that shares other sessions' rows (Merge). It holds no
// widgets: a view borrows Buffer() and listens to the signals below. TWorkspace owns the sessions
// of a window and does the merging's wiring.
//
// The settings and the rule tree are the program's, shared by every session, and must
// outlive it. Lives on the thread that takes the reader's chunks (the UI thread); every
// call is made there.
class TFollowSession final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TFollowSession)

public:
    using TOptions = TSessionOptions;
    TFollowSession(const TOrvelleSettings& settings, const TRuleTree& rules, TOptions options = {},
                   QObject* parent = nullptr);
    // Stops the reader (its pending chunks are dropped) and the filter's workers.
    ~TFollowSession() override;

    // What a session reads: a file (by TFileReadThread), or a stream (by TStreamReadThread):
    // standard input, a FIFO given as a file, or a command's output; or nothing of its own,
    // when it merges the rows of other sessions (OpenMerged).
    enum class TSourceKind
    {
        File,
        StandardInput,
        Command,
        Merged
    };

    // Starts following the file from its last lines; the rows of an earlier source go.
    // A FIFO is read as a stream from now on (it has no last lines). Throws EOrvelleError
    // ("Cannot open file ...") when it cannot be opened, and then changes nothing.
    void Open(const QByteArray& ansiPath);
    // Reads a stream that is open already (a pipe; on Windows a handle), which the session
    // then owns; `kind` tells how the source is shown.
    void OpenStream(std::intptr_t descriptor, TSourceKind kind = TSourceKind::StandardInput);
    // Reads this program's standard input until it ends.
    void OpenStandardInput();
    // Runs the command line by the user's shell and reads its output and errors. Throws
    // EOrvelleError when the shell cannot be started, and then changes nothing. `shell`
    // as for TChildProcess.
    void OpenCommand(const QByteArray& ansiCommand, const QByteArray& shell = {});
    // Makes this session a view of other sessions' rows, in the order they arrive (Merge):
    // it has its own filter, colours, selection and bound, and shares their rows' text.
    void OpenMerged();
    // A source of a merged view: the rows it gave are marked with its number (TLogLine::Source),
    // the sources' order of opening, which chooses its chip (`Chip`, 0 .. ChipCount - 1).
    struct TMergeSource
    {
        QString Name;
        int Chip = 0;
    };
    static constexpr int ChipCount = 8;
    // Adds a source to a merged view and returns its mark; after 256 sources marks are reused.
    std::uint8_t AddMergeSource(const QString& name);
    const TMergeSource& MergeSource(std::uint8_t mark) const { return FMergeSources[mark]; }
    // Takes `from`'s rows from `firstSeq` on (RowsTaken tells it) into a merged view, marked
    // `mark`: new rows at the end, in the order they were read, and a row that `from`
    // continued where it stands. Rows `from` preloaded raise no alert here either.
    void Merge(const TFollowSession& from, std::uint8_t mark, std::uint64_t firstSeq);
    // Stops following and deletes every row; a command's process group is ended in the
    // background. Nothing happens when nothing is open.
    void Close();
    bool IsOpen() const { return FReader != nullptr || FStream != nullptr || FMerged; }
    TSourceKind SourceKind() const { return FSourceKind; }
    // The followed path as it was given, or the command line; empty while nothing is open
    // and for standard input.
    const QByteArray& Path() const { return FPath; }
    // Whether a command that ended is started again (off until set; kept for the session).
    void SetRestart(bool restart);
    bool Restart() const { return FRestart; }

    TLogBuffer& Buffer() { return FBuffer; }
    const TLogBuffer& Buffer() const { return FBuffer; }
    TFileReadThread* Reader() const { return FReader.get(); }
    TStreamReadThread* StreamReader() const { return FStream.get(); }
    // Colours and filters rows in the background; Busy() until its results are in.
    TRowJudge& Judge() { return *FJudge; }
    const TRowJudge& Judge() const { return *FJudge; }
    // Finds the find bar's pattern in every row, and in rows as they arrive.
    TRowFinder& Finder() { return *FFinder; }
    const TRowFinder& Finder() const { return *FFinder; }
    // The find bar's pattern (ANSI): every row is searched again in the background, and
    // FoundChanged follows as found rows come in. False when it does not compile.
    bool SetFindPattern(QByteArrayView ansiPattern, bool matchCase);
    // The nearest shown row after `row` (before it when not `forward`; from the first or last
    // row when `row` is -1) that holds the find's pattern. Past the end it wraps around
    // (Wrapped); while the rows it would need are still being searched, it says Pending.
    struct TFoundRow
    {
        qsizetype Row = -1;
        bool Wrapped = false;
        bool Pending = false;
    };
    TFoundRow NextFoundRow(qsizetype row, bool forward) const;
    // Where the find's pattern, the rules that colour only what they match and, when
    // `markFilter`, the filter's pattern matched in the rows a view paints.
    TMarkFinder& Marks() { return *FMarks; }
    void SetMarkFilter(bool markFilter);
    // The rule tree changed: its marks are found again (the rows' colours wait for a reapply,
    // or for RecolorRows).
    void RulesChanged();
    // Colours rows `first` to `last` (those a view shows) again by the tree as it was at the
    // last RulesChanged, in the background; only their colours change. Rows are coloured
    // this way as they arrive anyway, and "Reapply To Buffer" does it for every row.
    void RecolorRows(qsizetype first, qsizetype last);
    // How many shown rows hold the find's pattern, and which of them `row` is (from 1; 0
    // when it is none of them).
    qsizetype FoundCount() const;
    qsizetype FoundNumber(qsizetype row) const;
    // Rows the filter hides (rows still being judged are not counted).
    qsizetype HiddenCount() const;

    // Deletes the oldest rows beyond MaxBuffer (whether trimming is on or not: the caller
    // asks only when it is), and beyond MaxTextBytes.
    void TrimBuffer();
    // The most text the buffer keeps, by TLogBuffer::TextBytes, however few rows that is
    // (also with no row limit): a few huge lines must not take the machine's memory.
    static constexpr std::uint64_t MaxTextBytes = std::uint64_t(256) << 20;
    // Whether the oldest rows were deleted to stay within MaxTextBytes, not by the row limit.
    bool TrimmedToTextBound() const;

    // A new filter text (ANSI): every row is re-filtered in the background. False when the
    // pattern does not compile; then no row changes.
    bool SetFilterPattern(QByteArrayView ansiPattern);
    // Whether the filter in force gave up on some line (it counts as not matching there),
    // and whether it was for the time the line took.
    bool FilterLimitHit() const;
    bool FilterTimedOut() const;

    // Colours every row again in the background, with `rule` alone (enabled or not) and its
    // subtree, or with the whole tree; Recolored follows.
    void ReapplyRules(const TRuleNode* rule);

    // Rows in the buffer that raised an alert as they arrived (never preloaded rows).
    qsizetype AlertedCount() const;
    // The nearest alerted row now shown after `row` (before it when not `forward`), or -1.
    qsizetype NextAlertedRow(qsizetype row, bool forward) const;

Q_SIGNALS:
    // Rows that arrived were coloured and filtered (or a chunk that needs neither was
    // handled): `lines` rows were appended or continued (0 for a chunk that only ended a line).
    void RowsArrived(qsizetype lines);
    // Rows were appended, trimmed, deleted, or shown or hidden by the filter: the status
    // counts (RowCount, VisibleCount) may differ, and so may FilterLimitHit.
    void CountsChanged();
    // A chunk's lines became rows from `firstSeq` on (appended, or the first one continued),
    // before they are judged: what a merged view takes (Merge).
    void RowsTaken(quint64 firstSeq);
    // A background re-filter's result was applied.
    void Refiltered();
    // Rows the find's pattern is in came in, or its search went on or ended.
    void FoundChanged();
    // Marks a view asked for came in: it paints again.
    void MarksFound();
    // Rows were coloured again by ReapplyRules; rules may have given up on some lines.
    void Recolored();
    // A row that arrived while following was judged and a rule alerts on it.
    void RowAlerted(quint64 seq, const TRuleKey& rule);

private:
    // Tests deliver chunks of their own through it, as a reader would.
    friend class TSessionFeed;
    // A chunk from the reader: its lines become rows, trimmed, and held hidden until the
    // judge has coloured and filtered them.
    void HandleTextRead(const QByteArray& chunk, TChunkKind kind = TChunkKind::Text);

    // The rules as the judge colours by them; null when there are none.
    std::shared_ptr<const TLineColorer> Colorer() const;
    // The most rows the buffer keeps after a chunk, for the reader; 0 when it keeps all.
    std::uint32_t LineBound() const;
    // TrimBuffer without the signal, with or without the row limit; true when rows were deleted.
    bool DeleteExcess(bool rowLimit = true);
    // After rows from `firstSeq` on were added: trims, and holds what is left of them for the
    // judge. False when none is held (no rules and no filter, or none left).
    bool TrimAndJudge(std::uint64_t firstSeq);

    const TOrvelleSettings& FSettings;
    const TRuleTree& FRules;
    const TOptions FOptions;
    TLogBuffer FBuffer;
    // Declared after the buffer it reads, so that its workers stop before the rows go.
    std::unique_ptr<TRowJudge> FJudge;
    std::unique_ptr<TRowFinder> FFinder;
    std::unique_ptr<TMarkFinder> FMarks;
    bool FMarkFilter = false;
    std::shared_ptr<const TLineColorer> FMarkRules; // the tree as it was at the last RulesChanged
    void UpdateMarks();
    TLineAssembler FLines; // lines that cross chunk boundaries
    // Starts a stream reader in place of the current source.
    void Follow(std::unique_ptr<TStreamReadThread> stream, TSourceKind kind, const QByteArray& path);

    std::unique_ptr<TFileReadThread> FReader;
    std::unique_ptr<TStreamReadThread> FStream; // set instead of FReader for a stream
    TSourceKind FSourceKind = TSourceKind::File;
    bool FRestart = false;
    QByteArray FPath;
    // Alerted rows, oldest first (trimmed rows are dropped lazily); rows before FAlertsFromSeq
    // were preloaded and raise none. The first text chunk of a file that had text is its preload.
    void NoteAlerts(const TRowJudge::TApplied& applied);
    mutable std::deque<std::uint64_t> FAlertSeqs;
    std::uint64_t FAlertsFromSeq = 0;
    bool FAwaitPreload = false;
    // The first row left by the latest trim to MaxTextBytes.
    std::uint64_t FTextTrimSeq = TLogBuffer::NoSeq;

    // A merged view: its sources, where each one's last row stands in it (the row that a
    // source continues), and the ranges of rows that were a source's preload.
    bool FMerged = false;
    std::vector<TMergeSource> FMergeSources;
    struct TMergeLink
    {
        std::uint64_t SourceSeq = TLogBuffer::NoSeq;
        std::uint64_t MergedSeq = TLogBuffer::NoSeq;
    };
    std::vector<TMergeLink> FMergeLinks;
    mutable std::deque<std::pair<std::uint64_t, std::uint64_t>> FPreloadRanges;
    bool IsPreloaded(std::uint64_t seq) const;
};
