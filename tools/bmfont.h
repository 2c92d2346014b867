#pragma once
// Reading the text font descriptors the library writes (the ordinary one and the
// x64 proxy), and drawing text with them the way the game's reader does.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace glyphmint::cli {

/// One "char" line, in the descriptor's own units (pixels, or 1/64 pixel in a proxy).
struct FntChar {
    uint32_t id = 0;
    int64_t x = 0, y = 0, width = 0, height = 0;  ///< box on the page
    int64_t xoffset = 0, yoffset = 0;             ///< box position from the pen and the line top (y down)
    int64_t xadvance = 0;  ///< counted from the box's left edge: pen advance = xoffset + xadvance
    int64_t page = 0;
    int line = 0;  ///< line number in the file, for messages
};

/// A parsed descriptor.
struct FntFile {
    std::string face;
    int64_t size = 0;
    int64_t lineHeight = 0, base = 0;      ///< descriptor units
    int64_t scaleW = 0, scaleH = 0;        ///< page size in descriptor units (k x the page in a proxy)
    int64_t pageCount = 0;                 ///< "pages=" of the common line
    std::map<int64_t, std::string> pages;  ///< page id to file name
    int64_t declaredChars = -1;            ///< "chars count=", -1 when absent
    std::vector<FntChar> chars;            ///< in file order
    int64_t declaredKernings = -1;         ///< "kernings count=", -1 when absent
    struct Kerning {
        uint32_t first = 0, second = 0;
        int64_t amount = 0;
        int line = 0;
    };
    std::vector<Kerning> kernings;  ///< in file order
    bool hasInfo = false, hasCommon = false;
    std::string fieldType;      ///< "distanceField fieldType=": "sdf" for a distance field, "" for coverage
    int64_t distanceRange = 0;  ///< page pixels over which a field goes from 0 to 255 (128 on the outline)
};

/// Parses descriptor text; throws Failure "NAME:LINE: reason" for a line that cannot be read.
FntFile parseFnt(const std::string& text, const std::string& name);

/// An 8-bit image, row-major, top row first.
struct Image {
    int width = 0, height = 0, channels = 1;
    std::vector<uint8_t> pixels;
    uint8_t* at(int x, int y) { return &pixels[(static_cast<size_t>(y) * width + x) * channels]; }
    const uint8_t* at(int x, int y) const { return &pixels[(static_cast<size_t>(y) * width + x) * channels]; }
};

/// A font ready to draw: descriptor, coverage of page 0, and the metric scale
/// (scaleW / page width: 1 for an ordinary descriptor, 64 for the proxy).
struct LoadedFont {
    FntFile fnt;
    Image coverage;  ///< one channel: the page's alpha
    double metricScale = 1.0;
    std::filesystem::path pagePath;
};

/// Reads FNT and its page 0 (beside it); Failure naming the file on any fault. A
/// distance-field page becomes the coverage the field gives at its own size.
LoadedFont loadFont(const std::filesystem::path& fnt);

/// What a set's pages hold: "distance field (sdf, range N px)", "one-bit coverage
/// (mono or pixel)" or "coverage (smooth)".
std::string renderModeLabel(const LoadedFont& font);

/// Options of one drawing.
struct DrawOptions {
    int zoom = 1;        ///< whole-pixel enlargement
    bool guides = true;  ///< line box and baseline guides
    int margin = -1;     ///< pixels around the text; -1: half a line
};

/// Draws `text` (UTF-8; "\n" starts a line) as the game's reader does: the pen advances by
/// xoffset + xadvance plus the kerning of each pair, all divided by the metric scale; each box is
/// copied at (pen + xoffset, line top + yoffset) rounded to whole pixels. RGB, black ink on white.
Image drawText(const LoadedFont& font, const std::string& text, const DrawOptions& options);

/// The page with every glyph box outlined, RGB, enlarged `zoom` times.
Image drawAtlas(const LoadedFont& font, int zoom);

/// Stacks images top to bottom on white, left-aligned.
Image stack(const std::vector<Image>& images);

}  // namespace glyphmint::cli
