#pragma once
// A run's stop request. Whoever holds the run's RunStop (the driver's list of
// runs, a signal handler through an outside flag) may ask it to stop from any
// thread; the run's workers look at it between glyphs and between page bands
// and leave by throwing RunStopped, which only the per-font job catches.

#include <atomic>
#include <exception>

namespace glyphmint {

/// Thrown by the work of a run asked to stop; the font it was for is left out
/// and keeps the set it had.
class RunStopped : public std::exception {
public:
    const char* what() const noexcept override;
};

/// Whether a run has been asked to stop: by stop(), or by an outside flag
/// (a lock-free atomic a signal handler may set) given at construction.
class RunStop {
public:
    RunStop() = default;
    /// Also stopped once `*outside` is true; `outside` outlives this object.
    explicit RunStop(const std::atomic<bool>* outside) : outside_(outside) {}
    RunStop(const RunStop&) = delete;
    RunStop& operator=(const RunStop&) = delete;

    /// Asks the run to stop; callable from any thread, any number of times.
    void stop() noexcept { own_.store(true, std::memory_order_relaxed); }
    /// True once the run has been asked to stop.
    bool stopped() const noexcept {
        return own_.load(std::memory_order_relaxed) ||
               (outside_ != nullptr && outside_->load(std::memory_order_relaxed));
    }
    /// Throws RunStopped when stopped().
    void check() const {
        if (stopped()) throw RunStopped();
    }

private:
    std::atomic<bool> own_{false};
    const std::atomic<bool>* outside_ = nullptr;
};

/// check() of `stop` when there is one.
inline void checkStop(const RunStop* stop) {
    if (stop != nullptr) stop->check();
}

}  // namespace glyphmint
