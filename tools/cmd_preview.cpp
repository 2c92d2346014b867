// glyphmint preview: a line of text drawn with a generated font, or its atlas page.
#include <utf8.h>

#include <charconv>
#include <cstdio>
#include <optional>
#include <set>

#include "base/regular_file.h"
#include "bmfont.h"
#include "cli.h"
#include "png_io.h"

namespace glyphmint::cli {
namespace {

// defaultText cuts this string at 舰队 and may drop the one byte after it, so the text must keep
// those two characters followed by a single space.
constexpr const char* kDefaultText = "Fleet 舰队 AV To 0123456789 {}";
// Largest --text-file read, bytes.
constexpr uint64_t kMaxTextFileBytes = uint64_t{1} << 20;

struct PreviewOptions {
    std::vector<std::string> fonts;
    std::string text;
    std::string textFile;
    std::string out = "preview.png";
    int zoom = 1;
    bool atlas = false;
    bool measure = false;
};

// Filled by CLI11 through the references bound in addPreviewCommand and read by runPreview. The
// initial values in the struct are the real defaults, and capture_default_str copies them into the
// help.
PreviewOptions g_preview;

// The default text for the descriptors at `paths`: kDefaultText where every
// font has 舰队 (the game's fonts always do); else 舰队 gives way to the first
// two characters from U+3000 on that every font has, or to nothing. Only the
// descriptors are read; Failure naming one that cannot be.
std::string defaultText(const std::vector<std::string>& paths) {
    std::set<uint32_t> common;
    // Tells "no font read yet" from "nothing in common". Without it, an empty intersection would
    // be refilled by the next font.
    bool first = true;
    for (const std::string& path : paths) {
        const BmfontDescriptor fnt = valueOf(loadBmfont(path));
        std::set<uint32_t> have;
        for (const BmfontChar& c : fnt.chars) {
            // 舰 (U+8230) and 队 (U+961F) both lie above this limit, so the filter never hides them
            // from the test below.
            if (c.id >= 0x3000) have.insert(c.id);
        }
        if (first) {
            common = std::move(have);
            first = false;
            continue;
        }
        std::set<uint32_t> both;
        for (uint32_t c : common) {
            if (have.count(c) != 0) both.insert(c);
        }
        common = std::move(both);
    }
    const std::string text = kDefaultText;
    const std::string fleet = "舰队";
    if (common.count(0x8230) != 0 && common.count(0x961F) != 0) return text;
    std::string instead;
    // The set is sorted, so these are the two lowest shared code points. With U+4E00 and U+4E01
    // the text becomes "Fleet 一丁 AV ..."; a single shared character is used alone.
    for (auto it = common.begin(); it != common.end() && std::distance(common.begin(), it) < 2; ++it)
        utf8::append(static_cast<char32_t>(*it), std::back_inserter(instead));
    const std::size_t at = text.find(fleet);
    // With nothing to put in, the space after 舰队 goes too, or two spaces would meet. 舰队 is 6 bytes
    // at offset 6, so the rest starts at byte 13 and the result is "Fleet AV To 0123456789 {}".
    return text.substr(0, at) + instead + (instead.empty() ? text.substr(at + fleet.size() + 1) : text.substr(at + fleet.size()));
}

int runPreview() {
    // The default text only where the text is neither given nor read from a file.
    std::string text = !g_preview.text.empty()       ? g_preview.text
                       : !g_preview.textFile.empty() ? std::string()
                                                     : defaultText(g_preview.fonts);
    // An empty file leaves the text empty; the default doesn't come back for it.
    if (!g_preview.textFile.empty()) {
        const std::vector<uint8_t> bytes = valueOf(readRegularFile(g_preview.textFile, kMaxTextFileBytes));
        text.assign(bytes.begin(), bytes.end());
        // Every line end and blank line at the end of the file: the text stops at its last character.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    }
    // Has to come before the loop over missing characters, where utf8::next throws on malformed
    // input. Here the error can still name the option the text came from.
    if (!utf8::is_valid(text.begin(), text.end())) {
        throw UsageError(
            std::string(g_preview.textFile.empty() ? "--text" : "--text-file " + g_preview.textFile) +
            ": not valid UTF-8");
    }
    std::vector<Image> images;
    std::string scales;
    for (const std::string& path : g_preview.fonts) {
        DrawOptions options;
        options.zoom = g_preview.zoom;
        // The drawing's size is known from the descriptor and the page headers: checked before a page is decoded.
        const LoadedFont font = loadFont(path, [&](const LoadedFont& f) {
            // Mirrors the choice of drawing further down, so a new mode needs its check here as
            // well. --measure draws nothing and has no size to check.
            if (g_preview.atlas) {
                checkAtlasDrawing(f, g_preview.zoom);
            } else if (!g_preview.measure) {
                checkTextDrawing(f, text, options);
            }
        });
        // One scale per FONT in command line order, cut to a whole number: N.fnt followed by
        // N_exact.fnt reports "1, 64".
        scales += (scales.empty() ? "" : ", ") + std::to_string(static_cast<int>(font.metricScale));
        if (g_preview.atlas) {
            images.push_back(drawAtlas(font, g_preview.zoom));
            continue;
        }
        if (g_preview.measure) {
            const std::vector<double> widths = lineWidths(font, text);
            for (size_t i = 0; i < widths.size(); ++i) {
                char number[32];
                // to_chars writes the shortest text that reads back as the same double, 12.5 as
                // "12.5", and adds no terminator. The length therefore goes to printf through
                // %.*s.
                const auto end = std::to_chars(number, number + sizeof number, widths[i]).ptr;
                std::printf("%s line %zu: %.*s px\n", path.c_str(), i + 1, static_cast<int>(end - number), number);
            }
            continue;
        }
        std::set<uint32_t> have;
        for (const BmfontChar& c : font.fnt.chars) have.insert(c.id);
        std::string missing;
        for (auto it = text.begin(); it != text.end();) {
            const uint32_t c = utf8::next(it, text.end());
            // Line ends are not glyphs and don't count as missing. Other characters are listed in
            // text order, once for each time they occur.
            if (c != '\n' && c != '\r' && !have.count(c)) {
                utf8::append(static_cast<char32_t>(c), std::back_inserter(missing));
            }
        }
        if (!missing.empty()) {
            std::fprintf(stderr,
                         "glyphmint preview: %s has no glyph for: %s (skipped, as the game's reader does)\n",
                         path.c_str(), missing.c_str());
        }
        images.push_back(drawText(font, text, options));
    }
    // Must precede the picture: --measure adds no image, and front() on an empty vector is
    // undefined. Past this point there is one image per FONT, and at least one because FONT is
    // required.
    if (g_preview.measure) return kOk;
    const Image image = images.size() == 1 ? images.front() : stack(images);
    writeOutputFile(g_preview.out, encodePng(image));
    std::printf("wrote %s (%dx%d, %zu font%s, metric scale %s)\n", g_preview.out.c_str(), image.width,
                image.height, images.size(), images.size() == 1 ? "" : "s", scales.c_str());
    return kOk;
}

}  // namespace

void addPreviewCommand(CLI::App& app, Registry& registry) {
    CLI::App* preview =
        app.add_subcommand("preview", "Draw text with a generated font, or outline its atlas");
    preview
        ->add_option("FONT", g_preview.fonts,
                     "descriptors in text, XML or binary form (N.fnt, N_exact.fnt); several are stacked")
        ->required();
    // The default text is set for the help only. g_preview.text stays empty, which is how
    // runPreview knows to call defaultText, since the real default depends on the fonts.
    CLI::Option* text =
        preview->add_option("--text", g_preview.text, "text to draw; a newline in it starts another line")
            ->default_str(std::string(kDefaultText) + " (舰队: two characters every font has, when one lacks them)");
    CLI::Option* textFile =
        preview->add_option("--text-file", g_preview.textFile, "UTF-8 file whose text to draw");
    // CLI11 applies an exclusion in both directions, so it is declared on one option only.
    text->excludes(textFile);
    preview->add_option("-o,--output", g_preview.out, "PNG file to write")->capture_default_str();
    // The range is enforced only here; runPreview hands the zoom on to the checks and drawing
    // functions as it is.
    preview->add_option("--zoom", g_preview.zoom, "whole-pixel enlargement")
        ->capture_default_str()
        ->check(CLI::Range(1, 32));
    CLI::Option* atlas = preview->add_flag("--atlas", g_preview.atlas,
                                           "draw the pages with every glyph box outlined instead of text");
    // Excluded with --atlas because runPreview tests atlas first and would never reach the
    // measuring.
    preview
        ->add_flag("--measure", g_preview.measure,
                   "print each line's width in pixels (the pen after its last character) instead of drawing")
        ->excludes(atlas);
    styleCommand(
        *preview,
        "Draw text the way the font's reader does. Descriptors in text, XML or binary form; a text\n"
        "descriptor with alphaChnl=1 redChnl=0 greenChnl=0 blueChnl=0 is the game's form: the pen\n"
        "advances by xoffset + xadvance plus the kerning of each pair, every value divided by the\n"
        "metric scale scaleW / page width (1 for N.fnt, 64 for the proxy N_exact.fnt). Every other\n"
        "descriptor is standard: the pen advances by xadvance plus the kerning, and glyphs come from\n"
        "their own page. Boxes land on whole pixels. Light blue lines mark the line box (lineHeight),\n"
        "the light red line the baseline (base). Coverage is drawn as black ink; a glyph of a colour page\n"
        "(colour glyphs, fill colours, outlines, shadows) in its own colours, laid over the picture in\n"
        "straight alpha (a page written premultiplied is divided by its alpha first), the white glyphs\n"
        "of coverage beside it in ink. Characters the font lacks are skipped and named on standard\n"
        "error. Pages and descriptors must be regular files. With --atlas the pages are drawn instead,\n"
        "as they are, each glyph box outlined in red; with --measure the line widths are printed.",
        "glyphmint preview fonts/victor10_exact.fnt --text \"Fleet 舰队\" --zoom 4 -o victor10.png");
    registry[preview] = runPreview;
}

}  // namespace glyphmint::cli
