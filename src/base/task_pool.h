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

namespace glyphmint {

/// Number of CPUs the calling process may run on (its affinity mask); at least 1.
unsigned usableCpuCount();

/// A fixed set of worker threads that run queued tasks, first in, first out,
/// except that a task may name an affinity: a worker whose last task named one
/// takes the first queued task of the same affinity or of none before older
/// tasks of another (so that a worker goes on with the typeface it has open
/// while such tasks are queued). Tasks must not block waiting for other tasks
/// except through TaskGroup::wait, which keeps a waiting worker busy with
/// queued tasks.
class TaskPool {
public:
    /// Starts `workers` threads (at least one).
    explicit TaskPool(unsigned workers);
    /// Runs every task still queued, then joins the workers.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    /// Number of worker threads.
    unsigned size() const { return static_cast<unsigned>(threads_.size()); }
    /// Queues `task`; it runs on one of the workers. `affinity` 0 names none.
    void submit(std::function<void()> task, uintptr_t affinity = 0);
    /// Runs one queued task on the calling thread; false when none was queued.
    bool runOne();
    /// Index (0 .. size()-1) of the calling thread among this pool's workers, or -1.
    int workerIndex() const;

private:
    struct Queued {
        std::function<void()> task;
        uintptr_t affinity = 0;
    };
    void work(unsigned index);
    // Takes the task worker `index` (-1: not a worker) runs next; the queue is not empty.
    std::function<void()> takeLocked(int index);

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Queued> queue_;
    std::vector<uintptr_t> lastAffinity_;  // per worker: of its last task that named one
    bool stopping_ = false;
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
    /// TaskPool::submit takes it).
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
