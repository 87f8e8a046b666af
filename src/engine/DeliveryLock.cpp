#include "engine/DeliveryLock.h"

#include <atomic>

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
