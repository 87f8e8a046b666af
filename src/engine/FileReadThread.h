#pragma once

#include "engine/ChunkSlot.h"
#include "engine/FileWatch.h"
#include "engine/PlatformFile.h"
#include "engine/WakeableSleep.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

class QObject;

// Follows one file on a thread of its own: preloads its last lines, then delivers every
// new byte. A chunk is the file's bytes in the system code page, normalised so that it
// equals ToAnsi(FromAnsi(bytes)), or a warning text made here. A character is never split
// between two chunks: its first bytes wait until the rest has been written.
//
// On Linux, on a local file system, the reader sleeps until the kernel reports a change
// (with a safety poll once a second) and reads at once; while the file keeps changing it
// pauses up to PollInterval between reads, so that a burst still arrives in a few chunks,
// but reads as soon as the file has been quiet for QuietTime (longer, up to PollInterval,
// for a writer whose pauses outlast that quiet spell but not PollInterval). Elsewhere it
// polls every PollInterval. No pause follows a read that the consumer could not keep up with. It
// follows the path by name, as `tail -F` does: when the path names another file, the old
// one is read until it has been quiet for OldFileQuietMs (at most OldFileMaxMs), then the
// files that had the name in between and were rotated in turn (found under their rotated
// names: NAME.1, NAME-DATE), then the new one, each from its start. A file that shrank, or
// whose last bytes read have changed (rewritten), is read again from its start, after what
// it held beyond the position read, as far as a copy of it still holds that (copy and
// truncate: NAME.1). A last line without its break is handed over only once it held still
// for QuietTime, so that a truncation never leaves half a line shown as a whole one.
//
// Chunks reach the consumer on the thread of its context object, in order, each once,
// never after the reader was destroyed. The reader waits until the consumer's thread has
// taken each chunk (TChunkSlot), so memory stays bounded and the next read gathers what
// was written meanwhile; while it waits it keeps a copy of what is written (at most
// ReadAheadBytes), so that a truncation loses no more than `tail` would. Destruction
// never waits for the consumer's thread.
class TFileReadThread final
{
public:
    using TTextReadEvent = TChunkSlot::TConsumer;

    // A single read never takes more than this; larger growth arrives in several chunks.
    static constexpr std::uint64_t DefaultMaxChunkBytes = 64u << 20;
    // How many of the last bytes read are compared before each read to notice a rewrite.
    static constexpr qsizetype RewriteCheckBytes = 64;
    // The longest sleep while waiting for change notifications (for what they miss).
    static constexpr int SafetyPollMs = 1000;
    // How long a file must go unchanged for a burst to count as over: it is what the last
    // line of a burst waits before it is read.
    static constexpr std::chrono::microseconds QuietTime{300};
    // While the consumer's thread is busy, or a burst is gathered, what is written meanwhile
    // is read every ReadAheadStep, up to this much, so that a truncation (copy and
    // truncate rotation) loses no more than what was written since the last look.
    static constexpr qsizetype ReadAheadBytes = 256 << 10;
    static constexpr std::chrono::microseconds ReadAheadStep{250};
    // After a rotation, how long the old file must go unchanged before the new one is read,
    // and how long it is read at most.
    static constexpr int OldFileQuietMs = 1000;
    static constexpr int OldFileMaxMs = 5000;

    // Opens the file; throws EOrvelleError ("Cannot open file ...") when it cannot.
    explicit TFileReadThread(const QByteArray& ansiPath);
    // Follows an open file; with a path, also by name.
    explicit TFileReadThread(std::unique_ptr<TPlatformFile> file, const QByteArray& path = {});
    // Stops the thread, waiting at most about one poll interval, then closes the file.
    ~TFileReadThread();
    TFileReadThread(const TFileReadThread&) = delete;
    TFileReadThread& operator=(const TFileReadThread&) = delete;

    // Set before Start; read only by the thread body.
    std::int32_t LinesToPreload = 10;
    std::int32_t PollInterval = 10;
    std::uint64_t MaxChunkBytes = DefaultMaxChunkBytes;
    // False: poll as on a file system without change notifications.
    bool WakeOnChange = true;
    // Growth is delivered in pieces of at most this, so that no single chunk holds the
    // consumer's thread for long, read into storage that is reused while a burst lasts.
    std::uint64_t MaxDeliveryBytes = 2u << 20;
    // Growth from this size on is looked at from its end when a line bound is set.
    std::uint64_t SkipAheadMinBytes = 256u << 10;
    // Turns a piece of the file's bytes, which starts at `offset`, into text before it is
    // handed over (a file with a byte-order mark); unset, the bytes are the text.
    std::function<QByteArray(QByteArray bytes, std::uint64_t offset)> Decode;
    // How the preload counts lines back: in bytes, or in UTF-16 code units (a file with a
    // UTF-16 mark, where CR LF is four bytes with NULs between). Set before Start.
    enum class TBreakUnits
    {
        Bytes,
        Utf16LE,
        Utf16BE
    };
    TBreakUnits PreloadUnits = TBreakUnits::Bytes;

    // How many lines the consumer keeps at most (0: all). A growth of more lines is read
    // only from the start of its last `lines` lines (as the preload does), delivered as
    // TextAfterGap: the consumer's rows are the same as if every line had been read.
    // Takes effect from the next read; may be called from any thread.
    void SetLineBound(std::uint32_t lines) { FLineBound.store(lines, std::memory_order_relaxed); }
    // Bytes of growth passed over that way so far.
    std::uint64_t SkippedBytes() const { return FSkippedBytes.load(std::memory_order_relaxed); }

    // Whether the running reader waits for change notifications (false while it polls).
    bool Notified() const { return FNotified.load(std::memory_order_acquire); }

    void SetOnTextRead(TTextReadEvent consumer, QObject* context);
    void Start();

private:
    struct TNextFile
    {
        std::unique_ptr<TPlatformFile> File;
        TFileId Id;
        std::chrono::system_clock::time_point NamedAt; // when the path was last seen to name it
        QByteArray RotatedName; // found under its rotated name, never seen under the path
    };

    void Execute();
    void PollCycle();
    bool ReadGrowth();
    void ReadAhead();
    bool AheadStillThere();
    bool FollowName();
    bool FinishOld();
    bool OpenNext(std::chrono::system_clock::time_point probedAt);
    void QueueRotatedBetween(const TFileId& next, std::chrono::system_clock::time_point probedAt);
    void Remember(TPlatformFile& file, const TFileId& id);
    bool Followed(TPlatformFile& file, const TFileId& id);
    bool DeliverRest();
    qsizetype SettledEnd(QByteArrayView piece, qsizetype keep);
    bool StartOver(const QString& warning);
    void Preload(std::uint64_t startSize);
    bool DeliverText(QByteArray chunk, TChunkKind kind = TChunkKind::Text);
    // Where the last `rows` rows (row breaks) of the bytes from..to start; `from` when fewer.
    std::uint64_t LastRowsStart(std::uint64_t from, std::uint64_t to, std::uint32_t rows);
    QByteArray& ReadBuffer();
    void ReadInto(QByteArray& bytes, std::uint64_t offset);
    bool DeliverWarning(const QString& text);
    void Sleep(std::int64_t milliseconds);
    QByteArray ReadExactly(std::uint64_t offset, std::uint64_t count);
    bool TailUnchanged();
    void NoteRead(QByteArrayView bytes);
    bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }

    QByteArray FPath; // empty: the open file is followed, not its name
    std::unique_ptr<TPlatformFile> FFile;
    TFileId FFileId;
    bool FMissingReported = false;
    // The files the path named after the followed one, oldest first, while the old one is
    // read to its end: each is opened when seen, so that it is read in its turn even if the
    // name moves on again before that.
    std::deque<TNextFile> FNexts;
    std::chrono::steady_clock::time_point FOldSince, FOldChanged;
    // When the path was last seen to name the followed file: a file that took the name after
    // it was changed later than that.
    std::chrono::system_clock::time_point FNamedAt;
    // The files already followed under this name, newest last, with their first bytes (a
    // file's number is given to another once it is gone): never read twice.
    std::vector<std::pair<TFileId, QByteArray>> FFollowed;
    bool FGone = false; // the path named no file at the last look
    std::uint64_t FPosition = 0;
    QByteArray FTail; // the last bytes before FPosition, as read
    // A copy of the bytes from FPosition on, read while waiting; delivered only if the file
    // shrank or was rewritten before they were read again.
    QByteArray FAhead;
    bool FAheadStopped = false;  // the file shrank or changed: no reading ahead until delivered
    std::uint64_t FSeenSize = 0; // the largest size seen since the file was read from its start
    std::unique_ptr<TFileWatch> FWatch;
    std::atomic<bool> FNotified{false};
    bool FBehind = false; // the last cycle left growth for the next piece
    std::atomic<std::uint32_t> FLineBound{0};
    std::atomic<std::uint64_t> FSkippedBytes{0};
    // Two read buffers in turn: when one is filled again, the consumer is done with the
    // chunk it held (it took the chunk after that first). Released once a burst is over.
    QByteArray FBuffers[2];
    int FNextBuffer = 0;
    QByteArray FScanBlock;
    QByteArray FAheadBlock;
    TChunkSlot FSlot;

    std::atomic<bool> FTerminated{false};
    TWakeableSleep FSleep;
    std::thread FThread;
};

// Where to end a piece of at most `limit` bytes so that the next piece starts a row: after
// its last row break (LineBreaks::LastRowEnd); else a cut that splits no character.
qsizetype ChunkCut(QByteArrayView bytes, qsizetype limit);
