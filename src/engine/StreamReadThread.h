#pragma once

#include "engine/ChildProcess.h"
#include "engine/ChunkSlot.h"
#include "engine/TextDecoder.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

class QObject;

// Follows a stream on a thread of its own: standard input, a FIFO, or a command's standard
// output and error. A stream has no past, so there is no preload; what arrives is read and
// handed over as it comes. The thread blocks on the pipes and a wake-up descriptor; it
// never wakes on a timer while the stream is quiet.
//
// Chunks are as TFileReadThread's (normalised text in the system code page, no character
// split between two; a pipe that starts with a byte-order mark is decoded by it, see
// TTextDecoder), handed over the same way (TChunkSlot): one at a time, on the consumer's
// thread, never after destruction, under TDeliveryLock. While the consumer's thread is
// busy the reader goes on reading into the next chunk (at most MaxGatherBytes; then the
// writer waits), so a burst arrives in a few large chunks; with a line bound, only the
// last lines of a large gathered chunk are kept and it arrives as TextAfterGap.
//
// A command's two pipes each keep their unfinished last line apart, so the lines of one
// are never spliced into the other's: while both are open a line is handed over once it
// is whole (or once it is MaxRowBytes long, or its pipe ends); a single pipe hands over
// an unfinished line at once, as a file does.
//
// When the stream ends a warning row says so. A command has ended once its shell has and
// both pipes are closed (what it started in the background may still hold them and write);
// then what is left of its group is ended. Its status is told; with Restart set the
// command is started again after 1, 2, 4 ... RestartMaxSeconds s, the pause going back to
// 1 s after a run that kept writing for RestartResetMs; set later, it starts the command at once. Destruction
// returns at once: a command's process group is ended in the background (TChildProcess::EndGroup).
class TStreamReadThread final
{
public:
    using TTextReadEvent = TChunkSlot::TConsumer;

    static constexpr qsizetype MaxGatherBytes = 16 << 20;
    static constexpr int RestartMaxSeconds = 30;

    // Reads the descriptor (a pipe, a FIFO or standard input), which it then owns; on
    // Windows a handle.
    explicit TStreamReadThread(std::intptr_t descriptor);
    // Starts the command; throws EOrvelleError when its shell cannot be started. `shell`
    // as for TChildProcess.
    static std::unique_ptr<TStreamReadThread> ForCommand(const QByteArray& ansiCommand,
                                                         const QByteArray& shell = {});
    ~TStreamReadThread();
    TStreamReadThread(const TStreamReadThread&) = delete;
    TStreamReadThread& operator=(const TStreamReadThread&) = delete;

    // Opens a FIFO for reading without waiting for a writer; throws EOrvelleError ("Cannot
    // open file ...") when it cannot.
    static std::intptr_t OpenFifo(const QByteArray& ansiPath);
    // Whether the path names a FIFO (read as a stream, not as a file).
    static bool IsFifo(const QByteArray& ansiPath);

    void SetOnTextRead(TTextReadEvent consumer, QObject* context);
    void Start();

    // As TFileReadThread::SetLineBound; may be called from any thread.
    void SetLineBound(std::uint32_t lines) { FLineBound.store(lines, std::memory_order_relaxed); }
    // Whether a command that ended is started again; may be called from any thread.
    void SetRestart(bool restart);
    // The running command's process group; 0 when none runs (or not a command).
    std::int64_t GroupId() const { return FGroupId.load(std::memory_order_acquire); }

    // A piece larger than this is handed over in parts (each ends a line where it can).
    qsizetype MaxDeliveryBytes = 2 << 20;
    // The pause before the first restart (doubled each time); tests shorten it.
    int RestartFirstMs = 1000;
    // How long a run must keep writing (from its start to its last output) for the pause to
    // go back to its first length; tests shorten it.
    int RestartResetMs = 60000;

private:
    struct TInput
    {
        std::intptr_t Handle = -1;
        TTextDecoder Decoder;   // chosen by the pipe's own first bytes
        QByteArray Partial;     // text after the last whole line
        qsizetype Searched = 0; // how much of Partial is known to end no line
        bool Open = false;
    };

    TStreamReadThread();
    void Execute();
    // Reads until every pipe ended (and a command's shell did); false when terminated.
    bool ReadToEnd();
    void TakeBytes(int input, const char* data, qsizetype size);
    // Hands on what of the input's text is ready.
    void HandOn(int input);
    void EndInput(int input);
    void TrimGathered();
    bool Post(QByteArray chunk, TChunkKind kind);
    bool PostAndWait(const QString& warning);
    bool Pause(std::int64_t milliseconds);
    void StartCommand();
    bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }

    QByteArray FCommand; // empty: not a command
    QByteArray FShell;
    std::unique_ptr<TChildProcess> FChild;
    TInput FInputs[2];
    int FOpenRowOwner = -1; // the input whose unfinished line the consumer's last row is
    QByteArray FGathered;
    TChunkKind FGatheredKind = TChunkKind::Text;
    bool FPosted = false; // a chunk waits to be taken
    std::atomic<std::uint32_t> FLineBound{0};
    std::atomic<bool> FRestart{false};
    std::atomic<std::int64_t> FGroupId{0};
    TChunkSlot FSlot{true}; // its wake handle also wakes the reader for other reasons
    std::atomic<bool> FTerminated{false};
    std::thread FThread;
    // When the running command last wrote (its start until it does); the reader's thread's.
    std::chrono::steady_clock::time_point FLastOutput;
};
