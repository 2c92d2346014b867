#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace glyphmint {

/// Number of CPUs the calling process may run on (its affinity mask); at least 1.
unsigned usableCpuCount();

/// A fixed set of worker threads that run queued tasks, first in, first out.
/// Tasks must not block waiting for other tasks except through TaskGroup::wait,
/// which keeps a waiting worker busy with queued tasks.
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
    /// Queues `task`; it runs on one of the workers.
    void submit(std::function<void()> task);
    /// Runs one queued task on the calling thread; false when none was queued.
    bool runOne();
    /// Index (0 .. size()-1) of the calling thread among this pool's workers, or -1.
    int workerIndex() const;

private:
    void work(unsigned index);

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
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

    /// Queues `task` on the pool as a member of this group.
    void run(std::function<void()> task);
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
