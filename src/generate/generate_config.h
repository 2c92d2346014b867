#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "input/char_list.h"

namespace glyphmint {

/// One generation request; read-only for the driver and every per-font job.
struct GenerateConfig {
    std::wstring packPath;      ///< typeface pack file
    std::wstring charsPath;     ///< UTF-8 character list file; empty under CharListRule::AnyText: ASCII
    std::wstring outputDir;     ///< receives every output file; created with its parents
    double screenScale = 1.0;   ///< interface scale, accepted in [1.0, 3.0]
    std::string specFilter;     ///< exact name of one built-in font; empty selects all
    int32_t atlasWidth = -1;    ///< atlas page width in pixels; -1 lets the packer choose
    CharListRule charRule = CharListRule::Game;  ///< which character lists are accepted
    /// The standard formats: one set per scale (kMinSetScale..kMaxSetScale),
    /// each the only set of its scale, named by scaledSetName; screenScale is
    /// then unused. Empty: the game's pair, the base set at 1.0 and the exact
    /// set at screenScale (the game's format always writes its pair).
    std::vector<double> setScales;
};

}  // namespace glyphmint
