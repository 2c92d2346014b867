#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compose/composed_font.h"
#include "base/api.h"
#include "output/text_pieces.h"

namespace glyphmint {

/// Ordinary text descriptor from integer metrics; `name` is the file name stem of the pages.
GLYPHMINT_API std::string buildFntText(const std::string& name, const FntInfo& info, const GlyphMap& glyphs,
                                       const std::vector<AtlasPage>& pages,
                                       const std::vector<KerningPair>& kernings);

/// Proxy descriptor: every metric times `metricScale`, exact values rounded half away
/// from zero. Throws std::invalid_argument unless metricScale > 0 and one page.
GLYPHMINT_API std::string buildProxyFntText(const std::string& name, const ComposedFont& font, int32_t metricScale);

/// The same two descriptors given to `sink` a piece at a time; false when the
/// sink refused a piece. The proxy throws before its first piece.
bool writeFntText(const std::string& name, const FntInfo& info, const GlyphMap& glyphs,
                  const std::vector<AtlasPage>& pages, const std::vector<KerningPair>& kernings, const TextSink& sink);
bool writeProxyFntText(const std::string& name, const ComposedFont& font, int32_t metricScale, const TextSink& sink);

}  // namespace glyphmint
