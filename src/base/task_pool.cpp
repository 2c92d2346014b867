/*
 * Runs queued tasks on a fixed set of threads and lets a group of tasks be waited for together.
 * Each submitted task enters one mutex-guarded queue with its affinity and the submitter's run
 * context; a worker takes one, leaning towards the affinity it last ran, and runs it outside the
 * lock. A group counts a task from before it is queued until it ends, and keeps the first
 * exception for wait() to rethrow. Destroying the pool runs what is still queued before joining
 * the threads.
 */
#include "base/task_pool.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace glyphmint {
namespace {

// The pool whose worker the current thread is, and its index there.
struct WorkerIdentity {
    const TaskPool* pool = nullptr;
    int index = -1;
};
thread_local WorkerIdentity t_worker;

}  // namespace

unsigned usableCpuCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the CPUs this process may run on, so a process pinned to 2 of 16 gets 2.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    const unsigned hw = std::thread::hardware_concurrency();
    return hw > 0 ? hw : 1;
}

TaskPool::TaskPool(unsigned workers, const RunStop* stop) : stop_(stop) {
    if (workers == 0) workers = 1;
    // Sized before the first thread starts, because workers index it at once; 0 means no affinity
    // seen yet.
    lastAffinity_.assign(workers, 0);
    threads_.reserve(workers);
    try {
        for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this, i] { work(i); });
    } catch (...) {
        {
            // The destructor does not run when the constructor throws, and destroying a joinable
            // std::thread ends the process, so the threads already started are joined here.
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        for (std::thread& t : threads_) t.join();
        throw;
    }
}

TaskPool::~TaskPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void TaskPool::submit(std::function<void()> task, uintptr_t affinity) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(Queued{std::move(task), affinity, currentRunContext()});
    }
    ready_.notify_one();
}

// Needs mutex_ held and a non-empty queue. With last at 7 and queued affinities 3, 0, 7, the 0 is
// taken and last stays 7; with 3, 5 nothing matches, so the front goes and last becomes 3. Index
// -1 takes the front.
TaskPool::Queued TaskPool::takeLocked(int index) {
    auto chosen = queue_.begin();
    if (index >= 0) {
        uintptr_t& last = lastAffinity_[static_cast<std::size_t>(index)];
        if (last != 0) {
            auto it = std::find_if(queue_.begin(), queue_.end(),
                                   [last](const Queued& q) { return q.affinity == 0 || q.affinity == last; });
            if (it != queue_.end()) chosen = it;
        }
        if (chosen->affinity != 0) last = chosen->affinity;
    }
    Queued taken = std::move(*chosen);
    queue_.erase(chosen);
    return taken;
}

void TaskPool::run(Queued& queued) {
    const RunContextScope context(queued.context);
    queued.task();
}

bool TaskPool::runOne() {
    Queued queued;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queue_.empty()) return false;
        queued = takeLocked(workerIndex());
    }
    run(queued);
    return true;
}

// A worker of another pool gets -1 too, so its index never reaches this pool's lastAffinity_.
int TaskPool::workerIndex() const { return t_worker.pool == this ? t_worker.index : -1; }

void TaskPool::work(unsigned index) {
    t_worker.pool = this;
    t_worker.index = static_cast<int>(index);
    for (;;) {
        Queued queued;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) break;  // stopping, and nothing left to run
            queued = takeLocked(static_cast<int>(index));
        }
        run(queued);
    }
    t_worker = WorkerIdentity{};
}

TaskGroup::~TaskGroup() { waitAll(); }

void TaskGroup::run(std::function<void()> task, uintptr_t affinity) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Counted before submit(), since the task may end before submit() returns.
        ++pending_;
    }
    // The group outlives its tasks: its destructor waits for them.
    try {
        pool_.submit([this, task = std::move(task)]() {
            std::exception_ptr error;
            try {
                checkStop(pool_.stopRequest());
                task();
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard<std::mutex> lock(mutex_);
            if (error && !error_) error_ = error;
            // Notified under the lock: otherwise a waiter could see 0 and destroy the group before
            // done_ is used.
            if (--pending_ == 0) done_.notify_all();
        }, affinity);
    } catch (...) {
        // Not queued (no memory for it): nothing will count it down, and the
        // destructor would wait for it for ever.
        std::lock_guard<std::mutex> lock(mutex_);
        --pending_;
        throw;
    }
}

void TaskGroup::waitAll() {
    if (pool_.workerIndex() >= 0) {
        // A worker that only slept here could hold up the very tasks it waits
        // for; it runs queued ones instead until its own have ended.
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (pending_ == 0) return;
            }
            if (!pool_.runOne()) {
                std::unique_lock<std::mutex> lock(mutex_);
                // Newly queued tasks do not signal done_, so the short timeout sends the worker
                // back to look at the queue.
                done_.wait_for(lock, std::chrono::milliseconds(1), [this] { return pending_ == 0; });
            }
        }
    }
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return pending_ == 0; });
}

void TaskGroup::wait() {
    waitAll();
    std::exception_ptr error;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Taking the error out means a later wait() does not throw it again.
        error = std::exchange(error_, nullptr);
    }
    if (error) std::rethrow_exception(error);
}

}  // namespace glyphmint
