#pragma once

#include <QByteArray>

#include <chrono>
#include <functional>
#include <memory>

class TWakeableSleep;

// Tells the reader when the followed path may have changed, so that it need not wake
// every poll interval. Linux only, and only where the kernel sees every write: on local
// file systems. Remote, FUSE and overlay file systems (and other systems) get no watch,
// and the reader polls.
class TFileWatch final
{
public:
    // A watch on the file at `path`, and on its folder (for a new file under its name) from
    // when the file reports that its name may have changed until Rearm or NameUnchanged;
    // nullptr where changes cannot be watched reliably. Whatever it misses, the reader's
    // safety poll finds.
    static std::unique_ptr<TFileWatch> Create(const QByteArray& path);
    ~TFileWatch();
    TFileWatch(const TFileWatch&) = delete;
    TFileWatch& operator=(const TFileWatch&) = delete;

    // Returns after a change was reported, after `milliseconds`, or once `sleep` is woken.
    // Changes reported while nobody waited are not lost: the next wait returns at once.
    void Wait(TWakeableSleep& sleep, int milliseconds);
    // How a wait for quiet ended.
    struct TQuietWait
    {
        bool Changed = false; // a change was reported
        bool Busy = false;    // each look found a change waiting: a burst, not a writer that pauses
        bool Quiet = false;   // it ended by the quiet spell, not by the time running out
        // The folder reported a file created or moved under the followed name: the wait ends
        // at once, so that the file is opened before it can be rotated in turn.
        bool Named = false;
        // When the first change was seen (one reported before the wait counts as seen at its start).
        std::chrono::steady_clock::time_point First;
    };
    // Waits while changes keep being reported: returns once none came for `quiet`, after
    // `milliseconds` in all, or once `sleep` is woken. `changed` runs as soon as a change is
    // reported, at most every quarter of a millisecond. A file that appears under the followed
    // name ends it at once (Named).
    TQuietWait WaitForQuiet(TWakeableSleep& sleep, int milliseconds, std::chrono::microseconds quiet,
                            const std::function<void()>& changed);
    // Watches the file that the path names now (after the old one was replaced); false
    // when it cannot, and the reader must poll.
    bool Rearm();
    // The path still names the watched file: the folder need not be watched any more.
    void NameUnchanged();

private:
    struct TState;
    explicit TFileWatch(std::unique_ptr<TState> state);
    std::unique_ptr<TState> FState;
};

// True when a file system holds the path on which change notifications can be trusted.
bool IsLocalFileSystem(const QByteArray& path);
