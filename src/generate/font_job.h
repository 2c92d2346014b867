#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "compose/compose_run.h"
#include "generate/generate_config.h"
#include "input/typeface_pack.h"
#include "fonts/builtin_fonts.h"

namespace glyphmint {

/// Builds and writes every file of one output font (base set, exact set, .gmnt);
/// logs its own failures and never throws.
bool runFontJob(OutputSpec spec, const GenerateConfig& config, const TypefacePack& pack,
                const std::vector<uint32_t>& chars);

/// Runs `work`, the whole job of the output font `name`: an exception that
/// escapes it becomes that font's one error line and a false result.
bool guardFontJob(const char* name, const std::function<bool()>& work);

/// runFontJob with the glyphs rendered and the pages encoded on the run's workers.
bool runFontJobOn(OutputSpec spec, const GenerateConfig& config, const TypefacePack& pack,
                  const std::vector<uint32_t>& chars, ComposeRun& run);

}  // namespace glyphmint
