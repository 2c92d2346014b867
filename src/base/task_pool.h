#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/run_context.h"
#include "base/run_stop.h"

namespace glyphmint {

/// Number of CPUs the calling process may run on (its affinity mask); at least 1.
unsigned usableCpuCount();

/// A fixed set of worker threads that run queued tasks, first in, first out,
/// except that a task may name an affinity: a worker whose last task named one
/// takes the first queued task of the same affinity or of none before older
/// tasks of another (so that a worker goes on with the typeface it has open
/// while such tasks are queued). Tasks must not block waiting for other tasks
/// except through TaskGroup::wait, which keeps a waiting worker busy with
/// queued tasks. Each task runs under the run context of the thread that
/// queued it (where it reports, whose log lines hold it, for which owner it
/// makes images: base/run_context.h), whichever thread runs it.
class TaskPool {
public:
    /// Starts `workers` threads (at least one). Tasks of a TaskGroup queued
    /// or started once `stop` (when given; it outlives the pool) is stopped
    /// throw RunStopped instead of running.
    explicit TaskPool(unsigned workers, const RunStop* stop = nullptr);
    /// Runs every task still queued, then joins the workers.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    /// Number of worker threads.
    unsigned size() const { return static_cast<unsigned>(threads_.size()); }
    /// Queues `task`; it runs on one of the workers, under the calling
    /// thread's current run context. `affinity` 0 names none.
    void submit(std::function<void()> task, uintptr_t affinity = 0);
    /// Runs one queued task on the calling thread; false when none was queued.
    bool runOne();
    /// Index (0 .. size()-1) of the calling thread among this pool's workers, or -1.
    int workerIndex() const;
    /// The stop request of the run the pool works for, or null.
    const RunStop* stopRequest() const { return stop_; }

private:
    struct Queued {
        std::function<void()> task;
        uintptr_t affinity = 0;
        RunContext context;  // the submitter's
    };
    void work(unsigned index);
    // Takes the task worker `index` (-1: not a worker) runs next; the queue is not empty.
    Queued takeLocked(int index);
    // Runs `queued` under its context, whichever context the thread had.
    static void run(Queued& queued);

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Queued> queue_;
    std::vector<uintptr_t> lastAffinity_;  // per worker: of its last task that named one
    bool stopping_ = false;
    const RunStop* stop_ = nullptr;
    std::vector<std::thread> threads_;
};

/// Tasks submitted together and waited for together; the first exception a
/// task throws is kept and rethrown by wait().
class TaskGroup {
public:
    explicit TaskGroup(TaskPool& pool) : pool_(pool) {}
    /// Waits for the group's tasks (an exception of theirs is dropped here).
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    /// Queues `task` on the pool as a member of this group (`affinity` as
    /// TaskPool::submit takes it); when the pool's run is stopped by the time
    /// a worker takes it, it throws RunStopped instead of running.
    void run(std::function<void()> task, uintptr_t affinity = 0);
    /// Blocks until every task of the group has ended, then rethrows the first
    /// exception one of them threw. A pool worker runs queued tasks meanwhile.
    void wait();

private:
    void waitAll();

    TaskPool& pool_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::size_t pending_ = 0;
    std::exception_ptr error_;
};

}  // namespace glyphmint
