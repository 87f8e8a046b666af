#include "engine/JobRunner.h"

#include "engine/ThreadPriority.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace {

// The workers of every runner. Made on first use and destroyed after main returns, when the
// runners, owned by what main made, are gone. Workers of a cancelled job finish the line
// they are in: threads beyond the cores let the next job start meanwhile.
class TWorkers final : public QThreadPool
{
public:
    TWorkers() { setMaxThreadCount(std::max(4, QThread::idealThreadCount() + 2)); }
};

QThreadPool& Workers()
{
    static TWorkers workers;
    return workers;
}

// A job must not take the cores from the window it works for: workers run below normal
// priority, lowered once per thread.
void LowerWorkerPriority()
{
    thread_local bool lowered = false;
    if (lowered) return;
    lowered = true;
    LowerCurrentThreadPriority(4);
}

} // namespace

// Lets the runner's destructor wait for its parts that have started, and no others: a part
// that starts after it closed touches nothing of the runner or the job.
struct TJobRunner::TGate
{
    std::mutex Mutex;
    std::condition_variable Left;
    int Inside = 0;
    bool Closed = false;

    bool Enter()
    {
        const std::lock_guard lock(Mutex);
        if (Closed) return false;
        ++Inside;
        return true;
    }
    void Leave()
    {
        const std::lock_guard lock(Mutex);
        if (--Inside == 0) Left.notify_all();
    }
    void Close()
    {
        std::unique_lock lock(Mutex);
        Closed = true;
        Left.wait(lock, [this] { return Inside == 0; });
    }
};

TJobRunner::TJobRunner(QObject& owner, int queuePriority)
    : FOwner(owner), FQueuePriority(queuePriority), FGate(std::make_shared<TGate>())
{
}

TJobRunner::~TJobRunner()
{
    if (FJob != nullptr) FJob->Cancelled.store(true, std::memory_order_relaxed);
    FGate->Close();
}

void TJobRunner::Start(std::unique_ptr<TJob> job, int parts, std::function<void(int part)> work)
{
    Cancel();
    job->Id = ++FLastId;
    job->Running.store(parts, std::memory_order_relaxed);
    FJob = std::move(job);
    for (int part = 0; part < parts; ++part)
        Workers().start(
            [gate = FGate, job = FJob.get(), work, part] {
                if (!gate->Enter()) return;
                LowerWorkerPriority();
                work(part);
                job->Running.fetch_sub(1, std::memory_order_release); // the part's last touch of the job
                gate->Leave();
            },
            FQueuePriority);
}

void TJobRunner::Cancel()
{
    if (FJob != nullptr) {
        FJob->Cancelled.store(true, std::memory_order_relaxed);
        FRetired.push_back(std::move(FJob));
    }
    Sweep();
}

void TJobRunner::Sweep()
{
    if (FApplying) return; // the job being applied is read until apply returns
    std::erase_if(FRetired, [](const std::unique_ptr<TJob>& job) {
        return job->Running.load(std::memory_order_acquire) == 0;
    });
}

void TJobRunner::Post(const TJob& job, std::function<void()> apply)
{
    QMetaObject::invokeMethod(
        &FOwner,
        [this, id = job.Id, apply = std::move(apply)] {
            if (FJob == nullptr || FJob->Id != id) return; // stale: a newer job does its work
            FApplying = true;
            apply();
            FApplying = false;
        },
        Qt::QueuedConnection);
}
