/*
 * Gives the stop exception its fixed text, a literal needing no allocation.
 */
#include "base/run_stop.h"

namespace glyphmint {

const char* RunStopped::what() const noexcept { return "the run was asked to stop"; }

}  // namespace glyphmint
