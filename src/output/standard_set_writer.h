#pragma once

#include <string>

#include "base/staged_files.h"
#include "compose/composed_font.h"
#include "output/bmfont.h"

namespace glyphmint {

/// Checks a font for a standard set (glyphs present, baseline aligned, tabular
/// digits kept), then writes `name`.fnt in the form `options` names and one
/// page file per atlas page into `files`; false (logged) on any fault. Any
/// number of pages is accepted.
bool stageStandardSet(StagedFiles& files, const std::string& name, const ComposedFont& font,
                      const BmfontOptions& options);

}  // namespace glyphmint
