#include "engine/ChildProcess.h"

#include "engine/CommandGuard.h"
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
#include <fcntl.h>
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

// The guard's own program, beside the executable; empty when there is none.
const QByteArray& GuardProgram()
{
    static const QByteArray path = [] {
        char exe[4096];
        const ssize_t size = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (size <= 0) return QByteArray();
        QByteArray guard(exe, size);
        guard.truncate(guard.lastIndexOf('/') + 1);
        guard += "orvelle-guard";
        return ::access(guard.constData(), X_OK) == 0 ? guard : QByteArray();
    }();
    return path;
}

// From here on the code runs in the fork, a copy of a multithreaded program: system calls
// only, no allocation, no locks.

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
        ::dup2(copies[i], CommandGuard::ControlFd + i);
    if (::close_range(CommandGuard::OutputFd + 1, ~0U, 0) != 0)
        for (int fd = CommandGuard::OutputFd + 1; fd < 65536; ++fd)
            ::close(fd);
    // The program's standard output may be a pipe someone waits on to end.
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd)
        ::dup2(null, fd);
    if (null > 2) ::close(null);
}

// The guard's descriptors to their places, then its own program, which holds no copy of
// this one's memory (pages this one writes later would be copied for it); the guard runs
// in the fork itself when that cannot be started. `argv`: the guard's program (or null),
// KillAfterMs, and the shell's command line.
[[noreturn]] void StartGuard(int control, int status, int output, char* const* argv)
{
    KeepOnly(control, status, output);
    if (argv[0] != nullptr) ::execve(argv[0], argv, environ);
    CommandGuard::Run(argv + 2, TChildProcess::KillAfterMs);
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
    const QByteArray& guardProgram = GuardProgram();
    const QByteArray killAfter = QByteArray::number(KillAfterMs);
    const QByteArray shellPath = shell.isEmpty() ? QByteArrayLiteral("/bin/sh") : shell;
    const QByteArray dashC = QByteArrayLiteral("-c");
    char* const argv[] = {guardProgram.isEmpty() ? nullptr : const_cast<char*>(guardProgram.constData()),
                          const_cast<char*>(killAfter.constData()),
                          const_cast<char*>(shellPath.constData()),
                          const_cast<char*>(dashC.constData()),
                          const_cast<char*>(ansiCommand.constData()),
                          nullptr};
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
    if (guard == 0) StartGuard(control[0], status[1], output[1], argv);
    CloseFd(output[1]);
    CloseFd(control[0]);
    CloseFd(status[1]);
    CommandGuard::TMessage message{};
    ssize_t got;
    while ((got = ::read(status[0], &message, sizeof message)) < 0 && errno == EINTR) {
    }
    if (got != ssize_t(sizeof message) || message.Kind != CommandGuard::Started) {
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
    if (FStatus || FExitFd < 0) return FStatus;
    CommandGuard::TMessage message{};
    ssize_t got;
    while ((got = ::read(FExitFd, &message, sizeof message)) < 0 && errno == EINTR) {
    }
    if (got == ssize_t(sizeof message) && message.Kind == CommandGuard::ShellEnded) {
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
