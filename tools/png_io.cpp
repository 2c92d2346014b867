/*
 * Reads and writes PNG images in memory with libspng, turning its decoding and encoding errors
 * into Failure. Both decoders start from openPng, which reads the header and bounds the size
 * before pixel memory is taken. decodePng gives whole RGBA images; decodePngAlpha keeps one
 * channel, reading row by row where it can and going through decodePng for interlaced files. A
 * libspng context reads from the caller's bytes, so these must outlive it.
 */
#include "png_io.h"

#include <spng.h>

#include <memory>

#include "cli.h"

namespace glyphmint::cli {
namespace {

// Lets unique_ptr free the context when a Failure is thrown halfway.
struct ContextDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

// A decoder over `bytes` whose header is read and whose size is checked
// against the decoding bound before anything is allocated for the pixels.
Context openPng(const std::vector<uint8_t>& bytes, const std::string& name, spng_ihdr& ihdr) {
    Context ctx(spng_ctx_new(0));
    if (!ctx) throw Failure(name + ": out of memory");
    // Pages are at most kMaxPageWidth x kMaxPageRows; refuse anything far larger before allocating.
    spng_set_image_limits(ctx.get(), 1 << 16, 1 << 16);
    // 64 MiB at most for one chunk, and the same for all the chunk data libspng keeps.
    spng_set_chunk_limits(ctx.get(), 64u << 20, 64u << 20);
    int error = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());
    if (!error) error = spng_get_ihdr(ctx.get(), &ihdr);
    if (error) throw Failure(name + ": not a readable PNG (" + spng_strerror(error) + ")");
    // Multiplied in 64 bits: two sides of 65536 give 2^32, which would wrap to 0 in 32 bits and
    // pass the check.
    if (static_cast<uint64_t>(ihdr.width) * ihdr.height > kMaxDecodedPagePixels) {
        throw Failure(name + ": page of " + std::to_string(ihdr.width) + "x" + std::to_string(ihdr.height) +
                      " is too large (more than " + std::to_string(kMaxDecodedPagePixels) + " pixels)");
    }
    return ctx;
}

// True when the RGBA pixel `p` is white at its alpha: straight, premultiplied, or clear.
bool whiteAtAlpha(const uint8_t* p) {
    // At alpha 128, both 255,255,255 and 128,128,128 are white. An opaque 200,200,200 is not: its
    // channels are equal but match neither 255 nor the alpha.
    return p[3] == 0 || (p[0] == p[1] && p[1] == p[2] && (p[0] == 255 || p[0] == p[3]));
}

// Whether any of the `n` RGBA pixels at `rgba` is other than white at its alpha.
bool anyColour(const uint8_t* rgba, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (!whiteAtAlpha(rgba + i * 4)) return true;
    return false;
}

}  // namespace

// Reads the header only and does not apply the pixel bound, so it can report a size that the
// decoders refuse. The side limit keeps both values within int.
std::pair<int, int> pngSize(const std::vector<uint8_t>& bytes, const std::string& name) {
    Context ctx(spng_ctx_new(0));
    if (!ctx) throw Failure(name + ": out of memory");
    spng_set_image_limits(ctx.get(), 1 << 16, 1 << 16);
    int error = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());
    spng_ihdr ihdr{};
    if (!error) error = spng_get_ihdr(ctx.get(), &ihdr);
    if (error) throw Failure(name + ": not a readable PNG (" + spng_strerror(error) + ")");
    return {static_cast<int>(ihdr.width), static_cast<int>(ihdr.height)};
}

// `coloured` may be null; otherwise it is set to false first and to true once a pixel of a colour
// PNG is not white at its alpha.
Image decodePngAlpha(const std::vector<uint8_t>& bytes, const std::string& name, bool* coloured) {
    spng_ihdr ihdr{};
    const Context ctx = openPng(bytes, name, ihdr);
    // Only a PNG in colour can hold colour glyphs.
    const bool inColour = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR ||
                          ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
                          ihdr.color_type == SPNG_COLOR_TYPE_INDEXED;
    if (coloured != nullptr) *coloured = false;
    if (ihdr.interlace_method != SPNG_INTERLACE_NONE) {
        // Interlaced passes fill rows in parts: decoded whole, then the alpha taken.
        const Image rgba = decodePng(bytes, name);
        if (coloured != nullptr && inColour)
            *coloured = anyColour(rgba.pixels.data(), rgba.pixels.size() / 4);
        Image alpha;
        alpha.width = rgba.width;
        alpha.height = rgba.height;
        alpha.pixels.resize(static_cast<size_t>(rgba.width) * rgba.height);
        // Alpha is the last of each pixel's four bytes.
        for (size_t i = 0; i < alpha.pixels.size(); ++i) alpha.pixels[i] = rgba.pixels[i * 4 + 3];
        return alpha;
    }
    // A grey page without transparency holds its coverage as grey, for readers that take it as alpha.
    spng_trns trns{};
    // spng_get_trns returns nonzero when there is no transparency chunk. A grey of 90 then decodes
    // to 90,90,90,255, so byte 0 holds the coverage, where byte 3 would be 255 throughout.
    const bool greyAsAlpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE && spng_get_trns(ctx.get(), &trns) != 0;
    const size_t sample = greyAsAlpha ? 0 : 3;
    Image image;
    image.width = static_cast<int>(ihdr.width);
    image.height = static_cast<int>(ihdr.height);
    image.channels = 1;
    image.pixels.resize(static_cast<size_t>(image.width) * image.height);
    // With no buffer and the progressive flag this only prepares decoding; the loop fetches the
    // rows. A 4096x4096 page then needs a 16 KiB row beside its 16 MiB result, not 64 MiB of RGBA.
    int error = spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_PROGRESSIVE | SPNG_DECODE_TRNS);
    std::vector<uint8_t> row(static_cast<size_t>(image.width) * 4);
    spng_row_info info{};
    while (!error) {
        error = spng_get_row_info(ctx.get(), &info);
        if (error) break;
        error = spng_decode_row(ctx.get(), row.data(), row.size());
        // SPNG_EOI arrives together with the last row, which still has to be copied before the
        // loop ends.
        if (error && error != SPNG_EOI) break;
        uint8_t* out = image.pixels.data() + static_cast<size_t>(info.row_num) * image.width;
        for (int x = 0; x < image.width; ++x) out[x] = row[static_cast<size_t>(x) * 4 + sample];
        // Once colour is found, later rows are not searched.
        if (coloured != nullptr && inColour && !*coloured) *coloured = anyColour(row.data(), image.width);
    }
    // Any other ending means rows are missing, as in a truncated file, so the partial image is not
    // returned.
    if (error != SPNG_EOI) throw Failure(name + ": not a readable PNG (" + spng_strerror(error) + ")");
    return image;
}

Image decodePng(const std::vector<uint8_t>& bytes, const std::string& name) {
    spng_ihdr ihdr{};
    const Context ctx = openPng(bytes, name, ihdr);
    size_t size = 0;
    int error = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size);
    Image image;
    if (!error) {
        image.width = static_cast<int>(ihdr.width);
        image.height = static_cast<int>(ihdr.height);
        image.channels = 4;
        image.pixels.resize(size);
        // SPNG_DECODE_TRNS turns a transparency chunk into alpha; without it those pixels would
        // come out opaque.
        error = spng_decode_image(ctx.get(), image.pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
    }
    if (error) throw Failure(name + ": not a readable PNG (" + spng_strerror(error) + ")");
    return image;
}

// Expects 8-bit samples, tightly packed in `channels` per pixel; any count other than 1 or 3 is
// written as RGBA.
std::vector<uint8_t> encodePng(const Image& image) {
    Context ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) throw Failure("PNG encoder: out of memory");
    // Has to be set before encoding, so that libspng collects the output in memory for
    // spng_get_png_buffer.
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = static_cast<uint32_t>(image.width);
    ihdr.height = static_cast<uint32_t>(image.height);
    ihdr.bit_depth = 8;
    ihdr.color_type = image.channels == 1   ? SPNG_COLOR_TYPE_GRAYSCALE
                      : image.channels == 3 ? SPNG_COLOR_TYPE_TRUECOLOR
                                            : SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_ihdr(ctx.get(), &ihdr);
    // SPNG_FMT_PNG says the pixels are already in the header's format, and FINALIZE completes the
    // file with its end chunk.
    int error = spng_encode_image(ctx.get(), image.pixels.data(), image.pixels.size(), SPNG_FMT_PNG,
                                  SPNG_ENCODE_FINALIZE);
    if (error) throw Failure(std::string("PNG encoder: ") + spng_strerror(error));
    size_t length = 0;
    // Ownership of the buffer passes to this function, which copies it and releases it with free.
    void* buffer = spng_get_png_buffer(ctx.get(), &length, &error);
    if (!buffer) throw Failure(std::string("PNG encoder: ") + spng_strerror(error));
    std::vector<uint8_t> out(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + length);
    free(buffer);
    return out;
}

}  // namespace glyphmint::cli
