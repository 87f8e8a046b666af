#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <optional>

// A command line run by the user's shell (`/bin/sh -c` on Linux, `cmd.exe /c` on Windows)
// with its standard input closed and its standard output and error into one pipe, as `2>&1`
// does, so that its lines keep the order they were written in.
//
// Nothing it starts outlives the program, however the program ends. On Linux the shell runs
// in a process group of its own under a small guard process, which is its parent and the
// subreaper of everything the command leaves behind (a daemon it started, a grandchild in a
// session of its own). The guard ends all of it when the program closes its end of the
// guard's control pipe: when the object is done with the command, or when the program dies,
// by a signal or a crash, since the kernel closes the pipe then. The shell dies with the
// guard (PR_SET_PDEATHSIG). On Windows the command runs in a job object that is killed when
// its last handle closes, which the program's death does too.
//
// The object owns the process until EndGroup hands it to the reaper; destruction does that
// when it was not done.
class TChildProcess final
{
public:
    // How the shell ended: by an exit status or by a signal.
    struct TStatus
    {
        bool Signalled = false;
        int Value = 0;
    };

    // How long a group may take to end after SIGTERM before it gets SIGKILL.
    static constexpr int KillAfterMs = 2000;

    // Starts the command; throws EOrvelleError ("Cannot start the command \"...\". <the
    // system's reason>") when the shell itself cannot be started. A command the shell does
    // not find starts fine and ends with status 127. `shell` replaces the platform's shell
    // (tests start a shell that does not exist).
    explicit TChildProcess(const QByteArray& ansiCommand, const QByteArray& shell = {});
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // The read end of the pipe of its output and errors (a descriptor on Linux, a handle on
    // Windows); the caller owns what it takes. -1 once taken.
    std::intptr_t TakeOutput();
    // Readable once the shell has ended; -1 when there is none, and then TryWait must be
    // asked now and then.
    int ExitDescriptor() const { return FExitFd; }
    // The shell's status once it has ended (collected once); nothing while it runs.
    std::optional<TStatus> TryWait();
    // The process group's id (the shell's process id); 0 elsewhere than on Linux.
    std::int64_t GroupId() const { return FGroup; }
    // Ends the group and what the command left elsewhere without waiting: SIGTERM now,
    // SIGKILL after KillAfterMs if any of it is left. May be called from any thread, more
    // than once; the object is spent then.
    void EndGroup();

    // Ends every command still running. Runs by itself when the program calls exit() (Qt
    // does when the display connection breaks) before the reaper is waited for.
    static void EndAll();
    // Waits until every command handed to the reaper is gone (each at most KillAfterMs and
    // a little). The program calls it before it ends, so that no child outlives it.
    static void WaitForReaper();

private:
    std::int64_t FGroup = 0;
    int FExitFd = -1;
    std::intptr_t FOutput = -1;
    std::atomic<bool> FEnded{false};
    std::optional<TStatus> FStatus;
#ifdef _WIN32
    void* FProcess = nullptr;
    void* FJob = nullptr;
#else
    std::int64_t FGuard = 0;
    int FControl = -1; // closing it tells the guard to end the command
#endif
};

// The warning row for a command that ended by itself.
QString CommandEndedText(const TChildProcess::TStatus& status);
