/*
 * Raises the calling thread's nice value, or on Windows sets a fixed level; a failure is not
 * reported.
 */
#include "engine/ThreadPriority.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <algorithm>
#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

void LowerCurrentThreadPriority([[maybe_unused]] int niceSteps)
{
#ifdef _WIN32
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#else
    const auto tid = id_t(::syscall(SYS_gettid));
    // -1 is also a valid nice value, so only errno tells a failed getpriority.
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, tid);
    if (errno == 0) ::setpriority(PRIO_PROCESS, tid, std::min(current + niceSteps, 19));
#endif
}
