#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

// A sleep that another thread can cut short, costing one system call per sleep where the
// platform allows (the reader sleeps a hundred times a second for as long as a file is
// followed, so its idle cost is mostly this).
class TWakeableSleep final
{
public:
    TWakeableSleep();
    ~TWakeableSleep();
    TWakeableSleep(const TWakeableSleep&) = delete;
    TWakeableSleep& operator=(const TWakeableSleep&) = delete;

    // Returns after `milliseconds` or as soon as Wake was called (now or earlier); true then.
    bool Sleep(std::int64_t milliseconds);
    // Sleeps as Sleep does, or until `fd` (a descriptor on Linux) can be read; true then.
    // Elsewhere it only sleeps. Finer than a millisecond: the end of a burst is told by a
    // quiet spell shorter than that.
    bool SleepUntilReadable(std::chrono::microseconds time, int fd);
    // Ends the current sleep and every later one at once.
    void Wake();

private:
    struct TState;
    std::unique_ptr<TState> FState;
};
