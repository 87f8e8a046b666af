#include "engine/FileReadThread.h"

#include "engine/LineBreaks.h"
#include "engine/ThreadPriority.h"
#include "support/CodePage.h"
#include "support/Errors.h"
#include "support/TextFormat.h"
#include "support/Translation.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <utility>

#ifndef _WIN32
#include <dirent.h>
#include <sys/stat.h>
#endif

namespace {

// A read came up short because the file shrank under it: `Size` is its size now.
struct EShrankWhileReading
{
    std::uint64_t Size = 0;
};

// `skipped`: bytes written before the shrink that were seen but never read.
QString ShrinkWarning(std::uint64_t lost, std::uint64_t skipped = 0)
{
    QString text = FormatText(
        TranslateText(QStringLiteral("WARNING: The size of this file just decreased by %d bytes.")),
        QString::number(lost));
    if (skipped > 0)
        text += QLatin1Char(' ') +
                FormatText(TranslateText(QStringLiteral("%d bytes written before it were not read.")),
                           QString::number(skipped));
    return text;
}

QString RewriteWarning()
{
    return TranslateText(
        QStringLiteral("WARNING: This file was rewritten; reading it again from its start."));
}

// A file of the folder named after the followed one as rotations name it.
struct TRotatedName
{
    QByteArray Path;
    TFileId Id;
    std::uint64_t Size = 0;
    std::int64_t ModifiedNs = 0; // since the epoch, as the system clock counts
    qint64 Number = -1;          // N of NAME.N, -1 for another suffix (a date)
};

// NAME.1, NAME.2, NAME-20240517, NAME.2024-05-17 ...: the names logrotate and its kin give the files
// rotated out of NAME. Compressed ones hold no text to read and are left out.
std::vector<TRotatedName> RotatedNames(const QByteArray& path)
{
    std::vector<TRotatedName> found;
#ifndef _WIN32
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray prefix = path.left(slash + 1);
    const QByteArray name = path.mid(slash + 1);
    if (name.isEmpty()) return found;
    DIR* const folder = ::opendir(slash < 0 ? "." : slash == 0 ? "/" : path.left(slash).constData());
    if (folder == nullptr) return found;
    static const char* const packed[] = {".gz", ".bz2", ".xz", ".zst", ".lz4", ".lzma", ".Z", ".zip"};
    while (const dirent* entry = ::readdir(folder)) {
        const QByteArrayView other(entry->d_name);
        if (other.size() <= name.size() + 1 || !other.startsWith(name)) continue;
        // A number or a date follows: NAME.lock or NAME-journal are no rotations.
        const char mark = other[name.size()];
        const char first = other[name.size() + 1];
        if ((mark != '.' && mark != '-' && mark != '_') || first < '0' || first > '9') continue;
        if (std::any_of(std::begin(packed), std::end(packed),
                        [&](const char* end) { return other.endsWith(end); }))
            continue;
        TRotatedName file;
        file.Path = prefix + other.toByteArray();
        struct stat info
        {
        };
        if (::stat(file.Path.constData(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        file.Id = {std::uint64_t(info.st_dev), std::uint64_t(info.st_ino), true};
        file.Size = std::uint64_t(info.st_size);
        file.ModifiedNs = std::int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
        bool number = false;
        const qlonglong n = other.sliced(name.size() + 1).toLongLong(&number);
        if (mark == '.' && number && n >= 0) file.Number = n;
        found.push_back(std::move(file));
    }
    ::closedir(folder);
#else
    Q_UNUSED(path);
#endif
    return found;
}

// Oldest first: by the time last written, and for equal times NAME.2 before NAME.1.
bool RotatedBefore(const TRotatedName& a, const TRotatedName& b)
{
    if (a.ModifiedNs != b.ModifiedNs) return a.ModifiedNs < b.ModifiedNs;
    if (a.Number != b.Number) return a.Number > b.Number;
    return a.Path < b.Path;
}

std::int64_t SystemNs(std::chrono::system_clock::time_point at)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

} // namespace

TFileReadThread::TFileReadThread(const QByteArray& ansiPath)
    : TFileReadThread(OpenPlatformFile(ansiPath), ResolveShownPath(ansiPath))
{
}

TFileReadThread::TFileReadThread(std::unique_ptr<TPlatformFile> file, const QByteArray& path)
    : FPath(path), FFile(std::move(file)), FFileId(FFile->Id()), FNamedAt(std::chrono::system_clock::now())
{
}

TFileReadThread::~TFileReadThread()
{
    FTerminated.store(true, std::memory_order_release);
    FSlot.Cancel();
    FSleep.Wake();
    if (FThread.joinable()) FThread.join();
    FWatch.reset();
    FFile.reset();
}

void TFileReadThread::SetOnTextRead(TTextReadEvent consumer, QObject* context)
{
    FSlot.SetConsumer(std::move(consumer), context);
}

void TFileReadThread::Start()
{
    if (FThread.joinable() || Terminated()) return;
    FThread = std::thread([this] { Execute(); });
}

void TFileReadThread::Execute()
{
    LowerCurrentThreadPriority(2);
    const std::int64_t interval = std::max<std::int32_t>(PollInterval, 0);
    using Clock = std::chrono::steady_clock;
    // How long the file must be quiet for a burst to count as over (see below).
    std::chrono::microseconds quiet = QuietTime;
    bool afterQuiet = false; // the last wait ended by a quiet spell, at quietEnd
    Clock::time_point quietEnd;
    const std::chrono::microseconds longestQuiet =
        std::max<std::chrono::microseconds>(QuietTime, std::chrono::milliseconds(interval));
    try {
        std::uint64_t startSize = 0;
        try {
            startSize = FFile->Size();
            FPosition = startSize;
            if (FSlot.HasConsumer()) Preload(startSize);
        } catch (...) {
            // A failed preload is passed over silently; following goes on from the start size.
            FPosition = startSize;
            FTail.clear();
        }
        if (WakeOnChange && !FPath.isEmpty() && FFileId.Known) FWatch = TFileWatch::Create(FPath);
        FNotified.store(FWatch != nullptr, std::memory_order_release);

        while (!Terminated()) {
            QString failure;
            try {
                PollCycle();
            } catch (const EOrvelleError& error) {
                failure = error.Message();
            } catch (const std::exception& error) {
                failure = QString::fromLocal8Bit(error.what());
            }
            if (failure.isNull()) {
                // A consumer that is behind gets large chunks anyway: a pause would only
                // leave it idle.
                if (std::exchange(FBehind, false)) continue;
                if (!FWatch) {
                    Sleep(interval);
                    continue;
                }
                // Inside a burst the pause gathers what is written meanwhile into one read;
                // it ends once the file has been quiet for a moment, so that the end of a
                // burst is read at once. A write after a quiet spell ends the wait below.
                //
                // A writer that pauses between writes for longer than the quiet spell but less
                // than the interval would be read write by write, and each read costs the
                // window a paint: while a quiet spell turns out not to be the end of writing,
                // it doubles (up to the interval), so that such writes are gathered as a
                // burst's are. A burst, or a pause as long as the interval, sets it back.
                const auto adapt = [&](Clock::duration pause) {
                    quiet = pause < longestQuiet ? std::min(2 * quiet, longestQuiet) : QuietTime;
                };
                const TFileWatch::TQuietWait wait =
                    FWatch->WaitForQuiet(FSleep, int(interval), quiet, [this] { ReadAhead(); });
                if (wait.Busy)
                    quiet = QuietTime;
                else if (afterQuiet && wait.Changed)
                    adapt(wait.First - quietEnd);
                afterQuiet = wait.Quiet && wait.Changed;
                quietEnd = Clock::now();
                if (!wait.Changed && !wait.Named && !Terminated()) {
                    FWatch->Wait(FSleep, SafetyPollMs);
                    adapt(Clock::now() - quietEnd);
                }
                continue;
            }
            const QString warning = FormatText(
                TranslateText(QStringLiteral("WARNING: An exception occured in the watch thread: \"%s\"")),
                failure);
            if (FSlot.HasConsumer() && !DeliverWarning(warning)) break;
            Sleep(interval * 3);
        }
    } catch (...) {
        // Nothing may escape a thread body: the reader just stops reading.
    }
}

void TFileReadThread::Preload(std::uint64_t startSize)
{
    FPosition = startSize;
    if (startSize == 0) return;
    const std::uint64_t start = PreloadUnits == TBreakUnits::Bytes
                                    ? FindTailStart(*FFile, startSize, LinesToPreload, MaxChunkBytes)
                                    : FindTailStartUtf16(*FFile, startSize, LinesToPreload, MaxChunkBytes,
                                                         PreloadUnits == TBreakUnits::Utf16BE);
    if (start >= startSize) return;
    QByteArray tail = ReadExactly(start, startSize - start);
    tail.truncate(tail.size() - CodePage::IncompleteTail(tail));
    FPosition = start + std::uint64_t(tail.size());
    NoteRead(tail);
    DeliverText(std::move(tail));
}

void TFileReadThread::PollCycle()
{
    if (ReadGrowth()) FollowName();
}

bool TFileReadThread::StartOver(const QString& warning)
{
    FPosition = 0;
    FTail.clear();
    FAhead.clear();
    FSeenSize = 0;
    return DeliverWarning(warning);
}

bool TFileReadThread::ReadGrowth()
{
    // A file that keeps shrinking under the reader is looked at again next cycle.
    for (int pass = 0; pass < 3 && !Terminated(); ++pass) {
        const std::uint64_t size = FFile->Size();
        FSeenSize = std::max(FSeenSize, size);
        // What was read ahead is only a copy, kept for a file that no longer holds it.
        if (!FAhead.isEmpty()) {
            if (size >= FPosition + std::uint64_t(FAhead.size()) && AheadStillThere())
                FAhead.clear();
            else if (!DeliverRest())
                return false;
        }
        if (FPosition > size) {
            // Read it again from its start, as `tail` does: what was written after the
            // truncation would be lost otherwise.
            if (!DeliverRest()) return false;
            const std::uint64_t skipped = FSeenSize > FPosition ? FSeenSize - FPosition : 0;
            if (!StartOver(ShrinkWarning(FPosition - size, skipped))) return false;
            continue;
        }
        if (size == FPosition) {
            // A burst is over: its read buffers go back. Swapped out rather than assigned, so
            // that a buffer the window shared drops its last reference in inline code, where
            // ThreadSanitizer sees the count that orders the free after the window's release.
            if (FBuffers[0].capacity() + FBuffers[1].capacity() + FScanBlock.capacity() +
                    FAheadBlock.capacity() >
                qsizetype(1) << 20)
                for (QByteArray* buffer : {&FBuffers[0], &FBuffers[1], &FScanBlock, &FAheadBlock})
                    QByteArray().swap(*buffer);
            return true;
        }
        if (!FSlot.HasConsumer()) {
            FPosition = size;
            return true;
        }
        if (!TailUnchanged()) {
            if (!DeliverRest() || !StartOver(RewriteWarning())) return false;
            continue;
        }
        TChunkKind kind = TChunkKind::Text;
        const std::uint32_t bound = FLineBound.load(std::memory_order_relaxed);
        if (bound > 0 && size - FPosition >= std::max<std::uint64_t>(SkipAheadMinBytes, bound)) {
            // Lines that the consumer would trim at once are not read at all.
            const std::uint64_t start = LastRowsStart(FPosition, size, bound);
            if (start > FPosition) {
                FSkippedBytes.fetch_add(start - FPosition, std::memory_order_relaxed);
                FPosition = start;
                FTail.clear();
                kind = TChunkKind::TextAfterGap;
            }
        }
        try {
            // Growth arrives in pieces, each ending at a line break where there is one.
            const std::uint64_t step = std::max<std::uint64_t>(1, std::min(MaxChunkBytes, MaxDeliveryBytes));
            bool rewritten = false;
            while (FPosition < size && !Terminated()) {
                const std::uint64_t remaining = size - FPosition;
                const std::uint64_t take = std::min(remaining, step);
                QByteArray& piece = ReadBuffer();
                // The last bytes read are read again with each piece, in the same read: a
                // file truncated and rewritten larger while a slow consumer held the reader
                // would otherwise go on at the old offset in the new text, unnoticed.
                const qsizetype back = FTail.size();
                piece.resize(back + qsizetype(take));
                ReadInto(piece, FPosition - std::uint64_t(back));
                if (QByteArrayView(piece).first(back) != QByteArrayView(FTail)) {
                    rewritten = true;
                    break;
                }
                FAhead.clear(); // the file still holds it
                piece.remove(0, back);
                // The first bytes of a character still being written wait for the rest, and
                // so does a last line still being written.
                qsizetype keep = take < remaining ? ChunkCut(piece, piece.size())
                                                  : piece.size() - CodePage::IncompleteTail(piece);
                const bool last = take == remaining && keep > 0;
                if (last) keep = SettledEnd(piece, keep);
                if (keep <= 0) return true;
                const bool held = last && keep < piece.size();
                piece.truncate(keep);
                NoteRead(piece);
                FPosition += std::uint64_t(keep);
                if (!DeliverText(piece, std::exchange(kind, TChunkKind::Text))) return false;
                if (held) return true;
                // More than one piece: the consumer, not the writer, sets the pace.
                if (FPosition < size) FBehind = true;
            }
            if (!rewritten) return true;
            // What was read ahead before the file changed is shown before the warning.
            if (!DeliverRest() || !StartOver(RewriteWarning())) return false;
        } catch (const EShrankWhileReading& shrank) {
            if (!DeliverRest() || !StartOver(ShrinkWarning(size - shrank.Size))) return false;
        }
    }
    return true;
}

bool TFileReadThread::FollowName()
{
    if (FPath.isEmpty() || !FFileId.Known) return true;
    // Taken before the look: a file that takes the name after it was changed later.
    const auto probedAt = std::chrono::system_clock::now();
    const TPathState now = ProbePath(FPath);
    if (!FNexts.empty()) {
        // The name may move on again while the old file is finished.
        if (now.Kind == TPathState::Present && now.Id == FNexts.back().Id)
            FNexts.back().NamedAt = probedAt;
        else if (now.Kind == TPathState::Present && now.Id != FFileId)
            OpenNext(probedAt);
        return FinishOld();
    }
    if (now.Kind == TPathState::Unknown) return true;
    if (now.Kind == TPathState::Present && now.Id == FFileId) {
        FNamedAt = probedAt;
        FMissingReported = FGone = false;
        if (FWatch) FWatch->NameUnchanged();
        return true;
    }
    // The path names another file or none: what was written to the old one before it was
    // renamed or deleted is read first. A writer that still has it open may go on writing
    // to it, so it is followed until a new file appears.
    const std::uint64_t before = FPosition;
    if (!ReadGrowth()) return false;
    if (now.Kind == TPathState::Missing) {
        if (FMissingReported) return true;
        // Not while the old file is still written to: the warning would split its open row.
        const auto at = std::chrono::steady_clock::now();
        if (!std::exchange(FGone, true) || FPosition != before) FOldChanged = at;
        if (at - FOldChanged < std::chrono::milliseconds(OldFileQuietMs)) return true;
        FMissingReported = true;
        return DeliverWarning(TranslateText(QStringLiteral(
            "WARNING: This file was moved or deleted; waiting for a new file of the same name.")));
    }
    if (!OpenNext(probedAt)) return true; // not readable (yet): tried again next cycle
    FOldSince = std::chrono::steady_clock::now();
    if (!std::exchange(FGone, false) || FPosition != before) FOldChanged = FOldSince;
    return FinishOld();
}

bool TFileReadThread::FinishOld()
{
    // A writer that has not reopened the path yet still writes to the old file, maybe the
    // rest of a line: the old file is read until it has been quiet for a while, so that
    // its late lines come before the warning and the line that was open is closed by its
    // own break. The new file waits meanwhile; nothing of it is lost, it is read from its start.
    const std::uint64_t before = FPosition;
    if (!ReadGrowth()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (FPosition != before) FOldChanged = now;
    if (now - FOldChanged < std::chrono::milliseconds(OldFileQuietMs) &&
        now - FOldSince < std::chrono::milliseconds(OldFileMaxMs))
        return true;
    TNextFile next = std::move(FNexts.front());
    FNexts.pop_front();
    Remember(*FFile, FFileId);
    FFile = std::move(next.File);
    FFileId = next.Id;
    FNamedAt = next.NamedAt;
    FMissingReported = false;
    if (FWatch && !FWatch->Rearm()) {
        FWatch.reset();
        FNotified.store(false, std::memory_order_release);
    }
    const QString warning =
        next.RotatedName.isEmpty()
            ? TranslateText(
                  QStringLiteral("WARNING: This file was replaced; following the new file from its start."))
            : FormatText(
                  TranslateText(QStringLiteral("WARNING: This file was replaced more than once; reading "
                                               "the file in between, now \"%s\", from its start.")),
                  CodePage::FromAnsi(next.RotatedName));
    if (!StartOver(warning)) return false;
    // A file that took the name after this one waits until this one was quiet for a while.
    FOldSince = FOldChanged = std::chrono::steady_clock::now();
    return ReadGrowth();
}

bool TFileReadThread::OpenNext(std::chrono::system_clock::time_point probedAt)
{
    std::unique_ptr<TPlatformFile> next;
    try {
        next = OpenPlatformFile(FPath);
    } catch (const EOrvelleError&) {
        return false;
    }
    const TFileId id = next->Id();
    if (!id.Known || id == FFileId || (!FNexts.empty() && id == FNexts.back().Id)) return false;
    QueueRotatedBetween(id, probedAt);
    // Held open from now on, so that it is read in its turn even if it is renamed too.
    FNexts.push_back({std::move(next), id, probedAt, {}});
    return true;
}

void TFileReadThread::Remember(TPlatformFile& file, const TFileId& id)
{
    QByteArray head(RewriteCheckBytes, Qt::Uninitialized);
    try {
        head.truncate(qsizetype(file.ReadAt(0, head.data(), std::size_t(head.size()))));
    } catch (const EOrvelleError&) {
        head.clear();
    }
    FFollowed.emplace_back(id, head);
    if (FFollowed.size() > 8) FFollowed.erase(FFollowed.begin());
}

bool TFileReadThread::Followed(TPlatformFile& file, const TFileId& id)
{
    for (const auto& [followed, head] : FFollowed) {
        if (followed != id) continue;
        QByteArray now(head.size(), Qt::Uninitialized);
        try {
            if (file.ReadAt(0, now.data(), std::size_t(now.size())) == std::size_t(now.size()) && now == head)
                return true;
        } catch (const EOrvelleError&) {
            return true;
        }
    }
    return false;
}

void TFileReadThread::QueueRotatedBetween(const TFileId& next, std::chrono::system_clock::time_point probedAt)
{
    // The name may have been rotated more than once between two looks (rotations in quick
    // succession): the files in between took the name after the last file seen with it and
    // were renamed in turn. They were written after the path was last seen to name that
    // file (file times are coarse: a margin) and before this look. They are opened now,
    // before a later rotation can delete them, and read in their turn, oldest first.
    const std::chrono::system_clock::time_point last = FNexts.empty() ? FNamedAt : FNexts.back().NamedAt;
    const std::int64_t since = SystemNs(last - std::chrono::milliseconds(20));
    const std::int64_t until = SystemNs(probedAt);
    const auto known = [&](const TFileId& id) {
        return id == FFileId || id == next ||
               std::any_of(FNexts.begin(), FNexts.end(),
                           [&](const TNextFile& file) { return file.Id == id; });
    };
    std::vector<TRotatedName> between;
    for (TRotatedName& file : RotatedNames(FPath))
        if (file.Size > 0 && file.ModifiedNs > since && file.ModifiedNs <= until && !known(file.Id))
            between.push_back(std::move(file));
    std::sort(between.begin(), between.end(), RotatedBefore);
    for (TRotatedName& file : between) {
        std::unique_ptr<TPlatformFile> opened;
        try {
            opened = OpenPlatformFile(file.Path);
        } catch (const EOrvelleError&) {
            continue; // gone or unreadable meanwhile
        }
        if (opened->Id() != file.Id || Followed(*opened, file.Id)) continue; // renamed again meanwhile
        FNexts.push_back({std::move(opened), file.Id, probedAt, std::move(file.Path)});
    }
}

void TFileReadThread::ReadAhead()
{
    // No size query: a read that comes up short tells where the file ends.
    constexpr qsizetype BlockBytes = 64 << 10;
    try {
        while (FSlot.HasConsumer() && !FAheadStopped && FAhead.size() < ReadAheadBytes) {
            const std::uint64_t end = FPosition + std::uint64_t(FAhead.size());
            // The bytes before `end` are read again in the same read, as for a piece.
            const QByteArray known = (FTail + FAhead).right(RewriteCheckBytes);
            const qsizetype take = std::min(BlockBytes, ReadAheadBytes - FAhead.size());
            FAheadBlock.resize(known.size() + take);
            const auto got = qsizetype(FFile->ReadAt(end - std::uint64_t(known.size()), FAheadBlock.data(),
                                                     std::size_t(FAheadBlock.size())));
            if (got < known.size() ||
                QByteArrayView(FAheadBlock).first(known.size()) != QByteArrayView(known)) {
                FAheadStopped = true; // shrank or rewritten: the next cycle says so
                return;
            }
            FAhead.append(FAheadBlock.constData() + known.size(), got - known.size());
            if (got < FAheadBlock.size()) return;
        }
        // Full: what lies beyond is lost if the file is truncated now, and the warning says so.
        if (FAhead.size() >= ReadAheadBytes) FSeenSize = std::max(FSeenSize, FFile->Size());
    } catch (...) {
        FAheadStopped = true; // the next cycle reports it
    }
}

bool TFileReadThread::AheadStillThere()
{
    const qsizetype n = std::min(FAhead.size(), RewriteCheckBytes);
    QByteArray now(n, Qt::Uninitialized);
    const std::uint64_t end = FPosition + std::uint64_t(FAhead.size());
    return FFile->ReadAt(end - std::uint64_t(n), now.data(), std::size_t(n)) == std::size_t(n) &&
           QByteArrayView(now) == QByteArrayView(FAhead).last(n);
}

bool TFileReadThread::DeliverRest()
{
    // The file no longer holds what it held from the position read on (truncated, maybe
    // rewritten). What is left of it: the bytes read ahead, and a rotated copy whose bytes
    // before the position are those last read (copy and truncate: NAME.1 holds the file up
    // to the copy); whichever holds more.
    QByteArray rest = std::exchange(FAhead, QByteArray());
    FAheadStopped = false;
    if (!FPath.isEmpty() && FPosition > 0 && !FTail.isEmpty()) {
        std::vector<TRotatedName> copies = RotatedNames(FPath);
        std::sort(copies.begin(), copies.end(), RotatedBefore);
        for (auto copy = copies.rbegin(); copy != copies.rend(); ++copy) {
            if (copy->Id == FFileId || copy->Size <= FPosition + std::uint64_t(rest.size())) continue;
            try {
                const std::unique_ptr<TPlatformFile> file = OpenPlatformFile(copy->Path);
                const std::uint64_t size = std::min(file->Size(), FPosition + std::uint64_t(MaxChunkBytes));
                if (size <= FPosition + std::uint64_t(rest.size())) continue;
                const auto back = std::uint64_t(FTail.size());
                QByteArray bytes(qsizetype(size - FPosition + back), Qt::Uninitialized);
                if (file->ReadAt(FPosition - back, bytes.data(), std::size_t(bytes.size())) !=
                        std::size_t(bytes.size()) ||
                    !QByteArrayView(bytes).startsWith(FTail) ||
                    !QByteArrayView(bytes).sliced(qsizetype(back)).startsWith(rest))
                    continue;
                rest = bytes.sliced(qsizetype(back));
                FSeenSize = std::max(FSeenSize, size);
                break;
            } catch (const EOrvelleError&) {
                continue;
            }
        }
    }
    FSeenSize = std::max(FSeenSize, FPosition + std::uint64_t(rest.size()));
    // A last line without its break may have lost its end: not shown as if it were whole
    // (the warning counts it among the bytes not read).
    rest.truncate(LineBreaks::LastRowEnd(rest));
    const std::uint64_t step = std::max<std::uint64_t>(1, std::min(MaxChunkBytes, MaxDeliveryBytes));
    while (!rest.isEmpty() && !Terminated()) {
        const auto limit = qsizetype(std::min<std::uint64_t>(step, std::uint64_t(rest.size())));
        const qsizetype keep = limit < rest.size() ? ChunkCut(rest, limit) : rest.size();
        if (keep <= 0) break;
        QByteArray& piece = ReadBuffer();
        piece.resize(keep);
        std::memcpy(piece.data(), rest.constData(), std::size_t(keep));
        rest.remove(0, keep);
        NoteRead(piece);
        FPosition += std::uint64_t(keep);
        if (!DeliverText(piece)) return false;
    }
    return true;
}

qsizetype TFileReadThread::SettledEnd(QByteArrayView piece, qsizetype keep)
{
    const qsizetype lineEnd = LineBreaks::LastRowEnd(piece.first(keep));
    if (lineEnd == keep) return keep;
    // The last line has no break yet. A writer may be in the middle of writing it (a read
    // can see part of one write), and a truncation now would leave that part as a whole
    // row: the line is handed over once the file held it unchanged for a quiet spell;
    // otherwise it waits for the next read, which comes at once.
    std::this_thread::sleep_for(QuietTime);
    const qsizetype open = piece.size() - lineEnd;
    QByteArray now(open + 1, Qt::Uninitialized);
    const std::size_t got =
        FFile->ReadAt(FPosition + std::uint64_t(lineEnd), now.data(), std::size_t(open + 1));
    if (got == std::size_t(open) && QByteArrayView(now).first(open) == piece.sliced(lineEnd)) return keep;
    FBehind = true;
    return lineEnd;
}

QByteArray& TFileReadThread::ReadBuffer()
{
    QByteArray& buffer = FBuffers[FNextBuffer];
    FNextBuffer ^= 1;
    // The consumer's thread may have read these bytes until just now. Its last reference went
    // with a release that this acquire pairs with (Qt's own check is relaxed), so the bytes
    // are written again only after it read them; still held, they are left to it.
    if (const QArrayData* data = buffer.data_ptr().d_ptr(); data != nullptr && data->ref_.loadAcquire() != 1)
        buffer = QByteArray();
    return buffer;
}

std::uint64_t TFileReadThread::LastRowsStart(std::uint64_t from, std::uint64_t to, std::uint32_t rows)
{
    constexpr std::uint64_t BlockBytes = 64 * 1024;
    QByteArray& block = FScanBlock;
    LineBreaks::TRowStartsBackwards starts(rows);
    for (std::uint64_t end = to; end > from;) {
        const std::uint64_t length = std::min(end - from, BlockBytes);
        const std::uint64_t begin = end - length;
        block.resize(qsizetype(length));
        ReadInto(block, begin);
        const qsizetype at = starts.Take(block);
        if (at >= 0) return begin + std::uint64_t(at);
        end = begin;
    }
    return from;
}

void TFileReadThread::ReadInto(QByteArray& bytes, std::uint64_t offset)
{
    const auto count = std::uint64_t(bytes.size());
    const std::size_t got = FFile->ReadAt(offset, bytes.data(), std::size_t(count));
    if (got < count) {
        const std::uint64_t size = FFile->Size();
        if (size < offset + count) throw EShrankWhileReading{size};
        // The bytes that did arrive are skipped: the next cycle goes on after them.
        FPosition = std::max(FPosition, offset + got); // a piece's read starts before it
        FTail.clear();
        throw EOrvelleError(QStringLiteral("Stream read error"));
    }
}

QByteArray TFileReadThread::ReadExactly(std::uint64_t offset, std::uint64_t count)
{
    QByteArray bytes(qsizetype(count), Qt::Uninitialized);
    ReadInto(bytes, offset);
    return bytes;
}

bool TFileReadThread::TailUnchanged()
{
    if (FPosition == 0) return true;
    const auto n = qsizetype(std::min<std::uint64_t>(FPosition, std::uint64_t(RewriteCheckBytes)));
    QByteArray now(n, Qt::Uninitialized);
    if (FFile->ReadAt(FPosition - std::uint64_t(n), now.data(), std::size_t(n)) < std::size_t(n))
        return false;
    if (FTail.size() < n) {
        FTail = now; // nothing to compare with yet
        return true;
    }
    return QByteArrayView(FTail).last(n) == QByteArrayView(now);
}

void TFileReadThread::NoteRead(QByteArrayView bytes)
{
    if (bytes.size() >= RewriteCheckBytes) {
        FTail = bytes.last(RewriteCheckBytes).toByteArray();
        return;
    }
    FTail.append(bytes);
    if (FTail.size() > RewriteCheckBytes) FTail.remove(0, FTail.size() - RewriteCheckBytes);
}

bool TFileReadThread::DeliverWarning(const QString& text)
{
    return DeliverText(CodePage::ToAnsi(text), TChunkKind::Warning);
}

bool TFileReadThread::DeliverText(QByteArray chunk, TChunkKind kind)
{
    if (chunk.isEmpty() || !FSlot.HasConsumer()) return true;
    if (Decode && kind != TChunkKind::Warning) {
        // Every piece ends where the read position now is.
        const auto size = std::uint64_t(chunk.size());
        chunk = Decode(std::move(chunk), FPosition - size);
        if (chunk.isEmpty()) return true;
    }
    chunk = CodePage::NormalizeAnsi(std::move(chunk));

    if (kind == TChunkKind::Warning) {
        // A failed cycle's warning: the next cycle reads again, after its pause.
        return FSlot.Deliver(std::move(chunk), kind);
    }
    // While the consumer's thread is busy, what is written meanwhile is read already: a
    // file truncated in the meantime (copy and truncate rotation) would lose it.
    return FSlot.Deliver(std::move(chunk), kind, ReadAheadStep, [this] { ReadAhead(); });
}

void TFileReadThread::Sleep(std::int64_t milliseconds)
{
    if (milliseconds <= 0) {
        std::this_thread::yield();
        return;
    }
    FSleep.Sleep(milliseconds);
}

qsizetype ChunkCut(QByteArrayView bytes, qsizetype limit)
{
    limit = std::min(limit, bytes.size());
    const qsizetype lineEnd = LineBreaks::LastRowEnd(bytes.first(std::max<qsizetype>(limit, 0)));
    if (lineEnd > 0) return lineEnd;
    const qsizetype cut = CodePage::SafeCut(bytes, limit);
    return cut > 0 ? cut : limit;
}
