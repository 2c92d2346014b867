// FreeType's direct rendering of a line of a distance-field font at a factor
// of its size: every glyph's outline drawn at that size, its origin where the
// descriptor puts it (the pen moved by the descriptor's advances, as a BMFont
// reader moves it, all times the factor). Prints the inked pixels (coverage of
// 128 or more) as rows of 0 and 1, cropped to the ink.
// Usage: sdf_reference FONT.fnt LATIN CJK LATIN_PX CJK_PX SPREAD FACTOR TEXT

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H
#include FT_OUTLINE_H
#include FT_BITMAP_H

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <utf8.h>
#include <vector>

#include "bmfont.h"

int main(int argc, char** argv) {
    if (argc != 9) {
        std::fprintf(stderr, "usage: sdf_reference FONT.fnt LATIN CJK LATIN_PX CJK_PX SPREAD FACTOR TEXT\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const glyphmint::cli::FntFile fnt = glyphmint::cli::parseFnt(text, argv[1]);
    std::map<uint32_t, glyphmint::cli::FntChar> chars;
    for (const auto& c : fnt.chars) chars[c.id] = c;
    // The field lies inside each box's padding (up, right, down, left).
    int pad[4] = {0, 0, 0, 0};
    if (const std::size_t at = text.find(" padding="); at != std::string::npos)
        std::sscanf(text.c_str() + at, " padding=%d,%d,%d,%d", &pad[0], &pad[1], &pad[2], &pad[3]);
    const double px[2] = {std::atof(argv[4]), std::atof(argv[5])};
    FT_Int spread = std::atoi(argv[6]);
    const double f = std::atof(argv[7]);
    std::vector<uint32_t> line;
    const std::string utf8 = argv[8];
    utf8::utf8to32(utf8.begin(), utf8.end(), std::back_inserter(line));

    FT_Library library;
    FT_Face faces[2];
    if (FT_Init_FreeType(&library) != 0) return 1;
    // Faces go with the library, on every way out.
    struct LibraryGuard {
        FT_Library library;
        ~LibraryGuard() { FT_Done_FreeType(library); }
    } guard{library};
    if (FT_Property_Set(library, "sdf", "spread", &spread) != 0) return 1;
    for (int i = 0; i < 2; ++i)
        if (FT_New_Face(library, argv[2 + i], 0, &faces[i]) != 0) return 1;

    const int margin = 8;
    const int width = static_cast<int>(std::ceil((fnt.lineHeight * 2 + 16) * f * line.size())) + 2 * margin;
    const int height = static_cast<int>(std::ceil(fnt.lineHeight * 2 * f)) + 2 * margin;
    std::vector<uint8_t> canvas(static_cast<size_t>(width) * height, 0);
    double pen = 0;
    for (uint32_t cp : line) {
        const auto it = chars.find(cp);
        if (it == chars.end()) return 1;
        const glyphmint::cli::FntChar& c = it->second;
        const int which = cp < 0x3000 ? 0 : 1;
        FT_Face face = faces[which];
        const FT_UInt idx = FT_Get_Char_Index(face, cp);
        // Where the atlas puts the outline's origin: the field's own bearings at the atlas size.
        FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(px[which] * 64)), 72, 72);
        if (idx != 0 && cp != ' ' && FT_Load_Glyph(face, idx, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
            face->glyph->outline.n_contours > 0 && FT_Render_Glyph(face->glyph, FT_RENDER_MODE_SDF) == 0) {
            const double ox = pen + c.xoffset + pad[3] - face->glyph->bitmap_left;
            const double oy = c.yoffset + pad[0] + face->glyph->bitmap_top;  // baseline, from the line top
            FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(px[which] * f * 64)), 72, 72);
            FT_Load_Glyph(face, idx, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
            FT_Outline* outline = &face->glyph->outline;
            FT_Outline_Translate(outline, std::lround((margin + ox * f) * 64), std::lround((height - margin - oy * f) * 64));
            FT_Bitmap target;
            FT_Bitmap_Init(&target);
            std::vector<uint8_t> glyph(canvas.size(), 0);
            target.rows = height;
            target.width = width;
            target.pitch = width;  // rows top-down; the outline's y goes up from the bitmap's bottom
            target.buffer = glyph.data();
            target.num_grays = 256;
            target.pixel_mode = FT_PIXEL_MODE_GRAY;
            FT_Outline_Get_Bitmap(library, outline, &target);
            for (size_t i = 0; i < canvas.size(); ++i) canvas[i] = std::max(canvas[i], glyph[i]);
        }
        pen += c.xadvance;
    }
    int top = height, bottom = -1, left = width, right = -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (canvas[static_cast<size_t>(y) * width + x] >= 128) {
                top = std::min(top, y), bottom = std::max(bottom, y);
                left = std::min(left, x), right = std::max(right, x);
            }
    for (int y = top; y <= bottom; ++y) {
        std::string row;
        for (int x = left; x <= right; ++x) row += canvas[static_cast<size_t>(y) * width + x] >= 128 ? '1' : '0';
        std::puts(row.c_str());
    }
    return bottom < 0 ? 1 : 0;
}
