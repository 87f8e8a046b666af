#include "engine/DeliveryLock.h"

#include <atomic>

namespace {
std::atomic<DeliveryLock*> Instance{nullptr};
}

DeliveryLock::DeliveryLock()
{
    Instance.store(this);
}

DeliveryLock::~DeliveryLock()
{
    DeliveryLock* self = this;
    Instance.compare_exchange_strong(self, nullptr);
}

std::mutex& DeliveryLock::Mutex()
{
    if (DeliveryLock* lock = Instance.load()) return lock->FMutex;
    static std::mutex fallback;
    return fallback;
}
