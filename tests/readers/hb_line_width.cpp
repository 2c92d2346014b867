// HarfBuzz's width of a line set in two typefaces, as a font made of them lays
// it out: each character from the first face when it lies in U+0020..U+2FFF
// and the face maps it, else from the second; each run of one face shaped by
// HarfBuzz (its kerning on) at that face's pixel size; the pen advances summed.
// Prints the width in pixels.
// Usage: hb_line_width LATIN LATIN_PX CJK CJK_FACE CJK_PX TEXT

#include <hb.h>
#include <utf8.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// One face at one pixel size; HarfBuzz positions in 1/64 pixel.
struct Face {
    hb_blob_t* blob = nullptr;
    hb_face_t* face = nullptr;
    hb_font_t* font = nullptr;
    Face(const char* path, unsigned index, double px) {
        blob = hb_blob_create_from_file_or_fail(path);
        if (blob == nullptr) return;
        face = hb_face_create(blob, index);
        font = hb_font_create(face);
        const int scale = static_cast<int>(px * 64.0 + 0.5);
        hb_font_set_scale(font, scale, scale);
    }
    ~Face() {
        hb_font_destroy(font);
        hb_face_destroy(face);
        hb_blob_destroy(blob);
    }
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;
    bool maps(uint32_t cp) const {
        hb_codepoint_t glyph = 0;
        return hb_font_get_nominal_glyph(font, cp, &glyph) != 0;
    }
    // The pen advance of `run` shaped in this face, pixels.
    double width(const std::vector<uint32_t>& run) const {
        hb_buffer_t* buffer = hb_buffer_create();
        hb_buffer_add_utf32(buffer, run.data(), static_cast<int>(run.size()), 0, static_cast<int>(run.size()));
        hb_buffer_guess_segment_properties(buffer);
        hb_shape(font, buffer, nullptr, 0);
        unsigned count = 0;
        const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
        long long sum = 0;
        for (unsigned i = 0; i < count; ++i) sum += positions[i].x_advance;
        hb_buffer_destroy(buffer);
        return static_cast<double>(sum) / 64.0;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: hb_line_width LATIN LATIN_PX CJK CJK_FACE CJK_PX TEXT\n");
        return 2;
    }
    const Face latin(argv[1], 0, std::atof(argv[2]));
    const Face cjk(argv[3], static_cast<unsigned>(std::atoi(argv[4])), std::atof(argv[5]));
    if (latin.font == nullptr || cjk.font == nullptr) {
        std::fprintf(stderr, "hb_line_width: a typeface cannot be read\n");
        return 1;
    }
    const std::string text = argv[6];
    std::vector<uint32_t> line;
    utf8::utf8to32(text.begin(), text.end(), std::back_inserter(line));
    double width = 0.0;
    std::vector<uint32_t> run;
    const Face* runFace = nullptr;
    for (const uint32_t cp : line) {
        const Face* face = cp >= 0x20 && cp <= 0x2FFF && latin.maps(cp) ? &latin : &cjk;
        if (face != runFace && !run.empty()) {
            width += runFace->width(run);
            run.clear();
        }
        runFace = face;
        run.push_back(cp);
    }
    if (!run.empty()) width += runFace->width(run);
    std::printf("%.3f\n", width);
    return 0;
}
