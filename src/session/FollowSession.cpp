#include "session/FollowSession.h"

#include "config/OrvelleSettings.h"
#include "engine/ArrivalClock.h"
#include "engine/TextDecoder.h"
#include "rules/RuleSet.h"
#include "rules/RuleTree.h"
#include "support/Errors.h"
#include "support/Translation.h"

#include <QFile>

#include <algorithm>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#endif

TFollowSession::TFollowSession(const TOrvelleSettings& settings, const TRuleTree& rules, TOptions options,
                               QObject* parent)
    : QObject(parent), FSettings(settings), FRules(rules), FOptions(options),
      FJudge(std::make_unique<TRowJudge>(FBuffer)), FFinder(std::make_unique<TRowFinder>(FBuffer)),
      FMarks(std::make_unique<TMarkFinder>(FBuffer))
{
    FJudge->OnApplied = [this](const TRowJudge::TApplied& applied) {
        NoteAlerts(applied);
        if (applied.NewRows > 0) Q_EMIT RowsArrived(applied.NewRows);
        if (applied.Refiltered) Q_EMIT Refiltered();
        if (applied.Recolored) Q_EMIT Recolored();
        Q_EMIT CountsChanged();
    };
    FFinder->OnFound = [this] { Q_EMIT FoundChanged(); };
    FMarks->OnFound = [this] { Q_EMIT MarksFound(); };
    RulesChanged();
}

TFollowSession::~TFollowSession() = default;

void TFollowSession::Open(const QByteArray& ansiPath)
{
    if (TStreamReadThread::IsFifo(ansiPath)) {
        Follow(std::make_unique<TStreamReadThread>(TStreamReadThread::OpenFifo(ansiPath)), TSourceKind::File,
               ansiPath);
        return;
    }
    // Opened first, so that a file that cannot be opened leaves the current one followed.
    auto reader = std::make_unique<TFileReadThread>(ansiPath);
    Close();
    FReader = std::move(reader);
    FPath = ansiPath;
    FReader->LinesToPreload = FSettings.NumberOfLinesPreloaded();
    FAwaitPreload = FReader->LinesToPreload > 0 && QFile(QFile::decodeName(ansiPath)).size() > 0;
    FReader->PollInterval = FSettings.ThreadSleepTime();
    FReader->SetLineBound(LineBound());
    FReader->SetOnTextRead([this](const QByteArray& chunk, TChunkKind kind) { HandleTextRead(chunk, kind); },
                           this);
    // A byte-order mark at the file's start chooses its encoding, once.
    QFile file(QFile::decodeName(ansiPath));
    const QByteArray first = file.open(QIODevice::ReadOnly) ? file.read(3) : QByteArray("?");
    const TTextDecoder::TEncoding encoding =
        first.size() < 3 ? TTextDecoder::TEncoding::Undecided : TTextDecoder::EncodingOfMark(first);
    if (encoding == TTextDecoder::TEncoding::Utf16LE || encoding == TTextDecoder::TEncoding::Utf16BE)
        FReader->PreloadUnits = encoding == TTextDecoder::TEncoding::Utf16LE
                                    ? TFileReadThread::TBreakUnits::Utf16LE
                                    : TFileReadThread::TBreakUnits::Utf16BE;
    if (encoding != TTextDecoder::TEncoding::Plain)
        FReader->Decode = [decoder = std::make_shared<TTextDecoder>(encoding)](QByteArray bytes,
                                                                               std::uint64_t offset) {
            return decoder->DecodeAt(std::move(bytes), offset);
        };
    FLines.Close(); // the new file's first chunk starts a row
    FReader->Start();
}

void TFollowSession::OpenStream(std::intptr_t descriptor, TSourceKind kind)
{
    Follow(std::make_unique<TStreamReadThread>(descriptor), kind, {});
}

void TFollowSession::OpenStandardInput()
{
#ifdef _WIN32
    HANDLE copy = nullptr;
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), input, GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        throw EOrvelleError(TranslateText(QStringLiteral("There is no standard input.")));
    OpenStream(reinterpret_cast<std::intptr_t>(copy));
#else
    // A copy: the reader closes its own, and standard input stays what it was.
    const int copy = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) throw EOrvelleError(QString::fromLocal8Bit(std::strerror(errno)));
    OpenStream(copy);
#endif
}

void TFollowSession::OpenCommand(const QByteArray& ansiCommand, const QByteArray& shell)
{
    Follow(TStreamReadThread::ForCommand(ansiCommand, shell), TSourceKind::Command, ansiCommand);
}

void TFollowSession::Follow(std::unique_ptr<TStreamReadThread> stream, TSourceKind kind,
                            const QByteArray& path)
{
    Close();
    FStream = std::move(stream);
    FSourceKind = kind;
    FPath = path;
    FStream->SetLineBound(LineBound());
    FStream->SetRestart(FRestart);
    FStream->RestartFirstMs = FOptions.RestartFirstMs;
    FStream->RestartResetMs = FOptions.RestartResetMs;
    FStream->SetOnTextRead(
        [this](const QByteArray& chunk, TChunkKind chunkKind) {
            if (FStream) FStream->SetLineBound(LineBound());
            HandleTextRead(chunk, chunkKind);
        },
        this);
    FLines.Close();
    FStream->Start();
}

void TFollowSession::OpenMerged()
{
    Close();
    FMerged = true;
    FSourceKind = TSourceKind::Merged;
}

std::uint8_t TFollowSession::AddMergeSource(const QString& name)
{
    const auto mark = std::uint8_t(FMergeSources.size() % 256);
    const TMergeSource source{name, int(FMergeSources.size() % ChipCount)};
    if (FMergeSources.size() < 256) {
        FMergeSources.push_back(source);
        FMergeLinks.emplace_back();
    } else {
        FMergeSources[mark] = source;
        FMergeLinks[mark] = TMergeLink();
    }
    return mark;
}

void TFollowSession::Merge(const TFollowSession& from, std::uint8_t mark, std::uint64_t firstSeq)
{
    const TLogBuffer& rows = from.Buffer();
    if (!FMerged || mark >= FMergeLinks.size() || rows.RowCount() == 0) return;
    qsizetype row = firstSeq < rows.FirstSeq() ? 0 : rows.RowOfSeq(firstSeq);
    if (row < 0) return;
    TMergeLink& link = FMergeLinks[mark];
    qsizetype added = 0;
    bool held = false;
    {
        TBufferUpdate update(FBuffer);
        std::uint64_t firstChanged = TLogBuffer::NoSeq;
        if (rows.SeqOf(row) == link.SourceSeq) {
            if (const qsizetype at = FBuffer.RowOfSeq(link.MergedSeq); at >= 0) {
                FBuffer.ShareText(at, rows, row);
                firstChanged = link.MergedSeq;
                ++added;
            }
            ++row;
        }
        // Rows that the bound would delete at once are never taken.
        const auto keep = qsizetype(LineBound());
        if (keep > 0 && rows.RowCount() - row > keep) row = rows.RowCount() - keep;
        for (; row < rows.RowCount(); ++row) {
            const qsizetype at = FBuffer.AppendShared(rows, row, mark);
            const std::uint64_t seq = FBuffer.SeqOf(at);
            if (firstChanged == TLogBuffer::NoSeq) firstChanged = seq;
            if (rows.SeqOf(row) < from.FAlertsFromSeq) {
                if (!FPreloadRanges.empty() && FPreloadRanges.back().second == seq)
                    ++FPreloadRanges.back().second;
                else
                    FPreloadRanges.emplace_back(seq, seq + 1);
            }
            link.MergedSeq = seq;
            ++added;
        }
        link.SourceSeq = rows.SeqOf(rows.RowCount() - 1);
        held = TrimAndJudge(firstChanged);
    }
    if (!held) Q_EMIT RowsArrived(added);
    Q_EMIT CountsChanged();
}

bool TFollowSession::IsPreloaded(std::uint64_t seq) const
{
    while (!FPreloadRanges.empty() && FPreloadRanges.front().second <= FBuffer.FirstSeq())
        FPreloadRanges.pop_front();
    for (const auto& [from, to] : FPreloadRanges)
        if (seq >= from && seq < to) return true;
    return false;
}

void TFollowSession::SetRestart(bool restart)
{
    FRestart = restart;
    if (FStream) FStream->SetRestart(restart);
}

void TFollowSession::Close()
{
    if (!IsOpen()) return;
    FReader.reset(); // waits for the reader's thread; its pending chunks are dropped
    FStream.reset(); // the same; a command's group ends in the background
    FMerged = false;
    FMergeSources.clear();
    FMergeLinks.clear();
    FPreloadRanges.clear();
    FSourceKind = TSourceKind::File;
    FPath.clear();
    FLines.Close();
    FJudge->Clear();
    FFinder->Clear();
    FBuffer.Clear();
    FAlertSeqs.clear();
    FAlertsFromSeq = 0;
    FAwaitPreload = false;
    Q_EMIT CountsChanged();
}

std::uint32_t TFollowSession::LineBound() const
{
    return FSettings.AutoTrimBuffer() ? FSettings.MaxBuffer() : 0;
}

void TFollowSession::HandleTextRead(const QByteArray& chunk, TChunkKind kind)
{
    // The bound may have changed since (AutoTrimBuffer has no change hook); the next read
    // uses this one.
    if (FReader) FReader->SetLineBound(LineBound());
    // Lines between the last chunk and this one were skipped: this one starts a row.
    if (kind == TChunkKind::TextAfterGap) FLines.Close();
    qsizetype added = 0;
    bool held = false;
    std::uint64_t firstSeq = TLogBuffer::NoSeq;
    {
        TBufferUpdate update(FBuffer);
        TArrivalClock clock;
        clock.Begin();
        // Lines that this chunk's own trimming would delete at once are never built,
        // coloured or filtered (a large preload or burst costs only the kept rows).
        const auto keep = qsizetype(LineBound());
        const TLineAssembler::TResult result = kind == TChunkKind::Warning
                                                   ? FLines.AddWarning(FBuffer, chunk, clock)
                                                   : FLines.AddText(FBuffer, chunk, keep, clock);
        added = result.Lines;
        if (FAwaitPreload && kind == TChunkKind::Text) {
            FAwaitPreload = false;
            FAlertsFromSeq = FBuffer.FirstSeq() + std::uint64_t(FBuffer.RowCount());
        }

        // A continued row is coloured and filtered again, with the rows after it.
        if (result.FirstRow >= 0) firstSeq = FBuffer.SeqOf(result.FirstRow);
        held = TrimAndJudge(firstSeq);
    }
    if (firstSeq != TLogBuffer::NoSeq) Q_EMIT RowsTaken(firstSeq);
    // Held rows are told of once they are judged.
    if (!held) Q_EMIT RowsArrived(added);
    Q_EMIT CountsChanged();
}

bool TFollowSession::TrimAndJudge(std::uint64_t firstSeq)
{
    DeleteExcess(FSettings.AutoTrimBuffer());
    // Trimming may have taken the first new row: then every row left is new.
    if (firstSeq == TLogBuffer::NoSeq || FBuffer.RowCount() == 0) return false;
    FFinder->FindNewRows(std::max<qsizetype>(FBuffer.RowOfSeq(firstSeq), 0));
    FJudge->SetColorer(Colorer());
    return FJudge->JudgeNewRows(std::max<qsizetype>(FBuffer.RowOfSeq(firstSeq), 0));
}

void TFollowSession::TrimBuffer()
{
    if (FReader) FReader->SetLineBound(LineBound());
    if (FStream) FStream->SetLineBound(LineBound());
    if (DeleteExcess()) Q_EMIT CountsChanged();
}

bool TFollowSession::DeleteExcess(bool rowLimit)
{
    TBufferUpdate update(FBuffer);
    bool deleted = false;
    const std::uint32_t limit = rowLimit ? FSettings.MaxBuffer() : 0;
    const qsizetype excess = FBuffer.RowCount() - qsizetype(limit);
    if (limit > 0 && excess > 0) {
        FBuffer.DeleteFront(excess);
        deleted = true;
    }
    // A block of text is freed with its last row, so rows go a block at a time. The newest
    // row stays: it may be open, and it is never near the bound.
    bool byText = false;
    while (FBuffer.TextBytes() > MaxTextBytes && FBuffer.RowCount() > 1) {
        const std::uint32_t block = FBuffer.Line(0).Text.Block;
        qsizetype count = 1;
        while (count < FBuffer.RowCount() - 1 && FBuffer.Line(count).Text.Block == block)
            ++count;
        FBuffer.DeleteFront(count);
        byText = true;
    }
    if (byText) FTextTrimSeq = FBuffer.FirstSeq();
    return deleted || byText;
}

bool TFollowSession::TrimmedToTextBound() const
{
    // Until the row limit or a clear takes the front past where the text bound left it.
    return FBuffer.RowCount() > 0 && FBuffer.FirstSeq() == FTextTrimSeq;
}

std::shared_ptr<const TLineColorer> TFollowSession::Colorer() const
{
    if (FRules.IsEmpty()) return nullptr;
    auto rules = std::make_shared<const TRuleSet>(FRules);
    return rules->IsEmpty() ? nullptr : rules;
}

void TFollowSession::NoteAlerts(const TRowJudge::TApplied& applied)
{
    if (applied.Alerts.empty()) return;
    for (const TRowJudge::TAlert& alert : applied.Alerts) {
        const qsizetype row = FBuffer.RowOfSeq(alert.Seq);
        if (row < 0) continue;
        // A merged view's rows alerted in their own session already; it only keeps them for F8.
        if (FMerged && IsPreloaded(alert.Seq)) {
            FBuffer.Line(row).Flags &= std::uint8_t(~TLogLine::Alerted);
            continue;
        }
        // A preloaded row, or a row that alerted before it was continued.
        if (alert.Seq < FAlertsFromSeq || (!FAlertSeqs.empty() && FAlertSeqs.back() >= alert.Seq)) {
            if (alert.Seq < FAlertsFromSeq) FBuffer.Line(row).Flags &= std::uint8_t(~TLogLine::Alerted);
            continue;
        }
        FAlertSeqs.push_back(alert.Seq);
        if (!FMerged) Q_EMIT RowAlerted(alert.Seq, applied.AlertColorer->AlertKey(alert.Rule));
    }
}

qsizetype TFollowSession::AlertedCount() const
{
    while (!FAlertSeqs.empty() && FAlertSeqs.front() < FBuffer.FirstSeq())
        FAlertSeqs.pop_front();
    return qsizetype(FAlertSeqs.size());
}

qsizetype TFollowSession::NextAlertedRow(qsizetype row, bool forward) const
{
    AlertedCount(); // drops trimmed rows
    // From either end when no row is given.
    const std::uint64_t seq = row < 0 ? TLogBuffer::NoSeq : FBuffer.SeqOf(row);
    if (forward) {
        for (auto it = row < 0 ? FAlertSeqs.begin()
                               : std::upper_bound(FAlertSeqs.begin(), FAlertSeqs.end(), seq);
             it != FAlertSeqs.end(); ++it)
            if (const qsizetype at = FBuffer.RowOfSeq(*it); at >= 0 && FBuffer.IsVisible(at)) return at;
    } else {
        for (auto it = std::lower_bound(FAlertSeqs.begin(), FAlertSeqs.end(), seq);
             it != FAlertSeqs.begin();) {
            --it;
            if (const qsizetype at = FBuffer.RowOfSeq(*it); at >= 0 && FBuffer.IsVisible(at)) return at;
        }
    }
    return -1;
}

qsizetype TFollowSession::HiddenCount() const
{
    return FBuffer.RowCount() - FBuffer.VisibleCount() - FJudge->HeldCount();
}

bool TFollowSession::SetFilterPattern(QByteArrayView ansiPattern)
{
    FJudge->SetColorer(Colorer());
    const bool valid = FJudge->SetPattern(ansiPattern);
    UpdateMarks();
    Q_EMIT CountsChanged();
    return valid;
}

bool TFollowSession::FilterLimitHit() const
{
    return FJudge->LimitHit();
}

bool TFollowSession::FilterTimedOut() const
{
    return FJudge->TimedOut();
}

void TFollowSession::ReapplyRules(const TRuleNode* rule)
{
    RulesChanged(); // the tree's set, made once, for the marks and the judge
    FJudge->SetColorer(FMarkRules);
    FJudge->Recolor(std::make_shared<const TRuleSet>(FRules, rule));
    if (!FJudge->Busy()) Q_EMIT Recolored(); // no rows: nothing to wait for
}

void TFollowSession::UpdateMarks()
{
    FMarks->SetPatterns(FFinder->Regex(), FMarkFilter ? FJudge->Regex() : nullptr, FMarkRules);
}

void TFollowSession::SetMarkFilter(bool markFilter)
{
    FMarkFilter = markFilter;
    UpdateMarks();
}

void TFollowSession::RulesChanged()
{
    // Made once per change of the tree, not per keystroke in the filter or the find bar: a new
    // set makes the marks be searched again.
    FMarkRules = Colorer();
    UpdateMarks();
}

void TFollowSession::RecolorRows(qsizetype first, qsizetype last)
{
    FJudge->RecolorRows(FMarkRules, first, last);
}

bool TFollowSession::SetFindPattern(QByteArrayView ansiPattern, bool matchCase)
{
    const bool valid = FFinder->SetPattern(ansiPattern, matchCase);
    UpdateMarks();
    Q_EMIT FoundChanged();
    return valid;
}

TFollowSession::TFoundRow TFollowSession::NextFoundRow(qsizetype row, bool forward) const
{
    TFoundRow result;
    const std::deque<std::uint64_t>& found = FFinder->Found();
    const std::uint64_t searchedTo = FFinder->SearchedTo();
    const auto shown = [this](std::uint64_t seq) {
        const qsizetype at = FBuffer.RowOfSeq(seq);
        return at >= 0 && FBuffer.IsVisible(at) ? at : -1;
    };
    const std::uint64_t seq = row < 0 ? TLogBuffer::NoSeq : FBuffer.SeqOf(row);
    if (forward) {
        auto it = row < 0 ? found.begin() : std::upper_bound(found.begin(), found.end(), seq);
        for (; it != found.end(); ++it)
            if ((result.Row = shown(*it)) >= 0) return result;
        // Nothing after it yet: the rest of the rows may still hold one.
        if (searchedTo != TLogBuffer::NoSeq) {
            result.Pending = true;
            return result;
        }
        result.Wrapped = row >= 0;
        for (it = found.begin(); it != found.end() && (row < 0 || *it <= seq); ++it)
            if ((result.Row = shown(*it)) >= 0) return result;
        return {};
    }
    auto it = std::lower_bound(found.begin(), found.end(), seq);
    while (it != found.begin())
        if ((result.Row = shown(*--it)) >= 0) return result;
    // Before it there is none: the last one found, once every row was searched.
    if (searchedTo != TLogBuffer::NoSeq) {
        result.Pending = true;
        return result;
    }
    result.Wrapped = row >= 0;
    for (auto back = found.end(); back != found.begin();) {
        --back;
        if (row >= 0 && *back < seq) break;
        if ((result.Row = shown(*back)) >= 0) return result;
    }
    return {};
}

qsizetype TFollowSession::FoundCount() const
{
    qsizetype count = 0;
    for (auto it = std::lower_bound(FFinder->Found().begin(), FFinder->Found().end(), FBuffer.FirstSeq());
         it != FFinder->Found().end(); ++it)
        if (const qsizetype row = FBuffer.RowOfSeq(*it); row >= 0 && FBuffer.IsVisible(row)) ++count;
    return count;
}

qsizetype TFollowSession::FoundNumber(qsizetype row) const
{
    if (row < 0 || row >= FBuffer.RowCount() || !FBuffer.IsVisible(row)) return 0;
    const std::deque<std::uint64_t>& found = FFinder->Found();
    const std::uint64_t seq = FBuffer.SeqOf(row);
    const auto at = std::lower_bound(found.begin(), found.end(), seq);
    if (at == found.end() || *at != seq) return 0;
    qsizetype number = 1;
    for (auto it = std::lower_bound(found.begin(), at, FBuffer.FirstSeq()); it != at; ++it)
        if (FBuffer.IsVisible(FBuffer.RowOfSeq(*it))) ++number;
    return number;
}
