#include "atlas/atlas_packer.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>


namespace glyphmint {
namespace {

// Smallest automatically chosen page width.
constexpr int64_t kMinAutoWidth = 256;

int64_t cellWidth(const Glyph& g, CellGap gap) {
    return static_cast<int64_t>(boxWidth(g)) + static_cast<int64_t>(gap.horizontal);
}

int64_t cellHeight(const Glyph& g, CellGap gap) {
    return static_cast<int64_t>(boxHeight(g)) + static_cast<int64_t>(gap.vertical);
}

CellGap gapOfPadding(int32_t padding) { return CellGap{2 * padding, 2 * padding}; }

// Smallest power of two >= v; 1 for v <= 1.
int64_t roundUpPow2(int64_t v) {
    int64_t p = 1;
    while (p < v) p <<= 1;
    return p;
}

// The rows the shelf rule needs at width w on one unbounded page, leaving out
// cells wider than w: top of the last row plus its height.
int64_t countedHeight(const std::vector<std::reference_wrapper<Glyph>>& order, int64_t w, CellGap gap) {
    int64_t x = 0;
    int64_t rowTop = 0;
    int64_t rowHeight = 0;
    for (const Glyph& g : order) {
        const int64_t cw = cellWidth(g, gap);
        const int64_t ch = cellHeight(g, gap);
        if (cw > w) continue;
        if (x + cw > w) {
            rowTop += rowHeight;
            x = 0;
            rowHeight = 0;
        }
        x += cw;
        rowHeight = std::max(rowHeight, ch);
    }
    return rowTop + rowHeight;
}

// The smallest-area width among the powers of two from 256 (and at least the
// widest cell) and `maxWidth` itself, whose rows on one page, rounded up to a
// power of two but not past `maxRows`, hold every cell; the wider on a tie.
// When no candidate holds them all, `maxWidth`.
int64_t chooseWidth(const std::vector<std::reference_wrapper<Glyph>>& order, int64_t maxWidth, int64_t maxRows,
                    CellGap gap) {
    int64_t widest = 1;
    for (const Glyph& g : order) widest = std::max(widest, cellWidth(g, gap));
    int64_t kept = 0;
    int64_t keptArea = 0;
    for (int64_t w = std::max(roundUpPow2(widest), kMinAutoWidth);; w <<= 1) {
        const int64_t candidate = std::min(w, maxWidth);
        if (candidate < widest) break;
        const int64_t used = countedHeight(order, candidate, gap);
        if (used <= maxRows) {
            const int64_t area = candidate * std::min(roundUpPow2(used), maxRows);
            // On equal area the later, wider candidate wins.
            if (kept == 0 || area <= keptArea) {
                kept = candidate;
                keptArea = area;
            }
        }
        if (candidate == maxWidth) break;
    }
    return kept != 0 ? kept : maxWidth;
}

AtlasPage emptyPage(int32_t width, Channels channels) {
    AtlasPage page;
    page.width = width;
    page.channels = channels;
    return page;
}

void copyImage(const Glyph& g, AtlasPage& page, int64_t left, int64_t top) {
    const GlyphImage& img = g.image;
    const int32_t w = g.widthOverride >= 0 ? std::min(g.widthOverride, img.width) : img.width;
    const int32_t h = g.heightOverride >= 0 ? std::min(g.heightOverride, img.height) : img.height;
    if (w <= 0 || h <= 0) return;
    if (g.layer >= 0) {
        // A one-channel image into its channel of a page of layers.
        const auto pixel = static_cast<size_t>(channelCount(page.channels));
        const size_t pageRow = static_cast<size_t>(page.width) * pixel;
        for (int32_t r = 0; r < h; ++r) {
            const uint8_t* src = img.pixels.data() + static_cast<size_t>(r) * static_cast<size_t>(img.width);
            uint8_t* dst = page.pixels.data() + static_cast<size_t>(top + r) * pageRow +
                           static_cast<size_t>(left) * pixel + static_cast<size_t>(g.layer);
            for (int32_t i = 0; i < w; ++i) dst[static_cast<size_t>(i) * pixel] = src[i];
        }
        return;
    }
    const auto pixel = static_cast<size_t>(channelCount(page.channels));
    const size_t pageRow = static_cast<size_t>(page.width) * pixel;
    const size_t imageRow = static_cast<size_t>(img.width) * pixel;
    for (int32_t r = 0; r < h; ++r) {
        const uint8_t* src = img.pixels.data() + static_cast<size_t>(r) * imageRow;
        uint8_t* dst = page.pixels.data() + static_cast<size_t>(top + r) * pageRow + static_cast<size_t>(left) * pixel;
        std::memcpy(dst, src, static_cast<size_t>(w) * pixel);
    }
}

// The channels of the images of `glyphs` that have pixels (one channel when
// none has); throws std::invalid_argument when two of them differ.
Channels imageChannels(const GlyphMap& glyphs) {
    const Glyph* first = nullptr;
    for (const auto& [cp, g] : glyphs) {
        if (g.image.width <= 0 || g.image.height <= 0) continue;
        if (first == nullptr) {
            first = &g;
        } else if (g.image.channels != first->image.channels) {
            throw std::invalid_argument(
                "glyph " + std::to_string(cp) + " has " + std::to_string(channelCount(g.image.channels)) +
                " channels and glyph " + std::to_string(first->codepoint) + " " +
                std::to_string(channelCount(first->image.channels)) + ": one page holds one kind of pixel");
        }
    }
    return first != nullptr ? first->image.channels : Channels::Grey;
}


// Tallest box first; equal heights keep ascending code point order (the map's order).
std::vector<std::reference_wrapper<Glyph>> packingOrder(GlyphMap& glyphs) {
    std::vector<std::reference_wrapper<Glyph>> order;
    order.reserve(glyphs.size());
    for (auto& entry : glyphs) order.emplace_back(entry.second);
    std::stable_sort(order.begin(), order.end(),
                     [](const Glyph& a, const Glyph& b) { return boxHeight(a) > boxHeight(b); });
    return order;
}

// The shelf rule over `order` on pages `width` wide whose cells end at row
// `maxRows` at the latest; a cell wider than a page is a misfit. With `paged`,
// a cell higher than a whole page is one too, and every misfit gets page -1;
// without it such a cell opens a page of its own and overhangs it, and a
// misfit keeps its place fields. Page heights are left as used (not rounded)
// and no pixels are allocated: the pages get them once their final height is
// known (see pack). The placed glyphs are appended to `placed` in order.
std::vector<AtlasPage> placeRows(const std::vector<std::reference_wrapper<Glyph>>& order, int64_t width,
                                 int64_t maxRows, CellGap gap, bool paged, Channels channels,
                                 std::vector<PackMisfit>* misfits, std::vector<Glyph*>& placed) {
    std::vector<AtlasPage> pages;
    pages.push_back(emptyPage(static_cast<int32_t>(width), channels));
    int64_t x = 0;
    int64_t rowTop = 0;
    int64_t rowHeight = 0;
    for (Glyph& g : order) {
        const int64_t cw = cellWidth(g, gap);
        const int64_t ch = cellHeight(g, gap);
        if (cw > width || (paged && ch > maxRows)) {
            if (misfits != nullptr) misfits->push_back({g.codepoint, boxWidth(g), boxHeight(g), cw > width});
            if (paged) g.page = -1;
            continue;
        }
        if (x + cw > width) {
            rowTop += rowHeight;
            x = 0;
            rowHeight = 0;
        }
        if (rowTop + ch > maxRows) {
            pages.push_back(emptyPage(static_cast<int32_t>(width), channels));
            rowTop = 0;
            x = 0;
            rowHeight = 0;
        }
        AtlasPage& page = pages.back();
        page.height = std::max(page.height, static_cast<int32_t>(rowTop + ch));
        g.page = static_cast<int32_t>(pages.size() - 1);
        g.x = static_cast<int32_t>(x + gap.horizontal / 2);
        g.y = static_cast<int32_t>(rowTop + gap.vertical / 2);
        placed.push_back(&g);
        x += cw;
        rowHeight = std::max(rowHeight, ch);
    }
    return pages;
}

// Gives `page` its final height of `rows`, and its pixels in one allocation
// unless it is painted as it is read.
void allocatePage(AtlasPage& page, int64_t rows, bool paintLater) {
    page.height = static_cast<int32_t>(rows);
    if (!paintLater) {
        page.pixels.assign(static_cast<size_t>(page.width) * static_cast<size_t>(page.height) *
                               static_cast<size_t>(channelCount(page.channels)),
                           0);
    }
}

// Copies the image of every glyph of `placed` onto its page at its place.
void copyImages(const std::vector<Glyph*>& placed, std::vector<AtlasPage>& pages) {
    for (const Glyph* g : placed) copyImage(*g, pages[static_cast<size_t>(g->page)], g->x, g->y);
}

// Lists the image of every glyph of `placed` on its page, as copyImage would copy it.
void listImages(const std::vector<Glyph*>& placed, std::vector<AtlasPage>& pages) {
    for (Glyph* g : placed) {
        GlyphImage& img = g->image;
        const int32_t w = g->widthOverride >= 0 ? std::min(g->widthOverride, img.width) : img.width;
        const int32_t h = g->heightOverride >= 0 ? std::min(g->heightOverride, img.height) : img.height;
        if (w <= 0 || h <= 0) continue;
        AtlasPage& page = pages[static_cast<size_t>(g->page)];
        page.placed.push_back(PlacedImage{&img, g->x, g->y, w, h, g->layer});
        page.placedHeight = std::max(page.placedHeight, h);
    }
    for (AtlasPage& page : pages) {
        std::stable_sort(page.placed.begin(), page.placed.end(),
                         [](const PlacedImage& a, const PlacedImage& b) { return a.y < b.y; });
    }
}

// The pages of `layers` glyph sets holding the one-channel `pages` as they
// were placed: page i becomes layer i % layers of page i / layers, and each
// placed glyph is moved with its page.
std::vector<AtlasPage> stackLayers(const std::vector<AtlasPage>& pages, int32_t layers,
                                   const std::vector<Glyph*>& placed) {
    std::vector<AtlasPage> stacked;
    for (std::size_t i = 0; i < pages.size(); i += static_cast<std::size_t>(layers)) {
        AtlasPage page = emptyPage(pages[i].width, Channels::Rgba);
        page.layers = layers;
        for (std::size_t j = i; j < pages.size() && j < i + static_cast<std::size_t>(layers); ++j)
            page.height = std::max(page.height, pages[j].height);
        stacked.push_back(std::move(page));
    }
    for (Glyph* g : placed) {
        g->layer = g->page % layers;
        g->page /= layers;
    }
    return stacked;
}

}  // namespace

int64_t packedRows(const GlyphMap& glyphs, int32_t width, int32_t padding) {
    return packedRows(glyphs, width, gapOfPadding(padding));
}

int64_t packedRows(const GlyphMap& glyphs, int32_t width, CellGap gap) {
    GlyphMap& shared = const_cast<GlyphMap&>(glyphs);  // the order only reads the glyphs
    return countedHeight(packingOrder(shared), width, gap);
}

PagePlan gamePagePlan(int32_t width) {
    PagePlan plan;
    plan.width = width;
    return plan;
}

PagePlan severalPagesPlan(int32_t width, int32_t height, int32_t maxPages) {
    PagePlan plan;
    plan.maxWidth = width;
    plan.maxHeight = height;
    plan.severalPages = true;
    plan.maxPages = maxPages;
    return plan;
}

std::vector<AtlasPage> pack(GlyphMap& glyphs, const PagePlan& plan, int32_t padding,
                            std::vector<PackMisfit>* misfits) {
    return pack(glyphs, plan, gapOfPadding(padding), misfits);
}

std::vector<AtlasPage> pack(GlyphMap& glyphs, const PagePlan& plan, CellGap gap,
                            std::vector<PackMisfit>* misfits) {
    const Channels channels = imageChannels(glyphs);
    if (plan.layers != 1 && (plan.layers != 4 || channels != Channels::Grey || !plan.severalPages)) {
        throw std::invalid_argument(
            "a page holds " + std::to_string(plan.layers) + " glyph sets only as four layers of one-channel images "
            "on pages of one height, and the images have " + std::to_string(channelCount(channels)) + " channels");
    }
    for (auto& entry : glyphs) entry.second.layer = -1;
    const std::vector<std::reference_wrapper<Glyph>> order = packingOrder(glyphs);
    const int64_t width = plan.width == -1 ? chooseWidth(order, plan.maxWidth, plan.maxHeight, gap) : plan.width;
    std::vector<Glyph*> placed;
    placed.reserve(order.size());
    std::vector<AtlasPage> pages =
        placeRows(order, width, plan.maxHeight, gap, plan.severalPages, channels, misfits, placed);
    if (plan.layers > 1) pages = stackLayers(pages, plan.layers, placed);
    if (!plan.severalPages) {
        for (AtlasPage& page : pages) allocatePage(page, roundUpPow2(page.height), plan.paintLater);
    } else {
        // One page size for the whole font: the used rows of the fullest page,
        // rounded up to a power of two but never past the page height.
        int64_t rows = 1;
        for (const AtlasPage& page : pages) rows = std::max<int64_t>(rows, page.height);
        rows = std::min<int64_t>(roundUpPow2(rows), plan.maxHeight);
        for (AtlasPage& page : pages) allocatePage(page, rows, plan.paintLater);
    }
    if (plan.paintLater) {
        listImages(placed, pages);
    } else {
        copyImages(placed, pages);
    }
    return pages;
}

}  // namespace glyphmint
