#pragma once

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

private:
    std::mutex FMutex;
};
