#include "generate/driver.h"
#include "generate/font_job.h"

namespace glyphmint {

int32_t generateAll(const GenerateConfig& config) { return generateAllPooled(config, runFontJobOn); }

}  // namespace glyphmint
