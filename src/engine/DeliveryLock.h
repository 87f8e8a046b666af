#pragma once

#include <functional>
#include <mutex>

// The one lock that every reader holds while it hands a chunk over. main() creates it
// before anything else and it is destroyed last; tests create their own.
class TDeliveryLock final
{
public:
    TDeliveryLock();
    ~TDeliveryLock();
    TDeliveryLock(const TDeliveryLock&) = delete;
    TDeliveryLock& operator=(const TDeliveryLock&) = delete;

    // The lock of the living instance, or a fallback when none was created.
    static std::mutex& Mutex();
    // Takes the lock, unless `cancelled` says true first: with several readers one may hold
    // it while the consumer's thread ends another, which must not wait on it for ever.
    // The returned lock owns the mutex only when it was taken.
    static std::unique_lock<std::mutex> Acquire(const std::function<bool()>& cancelled);

private:
    std::mutex FMutex;
};
