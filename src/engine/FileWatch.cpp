#include "engine/FileWatch.h"

#include "engine/WakeableSleep.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>

#if defined(__linux__)
#include <cerrno>
#include <climits>
#include <cstring>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>
#endif

#if defined(__linux__)

namespace {

constexpr std::uint32_t FileEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF;
// What the followed file reports when its name may now be another file's or none: moved,
// deleted, or its link count changed (unlinked, or another file renamed onto its name).
constexpr std::uint32_t NameEvents = IN_MOVE_SELF | IN_DELETE_SELF | IN_ATTRIB | IN_IGNORED;
constexpr std::uint32_t FolderEvents = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE;

QByteArray FolderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

} // namespace

bool IsLocalFileSystem(const QByteArray& path)
{
    struct statfs info
    {
    };
    if (::statfs(path.constData(), &info) != 0) return false;
    // Remote and stacked file systems do not report what other machines, or writes below
    // the stack, change.
    switch (static_cast<unsigned long>(info.f_type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case 0xFE534D42UL: // SMB2
    case 0xFF534D42UL: // CIFS
    case 0x01021997UL: // 9p (V9FS)
    case 0x65735546UL: // FUSE
    case OVERLAYFS_SUPER_MAGIC:
    case CODA_SUPER_MAGIC:
    case AFS_SUPER_MAGIC:
    case 0x6B414653UL: // kAFS
    case 0x00C36400UL: // Ceph
    case 0x47504653UL: // GPFS
    case 0x013111A8UL: // IBRIX
    case 0x0BD00BD0UL: // Lustre
    case 0x19830326UL: // FhGFS / BeeGFS
    case 0x564C5346UL: // vboxsf
    case 0x786F4256UL: // vboxsf (older)
        return false;
    default:
        return true;
    }
}

struct TFileWatch::TState
{
    QByteArray Path;
    QByteArray Name; // the last part of the path, as the folder's events name it
    int Fd = -1;
    int FileWatch = -1;
    // The folder is watched only while the name may change: its other files, written all
    // the time in a busy folder, would wake the reader for nothing.
    int FolderWatch = -1;
    QByteArray Folder;
    // A file appeared under the followed name since the last wait looked.
    bool Named = false;

    ~TState()
    {
        if (Fd >= 0) ::close(Fd);
    }

    // Reads every queued event; true when one of them concerns the followed file.
    bool Drain()
    {
        alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
        bool relevant = false;
        for (;;) {
            const ssize_t got = ::read(Fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->wd == FileWatch && (event->mask & NameEvents)) ArmFolder();
                const bool named = event->len > 0 && Name == event->name;
                if (event->wd == FileWatch || (event->mask & IN_Q_OVERFLOW) || named) relevant = true;
                if (named && (event->mask & (IN_CREATE | IN_MOVED_TO))) Named = true;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return relevant;
    }

    // The reader looks at the path after the wait that armed it, so that a new file
    // created in between is not missed.
    void ArmFolder()
    {
        if (FolderWatch < 0)
            FolderWatch = ::inotify_add_watch(Fd, Folder.constData(), FolderEvents | IN_ONLYDIR);
    }

    void DisarmFolder()
    {
        if (FolderWatch >= 0) ::inotify_rm_watch(Fd, FolderWatch);
        FolderWatch = -1;
    }
};

std::unique_ptr<TFileWatch> TFileWatch::Create(const QByteArray& path)
{
    if (path.isEmpty() || !IsLocalFileSystem(path)) return nullptr;
    auto state = std::make_unique<TState>();
    state->Path = path;
    state->Name = path.mid(path.lastIndexOf('/') + 1);
    state->Fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (state->Fd < 0) return nullptr;
    state->Folder = FolderOf(path);
    state->FileWatch = ::inotify_add_watch(state->Fd, path.constData(), FileEvents);
    if (state->FileWatch < 0) return nullptr;
    return std::unique_ptr<TFileWatch>(new TFileWatch(std::move(state)));
}

void TFileWatch::Wait(TWakeableSleep& sleep, int milliseconds)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - Clock::now());
        if (left.count() <= 0) return;
        if (!sleep.SleepUntilReadable(left, FState->Fd)) return; // timed out or woken
        // Events about other files of the folder do not end the wait.
        if (FState->Drain()) return;
    }
}

TFileWatch::TQuietWait TFileWatch::WaitForQuiet(TWakeableSleep& sleep, int milliseconds,
                                                std::chrono::microseconds quiet,
                                                const std::function<void()>& onChange)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(milliseconds);
    // Looks closer together than this would keep the thread busy through a burst.
    constexpr std::chrono::microseconds LookGap(250);
    // The quiet spell counts from the last change seen, the look gap and `onChange` included:
    // the end of a burst is read that much sooner.
    Clock::time_point lastSeen = Clock::now();
    TQuietWait result;
    result.Changed = FState->Drain();
    if (result.Changed) {
        result.First = lastSeen;
        onChange();
    }
    const auto named = [&] {
        result.Named = std::exchange(FState->Named, false);
        return result.Named;
    };
    // The time spent waiting for the changes after the first: next to nothing in a burst.
    int looks = 0;
    Clock::duration waited{};
    const auto finish = [&] {
        result.Busy = looks >= 2 && waited < looks * LookGap / 4;
        return result;
    };
    for (;;) {
        if (named()) return finish();
        const Clock::time_point now = Clock::now();
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - now);
        if (left.count() <= 0) return finish();
        const auto quietLeft =
            std::max(std::chrono::duration_cast<std::chrono::microseconds>(lastSeen + quiet - now),
                     std::chrono::microseconds(0));
        // A write ends the step at once, so that `changed` sees it before a truncation can
        // take it away (copy and truncate); a step without one is quiet. Changes reported
        // meanwhile are waiting already, so a step of no time still sees them.
        if (!sleep.SleepUntilReadable(std::min(left, quietLeft), FState->Fd)) {
            result.Quiet = quietLeft < left;
            return finish();
        }
        if (!FState->Drain()) continue; // another file of the folder
        lastSeen = Clock::now();
        ++looks;
        waited += lastSeen - now;
        if (!result.Changed) result.First = lastSeen;
        result.Changed = true;
        onChange();
        std::this_thread::sleep_for(LookGap);
    }
}

bool TFileWatch::Rearm()
{
    FState->Named = false;
    if (FState->FileWatch >= 0) ::inotify_rm_watch(FState->Fd, FState->FileWatch);
    FState->FileWatch = ::inotify_add_watch(FState->Fd, FState->Path.constData(), FileEvents);
    FState->DisarmFolder();
    return FState->FileWatch >= 0;
}

void TFileWatch::NameUnchanged()
{
    FState->DisarmFolder();
}

#else

bool IsLocalFileSystem(const QByteArray&)
{
    return false;
}

struct TFileWatch::TState
{
};

std::unique_ptr<TFileWatch> TFileWatch::Create(const QByteArray&)
{
    return nullptr;
}

void TFileWatch::Wait(TWakeableSleep& sleep, int milliseconds)
{
    sleep.Sleep(milliseconds);
}

TFileWatch::TQuietWait TFileWatch::WaitForQuiet(TWakeableSleep& sleep, int milliseconds,
                                                std::chrono::microseconds, const std::function<void()>&)
{
    sleep.Sleep(milliseconds);
    return {true, false, false, {}};
}

bool TFileWatch::Rearm()
{
    return false;
}

void TFileWatch::NameUnchanged() {}

#endif

TFileWatch::TFileWatch(std::unique_ptr<TState> state) : FState(std::move(state)) {}

TFileWatch::~TFileWatch() = default;
