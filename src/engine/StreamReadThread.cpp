#include "engine/StreamReadThread.h"

#include "engine/FileReadThread.h"
#include "engine/LineBreaks.h"
#include "engine/ThreadPriority.h"
#include "support/CodePage.h"
#include "support/Errors.h"
#include "support/TextFormat.h"
#include "support/Translation.h"

#include <QDir>

#include <algorithm>
#include <chrono>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr qsizetype ReadBlockBytes = 256 << 10;
// A gathered chunk this large is cut to the consumer's line bound before it grows further.
constexpr qsizetype TrimGatheredBytes = 1 << 20;

void CloseHandleOrFd(std::intptr_t& handle)
{
    if (handle == -1) return;
#ifdef _WIN32
    CloseHandle(reinterpret_cast<HANDLE>(handle));
#else
    ::close(int(handle));
#endif
    handle = -1;
}

// The row between two runs: short, as it comes again and again and must fit a narrow column.
QString RestartText(const TChildProcess::TStatus& status, int seconds)
{
    return status.Signalled
               ? FormatText(
                     TranslateText(QStringLiteral("WARNING: Ended by signal %d; starting again in %d s.")),
                     status.Value, seconds)
               : FormatText(TranslateText(QStringLiteral("WARNING: Exit status %d; starting again in %d s.")),
                            status.Value, seconds);
}

} // namespace

TStreamReadThread::TStreamReadThread() = default;

TStreamReadThread::TStreamReadThread(std::intptr_t descriptor) : TStreamReadThread()
{
    // Left blocking: standard input shares its flags with the shell that started the
    // program. A read follows poll's word that there is something, so it does not wait.
    FInput.Handle = descriptor;
    FInput.Open = true;
}

std::unique_ptr<TStreamReadThread> TStreamReadThread::ForCommand(const QByteArray& ansiCommand,
                                                                 const QByteArray& shell)
{
    std::unique_ptr<TStreamReadThread> reader(new TStreamReadThread());
    reader->FCommand = ansiCommand;
    reader->FShell = shell;
    reader->StartCommand(); // a shell that cannot start fails the open, not a later row
    return reader;
}

void TStreamReadThread::StartCommand()
{
    auto child = std::make_unique<TChildProcess>(FCommand, FShell);
    FInput = TInput();
    FInput.Handle = child->TakeOutput();
    FInput.Open = true;
#ifndef _WIN32
    const int fd = int(FInput.Handle);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // A larger pipe lets a fast writer go on while the consumer's thread is busy.
    ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
#endif
    FGroupId.store(child->GroupId(), std::memory_order_release);
    FChild = std::move(child);
}

TStreamReadThread::~TStreamReadThread()
{
    FTerminated.store(true, std::memory_order_release);
    FSlot.Cancel();
    if (FThread.joinable()) FThread.join();
    CloseHandleOrFd(FInput.Handle);
    if (FChild) FChild->EndGroup(); // in the background: the window does not wait for it
    FChild.reset();
}

bool TStreamReadThread::IsFifo(const QByteArray& ansiPath)
{
#ifdef _WIN32
    (void)ansiPath;
    return false;
#else
    struct stat info = {};
    return ::stat(ansiPath.constData(), &info) == 0 && S_ISFIFO(info.st_mode);
#endif
}

std::intptr_t TStreamReadThread::OpenFifo(const QByteArray& ansiPath)
{
#ifdef _WIN32
    (void)ansiPath;
    return -1;
#else
    // Without O_NONBLOCK the open would wait for a writer, on the window's thread. Open for
    // writing too, it never reads an end: it follows every writer that comes, as a log
    // daemon's pipe needs, instead of stopping when the first one closes.
    const int fd = ::open(ansiPath.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const QString path = QDir::toNativeSeparators(
            QDir::cleanPath(QDir::current().absoluteFilePath(CodePage::FromAnsi(ansiPath))));
        throw EOrvelleError(FormatText(QStringLiteral("Cannot open file \"%s\". %s"), path,
                                       QString::fromLocal8Bit(std::strerror(errno))));
    }
    return fd;
#endif
}

void TStreamReadThread::SetOnTextRead(TTextReadEvent consumer, QObject* context)
{
    FSlot.SetConsumer(std::move(consumer), context);
}

void TStreamReadThread::SetRestart(bool restart)
{
    FRestart.store(restart, std::memory_order_release);
    FSlot.Wake(); // a command that ended waits for this
}

void TStreamReadThread::Start()
{
    if (FThread.joinable() || Terminated()) return;
    FThread = std::thread([this] { Execute(); });
}

void TStreamReadThread::Execute()
{
    LowerCurrentThreadPriority(2);
    int backoffSeconds = 0;
    try {
        while (true) {
            const auto started = std::chrono::steady_clock::now();
            FLastOutput = started;
            if (!ReadToEnd()) return;
            if (!FChild) {
                PostAndWait(TranslateText(QStringLiteral("WARNING: The input has ended.")));
                return;
            }
            const TChildProcess::TStatus status = FChild->TryWait().value_or(TChildProcess::TStatus{});
            FChild->EndGroup(); // what it left running
            FChild.reset();
            FGroupId.store(0, std::memory_order_release);

            // A run that kept writing for a minute starts the back-off over; one that only
            // hung on silently, or failed at once, does not.
            if (FLastOutput - started >= std::chrono::milliseconds(RestartResetMs)) backoffSeconds = 0;
            while (true) {
                const bool restart = FRestart.load(std::memory_order_acquire);
                backoffSeconds = backoffSeconds == 0 ? 1 : std::min(backoffSeconds * 2, RestartMaxSeconds);
                const QString text = restart ? RestartText(status, backoffSeconds) : CommandEndedText(status);
                if (!PostAndWait(text)) return;
                if (restart) {
                    if (!Pause(std::int64_t(backoffSeconds) * RestartFirstMs)) return;
                } else {
                    // Turning the choice on now starts it again at once.
                    backoffSeconds = 0;
                    while (!FRestart.load(std::memory_order_acquire))
                        if (!Pause(-1)) return;
                }
                try {
                    StartCommand();
                    break;
                } catch (const EOrvelleError& error) {
                    if (!PostAndWait(QStringLiteral("WARNING: ") + error.Message())) return;
                }
            }
        }
    } catch (...) {
        // Nothing may escape a thread body: the reader just stops reading.
    }
}

bool TStreamReadThread::ReadToEnd()
{
    QByteArray block(ReadBlockBytes, Qt::Uninitialized);
    while (true) {
        if (Terminated()) return false;
        if (FPosted) {
            bool cancelled = false;
            if (FSlot.TakenOrCancelled(&cancelled)) FPosted = false;
            if (cancelled) return false;
        }
        if (!FPosted && !FGathered.isEmpty()) {
            const TChunkKind kind = std::exchange(FGatheredKind, TChunkKind::Text);
            // A large piece goes in parts that end lines, so that one chunk never holds the
            // consumer's thread for long; the rest is handed over next.
            qsizetype cut = FGathered.size();
            if (cut > MaxDeliveryBytes && FLineBound.load(std::memory_order_relaxed) == 0)
                cut = ChunkCut(FGathered, MaxDeliveryBytes);
            QByteArray piece;
            if (cut < FGathered.size()) {
                piece = FGathered.left(cut);
                FGathered.remove(0, cut);
            } else {
                piece = std::exchange(FGathered, {});
            }
            if (!Post(std::move(piece), kind)) return false;
        }
        const bool open = FInput.Open;
        const bool exited = !FChild || FChild->TryWait().has_value();
        if (!open && exited && !FPosted && FGathered.isEmpty()) return true;
        const bool gatherMore = FGathered.size() < MaxGatherBytes;

#ifdef _WIN32
        // A stand-in: the pipe is looked at now and then.
        bool read = false;
        if (open && gatherMore) {
            DWORD available = 0;
            const HANDLE handle = reinterpret_cast<HANDLE>(FInput.Handle);
            bool ended = false;
            if (!PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr)) {
                if (GetFileType(handle) == FILE_TYPE_PIPE)
                    ended = true;
                else
                    available = DWORD(ReadBlockBytes); // not a pipe: a plain read
            }
            if (!ended && available > 0) {
                DWORD got = 0;
                if (ReadFile(handle, block.data(), std::min<DWORD>(available, DWORD(block.size())), &got,
                             nullptr) &&
                    got > 0) {
                    TakeBytes(block.constData(), qsizetype(got));
                    read = true;
                } else {
                    ended = true;
                }
            }
            if (ended) EndInput();
        }
        if (!read) WaitForSingleObject(reinterpret_cast<HANDLE>(FSlot.WakeHandle()), 10);
#else
        pollfd fds[3];
        nfds_t count = 0;
        fds[count++] = {int(FSlot.WakeHandle()), POLLIN, 0};
        const int inputAt = open && gatherMore ? int(count) : -1;
        if (inputAt >= 0) fds[count++] = {int(FInput.Handle), POLLIN, 0};
        const int exitAt = FChild && !exited && FChild->ExitDescriptor() >= 0 ? int(count) : -1;
        if (exitAt >= 0) fds[count++] = {FChild->ExitDescriptor(), POLLIN, 0};
        // Without an exit descriptor the shell's end is asked for now and then, once its pipe ended.
        const int timeout = FChild && !exited && exitAt < 0 && !open ? 20 : -1;
        int ready;
        while ((ready = ::poll(fds, count, timeout)) < 0 && errno == EINTR) {
        }
        if (ready < 0) throw EOrvelleError(QString::fromLocal8Bit(std::strerror(errno)));
        if (fds[0].revents != 0) FSlot.Drain();
        if (inputAt >= 0 && fds[inputAt].revents != 0) {
            const ssize_t got = ::read(int(FInput.Handle), block.data(), std::size_t(block.size()));
            if (got > 0)
                TakeBytes(block.constData(), qsizetype(got));
            else if (got == 0 || (errno != EAGAIN && errno != EINTR))
                EndInput();
        }
        if (exitAt >= 0 && fds[exitAt].revents != 0) FChild->TryWait();
#endif
    }
}

void TStreamReadThread::TakeBytes(const char* data, qsizetype size)
{
    FLastOutput = std::chrono::steady_clock::now();
    if (FInput.Decoder.Passes())
        FInput.Partial.append(data, size);
    else
        FInput.Partial.append(FInput.Decoder.Decode(QByteArrayView(data, size)));
    HandOn();
}

void TStreamReadThread::HandOn()
{
    // As from a file: an unfinished line shows at once and is continued in place.
    QByteArray& partial = FInput.Partial;
    const qsizetype cut = partial.size() - CodePage::IncompleteTail(partial);
    if (cut <= 0) return;
    if (FGathered.isEmpty()) {
        // The text moves over instead of being copied; an incomplete character stays.
        FGathered.swap(partial);
        partial = FGathered.sliced(cut);
        FGathered.truncate(cut);
    } else {
        FGathered.append(partial.constData(), cut);
        partial.remove(0, cut);
    }
    TrimGathered();
}

void TStreamReadThread::EndInput()
{
    CloseHandleOrFd(FInput.Handle);
    FInput.Open = false;
    FInput.Partial.append(FInput.Decoder.Finish());
    if (!FInput.Partial.isEmpty()) {
        // What is left when the stream ended ends its row.
        // A CR at its end gets its LF, which it waited for: one break either way.
        if (FInput.Partial.back() != '\n') FInput.Partial.append('\n');
        HandOn();
    }
}

void TStreamReadThread::TrimGathered()
{
    const std::uint32_t bound = FLineBound.load(std::memory_order_relaxed);
    if (bound == 0 || FGathered.size() < TrimGatheredBytes) return;
    // Rows the consumer would trim at once are never handed over (as a file's skip-ahead).
    const qsizetype start = LineBreaks::LastRowsStart(FGathered, qsizetype(bound));
    if (start <= 0) return;
    FGathered.remove(0, start);
    FGatheredKind = TChunkKind::TextAfterGap;
}

bool TStreamReadThread::Post(QByteArray chunk, TChunkKind kind)
{
    if (chunk.isEmpty() || !FSlot.HasConsumer()) return true;
    // The reader goes on reading while the consumer's thread takes it.
    if (!FSlot.Post(CodePage::NormalizeAnsi(std::move(chunk)), kind)) return false;
    FPosted = true;
    return true;
}

bool TStreamReadThread::PostAndWait(const QString& warning)
{
    if (!Post(CodePage::ToAnsi(warning), TChunkKind::Warning)) return false;
    FPosted = false;
    return FSlot.WaitUntilTaken();
}

bool TStreamReadThread::Pause(std::int64_t milliseconds)
{
    // Woken by a taken chunk, a changed restart choice or destruction; -1: until then.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<std::int64_t>(milliseconds, 0));
    while (!Terminated()) {
        std::int64_t left = -1;
        if (milliseconds >= 0) {
            left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                         std::chrono::steady_clock::now())
                       .count();
            if (left <= 0) return true;
        }
#ifdef _WIN32
        const HANDLE wake = reinterpret_cast<HANDLE>(FSlot.WakeHandle());
        if (WaitForSingleObject(wake, left < 0 ? INFINITE : DWORD(left)) == WAIT_OBJECT_0 && milliseconds < 0)
            return !Terminated();
#else
        pollfd fd{int(FSlot.WakeHandle()), POLLIN, 0};
        int ready;
        while ((ready = ::poll(&fd, 1, int(left))) < 0 && errno == EINTR) {
        }
        if (ready > 0) {
            FSlot.Drain();
            if (milliseconds < 0) return !Terminated();
        }
#endif
    }
    return false;
}
