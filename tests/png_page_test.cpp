#include "output/png_page.h"

#include <gtest/gtest.h>

#include <spng.h>
#include <zlib.h>

#include "atlas/atlas_packer.h"
#include "base/task_pool.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace glyphmint {
namespace {

// ok stays false unless the whole image was decoded, so callers must check it before they use ihdr
// or rgba.
struct Decoded {
    bool ok = false;
    spng_ihdr ihdr{};
    std::vector<uint8_t> rgba;
};

// Decodes a PNG into 8-bit RGBA with libspng.
Decoded decodePng(const std::vector<uint8_t>& png) {
    Decoded d;
    spng_ctx* ctx = spng_ctx_new(0);
    if (ctx == nullptr) return d;
    size_t size = 0;
    if (spng_set_png_buffer(ctx, png.data(), png.size()) == 0 && spng_get_ihdr(ctx, &d.ihdr) == 0 &&
        spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0) {
        d.rgba.resize(size);
        d.ok = spng_decode_image(ctx, d.rgba.data(), d.rgba.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) == 0;
    }
    spng_ctx_free(ctx);
    return d;
}

// The same seed gives the same page on every run, so a failure can be repeated. The low two bits
// of each draw decide whether a pixel has ink, about one in four, and bits 8 to 15 give its value,
// so the two choices do not share bits.
AtlasPage randomPage(int32_t w, int32_t h, uint32_t seed) {
    AtlasPage p;
    p.width = w;
    p.height = h;
    p.pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    std::mt19937 rng(seed);
    // Mostly empty with runs of ink, like a glyph atlas, plus some noise.
    for (auto& v : p.pixels) {
        const uint32_t r = rng();
        v = (r % 4 == 0) ? static_cast<uint8_t>(r >> 8) : 0;
    }
    return p;
}

// Every pixel of the decoded image is (v, v, v, v) of its page byte.
void expectRoundTrip(const AtlasPage& page, const std::vector<uint8_t>& png) {
    // A failed ASSERT returns from this helper only, and the calling test goes on. The size check
    // must come first because the signature comparison reads eight bytes.
    ASSERT_GE(png.size(), 8u);
    const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    EXPECT_TRUE(std::equal(signature, signature + 8, png.begin()));
    const Decoded d = decodePng(png);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.ihdr.width, static_cast<uint32_t>(page.width));
    EXPECT_EQ(d.ihdr.height, static_cast<uint32_t>(page.height));
    EXPECT_EQ(d.ihdr.bit_depth, 8);
    EXPECT_EQ(d.ihdr.color_type, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA);
    EXPECT_EQ(d.ihdr.interlace_method, SPNG_INTERLACE_NONE);
    ASSERT_EQ(d.rgba.size(), page.pixels.size() * 4);
    size_t mismatches = 0;
    for (size_t i = 0; i < page.pixels.size(); ++i) {
        const uint8_t v = page.pixels[i];
        for (int c = 0; c < 4; ++c) {
            // The counter moves only on a mismatch, and the first five are printed. A wholly wrong
            // page thus gives five messages and the full count below, not one message per channel.
            if (d.rgba[i * 4 + c] != v && mismatches++ < 5) {
                ADD_FAILURE() << "pixel " << i << " channel " << c << ": " << int(d.rgba[i * 4 + c]) << " != " << int(v);
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(PngPage, RoundTripsEveryPixel) {
    struct Case {
        const char* name;
        AtlasPage page;
    };
    AtlasPage zero;
    zero.width = 256;
    zero.height = 1;
    zero.pixels.assign(256, 0);
    AtlasPage half;
    half.width = 1;
    half.height = 1;
    half.pixels = {128};
    AtlasPage full;
    full.width = 3;
    full.height = 2;
    full.pixels = {255, 0, 128, 1, 254, 127};
    const Case cases[] = {
        {"256 x 1 of zeros", zero},
        {"a single 128", half},
        {"extremes", full},
        {"37 x 53", randomPage(37, 53, 1)},
        {"1 x 300", randomPage(1, 300, 2)},
        {"1001 x 7", randomPage(1001, 7, 3)},
        {"512 x 256", randomPage(512, 256, 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> png;
        ASSERT_TRUE(encodePagePng(c.page, png));
        expectRoundTrip(c.page, png);
    }
}

// The image data inflated from the IDAT chunks: one filter byte and 4 w bytes per row.
std::vector<uint8_t> inflatedRows(const std::vector<uint8_t>& png, size_t expected) {
    // Walks the chunks after the 8-byte signature. Each takes 12 bytes besides its data: 4 of
    // big-endian length, 4 of type and 4 of CRC, so the data starts at at + 8 and the next chunk
    // at at + 12 + len. The IDAT parts are joined before inflating because together they hold a
    // single zlib stream. A chunk that runs past the end, or a stream that does not inflate, gives
    // an empty vector.
    std::vector<uint8_t> idat;
    for (size_t at = 8; at + 12 <= png.size();) {
        const size_t len = size_t{png[at]} << 24 | size_t{png[at + 1]} << 16 | size_t{png[at + 2]} << 8 | png[at + 3];
        if (at + 12 + len > png.size()) return {};
        if (std::equal(png.begin() + at + 4, png.begin() + at + 8, "IDAT")) {
            idat.insert(idat.end(), png.begin() + at + 8, png.begin() + at + 8 + len);
        }
        at += 12 + len;
    }
    // One spare byte lets a stream that is one byte too long show up as a wrong size. A longer one
    // does not fit, so uncompress fails and the result is empty; either way the caller's size
    // check catches it.
    std::vector<uint8_t> raw(expected + 1);
    uLongf rawLen = raw.size();
    if (uncompress(raw.data(), &rawLen, idat.data(), idat.size()) != Z_OK) return {};
    raw.resize(rawLen);
    return raw;
}

TEST(PngPage, RowsAreStoredUnfiltered) {
    const AtlasPage page = randomPage(301, 40, 9);
    std::vector<uint8_t> png;
    ASSERT_TRUE(encodePagePng(page, png));
    // A row is its filter byte plus four channels per pixel: 1 + 4 * 301 = 1205 bytes. Row r
    // therefore starts at r * 1205, and the first channel of column 7 is 29 bytes further on.
    const size_t stride = 1 + 4 * 301;
    const std::vector<uint8_t> raw = inflatedRows(png, stride * 40);
    ASSERT_EQ(raw.size(), stride * 40);
    for (size_t r = 0; r < 40; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(raw[r * stride], 0);  // filter type None
        // With filter None the stored byte is the pixel itself; any other filter type could store
        // a difference from its neighbours.
        EXPECT_EQ(raw[r * stride + 1 + 4 * 7], page.pixels[r * 301 + 7]);
    }
}

TEST(PngPage, ZeroSizedPagesFail) {
    struct Case {
        const char* name;
        int32_t w, h;
    };
    // The pixel buffer stays empty in each case, so the sizes alone must cause the refusal, and
    // the output must stay empty as well.
    const Case cases[] = {{"width 0", 0, 16}, {"height 0", 16, 0}, {"both 0", 0, 0}, {"negative width", -4, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AtlasPage p;
        p.width = c.w;
        p.height = c.h;
        std::vector<uint8_t> png;
        EXPECT_FALSE(encodePagePng(p, png));
        EXPECT_TRUE(png.empty());
    }
}

TEST(PngPage, ShortPixelBufferEncodesMissingBytesAsZero) {
    AtlasPage p = randomPage(9, 5, 7);
    AtlasPage whole = p;
    // Keeps 9 * 2 + 4 = 22 of the 45 bytes, so the buffer ends in the middle of a row. The
    // expected page has the same 22 bytes and zeros after them.
    p.pixels.resize(9 * 2 + 4);  // two rows and a part of the third
    std::fill(whole.pixels.begin() + 9 * 2 + 4, whole.pixels.end(), 0);
    std::vector<uint8_t> png;
    ASSERT_TRUE(encodePagePng(p, png));
    expectRoundTrip(whole, png);
}

TEST(PngPage, ConcurrentEncodes) {
    constexpr int kThreads = 8;
    std::vector<AtlasPage> pages;
    for (int i = 0; i < kThreads; ++i) pages.push_back(randomPage(97 + 13 * i, 61 + 7 * i, 100 + i));
    std::vector<std::vector<uint8_t>> pngs(kThreads);
    // Each thread writes only its own element. A vector of bool would pack several flags into one
    // byte, and the threads would then race on it.
    std::vector<char> ok(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 4; ++round) {
                std::vector<uint8_t> png;
                ok[i] = encodePagePng(pages[i], png);
                if (!ok[i]) return;
                // The first round has nothing to compare with and just stores its bytes; rounds 1
                // to 3 must repeat them exactly. This catches state shared between encodes even
                // where the damaged PNG would still decode.
                if (round > 0 && png != pngs[i]) {
                    ok[i] = 0;
                    return;
                }
                pngs[i] = std::move(png);
            }
        });
    }
    // The joins must come before the checks below, which read what the threads wrote.
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(ok[i]);
        expectRoundTrip(pages[i], pngs[i]);
    }
}

// Straight alpha: white everywhere, coverage in alpha; premultiplied is the game's (v, v, v, v).
TEST(PngPage, AlphaLayouts) {
    const AtlasPage page = randomPage(37, 9, 5);
    struct Case {
        const char* name;
        PageAlpha alpha;
        bool white;
    };
    for (const Case& c : {Case{"straight", PageAlpha::Straight, true},
                          Case{"premultiplied", PageAlpha::Premultiplied, false}}) {
        SCOPED_TRACE(c.name);
        MappedBytes png;
        ASSERT_TRUE(encodePagePng(page, png, c.alpha));
        const Decoded d = decodePng(std::vector<uint8_t>(png.begin(), png.end()));
        ASSERT_TRUE(d.ok);
        ASSERT_EQ(d.rgba.size(), page.pixels.size() * 4);
        for (size_t i = 0; i < page.pixels.size(); ++i) {
            const uint8_t v = page.pixels[i];
            const uint8_t colour = c.white ? 255 : v;
            ASSERT_EQ(d.rgba[i * 4 + 0], colour) << i;
            ASSERT_EQ(d.rgba[i * 4 + 1], colour) << i;
            ASSERT_EQ(d.rgba[i * 4 + 2], colour) << i;
            ASSERT_EQ(d.rgba[i * 4 + 3], v) << i;
        }
    }
    // The call without an alpha argument must give the same bytes as an explicit Premultiplied,
    // whichever container receives them.
    std::vector<uint8_t> game;
    MappedBytes premultiplied;
    ASSERT_TRUE(encodePagePng(page, game));
    ASSERT_TRUE(encodePagePng(page, premultiplied, PageAlpha::Premultiplied));
    EXPECT_EQ(game, std::vector<uint8_t>(premultiplied.begin(), premultiplied.end()));
}


// An RGBA page (colour glyphs, effects) is written as it is for straight
// alpha, and with its colour times its alpha for premultiplied alpha.
TEST(PngPage, RgbaPagesPremultipliedWhenAsked) {
    AtlasPage page;
    page.width = 3;
    page.height = 2;
    page.channels = Channels::Rgba;
    const std::vector<uint8_t> px = {200, 100, 50, 255, 200, 100, 50, 128, 255, 255, 255, 0,
                                     10, 20, 30, 1, 0, 0, 0, 0, 255, 0, 128, 64};
    page.pixels.assign(px.begin(), px.end());
    for (const PageAlpha alpha : {PageAlpha::Straight, PageAlpha::Premultiplied}) {
        SCOPED_TRACE(alpha == PageAlpha::Straight ? "straight" : "premultiplied");
        MappedBytes png;
        ASSERT_TRUE(encodePagePng(page, png, alpha, PageForm::Indexed));
        const Decoded d = decodePng(std::vector<uint8_t>(png.begin(), png.end()));
        ASSERT_TRUE(d.ok);
        ASSERT_EQ(d.rgba.size(), px.size());
        for (size_t i = 0; i < px.size(); ++i) {
            const size_t a = i - i % 4 + 3;
            const int want = alpha == PageAlpha::Straight || i == a ? px[i] : (px[i] * px[a] + 127) / 255;
            EXPECT_EQ(d.rgba[i], want) << i;
        }
    }
}


// The IDAT chunks of a PNG: their data lengths, in file order.
std::vector<size_t> idatLengths(const std::vector<uint8_t>& png) {
    std::vector<size_t> lengths;
    for (size_t at = 8; at + 12 <= png.size();) {
        const size_t len = size_t{png[at]} << 24 | size_t{png[at + 1]} << 16 | size_t{png[at + 2]} << 8 | png[at + 3];
        if (std::equal(png.begin() + at + 4, png.begin() + at + 8, "IDAT")) lengths.push_back(len);
        at += 12 + len;
    }
    return lengths;
}

// The page as the PNG's raw image data: per row filter byte 0, then (v, v, v, v).
std::vector<uint8_t> expectedRows(const AtlasPage& page) {
    // For a page 2 wide with the row 5, 9 this gives 0, 5, 5, 5, 5, 9, 9, 9, 9.
    std::vector<uint8_t> raw;
    raw.reserve(page.pixels.size() * 4 + static_cast<size_t>(page.height));
    for (int32_t y = 0; y < page.height; ++y) {
        raw.push_back(0);
        for (int32_t x = 0; x < page.width; ++x) raw.insert(raw.end(), 4, page.pixels[size_t(y) * page.width + x]);
    }
    return raw;
}

// Pages cut into bands, deflated one after another and on a pool: one zlib
// stream (uncompress checks its Adler-32) that zlib inflates and libspng decodes
// to the page's pixels, one IDAT per band, the same bytes however the bands ran.
TEST(PngPageBands, EveryBandSplitDecodesToThePage) {
    constexpr int32_t kWidth = 700;
    const int32_t band = pngBandRows(kWidth);
    // The cases below depend on this: from 3 rows up, band - 1 differs from the one-row case and
    // band / 3 is at least 1, so the last case really has a fifth band.
    ASSERT_GT(band, 2);
    struct Case {
        const char* name;
        int32_t height;
        int32_t bands;
    };
    const Case cases[] = {
        {"one row", 1, 1},
        {"a row short of a band", band - 1, 1},
        {"one band exactly", band, 1},
        {"a band and a row", band + 1, 2},
        {"two bands exactly", 2 * band, 2},
        {"several bands and a part", 4 * band + band / 3, 5},
    };
    TaskPool pool(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AtlasPage page = randomPage(kWidth, c.height, 40 + static_cast<uint32_t>(c.height));
        std::vector<uint8_t> png;
        ASSERT_TRUE(encodePagePng(page, png));
        expectRoundTrip(page, png);
        // The inflated rows are compared as well as the decoded pixels, since a decoder would undo
        // a row filter and hide it.
        const std::vector<uint8_t> raw = inflatedRows(png, expectedRows(page).size());
        EXPECT_TRUE(raw == expectedRows(page));
        EXPECT_EQ(idatLengths(png).size(), static_cast<size_t>(c.bands));

        for (int round = 0; round < 3; ++round) {
            std::vector<uint8_t> pooled;
            // The sink appends without a lock, so the test relies on the parts being handed over
            // one at a time and in file order, even when the bands run on several threads.
            PngPageEncoder encoder(page, PageAlpha::Premultiplied, [&](const uint8_t* data, size_t size) {
                pooled.insert(pooled.end(), data, data + size);
                return true;
            });
            EXPECT_EQ(encoder.bandCount(), c.bands);
            TaskGroup group(pool);
            encoder.queue(group);
            // Neither the result nor the collected bytes may be read before the wait returns, as
            // bands may still be running.
            group.wait();
            ASSERT_EQ(encoder.result(), PngPageEncoder::Result::kEncoded);
            EXPECT_TRUE(pooled == png) << "round " << round;
        }
    }
}

// A sink that refuses a part ends the encode: no part reaches it after that one.
TEST(PngPageBands, ARefusingSinkStopsTheEncode) {
    const AtlasPage page = randomPage(300, 6 * pngBandRows(300), 77);
    struct Case {
        const char* name;
        // Part 0 is the signature and part 2 the first band, so one part lies between them.
        int refuseAt;  // index of the refused part
    };
    TaskPool pool(3);
    for (const Case& c : {Case{"the signature", 0}, Case{"the first band", 2}, Case{"a later band", 6}}) {
        for (const bool pooled : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (pooled ? ", pooled" : ", in turn"));
            int parts = 0;
            bool afterRefusal = false;
            PngPageEncoder encoder(page, PageAlpha::Straight, [&](const uint8_t*, size_t) {
                // With refuseAt 2, calls 0 and 1 return true, and call 2 returns false and leaves
                // parts at 3. Any further call would find 3 > 2 and set the flag, and would also
                // push parts past the expected 3.
                if (parts > c.refuseAt) afterRefusal = true;
                return parts++ != c.refuseAt;
            });
            if (pooled) {
                TaskGroup group(pool);
                encoder.queue(group);
                group.wait();
            } else {
                encoder.run();
            }
            EXPECT_EQ(encoder.result(), PngPageEncoder::Result::kSinkFailed);
            EXPECT_EQ(parts, c.refuseAt + 1);
            EXPECT_FALSE(afterRefusal);
        }
    }
}

}  // namespace
}  // namespace glyphmint

namespace glyphmint {
namespace {

// A page whose owner lets its rows go as they are read: the same PNG as
// without, and the rows of every band read as zero once the encode is over,
// whether the release was asked before the bands ran or after some had.
TEST(PngPageBands, RowsLetGoOnceReadLeaveThePngAsItIs) {
    constexpr int32_t kWidth = 1024;
    const int32_t band = pngBandRows(kWidth);
    const AtlasPage original = randomPage(kWidth, 4 * band + 7, 91);
    std::vector<uint8_t> want;
    ASSERT_TRUE(encodePagePng(original, want));
    TaskPool pool(3);
    for (const bool late : {false, true}) {
        SCOPED_TRACE(late ? "asked after the encode" : "asked before the bands ran");
        // Each pass needs a fresh copy because releasing rows zeroes the page; the original stays
        // whole for the size comparison.
        AtlasPage page = original;
        std::vector<uint8_t> got;
        PngPageEncoder encoder(page, PageAlpha::Premultiplied, [&](const uint8_t* data, size_t size) {
            got.insert(got.end(), data, data + size);
            return true;
        });
        TaskGroup group(pool);
        if (!late) encoder.releaseRowsOnceRead(page);
        encoder.queue(group);
        group.wait();
        // The bands have all been read by now, so this call itself has to let their rows go.
        if (late) encoder.releaseRowsOnceRead(page);
        ASSERT_EQ(encoder.result(), PngPageEncoder::Result::kEncoded);
        EXPECT_TRUE(got == want);
        // Letting rows go clears their contents but must not shrink the buffer, or the row offsets
        // below would point past its end.
        ASSERT_EQ(page.pixels.size(), original.pixels.size());
        // The middle row of each band lies in whole system pages of that band.
        for (int32_t b = 0; b < 4; ++b) {
            // Only the four full bands are checked, not the 7 rows after them. The middle row is
            // used because rows at a band's edge may share a system page with the next band.
            const std::size_t row = static_cast<std::size_t>(b * band + band / 2) * kWidth;
            const bool zero = std::all_of(page.pixels.begin() + static_cast<std::ptrdiff_t>(row),
                                          page.pixels.begin() + static_cast<std::ptrdiff_t>(row + kWidth),
                                          [](uint8_t v) { return v == 0; });
            EXPECT_TRUE(zero) << "band " << b;
        }
    }
}

}  // namespace
}  // namespace glyphmint

namespace glyphmint {
namespace {

// A page painted from its glyph images as it is read encodes to the bytes of
// the same page copied whole; once every band is read, the owner letting them
// go, the images are freed.
TEST(PngPageBands, APagePaintedAsItIsReadEncodesAsTheCopiedPage) {
    GlyphMap glyphs;
    std::mt19937 rng(5);
    for (uint32_t cp = 1; cp <= 900; ++cp) {
        Glyph& g = glyphs[cp];
        g.codepoint = cp;
        g.image.width = 8 + static_cast<int32_t>(rng() % 40);
        g.image.height = 8 + static_cast<int32_t>(rng() % 40);
        g.image.pixels.resize(static_cast<size_t>(g.image.width) * g.image.height);
        for (uint8_t& v : g.image.pixels) v = rng() % 3 == 0 ? 0 : static_cast<uint8_t>(rng());
    }
    GlyphMap painted = glyphs;
    PagePlan later = gamePagePlan(1024);
    later.paintLater = true;
    const std::vector<AtlasPage> copied = pack(glyphs, gamePagePlan(1024), 1);
    std::vector<AtlasPage> pages = pack(painted, later, 1);
    ASSERT_EQ(copied.size(), 1u);
    ASSERT_GT(PngPageEncoder(copied[0], PageAlpha::Premultiplied, nullptr).bandCount(), 1);
    std::vector<uint8_t> want;
    ASSERT_TRUE(encodePagePng(copied[0], want));
    for (const PageAlpha alpha : {PageAlpha::Premultiplied, PageAlpha::Straight}) {
        for (const PageForm form : {PageForm::Rgba, PageForm::Indexed}) {
            MappedBytes a, b;
            ASSERT_TRUE(encodePagePng(copied[0], a, alpha, form));
            ASSERT_TRUE(encodePagePng(pages[0], b, alpha, form));
            EXPECT_TRUE(a == b);
        }
    }

    std::vector<uint8_t> got;
    PngPageEncoder encoder(pages[0], PageAlpha::Premultiplied, [&](const uint8_t* data, size_t size) {
        got.insert(got.end(), data, data + size);
        return true;
    });
    encoder.releaseRowsOnceRead(pages[0]);
    TaskPool pool(3);
    TaskGroup group(pool);
    encoder.queue(group);
    group.wait();
    ASSERT_EQ(encoder.result(), PngPageEncoder::Result::kEncoded);
    EXPECT_TRUE(got == want);
    for (const auto& [cp, g] : painted) EXPECT_TRUE(g.image.pixels.empty()) << cp;
}

// Decodes a PNG into its own pixel layout (8-bit grey + alpha, RGB or RGBA as
// its header says) with libspng.
Decoded decodeAsStored(const std::vector<uint8_t>& png) {
    Decoded d;
    spng_ctx* ctx = spng_ctx_new(0);
    if (ctx == nullptr) return d;
    size_t size = 0;
    if (spng_set_png_buffer(ctx, png.data(), png.size()) == 0 && spng_get_ihdr(ctx, &d.ihdr) == 0 &&
        spng_decoded_image_size(ctx, SPNG_FMT_PNG, &size) == 0) {
        d.rgba.resize(size);
        d.ok = spng_decode_image(ctx, d.rgba.data(), d.rgba.size(), SPNG_FMT_PNG, 0) == 0;
    }
    spng_ctx_free(ctx);
    return d;
}

// Images of several channels go through the packer (copied onto the page, and
// painted as the page is read) and the encoder in bands on a pool, and the PNG
// decodes to the pixels the images put on the page, in the PNG colour type of
// their channels.
TEST(PngPageBands, PagesOfSeveralChannelsDecodeToTheirImagesPixels) {
    struct Case {
        const char* name;
        Channels channels;
        uint8_t colourType;
    };
    const Case cases[] = {
        {"grey + alpha", Channels::GreyAlpha, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA},
        {"RGB", Channels::Rgb, SPNG_COLOR_TYPE_TRUECOLOR},
        {"RGBA", Channels::Rgba, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto n = static_cast<size_t>(channelCount(c.channels));
        GlyphMap glyphs;
        std::mt19937 rng(11);
        for (uint32_t cp = 1; cp <= 700; ++cp) {
            Glyph& g = glyphs[cp];
            g.codepoint = cp;
            g.image.channels = c.channels;
            g.image.width = 8 + static_cast<int32_t>(rng() % 40);
            g.image.height = 8 + static_cast<int32_t>(rng() % 40);
            g.image.pixels.resize(static_cast<size_t>(g.image.width) * g.image.height * n);
            for (uint8_t& v : g.image.pixels) v = rng() % 3 == 0 ? 0 : static_cast<uint8_t>(rng());
            if (cp % 7 == 0) {  // a box smaller than its image: only the box is copied
                g.widthOverride = g.image.width - 3;
                g.heightOverride = g.image.height - 2;
            }
        }
        GlyphMap painted = glyphs;
        PagePlan later = gamePagePlan(1024);
        later.paintLater = true;
        const std::vector<AtlasPage> copied = pack(glyphs, gamePagePlan(1024), 1);
        const std::vector<AtlasPage> drawn = pack(painted, later, 1);
        ASSERT_EQ(copied.size(), 1u);
        ASSERT_EQ(drawn.size(), 1u);
        const AtlasPage& page = copied[0];
        EXPECT_EQ(page.channels, c.channels);
        EXPECT_EQ(drawn[0].channels, c.channels);

        // The page the images make, pixel by pixel, channel by channel.
        const auto w = static_cast<size_t>(page.width);
        std::vector<uint8_t> want(w * static_cast<size_t>(page.height) * n, 0);
        for (const auto& [cp, g] : glyphs) {
            const int32_t bw = g.widthOverride >= 0 ? g.widthOverride : g.image.width;
            const int32_t bh = g.heightOverride >= 0 ? g.heightOverride : g.image.height;
            for (int32_t y = 0; y < bh; ++y) {
                for (int32_t x = 0; x < bw; ++x) {
                    for (size_t k = 0; k < n; ++k) {
                        want[((static_cast<size_t>(g.y + y)) * w + static_cast<size_t>(g.x + x)) * n + k] =
                            g.image.pixels[(static_cast<size_t>(y) * static_cast<size_t>(g.image.width) +
                                            static_cast<size_t>(x)) *
                                               n +
                                           k];
                    }
                }
            }
        }
        EXPECT_TRUE(std::equal(page.pixels.begin(), page.pixels.end(), want.begin(), want.end()));
        std::vector<uint8_t> rows(want.size(), 0xAA);
        pageRows(drawn[0], 0, drawn[0].height, rows.data());
        EXPECT_TRUE(rows == want);

        for (const AtlasPage* encoded : {&copied[0], &drawn[0]}) {
            SCOPED_TRACE(encoded == &copied[0] ? "copied" : "painted as read");
            std::vector<uint8_t> png;
            PngPageEncoder encoder(*encoded, PageAlpha::Straight, [&](const uint8_t* data, size_t size) {
                png.insert(png.end(), data, data + size);
                return true;
            });
            ASSERT_GT(encoder.bandCount(), 1);
            TaskPool pool(3);
            TaskGroup group(pool);
            encoder.queue(group);
            group.wait();
            ASSERT_EQ(encoder.result(), PngPageEncoder::Result::kEncoded);
            const Decoded d = decodeAsStored(png);
            ASSERT_TRUE(d.ok);
            EXPECT_EQ(d.ihdr.width, static_cast<uint32_t>(page.width));
            EXPECT_EQ(d.ihdr.height, static_cast<uint32_t>(page.height));
            EXPECT_EQ(d.ihdr.bit_depth, 8);
            EXPECT_EQ(d.ihdr.color_type, c.colourType);
            EXPECT_TRUE(d.rgba == want);
        }
        // The alpha layouts are those of one-channel coverage and of RGBA pages
        // (RgbaPagesPremultipliedWhenAsked): the others are written as they are.
        MappedBytes straight, premultiplied;
        ASSERT_TRUE(encodePagePng(page, straight, PageAlpha::Straight));
        ASSERT_TRUE(encodePagePng(page, premultiplied, PageAlpha::Premultiplied));
        EXPECT_EQ(straight == premultiplied, c.channels != Channels::Rgba);
    }
}

}  // namespace
}  // namespace glyphmint

namespace glyphmint {
namespace {

// The data of the first chunk of `type` in a PNG; empty when it has none.
std::vector<uint8_t> chunkData(const std::vector<uint8_t>& png, const char type[4]) {
    for (size_t at = 8; at + 12 <= png.size();) {
        const size_t len = size_t{png[at]} << 24 | size_t{png[at + 1]} << 16 | size_t{png[at + 2]} << 8 | png[at + 3];
        if (at + 12 + len > png.size()) break;
        if (std::equal(png.begin() + at + 4, png.begin() + at + 8, type)) {
            return {png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                    png.begin() + static_cast<std::ptrdiff_t>(at + 8 + len)};
        }
        at += 12 + len;
    }
    return {};
}

// An indexed page decodes (libspng, RGBA with its tRNS) to the pixels of the
// same page written as RGBA, in either alpha, whatever the page: a palette of
// only the coverage used (0 always among it), rows filtered as they pay (the
// first row of each band by None or Sub only, as the row above it belongs to
// another band), the same bytes however its bands ran, and smaller than RGBA.
// A grey page (the alpha channel layout) is colour type 0, its coverage as
// the grey of each pixel whatever the page alpha, in bands on a pool too; a
// page of four layers is RGBA, each channel its glyph set, painted as read.
TEST(PngPageBands, GreyFormAndLayersDecodeToTheirCoverage) {
    GlyphMap glyphs;
    std::mt19937 rng(5);
    for (uint32_t cp = 1; cp <= 400; ++cp) {
        Glyph& g = glyphs[cp];
        g.codepoint = cp;
        g.image.width = 3 + static_cast<int32_t>(rng() % 20);
        g.image.height = 3 + static_cast<int32_t>(rng() % 20);
        g.image.pixels.resize(static_cast<size_t>(g.image.width) * static_cast<size_t>(g.image.height));
        for (uint8_t& v : g.image.pixels) v = static_cast<uint8_t>(rng());
    }
    GlyphMap layered = glyphs;
    const std::vector<AtlasPage> flat = pack(glyphs, severalPagesPlan(1024, 1024, 1), 1);
    ASSERT_EQ(flat.size(), 1u);
    for (const PageAlpha alpha : {PageAlpha::Straight, PageAlpha::Premultiplied}) {
        std::vector<uint8_t> png;
        PngPageEncoder encoder(flat[0], alpha, [&](const uint8_t* data, size_t size) {
            png.insert(png.end(), data, data + size);
            return true;
        }, PageForm::Grey);
        TaskPool pool(3);
        TaskGroup group(pool);
        encoder.queue(group);
        group.wait();
        ASSERT_EQ(encoder.result(), PngPageEncoder::Result::kEncoded);
        const Decoded d = decodeAsStored(png);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.ihdr.color_type, SPNG_COLOR_TYPE_GRAYSCALE);
        EXPECT_EQ(d.ihdr.bit_depth, 8);
        EXPECT_TRUE(std::equal(d.rgba.begin(), d.rgba.end(), flat[0].pixels.begin(), flat[0].pixels.end()));
    }
    // Four layers of 128 x 128 pages, painted as read.
    PagePlan plan = severalPagesPlan(128, 128, 64);
    const std::vector<AtlasPage> sets = pack(glyphs, plan, 1);
    plan.layers = 4;
    plan.paintLater = true;
    const std::vector<AtlasPage> pages = pack(layered, plan, 1);
    ASSERT_GE(sets.size(), 5u);
    ASSERT_EQ(pages.size(), (sets.size() + 3) / 4);
    for (std::size_t p = 0; p < pages.size(); ++p) {
        MappedBytes png;
        ASSERT_TRUE(encodePagePng(pages[p], png, PageAlpha::Straight, PageForm::Indexed));
        const Decoded d = decodeAsStored(std::vector<uint8_t>(png.begin(), png.end()));
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.ihdr.color_type, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA);
        for (std::size_t layer = 0; layer < 4; ++layer) {
            const std::size_t from = 4 * p + layer;
            for (std::size_t i = 0; i < 128u * 128u; ++i) {
                const uint8_t want = from < sets.size() ? sets[from].pixels[i] : 0;
                ASSERT_EQ(d.rgba[4 * i + layer], want) << "page " << p << " layer " << layer << " pixel " << i;
            }
        }
    }
}

TEST(PngPageIndexed, DecodesToTheRgbaPixels) {
    constexpr int32_t kWidth = 300;
    const int32_t band = pngBandRows(kWidth, Channels::Grey, PageForm::Indexed);
    ASSERT_GT(band, pngBandRows(kWidth));
    auto smooth = [](int32_t w, int32_t h) {
        AtlasPage p;
        p.width = w;
        p.height = h;
        p.pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) p.pixels[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(x * 3 + y * 5);
        }
        return p;
    };
    // Rings of a slowly varying coverage, whose rows want every filter.
    auto rings = [](int32_t w, int32_t h) {
        AtlasPage p;
        p.width = w;
        p.height = h;
        p.pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                const int32_t d = ((x - 90) * (x - 90) + (y - 30) * (y - 30)) / 23;
                p.pixels[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>((d / 64) % 2 == 0 ? d % 64 * 4 : 255);
            }
        }
        return p;
    };
    // Each pixel the mean of those left of and above it, which Average predicts exactly.
    auto means = [](AtlasPage p) {
        const auto w = static_cast<size_t>(p.width);
        for (size_t y = 1; y < static_cast<size_t>(p.height); ++y) {
            for (size_t x = 1; x < w; ++x) p.pixels[y * w + x] = (p.pixels[y * w + x - 1] + p.pixels[(y - 1) * w + x]) >> 1;
        }
        return p;
    };
    auto levels = [](AtlasPage p, std::initializer_list<uint8_t> values) {
        const std::vector<uint8_t> v(values);
        for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = v[(i * 7 + i / 13) % v.size()];
        return p;
    };
    // Pixel vectors that end early: the RGBA form writes the pixels past the
    // end as (0, 0, 0, 0), which a straight palette holds as one more entry,
    // and a page that already uses all 256 coverages stays RGBA.
    AtlasPage shortPixels = levels(randomPage(kWidth, 20, 3), {0, 40, 255});
    shortPixels.pixels.resize(kWidth * 7 + 11);
    AtlasPage shortFull = smooth(kWidth, 20);
    shortFull.pixels.resize(kWidth * 9);
    struct Case {
        const char* name;
        AtlasPage page;
        size_t paletteSize;     // 0: not checked
        bool smaller;           // than the RGBA form
        uint8_t straightType;   // colour type written in straight alpha (premultiplied: 3)
    };
    Case cases[] = {
        {"glyph-like coverage", randomPage(kWidth, 40, 21), 0, true, 3},
        {"smooth, over several bands", smooth(kWidth, 2 * band + 9), 256, true, 3},
        {"rings", rings(kWidth, 120), 0, true, 3},
        {"means", means(randomPage(kWidth, 30, 8)), 0, false, 3},
        {"three levels without 0", levels(randomPage(kWidth, 30, 4), {7, 200, 255}), 4, true, 3},
        {"two levels", levels(randomPage(kWidth, 30, 5), {0, 255}), 2, true, 3},
        {"a short pixel vector", std::move(shortPixels), 0, true, 3},
        {"a short pixel vector of every coverage", std::move(shortFull), 0, false, 6},
        {"one pixel", randomPage(1, 1, 6), 0, false, 3},
        {"one column", smooth(1, 90), 90, false, 3},
        {"empty", levels(randomPage(17, 5, 7), {0}), 1, false, 3},
    };
    TaskPool pool(3);
    bool filterUsed[5] = {};
    for (Case& c : cases) {
        for (const PageAlpha alpha : {PageAlpha::Straight, PageAlpha::Premultiplied}) {
            SCOPED_TRACE(std::string(c.name) + (alpha == PageAlpha::Straight ? ", straight" : ", premultiplied"));
            MappedBytes rgba, indexed;
            ASSERT_TRUE(encodePagePng(c.page, rgba, alpha));
            ASSERT_TRUE(encodePagePng(c.page, indexed, alpha, PageForm::Indexed));
            const std::vector<uint8_t> png(indexed.begin(), indexed.end());
            const Decoded want = decodePng(std::vector<uint8_t>(rgba.begin(), rgba.end()));
            const Decoded got = decodePng(png);
            ASSERT_TRUE(want.ok);
            ASSERT_TRUE(got.ok);
            EXPECT_EQ(want.ihdr.color_type, 6);
            EXPECT_EQ(got.ihdr.bit_depth, 8);
            EXPECT_TRUE(got.rgba == want.rgba);
            if (alpha == PageAlpha::Straight && c.straightType == 6) {
                EXPECT_EQ(got.ihdr.color_type, 6);
                EXPECT_TRUE(indexed == rgba);
                continue;
            }
            EXPECT_EQ(got.ihdr.color_type, 3);
            if (c.smaller) {
                EXPECT_LT(indexed.size(), rgba.size());
            }

            const std::vector<uint8_t> plte = chunkData(png, "PLTE");
            const std::vector<uint8_t> trns = chunkData(png, "tRNS");
            ASSERT_EQ(plte.size() % 3, 0u);
            if (c.paletteSize != 0) {
                EXPECT_EQ(plte.size(), 3 * c.paletteSize);
            }
            ASSERT_FALSE(trns.empty());
            EXPECT_LE(trns.size(), plte.size() / 3);
            EXPECT_EQ(trns[0], 0);  // index 0 is coverage 0

            const size_t stride = 1 + static_cast<size_t>(c.page.width);
            const std::vector<uint8_t> raw = inflatedRows(png, stride * static_cast<size_t>(c.page.height));
            ASSERT_EQ(raw.size(), stride * static_cast<size_t>(c.page.height));
            bool aboveUsed = false;
            for (int32_t r = 0; r < c.page.height; ++r) {
                const uint8_t filter = raw[static_cast<size_t>(r) * stride];
                ASSERT_LE(filter, 4) << r;
                if (r % band == 0) {
                    EXPECT_LE(filter, 1) << r;
                }
                aboveUsed = aboveUsed || filter >= 2;
                filterUsed[filter] = true;
            }
            if (c.paletteSize == 256) {
                EXPECT_TRUE(aboveUsed);  // a smooth page pays for Up, Average or Paeth
            }

            std::vector<uint8_t> pooled;
            PngPageEncoder encoder(
                c.page, alpha,
                [&](const uint8_t* data, size_t size) {
                    pooled.insert(pooled.end(), data, data + size);
                    return true;
                },
                PageForm::Indexed);
            TaskGroup group(pool);
            encoder.queue(group);
            group.wait();
            ASSERT_EQ(encoder.result(), PngPageEncoder::Result::kEncoded);
            EXPECT_TRUE(pooled == png);
        }
    }
    // Each of None, Sub, Up, Average and Paeth was chosen somewhere, so each was checked.
    for (int f = 0; f < 5; ++f) EXPECT_TRUE(filterUsed[f]) << "filter " << f;
}

}  // namespace
}  // namespace glyphmint
