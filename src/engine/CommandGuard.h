#pragma once

// The guard of a followed command on Linux (see TChildProcess): the shell's parent and the
// subreaper of what the command leaves behind, in a process group of its own. It reports
// the shell's start and end on its status pipe, and when its control pipe ends (the
// program let the command go, or died) it ends the shell's group and every process that
// came to it, SIGTERM first and SIGKILL after killAfterMs, and exits once none is left.
// SIGTERM sent to the guard itself does the same.
//
// It runs as the program `orvelle-guard KILL_AFTER_MS SHELL -c COMMAND`, so that it holds
// no copy of the program's memory, or, when that cannot be started, in the fork itself.
// Either way it uses only system calls: no allocation, no locks.
namespace CommandGuard {

// Where the guard finds its descriptors.
constexpr int ControlFd = 3, StatusFd = 4, OutputFd = 5;

// What the guard tells the program on its status pipe, each message in one write.
enum TSays : int
{
    Started,
    Failed,
    ShellEnded
};
struct TMessage
{
    int Kind;
    int Value; // the shell's process id, errno, or its wait status
};

// Starts the shell (`argv`, ending with a null) and guards it; never returns.
[[noreturn]] void Run(char* const* argv, int killAfterMs);

} // namespace CommandGuard
