#pragma once

#include <cstdint>
#include <vector>

#include "base/api.h"
#include "atlas/atlas_page.h"
#include "raster/glyph.h"

namespace glyphmint {

/// Rows one page may hold, in pixels; a cell ending exactly on the last row fits.
constexpr int32_t kMaxPageRows = 8192;
/// Widest page, in pixels (also the widest width the packer chooses).
constexpr int32_t kMaxPageWidth = 4096;
/// Smallest side of a page that a caller may ask for, in pixels.
constexpr int32_t kMinPageSide = 16;

/// The pages a font's glyphs go onto.
struct PagePlan {
    /// Page width in pixels; -1 lets the packer choose the smallest-area width
    /// among the powers of two from 256 and maxWidth (the wider on a tie).
    int32_t width = -1;
    int32_t maxWidth = kMaxPageWidth;  ///< pixels
    int32_t maxHeight = kMaxPageRows;  ///< pixels: cells end at this row at the latest
    /// False: the game's one page, each page rounded up to a power of two on
    /// its own, a cell wider than the page skipped (its place fields kept) and
    /// one higher than a page opening a page it overhangs. True: as many pages
    /// as the glyphs need, all of one height (the fullest page's rows rounded up
    /// to a power of two, at most maxHeight); a cell larger than a page is
    /// skipped and its glyph gets page -1.
    bool severalPages = false;
    /// Pages the descriptor can name; more is a fault the caller reports.
    int32_t maxPages = 1;
    /// True: the pages get no pixels but the list of the images placed on
    /// them, pointing into the glyph set packed, and are painted as they are
    /// read (pageRows), so that no page is ever held whole.
    bool paintLater = false;
    /// Glyph sets one page holds: 1, or 4 for one-channel images, each set a
    /// layer filled as a page of its own and kept in one channel of an RGBA
    /// page (layer 0 red, 1 green, 2 blue, 3 alpha; see Glyph::layer).
    /// maxPages counts the RGBA pages.
    int32_t layers = 1;
};

/// The game's plan: one page `width` wide (-1: chosen), up to kMaxPageWidth x kMaxPageRows.
PagePlan gamePagePlan(int32_t width = -1);

/// Pages of at most `width` x `height` pixels, as many as the glyphs need up to `maxPages`.
PagePlan severalPagesPlan(int32_t width, int32_t height, int32_t maxPages);

/// Empty pixels the packer keeps between neighbouring images on a page:
/// `horizontal` between two side by side, `vertical` between two rows. Each
/// image lies half the gap (rounded down) from its cell's left and top edges,
/// so the default keeps one pixel around each image.
struct CellGap {
    int32_t horizontal = 2;  ///< pixels
    int32_t vertical = 2;    ///< pixels
};

/// A glyph the plan's page could not hold.
struct PackMisfit {
    uint32_t codepoint = 0;
    int32_t boxWidth = 0;   ///< pixels
    int32_t boxHeight = 0;  ///< pixels
    bool tooWide = false;   ///< wider than the page (else higher)
};

/// Rows the shelf rule of `pack` needs to hold every glyph of `glyphs` on one
/// page `width` pixels wide with `padding` around each (cells wider than the
/// page left out), without placing anything.
int64_t packedRows(const GlyphMap& glyphs, int32_t width, int32_t padding);
/// packedRows with the images `gap` apart.
int64_t packedRows(const GlyphMap& glyphs, int32_t width, CellGap gap);

/// Shelf-packs every glyph image onto pages by `plan` (tallest first, equal
/// heights in code point order), with `padding` pixels around each image, and
/// writes each placed glyph's page, x and y (pixels). Glyphs that could not be
/// placed are appended to `misfits` (when given) in packing order. The pages
/// have the channels of the images (one channel for a set without pixels);
/// throws std::invalid_argument for a set whose images differ in channels.
/// With plan.layers 4 the shelf rule fills layer after layer (four to a page,
/// all of one height), the pages are RGBA and each glyph's layer names its
/// channel; throws std::invalid_argument when the images are not one channel.
GLYPHMINT_API std::vector<AtlasPage> pack(GlyphMap& glyphs, const PagePlan& plan, int32_t padding,
                                          std::vector<PackMisfit>* misfits = nullptr);

/// pack with the images `gap` apart (a padding p is the gap 2p x 2p).
std::vector<AtlasPage> pack(GlyphMap& glyphs, const PagePlan& plan, CellGap gap,
                            std::vector<PackMisfit>* misfits = nullptr);

}  // namespace glyphmint
