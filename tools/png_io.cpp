#include "png_io.h"

#include <spng.h>

#include <memory>

#include "cli.h"

namespace glyphmint::cli {
namespace {

struct ContextDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

}  // namespace

Image decodePng(const std::vector<uint8_t>& bytes, const std::string& name) {
    Context ctx(spng_ctx_new(0));
    if (!ctx) throw Failure(name + ": out of memory");
    // Pages are at most kMaxPageWidth x kMaxPageRows; refuse anything far larger before allocating.
    spng_set_image_limits(ctx.get(), 1 << 16, 1 << 16);
    spng_set_chunk_limits(ctx.get(), 64u << 20, 64u << 20);
    int error = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());
    spng_ihdr ihdr{};
    if (!error) error = spng_get_ihdr(ctx.get(), &ihdr);
    size_t size = 0;
    if (!error) error = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size);
    if (!error && static_cast<uint64_t>(ihdr.width) * ihdr.height > (uint64_t{1} << 28)) {
        throw Failure(name + ": page of " + std::to_string(ihdr.width) + "x" + std::to_string(ihdr.height) +
                      " is too large");
    }
    Image image;
    if (!error) {
        image.width = static_cast<int>(ihdr.width);
        image.height = static_cast<int>(ihdr.height);
        image.channels = 4;
        image.pixels.resize(size);
        error = spng_decode_image(ctx.get(), image.pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
    }
    if (error) throw Failure(name + ": not a readable PNG (" + spng_strerror(error) + ")");
    return image;
}

std::vector<uint8_t> encodePng(const Image& image) {
    Context ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) throw Failure("PNG encoder: out of memory");
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = static_cast<uint32_t>(image.width);
    ihdr.height = static_cast<uint32_t>(image.height);
    ihdr.bit_depth = 8;
    ihdr.color_type = image.channels == 1   ? SPNG_COLOR_TYPE_GRAYSCALE
                      : image.channels == 3 ? SPNG_COLOR_TYPE_TRUECOLOR
                                            : SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_ihdr(ctx.get(), &ihdr);
    int error = spng_encode_image(ctx.get(), image.pixels.data(), image.pixels.size(), SPNG_FMT_PNG,
                                  SPNG_ENCODE_FINALIZE);
    if (error) throw Failure(std::string("PNG encoder: ") + spng_strerror(error));
    size_t length = 0;
    void* buffer = spng_get_png_buffer(ctx.get(), &length, &error);
    if (!buffer) throw Failure(std::string("PNG encoder: ") + spng_strerror(error));
    std::vector<uint8_t> out(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + length);
    free(buffer);
    return out;
}

}  // namespace glyphmint::cli
