#include "engine/JobRunner.h"

#include "engine/ThreadPriority.h"

TJobRunner::TJobRunner(QObject& owner, int threads, int niceSteps) : FOwner(owner), FNiceSteps(niceSteps)
{
    FPool.setMaxThreadCount(threads);
}

TJobRunner::~TJobRunner()
{
    Cancel();
    FPool.waitForDone();
}

void TJobRunner::Start(std::unique_ptr<TJob> job, int parts, const std::function<void(int part)>& work)
{
    Cancel();
    job->Id = ++FLastId;
    job->Running.store(parts, std::memory_order_relaxed);
    FJob = std::move(job);
    for (int part = 0; part < parts; ++part)
        FPool.start([job = FJob.get(), work, part, niceSteps = FNiceSteps] {
            // A job must not take the cores from the window it works for: lowered once per thread.
            thread_local bool lowered = false;
            if (!lowered) LowerCurrentThreadPriority(niceSteps);
            lowered = true;
            work(part);
            job->Running.fetch_sub(1, std::memory_order_release); // the part's last touch of the job
        });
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
    job.Posted.store(true, std::memory_order_release);
    QMetaObject::invokeMethod(
        &FOwner,
        [this, id = job.Id, apply = std::move(apply)] {
            if (FJob == nullptr || FJob->Id != id) return; // stale: a newer job does its work
            FJob->Posted.load(std::memory_order_acquire);  // the parts' results are in
            FApplying = true;
            apply();
            FApplying = false;
        },
        Qt::QueuedConnection);
}
