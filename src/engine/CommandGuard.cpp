#include "engine/CommandGuard.h"

// Linux only: Windows ends a command with a job object.
#ifndef _WIN32

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace CommandGuard {

namespace {

void Tell(int kind, int value)
{
    const TMessage message{kind, value};
    [[maybe_unused]] const ssize_t written = ::write(StatusFd, &message, sizeof message);
}

long long NowMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// Sends the signal to the guard's children: the shell and whatever of the command was
// orphaned and came here. SIGTERM goes once to each, and not to the shell's group, which
// got its own.
void SignalChildren(int signal, pid_t group, pid_t* termed, int& termedCount, int capacity)
{
    static char text[8192];
    const int fd = ::open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ssize_t size = 0, got;
    while (size < ssize_t(sizeof text) - 1 && (got = ::read(fd, text + size, sizeof text - 1 - size)) > 0)
        size += got;
    ::close(fd);
    pid_t pid = 0;
    for (ssize_t at = 0; at <= size; ++at) {
        if (at < size && text[at] >= '0' && text[at] <= '9') {
            pid = pid * 10 + (text[at] - '0');
            continue;
        }
        if (pid <= 0) continue;
        if (signal == SIGKILL) {
            ::kill(pid, SIGKILL);
        } else if (::getpgid(pid) != group &&
                   std::find(termed, termed + termedCount, pid) == termed + termedCount) {
            ::kill(pid, signal);
            if (termedCount < capacity) termed[termedCount++] = pid;
        }
        pid = 0;
    }
}

} // namespace

[[noreturn]] void Run(char* const* argv, int killAfterMs)
{
    ::setpgid(0, 0);
    sigset_t watched;
    sigemptyset(&watched);
    sigaddset(&watched, SIGCHLD);
    sigaddset(&watched, SIGTERM);
    ::sigprocmask(SIG_SETMASK, &watched, nullptr);
    struct sigaction ignore
    {
    };
    ignore.sa_handler = SIG_IGN;
    for (const int signal : {SIGINT, SIGQUIT, SIGHUP, SIGPIPE})
        ::sigaction(signal, &ignore, nullptr);
    const int signalFd = ::signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);

    int report[2] = {-1, -1}; // closed by exec; carries errno when exec fails
    if (::pipe2(report, O_CLOEXEC) != 0) {
        Tell(Failed, errno);
        ::_exit(0);
    }
    const pid_t guard = ::getpid();
    const pid_t shell = ::_Fork();
    if (shell < 0) {
        Tell(Failed, errno);
        ::_exit(0);
    }
    if (shell == 0) {
        ::setpgid(0, 0);
        // Dies with the guard, should the guard be killed before it could end the command.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
        if (::getppid() != guard) ::_exit(127);
        struct sigaction standard
        {
        };
        standard.sa_handler = SIG_DFL;
        for (const int signal : {SIGINT, SIGQUIT, SIGHUP, SIGPIPE})
            ::sigaction(signal, &standard, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Output and errors into one pipe, as `2>&1`: their lines keep their order.
        ::dup2(OutputFd, 1);
        ::dup2(OutputFd, 2);
        for (const int fd : {ControlFd, StatusFd, OutputFd})
            ::close(fd);
        ::execve(argv[0], argv, environ);
        const int code = errno;
        [[maybe_unused]] const ssize_t written = ::write(report[1], &code, sizeof code);
        ::_exit(127);
    }
    // Also here: whichever runs first, the group exists before anyone signals it.
    ::setpgid(shell, shell);
    ::close(report[1]);
    ::close(OutputFd);
    int code = 0;
    ssize_t got;
    while ((got = ::read(report[0], &code, sizeof code)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (got == ssize_t(sizeof code)) {
        ::waitpid(shell, nullptr, 0);
        Tell(Failed, code);
        ::_exit(0);
    }
    Tell(Started, shell);

    constexpr int TermedCapacity = 256;
    static pid_t termed[TermedCapacity];
    int termedCount = 0;
    bool ending = false, killing = false;
    long long deadline = 0;
    pollfd fds[2] = {{ControlFd, POLLIN, 0}, {signalFd, POLLIN, 0}};
    while (true) {
        bool childrenLeft = true;
        int waitStatus = 0;
        pid_t reaped;
        while ((reaped = ::waitpid(-1, &waitStatus, WNOHANG)) != 0) {
            if (reaped < 0) {
                if (errno == EINTR) continue;
                childrenLeft = false;
                break;
            }
            if (reaped == shell) Tell(ShellEnded, waitStatus);
        }
        if (ending) {
            if (!childrenLeft) ::_exit(0);
            if (!killing && NowMs() >= deadline) killing = true;
            if (killing) ::kill(-shell, SIGKILL); // and what joined the group since
            SignalChildren(killing ? SIGKILL : SIGTERM, shell, termed, termedCount, TermedCapacity);
        }
        int ready;
        while ((ready = ::poll(fds, 2, ending ? 10 : -1)) < 0 && errno == EINTR) {
        }
        bool end = false;
        if (fds[0].revents != 0) {
            fds[0].fd = -1; // ended: nothing more to hear
            end = true;
        }
        if (fds[1].revents != 0) {
            signalfd_siginfo info[8];
            ssize_t size;
            while ((size = ::read(signalFd, info, sizeof info)) > 0)
                for (ssize_t i = 0; i < size / ssize_t(sizeof info[0]); ++i)
                    if (info[i].ssi_signo == SIGTERM) end = true;
        }
        if (end && !ending) {
            ending = true;
            deadline = NowMs() + killAfterMs;
            ::kill(-shell, SIGTERM);
        }
    }
}

} // namespace CommandGuard

#endif
