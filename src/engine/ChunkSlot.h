#pragma once

#include <QByteArray>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class QObject;

// What a chunk holds: bytes of the source, or a warning made by the reader (a row of its own).
enum class TChunkKind
{
    Text,
    TextAfterGap, // text that starts a line, after lines that were not read
    Warning
};

// The one-slot hand-over between a reader's thread and its consumer's thread: the reader
// posts a chunk, the consumer's thread takes it, and the reader posts the next one only
// then, so no queue grows behind a slow window and what is written meanwhile gathers into
// the next read. Chunks reach the consumer in order, each once. Cancel (destruction does
// it) drops a pending chunk and ends every wait, so that closing never waits for the
// consumer's thread.
//
// Posting takes TDeliveryLock, in the order readers asked for it; a reader whose slot is
// cancelled meanwhile stops waiting for it.
class TChunkSlot final
{
public:
    using TConsumer = std::function<void(const QByteArray& chunk, TChunkKind kind)>;

    // With `wakeHandle`, the slot also has a descriptor (an event handle on Windows) that
    // turns readable when a chunk was taken, on Cancel and on Wake, for a reader that waits
    // in poll on other descriptors too. Throws EOrvelleError when it cannot be made.
    explicit TChunkSlot(bool wakeHandle = false);
    ~TChunkSlot();
    TChunkSlot(const TChunkSlot&) = delete;
    TChunkSlot& operator=(const TChunkSlot&) = delete;

    // The consumer runs on the thread of `context`, never after Cancel; the reader that owns
    // the slot is destroyed on that thread. Set before the reader's thread starts.
    void SetConsumer(TConsumer consumer, QObject* context);
    bool HasConsumer() const { return bool(FConsumer); }

    // Puts the chunk in the free slot and posts its taking to the consumer's thread, holding
    // TDeliveryLock only until then. False when cancelled or the context is gone: then
    // nothing is pending.
    bool Post(QByteArray chunk, TChunkKind kind);
    // Posts the chunk and waits until it was taken, holding TDeliveryLock all the while;
    // false when cancelled. With `meanwhile`, calls it every `step` while the chunk waits.
    bool Deliver(QByteArray chunk, TChunkKind kind, std::chrono::microseconds step = {},
                 const std::function<void()>& meanwhile = {});
    // Whether the slot is free again: its chunk taken, or the slot cancelled (`cancelled`
    // says which). Does not wait.
    bool TakenOrCancelled(bool* cancelled) const;
    // Waits until the chunk posted was taken; false when cancelled.
    bool WaitUntilTaken(std::chrono::microseconds step = {}, const std::function<void()>& meanwhile = {});
    // Drops a pending chunk and ends every wait; later posts fail. Any thread.
    void Cancel();

    // The wake handle (a descriptor, or a HANDLE on Windows); -1 without one.
    std::intptr_t WakeHandle() const;
    // Makes the wake handle readable, for the reader's other reasons to wake; Drain resets it.
    void Wake();
    void Drain();

private:
    struct TState;

    // The delivery lock, owned when the chunk was posted.
    std::unique_lock<std::mutex> Put(QByteArray chunk, TChunkKind kind);

    // Shared with the posted calls, so that one that runs after the reader is gone finds
    // the slot cancelled rather than a dangling reader.
    std::shared_ptr<TState> FState;
    TConsumer FConsumer;
    QPointer<QObject> FContext;
};
