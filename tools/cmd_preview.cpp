// glyphmint preview: a line of text drawn with a generated font, or its atlas page.
#include <utf8.h>

#include <cstdio>
#include <set>

#include "bmfont.h"
#include "cli.h"
#include "png_io.h"

namespace glyphmint::cli {
namespace {

constexpr const char* kDefaultText = "Fleet 舰队 AV To 0123456789 {}";

struct PreviewOptions {
    std::vector<std::string> fonts;
    std::string text;
    std::string textFile;
    std::string out = "preview.png";
    int zoom = 1;
    bool atlas = false;
};

PreviewOptions g_preview;

int runPreview() {
    std::string text = g_preview.text.empty() ? kDefaultText : g_preview.text;
    if (!g_preview.textFile.empty()) {
        text = readTextFile(g_preview.textFile);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    }
    if (!utf8::is_valid(text.begin(), text.end())) {
        throw UsageError(
            std::string(g_preview.textFile.empty() ? "--text" : "--text-file " + g_preview.textFile) +
            ": not valid UTF-8");
    }
    std::vector<Image> images;
    std::string scales;
    for (const std::string& path : g_preview.fonts) {
        const LoadedFont font = loadFont(path);
        scales += (scales.empty() ? "" : ", ") + std::to_string(static_cast<int>(font.metricScale));
        if (g_preview.atlas) {
            images.push_back(drawAtlas(font, g_preview.zoom));
            continue;
        }
        std::set<uint32_t> have;
        for (const FntChar& c : font.fnt.chars) have.insert(c.id);
        std::string missing;
        for (auto it = text.begin(); it != text.end();) {
            const uint32_t c = utf8::next(it, text.end());
            if (c != '\n' && c != '\r' && !have.count(c)) {
                utf8::append(static_cast<char32_t>(c), std::back_inserter(missing));
            }
        }
        if (!missing.empty()) {
            std::fprintf(stderr,
                         "glyphmint preview: %s has no glyph for: %s (skipped, as the game's reader does)\n",
                         path.c_str(), missing.c_str());
        }
        DrawOptions options;
        options.zoom = g_preview.zoom;
        images.push_back(drawText(font, text, options));
    }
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
                     "text descriptors (N.fnt, the proxy N_exact.fnt); several are stacked")
        ->required();
    CLI::Option* text =
        preview->add_option("--text", g_preview.text, "text to draw; a newline in it starts another line")
            ->default_str(kDefaultText);
    CLI::Option* textFile =
        preview->add_option("--text-file", g_preview.textFile, "UTF-8 file whose text to draw");
    text->excludes(textFile);
    preview->add_option("-o,--output", g_preview.out, "PNG file to write")->capture_default_str();
    preview->add_option("--zoom", g_preview.zoom, "whole-pixel enlargement")
        ->capture_default_str()
        ->check(CLI::Range(1, 32));
    preview->add_flag("--atlas", g_preview.atlas,
                      "draw the page with every glyph box outlined instead of text");
    styleCommand(
        *preview,
        "Draw text the way the game's reader does: the pen advances by xoffset + xadvance plus the\n"
        "kerning of each pair; every value is divided by the metric scale scaleW / page width, which is\n"
        "1 for N.fnt and 64 for the proxy N_exact.fnt, and boxes land on whole pixels. Light blue lines\n"
        "mark the line box (lineHeight), the light red line the baseline (base). Characters the font\n"
        "lacks are skipped and named on standard error. With --atlas the page is drawn instead, each\n"
        "glyph box outlined in red.",
        "glyphmint preview fonts/victor10_exact.fnt --text \"Fleet 舰队\" --zoom 4 -o victor10.png");
    registry[preview] = runPreview;
}

}  // namespace glyphmint::cli
