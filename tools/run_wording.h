#pragma once
// The tool's own English words for what the library reports (base/run_report.h).

#include <string>
#include <vector>

#include "base/run_report.h"
#include "input/typeface_pack.h"

namespace glyphmint::cli {

/// The files a message may name where the library's line names a fixed file.
struct WordingFiles {
    std::string chars;  ///< the character list as the user named it; empty: not named
    std::string pack;   ///< the typeface pack as the user named it; empty: not named
};

/// `diagnostic` in English, without a severity tag; a message about the
/// character list or the pack starts "FILE: " when `files` names it.
std::string englishWording(const Diagnostic& diagnostic, const WordingFiles& files = {});

/// "NAME: what is wrong" for the damage a walk over the pack `name` found, with
/// the byte offset of the damaged field: the words of inspect, which reads a pack
/// field by field.
std::string packDamageWording(const std::string& name, const PackWalk& walk);

}  // namespace glyphmint::cli
