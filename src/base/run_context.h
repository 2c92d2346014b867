#pragma once
// What a run's work reports to and allocates for. The thread that starts a
// run's work opens it with the scopes that name each part (ObserverScope,
// HeldLogLines, ImageOwnerScope); TaskPool::submit takes the submitting
// thread's context with the task and runs the task under it, on whatever
// thread, so a task never opens the context of its run by hand.

namespace glyphmint {

class RunObserver;
class HeldLogLines;

/// The context a piece of a run's work runs in.
struct RunContext {
    RunObserver* observer = nullptr;  ///< where reports go; null: the run log
    HeldLogLines* held = nullptr;     ///< the innermost holder of the work's log lines, or null
    unsigned imageOwner = 0;          ///< the owner of the image blocks the work makes (0: none)
};

/// The context of the work the calling thread runs now.
RunContext& currentRunContext() noexcept;

/// Runs the calling thread's work under `context` while alive, then goes
/// back to the context before: what the pool does around each task.
class RunContextScope {
public:
    explicit RunContextScope(const RunContext& context) noexcept;
    ~RunContextScope();
    RunContextScope(const RunContextScope&) = delete;
    RunContextScope& operator=(const RunContextScope&) = delete;

private:
    RunContext previous_;
};

}  // namespace glyphmint
