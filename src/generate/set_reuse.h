#pragma once
// Whether a font's sets on disk can stand for the sets a run would compute:
// the hashes of their inputs and the check of their record and files.
// Anything in doubt is computed again; a record only ever decides that two
// hashes agree, never which files are touched.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/member_count.h"
#include "base/task_pool.h"
#include "fonts/builtin_fonts.h"
#include "input/typeface_pack.h"
#include "output/set_record.h"
#include "output/set_writer.h"

namespace glyphmint {

/// Calls `visit(const char* option, member&)` for every option of `output`,
/// each of which enters the hash of every set of a run.
template <class Output, class Visit>
constexpr void forEachOutputOption(Output& output, Visit&& visit) {
    visit("format", output.format);
    visit("alpha", output.alpha);
    visit("page_width", output.pageWidth);
    visit("page_height", output.pageHeight);
    visit("one_page", output.onePage);
}
/// Options forEachOutputOption lists.
inline constexpr std::size_t kOutputOptionCount = [] {
    FontOutput output{};
    std::size_t n = 0;
    forEachOutputOption(output, [&n](const char*, auto&) { ++n; });
    return n;
}();
// An option added to FontOutput is listed above, or this fails.
static_assert(memberCount<FontOutput>() == kOutputOptionCount, "list every member of FontOutput in forEachOutputOption");

/// What every set of a run's input hash shares, computed once per run.
struct RunReuse {
    bool record = false;  ///< write each font's record with its sets (the build is known)
    bool reuse = false;   ///< keep sets whose record and files agree (implies record)
    FontFormat format = FontFormat::Game;
    uint64_t common = 0;  ///< library and its libraries' versions, format and options, character list
    std::map<std::string, uint64_t> entries;  ///< hash of each pack entry a selected font may read (absent ones too)
};

/// The build the process runs: the library's version and the build ID of the
/// binary holding this code (a hash of its bytes when it has none), then the
/// versions of FreeType, zlib and libspng the process runs with. Empty when
/// the binary has no build ID and cannot be read.
std::string libraryBuildIdentity();

/// The run's shared part: `build` stands for the library's identity (empty:
/// libraryBuildIdentity(); tests give another to stand for another build). A
/// run whose build cannot be identified neither reuses nor records. The
/// typeface entries the fonts read are read and hashed on `workers`.
RunReuse prepareRunReuse(bool reuse, const std::string& build, const FontOutput& output, FontFormat format,
                         int32_t atlasWidth, const std::vector<uint32_t>& chars, const std::vector<OutputSpec>& fonts,
                         const TypefacePack& pack, TaskPool& workers);

/// The part of RunReuse::common a run's options and character list `chars` give.
uint64_t runCommonInputs(const std::string& build, const FontOutput& output, FontFormat format, int32_t atlasWidth,
                         const std::vector<uint32_t>& chars);

/// The hash of everything the base set (at scale 1.0) of `spec` depends on.
uint64_t baseSetInputs(const RunReuse& run, const OutputSpec& spec);
/// The hash of everything the exact set depends on: the base set's inputs and the scale.
uint64_t exactSetInputs(uint64_t baseInputs, double scale);

/// Reads the record of `font` from `dir`; false when there is none or it does
/// not parse, or it is another font's.
bool readFontRecord(const std::filesystem::path& dir, const std::string& font, FontRecord& record);

/// True when a directory stands where the record of `font` in `dir` goes: no
/// record can be written there, and the font fails instead of never being kept.
bool recordIsDirectory(const std::filesystem::path& dir, const std::string& font);

/// True when the record holds `set` with a page count `format` allows and
/// each of its files in `dir` is there with the size and hash the record gives
/// (what a reader of the files alone, who has not the run's inputs, can check).
bool setFilesOnDisk(const std::filesystem::path& dir, const std::string& font, FontFormat format, SetRole role,
                    const SetRecord& set);

/// True when `set` was computed from `inputs` and setFilesOnDisk holds.
bool setStillOnDisk(const std::filesystem::path& dir, const std::string& font, FontFormat format, SetRole role,
                    const SetRecord& set, uint64_t inputs);

}  // namespace glyphmint
