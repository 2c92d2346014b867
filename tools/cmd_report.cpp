// glyphmint report: one self-contained HTML page describing a finished run.
#include <utf8.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "bmfont.h"
#include "cli.h"
#include "generate/set_reuse.h"
#include "input/char_list.h"
#include "run_wording.h"
#include "output/set_writer.h"
#include "png_io.h"

namespace glyphmint::cli {
namespace {

// Default preview text: Latin, two Han characters, the often kerned pairs AV and To, digits and
// braces, so one line exercises several sources and the kerning. The Han characters are raw UTF-8
// in the source.
constexpr const char* kSampleText = "Fleet 舰队 AV To 0123456789 {}";
// An upper bound, not a target: thumbnail() shrinks by a whole factor, so the result is often
// narrower.
constexpr int kThumbnailWidth = 640;

// Filled by the command line parser. An empty chars means that no list was given, which the page
// reports differently from a list with nothing missing.
struct ReportOptions {
    std::string dir;
    std::string chars;
    std::string out = "report.html";
    std::string text = kSampleText;
};

// Global because the parser writes into these fields by reference and runReport, stored in the
// registry, takes no arguments. It has to outlive the parse.
ReportOptions g_report;

// Packs three bytes into a 24-bit number and cuts that into four 6-bit digits. Absent bytes at the
// end count as zero and show as '='. The single byte 0x4D gives n = 0x4D0000, digits 19, 16 and
// two pads: "TQ==". Empty input gives an empty string.
std::string base64(const std::vector<uint8_t>& bytes) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups before multiplying: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Each later byte is read only after its index is checked, so the last group may hold one
        // or two bytes.
        const uint32_t n = bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                           (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        // The shift binds tighter than the mask, so each index is the shifted number cut to 0..63.
        out += digits[n >> 18 & 63];
        out += digits[n >> 12 & 63];
        out += i + 1 < bytes.size() ? digits[n >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? digits[n & 63] : '=';
    }
    return out;
}

// Works for element text and for attributes in double quotes; an apostrophe passes through, so the
// result does not belong in a single-quoted attribute. Going byte by byte leaves UTF-8 intact,
// because the bytes of a multi-byte character are all 0x80 or above and match no case.
std::string escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// `picture` inline, shown `zoom` times its size at most; the style sheet shrinks it to its card.
std::string image(const Image& picture, const std::string& alt, const char* cls, int zoom = 1) {
    return "<img class=\"" + std::string(cls) + "\" alt=\"" + escape(alt) + "\" width=\"" +
           std::to_string(picture.width * zoom) + "\" height=\"" + std::to_string(picture.height * zoom) +
           "\" src=\"data:image/png;base64," + base64(encodePng(picture)) + "\">";
}

// The page as drawPage draws it (ink dark on white, colour glyphs in their colours), reduced to at
// most kThumbnailWidth columns by averaging: each channel 255 less the mean (rounded down) of how
// far the pixels of its block are below 255, for ink the mean coverage.
Image thumbnail(const LoadedFont& font, std::size_t page) {
    // A page of coverage is its ink: drawn from the coverage itself, one channel, without an RGB copy.
    const bool colour = page < font.colour.size() && !font.colour[page].pixels.empty();
    Image ink;
    if (!colour) {
        ink = font.coverage[page];
        for (uint8_t& v : ink.pixels) v = static_cast<uint8_t>(255 - v);
    }
    const Image drawn = colour ? drawPage(font, page) : std::move(ink);
    const int factor = std::max(1, (drawn.width + kThumbnailWidth - 1) / kThumbnailWidth);
    Image out;
    out.width = std::max(1, drawn.width / factor);
    out.height = std::max(1, drawn.height / factor);
    out.channels = drawn.channels;
    out.pixels.assign(static_cast<size_t>(out.width) * out.height * out.channels, 255);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            for (int c = 0; c < out.channels; ++c) {
                uint32_t below = 0;
                for (int dy = 0; dy < factor; ++dy) {
                    for (int dx = 0; dx < factor; ++dx)
                        below += 255 - drawn.at(x * factor + dx, y * factor + dy)[c];
                }
                out.at(x, y)[c] = static_cast<uint8_t>(255 - below / (factor * factor));
            }
        }
    }
    return out;
}

// Takes a fraction, not a percentage: 0.254 gives "25.4%".
std::string percent(double share) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f%%", share * 100);
    return buffer;
}

// Shows the size of the first page only, with the page count in front when there are several. The
// font needs at least one page, because front() is taken unchecked. The result already holds HTML
// entities, so callers add it without escape().
std::string pagesText(const LoadedFont& font) {
    const Image& first = font.coverage.front();
    return (font.coverage.size() == 1 ? "" : std::to_string(font.coverage.size()) + " &times; ") +
           std::to_string(first.width) + "&times;" + std::to_string(first.height);
}

// Rows the boxes use on the fullest page, pixels.
int64_t rowsUsed(const LoadedFont& font) {
    // The lowest bottom edge among all boxes, whichever page they lie on; a font without
    // characters gives 0. Box positions are divided by the metric scale, so a box at y 300 with
    // height 30 and scale 3 counts as row 110.
    int64_t rows = 0;
    for (const BmfontChar& c : font.fnt.chars)
        rows = std::max<int64_t>(rows, (c.y + c.height) / static_cast<int64_t>(font.metricScale));
    return rows;
}

// Only the game form is measured against kMaxPageRows; the other forms show the bare number of
// rows.
std::string rowsText(const LoadedFont& font) {
    const int64_t rows = rowsUsed(font);
    if (font.fnt.conventions != BmfontConventions::Game) return std::to_string(rows);
    return std::to_string(rows) + " of " + std::to_string(kMaxPageRows) + " (" +
           percent(static_cast<double>(rows) / kMaxPageRows) + ")";
}

// The format a run wrote `base` in, the base set of a font.
FontFormat formatOf(const LoadedFont& base) { return base.fnt.format; }

// How many characters each source gave the font's base set ("ENTRY N / ENTRY N ...", in source
// order), from the reuse record the run committed with the sets: the written sets do not say which
// source drew a glyph. The record is read by the reader the reuse check uses and believed only while
// the base set's files are the ones it describes; otherwise the counts are not known.
std::string sourceCountsText(const std::filesystem::path& dir, const std::string& name, const LoadedFont& base) {
    // With an error code, exists() answers false instead of throwing. Every check from here on
    // returns its reason as text, so a font without usable counts still gets its section.
    std::error_code ec;
    if (!std::filesystem::exists(dir / reuseRecordFileName(name), ec))
        return "not known: no reuse record of this font beside its sets";
    FontRecord record;
    if (!readFontRecord(dir, name, record)) return "not known: the font's reuse record does not read back";
    // The record is compared with the files of the form that was actually loaded, hence
    // formatOf(base). This comes before the sources are looked at, so counts from an outdated
    // record never reach the page.
    if (!setFilesOnDisk(dir, name, formatOf(base), SetRole::Base, record.base))
        return "not known: the font's reuse record does not match its files";
    if (record.base.sources.empty()) return "not known: the font's reuse record names no source";
    std::string counts;
    // Entries LATIN with 95 glyphs and HAN with 6763 become "LATIN 95 / HAN 6763". The separator
    // is added only once something stands before it.
    for (const auto& [entry, glyphs] : record.base.sources)
        counts += (counts.empty() ? "" : " / ") + entry + " " + std::to_string(glyphs);
    return counts;
}

// The file name of the descriptor of the set `set` in `dir`: the set's name with the
// first descriptor ending of the format table that is there; empty when none is.
std::string descriptorIn(const std::filesystem::path& dir, const std::string& set) {
    for (const std::string& ending : descriptorEndings()) {
        std::error_code ec;
        if (std::filesystem::exists(dir / (set + ending), ec)) return set + ending;
    }
    return {};
}

// How the font's glyphs are drawn; for a distance field, its range as each set's descriptor gives it.
// `baseFile` and `exactFile` name the sets' descriptors.
std::string renderText(const std::string& baseFile, const std::string& exactFile, const LoadedFont& base,
                       const LoadedFont* exact) {
    if (base.fnt.fieldType.empty() && (exact == nullptr || exact->fnt.fieldType.empty()))
        return renderModeLabel(exact != nullptr ? *exact : base);
    std::string text = "distance field (" + (base.fnt.fieldType.empty() ? exact->fnt.fieldType : base.fnt.fieldType) +
                       "), distanceRange " + std::to_string(base.fnt.distanceRange) + " in " + baseFile;
    if (exact != nullptr) {
        text += ", " + std::to_string(exact->fnt.distanceRange) + " in " + exactFile;
    }
    return text;
}

// One font of the run: the set N (any form) and, when there, the set N_exact.
std::string fontSection(const std::filesystem::path& dir, const std::string& name,
                        const std::vector<uint32_t>& chars, bool haveChars, size_t& images) {
    // The line each set draws is sized from its descriptor before its pages are decoded.
    const DrawOptions options;
    const auto drawable = [&options](const LoadedFont& f) { checkTextDrawing(f, g_report.text, options); };
    const std::string baseFile = descriptorIn(dir, name);
    const LoadedFont base = loadFont(dir / baseFile, drawable);
    const std::string exactFile = descriptorIn(dir, exactSetName(name));
    const std::filesystem::path exactPath = dir / exactFile;
    const bool haveExact = !exactFile.empty();
    LoadedFont exact;
    if (haveExact) exact = loadFont(exactPath, drawable);
    uint64_t boxArea = 0, pageArea = 0;
    std::set<uint32_t> have;
    for (const BmfontChar& c : base.fnt.chars) {
        boxArea += static_cast<uint64_t>(std::max<int64_t>(c.width, 0)) * std::max<int64_t>(c.height, 0);
        have.insert(c.id);
    }
    for (const Image& page : base.coverage) pageArea += static_cast<uint64_t>(page.width) * page.height;
    std::string missing;
    size_t missingCount = 0;
    for (uint32_t c : chars) {
        if (have.count(c)) continue;
        ++missingCount;
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", c);
        std::string glyph;
        utf8::append(static_cast<char32_t>(c), std::back_inserter(glyph));
        missing += "<span title=\"" + std::string(code) + "\">" + escape(glyph) + " <small>" + code +
                   "</small></span> ";
    }
    const Image baseLine = drawText(base, g_report.text, options);

    std::string html =
        "<section class=\"font\" id=\"" + escape(name) + "\">\n<h2>" + escape(name) + "</h2>\n";
    html +=
        "<table class=\"facts\"><tr><th>glyphs</th><td>" + std::to_string(base.fnt.chars.size()) + "</td>";
    html += std::string("<th>") + (base.coverage.size() == 1 ? "page" : "pages") + "</th><td>" +
            pagesText(base) + "</td>";
    html += "<th>boxes fill</th><td>" + percent(static_cast<double>(boxArea) / static_cast<double>(pageArea)) +
            " of the " + (base.coverage.size() == 1 ? "page" : "pages") + "</td>";
    html += "<th>rows used</th><td>" + rowsText(base) + "</td></tr>";
    if (haveExact) {
        html += std::string("<tr><th>exact ") + (exact.coverage.size() == 1 ? "page" : "pages") + "</th><td>" +
                pagesText(exact) + "</td><th>exact rows</th><td>" + rowsText(exact) + "</td>";
    } else {
        html += "<tr><th>exact set</th><td>none</td><th></th><td></td>";
    }
    html += "<th>kerning pairs</th><td>" + std::to_string(base.fnt.kernings.size()) +
            "</td><th>line / base</th><td>" + std::to_string(base.fnt.lineHeight) + " / " +
            std::to_string(base.fnt.base) + "</td></tr>";
    html += "<tr><th>render</th><td colspan=\"7\">" + escape(renderText(baseFile, exactFile, base, haveExact ? &exact : nullptr)) +
            "</td></tr>";
    html += "<tr><th>characters per source</th><td colspan=\"7\" class=\"sources\">" +
            escape(sourceCountsText(dir, name, base)) + "</td></tr></table>\n";
    // A set beside its exact set is the one at 1.0; a standard set alone is its font's only set at
    // its scale, which its files do not say.
    const std::string atScale = haveExact ? " at scale 1.0" : "";
    html += "<p class=\"label\">" + escape(baseFile) + (haveExact ? ", scale 1.0" : "") + "</p>" +
            image(baseLine, name + atScale, "line", 2) + "\n";
    ++images;
    if (haveExact) {
        const Image exactLine = drawText(exact, g_report.text, options);
        html += "<p class=\"label\">" + escape(exactFile) + ", exact scale" +
                (exact.fnt.conventions == BmfontConventions::Game
                     ? " (metric scale " + std::to_string(static_cast<int>(exact.metricScale)) + ")"
                     : std::string()) +
                "</p>" + image(exactLine, name + " at the exact scale", "line", 2) + "\n";
        ++images;
    }
    // Every page of both sets.
    for (const auto& [set, font] : {std::pair{name, &base}, std::pair{exactSetName(name), static_cast<const LoadedFont*>(&exact)}}) {
        if (font == &exact && !haveExact) continue;
        for (size_t i = 0; i < font->coverage.size(); ++i) {
            const std::string file = font->pagePaths[i].filename().string();
            html += "<p class=\"label\">atlas page " + escape(file) + "</p>" +
                    image(thumbnail(*font, i), set + " atlas page " + std::to_string(i), "atlas") + "\n";
            ++images;
        }
    }
    if (!haveChars) {
        html += "<p class=\"missing\">Characters no source had: give --chars to list them.</p>\n";
    } else if (missingCount == 0) {
        html += "<p class=\"missing\">Every character of the list has a glyph.</p>\n";
    } else {
        html += "<p class=\"missing\">" + std::to_string(missingCount) +
                std::string(missingCount == 1 ? " character" : " characters") +
                " of the list no source had: " + missing + "</p>\n";
    }
    return html + "</section>\n";
}

// The fonts of a run in `dir`: every N.fnt (any descriptor ending of the format table), with
// N_exact.fnt beside it when that is there
// (a font N takes the name N_exact, so no font is called so itself); the built-in fonts first,
// in table order, then the others by name.
std::vector<std::string> fontsIn(const std::filesystem::path& dir) {
    std::set<std::string> stems;
    const std::vector<std::string> endings = descriptorEndings();
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string file = entry.path().filename().string();
        for (const std::string& ending : endings) {
            if (file.size() > ending.size() && file.ends_with(ending))
                stems.insert(file.substr(0, file.size() - ending.size()));
        }
    }
    std::set<std::string> exactSets;
    for (const std::string& stem : stems) exactSets.insert(exactSetName(stem));
    auto isExactOfAnother = [&](const std::string& stem) { return exactSets.count(stem) != 0; };
    std::vector<std::string> fonts;
    const std::vector<std::string> builtin = builtinFontNames();
    for (const std::string& name : builtin) {
        if (stems.count(name)) fonts.push_back(name);
    }
    std::vector<std::string> others;
    for (const std::string& stem : stems) {
        if (!isExactOfAnother(stem) && std::find(builtin.begin(), builtin.end(), stem) == builtin.end())
            others.push_back(stem);
    }
    fonts.insert(fonts.end(), others.begin(), others.end());
    return fonts;
}

int runReport() {
    const std::filesystem::path dir = g_report.dir;
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) throw Failure(g_report.dir + ": not a directory");
    std::vector<uint32_t> chars;
    if (!g_report.chars.empty()) {
        requireReadableFile(g_report.chars, kMaxCharListBytes);
        const WordingFiles files{.chars = g_report.chars, .pack = {}};
        chars = valueOf(readCharsFile(widen(g_report.chars, "--chars"), CharListRule::Game), files).chars;
    }
    std::string sections;
    std::vector<std::string> absent;
    size_t images = 0;
    const std::vector<std::string> found = fontsIn(dir);
    if (found.empty()) throw Failure(g_report.dir + ": no font of a run here (no .fnt file)");
    for (const std::string& name : found) sections += fontSection(dir, name, chars, !g_report.chars.empty(), images);
    // Built-in fonts a run of the built-in table would have written, when this is one.
    const std::vector<std::string> builtin = builtinFontNames();
    if (std::find(builtin.begin(), builtin.end(), found.front()) != builtin.end()) {
        for (const std::string& name : builtin) {
            if (std::find(found.begin(), found.end(), name) == found.end()) absent.push_back(name);
        }
    }

    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>glyphmint report: " +
        escape(g_report.dir) +
        "</title>\n<style>\n"
        "body{font-family:sans-serif;margin:2em;background:#fafafa;color:#222}\n"
        "section.font{background:#fff;border:1px solid #ddd;padding:1em;margin:1em 0;min-width:0}\n"
        "table.facts{border-collapse:collapse;max-width:100%}\n"
        "table.facts th{text-align:left;font-weight:normal;color:#666;padding-right:.4em}\n"
        "table.facts td{padding-right:1.5em;overflow-wrap:anywhere}\n"
        "img.line{image-rendering:pixelated;display:block;max-width:100%;height:auto}\n"
        "img.atlas{display:block;border:1px solid #ccc;box-sizing:border-box;max-width:100%;height:auto}\n"
        "p.label,p.missing{overflow-wrap:anywhere}\n"
        "p.label{color:#666;margin:.8em 0 .2em}\n"
        "p.missing small{color:#888}\n"
        "</style></head><body>\n<h1>glyphmint report</h1>\n<p>" +
        escape(g_report.dir) + ": " + std::to_string(found.size()) + (found.size() == 1 ? " font" : " fonts") +
        (absent.empty() ? ""
                        : " (absent here: " +
                              [&] {
                                  std::string list;
                                  for (const std::string& a : absent) list += (list.empty() ? "" : ", ") + a;
                                  return list;
                              }() +
                              ")") +
        ". Preview lines are drawn as the reader of each font's form draws them; blue lines mark the line box, red the "
        "baseline.</p>\n"
        "<p id=\"loaded\">" +
        std::to_string(images) + " images</p>\n" + sections +
        "<script>\n"
        "window.addEventListener('load',function(){var all=document.images,shown=0;"
        "for(var i=0;i<all.length;i++){if(all[i].complete&&all[i].naturalWidth>0)shown++;}"
        "document.getElementById('loaded').textContent=shown+' of '+all.length+' images shown';});\n"
        "</script>\n</body></html>\n";
    writeOutputFile(g_report.out, html);
    std::printf("wrote %s: %zu %s, %zu KB\n", g_report.out.c_str(), found.size(), found.size() == 1 ? "font" : "fonts",
                html.size() / 1024);
    return kOk;
}

}  // namespace

void addReportCommand(CLI::App& app, Registry& registry) {
    CLI::App* report = app.add_subcommand("report", "Write one HTML page describing a finished run");
    report->add_option("DIR", g_report.dir, "output directory of a run (glyphmint generate --out)")
        ->required();
    report->add_option("--chars", g_report.chars,
                       "the run's character list, to name the characters no source had");
    report->add_option("-o,--output", g_report.out, "HTML file to write")->capture_default_str();
    report->add_option("--text", g_report.text, "text of the preview lines")->capture_default_str();
    styleCommand(
        *report,
        "Write one self-contained HTML page (images inline) for a finished run: for every font its\n"
        "glyph count, page size, how much of the page the boxes fill and how many of the " +
            std::to_string(kMaxPageRows) +
            " rows they\n"
            "use, a preview line at scale 1.0 and at the exact scale, a thumbnail of every atlas page\n"
            "of both sets (colour pages in their colours, as preview draws them), a distance field's\n"
            "distanceRange as each descriptor gives it, and\n"
            "the characters of the list that no source typeface had, and how many characters each source\n"
            "gave (from the reuse record the run wrote beside the sets; \"not known\" when it is missing,\n"
            "damaged or no longer matches the files). A font is every N.fnt of the folder\n"
            "(built-in or named by a TOML table, in any of the forms generate writes) with N_exact.fnt\n"
            "beside it when there.",
        "glyphmint report fonts --chars chars.txt -o report.html");
    registry[report] = runReport;
}

}  // namespace glyphmint::cli
