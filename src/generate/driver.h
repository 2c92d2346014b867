#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/api.h"
#include "compose/compose_run.h"
#include "generate/generate_config.h"
#include "input/typeface_pack.h"
#include "fonts/builtin_fonts.h"

namespace glyphmint {

/// True for a finite scale in [1.0, 3.0].
GLYPHMINT_API bool isSupportedScreenScale(double scale);

/// Runs one generation request; 0 when every selected font was written, else 1.
GLYPHMINT_API int32_t generateAll(const GenerateConfig& config);

/// The work for one output font: true when all its files were written.
using FontJob = std::function<bool(OutputSpec spec, const GenerateConfig& config, const TypefacePack& pack,
                                   const std::vector<uint32_t>& chars)>;

/// generateAll with the per-font work given by the caller (tests pass their own).
int32_t generateAllWith(const GenerateConfig& config, const FontJob& job);

/// generateAllWith over `specs` in place of the built-in table; the typeface
/// pack is `pack` when it is not null (config.packPath is then not read).
int32_t generateFontsWith(const GenerateConfig& config, const std::vector<OutputSpec>& specs,
                          const TypefacePack* pack, const FontJob& job);

/// The work for one output font on the run's shared workers.
using PooledFontJob = std::function<bool(OutputSpec spec, const GenerateConfig& config, const TypefacePack& pack,
                                         const std::vector<uint32_t>& chars, ComposeRun& run)>;

/// generateAllWith whose jobs share one pool of workers sized to the CPUs the
/// process may use, made once the inputs are loaded and ended before they are.
int32_t generateAllPooled(const GenerateConfig& config, const PooledFontJob& job);

/// generateFontsWith with pooled jobs, as generateAllPooled.
int32_t generateFontsPooled(const GenerateConfig& config, const std::vector<OutputSpec>& specs,
                            const TypefacePack* pack, const PooledFontJob& job);

}  // namespace glyphmint
