#include "base/run_context.h"

namespace glyphmint {
namespace {

// The one piece of a run's state that lives with the thread: set by the
// scopes of the thread that starts the work and by the pool around each task.
thread_local RunContext t_context;

}  // namespace

RunContext& currentRunContext() noexcept { return t_context; }

RunContextScope::RunContextScope(const RunContext& context) noexcept : previous_(t_context) { t_context = context; }

RunContextScope::~RunContextScope() { t_context = previous_; }

}  // namespace glyphmint
