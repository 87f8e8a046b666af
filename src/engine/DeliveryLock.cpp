#include "engine/DeliveryLock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <set>
#include <thread>

namespace {

std::atomic<TDeliveryLock*> Instance{nullptr};

// Readers take the lock in the order they asked for it. A reader that hands chunks over back
// to back would otherwise take it again before the others wake, and their rows would wait
// (and reach a merged view out of order) for as long as it keeps reading.
struct TQueue
{
    std::mutex Mutex;
    std::condition_variable Turn;
    std::uint64_t Next = 0;    // the next ticket given
    std::uint64_t Serving = 0; // the ticket whose reader may take the lock now
    std::set<std::uint64_t> Abandoned;

    void Advance()
    {
        ++Serving;
        while (Abandoned.erase(Serving) > 0)
            ++Serving;
        Turn.notify_all();
    }
};

TQueue& Queue()
{
    static TQueue queue;
    return queue;
}

} // namespace

TDeliveryLock::TDeliveryLock()
{
    Instance.store(this);
}

TDeliveryLock::~TDeliveryLock()
{
    TDeliveryLock* self = this;
    Instance.compare_exchange_strong(self, nullptr);
}

std::mutex& TDeliveryLock::Mutex()
{
    if (TDeliveryLock* lock = Instance.load()) return lock->FMutex;
    static std::mutex fallback;
    return fallback;
}

std::unique_lock<std::mutex> TDeliveryLock::Acquire(const std::function<bool()>& cancelled)
{
    TQueue& queue = Queue();
    std::unique_lock turn(queue.Mutex);
    const std::uint64_t ticket = queue.Next++;
    while (queue.Serving != ticket) {
        if (cancelled()) {
            queue.Abandoned.insert(ticket);
            return {};
        }
        queue.Turn.wait_for(turn, std::chrono::milliseconds(1));
    }
    turn.unlock();
    // First in line: the lock is free once the reader before has handed its chunk over.
    std::unique_lock lock(Mutex(), std::try_to_lock);
    while (!lock.owns_lock() && !cancelled()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.try_lock();
    }
    turn.lock();
    queue.Advance();
    return lock;
}
