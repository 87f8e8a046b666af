#include "engine/ChildProcess.h"

#include "engine/PlatformFile.h"
#include "support/CodePage.h"
#include "support/Errors.h"
#include "support/TextFormat.h"
#include "support/Translation.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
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

bool GroupGone(pid_t group)
{
    return ::kill(-group, 0) != 0 && errno == ESRCH;
}

// Groups being ended: SIGTERM was sent, SIGKILL follows at the deadline. One thread for
// all of them, which runs only while there are some (the window never waits for it).
class TReaper final
{
public:
    ~TReaper() { WaitForAll(); }

    void Add(pid_t group)
    {
        {
            const std::lock_guard lock(FMutex);
            FGroups.push_back(
                {group,
                 std::chrono::steady_clock::now() + std::chrono::milliseconds(TChildProcess::KillAfterMs),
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
        FChanged.wait(lock, [this] { return FGroups.empty(); });
        lock.unlock();
        if (FThread.joinable()) FThread.join();
    }

private:
    struct TGroup
    {
        pid_t Id;
        std::chrono::steady_clock::time_point Deadline;
        bool Killed;
    };

    void Run()
    {
        std::unique_lock lock(FMutex);
        while (!FGroups.empty()) {
            const auto now = std::chrono::steady_clock::now();
            for (auto it = FGroups.begin(); it != FGroups.end();) {
                // Members that ended are reaped here: the shell, and (as this process is
                // their subreaper) what it left behind; zombies would keep the group alive.
                while (::waitpid(-it->Id, nullptr, WNOHANG) > 0) {
                }
                if (GroupGone(it->Id)) {
                    it = FGroups.erase(it);
                    continue;
                }
                if (!it->Killed && now >= it->Deadline) {
                    ::kill(-it->Id, SIGKILL);
                    it->Killed = true;
                }
                ++it;
            }
            if (FGroups.empty()) break;
            // Only while a group is ending, which takes at most KillAfterMs.
            FChanged.wait_for(lock, std::chrono::milliseconds(10));
        }
        FRunning = false;
        lock.unlock();
        FChanged.notify_all();
    }

    std::mutex FMutex;
    std::condition_variable FChanged;
    std::vector<TGroup> FGroups;
    bool FRunning = false;
    std::thread FThread;
};

TReaper& Reaper()
{
    static TReaper reaper;
    return reaper;
}

int OpenPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(int(fd), F_SETFD, FD_CLOEXEC);
        return int(fd);
    }
#else
    (void)pid;
#endif
    return -1;
}

#endif

} // namespace

#ifndef _WIN32

TChildProcess::TChildProcess(const QByteArray& ansiCommand, const QByteArray& shell)
{
    // Orphans of a command (a daemon it started) become this process's children, so that
    // ending the group can reap them; otherwise they would be zombies that keep it alive.
    static std::once_flag subreaper;
    std::call_once(subreaper, [] { ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); });
    Reaper(); // constructed before the first group needs it, so it is destroyed after

    // Everything the child needs is made before fork: after it only async-signal-safe calls.
    const QByteArray shellPath = shell.isEmpty() ? QByteArrayLiteral("/bin/sh") : shell;
    const QByteArray dashC = QByteArrayLiteral("-c");
    char* const argv[] = {const_cast<char*>(shellPath.constData()), const_cast<char*>(dashC.constData()),
                          const_cast<char*>(ansiCommand.constData()), nullptr};
    int output[2] = {-1, -1};
    int errors[2] = {-1, -1};
    int report[2] = {-1, -1}; // closed by exec; carries errno when exec fails
    const auto cleanUp = [&] {
        for (int* fds : {output, errors, report}) {
            CloseFd(fds[0]);
            CloseFd(fds[1]);
        }
    };
    if (::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(errors, O_CLOEXEC) != 0 ||
        ::pipe2(report, O_CLOEXEC) != 0) {
        const int code = errno;
        cleanUp();
        ThrowStartError(ansiCommand, SystemErrorText(code));
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int code = errno;
        cleanUp();
        ThrowStartError(ansiCommand, SystemErrorText(code));
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction standard
        {
        };
        standard.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &standard, nullptr);
        const int input = ::open("/dev/null", O_RDONLY);
        if (input >= 0 && input != 0) ::dup2(input, 0);
        ::dup2(output[1], 1);
        ::dup2(errors[1], 2);
        ::execve(argv[0], argv, environ);
        const int code = errno;
        [[maybe_unused]] const ssize_t written = ::write(report[1], &code, sizeof code);
        ::_exit(127);
    }
    // Also here: whichever runs first, the group exists before anyone signals it.
    ::setpgid(pid, pid);
    CloseFd(output[1]);
    CloseFd(errors[1]);
    CloseFd(report[1]);
    int code = 0;
    ssize_t got;
    while ((got = ::read(report[0], &code, sizeof code)) < 0 && errno == EINTR) {
    }
    CloseFd(report[0]);
    if (got == ssize_t(sizeof code)) {
        ::waitpid(pid, nullptr, 0);
        cleanUp();
        ThrowStartError(ansiCommand, SystemErrorText(code));
    }
    FGroup = pid;
    FOutput = output[0];
    FErrors = errors[0];
    FExitFd = OpenPidFd(pid);
}

TChildProcess::~TChildProcess()
{
    EndGroup();
    int output = int(FOutput), errors = int(FErrors);
    CloseFd(output);
    CloseFd(errors);
}

std::optional<TChildProcess::TStatus> TChildProcess::TryWait()
{
    if (FStatus || FEnded || FGroup == 0) return FStatus;
    int status = 0;
    pid_t got;
    while ((got = ::waitpid(pid_t(FGroup), &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (got == pid_t(FGroup)) {
        if (WIFSIGNALED(status))
            FStatus = TStatus{true, WTERMSIG(status)};
        else
            FStatus = TStatus{false, WEXITSTATUS(status)};
    } else if (got < 0) {
        FStatus = TStatus{}; // not ours to wait for any more: counts as ended
    }
    return FStatus;
}

void TChildProcess::EndGroup()
{
    if (FEnded || FGroup == 0) return;
    FEnded = true;
    CloseFd(FExitFd);
    ::kill(-pid_t(FGroup), SIGTERM);
    Reaper().Add(pid_t(FGroup));
}

void TChildProcess::WaitForReaper()
{
    Reaper().WaitForAll();
}

#else

// A stand-in: the command runs in a job object that is closed with it, which ends it and
// whatever it started.
TChildProcess::TChildProcess(const QByteArray& ansiCommand, const QByteArray& shell)
{
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0) || !CreatePipe(&errRead, &errWrite, &inherit, 0))
        ThrowStartError(ansiCommand, SystemErrorText(GetLastError()));
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    const QString shellPath = shell.isEmpty() ? QStringLiteral("cmd.exe") : CodePage::FromAnsi(shell);
    std::wstring line = (shellPath + QStringLiteral(" /c ") + CodePage::FromAnsi(ansiCommand)).toStdWString();
    PROCESS_INFORMATION info{};
    const BOOL started =
        CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW | CREATE_SUSPENDED,
                       nullptr, nullptr, &startup, &info);
    const DWORD code = GetLastError();
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
    if (!started) {
        CloseHandle(outRead);
        CloseHandle(errRead);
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
    FErrors = reinterpret_cast<std::intptr_t>(errRead);
}

TChildProcess::~TChildProcess()
{
    EndGroup();
    if (FOutput != -1) CloseHandle(reinterpret_cast<HANDLE>(FOutput));
    if (FErrors != -1) CloseHandle(reinterpret_cast<HANDLE>(FErrors));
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
    if (FEnded) return;
    FEnded = true;
    if (FJob != nullptr) {
        TerminateJobObject(FJob, 1);
        CloseHandle(FJob);
        FJob = nullptr;
    }
}

void TChildProcess::WaitForReaper() {}

#endif

std::intptr_t TChildProcess::TakeOutput()
{
    return std::exchange(FOutput, -1);
}

std::intptr_t TChildProcess::TakeErrors()
{
    return std::exchange(FErrors, -1);
}

QString CommandEndedText(const TChildProcess::TStatus& status)
{
    return status.Signalled
               ? FormatText(TranslateText(QStringLiteral("WARNING: The command ended by signal %d.")),
                            status.Value)
               : FormatText(TranslateText(QStringLiteral("WARNING: The command ended with exit status %d.")),
                            status.Value);
}
