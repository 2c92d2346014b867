#include "output/font_format.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <stdexcept>

#include "output/bmfont_json.h"
#include "output/bmfont_reader.h"
#include "output/set_writer.h"

namespace glyphmint {
namespace {

// Every channel layout: the standard forms' channel fields and chnl describe each.
constexpr uint8_t kEveryLayout =
    layoutBit(ChannelLayout::Rgba) | layoutBit(ChannelLayout::Alpha) | layoutBit(ChannelLayout::Packed);

// One row per format, in the order of FontFormat's numbers.
constexpr FormatEntry kFormats[] = {
    {
        .format = FontFormat::Game,
        .name = "game",
        .title = "the game's",
        .summary = "the game's sets (proxy descriptor, .gmnt)",
        .descriptorEnding = ".fnt",
        .pageEnding = ".png",
        .metricsEnding = ".gmnt",
        .pageChannels = channelBit(Channels::Grey),  // the game's reader draws coverage, in no colour
        .pageForm = PageForm::Rgba,  // the game's reader expects 8-bit RGBA
        .channelLayouts = layoutBit(ChannelLayout::Rgba),  // only the pages the game's reader expects
        .maxPages = 1,
        .pageOptions = false,
        .setPerScale = false,  // the game's pair: N at 1.0, N_exact at the interface scale
        .distanceFields = false,
        .charsBeyondBmp = true,
        .exactMetricScale = 64,
        .binary = false,
        .recordWord = "line",
        .conventions = BmfontConventions::Game,
        .makeWriter = makeGameSetWriter,
        .read = readTextDescriptor,
        .recognises = nullptr,
    },
    {
        .format = FontFormat::Text,
        .name = "text",
        .title = "text",
        .summary = "standard BMFont text",
        .descriptorEnding = ".fnt",
        .pageEnding = ".png",
        .metricsEnding = "",
        // coverage pages, RGB and RGBA field pages, and RGBA ones where a source draws colour glyphs or the font
        // has effects
        .pageChannels = channelBit(Channels::Grey) | channelBit(Channels::Rgb) | channelBit(Channels::Rgba),
        .pageForm = PageForm::Indexed,  // one byte a pixel, read by every engine of the table as RGBA
        .channelLayouts = kEveryLayout,
        .maxPages = std::numeric_limits<int32_t>::max(),
        .pageOptions = true,
        .setPerScale = true,
        .distanceFields = true,
        .charsBeyondBmp = false,  // PixiJS and Phaser keep a character as one UTF-16 unit
        .exactMetricScale = 1,
        .binary = false,
        .recordWord = "line",
        .conventions = BmfontConventions::Standard,
        .makeWriter = makeTextSetWriter,
        .read = readTextDescriptor,
        .recognises = nullptr,
    },
    {
        .format = FontFormat::Xml,
        .name = "xml",
        .title = "XML",
        .summary = "standard BMFont XML",
        .descriptorEnding = ".fnt",
        .pageEnding = ".png",
        .metricsEnding = "",
        // coverage pages, RGB and RGBA field pages, and RGBA ones where a source draws colour glyphs or the font
        // has effects
        .pageChannels = channelBit(Channels::Grey) | channelBit(Channels::Rgb) | channelBit(Channels::Rgba),
        .pageForm = PageForm::Indexed,  // one byte a pixel, read by every engine of the table as RGBA
        .channelLayouts = kEveryLayout,
        .maxPages = std::numeric_limits<int32_t>::max(),
        .pageOptions = true,
        .setPerScale = true,
        .distanceFields = true,
        .charsBeyondBmp = false,  // as the text form
        .exactMetricScale = 1,
        .binary = false,
        .recordWord = "block",
        .conventions = BmfontConventions::Standard,
        .makeWriter = makeXmlSetWriter,
        .read = readXmlDescriptor,
        .recognises = looksLikeXmlDescriptor,
    },
    {
        .format = FontFormat::Binary,
        .name = "binary",
        .title = "binary",
        .summary = "standard BMFont binary (the version 3 layout)",
        .descriptorEnding = ".fnt",
        .pageEnding = ".png",
        .metricsEnding = "",
        // coverage pages, RGB and RGBA field pages, and RGBA ones where a source draws colour glyphs or the font
        // has effects
        .pageChannels = channelBit(Channels::Grey) | channelBit(Channels::Rgb) | channelBit(Channels::Rgba),
        .pageForm = PageForm::Indexed,  // one byte a pixel, read by every engine of the table as RGBA
        .channelLayouts = kEveryLayout,
        .maxPages = 256,  // the char record's page is one byte
        .pageOptions = true,
        .setPerScale = true,
        .distanceFields = true,
        .charsBeyondBmp = true,  // its readers keep the 32-bit id
        .exactMetricScale = 1,
        .binary = true,
        .recordWord = "block",
        .conventions = BmfontConventions::Standard,
        .makeWriter = makeBinarySetWriter,
        .read = readBinaryDescriptor,
        .recognises = looksLikeBinaryDescriptor,
    },
    {
        .format = FontFormat::Json,
        .name = "json",
        .title = "JSON",
        .summary = "standard BMFont as JSON (load-bmfont, layout-bmfont-text)",
        .descriptorEnding = ".json",
        .pageEnding = ".png",
        .metricsEnding = "",
        // coverage pages, RGB and RGBA field pages, and RGBA ones where a source draws colour glyphs or the font
        // has effects
        .pageChannels = channelBit(Channels::Grey) | channelBit(Channels::Rgb) | channelBit(Channels::Rgba),
        .pageForm = PageForm::Indexed,  // one byte a pixel, decoded as RGBA by the browsers its readers run in
        .channelLayouts = kEveryLayout,
        .maxPages = std::numeric_limits<int32_t>::max(),
        .pageOptions = true,
        .setPerScale = true,
        .distanceFields = true,
        .charsBeyondBmp = false,  // its readers look a character up by one UTF-16 unit
        .exactMetricScale = 1,
        .binary = false,
        .recordWord = "line",
        .conventions = BmfontConventions::Standard,
        .makeWriter = makeJsonSetWriter,
        .read = readJsonDescriptor,
        .recognises = looksLikeJsonDescriptor,
    },
};

constexpr bool rowsInNumberOrder() {
    for (std::size_t i = 0; i < std::size(kFormats); ++i) {
        if (static_cast<std::size_t>(kFormats[i].format) != i) return false;
    }
    return true;
}
static_assert(rowsInNumberOrder(),
              "the format table has one row per FontFormat, in the order of their numbers");

// The row of `format`. A value without its case here does not compile
// (-Werror=switch); past the table's end for a number that is no FontFormat.
constexpr std::size_t rowOf(FontFormat format) {
    switch (format) {
        case FontFormat::Game:
        case FontFormat::Text:
        case FontFormat::Xml:
        case FontFormat::Binary:
        case FontFormat::Json:
            return static_cast<std::size_t>(format);
    }
    return std::size(kFormats);
}

// Each ending once, in the order first seen.
void addOnce(std::vector<std::string>& endings, const char* ending) {
    if (*ending != '\0' && std::find(endings.begin(), endings.end(), ending) == endings.end())
        endings.emplace_back(ending);
}

}  // namespace

std::span<const FormatEntry> fontFormats() { return kFormats; }

const FormatEntry& formatEntry(FontFormat format) {
    if (const std::size_t row = rowOf(format); row < std::size(kFormats)) return kFormats[row];
    throw std::invalid_argument("output format " + std::to_string(static_cast<unsigned>(format)) +
                                " has no entry in the format table");
}

std::optional<FontFormat> formatNamed(std::string_view name) {
    for (const FormatEntry& entry : kFormats) {
        if (name == entry.name) return entry.format;
    }
    return std::nullopt;
}

FontFormat parseFontFormat(std::string_view name) {
    if (const std::optional<FontFormat> format = formatNamed(name)) return *format;
    throw std::invalid_argument("unknown format \"" + std::string(name) + "\": the formats are " +
                                namesPhrase(formatNames(), ", ", ", "));
}

std::vector<std::string> formatNames(const std::function<bool(const FormatEntry&)>& keep) {
    std::vector<std::string> names;
    for (const FormatEntry& entry : kFormats) {
        if (!keep || keep(entry)) names.emplace_back(entry.name);
    }
    return names;
}

std::string namesPhrase(const std::vector<std::string>& names, const std::string& between,
                        const std::string& last) {
    std::string phrase;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) phrase += i + 1 == names.size() ? last : between;
        phrase += names[i];
    }
    return phrase;
}

std::vector<std::string> setFileEndings() {
    std::vector<std::string> endings;
    for (const FormatEntry& entry : kFormats) {
        addOnce(endings, entry.descriptorEnding);
        addOnce(endings, entry.pageEnding);
        addOnce(endings, entry.metricsEnding);
    }
    return endings;
}

std::vector<std::string> descriptorEndings() {
    std::vector<std::string> endings;
    for (const FormatEntry& entry : kFormats) addOnce(endings, entry.descriptorEnding);
    return endings;
}

}  // namespace glyphmint
