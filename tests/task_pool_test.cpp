#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/mapped_memory.h"
#include "base/run_log.h"
#include "base/task_pool.h"

// While set, every allocation through operator new on this thread fails, as
// it does when memory runs out.
thread_local bool t_refuseAllocations = false;

void* operator new(std::size_t size) {
    if (t_refuseAllocations) throw std::bad_alloc();
    // malloc(0) may return null, which would look like exhausted memory, so an empty request asks
    // for one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// The matching release, so that sanitizers see malloc paired with free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace glyphmint {
namespace {

TEST(UsableCpuCount, FollowsTheAffinityMask) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(usableCpuCount(), static_cast<unsigned>(CPU_COUNT(&all)));

    // On a thread limited to one CPU (the mask is per thread on Linux) the pool would get one worker.
    unsigned limited = 0;
    // The mask is narrowed on a thread of its own, so the rest of the test program keeps its CPUs.
    // The join makes reading `limited` afterwards safe from a race.
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        // Takes the lowest CPU this process may use; CPU 0 may lie outside the mask, and then
        // asking for it would fail.
        for (int c = 0; c < CPU_SETSIZE; ++c) {
            if (CPU_ISSET(c, &all)) {
                CPU_SET(c, &one);
                break;
            }
        }
        // A failed ASSERT leaves just the lambda; `limited` then stays 0 and the check after the
        // join fails too.
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        limited = usableCpuCount();
    }).join();
    EXPECT_EQ(limited, 1u);
}

TEST(TaskPool, RunsEveryTaskOnItsWorkersAndKnowsThem) {
    TaskPool pool(4);
    EXPECT_EQ(pool.size(), 4u);
    EXPECT_EQ(pool.workerIndex(), -1);
    std::mutex m;
    std::multiset<int> seen;
    std::atomic<int> sum{0};
    {
        TaskGroup group(pool);
        for (int i = 1; i <= 1000; ++i) {
            group.run([&, i] {
                const int w = pool.workerIndex();
                {
                    std::lock_guard<std::mutex> lock(m);
                    seen.insert(w);
                }
                sum += i;
            });
        }
        group.wait();
    }
    // 1 + 2 + ... + 1000 = 1000 * 1001 / 2 = 500500, so a lost or repeated task shows here or in
    // the size of the multiset, which keeps equal indices apart.
    EXPECT_EQ(sum.load(), 500500);
    EXPECT_EQ(seen.size(), 1000u);
    EXPECT_GE(*seen.begin(), 0);
    EXPECT_LT(*seen.rbegin(), 4);
    // Another pool's workers are not this pool's.
    TaskPool other(1);
    // 7 is neither -1 nor an index in a pool of one, so the check also proves that the task wrote
    // its result.
    int index = 7;
    {
        TaskGroup group(other);
        group.run([&] { index = pool.workerIndex(); });
    }
    EXPECT_EQ(index, -1);
}

TEST(TaskPool, OneWorkerRunsTasksInSubmissionOrder) {
    TaskPool pool(1);
    std::vector<int> order;
    {
        TaskGroup group(pool);
        // No lock is needed around `order`: the single worker does the pushing, and this thread
        // reads after wait().
        for (int i = 0; i < 50; ++i) group.run([&, i] { order.push_back(i); });
        group.wait();
    }
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(TaskPool, AWorkerGoesOnWithTasksOfItsAffinityAndOfNone) {
    TaskPool pool(1);
    std::vector<int> order;
    std::mutex gate;
    {
        TaskGroup group(pool);
        std::unique_lock<std::mutex> hold(gate);
        group.run([&] { std::lock_guard<std::mutex> wait(gate); });  // holds the worker while all are queued
        // Task 10 * a + n is the n-th of affinity a.
        const int tasks[] = {11, 21, 1, 22, 12, 31, 13, 23};
        for (int t : tasks) group.run([&, t] { order.push_back(t); }, static_cast<uintptr_t>(t / 10));
        hold.unlock();
        group.wait();
    }
    // After 11: the task of none in its turn, the other tasks of affinity 1;
    // then the oldest left (21), the others of its affinity, and 31.
    const int expected[] = {11, 1, 12, 13, 21, 22, 23, 31};
    ASSERT_EQ(order.size(), std::size(expected));
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], expected[i]) << i;
}

TEST(TaskGroup, WaitRethrowsTheFirstExceptionAfterAllTasksEnded) {
    // With one worker the runtime_error is certain to be thrown before the logic_error, so "first"
    // is well defined.
    TaskPool pool(1);
    std::atomic<int> ran{0};
    TaskGroup group(pool);
    group.run([&] { ++ran; });
    group.run([&] {
        ++ran;
        throw std::runtime_error("first");
    });
    group.run([&] {
        ++ran;
        throw std::logic_error("second");
    });
    group.run([&] { ++ran; });
    try {
        group.wait();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "first");
    }
    EXPECT_EQ(ran.load(), 4);
    // Rethrown once: the group is clean afterwards.
    EXPECT_NO_THROW(group.wait());
}

TEST(TaskGroup, DestructorWaitsForItsTasks) {
    TaskPool pool(2);
    std::atomic<bool> finished{false};
    {
        TaskGroup group(pool);
        group.run([&] {
            // The sleep makes it very likely that the group's destructor starts while the task is
            // still running.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            finished = true;
        });
    }
    EXPECT_TRUE(finished.load());
}

TEST(TaskGroup, ATaskThatCouldNotBeQueuedIsNotWaitedFor) {
    TaskPool pool(1);
    auto group = std::make_shared<TaskGroup>(pool);
    bool threw = false;
    t_refuseAllocations = true;
    try {
        group->run([] {});
    } catch (const std::bad_alloc&) {
        threw = true;
    }
    t_refuseAllocations = false;
    EXPECT_TRUE(threw);

    // The group must end at once; a hang is reported, not waited out.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // The group is moved in so that this thread is its last owner and reset() runs the destructor
    // here. `ended` is shared because a detached thread may outlive the test.
    std::thread end([group = std::move(group), ended]() mutable {
        group.reset();
        *ended = true;
    });
    // Polls at most 500 times 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && !ended->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ended->load()) {
        end.join();
    } else {
        end.detach();
        ADD_FAILURE() << "the group still waits for the task that was never queued";
    }
}

TEST(TaskGroup, AWorkerWaitingForNestedTasksRunsThemItself) {
    // Every worker waits for tasks queued behind it: without helping, a pool
    // this small would wait forever.
    for (unsigned workers : {1u, 2u}) {
        SCOPED_TRACE(workers);
        TaskPool pool(workers);
        std::atomic<int> inner{0};
        TaskGroup outer(pool);
        for (unsigned t = 0; t < workers; ++t) {
            outer.run([&] {
                TaskGroup nested(pool);
                for (int i = 0; i < 20; ++i) nested.run([&] { ++inner; });
                nested.wait();
            });
        }
        outer.wait();
        EXPECT_EQ(inner.load(), static_cast<int>(20 * workers));
    }
}

// What a task sees of the context it runs under.
struct SeenContext {
    const RunObserver* observer = nullptr;
    const HeldLogLines* held = nullptr;
    unsigned imageOwner = 0;
};

SeenContext seenContext() {
    return SeenContext{&currentObserver(), currentRunContext().held, currentImageOwner()};
}

void expectContext(const SeenContext& seen, const RunObserver& observer, const HeldLogLines* held, unsigned owner) {
    EXPECT_EQ(seen.observer, &observer);
    EXPECT_EQ(seen.held, held);
    EXPECT_EQ(seen.imageOwner, owner);
}

TEST(TaskPool, ATaskRunsUnderTheContextItWasQueuedIn) {
    // One worker runs a task queued under context A; while it waits for a
    // nested task of its own it runs a task queued before by another thread
    // under context B: each sees its own, and A is back once B's has run. A
    // holder stopped before a task is queued does not hold it, and the
    // queueing threads keep their own context.
    TaskPool pool(1);
    struct Observer : RunObserver {} observerA, observerB;
    const unsigned ownerA = newImageOwner();
    const unsigned ownerB = newImageOwner();
    SeenContext outerBefore, outerAfter, nested, other, workerAfter;
    std::atomic<bool> otherQueued{false};
    {
        TaskGroup group(pool);
        const ObserverScope reportsA(observerA);
        const ImageOwnerScope imagesA(ownerA);
        HeldLogLines linesA;
        group.run([&] {
            while (!otherQueued) std::this_thread::yield();
            outerBefore = seenContext();
            TaskGroup inner(pool);
            inner.run([&] { nested = seenContext(); });
            inner.wait();
            outerAfter = seenContext();
        });
        std::thread([&] {
            const ObserverScope reportsB(observerB);
            const ImageOwnerScope imagesB(ownerB);
            pool.submit([&] { other = seenContext(); });
            otherQueued = true;
        }).join();
        group.wait();
        TaskGroup last(pool);
        linesA.stop();
        last.run([&] { workerAfter = seenContext(); });
        last.wait();
        expectContext(seenContext(), observerA, nullptr, ownerA);
        expectContext(outerBefore, observerA, &linesA, ownerA);
        expectContext(nested, observerA, &linesA, ownerA);
        expectContext(outerAfter, observerA, &linesA, ownerA);
        expectContext(other, observerB, nullptr, ownerB);
        expectContext(workerAfter, observerA, nullptr, ownerA);
    }
    expectContext(seenContext(), runLog(), nullptr, 0);
}

TEST(TaskPool, DestructionRunsWhatIsStillQueued) {
    std::atomic<int> ran{0};
    {
        TaskPool pool(1);
        // Submitted without a group, so the pool's destructor is what the count relies on; `ran`
        // is declared outside the block to outlive the tasks.
        for (int i = 0; i < 100; ++i) pool.submit([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 100);
}

TEST(TaskGroup, TasksOfAStoppedRunThrowInsteadOfRunning) {
    // Stopped before the tasks are queued, and while they are queued behind a
    // task that holds the only worker: no task starts once the run is stopped.
    for (const bool stopFirst : {true, false}) {
        SCOPED_TRACE(stopFirst ? "stopped before" : "stopped while queued");
        RunStop stop;
        TaskPool pool(1, &stop);
        EXPECT_EQ(pool.stopRequest(), &stop);
        std::atomic<int> ran{0};
        std::atomic<bool> release{false};
        TaskGroup group(pool);
        if (stopFirst) stop.stop();
        std::atomic<bool> holding{false};
        if (!stopFirst) {
            group.run([&] {
                holding = true;
                while (!release) std::this_thread::yield();
            });
            while (!holding) std::this_thread::yield();
        }
        for (int i = 0; i < 20; ++i) group.run([&] { ++ran; });
        if (!stopFirst) {
            stop.stop();
            release = true;
        }
        EXPECT_THROW(group.wait(), RunStopped);
        EXPECT_EQ(ran.load(), 0);
    }
}

TEST(RunStop, AnOutsideFlagStopsItToo) {
    std::atomic<bool> outside{false};
    RunStop stop(&outside);
    EXPECT_FALSE(stop.stopped());
    EXPECT_NO_THROW(stop.check());
    outside = true;
    EXPECT_TRUE(stop.stopped());
    EXPECT_THROW(stop.check(), RunStopped);
    RunStop own;
    own.stop();
    EXPECT_THROW(checkStop(&own), RunStopped);
    EXPECT_NO_THROW(checkStop(nullptr));
}

}  // namespace
}  // namespace glyphmint
