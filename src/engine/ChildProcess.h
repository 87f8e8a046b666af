#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// A command line run by the user's shell (`/bin/sh -c` on Linux, `cmd.exe /c` on Windows)
// with its standard input closed and its standard output and error each into a pipe of
// its own. On Linux it runs in a process group of its own, so that ending the group ends
// whatever the command started too. The object owns the process until EndGroup hands it
// to the reaper; destruction does that when it was not done.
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

    // The read ends of the two pipes (descriptors on Linux, handles on Windows); the caller
    // owns what it takes. -1 once taken.
    std::intptr_t TakeOutput();
    std::intptr_t TakeErrors();
    // Readable once the shell has ended (a pidfd on Linux); -1 when the system has none,
    // and then TryWait must be asked now and then.
    int ExitDescriptor() const { return FExitFd; }
    // The shell's status once it has ended (collected once); nothing while it runs.
    std::optional<TStatus> TryWait();
    // The process group's id (the shell's process id); 0 elsewhere than on Linux.
    std::int64_t GroupId() const { return FGroup; }
    // Ends the group without waiting: SIGTERM now, SIGKILL after KillAfterMs if any of it
    // is left, reaped by a thread of its own. Called at most once; the object is spent then.
    void EndGroup();

    // Waits until every group handed to the reaper is gone (each at most KillAfterMs and a
    // little). The program calls it before it ends, so that no child outlives it.
    static void WaitForReaper();

private:
    std::int64_t FGroup = 0;
    int FExitFd = -1;
    std::intptr_t FOutput = -1;
    std::intptr_t FErrors = -1;
    bool FEnded = false;
    std::optional<TStatus> FStatus;
#ifdef _WIN32
    void* FProcess = nullptr;
    void* FJob = nullptr;
#endif
};

// The warning row for a command that ended by itself.
QString CommandEndedText(const TChildProcess::TStatus& status);
