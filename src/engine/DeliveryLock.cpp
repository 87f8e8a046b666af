#include "engine/DeliveryLock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {
std::atomic<TDeliveryLock*> Instance{nullptr};
}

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
    std::unique_lock lock(Mutex(), std::try_to_lock);
    while (!lock.owns_lock()) {
        if (cancelled()) return lock;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.try_lock();
    }
    return lock;
}
