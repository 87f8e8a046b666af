/*
 * Implements one latch in three ways: an eventfd on Linux, an event object on Windows, a flag with
 * a condition variable elsewhere. Wake sets it and nothing resets it, so a Wake that comes before
 * a sleep is not lost.
 */
#include "engine/WakeableSleep.h"

#if defined(__linux__)
#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>
#elif defined(_WIN32)
#include <windows.h>
#else
#include <chrono>
#include <condition_variable>
#include <mutex>
#endif

#if defined(__linux__)

struct TWakeableSleep::TState
{
    // Negative when the system gives no descriptor; each method checks for that.
    int Event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ~TState()
    {
        if (Event >= 0) ::close(Event);
    }
};

bool TWakeableSleep::Sleep(std::int64_t milliseconds)
{
    if (FState->Event < 0) {
        ::usleep(useconds_t(milliseconds * 1000)); // no eventfd: waking is then up to one interval late
        return false;
    }
    // The event is never read, so once woken every later poll returns at once.
    pollfd fd{FState->Event, POLLIN, 0};
    int ready = 0;
    // A signal restarts the wait with the full interval, so it may last longer than asked.
    while ((ready = ::poll(&fd, 1, int(milliseconds))) < 0 && errno == EINTR) {
    }
    return ready > 0;
}

bool TWakeableSleep::SleepUntilReadable(std::chrono::microseconds time, int fd)
{
    pollfd fds[2] = {{fd, POLLIN, 0}, {FState->Event, POLLIN, 0}};
    // Without an event only `fd` is watched, and Wake cannot cut the wait short.
    const nfds_t count = FState->Event >= 0 ? 2 : 1;
    const std::int64_t us = std::max<std::int64_t>(time.count(), 0);
    // 1,500,250 us become 1 s and 500,250,000 ns.
    const timespec timeout{time_t(us / 1'000'000), long(us % 1'000'000) * 1000};
    int ready = 0;
    while ((ready = ::ppoll(fds, count, &timeout, nullptr)) < 0 && errno == EINTR) {
    }
    // Wake wins: when both are ready the result is false, so the caller does not take it for data.
    return ready > 0 && (fds[0].revents & POLLIN) && !(count == 2 && (fds[1].revents & POLLIN));
}

void TWakeableSleep::Wake()
{
    if (FState->Event >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(FState->Event, &one, sizeof one);
    }
}

#elif defined(_WIN32)

struct TWakeableSleep::TState
{
    // Manual reset (TRUE): a finished wait leaves the event signalled for later sleeps.
    HANDLE Event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~TState() { CloseHandle(Event); }
};

bool TWakeableSleep::Sleep(std::int64_t milliseconds)
{
    return WaitForSingleObject(FState->Event, DWORD(milliseconds)) == WAIT_OBJECT_0;
}

bool TWakeableSleep::SleepUntilReadable(std::chrono::microseconds time, int)
{
    // Rounded up, so that 300 us sleep 1 ms instead of not at all.
    Sleep(std::chrono::ceil<std::chrono::milliseconds>(time).count());
    return false;
}

void TWakeableSleep::Wake()
{
    SetEvent(FState->Event);
}

#else

struct TWakeableSleep::TState
{
    std::mutex Mutex;
    std::condition_variable Condition;
    bool Woken = false;
};

bool TWakeableSleep::Sleep(std::int64_t milliseconds)
{
    std::unique_lock lock(FState->Mutex);
    // The predicate is tested before waiting as well, which catches an earlier Wake, and again
    // after a spurious wakeup.
    return FState->Condition.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                      [this] { return FState->Woken; });
}

bool TWakeableSleep::SleepUntilReadable(std::chrono::microseconds time, int)
{
    Sleep(std::chrono::ceil<std::chrono::milliseconds>(time).count());
    return false;
}

void TWakeableSleep::Wake()
{
    {
        // Without the lock the flag could change between a sleeper's test and its wait, and the
        // notification would be missed.
        const std::lock_guard lock(FState->Mutex);
        FState->Woken = true;
    }
    FState->Condition.notify_all();
}

#endif

TWakeableSleep::TWakeableSleep() : FState(std::make_unique<TState>()) {}

// Defined here, where TState is complete, as unique_ptr needs to delete it.
TWakeableSleep::~TWakeableSleep() = default;
