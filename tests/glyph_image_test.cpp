/*
 * Checks the pixel primitives the renderer is built from: the ink box, cropping, clipped pasting,
 * the square-window maximum and the row scans over squared coverage. Small cases state their
 * result byte by byte, while larger ones are compared with a plain loop written in the test.
 * Random images come from generators with fixed seeds, so a failure repeats with the same pixels.
 * The helpers at the top build images and reach single pixels without bounds checks, so a test
 * must establish an image's size before it indexes into it. The squaring test changes the selected
 * kernel and puts the earlier one back at its end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"
#include "raster/glyph_canvas.h"
#include "raster/glyph_image.h"
#include "raster/lanczos_internal.h"
#include "raster/render_geometry.h"

namespace glyphmint {
namespace {

// An empty `px` means an image of zeros. Negative sides count as 0 for the number of bytes but are
// stored as given, and a `px` that is not empty must hold w * h values, since its length is not
// compared with the sides.
GlyphImage makeImage(int32_t w, int32_t h, std::vector<uint8_t> px = {}) {
    GlyphImage img;
    img.width = w;
    img.height = h;
    if (px.empty()) px.assign(static_cast<size_t>(std::max(0, w) * std::max(0, h)), 0);
    img.pixels.assign(px.begin(), px.end());
    return img;
}

// The index is y * width + x with one byte per pixel, so this reads images of one channel only.
uint8_t at(const GlyphImage& img, int32_t x, int32_t y) { return img.pixels[static_cast<size_t>(y * img.width + x)]; }

void set(GlyphImage& img, int32_t x, int32_t y, uint8_t v) { img.pixels[static_cast<size_t>(y * img.width + x)] = v; }

// A pixel is inked with a chance of 1 in sparsity + 1, and the drawn value may itself be 0. The
// value is drawn only for kept pixels, so changing the order or number of draws changes every
// later image of the same seed.
GlyphImage randomImage(std::mt19937& rng, int32_t w, int32_t h, int sparsity) {
    GlyphImage img = makeImage(w, h);
    std::uniform_int_distribution<int> value(0, 255);
    std::uniform_int_distribution<int> keep(0, sparsity);
    for (auto& p : img.pixels) p = keep(rng) == 0 ? static_cast<uint8_t>(value(rng)) : 0;
    return img;
}

// A half-open box: x1 and y1 lie one past the last inked column and row, so x1 - x0 is the width.
struct Box {
    bool ink;
    int32_t x0, y0, x1, y1;
};

Box bbox(const GlyphImage& img) {
    Box b{};
    b.ink = alphaBbox(img, b.x0, b.y0, b.x1, b.y1);
    return b;
}

TEST(AlphaBbox, Cases) {
    struct Case {
        std::string name;
        GlyphImage img;
        std::vector<std::pair<int32_t, int32_t>> ink;  // pixels set to 1
        Box expected;
    };
    // Without ink the box is the untouched start of a minimum and maximum search, so 5 x 4 zeros
    // give (5, 4, 0, 0), which is empty because x0 is not below x1. Pixels (1, 4) and (5, 1) span
    // columns 1 to 5 and rows 1 to 4, hence (1, 1, 6, 5).
    std::vector<Case> cases = {
        {"empty 0x0", makeImage(0, 0), {}, {false, 0, 0, 0, 0}},
        {"all zero 5x4", makeImage(5, 4), {}, {false, 5, 4, 0, 0}},
        {"one pixel of value 1", makeImage(6, 5), {{3, 2}}, {true, 3, 2, 4, 3}},
        {"two corners", makeImage(7, 6), {{1, 4}, {5, 1}}, {true, 1, 1, 6, 5}},
        {"full border", makeImage(4, 3), {{0, 0}, {3, 2}}, {true, 0, 0, 4, 3}},
        {"single column", makeImage(1, 9), {{0, 8}}, {true, 0, 8, 1, 9}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The value 1 is the faintest ink there is, so a box that ignored weak coverage would fail
        // here.
        for (auto [x, y] : c.ink) set(c.img, x, y, 1);
        const Box b = bbox(c.img);
        EXPECT_EQ(b.ink, c.expected.ink);
        EXPECT_EQ(b.x0, c.expected.x0);
        EXPECT_EQ(b.y0, c.expected.y0);
        EXPECT_EQ(b.x1, c.expected.x1);
        EXPECT_EQ(b.y1, c.expected.y1);
    }
}

TEST(AlphaBbox, MatchesExhaustiveScanOnRandomImages) {
    std::mt19937 rng(7);
    for (int n = 0; n < 200; ++n) {
        // The periods 17 and 13 have no common factor, so the 200 images all differ in their pair
        // of sides. With 1 pixel in 41 inked, small images are often blank, which exercises the
        // no-ink result as well.
        const GlyphImage img = randomImage(rng, 1 + n % 17, 1 + n % 13, 40);
        // The search starts from the same no-ink box that alphaBbox reports, so blank images can
        // be compared without a special case.
        int32_t x0 = img.width, y0 = img.height, x1 = 0, y1 = 0;
        for (int32_t y = 0; y < img.height; ++y)
            for (int32_t x = 0; x < img.width; ++x)
                if (at(img, x, y) != 0) {
                    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
                }
        const Box b = bbox(img);
        ASSERT_EQ(b.ink, x0 < x1 && y0 < y1);
        ASSERT_EQ(b.x0, x0);
        ASSERT_EQ(b.y0, y0);
        ASSERT_EQ(b.x1, x1);
        ASSERT_EQ(b.y1, y1);
    }
}

TEST(Crop, CopiesTheRectangle) {
    GlyphImage img = makeImage(4, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    // The right and bottom bounds are exclusive: columns 1 and 2 of rows 1 and 2 hold 6, 7 and 10,
    // 11.
    const GlyphImage out = crop(img, 1, 1, 3, 3);
    EXPECT_EQ(out.width, 2);
    EXPECT_EQ(out.height, 2);
    EXPECT_EQ(out.pixels, (std::vector<uint8_t>{6, 7, 10, 11}));
    const GlyphImage whole = crop(img, 0, 0, 4, 3);
    EXPECT_EQ(whole.pixels, img.pixels);
}

TEST(Crop, EmptyRectangles) {
    const GlyphImage img = makeImage(4, 3, std::vector<uint8_t>(12, 9));
    struct Case {
        std::string name;
        int32_t x0, y0, x1, y1;
        int32_t width, height;
    };
    // Each side is clamped to 0 on its own. Columns 3 to 1 give width 0 and not -2, while the
    // height stays 3.
    const std::vector<Case> cases = {
        {"x1 == x0", 2, 0, 2, 3, 0, 3},
        {"x1 < x0", 3, 0, 1, 3, 0, 3},
        {"y1 == y0", 0, 1, 4, 1, 4, 0},
        {"y1 < y0", 0, 2, 4, 0, 4, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const GlyphImage out = crop(img, c.x0, c.y0, c.x1, c.y1);
        EXPECT_EQ(out.width, c.width);
        EXPECT_EQ(out.height, c.height);
        EXPECT_TRUE(out.pixels.empty());
    }
}

TEST(PasteClipped, Placement) {
    // Source 3 x 3 with values 1..9, destination 4 x 4 filled with 200.
    const GlyphImage src = makeImage(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    struct Case {
        std::string name;
        int32_t x, y;
        std::vector<uint8_t> expected;
    };
    // A value outside the source's 1 to 9 marks the destination pixels that the paste must leave
    // alone.
    const uint8_t D = 200;
    // (x, y) is where the source's top left pixel lands, and it may lie outside the destination.
    // At (2, 3) only the source's first row meets the last destination row, and only its columns 0
    // and 1 fit, so 1 and 2 fill the last two places.
    const std::vector<Case> cases = {
        {"inside", 1, 1, {D, D, D, D, D, 1, 2, 3, D, 4, 5, 6, D, 7, 8, 9}},
        {"y = -2 starts at the third source row", 0, -2, {7, 8, 9, D, D, D, D, D, D, D, D, D, D, D, D, D}},
        {"x = -1 drops the first column", -1, 0, {2, 3, D, D, 5, 6, D, D, 8, 9, D, D, D, D, D, D}},
        {"right and bottom clipped", 2, 3, {D, D, D, D, D, D, D, D, D, D, D, D, D, D, 1, 2}},
        {"entirely left", -3, 0, std::vector<uint8_t>(16, D)},
        {"entirely below", 0, 4, std::vector<uint8_t>(16, D)},
        {"entirely above right", 4, -3, std::vector<uint8_t>(16, D)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GlyphImage dst = makeImage(4, 4, std::vector<uint8_t>(16, D));
        pasteClipped(dst, src, c.x, c.y);
        EXPECT_EQ(dst.width, 4);
        EXPECT_EQ(dst.height, 4);
        EXPECT_EQ(dst.pixels, c.expected);
    }
}

TEST(PasteClipped, OverwritesWithoutBlending) {
    GlyphImage dst = makeImage(2, 1, {200, 200});
    // The source's 0 must replace the 200 beneath it; a maximum or a blend by coverage would leave
    // ink there.
    pasteClipped(dst, makeImage(2, 1, {0, 100}), 0, 0);
    EXPECT_EQ(dst.pixels, (std::vector<uint8_t>{0, 100}));
}

// An image of several channels is cropped and pasted as each of its channels
// alone would be: channel k of every pixel here is the one-channel value + 50 k.
TEST(CropAndPaste, EveryChannelMovesWithItsPixel) {
    // Sums over 255 wrap around in the cast: 230 in channel 2 becomes 330 - 256 = 74. That does no
    // harm, because both sides of each comparison are widened by the same rule.
    auto widen = [](const GlyphImage& grey, Channels channels) {
        const auto n = static_cast<size_t>(channelCount(channels));
        GlyphImage img = grey;
        img.channels = channels;
        img.pixels.assign(grey.pixels.size() * n, 0);
        for (size_t i = 0; i < grey.pixels.size(); ++i) {
            for (size_t k = 0; k < n; ++k) img.pixels[i * n + k] = static_cast<uint8_t>(grey.pixels[i] + 50 * k);
        }
        return img;
    };
    std::mt19937 rng(3);
    const GlyphImage grey = randomImage(rng, 7, 5, 1);
    const GlyphImage target = makeImage(6, 6, std::vector<uint8_t>(36, 3));
    for (const Channels channels : {Channels::GreyAlpha, Channels::Rgb, Channels::Rgba}) {
        SCOPED_TRACE(channelCount(channels));
        const GlyphImage cropped = crop(widen(grey, channels), 2, 1, 6, 4);
        EXPECT_EQ(cropped.channels, channels);
        // Widening and cropping must commute: cropping whole pixels of n bytes equals cropping the
        // single channel and widening afterwards.
        EXPECT_EQ(cropped.pixels, widen(crop(grey, 2, 1, 6, 4), channels).pixels);
        // The 7 x 5 source overhangs the 6 x 6 target at each place: on the right and bottom at
        // (1, 2) and (4, 3), on both the left and right at (-3, -1), where it also loses its top
        // row.
        for (const auto& [x, y] : {std::pair{1, 2}, std::pair{-3, -1}, std::pair{4, 3}}) {
            GlyphImage dst = widen(target, channels);
            pasteClipped(dst, widen(grey, channels), x, y);
            GlyphImage want = target;
            pasteClipped(want, grey, x, y);
            EXPECT_EQ(dst.pixels, widen(want, channels).pixels) << x << "," << y;
        }
        // Pixels of another kind are not pasted.
        GlyphImage dst = widen(target, channels);
        pasteClipped(dst, grey, 0, 0);
        EXPECT_EQ(dst.pixels, widen(target, channels).pixels);
    }
}

TEST(PasteClipped, EmptyImagesChangeNothing) {
    GlyphImage dst = makeImage(2, 2, {1, 2, 3, 4});
    pasteClipped(dst, makeImage(0, 0), 0, 0);
    // A width of 0 with three rows must not make the paste copy rows that have no bytes.
    pasteClipped(dst, makeImage(0, 3), 0, 0);
    EXPECT_EQ(dst.pixels, (std::vector<uint8_t>{1, 2, 3, 4}));
    GlyphImage none = makeImage(0, 0);
    pasteClipped(none, dst, 0, 0);
    EXPECT_TRUE(none.pixels.empty());
}

TEST(DilateMax, NonPositiveRadiusCopies) {
    std::mt19937 rng(3);
    const GlyphImage img = randomImage(rng, 6, 5, 2);
    // A window of radius 0 is the pixel itself, and negative radii are held to the same result.
    for (int32_t r : {0, -1, -7}) {
        SCOPED_TRACE(r);
        const GlyphImage out = dilateMax(img, r);
        EXPECT_EQ(out.width, img.width);
        EXPECT_EQ(out.height, img.height);
        EXPECT_EQ(out.pixels, img.pixels);
    }
}

TEST(DilateMax, CornerPixelSpreadsInsideTheImageOnly) {
    GlyphImage img = makeImage(4, 4);
    set(img, 0, 0, 255);
    const GlyphImage out = dilateMax(img, 1);
    ASSERT_EQ(out.width, 4);
    ASSERT_EQ(out.height, 4);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            // A window of radius 1 reaches the corner pixel only from columns and rows 0 and 1.
            // The image keeps its size, so ink that would pass the border is lost.
            EXPECT_EQ(at(out, x, y), (x <= 1 && y <= 1) ? 255 : 0);
        }
}

TEST(DilateMax, MatchesSquareWindowMaximum) {
    std::mt19937 rng(11);
    for (int n = 0; n < 60; ++n) {
        // Radii up to 4 give windows 9 pixels wide, wider than many of these images, so the
        // clamping at both borders is met at once.
        const int32_t w = 1 + n % 11, h = 1 + (n * 7) % 9, r = 1 + n % 4;
        const GlyphImage img = randomImage(rng, w, h, 6);
        const GlyphImage out = dilateMax(img, r);
        ASSERT_EQ(out.width, w);
        ASSERT_EQ(out.height, h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                // The reference clamps the window to the image, so places outside it add nothing
                // to the maximum.
                uint8_t m = 0;
                for (int32_t yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy)
                    for (int32_t xx = std::max(0, x - r); xx <= std::min(w - 1, x + r); ++xx)
                        m = std::max(m, at(img, xx, yy));
                ASSERT_EQ(at(out, x, y), m) << "n=" << n << " x=" << x << " y=" << y;
            }
    }
}

// Radii on both sides of where each pass changes method, windows from shorter
// than the image to longer than it, and images not a whole number of blocks.
TEST(DilateMax, MatchesSquareWindowMaximumAtLargeRadii) {
    std::mt19937 rng(13);
    struct Case {
        int32_t w, h, r;
    };
    // At 100 x 100 a radius of 49 makes a window of 99, one short of the side; at 101 x 101 a
    // radius of 50 makes it exactly 101. A radius of 100 on 64 x 64 covers the image from every
    // pixel, and the last two cases have a single column or row.
    const Case cases[] = {{40, 37, 3}, {40, 37, 4}, {40, 37, 5}, {70, 9, 15}, {70, 9, 16}, {70, 50, 17},
                          {33, 100, 16}, {100, 33, 33}, {100, 100, 49}, {101, 101, 50}, {64, 64, 100}, {1, 80, 20},
                          {80, 1, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " r=" << c.r);
        // About three inked pixels per window, so that windows differ.
        const GlyphImage img = randomImage(rng, c.w, c.h, (2 * c.r + 1) * (2 * c.r + 1) / 3);
        const GlyphImage out = dilateMax(img, c.r);
        // The loops below index the output without bounds checks, so its size has to be right
        // first.
        ASSERT_EQ(out.pixels.size(), img.pixels.size());
        for (int32_t y = 0; y < c.h; ++y)
            for (int32_t x = 0; x < c.w; ++x) {
                uint8_t m = 0;
                for (int32_t yy = std::max(0, y - c.r); yy <= std::min(c.h - 1, y + c.r); ++yy)
                    for (int32_t xx = std::max(0, x - c.r); xx <= std::min(c.w - 1, x + c.r); ++xx)
                        m = std::max(m, at(img, xx, yy));
                ASSERT_EQ(at(out, x, y), m) << "x=" << x << " y=" << y;
            }
    }
}

TEST(DilateMax, LeavesItsInputAlone) {
    GlyphImage img = makeImage(3, 3);
    set(img, 1, 1, 77);
    const GlyphImage before = img;
    const GlyphImage out = dilateMax(img, 1);
    EXPECT_EQ(img.pixels, before.pixels);
    // Every pixel of a 3 x 3 image lies within 1 of the centre, so all nine take its value.
    EXPECT_EQ(out.pixels, std::vector<uint8_t>(9, 77));
}

// The window maximum read from rows `stride` bytes apart, as the glyph canvas
// path reads FreeType's bitmaps, gives the same bytes as on a packed image.
TEST(DilateMax, IntoBuffersFromPaddedRowsMatchesThePackedImage) {
    std::mt19937 rng(12);
    for (int n = 0; n < 40; ++n) {
        // Three images in four use radii 1 to 3 and the fourth a radius of at least 4, so small
        // and larger windows both read padded rows.
        const int32_t w = 1 + n % 23, h = 1 + (n * 5) % 17, r = n % 4 == 3 ? 4 + n % 15 : 1 + n % 3;
        // The padding runs from 0 to 4 bytes, so every fifth image is packed and the others are
        // not.
        const size_t stride = static_cast<size_t>(w) + static_cast<size_t>(n % 5);
        const GlyphImage img = randomImage(rng, w, h, 4);
        std::vector<uint8_t> padded(stride * static_cast<size_t>(h), 0xEE);  // the padding must not leak
        for (int32_t y = 0; y < h; ++y)
            std::copy_n(img.pixels.begin() + y * w, w, padded.begin() + static_cast<ptrdiff_t>(y * stride));
        // The caller supplies both the scratch buffer and the output, each of w * h bytes without
        // padding, whatever the source's stride.
        std::vector<uint8_t> tmp(img.pixels.size()), out(img.pixels.size());
        dilateMaxInto(padded.data(), stride, w, h, r, tmp.data(), out.data());
        SCOPED_TRACE(testing::Message() << w << "x" << h << " r=" << r << " stride=" << stride);
        EXPECT_EQ(out, dilateMax(img, r).pixels);
    }
}

TEST(RowInk, FindsFirstAndLastInkedColumnAtEveryPosition) {
    // Single pixels and pairs at every position of rows up to 40 wide cross the
    // 8-byte word scans at both ends.
    for (int32_t w = 0; w <= 40; ++w) {
        std::vector<uint8_t> row(static_cast<size_t>(w), 0);
        // Equal starting values make the check below meaningful: lo > hi can hold only if the call
        // itself wrote an empty range.
        int32_t lo = 7, hi = 7;
        EXPECT_FALSE(rowInk(row.data(), w, lo, hi)) << w;
        EXPECT_GT(lo, hi);
        // Column a is the first inked one and b the last, and hi is inclusive here, unlike the x1
        // of an ink box. When b equals a, the second write leaves a single pixel of 200.
        for (int32_t a = 0; a < w; ++a)
            for (int32_t b = a; b < w; b += 3) {
                std::fill(row.begin(), row.end(), 0);
                row[static_cast<size_t>(a)] = 1;
                row[static_cast<size_t>(b)] = 200;
                ASSERT_TRUE(rowInk(row.data(), w, lo, hi)) << w << " " << a << " " << b;
                EXPECT_EQ(lo, a) << w << " " << b;
                EXPECT_EQ(hi, b) << w << " " << a;
            }
    }
}

TEST(SquareMaxRows, MatchesTheScalarGammaForEveryValueAndLength) {
    std::vector<uint8_t> all(256);
    for (int a = 0; a < 256; ++a) all[static_cast<size_t>(a)] = static_cast<uint8_t>(a);
    std::vector<uint8_t> out(256);
    const uint8_t* row = all.data();
    int32_t lo = -1, hi = -1;
    // One row holding each byte value once makes the maximum over rows trivial, so only the
    // squaring is tested.
    ASSERT_TRUE(squareMaxRows(&row, 1, 256, out.data(), lo, hi));
    for (int a = 0; a < 256; ++a) ASSERT_EQ(out[static_cast<size_t>(a)], squareCoverage(static_cast<uint8_t>(a))) << a;
    EXPECT_EQ(out[255], 255);
    EXPECT_EQ(out[128], 64);
    // 11 * 11 / 255 is 0.47 and rounds to 0, while 12 * 12 / 255 is 0.56 and rounds to 1.
    EXPECT_EQ(out[11], 0);  // small coverage squares to nothing: the ink starts at 12
    EXPECT_EQ(lo, 12);
    EXPECT_EQ(hi, 255);
    // Lengths around the 16- and 32-byte blocks, at unaligned starts, one to
    // three rows, with each kernel: the squared maximum, its ink columns, and
    // nothing written past w.
    const LanczosKernel saved = lanczosKernel();
    for (LanczosKernel kernel : {LanczosKernel::Scalar, LanczosKernel::Sse2, LanczosKernel::Avx2}) {
        // A kernel the processor lacks is passed over, so the coverage of this test depends on the
        // machine it runs on.
        if (!lanczosKernelSupported(kernel)) continue;
        setLanczosKernel(kernel);
        SCOPED_TRACE(static_cast<int>(kernel));
        std::mt19937 rng(3);
        std::uniform_int_distribution<int> v(0, 255), zero(0, 3);
        for (int32_t w = 0; w <= 72; ++w)
            for (size_t offset : {0u, 1u, 7u})
                for (int32_t n = 1; n <= 3; ++n) {
                    // Each row ends exactly at w, so a block read beyond it would leave the
                    // vector.
                    std::vector<std::vector<uint8_t>> src(static_cast<size_t>(n), std::vector<uint8_t>(w + offset));
                    for (auto& r : src)
                        for (auto& p : r) p = zero(rng) == 0 ? static_cast<uint8_t>(v(rng)) : 0;
                    std::vector<const uint8_t*> rows;
                    for (auto& r : src) rows.push_back(r.data() + offset);
                    // The bytes before the offset and the 16 after w are guards, filled with a
                    // value that is checked again after the call.
                    std::vector<uint8_t> dst(w + offset + 16, 0xAB);
                    const bool ink = squareMaxRows(rows.data(), n, w, dst.data() + offset, lo, hi);
                    int32_t wantLo = w, wantHi = -1;
                    for (int32_t x = 0; x < w; ++x) {
                        uint8_t m = 0;
                        for (auto& r : src) m = std::max(m, r[x + offset]);
                        ASSERT_EQ(dst[x + offset], squareCoverage(m)) << "w=" << w << " n=" << n << " x=" << x;
                        // Ink is judged after squaring: a column whose maximum is 11 squares to 0
                        // and must not widen the range.
                        if (squareCoverage(m) != 0) {
                            wantLo = std::min(wantLo, x);
                            wantHi = x;
                        }
                    }
                    for (size_t i = 0; i < dst.size(); ++i) {
                        if (i < offset || i >= offset + w) {
                            ASSERT_EQ(dst[i], 0xAB) << "w=" << w << " i=" << i;
                        }
                    }
                    ASSERT_EQ(ink, wantLo <= wantHi) << "w=" << w << " n=" << n;
                    // For rows without ink only the return value is compared, and lo and hi are
                    // left unchecked.
                    if (ink) {
                        EXPECT_EQ(lo, wantLo) << "w=" << w << " n=" << n;
                        EXPECT_EQ(hi, wantHi) << "w=" << w << " n=" << n;
                    }
                }
    }
    // The kernel outlives this test, so the earlier choice is put back for those that follow.
    setLanczosKernel(saved);
}

}  // namespace
}  // namespace glyphmint
