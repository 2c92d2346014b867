#pragma once
// Output fonts from a TOML file: the same fields as the built-in table, read
// with toml++, every fault reported as "FILE:LINE: KEY: reason"; and the
// built-in table written out in that form.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fonts/builtin_fonts.h"

namespace glyphmint::cli {

/// Longest table of output fonts read, in bytes.
inline constexpr uint64_t kMaxFontTableBytes = uint64_t{4} << 20;

/// Most [[font]] tables one file may hold: a run of more fonts than this is
/// refused when the table is read, before anything is rendered.
inline constexpr std::size_t kMaxTableFonts = 1024;

/// Output fonts read from a file. The specs point into text the table owns, so
/// a table can be moved but not copied.
class FontTable {
public:
    FontTable() = default;
    FontTable(FontTable&&) = default;
    FontTable& operator=(FontTable&&) = default;
    FontTable(const FontTable&) = delete;
    FontTable& operator=(const FontTable&) = delete;

    std::vector<OutputSpec> specs;  ///< in file order
    /// The top-level `chars`: the run's characters as presets and ranges
    /// ("gb2312", "ascii,U+3040-U+30FF"); empty when the table leaves it out.
    std::string chars;

    /// Keeps `text` for as long as the table lives and returns it as a C string.
    const char* keep(std::string text);
    /// Keeps `sources` for as long as the table lives and returns their first.
    const SourceSpec* keep(std::vector<SourceSpec> sources);

private:
    std::deque<std::string> text_;
    std::deque<std::vector<SourceSpec>> sources_;
};

/// A typeface entry as a source sees it.
struct EntryFacts {
    int32_t faces = 1;        ///< faces of the file (more than one for a collection)
    int32_t defaultFace = 0;  ///< the face a source takes without face_index (--typeface ENTRY=FILE#INDEX)
    /// First variation axis of the face asked for as (minimum, maximum) design
    /// coordinates, nullopt for a face without axes.
    std::optional<std::pair<double, double>> axis;
    /// When the entry is not among the typefaces: one that is, whose name differs only in case ("" for none).
    std::string caseVariant;
};

/// What a source is checked against: the facts of `entry` with the axis of
/// face `face` (-1: its default face; a face past the last leaves the axis
/// unset). Returns false when the entry is not among the typefaces of the run.
using AxisLookup = std::function<bool(const std::string& entry, int32_t face, EntryFacts& facts)>;

/// Reads the [[font]] tables of `text` (the contents of `fileName`). Throws
/// Failure "FILE:LINE: KEY: reason" at the first fault: a TOML syntax error,
/// an unknown key, a missing key, a wrong type, a value out of range, a
/// typeface entry `axes` does not know, a face its file lacks, or a name used twice.
FontTable parseFontTable(const std::string& text, const std::string& fileName, const AxisLookup& axes);

/// `specs` as a TOML file that parseFontTable reads back to the same values,
/// with a top-level `chars` key when `chars` is not empty.
std::string fontTableToml(const std::vector<OutputSpec>& specs, const std::string& chars = {});

}  // namespace glyphmint::cli
