#include "bmfont.h"

#include <utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include <unistd.h>

#include <cerrno>

#include "base/regular_file.h"

#include "cli.h"
#include "png_io.h"

namespace glyphmint::cli {
namespace {

// One channel of `rgba` (8-bit RGBA): the median of each pixel's red, green and blue.
Image channelMedian(const Image& rgba) {
    Image out;
    out.width = rgba.width;
    out.height = rgba.height;
    out.channels = 1;
    out.pixels.resize(static_cast<size_t>(rgba.width) * static_cast<size_t>(rgba.height));
    for (size_t i = 0; i < out.pixels.size(); ++i) {
        const uint8_t r = rgba.pixels[4 * i], g = rgba.pixels[4 * i + 1], b = rgba.pixels[4 * i + 2];
        out.pixels[i] = std::max(std::min(r, g), std::min(std::max(r, g), b));
    }
    return out;
}

}  // namespace

namespace {

// Halves go up on both sides of zero: 2.5 gives 3 and -1.5 gives -1, where std::lround would give
// -2. A box moved by whole pixels therefore rounds the same way wherever it lands.
int64_t roundHalfUp(double v) { return static_cast<int64_t>(std::floor(v + 0.5)); }

// The page file `file` named by descriptor `fnt`, read as a regular file of bounded size.
std::vector<uint8_t> readPage(const std::filesystem::path& fnt, int64_t id, const std::filesystem::path& page) {
    std::vector<uint8_t> bytes;
    FileRefusal refusal;
    if (!readRegularFile(page, kMaxPageFileBytes, bytes, refusal))
        throw Failure(fnt.string() + ": page " + std::to_string(id) + " " + page.string() + ": " +
                      describeRefusal(refusal));
    return bytes;
}

// The first bytes of the page file (its PNG signature and header), read as a
// regular file of bounded size without reading the rest.
std::vector<uint8_t> readPageHead(const std::filesystem::path& fnt, int64_t id, const std::filesystem::path& page) {
    RegularFile file;
    std::vector<uint8_t> head(64);
    ssize_t n = -1;
    if (file.open(page, kMaxPageFileBytes)) {
        do {
            n = ::pread(file.fd(), head.data(), head.size(), 0);
        } while (n < 0 && errno == EINTR);
    }
    if (n < 0) {
        FileRefusal refusal = file.refusal();
        if (refusal.kind == FileRefusal::Kind::kNone) refusal = FileRefusal{FileRefusal::Kind::kRead, errno};
        throw Failure(fnt.string() + ": page " + std::to_string(id) + " " + page.string() + ": " +
                      describeRefusal(refusal));
    }
    head.resize(static_cast<std::size_t>(n));
    return head;
}

// `rgba` in straight alpha: as it is when a pixel's colour is above its alpha, which no
// premultiplied page holds; else every colour divided by its alpha, rounded.
void toStraightAlpha(Image& rgba) {
    const std::size_t n = rgba.pixels.size() / 4;
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t* p = &rgba.pixels[i * 4];
        if (std::max({p[0], p[1], p[2]}) > p[3]) return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        uint8_t* p = &rgba.pixels[i * 4];
        if (p[3] == 0) continue;
        for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((p[c] * 255 + p[3] / 2) / p[3]);
    }
}

// The lineHeight and the pages the descriptor names: pages 0..N-1, N from the page
// lines, and every char on one of them.
void checkNamedPages(const BmfontDescriptor& d, const std::string& name) {
    if (d.lineHeight < 0) throw Failure(name + ": lineHeight=" + std::to_string(d.lineHeight) + " is negative");
    const int64_t pageCount = d.pages.empty() ? 0 : d.pages.rbegin()->first + 1;
    for (int64_t id = 0; id < std::max<int64_t>(pageCount, 1); ++id) {
        if (!d.pages.count(id)) throw Failure(name + ": no page " + std::to_string(id));
    }
    for (const BmfontChar& c : d.chars) {
        if (c.page < 0 || c.page >= pageCount) {
            throw Failure(d.where(c.at) + ": char id=" + std::to_string(c.id) + " on page " +
                          std::to_string(c.page) + ", which the descriptor names no file for");
        }
    }
}

// Every page's size from the descriptor and each page's header, into the font's page sizes
// and paths: nothing is decoded for a font whose pages could not be drawn or held.
void readPageSizes(LoadedFont& font, const std::filesystem::path& path) {
    const BmfontDescriptor& d = font.fnt;
    const std::string name = path.string();
    if (d.conventions != BmfontConventions::Game) {
        const uint64_t declared = static_cast<uint64_t>(std::max<int64_t>(d.scaleW, 0)) *
                                  static_cast<uint64_t>(std::max<int64_t>(d.scaleH, 0));
        if (d.scaleW > (1 << 16) || d.scaleH > (1 << 16) || declared * d.pages.size() > kMaxFontPagePixels) {
            throw Failure(name + ": " + std::to_string(d.pages.size()) + " pages of scaleW x scaleH " +
                          std::to_string(d.scaleW) + "x" + std::to_string(d.scaleH) + " hold more than " +
                          std::to_string(kMaxFontPagePixels) + " pixels");
        }
    }
    uint64_t pixels = 0;
    for (const auto& [id, file] : d.pages) {
        const std::filesystem::path pagePath = path.parent_path() / file;
        const auto [width, height] = pngSize(readPageHead(path, id, pagePath), pagePath.string());
        pixels += static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
        if (pixels > kMaxFontPagePixels)
            throw Failure(name + ": the pages hold more than " + std::to_string(kMaxFontPagePixels) + " pixels");
        if (d.conventions == BmfontConventions::Game) {
            // The metric scale: 1 for an ordinary descriptor, 64 for the proxy.
            if (width <= 0 || d.scaleW <= 0 || d.scaleW % width != 0 || d.scaleH != (d.scaleW / width) * height) {
                throw Failure(name + ": scaleW=" + std::to_string(d.scaleW) + " scaleH=" + std::to_string(d.scaleH) +
                              " are not one whole multiple of the page's " + std::to_string(width) + "x" +
                              std::to_string(height));
            }
            font.metricScale = static_cast<double>(d.scaleW / width);
        } else if (width != d.scaleW || height != d.scaleH) {
            throw Failure(name + ": page " + std::to_string(id) + " " + file + " is " + std::to_string(width) + "x" +
                          std::to_string(height) + ", not scaleW x scaleH " + std::to_string(d.scaleW) + "x" +
                          std::to_string(d.scaleH));
        }
        font.pageSizes.emplace_back(width, height);
        font.pagePaths.push_back(pagePath);
    }
}

// A packed page, the i-th of the font: four glyph sets, one a channel, into the font's
// layers; the page's coverage the most of them.
void decodePackedPage(LoadedFont& font, const std::filesystem::path& path, int64_t id, const std::string& file,
                      std::size_t i) {
    const std::filesystem::path& pagePath = font.pagePaths[i];
    const Image rgba = decodePng(readPage(path, id, pagePath), pagePath.string());
    if (std::pair(rgba.width, rgba.height) != font.pageSizes[i])
        throw Failure(path.string() + ": page " + std::to_string(id) + " " + file + " changed while it was read");
    Image most;
    most.width = rgba.width;
    most.height = rgba.height;
    most.pixels.assign(static_cast<size_t>(rgba.width) * rgba.height, 0);
    for (int layer = 0; layer < 4; ++layer) {
        Image one = most;
        for (size_t p = 0; p < one.pixels.size(); ++p) {
            one.pixels[p] = rgba.pixels[p * 4 + static_cast<size_t>(layer)];
            most.pixels[p] = std::max(most.pixels[p], one.pixels[p]);
        }
        font.layers.push_back(std::move(one));
    }
    font.coverage.push_back(std::move(most));
}

// An unpacked page, the i-th of the font: its coverage, its colours on a page of glyphs,
// and the field itself on a page of a distance field.
void decodePage(LoadedFont& font, const std::filesystem::path& path, int64_t id, const std::string& file,
                std::size_t i) {
    const std::string name = path.string();
    const std::filesystem::path& pagePath = font.pagePaths[i];
    const std::vector<uint8_t> bytes = readPage(path, id, pagePath);
    // A multi-channel field is read as its readers read it: the median of red, green and blue;
    // a page of colour glyphs is decoded once more, whole, for its colours.
    const bool multi = font.fnt.fieldType == "msdf" || font.fnt.fieldType == "mtsdf";
    const bool field = !font.fnt.fieldType.empty();
    bool coloured = false;
    Image coverage = multi ? channelMedian(decodePng(bytes, pagePath.string()))
                           : decodePngAlpha(bytes, pagePath.string(), field ? nullptr : &coloured);
    if (std::pair(coverage.width, coverage.height) != font.pageSizes[i])
        throw Failure(name + ": page " + std::to_string(id) + " " + file + " changed while it was read");
    if (!field) {
        Image colour;
        if (coloured) {
            colour = decodePng(bytes, pagePath.string());
            if (std::pair(colour.width, colour.height) != std::pair(coverage.width, coverage.height))
                throw Failure(name + ": page " + std::to_string(id) + " " + file +
                              " changed while it was read");
            toStraightAlpha(colour);
        }
        font.colour.push_back(std::move(colour));
    }
    if ((font.fnt.fieldType == "sdf" || multi) && font.fnt.distanceRange > 0) {
        // A distance field drawn at its own size; the field itself is kept for
        // drawings at other sizes.
        font.field.push_back(coverage);
        const double range = static_cast<double>(font.fnt.distanceRange);
        for (uint8_t& v : coverage.pixels) v = static_cast<uint8_t>(std::lround(fieldCoverage(v, range, 1.0) * 255.0));
    }
    font.coverage.push_back(std::move(coverage));
}

}  // namespace

BmfontDescriptor parseFnt(const std::string& bytes, const std::string& name) {
    return valueOf(readBmfont(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), name));
}

LoadedFont loadFont(const std::filesystem::path& path, const BeforePages& beforePages) {
    LoadedFont font;
    font.fnt = valueOf(loadBmfont(path));
    checkNamedPages(font.fnt, path.string());
    readPageSizes(font, path);
    if (beforePages) beforePages(font);
    std::size_t i = 0;
    for (const auto& [id, file] : font.fnt.pages) {
        if (font.fnt.packed != 0)
            decodePackedPage(font, path, id, file, i);
        else
            decodePage(font, path, id, file, i);
        ++i;
    }
    return font;
}

const Image& glyphCoverage(const LoadedFont& font, const BmfontChar& glyph) {
    const auto page = static_cast<size_t>(glyph.page);
    if (font.layers.empty()) return font.coverage[page];
    // chnl as BMFont numbers the channels: 4 red, 2 green, 1 blue, 8 alpha.
    switch (glyph.chnl) {
        case 4: return font.layers[4 * page + 0];
        case 2: return font.layers[4 * page + 1];
        case 1: return font.layers[4 * page + 2];
        case 8: return font.layers[4 * page + 3];
        default: return font.coverage[page];
    }
}

const Image* glyphColour(const LoadedFont& font, const BmfontChar& glyph) {
    const auto page = static_cast<size_t>(glyph.page);
    if (page >= font.colour.size() || font.colour[page].pixels.empty()) return nullptr;
    const Image& colour = font.colour[page];
    const double m = font.metricScale;
    const int64_t x0 = std::max<int64_t>(roundHalfUp(glyph.x / m), 0);
    const int64_t y0 = std::max<int64_t>(roundHalfUp(glyph.y / m), 0);
    const int64_t x1 =
        std::min<int64_t>(roundHalfUp(glyph.x / m) + roundHalfUp(glyph.width / m), colour.width);
    const int64_t y1 =
        std::min<int64_t>(roundHalfUp(glyph.y / m) + roundHalfUp(glyph.height / m), colour.height);
    // The page is in straight alpha: a glyph of coverage on it is white.
    for (int64_t y = y0; y < y1; ++y) {
        for (int64_t x = x0; x < x1; ++x) {
            const uint8_t* p = colour.at(static_cast<int>(x), static_cast<int>(y));
            if (p[3] != 0 && (p[0] != 255 || p[1] != 255 || p[2] != 255)) return &colour;
        }
    }
    return nullptr;
}

// With range 8 at zoom 1, coverage climbs from 0 at value 112 to 1 at 144. At zoom 4 the same
// climb takes only 124 to 132, which keeps an enlarged edge one drawn pixel wide.
double fieldCoverage(double value, double range, double zoom) {
    // FreeType's 8-bit fields: 128 + 128 x distance / spread, the range twice the spread.
    return std::clamp((value - 128.0) / 256.0 * range * zoom + 0.5, 0.0, 1.0);
}

namespace {

// White RGB, at least 1x1, so that empty input still yields a picture with a pixel in it.
Image blank(int width, int height) {
    Image image;
    image.width = std::max(width, 1);
    image.height = std::max(height, 1);
    image.channels = 3;
    image.pixels.assign(static_cast<size_t>(image.width) * image.height * 3, 255);
    return image;
}

// Each source pixel becomes a zoom x zoom block: at zoom 3, columns 3 to 5 all read column 1. A
// zoom of 1 or less returns a plain copy. The sides are multiplied as int, so callers run
// checkPictureSize beforehand.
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

// The straight-alpha RGBA pixel `src` laid over the RGB pixel `dst`.
void layOver(uint8_t* dst, const uint8_t* src) {
    const int a = src[3];
    for (int c = 0; c < 3; ++c) dst[c] = static_cast<uint8_t>((src[c] * a + dst[c] * (255 - a) + 127) / 255);
}

// Writes three channels, so the image must be RGB. Points outside are dropped, which lets a guide
// line fall beyond a picture drawn with no margin.
void setPixel(Image& image, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return;
    uint8_t* p = image.at(x, y);
    p[0] = r;
    p[1] = g;
    p[2] = b;
}

}  // namespace

namespace {

// Begins with one line, so empty text still has a line, and a trailing newline adds an empty one.
// Carriage returns are dropped, which makes "a\r\nb" the same two lines as "a\nb".
std::vector<std::vector<uint32_t>> linesOf(const std::string& text) {
    std::vector<std::vector<uint32_t>> lines(1);
    for (auto it = text.begin(); it != text.end();) {
        uint32_t c = 0;
        try {
            // Moves `it` past the whole code point, which is why the loop header has no increment.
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
    return lines;
}

// One placement per drawn box: left and top in pixels from the line origin.
struct Placed {
    // Points into the font's own list of chars, so a layout is usable only while that font lives
    // and its list is unchanged.
    const BmfontChar* glyph;
    double left, top;
};

// Lays out `lines`: the boxes, the extent left and right of the origin, and each line's end.
struct Layout {
    std::vector<Placed> placed;
    // Both start at the origin, so minLeft is never above 0 and maxRight never below it.
    double minLeft = 0, maxRight = 0;
    std::vector<double> ends;
};

Layout layOut(const LoadedFont& font, const std::vector<std::vector<uint32_t>>& lines) {
    const double m = font.metricScale;
    std::map<uint32_t, const BmfontChar*> chars;
    // When an id occurs twice the later entry wins; the kerning table below treats repeated pairs
    // alike.
    for (const BmfontChar& c : font.fnt.chars) chars[c.id] = &c;
    std::map<std::pair<uint32_t, uint32_t>, int64_t> kerning;
    for (const auto& k : font.fnt.kernings) kerning[{k.first, k.second}] = k.amount;
    const double lineHeight = font.fnt.lineHeight / m;
    Layout layout;
    for (size_t row = 0; row < lines.size(); ++row) {
        double pen = 0;
        uint32_t previous = 0;
        bool havePrevious = false;
        for (uint32_t c : lines[row]) {
            const auto found = chars.find(c);
            if (found == chars.end()) continue;  // readers skip characters the font lacks
            const BmfontChar& g = *found->second;
            if (havePrevious) {
                const auto k = kerning.find({previous, c});
                // Kerning moves the pen itself, so it shifts this glyph and everything after it on
                // the line.
                if (k != kerning.end()) pen += k->second / m;
            }
            // The offset moves the box, not the pen: at scale 64, pen 10 and xoffset 96 put the
            // box at 11.5.
            const double left = pen + g.xoffset / m;
            layout.placed.push_back({&g, left, row * lineHeight + g.yoffset / m});
            layout.minLeft = std::min(layout.minLeft, left);
            layout.maxRight = std::max(layout.maxRight, left + g.width / m);
            pen += font.fnt.penAdvance(g) / m;
            // Counting the pen as well as the box keeps room for a trailing space, which may have
            // no box, while the box covers a glyph that overhangs its advance.
            layout.maxRight = std::max(layout.maxRight, pen);
            // Set only for characters the font has, so a missing one between A and V leaves that
            // pair kerned.
            previous = c;
            havePrevious = true;
        }
        layout.ends.push_back(pen);
    }
    return layout;
}

// Draws the part [c0, c1) x [r0, r1) of the box at (sx, sy) of distance-field page `field`
// into `ink` (`inkWidth` wide, `zoom` times the picture) with the box's top left at (dx, dy)
// of the picture: every drawn pixel samples the field bilinearly at its centre, within the
// drawn part of the box, and takes fieldCoverage of that value.
void drawFieldBox(const Image& field, int64_t range, int zoom, int64_t sx, int64_t sy, int64_t c0, int64_t c1,
                  int64_t r0, int64_t r1, int64_t dx, int64_t dy, std::vector<uint8_t>& ink, int inkWidth) {
    // Past this point both ranges hold at least one pixel, so the lower bounds given to std::clamp
    // below do not exceed the upper ones.
    if (c0 >= c1 || r0 >= r1) return;
    auto value = [&](int64_t col, int64_t row) { return static_cast<double>(*field.at(int(sx + col), int(sy + row))); };
    for (int64_t y = r0 * zoom; y < r1 * zoom; ++y) {
        // Maps the centre of a drawn row back to field rows. At zoom 4, y=5 gives 5.5/4 - 0.5 =
        // 0.875, a blend of rows 0 and 1 weighted to row 1; y=0 gives -0.375 and is clamped to 0.
        // The clamp keeps neighbouring glyphs on the page out of the sample.
        const double v = std::clamp((y + 0.5) / zoom - 0.5, static_cast<double>(r0), static_cast<double>(r1 - 1));
        const int64_t top = static_cast<int64_t>(std::floor(v));
        // On the last row this equals `top` and the weight is 0, so nothing beyond the part is
        // read.
        const int64_t bottom = std::min(top + 1, r1 - 1);
        const double fy = v - top;
        for (int64_t x = c0 * zoom; x < c1 * zoom; ++x) {
            const double u = std::clamp((x + 0.5) / zoom - 0.5, static_cast<double>(c0), static_cast<double>(c1 - 1));
            const int64_t left = static_cast<int64_t>(std::floor(u));
            const int64_t right = std::min(left + 1, c1 - 1);
            const double fx = u - left;
            const double sample = (value(left, top) * (1 - fx) + value(right, top) * fx) * (1 - fy) +
                                  (value(left, bottom) * (1 - fx) + value(right, bottom) * fx) * fy;
            const auto c = static_cast<uint8_t>(std::lround(fieldCoverage(sample, double(range), zoom) * 255.0));
            // dx and dy may be negative, but the caller starts c0 and r0 at no less than -dx and
            // -dy, so the sums do not go below zero.
            uint8_t& out = ink[static_cast<size_t>(dy * zoom + y) * inkWidth + (dx * zoom + x)];
            // Takes the darker value where boxes overlap, so the empty corner of one glyph cannot
            // erase its neighbour and drawing order does not matter.
            out = std::max(out, c);
        }
    }
}

// Refuses a picture of `width` x `height` (before the zoom) beyond the drawing bounds.
void checkPictureSize(const std::string& name, double width, double height, int zoom) {
    const double w = width * zoom, h = height * zoom;
    // Compared as doubles, before any conversion to int, and written as a negated test so that NaN
    // is refused too. A picture of 32768 x 4096 just passes; 32768 x 8192 fits each side but
    // exceeds the total.
    if (!(w <= kMaxDrawSide && h <= kMaxDrawSide && w * h <= static_cast<double>(kMaxDrawPixels))) {
        char size[96];
        std::snprintf(size, sizeof size, "%.0f x %.0f", std::ceil(w), std::ceil(h));
        throw Failure(name + ": the drawing would be " + size + " pixels, more than " +
                      std::to_string(kMaxDrawSide) + " a side or " + std::to_string(kMaxDrawPixels) + " in all");
    }
}

}  // namespace

std::vector<double> lineWidths(const LoadedFont& font, const std::string& text) {
    return layOut(font, linesOf(text)).ends;
}

void checkTextDrawing(const LoadedFont& font, const std::string& text, const DrawOptions& options) {
    const double m = font.metricScale;
    const std::vector<std::vector<uint32_t>> lines = linesOf(text);
    const Layout layout = layOut(font, lines);
    const double lineHeight = font.fnt.lineHeight / m;
    const double marginPixels = options.margin >= 0 ? options.margin : std::ceil(lineHeight / 2);
    checkPictureSize(font.fnt.name, 2 * marginPixels + std::ceil(-layout.minLeft) + std::ceil(layout.maxRight),
                     2 * marginPixels + std::ceil(lineHeight * lines.size()), std::max(options.zoom, 1));
}

void checkAtlasDrawing(const LoadedFont& font, int zoom) {
    double total = 0, widest = 0;
    for (const auto& [width, height] : font.pageSizes) {
        total += height;
        widest = std::max<double>(widest, width);
    }
    checkPictureSize(font.fnt.name, widest, total, std::max(zoom, 1));
}

namespace {

// Where a text's picture lies: its margin, the pen's origin on a line, and its size before the zoom.
struct TextFrame {
    int margin, originX, width, height;
};

// A glyph of a colour page, drawn over the picture once ink and guides are down.
struct ColourBox {
    const Image* page;
    int64_t sx, sy, c0, c1, r0, r1, dx, dy;
};

// The coverage of every placed glyph into `ink` (`z` times the frame, `inkWidth` wide), a
// field sampled at the zoomed size when `zoomedField`; returns the glyphs of colour pages,
// left for later, in text order.
std::vector<ColourBox> inkGlyphs(const LoadedFont& font, const Layout& layout, const TextFrame& frame,
                                 bool zoomedField, int z, std::vector<uint8_t>& ink, int inkWidth) {
    const double m = font.metricScale;
    std::vector<ColourBox> colourBoxes;
    for (const Placed& p : layout.placed) {
        const BmfontChar& g = *p.glyph;
        const Image& page = glyphCoverage(font, g);
        const int64_t sx = roundHalfUp(g.x / m), sy = roundHalfUp(g.y / m);
        const int64_t w = roundHalfUp(g.width / m), h = roundHalfUp(g.height / m);
        const int64_t dx = frame.originX + roundHalfUp(p.left), dy = frame.margin + roundHalfUp(p.top);
        // Only the part of the box on its page and on the picture.
        const int64_t c0 = std::max<int64_t>({0, -sx, -dx});
        const int64_t c1 = std::min<int64_t>({w, page.width - sx, frame.width - dx});
        const int64_t r0 = std::max<int64_t>({0, -sy, -dy});
        const int64_t r1 = std::min<int64_t>({h, page.height - sy, frame.height - dy});
        if (zoomedField) {
            drawFieldBox(font.field[static_cast<size_t>(g.page)], font.fnt.distanceRange, z, sx, sy, c0, c1, r0, r1,
                         dx, dy, ink, inkWidth);
            continue;
        }
        if (const Image* colour = glyphColour(font, g)) {
            colourBoxes.push_back({colour, sx, sy, c0, c1, r0, r1, dx, dy});
            continue;
        }
        for (int64_t r = r0; r < r1; ++r) {
            for (int64_t col = c0; col < c1; ++col) {
                uint8_t& out = ink[static_cast<size_t>(dy + r) * frame.width + (dx + col)];
                out = std::max(out, *page.at(static_cast<int>(sx + col), static_cast<int>(sy + r)));
            }
        }
    }
    return colourBoxes;
}

// Each of `rows` lines' top, bottom and baseline across the frame.
void drawGuides(Image& image, const LoadedFont& font, std::size_t rows, const TextFrame& frame, double lineHeight) {
    const int margin = frame.margin;
    const double m = font.metricScale;
    for (size_t row = 0; row < rows; ++row) {
        const int top = margin + static_cast<int>(roundHalfUp(row * lineHeight));
        const int bottom = margin + static_cast<int>(roundHalfUp((row + 1) * lineHeight)) - 1;
        const int base = margin + static_cast<int>(roundHalfUp(row * lineHeight + font.fnt.base / m));
        for (int x = 0; x < frame.width; ++x) {
            setPixel(image, x, top, 200, 220, 255);     // line top: light blue
            setPixel(image, x, bottom, 200, 220, 255);  // line bottom
            setPixel(image, x, base, 255, 170, 170);    // baseline: light red
        }
    }
}

// Darkens the picture by `ink` (`inkWidth` x `inkHeight`, its top left on the picture's).
void darkenByInk(Image& image, const std::vector<uint8_t>& ink, int inkWidth, int inkHeight) {
    for (int y = 0; y < inkHeight && y < image.height; ++y) {
        for (int x = 0; x < inkWidth && x < image.width; ++x) {
            const int v = ink[static_cast<size_t>(y) * inkWidth + x];
            if (!v) continue;
            uint8_t* p = image.at(x, y);
            for (int ch = 0; ch < 3; ++ch) p[ch] = static_cast<uint8_t>(p[ch] * (255 - v) / 255);
        }
    }
}

// Lays the glyphs of colour pages over the picture in their own colours.
void layColourBoxes(Image& image, const std::vector<ColourBox>& boxes) {
    for (const ColourBox& b : boxes) {
        for (int64_t r = b.r0; r < b.r1; ++r) {
            for (int64_t col = b.c0; col < b.c1; ++col) {
                layOver(image.at(static_cast<int>(b.dx + col), static_cast<int>(b.dy + r)),
                        b.page->at(static_cast<int>(b.sx + col), static_cast<int>(b.sy + r)));
            }
        }
    }
}

}  // namespace

Image drawText(const LoadedFont& font, const std::string& text, const DrawOptions& options) {
    const double m = font.metricScale;
    const std::vector<std::vector<uint32_t>> lines = linesOf(text);
    const Layout layout = layOut(font, lines);
    const double lineHeight = font.fnt.lineHeight / m;
    const double marginPixels = options.margin >= 0 ? options.margin : std::ceil(lineHeight / 2);
    checkTextDrawing(font, text, options);
    TextFrame frame;
    frame.margin = static_cast<int>(marginPixels);
    frame.originX = frame.margin + static_cast<int>(std::ceil(-layout.minLeft));
    frame.width = frame.originX + static_cast<int>(std::ceil(layout.maxRight)) + frame.margin;
    frame.height = 2 * frame.margin + static_cast<int>(std::ceil(lineHeight * lines.size()));

    // A field is drawn at the zoomed size; everything else at 1x, then enlarged.
    const bool zoomedField = !font.field.empty() && options.zoom > 1;
    const int z = zoomedField ? options.zoom : 1;
    const int inkWidth = std::max(frame.width, 1) * z, inkHeight = std::max(frame.height, 1) * z;

    // Coverage first, then guides under the ink, then the glyphs in colour over both, in text order.
    std::vector<uint8_t> ink(static_cast<size_t>(inkWidth) * inkHeight, 0);
    const std::vector<ColourBox> colourBoxes = inkGlyphs(font, layout, frame, zoomedField, z, ink, inkWidth);
    Image image = blank(frame.width, frame.height);
    if (options.guides) drawGuides(image, font, lines.size(), frame, lineHeight);
    // The ink of a field is already at the zoomed size: the picture under it is enlarged first.
    if (zoomedField) image = enlarge(image, z);
    darkenByInk(image, ink, inkWidth, inkHeight);
    layColourBoxes(image, colourBoxes);
    return zoomedField ? image : enlarge(image, options.zoom);
}

Image drawPage(const LoadedFont& font, std::size_t id) {
    const double m = font.metricScale;
    const Image& coverage = font.coverage[id];
    Image page = blank(coverage.width, coverage.height);
    const Image* colour =
        id < font.colour.size() && !font.colour[id].pixels.empty() ? &font.colour[id] : nullptr;
    for (int y = 0; y < coverage.height; ++y) {
        for (int x = 0; x < coverage.width; ++x) {
            if (colour != nullptr) {
                layOver(page.at(x, y), colour->at(x, y));
                continue;
            }
            const uint8_t v = 255 - *coverage.at(x, y);
            setPixel(page, x, y, v, v, v);
        }
    }
    if (colour == nullptr) return page;
    // The glyphs of coverage on a colour page are white there: drawn as ink, as the text draws them.
    for (const BmfontChar& g : font.fnt.chars) {
        if (g.page != static_cast<int64_t>(id) || glyphColour(font, g) != nullptr) continue;
        const int64_t x0 = std::max<int64_t>(roundHalfUp(g.x / m), 0),
                      y0 = std::max<int64_t>(roundHalfUp(g.y / m), 0);
        const int64_t x1 = std::min<int64_t>(roundHalfUp(g.x / m) + roundHalfUp(g.width / m), coverage.width);
        const int64_t y1 =
            std::min<int64_t>(roundHalfUp(g.y / m) + roundHalfUp(g.height / m), coverage.height);
        for (int64_t y = y0; y < y1; ++y) {
            for (int64_t x = x0; x < x1; ++x) {
                const auto v =
                    static_cast<uint8_t>(255 - *coverage.at(static_cast<int>(x), static_cast<int>(y)));
                setPixel(page, static_cast<int>(x), static_cast<int>(y), v, v, v);
            }
        }
    }
    return page;
}

Image drawAtlas(const LoadedFont& font, int zoom) {
    const double m = font.metricScale;
    checkAtlasDrawing(font, zoom);
    std::vector<Image> pages;
    for (size_t id = 0; id < font.coverage.size(); ++id) {
        Image page = enlarge(drawPage(font, id), zoom);
        // Each box outlined just outside its pixels, on the packer's padding; only what lies on the page.
        const int64_t pw = page.width, ph = page.height;
        for (const BmfontChar& g : font.fnt.chars) {
            if (g.page != static_cast<int64_t>(id)) continue;
            const int64_t w = roundHalfUp(g.width / m), h = roundHalfUp(g.height / m);
            if (w <= 0 || h <= 0) continue;
            const int64_t x0 = roundHalfUp(g.x / m) * zoom - 1, y0 = roundHalfUp(g.y / m) * zoom - 1;
            const int64_t x1 = x0 + w * zoom + 1, y1 = y0 + h * zoom + 1;
            for (int64_t x = std::max<int64_t>(x0, 0); x <= std::min(x1, pw - 1); ++x) {
                if (y0 >= 0 && y0 < ph) setPixel(page, static_cast<int>(x), static_cast<int>(y0), 230, 40, 40);
                if (y1 >= 0 && y1 < ph) setPixel(page, static_cast<int>(x), static_cast<int>(y1), 230, 40, 40);
            }
            for (int64_t y = std::max<int64_t>(y0, 0); y <= std::min(y1, ph - 1); ++y) {
                if (x0 >= 0 && x0 < pw) setPixel(page, static_cast<int>(x0), static_cast<int>(y), 230, 40, 40);
                if (x1 >= 0 && x1 < pw) setPixel(page, static_cast<int>(x1), static_cast<int>(y), 230, 40, 40);
            }
        }
        pages.push_back(std::move(page));
    }
    return pages.size() == 1 ? pages.front() : stack(pages);
}

std::string renderModeLabel(const LoadedFont& font) {
    if (!font.fnt.fieldType.empty())
        return "distance field (" + font.fnt.fieldType + ", distanceRange " + std::to_string(font.fnt.distanceRange) + ")";
    for (const Image& page : font.coverage)
        for (uint8_t v : page.pixels)
            if (v != 0 && v != 255) return "coverage (smooth)";
    return "one-bit coverage (mono or pixel)";
}

// Copies three bytes per pixel, so each image must be RGB. Narrower images leave white on their
// right, and an empty list gives a single white pixel.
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
