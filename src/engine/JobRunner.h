#pragma once

#include <QObject>
#include <QThreadPool>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Runs one owner's background jobs (the judge's, the finder's, the mark finder's) on a pool of
// its own, one job in force at a time. Only the job in force has its results applied:
// starting another or cancelling it drops whatever it still posts, so a stale result never
// lands. A cancelled job's workers give up within a line; the runner frees the job on the
// owner's thread once none is in it any more, so a worker never reads freed memory and the
// owner never waits on one.
//
// A pool per runner rather than one for the process: destroying a runner then waits for its
// own workers only, and no pool outlives the application object. Its threads end after
// a while idle, so an idle session holds none.
//
// Lives on the owner's thread; only Post is called from a worker.
class TJobRunner final
{
    Q_DISABLE_COPY_MOVE(TJobRunner)

public:
    // What every job has; an owner's job derives from it with its inputs and results.
    struct TJob
    {
        virtual ~TJob() = default;
        // Workers look at it between lines and give up when it is set.
        std::atomic<bool> Cancelled{false};
        bool IsCancelled() const { return Cancelled.load(std::memory_order_relaxed); }

    private:
        friend class TJobRunner;
        std::uint64_t Id = 0;
        std::atomic<int> Running{0}; // parts that may still touch the job
        // Set by the part that posts the results, read where they are applied: the order the
        // event queue gives already, said where ThreadSanitizer sees it.
        mutable std::atomic<bool> Posted{false};
    };

    // Results are applied on `owner`'s thread. At most `threads` parts run at once, below
    // the window's priority by `niceSteps` (see LowerCurrentThreadPriority).
    TJobRunner(QObject& owner, int threads, int niceSteps);
    // Cancels the job in force and waits for its workers: at most a line each.
    ~TJobRunner();

    // Cancels the job in force and makes `job` the one in force; `work(part)` runs on a
    // worker for each of `parts` parts. `work` is destroyed on a worker: it should hold
    // pointers, not what the owner's thread must free.
    void Start(std::unique_ptr<TJob> job, int parts, const std::function<void(int part)>& work);
    // Cancels the job in force, also once its result is applied: it is no longer in force.
    void Cancel();

    bool Busy() const { return FJob != nullptr; }
    // The job in force, or null.
    template <class TOwnJob> TOwnJob* Current() const { return static_cast<TOwnJob*>(FJob.get()); }

    // From a worker of `job`: `apply` runs on the owner's thread if `job` is still in force
    // then, and sees everything the worker wrote before posting. Nothing is freed while it
    // runs, so it may cancel or start jobs and go on reading `job`.
    void Post(const TJob& job, std::function<void()> apply);

private:
    // Frees retired jobs that no worker is in.
    void Sweep();

    QObject& FOwner;
    const int FNiceSteps;
    std::unique_ptr<TJob> FJob;
    std::vector<std::unique_ptr<TJob>> FRetired; // cancelled; a worker may still be in one
    std::uint64_t FLastId = 0;
    bool FApplying = false;
    QThreadPool FPool; // last: its destructor waits for the workers before the jobs go
};
