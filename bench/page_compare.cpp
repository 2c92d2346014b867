// Compares PNG pages by their decoded pixels, so that pages whose compressed
// bytes differ but whose images agree count as the same.
//
//   page_compare A.png B.png [C.png D.png ...]
//
// Each pair is decoded with libspng to 8-bit RGBA; the pair agrees when both
// decode, have the same size and the same pixels. Prints one line per pair that
// differs; exits 0 when every pair agrees, 1 when one differs, 2 on a usage error.

#include <spng.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Decoded {
    bool ok = false;
    std::string error;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

Decoded decode(const char* path) {
    Decoded d;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        d.error = "cannot be opened";
        return d;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    spng_ctx* ctx = spng_ctx_new(0);
    if (ctx == nullptr) {
        d.error = "no decoder context";
        return d;
    }
    spng_ihdr ihdr{};
    size_t size = 0;
    int rc = spng_set_png_buffer(ctx, bytes.data(), bytes.size());
    if (rc == 0) rc = spng_get_ihdr(ctx, &ihdr);
    if (rc == 0) rc = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
    if (rc == 0) {
        d.rgba.resize(size);
        rc = spng_decode_image(ctx, d.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
    }
    spng_ctx_free(ctx);
    if (rc != 0) {
        d.error = spng_strerror(rc);
        return d;
    }
    d.ok = true;
    d.width = ihdr.width;
    d.height = ihdr.height;
    return d;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (argc - 1) % 2 != 0) {
        std::fprintf(stderr, "usage: page_compare A.png B.png [C.png D.png ...]\n");
        return 2;
    }
    int status = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const Decoded a = decode(argv[i]);
        const Decoded b = decode(argv[i + 1]);
        if (!a.ok || !b.ok) {
            std::printf("%s: %s\n", a.ok ? argv[i + 1] : argv[i], a.ok ? b.error.c_str() : a.error.c_str());
            status = 1;
        } else if (a.width != b.width || a.height != b.height) {
            std::printf("%s: %ux%u, %s: %ux%u\n", argv[i], a.width, a.height, argv[i + 1], b.width, b.height);
            status = 1;
        } else if (a.rgba != b.rgba) {
            size_t at = 0;
            while (a.rgba[at] == b.rgba[at]) ++at;
            const size_t pixel = at / 4;
            std::printf("%s and %s: pixels differ, first at (%zu, %zu)\n", argv[i], argv[i + 1], pixel % a.width,
                        pixel / a.width);
            status = 1;
        }
    }
    return status;
}
