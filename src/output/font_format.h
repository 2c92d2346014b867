#pragma once
// The output formats, one row each in one table. Everything that depends on
// the format asks its row: the set writers and the descriptor reader, the file
// names and endings of a font's sets (and so the staged commit and the reuse
// record), what the format can carry, and the tool's --format option, inspect
// and report. A new format is a new FontFormat value, its row in
// font_format.cpp and its writer (and reader); a switch over FontFormat has no
// default, so a value left unhandled does not compile.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fonts/builtin_fonts.h"
#include "base/result.h"
#include "output/png_page.h"
#include "raster/glyph.h"

namespace glyphmint {

/// An output format. The numbers go into the input hash of the reuse records:
/// a new format takes the next number and none is ever renumbered.
enum class FontFormat : uint8_t {
    Game = 0,    ///< the game's set: N.fnt, N_0.png, N_exact.fnt (1/64 px proxy), N_exact_0.png, N.gmnt
    Text = 1,    ///< standard BMFont text descriptors, one set per scale, pages as needed
    Xml = 2,     ///< the same sets with XML descriptors
    Binary = 3,  ///< the same sets with version-3 binary descriptors
    Json = 4,    ///< the same sets with JSON descriptors (N.json) as the JavaScript readers take them
};

/// Whose reading rules a format's descriptors follow.
enum class BmfontConventions {
    Game,      ///< the game's reader: one page, pen += xoffset + xadvance, metric scale scaleW / page width
    Standard,  ///< common BMFont readers: pages 0..N-1, pen += xadvance, metrics in pixels
};

struct FontOutput;
class SetWriter;
struct BmfontDescriptor;

/// Makes the writer of a format for `output`; the game's one page is `atlasWidth` wide (-1: chosen by the
/// packer).
using SetWriterFactory = std::unique_ptr<SetWriter> (*)(const FontOutput& output, int32_t atlasWidth);
/// Reads the `size` bytes at `data` into `d` (whose name starts every place);
/// Code::DescriptorMalformed when they do not parse.
using DescriptorReader = Status (*)(const uint8_t* data, std::size_t size, BmfontDescriptor& d);
/// True when the `size` bytes at `data` begin as a descriptor of the format does.
using DescriptorRecogniser = bool (*)(const uint8_t* data, std::size_t size);

/// One output format: its names, its files, what it can carry and its code.
struct FormatEntry {
    FontFormat format;
    /// As --format takes it and messages name it: "game", "text", ...
    const char* name;
    /// Its descriptors in a sentence: "the game's", "text", "XML", "binary", "JSON".
    const char* title;
    /// One line of --help.
    const char* summary;
    /// The ending of each set's descriptor: ".fnt".
    const char* descriptorEnding;
    /// The ending of each page: ".png" (the page encoder writes PNG).
    const char* pageEnding;
    /// The ending of the font's exact-metrics file beside its sets (".gmnt"); "" for none.
    const char* metricsEnding;
    /// The Channels its pages can have, as bits (channelBit); see carriesChannels.
    uint8_t pageChannels;
    /// The PNG colour type of its one-channel pages.
    PageForm pageForm;
    /// The ChannelLayouts its sets can be written in, as bits (layoutBit); see carriesLayout.
    uint8_t channelLayouts;
    /// Pages one set can name; 1: every set is one page, N_0.
    int32_t maxPages;
    /// Takes a page size and page alpha (else the game's one-page plan).
    bool pageOptions;
    /// Writes one set per scale asked for (N, N_2x ...; see scaledSetName), each
    /// 0.25 to 8; else the base set at 1.0 and the exact set at the one interface scale.
    bool setPerScale;
    /// Can carry distance-field sets (else coverage only).
    bool distanceFields;
    /// Its readers hold characters above U+FFFF (else the writer warns of them).
    bool charsBeyondBmp;
    /// The exact set's descriptor metrics per pixel: 64 (a 1/64 px proxy) or 1 (pixels).
    int32_t exactMetricScale;
    /// Its descriptors are binary: messages place records by byte, not by line.
    bool binary;
    /// How messages name a record of its descriptors: "line" or "block".
    const char* recordWord;
    /// Whose reader its descriptors are written for.
    BmfontConventions conventions;
    /// The writer of its sets.
    SetWriterFactory makeWriter;
    /// Reads its descriptors; several formats may share one (the text reader tells the game's by its
    /// channels).
    DescriptorReader read;
    /// Tells its descriptors by their first bytes; null for the text forms, which are read when no other
    /// form claims the bytes.
    DescriptorRecogniser recognises;
};

/// The bit of `channels` in FormatEntry::pageChannels.
constexpr uint8_t channelBit(Channels channels) { return static_cast<uint8_t>(1u << channelCount(channels)); }

/// True when pages of `channels` can be written in `entry`'s format.
constexpr bool carriesChannels(const FormatEntry& entry, Channels channels) {
    return (entry.pageChannels & channelBit(channels)) != 0;
}

/// The bit of `layout` in FormatEntry::channelLayouts.
constexpr uint8_t layoutBit(ChannelLayout layout) { return static_cast<uint8_t>(1u << static_cast<unsigned>(layout)); }

/// True when sets of `layout` can be written in `entry`'s format.
constexpr bool carriesLayout(const FormatEntry& entry, ChannelLayout layout) {
    return (entry.channelLayouts & layoutBit(layout)) != 0;
}

/// Every output format, one entry each, in the order of FontFormat's numbers.
std::span<const FormatEntry> fontFormats();

/// The entry of `format`.
const FormatEntry& formatEntry(FontFormat format);

/// The format whose name is `name` (FormatEntry::name, exactly); nothing when none is.
std::optional<FontFormat> formatNamed(std::string_view name);

/// The format whose name is `name`; throws std::invalid_argument naming it and listing
/// the valid names ("unknown format \"x\": the formats are game, text, xml, binary, json").
FontFormat parseFontFormat(std::string_view name);

/// The names of the formats `keep` keeps (all when none is given), in table order.
std::vector<std::string> formatNames(const std::function<bool(const FormatEntry&)>& keep = nullptr);

/// `names` in a phrase: "a", "a or b", "a, b or c": `between` between two names, `last` before the last.
std::string namesPhrase(const std::vector<std::string>& names, const std::string& between = ", ",
                        const std::string& last = " or ");

/// The endings of every file of any format's sets (descriptors, pages, metrics), each once, in table order:
/// what the staged commit may write and recovery may rename.
std::vector<std::string> setFileEndings();

/// The descriptor endings of every format, each once, in table order.
std::vector<std::string> descriptorEndings();

}  // namespace glyphmint
