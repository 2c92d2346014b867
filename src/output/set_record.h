#pragma once
// The reuse record of an output font: committed with its sets, it says what
// each set was computed from (a hash of its inputs), what its files were
// (size and hash of each, in the order setFiles lists them) and what the
// run reported for it, so that a later run with the same inputs can keep the
// files and report the same.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/content_hash.h"
#include "base/run_report.h"
#include "output/set_writer.h"

namespace glyphmint {

/// Name of the reuse record of the output font `font` in its output
/// directory: "." + font + ".reuse" (hidden beside the set files).
std::string reuseRecordFileName(const std::string& font);

/// Longest reuse record read, in bytes; a longer file is no record of ours.
inline constexpr uint64_t kMaxRecordBytes = uint64_t{64} << 20;

/// What one set was computed from, what it wrote and what it reported.
struct SetRecord {
    bool present = false;  ///< false: the record holds nothing for this set
    uint64_t inputs = 0;   ///< the hash of everything the set depends on
    SetReport report;      ///< glyphs, pages, rows used
    std::vector<uint32_t> missing;         ///< characters of the list the set has no glyph for, ascending
    std::vector<std::pair<std::string, std::size_t>> sources;  ///< glyphs each source gave (base set), by entry
    std::vector<Diagnostic> diagnostics;   ///< reported while the set was computed and written, in order
    std::vector<FileStamp> files;          ///< one per setFiles entry
};

/// The record of one output font: its two sets, each decided on its own.
struct FontRecord {
    std::string font;
    SetRecord base;
    SetRecord exact;
};

/// The record's bytes: a text of one item per line, ending in a checksum line.
std::string encodeFontRecord(const FontRecord& record);

/// Reads `bytes` into `record`; false, with `record` unspecified, for anything
/// that is not exactly what encodeFontRecord writes (a truncated or edited
/// record fails its checksum; counts are bounded before anything is allocated).
bool parseFontRecord(const std::string& bytes, FontRecord& record);

/// The version of the page encoder's library the process runs with: "zlib Z"
/// (the pages are deflated by zlib itself; libspng is the tools' reader only).
std::string encoderRuntimeVersions();

}  // namespace glyphmint
