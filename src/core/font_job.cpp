#include "core/font_job.h"

#include "core/run_log.h"

namespace glyphmint {

// The writers are not built yet: fail every font loudly rather than report success.
bool runFontJob(OutputSpec spec, const GenerateConfig&, const TypefacePack&, const std::vector<uint32_t>&) {
    logLine("[error] %s: 生成异常: %s", spec.name, "font writing is not built yet");
    return false;
}

}  // namespace glyphmint
