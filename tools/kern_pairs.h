#pragma once
// Kerning pairs of a font, as the library's kerning table text carries them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fonts/builtin_fonts.h"
#include "input/kerning_table.h"
#include "input/typeface_pack.h"

namespace glyphmint::cli {

/// A kerning table of one font at one weight: design units per em and pairs of code points.
struct KernTable {
    int32_t unitsPerEm = 1000;       ///< the font's design units per em
    std::vector<KerningPair> pairs;  ///< ascending (first, second); amounts in design units, never 0
};

/// Code point range of the characters a table carries by default: what Latin sources are offered.
constexpr uint32_t kKernFirst = 0x20;
constexpr uint32_t kKernLast = 0x2FFF;

/// The pairs of the font in `bytes` (named `name` in messages) whose characters both lie in
/// [first, last]: the legacy 'kern' table, then GPOS pair adjustments of the 'kern' feature as a
/// shaper applies them to Latin text, where the legacy table has no pair. With `weight` the first
/// variation axis is set to it; a static font, or a weight outside the axis, is a UsageError of --weight.
/// `faceIndex` is the face of a collection file.
KernTable extractKerning(const std::vector<uint8_t>& bytes, const std::string& name,
                         std::optional<double> weight, uint32_t first = kKernFirst,
                         uint32_t last = kKernLast, int32_t faceIndex = 0);

/// For each font of `specs` (the one named `filter`, or all when it is empty) whose Latin
/// source takes kerning and whose kerning table entry `typefaces` lacks: the table the kern
/// command writes for that source's typeface, face and weight, added as that entry, so the
/// run kerns it as it would a table given in the pack. Returns the entries added.
std::vector<std::string> addTypefaceKerning(const std::vector<OutputSpec>& specs, const std::string& filter,
                                            TypefacePack& typefaces);

/// The table as text: "upm N", then one "first second amount" line per pair.
std::string formatKernTable(const KernTable& table);

}  // namespace glyphmint::cli
