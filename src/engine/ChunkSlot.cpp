/*
 * Passes one chunk at a time from a reader's thread to the event loop of the consumer's context.
 * Post and Deliver both go through Put, which fills the slot and queues a call; that call empties
 * the slot, wakes the reader and only then runs the consumer. The slot's contents and the
 * cancelled flag are read and changed under the state's mutex. Put does not check that the slot is
 * free, so the reader must first see the previous chunk taken, or it would be overwritten.
 */
#include "engine/ChunkSlot.h"

#include "engine/DeliveryLock.h"
#include "support/Errors.h"

#include <QMetaObject>
#include <QObject>

#include <condition_variable>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <sys/eventfd.h>
#include <unistd.h>
#endif

struct TChunkSlot::TState
{
    std::mutex Mutex;
    std::condition_variable Taken;
    bool Cancelled = false;
    bool Pending = false;
    QByteArray Chunk;
    TChunkKind Kind = TChunkKind::Text;
    std::intptr_t Wake = -1;

    // Runs when the last holder lets go, which may be a call still queued after the slot is gone,
    // so a late Signal still finds its handle open.
    ~TState()
    {
        if (Wake == -1) return;
#ifdef _WIN32
        CloseHandle(reinterpret_cast<HANDLE>(Wake));
#else
        ::close(int(Wake));
#endif
    }

    void Signal() const
    {
        if (Wake == -1) return;
#ifdef _WIN32
        SetEvent(reinterpret_cast<HANDLE>(Wake));
#else
        const std::uint64_t one = 1;
        // The result can be ignored: a non-blocking eventfd refuses a write only when its counter
        // is full, and then it is readable already.
        [[maybe_unused]] const ssize_t written = ::write(int(Wake), &one, sizeof one);
#endif
    }

    void Notify()
    {
        Taken.notify_all();
        Signal();
    }
};

TChunkSlot::TChunkSlot(bool wakeHandle) : FState(std::make_shared<TState>())
{
    if (!wakeHandle) return;
#ifdef _WIN32
    // Auto-reset (the first FALSE): a wait that it ends also resets it, so Drain has nothing to do
    // here.
    const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr) throw EOrvelleError(QStringLiteral("Cannot create an event"));
    FState->Wake = reinterpret_cast<std::intptr_t>(event);
#else
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) throw EOrvelleError(QString::fromLocal8Bit(std::strerror(errno)));
    FState->Wake = fd;
#endif
}

TChunkSlot::~TChunkSlot()
{
    Cancel();
}

void TChunkSlot::SetConsumer(TConsumer consumer, QObject* context)
{
    FConsumer = std::move(consumer);
    FContext = context;
}

std::unique_lock<std::mutex> TChunkSlot::Put(QByteArray chunk, TChunkKind kind)
{
    const std::shared_ptr<TState> state = FState;
    std::unique_lock delivery = TDeliveryLock::Acquire([&state] {
        const std::lock_guard lock(state->Mutex);
        return state->Cancelled;
    });
    if (!delivery.owns_lock()) return delivery;
    {
        const std::lock_guard lock(state->Mutex);
        // Cancel may have come since the delivery lock was granted; returning an empty lock
        // releases that one too.
        if (state->Cancelled) return {};
        state->Chunk = std::move(chunk);
        state->Kind = kind;
        state->Pending = true;
    }
    auto take = [state, slot = this] {
        QByteArray taken;
        TChunkKind takenKind = TChunkKind::Text;
        {
            const std::lock_guard lock(state->Mutex);
            if (state->Cancelled || !state->Pending) return;
            taken = std::move(state->Chunk);
            takenKind = state->Kind;
            state->Chunk = QByteArray();
            state->Pending = false;
        }
        state->Notify();
        // Not cancelled means not destroyed: destruction runs on this thread too and cancels
        // first. A copy, in case the consumer ends up destroying the reader.
        const TConsumer consumer = slot->FConsumer;
        consumer(taken, takenKind);
    };
    QObject* const context = FContext.data();
    const bool posted =
        context != nullptr && QMetaObject::invokeMethod(context, std::move(take), Qt::QueuedConnection);
    // No call will come to empty the slot, so it is freed here; otherwise WaitUntilTaken would
    // wait until Cancel.
    if (!posted) {
        const std::lock_guard lock(state->Mutex);
        state->Pending = false;
        state->Chunk = QByteArray();
        return {};
    }
    return delivery;
}

bool TChunkSlot::Post(QByteArray chunk, TChunkKind kind)
{
    // The returned lock is a temporary, so the delivery lock is released as soon as the call is
    // queued.
    return Put(std::move(chunk), kind).owns_lock();
}

bool TChunkSlot::Deliver(QByteArray chunk, TChunkKind kind, std::chrono::microseconds step,
                         const std::function<void()>& meanwhile)
{
    // Named, so that the lock lasts through the wait. Must not run on the context's thread, whose
    // event loop has to take the chunk.
    const std::unique_lock delivery = Put(std::move(chunk), kind);
    return delivery.owns_lock() && WaitUntilTaken(step, meanwhile);
}

bool TChunkSlot::TakenOrCancelled(bool* cancelled) const
{
    const std::lock_guard lock(FState->Mutex);
    *cancelled = FState->Cancelled;
    return !FState->Pending || FState->Cancelled;
}

bool TChunkSlot::WaitUntilTaken(std::chrono::microseconds step, const std::function<void()>& meanwhile)
{
    TState& state = *FState;
    std::unique_lock lock(state.Mutex);
    const auto taken = [&state] { return !state.Pending || state.Cancelled; };
    if (!meanwhile) {
        state.Taken.wait(lock, taken);
        return !state.Cancelled;
    }
    // With a step of 10 ms and a chunk taken after 25 ms, a quick `meanwhile` runs twice.
    while (!state.Taken.wait_for(lock, step, taken)) {
        // Unlocked so that the chunk can be taken, or the slot cancelled, while `meanwhile` runs.
        lock.unlock();
        meanwhile();
        lock.lock();
    }
    return !state.Cancelled;
}

void TChunkSlot::Cancel()
{
    {
        const std::lock_guard lock(FState->Mutex);
        // Set under the mutex, so that a waiter cannot miss it between its check and its sleep.
        // Pending stays as it is, since waits end on either flag.
        FState->Cancelled = true;
        FState->Chunk.clear();
    }
    FState->Notify();
}

std::intptr_t TChunkSlot::WakeHandle() const
{
    return FState->Wake;
}

void TChunkSlot::Wake()
{
    FState->Signal();
}

void TChunkSlot::Drain()
{
#ifndef _WIN32
    if (FState->Wake == -1) return;
    std::uint64_t count = 0;
    // One read resets the counter however many signals came: after three it gets 3 and leaves 0.
    // Drain before checking the slot, or a signal that comes in between is lost.
    [[maybe_unused]] const ssize_t got = ::read(int(FState->Wake), &count, sizeof count);
#endif
}
