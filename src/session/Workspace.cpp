/*
 * Keeps a window's list of followed sources, one of which is current, and turns each session's
 * signals into signals that carry the source's position in that list. Opening goes through
 * OpenSource, which fills the current entry or appends one; closing goes through Close and
 * RemoveEntry. Both end by bringing the merged view "All" into line: it stands at position 0 while
 * two or more sources are open. Positions shift as entries come, go and move, so code that must
 * find a source again goes by its session. The open list is also saved to the settings and opened
 * again from them.
 */
#include "session/Workspace.h"

#include "config/MRUList.h"
#include "config/SettingsIO.h"
#include "config/SettingsStore.h"
#include "engine/PlatformFile.h"
#include "support/CodePage.h"
#include "support/Errors.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>

namespace {

// The source's name in titles for `orvelle -`; titles are not translated.
const QString StandardInputName = QStringLiteral("standard input");

// SaveSources deletes this group as a whole before it writes, so a value kept here is lost unless
// SaveSources writes it again.
const QString SourcesGroup = QStringLiteral("Sources");

QString SourcesPath(const QString& name)
{
    return SourcesGroup + u'\\' + name;
}

} // namespace

TWorkspace::TWorkspace(const TOrvelleSettings& settings, const TRuleTree& rules,
                       TFollowSession::TOptions options, QObject* parent)
    : QObject(parent), FSettings(settings), FRules(rules), FOptions(options)
{
    // The list has an entry from the start, open or not, so Current() has something to refer to;
    // Close keeps the last one for the same reason.
    AddEntry();
}

TWorkspace::~TWorkspace()
{
    // Each source's companion goes before its session; the readers stop as the sessions go.
    FMerged = nullptr;
    // With FMerged null, a chunk handled while the entries are being destroyed is not passed on to
    // a merged session that may be gone already.
    FSources.clear();
}

// Appends an entry with nothing open and returns its position. No signal is sent: OpenSource
// announces the entry after its source has opened, and takes it off the end again when that fails.
qsizetype TWorkspace::AddEntry()
{
    auto source = std::make_unique<TSource>();
    source->Session = std::make_unique<TFollowSession>(FSettings, FRules, FOptions);
    Wire(*source);
    FSources.push_back(std::move(source));
    return Count() - 1;
}

// Connects a session's signals and gives it the window-wide switches, so an entry made later
// behaves like the older ones. The handlers keep a reference to the TSource, which stays good when
// the list grows or is reordered because the list holds pointers. Positions do change, so each
// handler looks its own up when the signal comes.
void TWorkspace::Wire(TSource& source)
{
    TFollowSession& session = *source.Session;
    const auto index = [this, &session] { return IndexOf(&session); };
    // Read order is the merged view's order: each chunk's rows go there as they are taken.
    connect(&session, &TFollowSession::RowsTaken, this, [this, &source](quint64 seq) {
        if (FMerged != nullptr && source.Merging) FMerged->Merge(*source.Session, source.MergeMark, seq);
    });
    connect(&session, &TFollowSession::RowsArrived, this, [this, &source, index](qsizetype lines) {
        const qsizetype at = index();
        // By sequence number: a line read in two pieces is one row, not two.
        const TLogBuffer& rows = source.Session->Buffer();
        const std::uint64_t end = rows.FirstSeq() + std::uint64_t(rows.RowCount());
        // Rows past the end noted by SetCurrent are unseen, but no more than are still in the
        // buffer. With SeenEnd 100, FirstSeq 40 and 75 rows, end is 115 and 15 are unseen; had
        // trimming left only 10 rows, it would be 10. The comparison comes first because the
        // subtraction is unsigned and would wrap around.
        if (at != FCurrent)
            source.Unseen =
                end > source.SeenEnd ? std::min(qsizetype(end - source.SeenEnd), rows.RowCount()) : 0;
        Q_EMIT RowsArrived(at, lines);
    });
    connect(&session, &TFollowSession::CountsChanged, this, [this, index] { Q_EMIT CountsChanged(index()); });
    connect(&session, &TFollowSession::FoundChanged, this, [this, index] { Q_EMIT FoundChanged(index()); });
    connect(&session, &TFollowSession::MarksFound, this, [this, index] { Q_EMIT MarksFound(index()); });
    connect(&session, &TFollowSession::Recolored, this, [this, index] { Q_EMIT Recolored(index()); });
    connect(&session, &TFollowSession::RowAlerted, this,
            [this, index](quint64 seq, const TRuleKey& rule) { Q_EMIT RowAlerted(index(), seq, rule); });
    session.SetMarkFilter(FMarkFilter);
    session.Judge().SetShowRuleHidden(FShowRuleHidden);
}

// Returns -1 for a session that is not in the list, which includes one that is wired but not yet
// inserted.
qsizetype TWorkspace::IndexOf(const TFollowSession* session) const
{
    for (std::size_t index = 0; index < FSources.size(); ++index)
        if (FSources[index]->Session.get() == session) return qsizetype(index);
    return -1;
}

// The merged view counts as open by its own IsOpen, so it is left out here; otherwise it would
// help to keep itself alive in UpdateMerged.
qsizetype TWorkspace::OpenCount() const
{
    return std::count_if(FSources.begin(), FSources.end(), [this](const std::unique_ptr<TSource>& source) {
        return source->Session.get() != FMerged && source->Session->IsOpen();
    });
}

QString TWorkspace::ShortName(const TFollowSession& session)
{
    switch (session.SourceKind()) {
    case TFollowSession::TSourceKind::StandardInput:
        return StandardInputName;
    case TFollowSession::TSourceKind::Command:
        return CommandShortName(CodePage::FromAnsi(session.Path()));
    case TFollowSession::TSourceKind::Merged:
        return QStringLiteral("All");
    case TFollowSession::TSourceKind::File:
        break;
    }
    return QFileInfo(CodePage::FromAnsi(session.Path())).fileName();
}

// Makes a title of at most 24 characters from a command line. Runs of white space become one space
// first, so the shell pattern needs to allow for single spaces only. For example, "/bin/sh -c
// 'tail -F x'" becomes "tail -F x".
QString TWorkspace::CommandShortName(const QString& command)
{
    constexpr qsizetype MaxChars = 24;
    QString shown = command.simplified();
    // `sh -c 'tail -F x'` is named by what it runs, not by the shell.
    static const QRegularExpression shell(QStringLiteral("^(?:\\S*/)?(?:sh|bash|dash|zsh|ksh) -c (.+)$"));
    if (const QRegularExpressionMatch match = shell.match(shown); match.hasMatch()) {
        shown = match.captured(1);
        // Quotes are dropped only when the pair encloses the whole text: 'a' 'b' also starts and
        // ends with a quote, but holds four of them and is kept as it is.
        const bool quoted = shown.size() >= 2 && (shown.front() == u'\'' || shown.front() == u'"') &&
                            shown.back() == shown.front() && shown.count(shown.front()) == 2;
        if (quoted) shown = shown.sliced(1, shown.size() - 2).simplified();
    }
    // The ellipsis takes the 24th place: a name of 30 characters keeps its first 23, less a space
    // left at the cut.
    if (shown.size() > MaxChars) shown = shown.first(MaxChars - 1).trimmed() + u'\u2026';
    return shown;
}

// Tells sources of the same short name apart by counting the open ones before this one: the second
// "a.log" is "a.log (2)". The number follows the position, so moving or closing a tab can change
// the names of others.
QString TWorkspace::TabName(qsizetype index) const
{
    const TFollowSession& session = *At(index).Session;
    const QString name = ShortName(session);
    if (IsMerged(index)) return name;
    int same = 0;
    for (qsizetype earlier = 0; earlier < index; ++earlier)
        if (!IsMerged(earlier) && At(earlier).Session->IsOpen() && ShortName(*At(earlier).Session) == name)
            ++same;
    return same == 0 ? name : name + QStringLiteral(" (%1)").arg(same + 1);
}

// The text by which a source can be opened again, or empty when there is none to remember. It
// reads the session's state and path, so callers take it before they close the session or open
// another source in it.
QByteArray TWorkspace::PreviousFilesEntry(qsizetype index) const
{
    // Standard input cannot be opened again; a file's path and a command's entry can.
    const TSource& source = At(index);
    // The fixed name can serve as the mark of standard input, since a file's Name is an absolute
    // path and a command's is its entry from TMRUList.
    if (!source.Session->IsOpen() || source.Name.isEmpty() || source.Name == StandardInputName) return {};
    // A file name that is not valid in the code page keeps its bytes only in the session.
    const QByteArray& path = source.Session->Path();
    // Converting to text and back shows whether the name survives the code page. When it does not,
    // the entry is built from the session's own bytes, made absolute because the path may have
    // been given as a relative one.
    if (source.Session->SourceKind() == TFollowSession::TSourceKind::File && !path.isEmpty() &&
        CodePage::ToAnsi(CodePage::FromAnsi(path)) != path)
        return TMRUList::AbsolutePath(path);
    return CodePage::ToAnsi(source.Name);
}

void TWorkspace::OpenFile(const QByteArray& ansiPath, TOpenIn in)
{
    // A relative path from the command line is shown, and remembered, in full.
    const QString name = QDir::toNativeSeparators(QFileInfo(CodePage::FromAnsi(ansiPath)).absoluteFilePath());
    OpenSource([&](TFollowSession& session) { session.Open(ansiPath); }, name, in);
}

void TWorkspace::OpenCommand(const QByteArray& ansiCommand, TOpenIn in)
{
    OpenSource(
        [&](TFollowSession& session) {
            const bool restart = session.Restart();
            // The choice is remembered by command line, so a command opened again in this window
            // restarts as it did before. The session may still be following another command, whose
            // setting has to come back if this one cannot be started.
            session.SetRestart(FRestartCommands.contains(ansiCommand));
            try {
                session.OpenCommand(ansiCommand);
            } catch (...) {
                session.SetRestart(restart); // the command followed so far keeps its choice
                throw;
            }
        },
        CodePage::FromAnsi(TMRUList::CommandEntry(ansiCommand)), in);
}

void TWorkspace::OpenStandardInput(TOpenIn in)
{
    OpenSource([](TFollowSession& session) { session.OpenStandardInput(); }, StandardInputName, in);
}

// Runs `open` on a new entry or on the current one, and passes on what it throws. A new tab is
// added only when the current entry has something open; an empty entry is filled even when a new
// tab was asked for.
void TWorkspace::OpenSource(const std::function<void(TFollowSession&)>& open, const QString& name, TOpenIn in)
{
    // "All" has no source of its own to replace.
    if (IsMerged(FCurrent)) in = TOpenIn::NewTab;
    if (in == TOpenIn::NewTab && Current().Session->IsOpen()) {
        // Announced only once it is open: a source that fails leaves no trace.
        const qsizetype added = AddEntry();
        try {
            open(*At(added).Session);
        } catch (...) {
            // AddEntry appended the entry and nothing has been announced or selected since, so
            // removing the last one restores the list.
            FSources.pop_back();
            throw;
        }
        // The name is set before the signal so that its listeners can read it, and the entry
        // becomes current only after they know of it.
        At(added).Name = name;
        Q_EMIT SourceAdded(added);
        SetCurrent(added);
    } else {
        TSource& source = Current();
        const QByteArray previous = PreviousFilesEntry(FCurrent);
        open(*source.Session); // the source followed so far stays when this one fails
        if (!previous.isEmpty() && FPreviousFiles != nullptr) FPreviousFiles->Add(previous);
        // A filter belongs to the source it was set for and goes with it. An entry that never had
        // a source has no name, so a filter typed there beforehand stays for the first source
        // opened.
        if (!source.Name.isEmpty()) {
            source.Filter.clear();
            source.FilterValid = true;
            source.Session->SetFilterPattern({});
        }
        source.Name = name;
        Q_EMIT SourceChanged(FCurrent);
    }
    // A source opened in place of another counts as a new one in "All".
    if (FMerged != nullptr)
        Join(Current());
    else
        UpdateMerged();
}

// Gives the source a new mark in the merged view and copies the rows it already has; later rows
// follow through RowsTaken, which needs both MergeMark and Merging. A source opened in place of
// another joins again, so its rows do not carry the earlier one's mark.
void TWorkspace::Join(TSource& source)
{
    source.MergeMark = FMerged->AddMergeSource(TabName(IndexOf(source.Session.get())));
    source.Merging = true;
    FMerged->Merge(*source.Session, source.MergeMark, source.Session->Buffer().FirstSeq());
}

// Creates the merged view when a second source is open and removes it when fewer than two are
// left. Call it after a change in the number of open sources, once the list is consistent.
void TWorkspace::UpdateMerged()
{
    if (FMerged == nullptr && OpenCount() >= 2) {
        auto source = std::make_unique<TSource>();
        source->Session = std::make_unique<TFollowSession>(FSettings, FRules, FOptions);
        FMerged = source->Session.get();
        FMerged->OpenMerged();
        Wire(*source);
        FSources.insert(FSources.begin(), std::move(source));
        // Everything moved up by one, so this keeps the same source current; no CurrentChanged is
        // sent, as only its position differs.
        ++FCurrent;
        Q_EMIT SourceAdded(0);
        // Rows that are there already are merged source by source in tab order; from then on they
        // come in the order they are read.
        for (qsizetype index = 1; index < Count(); ++index)
            if (At(index).Session->IsOpen()) Join(At(index));
        return;
    }
    if (FMerged != nullptr && OpenCount() < 2) {
        // RemoveEntry must not be given the current entry, so the view moves to the first real
        // source, which becomes position 0 once "All" is gone.
        if (FCurrent == 0) SetCurrent(1);
        for (const auto& source : FSources)
            source->Merging = false;
        // Cleared before the entry goes, so that no handler merges into a session being destroyed.
        FMerged = nullptr;
        RemoveEntry(0);
    }
}

// Destroys an entry that is not current. FCurrent is corrected before the signal, so listeners
// find the list and the current position in agreement; the index they get is the one the entry
// had.
void TWorkspace::RemoveEntry(qsizetype index)
{
    Q_ASSERT(index != FCurrent);
    // Its reader stops here; a command's process group is ended in the background.
    FSources.erase(FSources.begin() + index);
    if (index < FCurrent) --FCurrent;
    Q_EMIT SourceRemoved(index);
}

// Closes a source and remembers it in the previous files. Nothing happens for "All", for a
// position out of range, or for an empty entry that is the only one.
void TWorkspace::Close(qsizetype index)
{
    if (index < 0 || index >= Count() || IsMerged(index)) return;
    TSource& source = At(index);
    if (!source.Session->IsOpen() && Count() == 1) return;
    // Taken before the session closes, because a closed session gives no entry.
    const QByteArray entry = PreviousFilesEntry(index);
    source.Session->Close();
    if (!entry.isEmpty() && FPreviousFiles != nullptr) FPreviousFiles->Add(entry);
    if (Count() == 1) {
        // The last source: the entry stays, empty, as the window's only one.
        source.Name.clear();
        source.Filter.clear();
        source.FilterValid = true;
        source.Session->SetFilterPattern({});
        source.Session->SetRestart(false);
        Q_EMIT SourceChanged(index);
        return;
    }
    // The view leaves it before it goes.
    if (index == FCurrent) SetCurrent(index + 1 < Count() ? index + 1 : index - 1);
    RemoveEntry(index);
    UpdateMerged();
}

// `to` is the position the source has afterwards: moving 1 to 3 in A B C D gives A C D B. "All"
// stays in front, so position 0 is refused at either end while it exists.
void TWorkspace::Move(qsizetype from, qsizetype to)
{
    const qsizetype first = FMerged != nullptr ? 1 : 0;
    if (from < first || to < first || from >= Count() || to >= Count() || from == to) return;
    const TFollowSession* current = &CurrentSession();
    auto moved = std::move(FSources[std::size_t(from)]);
    FSources.erase(FSources.begin() + from);
    FSources.insert(FSources.begin() + to, std::move(moved));
    FCurrent = IndexOf(current);
    Q_EMIT SourceMoved(from, to);
}

// Notes where the rows of the source being left end, from which its unseen rows are counted, and
// then switches. Setting the position that is current already sends no signal.
void TWorkspace::SetCurrent(qsizetype index)
{
    if (index < 0 || index >= Count() || index == FCurrent) return;
    const TLogBuffer& seen = CurrentSession().Buffer();
    Current().SeenEnd = seen.FirstSeq() + std::uint64_t(seen.RowCount());
    FCurrent = index;
    Q_EMIT CurrentChanged(index);
    // Reset after the signal, so that its listeners can still read how many rows came in unseen.
    Current().Unseen = 0;
}

// The text is kept even when it does not compile, with FilterValid telling so; the rows then stay
// filtered as they were.
bool TWorkspace::SetFilter(const QString& text)
{
    TSource& source = Current();
    source.Filter = text;
    source.FilterValid = source.Session->SetFilterPattern(CodePage::ToAnsi(text));
    return source.FilterValid;
}

bool TWorkspace::SetFind(const QString& pattern, bool matchCase)
{
    TSource& source = Current();
    // A new pattern has every row searched again, so an unchanged one is not handed on.
    if (pattern == source.FindPattern && matchCase == source.FindMatchCase) return true;
    source.FindPattern = pattern;
    source.FindMatchCase = matchCase;
    return source.Session->SetFindPattern(CodePage::ToAnsi(pattern), matchCase);
}

// Clears the find in each source that has one, not just the current; the others are skipped so
// that no search is started for them.
void TWorkspace::ClearFind()
{
    for (const auto& source : FSources)
        if (!source->FindPattern.isEmpty()) {
            source->Session->SetFindPattern({}, false);
            source->FindPattern.clear();
        }
}

// Applies to the current source if it is an open command. The command line is remembered too, for
// OpenCommand; another tab that runs the same command keeps its own setting until it is opened
// again.
void TWorkspace::SetRestart(bool restart)
{
    TFollowSession& session = CurrentSession();
    if (session.SourceKind() != TFollowSession::TSourceKind::Command || !session.IsOpen()) return;
    if (restart)
        FRestartCommands.insert(session.Path());
    else
        FRestartCommands.remove(session.Path());
    session.SetRestart(restart);
}

void TWorkspace::RulesChanged()
{
    for (const auto& source : FSources)
        source->Session->RulesChanged();
}

void TWorkspace::ReapplyRules(const TRuleNode* rule)
{
    for (const auto& source : FSources)
        source->Session->ReapplyRules(rule);
}

void TWorkspace::TrimBuffers()
{
    for (const auto& source : FSources)
        source->Session->TrimBuffer();
}

void TWorkspace::SetMarkFilter(bool markFilter)
{
    // Kept for Wire, which hands it to sessions made later.
    FMarkFilter = markFilter;
    for (const auto& source : FSources)
        source->Session->SetMarkFilter(markFilter);
}

void TWorkspace::SetShowRuleHidden(bool show)
{
    FShowRuleHidden = show;
    for (const auto& source : FSources)
        source->Session->Judge().SetShowRuleHidden(show);
}

// Entries are added from the last tab to the first, and the current one last. With A, B, C open
// and B current, the order is C, A, B, so the list reads B, A, C from the top.
void TWorkspace::AddOpenToPreviousFiles() const
{
    if (FPreviousFiles == nullptr) return;
    // The next start offers them first, the current one on top.
    for (qsizetype index = Count() - 1; index >= 0; --index)
        if (const QByteArray entry = PreviousFilesEntry(index); index != FCurrent && !entry.isEmpty())
            FPreviousFiles->Add(entry);
    if (const QByteArray entry = PreviousFilesEntry(FCurrent); !entry.isEmpty()) FPreviousFiles->Add(entry);
}

// A missing value means yes for reopening the sources, but no for running their commands without
// asking.
void TWorkspace::LoadReopenAtStart(const TSettingsStore& store)
{
    ReopenAtStart = store.ReadBoolean(SourcesPath(QStringLiteral("Reopen"))).value_or(true);
    ReopenCommands = store.ReadBoolean(SourcesPath(QStringLiteral("ReopenCommands"))).value_or(false);
}

void TWorkspace::SaveSources(TSettingsStore& store) const
{
    if (!store.IsOpen()) return;
    QList<QByteArray> items;
    // Counts positions among the saved items, not tabs; -1 stands for "All". With tabs All, a.log,
    // standard input and b.log, and b.log current, the items are a.log and b.log and the value is
    // 1. It stays 0 when the current source is not saved itself.
    qsizetype current = IsMerged(FCurrent) ? -1 : 0;
    for (qsizetype index = 0; index < Count(); ++index) {
        // Standard input cannot be read again; it is left out as it is from "Previous Files".
        const QByteArray entry = PreviousFilesEntry(index);
        if (IsMerged(index) || entry.isEmpty()) continue;
        if (index == FCurrent) current = items.size();
        items.append(entry);
    }
    store.DeleteGroup(SourcesGroup); // no entry of a longer list stays behind
    store.WriteBoolean(SourcesPath(QStringLiteral("Reopen")), ReopenAtStart);
    store.WriteBoolean(SourcesPath(QStringLiteral("ReopenCommands")), ReopenCommands);
    store.WriteInteger(SourcesPath(QStringLiteral("Count")), std::int32_t(items.size()));
    for (qsizetype i = 0; i < items.size(); ++i)
        store.WriteString(SourcesPath(QStringLiteral("Item%1").arg(i)), SettingsIO::EncodePath(items[i]));
    store.WriteInteger(SourcesPath(QStringLiteral("Current")), std::int32_t(current));
    // Only the commands still open stay let: the list never grows past the sources.
    qsizetype always = 0;
    // Numbered without gaps, since ReopenSources stops at the first one missing. There are no more
    // of them than items, so Count bounds reading them as well.
    for (const QByteArray& item : std::as_const(items))
        if (FRerunAlways.contains(item))
            store.WriteString(SourcesPath(QStringLiteral("RunAlways%1").arg(always++)),
                              SettingsIO::EncodePath(item));
}

// Opens the saved sources again, each in a tab of its own, with the first one filling the window's
// empty entry. A source that cannot be opened is reported and passed over, and the rest still
// open.
void TWorkspace::ReopenSources(const TSettingsStore& store)
{
    LoadReopenAtStart(store);
    if (!ReopenAtStart) return;
    // A damaged Count reads no more entries than a window would sensibly hold.
    const std::int32_t count = std::clamp<std::int32_t>(
        store.ReadInteger(SourcesPath(QStringLiteral("Count"))).value_or(0), 0, 1000);
    const qsizetype storedCurrent = store.ReadInteger(SourcesPath(QStringLiteral("Current"))).value_or(0);
    const auto item = [&store](const QString& name) {
        return SettingsIO::DecodePath(store.ReadString(SourcesPath(name)).value_or(QString()));
    };
    QList<QByteArray> entries;
    for (std::int32_t index = 0; index < count; ++index)
        entries.append(item(QStringLiteral("Item%1").arg(index)));
    for (std::int32_t index = 0; index < count; ++index) {
        const QByteArray entry = item(QStringLiteral("RunAlways%1").arg(index));
        if (entry.isEmpty()) break;
        FRerunAlways.insert(entry);
    }
    // Commands that need the user's consent: not blank, not allowed for good earlier, and each
    // listed once however many tabs ran it.
    QList<QByteArray> unasked;
    for (const QByteArray& entry : std::as_const(entries))
        if (TMRUList::IsCommand(entry) && !TMRUList::IsBlankCommand(entry) && !FRerunAlways.contains(entry) &&
            !unasked.contains(entry))
            unasked.append(entry);
    // There is nothing to ask when the setting allows commands or none is in doubt. If asking is
    // needed but AskRerun is not set, those commands are left out; files and commands allowed for
    // good still open.
    bool rerun = ReopenCommands || unasked.isEmpty();
    if (!rerun && AskRerun) {
        const TRerunAnswer answer = AskRerun(unasked);
        rerun = answer != TRerunAnswer::No;
        if (answer == TRerunAnswer::Always)
            for (const QByteArray& entry : std::as_const(unasked))
                FRerunAlways.insert(entry);
    }
    // By session: "All" comes in front once a second source is open.
    const TFollowSession* current = nullptr;
    for (qsizetype index = 0; index < entries.size(); ++index) {
        const QByteArray& entry = entries[index];
        if (entry.isEmpty() || TMRUList::IsBlankCommand(entry)) continue;
        const bool command = TMRUList::IsCommand(entry);
        if (command && !rerun && !FRerunAlways.contains(entry)) continue;
        try {
            if (command) {
                // sizeof counts the prefix's terminating null, hence the 1 taken off; what remains
                // is the bare command line.
                OpenCommand(entry.mid(qsizetype(sizeof TMRUList::CommandPrefix) - 1), TOpenIn::NewTab);
            } else if (!QFileInfo::exists(CodePage::FromAnsi(entry)) &&
                       ProbePath(entry).Kind != TPathState::Present) {
                std::fprintf(stderr, "orvelle: '%s' no longer exists; it is not opened again\n",
                             SettingsIO::EchoLine(entry).constData());
                continue;
            } else {
                OpenFile(entry, TOpenIn::NewTab);
            }
        } catch (const EOrvelleError& error) {
            Q_EMIT OpenFailed(entry, error.Message());
            continue;
        }
        // The current one, or the one before it when it could not be opened.
        if (index <= storedCurrent) current = &CurrentSession();
    }
    // "All" was current when saving, but it exists only if at least two sources opened this time.
    if (storedCurrent < 0 && FMerged != nullptr) current = FMerged;
    if (current != nullptr) SetCurrent(IndexOf(current));
}
