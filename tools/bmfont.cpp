#include "bmfont.h"

#include <utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "cli.h"
#include "png_io.h"

namespace glyphmint::cli {
namespace {

// The key=value fields of one line; values may be quoted.
std::map<std::string, std::string> fieldsOf(const std::string& line, size_t from) {
    std::map<std::string, std::string> fields;
    size_t i = from;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        const size_t keyStart = i;
        while (i < line.size() && line[i] != '=' && line[i] != ' ' && line[i] != '\t') ++i;
        if (i >= line.size() || line[i] != '=') {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
            continue;
        }
        const std::string key = line.substr(keyStart, i - keyStart);
        ++i;
        std::string value;
        if (i < line.size() && line[i] == '"') {
            const size_t end = line.find('"', i + 1);
            value = line.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
            i = end == std::string::npos ? line.size() : end + 1;
        } else {
            const size_t start = i;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
            value = line.substr(start, i - start);
        }
        fields[key] = value;
    }
    return fields;
}

struct LineReader {
    const std::string& name;
    int line;
    std::map<std::string, std::string> fields;
    const std::string& tag;

    int64_t number(const char* key) const {
        const auto found = fields.find(key);
        if (found == fields.end()) throw Failure(where() + ": " + tag + " line without " + key + "=");
        int64_t value = 0;
        const std::string& text = found->second;
        const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
        if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
            throw Failure(where() + ": " + key + "=" + text + " is not a whole number");
        }
        return value;
    }
    int64_t numberOr(const char* key, int64_t fallback) const {
        return fields.count(key) ? number(key) : fallback;
    }
    std::string where() const { return name + ":" + std::to_string(line); }
};

uint32_t codePoint(const LineReader& r, const char* key) {
    const int64_t v = r.number(key);
    if (v < 0 || v > 0x10FFFF)
        throw Failure(r.where() + ": " + key + "=" + std::to_string(v) + " is not a code point");
    return static_cast<uint32_t>(v);
}

int64_t roundHalfUp(double v) { return static_cast<int64_t>(std::floor(v + 0.5)); }

}  // namespace

FntFile parseFnt(const std::string& text, const std::string& name) {
    FntFile fnt;
    size_t start = 0;
    int lineNumber = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        const size_t tagEnd = line.find_first_of(" \t\r");
        const std::string tag = line.substr(0, tagEnd);
        if (tag.empty()) continue;
        const LineReader r{name, lineNumber,
                           fieldsOf(line, tagEnd == std::string::npos ? line.size() : tagEnd), tag};
        if (tag == "info") {
            fnt.hasInfo = true;
            fnt.face = r.fields.count("face") ? r.fields.at("face") : "";
            fnt.size = r.numberOr("size", 0);
        } else if (tag == "common") {
            fnt.hasCommon = true;
            fnt.lineHeight = r.number("lineHeight");
            fnt.base = r.number("base");
            fnt.scaleW = r.number("scaleW");
            fnt.scaleH = r.number("scaleH");
            fnt.pageCount = r.numberOr("pages", 1);
        } else if (tag == "distanceField") {
            fnt.fieldType = r.fields.count("fieldType") ? r.fields.at("fieldType") : "";
            fnt.distanceRange = r.number("distanceRange");
        } else if (tag == "page") {
            if (!r.fields.count("file")) throw Failure(r.where() + ": page line without file=");
            fnt.pages[r.number("id")] = r.fields.at("file");
        } else if (tag == "chars") {
            fnt.declaredChars = r.number("count");
        } else if (tag == "char") {
            FntChar c;
            c.id = codePoint(r, "id");
            c.x = r.number("x");
            c.y = r.number("y");
            c.width = r.number("width");
            c.height = r.number("height");
            c.xoffset = r.number("xoffset");
            c.yoffset = r.number("yoffset");
            c.xadvance = r.number("xadvance");
            c.page = r.numberOr("page", 0);
            c.line = lineNumber;
            fnt.chars.push_back(c);
        } else if (tag == "kernings") {
            fnt.declaredKernings = r.number("count");
        } else if (tag == "kerning") {
            fnt.kernings.push_back(
                {codePoint(r, "first"), codePoint(r, "second"), r.number("amount"), lineNumber});
        } else {
            throw Failure(r.where() + ": unknown line \"" + tag + "\"");
        }
    }
    if (!fnt.hasCommon) throw Failure(name + ": no common line (not a text font descriptor)");
    return fnt;
}

LoadedFont loadFont(const std::filesystem::path& path) {
    LoadedFont font;
    font.fnt = parseFnt(readTextFile(path), path.string());
    const auto page = font.fnt.pages.find(0);
    if (page == font.fnt.pages.end()) throw Failure(path.string() + ": no page 0");
    font.pagePath = path.parent_path() / page->second;
    const Image rgba = decodePng(readFile(font.pagePath), font.pagePath.string());
    if (rgba.width <= 0 || font.fnt.scaleW <= 0 || font.fnt.scaleW % rgba.width != 0 ||
        font.fnt.scaleH != (font.fnt.scaleW / rgba.width) * rgba.height) {
        throw Failure(path.string() + ": scaleW=" + std::to_string(font.fnt.scaleW) + " scaleH=" +
                      std::to_string(font.fnt.scaleH) + " are not one whole multiple of the page's " +
                      std::to_string(rgba.width) + "x" + std::to_string(rgba.height));
    }
    font.metricScale = static_cast<double>(font.fnt.scaleW / rgba.width);
    font.coverage.width = rgba.width;
    font.coverage.height = rgba.height;
    font.coverage.pixels.resize(static_cast<size_t>(rgba.width) * rgba.height);
    for (size_t i = 0; i < font.coverage.pixels.size(); ++i) font.coverage.pixels[i] = rgba.pixels[i * 4 + 3];
    if (font.fnt.fieldType == "sdf" && font.fnt.distanceRange > 0) {
        // A distance field drawn at its own size: the field's edge (128) is half
        // coverage, and coverage rises from 0 to 1 over one pixel across it, as
        // a distance-field shader draws the page at 1x.
        const double range = static_cast<double>(font.fnt.distanceRange);
        for (uint8_t& v : font.coverage.pixels) {
            const double c = std::clamp((v / 255.0 - 0.5) * range + 0.5, 0.0, 1.0);
            v = static_cast<uint8_t>(std::lround(c * 255.0));
        }
    }
    return font;
}

std::string renderModeLabel(const LoadedFont& font) {
    if (!font.fnt.fieldType.empty())
        return "distance field (" + font.fnt.fieldType + ", range " + std::to_string(font.fnt.distanceRange) + " px)";
    for (uint8_t v : font.coverage.pixels)
        if (v != 0 && v != 255) return "coverage (smooth)";
    return "one-bit coverage (mono or pixel)";
}

namespace {

Image blank(int width, int height) {
    Image image;
    image.width = std::max(width, 1);
    image.height = std::max(height, 1);
    image.channels = 3;
    image.pixels.assign(static_cast<size_t>(image.width) * image.height * 3, 255);
    return image;
}

Image enlarge(const Image& image, int zoom) {
    if (zoom <= 1) return image;
    Image out;
    out.width = image.width * zoom;
    out.height = image.height * zoom;
    out.channels = image.channels;
    out.pixels.resize(static_cast<size_t>(out.width) * out.height * out.channels);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            std::copy_n(image.at(x / zoom, y / zoom), image.channels, out.at(x, y));
        }
    }
    return out;
}

void setPixel(Image& image, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return;
    uint8_t* p = image.at(x, y);
    p[0] = r;
    p[1] = g;
    p[2] = b;
}

}  // namespace

Image drawText(const LoadedFont& font, const std::string& text, const DrawOptions& options) {
    const double m = font.metricScale;
    std::map<uint32_t, const FntChar*> chars;
    for (const FntChar& c : font.fnt.chars) chars[c.id] = &c;
    std::map<std::pair<uint32_t, uint32_t>, int64_t> kerning;
    for (const auto& k : font.fnt.kernings) kerning[{k.first, k.second}] = k.amount;

    std::vector<std::vector<uint32_t>> lines(1);
    for (auto it = text.begin(); it != text.end();) {
        uint32_t c = 0;
        try {
            c = utf8::next(it, text.end());
        } catch (const utf8::exception&) {
            throw Failure("--text: not valid UTF-8");
        }
        if (c == '\n') {
            lines.emplace_back();
        } else if (c != '\r') {
            lines.back().push_back(c);
        }
    }

    // One placement per drawn box: left and top in pixels from the line origin.
    struct Placed {
        const FntChar* glyph;
        double left, top;
    };
    const double lineHeight = font.fnt.lineHeight / m;
    std::vector<Placed> placed;
    double minLeft = 0, maxRight = 0;
    for (size_t row = 0; row < lines.size(); ++row) {
        double pen = 0;
        uint32_t previous = 0;
        bool havePrevious = false;
        for (uint32_t c : lines[row]) {
            const auto found = chars.find(c);
            if (found == chars.end()) continue;  // the reader skips characters the font lacks
            const FntChar& g = *found->second;
            if (havePrevious) {
                const auto k = kerning.find({previous, c});
                if (k != kerning.end()) pen += k->second / m;
            }
            const double left = pen + g.xoffset / m;
            placed.push_back({&g, left, row * lineHeight + g.yoffset / m});
            minLeft = std::min(minLeft, left);
            maxRight = std::max(maxRight, left + g.width / m);
            pen += (g.xoffset + g.xadvance) / m;
            maxRight = std::max(maxRight, pen);
            previous = c;
            havePrevious = true;
        }
    }
    const int margin = options.margin >= 0 ? options.margin : static_cast<int>(std::ceil(lineHeight / 2));
    const int originX = margin + static_cast<int>(std::ceil(-minLeft));
    const int width = originX + static_cast<int>(std::ceil(maxRight)) + margin;
    const int height = 2 * margin + static_cast<int>(std::ceil(lineHeight * lines.size()));

    // Coverage first, then guides under the ink.
    std::vector<uint8_t> ink(static_cast<size_t>(std::max(width, 1)) * std::max(height, 1), 0);
    for (const Placed& p : placed) {
        const FntChar& g = *p.glyph;
        const int64_t sx = roundHalfUp(g.x / m), sy = roundHalfUp(g.y / m);
        const int64_t w = roundHalfUp(g.width / m), h = roundHalfUp(g.height / m);
        const int64_t dx = originX + roundHalfUp(p.left), dy = margin + roundHalfUp(p.top);
        for (int64_t r = 0; r < h; ++r) {
            for (int64_t col = 0; col < w; ++col) {
                const int64_t px = sx + col, py = sy + r, tx = dx + col, ty = dy + r;
                if (px < 0 || py < 0 || px >= font.coverage.width || py >= font.coverage.height) continue;
                if (tx < 0 || ty < 0 || tx >= width || ty >= height) continue;
                uint8_t& out = ink[static_cast<size_t>(ty) * width + tx];
                out = std::max(out, *font.coverage.at(static_cast<int>(px), static_cast<int>(py)));
            }
        }
    }
    Image image = blank(width, height);
    if (options.guides) {
        for (size_t row = 0; row < lines.size(); ++row) {
            const int top = margin + static_cast<int>(roundHalfUp(row * lineHeight));
            const int bottom = margin + static_cast<int>(roundHalfUp((row + 1) * lineHeight)) - 1;
            const int base = margin + static_cast<int>(roundHalfUp(row * lineHeight + font.fnt.base / m));
            for (int x = 0; x < width; ++x) {
                setPixel(image, x, top, 200, 220, 255);     // line top: light blue
                setPixel(image, x, bottom, 200, 220, 255);  // line bottom
                setPixel(image, x, base, 255, 170, 170);    // baseline: light red
            }
        }
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int v = ink[static_cast<size_t>(y) * width + x];
            if (!v) continue;
            uint8_t* p = image.at(x, y);
            for (int ch = 0; ch < 3; ++ch) p[ch] = static_cast<uint8_t>(p[ch] * (255 - v) / 255);
        }
    }
    return enlarge(image, options.zoom);
}

Image drawAtlas(const LoadedFont& font, int zoom) {
    const double m = font.metricScale;
    Image page = blank(font.coverage.width, font.coverage.height);
    for (int y = 0; y < page.height; ++y) {
        for (int x = 0; x < page.width; ++x) {
            const uint8_t v = 255 - *font.coverage.at(x, y);
            setPixel(page, x, y, v, v, v);
        }
    }
    page = enlarge(page, zoom);
    // Each box outlined just outside its pixels, on the packer's padding.
    for (const FntChar& g : font.fnt.chars) {
        const int64_t w = roundHalfUp(g.width / m), h = roundHalfUp(g.height / m);
        if (w <= 0 || h <= 0) continue;
        const int64_t x0 = roundHalfUp(g.x / m) * zoom - 1, y0 = roundHalfUp(g.y / m) * zoom - 1;
        const int64_t x1 = x0 + w * zoom + 1, y1 = y0 + h * zoom + 1;
        for (int64_t x = x0; x <= x1; ++x) {
            setPixel(page, static_cast<int>(x), static_cast<int>(y0), 230, 40, 40);
            setPixel(page, static_cast<int>(x), static_cast<int>(y1), 230, 40, 40);
        }
        for (int64_t y = y0; y <= y1; ++y) {
            setPixel(page, static_cast<int>(x0), static_cast<int>(y), 230, 40, 40);
            setPixel(page, static_cast<int>(x1), static_cast<int>(y), 230, 40, 40);
        }
    }
    return page;
}

Image stack(const std::vector<Image>& images) {
    int width = 1, height = 0;
    for (const Image& i : images) {
        width = std::max(width, i.width);
        height += i.height;
    }
    Image out = blank(width, height);
    int top = 0;
    for (const Image& i : images) {
        for (int y = 0; y < i.height; ++y) {
            for (int x = 0; x < i.width; ++x) std::copy_n(i.at(x, y), 3, out.at(x, top + y));
        }
        top += i.height;
    }
    return out;
}

}  // namespace glyphmint::cli
