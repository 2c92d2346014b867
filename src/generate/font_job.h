#pragma once

#include <functional>

#include "generate/driver.h"

namespace glyphmint {

/// The library's work for one output font, in every format: the base set at
/// scale 1 and the exact set at the run's scale composed on the run's workers
/// (the exact set a copy of the base set at a scale of at most
/// kExactCopyScaleLimit), both written through the task's writer under
/// temporary names and put in place together. Logs its own failures and never throws.
bool runFontJob(const FontTask& task);

/// CPU seconds past which a font says, before it composes, what its
/// distance field is expected to cost (Code::FieldCostHigh): a minute.
constexpr double kFieldCostWarnSeconds = 60.0;

/// CPU seconds the distance fields of `spec`'s sets to compute are expected to
/// take for `chars` characters: the base set (when `base`) at scale 1 and the
/// exact set (when `exact`) at `scale`, each character at the CJK source's
/// size and spread, which draws nearly all of them; 0 without a field.
/// `pixelSize` and `spread` receive those of the costlier set.
double expectedFieldSeconds(const OutputSpec& spec, std::size_t chars, bool base, bool exact, double scale,
                            double& pixelSize, int32_t& spread);

/// Runs `work`, the whole job of the output font `name`: an exception that
/// escapes it becomes that font's one error line and a false result;
/// RunStopped, the run's stop, a false result without a line.
bool guardFontJob(const char* name, const std::function<bool()>& work);

}  // namespace glyphmint
