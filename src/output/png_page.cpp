#include "output/png_page.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <spng.h>
#include <zlib.h>

#include "base/mapped_memory.h"

namespace glyphmint {
namespace {

// The encoder's buffers (the PNG stream, zlib's state) as blocks of our own.
spng_alloc kMappedAlloc = {mallocBlock, reallocBlock, callocBlock, freeSizedBlock};

// Owns one encoder context and the PNG buffer taken out of it.
class SpngEncoderGuard {
public:
    SpngEncoderGuard() : ctx_(spng_ctx_new2(&kMappedAlloc, SPNG_CTX_ENCODER)) {}
    ~SpngEncoderGuard() {
        if (png_ != nullptr) freeSizedBlock(png_);
        if (ctx_ != nullptr) spng_ctx_free(ctx_);
    }
    SpngEncoderGuard(const SpngEncoderGuard&) = delete;
    SpngEncoderGuard& operator=(const SpngEncoderGuard&) = delete;

    spng_ctx* ctx() const { return ctx_; }

    /// Takes the finished PNG out of the context; null on failure. The guard frees it.
    const uint8_t* takePng(std::size_t& len) {
        int error = 0;
        png_ = spng_get_png_buffer(ctx_, &len, &error);
        if (error != 0) return nullptr;
        return static_cast<const uint8_t*>(png_);
    }

private:
    spng_ctx* ctx_;
    void* png_ = nullptr;
};

// Header, options and the start of a row-by-row encode into memory.
bool startEncode(spng_ctx* ctx, uint32_t width, uint32_t height, PageAlpha alpha) {
    if (spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1) != 0) return false;
    // Coverage pages are mostly long runs of 0: unfiltered rows with run-length
    // matching compress them well at a fraction of the adaptive filters' cost.
    // Straight pages repeat (255, 255, 255, 0) instead, which run-length
    // matching (distance 1) cannot follow: the Sub filter turns the repeats into
    // runs of 0 again.
    const int filter = alpha == PageAlpha::Straight ? SPNG_FILTER_CHOICE_SUB : SPNG_DISABLE_FILTERING;
    if (spng_set_option(ctx, SPNG_FILTER_CHOICE, filter) != 0) return false;
    if (spng_set_option(ctx, SPNG_IMG_COMPRESSION_STRATEGY, Z_RLE) != 0) return false;

    spng_ihdr ihdr{};
    ihdr.width = width;
    ihdr.height = height;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    ihdr.compression_method = 0;
    ihdr.filter_method = 0;
    ihdr.interlace_method = SPNG_INTERLACE_NONE;
    if (spng_set_ihdr(ctx, &ihdr) != 0) return false;

    return spng_encode_image(ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE) == 0;
}

template <typename Bytes>
bool encodeInto(const AtlasPage& page, Bytes& out, PageAlpha alpha) {
    out.clear();
    if (page.width <= 0 || page.height <= 0) return false;

    SpngEncoderGuard encoder;
    if (encoder.ctx() == nullptr) return false;
    const auto width = static_cast<std::size_t>(page.width);
    const auto height = static_cast<std::size_t>(page.height);
    if (!startEncode(encoder.ctx(), static_cast<uint32_t>(width), static_cast<uint32_t>(height), alpha)) return false;

    // One RGBA row at a time: coverage v becomes (v, v, v, v), or (255, 255, 255, v)
    // for straight alpha. Rows past the end of a short pixel vector stay zero.
    const bool straight = alpha == PageAlpha::Straight;
    std::vector<uint8_t> row(width * 4);
    const uint8_t* const src = page.pixels.data();
    const std::size_t available = page.pixels.size();
    for (std::size_t r = 0; r < height; ++r) {
        const std::size_t begin = r * width;
        const std::size_t n = begin >= available ? 0 : (available - begin < width ? available - begin : width);
        uint8_t* dst = row.data();
        for (std::size_t i = 0; i < n; ++i, dst += 4) {
            const uint8_t v = src[begin + i];
            const uint8_t colour = straight ? 255 : v;
            dst[0] = colour;
            dst[1] = colour;
            dst[2] = colour;
            dst[3] = v;
        }
        if (n < width) std::memset(dst, 0, (width - n) * 4);

        const int ret = spng_encode_row(encoder.ctx(), row.data(), row.size());
        const bool last = r + 1 == height;
        if (last ? ret != SPNG_EOI : ret != 0) return false;
    }

    std::size_t len = 0;
    const uint8_t* png = encoder.takePng(len);
    if (png == nullptr || len == 0) return false;
    out.assign(png, png + len);
    return true;
}

}  // namespace

bool encodePagePng(const AtlasPage& page, std::vector<uint8_t>& out) {
    return encodeInto(page, out, PageAlpha::Premultiplied);
}

bool encodePagePng(const AtlasPage& page, MappedBytes& out, PageAlpha alpha) { return encodeInto(page, out, alpha); }

}  // namespace glyphmint
