#include "engine/ChildProcess.h"

#include "engine/PlatformFile.h"
#include "support/CodePage.h"
#include "support/Errors.h"
#include "support/TextFormat.h"
#include "support/Translation.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

[[noreturn]] void ThrowStartError(const QByteArray& ansiCommand, const QString& systemText)
{
    throw EOrvelleError(FormatText(TranslateText(QStringLiteral("Cannot start the command \"%s\". %s")),
                                   CodePage::FromAnsi(ansiCommand), systemText));
}

// The commands still running, for EndAll. Never destroyed: a reader thread may still let
// its command go while exit() runs the static destructors.
struct TLiveChildren
{
    std::mutex Mutex;
    std::vector<TChildProcess*> List;
};

TLiveChildren& Live()
{
    static auto* live = new TLiveChildren;
    return *live;
}

#ifndef _WIN32

QString SystemErrorText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

void CloseFd(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Guards being ended: each ends its command and then itself; this reaps them. One thread
// for all of them, which runs only while there are some (the window never waits for it).
class TReaper final
{
public:
    ~TReaper() { WaitForAll(); }

    void Add(pid_t guard, pid_t group)
    {
        {
            const std::lock_guard lock(FMutex);
            // A guard takes KillAfterMs and a little; one stuck past that is ended from here.
            FGuards.push_back(
                {guard, group,
                 std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * TChildProcess::KillAfterMs),
                 false});
            if (!FRunning) {
                if (FThread.joinable()) FThread.join();
                FRunning = true;
                FThread = std::thread([this] { Run(); });
            }
        }
        FChanged.notify_all();
    }

    void WaitForAll()
    {
        std::unique_lock lock(FMutex);
        FChanged.wait(lock, [this] { return FGuards.empty(); });
        lock.unlock();
        if (FThread.joinable()) FThread.join();
    }

private:
    struct TGuard
    {
        pid_t Id;
        pid_t Group;
        std::chrono::steady_clock::time_point Deadline;
        bool Killed;
    };

    void Run()
    {
        std::unique_lock lock(FMutex);
        while (!FGuards.empty()) {
            const auto now = std::chrono::steady_clock::now();
            for (auto it = FGuards.begin(); it != FGuards.end();) {
                const pid_t got = ::waitpid(it->Id, nullptr, WNOHANG);
                if (got == it->Id || (got < 0 && errno == ECHILD)) {
                    it = FGuards.erase(it);
                    continue;
                }
                if (!it->Killed && now >= it->Deadline) {
                    ::kill(-it->Group, SIGKILL);
                    ::kill(it->Id, SIGKILL);
                    it->Killed = true;
                }
                ++it;
            }
            if (FGuards.empty()) break;
            // Only while a command is ending, which takes at most KillAfterMs.
            FChanged.wait_for(lock, std::chrono::milliseconds(10));
        }
        FRunning = false;
        lock.unlock();
        FChanged.notify_all();
    }

    std::mutex FMutex;
    std::condition_variable FChanged;
    std::vector<TGuard> FGuards;
    bool FRunning = false;
    std::thread FThread;
};

TReaper& Reaper()
{
    static TReaper reaper;
    return reaper;
}

// What the guard tells the program on its status pipe, each message in one write.
enum TGuardSays : int
{
    GuardStarted,
    GuardFailed,
    GuardShellEnded
};
struct TGuardMessage
{
    int Kind;
    int Value; // the shell's process id, errno, or its wait status
};

// Where the guard keeps its descriptors.
constexpr int GuardControlFd = 3, GuardStatusFd = 4, GuardOutputFd = 5;

// From here to the end of RunGuard the code runs in the forked guard, a copy of a
// multithreaded program: system calls only, no allocation, no locks.

void Tell(int kind, int value)
{
    const TGuardMessage message{kind, value};
    [[maybe_unused]] const ssize_t written = ::write(GuardStatusFd, &message, sizeof message);
}

long long NowMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// Moves the guard's three descriptors to their places and closes everything else it
// inherited: another command's pipe held open here would never end.
void KeepOnly(int control, int status, int output)
{
    const int kept[3] = {control, status, output};
    const int above = std::max({control, status, output}) + 1; // at least 6: none of the places
    int copies[3];
    for (int i = 0; i < 3; ++i)
        copies[i] = ::fcntl(kept[i], F_DUPFD, above);
    for (int i = 0; i < 3; ++i)
        ::dup2(copies[i], GuardControlFd + i);
    if (::close_range(GuardOutputFd + 1, ~0U, 0) != 0)
        for (int fd = GuardOutputFd + 1; fd < 65536; ++fd)
            ::close(fd);
    // The program's standard output may be a pipe someone waits on to end.
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd)
        ::dup2(null, fd);
    if (null > 2) ::close(null);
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

// The guard: the shell's parent and the subreaper of what the command leaves behind, in a
// process group of its own. It reports the shell's start and end, and when its control pipe
// ends (the program let the command go, or died) it ends the shell's group and every
// process that came to it, SIGTERM first and SIGKILL after KillAfterMs, and exits once none
// is left. SIGTERM sent to the guard itself does the same.
[[noreturn]] void RunGuard(int control, int status, int output, char* const* argv)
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
    KeepOnly(control, status, output);
    const int signalFd = ::signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);

    int report[2] = {-1, -1}; // closed by exec; carries errno when exec fails
    if (::pipe2(report, O_CLOEXEC) != 0) {
        Tell(GuardFailed, errno);
        ::_exit(0);
    }
    const pid_t guard = ::getpid();
    const pid_t shell = ::_Fork();
    if (shell < 0) {
        Tell(GuardFailed, errno);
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
        ::dup2(GuardOutputFd, 1);
        ::dup2(GuardOutputFd, 2);
        for (const int fd : {GuardControlFd, GuardStatusFd, GuardOutputFd})
            ::close(fd);
        ::execve(argv[0], argv, environ);
        const int code = errno;
        [[maybe_unused]] const ssize_t written = ::write(report[1], &code, sizeof code);
        ::_exit(127);
    }
    // Also here: whichever runs first, the group exists before anyone signals it.
    ::setpgid(shell, shell);
    ::close(report[1]);
    ::close(GuardOutputFd);
    int code = 0;
    ssize_t got;
    while ((got = ::read(report[0], &code, sizeof code)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (got == ssize_t(sizeof code)) {
        ::waitpid(shell, nullptr, 0);
        Tell(GuardFailed, code);
        ::_exit(0);
    }
    Tell(GuardStarted, shell);

    constexpr int TermedCapacity = 256;
    static pid_t termed[TermedCapacity];
    int termedCount = 0;
    bool ending = false, killing = false;
    long long deadline = 0;
    pollfd fds[2] = {{GuardControlFd, POLLIN, 0}, {signalFd, POLLIN, 0}};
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
            if (reaped == shell) Tell(GuardShellEnded, waitStatus);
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
            deadline = NowMs() + TChildProcess::KillAfterMs;
            ::kill(-shell, SIGTERM);
        }
    }
}

#endif

void EndAllAtExit()
{
    TChildProcess::EndAll();
}

// The reaper is made before the exit hook is registered, so exit() ends the commands
// first and then waits for them.
void SetUpOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
#ifndef _WIN32
        Reaper();
#endif
        Live();
        std::atexit(EndAllAtExit);
    });
}

} // namespace

#ifndef _WIN32

TChildProcess::TChildProcess(const QByteArray& ansiCommand, const QByteArray& shell)
{
    SetUpOnce();
    // Everything the guard needs is made before fork: after it only system calls.
    const QByteArray shellPath = shell.isEmpty() ? QByteArrayLiteral("/bin/sh") : shell;
    const QByteArray dashC = QByteArrayLiteral("-c");
    char* const argv[] = {const_cast<char*>(shellPath.constData()), const_cast<char*>(dashC.constData()),
                          const_cast<char*>(ansiCommand.constData()), nullptr};
    int output[2] = {-1, -1};
    int control[2] = {-1, -1};
    int status[2] = {-1, -1};
    const auto cleanUp = [&] {
        for (int* fds : {output, control, status}) {
            CloseFd(fds[0]);
            CloseFd(fds[1]);
        }
    };
    if (::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(control, O_CLOEXEC) != 0 ||
        ::pipe2(status, O_CLOEXEC) != 0) {
        const int code = errno;
        cleanUp();
        ThrowStartError(ansiCommand, SystemErrorText(code));
    }
    const pid_t guard = ::fork();
    if (guard < 0) {
        const int code = errno;
        cleanUp();
        ThrowStartError(ansiCommand, SystemErrorText(code));
    }
    if (guard == 0) RunGuard(control[0], status[1], output[1], argv);
    CloseFd(output[1]);
    CloseFd(control[0]);
    CloseFd(status[1]);
    TGuardMessage message{};
    ssize_t got;
    while ((got = ::read(status[0], &message, sizeof message)) < 0 && errno == EINTR) {
    }
    if (got != ssize_t(sizeof message) || message.Kind != GuardStarted) {
        cleanUp();
        ::waitpid(guard, nullptr, 0);
        ThrowStartError(ansiCommand,
                        SystemErrorText(got == ssize_t(sizeof message) ? message.Value : ECHILD));
    }
    ::fcntl(status[0], F_SETFL, ::fcntl(status[0], F_GETFL) | O_NONBLOCK);
    FGuard = guard;
    FGroup = message.Value;
    FControl = control[1];
    FExitFd = status[0];
    FOutput = output[0];
    const std::lock_guard lock(Live().Mutex);
    Live().List.push_back(this);
}

TChildProcess::~TChildProcess()
{
    {
        const std::lock_guard lock(Live().Mutex);
        std::erase(Live().List, this);
    }
    EndGroup();
    int output = int(FOutput);
    CloseFd(output);
    CloseFd(FExitFd);
}

std::optional<TChildProcess::TStatus> TChildProcess::TryWait()
{
    if (FStatus || FEnded.load() || FExitFd < 0) return FStatus;
    TGuardMessage message{};
    ssize_t got;
    while ((got = ::read(FExitFd, &message, sizeof message)) < 0 && errno == EINTR) {
    }
    if (got == ssize_t(sizeof message) && message.Kind == GuardShellEnded) {
        const int status = message.Value;
        if (WIFSIGNALED(status))
            FStatus = TStatus{true, WTERMSIG(status)};
        else
            FStatus = TStatus{false, WEXITSTATUS(status)};
    } else if (got >= 0 || errno != EAGAIN) {
        FStatus = TStatus{}; // the guard is gone: counts as ended
    }
    return FStatus;
}

void TChildProcess::EndGroup()
{
    if (FGuard == 0 || FEnded.exchange(true)) return;
    CloseFd(FControl); // the guard ends the command
    Reaper().Add(pid_t(FGuard), pid_t(FGroup));
}

void TChildProcess::WaitForReaper()
{
    Reaper().WaitForAll();
}

#else

// The command runs in a job object that kills it and whatever it started when its last
// handle closes: when the object ends it, and when the program dies.
TChildProcess::TChildProcess(const QByteArray& ansiCommand, const QByteArray& shell)
{
    SetUpOnce();
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0))
        ThrowStartError(ansiCommand, SystemErrorText(GetLastError()));
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    // Output and errors into one pipe, as `2>&1`: their lines keep their order.
    startup.hStdOutput = outWrite;
    startup.hStdError = outWrite;
    const QString shellPath = shell.isEmpty() ? QStringLiteral("cmd.exe") : CodePage::FromAnsi(shell);
    std::wstring line = (shellPath + QStringLiteral(" /c ") + CodePage::FromAnsi(ansiCommand)).toStdWString();
    PROCESS_INFORMATION info{};
    const BOOL started =
        CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW | CREATE_SUSPENDED,
                       nullptr, nullptr, &startup, &info);
    const DWORD code = GetLastError();
    CloseHandle(outWrite);
    if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
    if (!started) {
        CloseHandle(outRead);
        ThrowStartError(ansiCommand, SystemErrorText(code));
    }
    FJob = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(FJob, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    AssignProcessToJobObject(FJob, info.hProcess);
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    FProcess = info.hProcess;
    FOutput = reinterpret_cast<std::intptr_t>(outRead);
    const std::lock_guard lock(Live().Mutex);
    Live().List.push_back(this);
}

TChildProcess::~TChildProcess()
{
    {
        const std::lock_guard lock(Live().Mutex);
        std::erase(Live().List, this);
    }
    EndGroup();
    if (FOutput != -1) CloseHandle(reinterpret_cast<HANDLE>(FOutput));
    if (FProcess != nullptr) CloseHandle(FProcess);
}

std::optional<TChildProcess::TStatus> TChildProcess::TryWait()
{
    if (FStatus || FProcess == nullptr) return FStatus;
    DWORD code = 0;
    if (WaitForSingleObject(FProcess, 0) == WAIT_OBJECT_0 && GetExitCodeProcess(FProcess, &code))
        FStatus = TStatus{false, int(code)};
    return FStatus;
}

void TChildProcess::EndGroup()
{
    if (FEnded.exchange(true)) return;
    if (FJob != nullptr) {
        TerminateJobObject(FJob, 1);
        CloseHandle(FJob);
        FJob = nullptr;
    }
}

void TChildProcess::WaitForReaper() {}

#endif

void TChildProcess::EndAll()
{
    const std::lock_guard lock(Live().Mutex);
    for (TChildProcess* child : Live().List)
        child->EndGroup();
}

std::intptr_t TChildProcess::TakeOutput()
{
    return std::exchange(FOutput, -1);
}

QString CommandEndedText(const TChildProcess::TStatus& status)
{
    return status.Signalled
               ? FormatText(TranslateText(QStringLiteral("WARNING: The command ended by signal %d.")),
                            status.Value)
               : FormatText(TranslateText(QStringLiteral("WARNING: The command ended with exit status %d.")),
                            status.Value);
}
