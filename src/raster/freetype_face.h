#pragma once

// FreeType objects of one rendering pass, shared by the renderer and the
// benchmark's FreeType floor so that both open and size faces alike.

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H

#include <array>
#include <cstdint>
#include <vector>

#include "raster/render_geometry.h"

namespace glyphmint {

/// Code points whose strike bitmaps give the line top of the bitmap strike path.
inline constexpr std::array<uint32_t, 10> kStrikeSample = {0x0041, 0x0048, 0x0062, 0x0064, 0x006C,
                                                           0x0066, 0x4E2D, 0x56FD, 0x4EBA, 0x5927};

/// One private FreeType library with one face on it. The face is released
/// before the library that owns it.
struct FaceGuard {
    FT_Library library = nullptr;
    FT_Face face = nullptr;

    FaceGuard() = default;
    FaceGuard(const FaceGuard&) = delete;
    FaceGuard& operator=(const FaceGuard&) = delete;
    ~FaceGuard() {
        if (face != nullptr) FT_Done_Face(face);
        if (library != nullptr) FT_Done_FreeType(library);
    }

    /// Creates the library and opens face `faceIndex` of `data` (0 for a single
    /// font, the face of a collection otherwise); `data` must outlive the guard.
    bool open(const std::vector<uint8_t>& data, int32_t faceIndex = 0) {
        if (FT_Init_FreeType(&library) != 0) {
            library = nullptr;
            return false;
        }
        if (FT_New_Memory_Face(library, data.data(), static_cast<FT_Long>(data.size()), faceIndex, &face) != 0) {
            face = nullptr;
            return false;
        }
        return true;
    }
};

/// Sets the first variation axis to `weight` (design units); a weight <= 0 keeps
/// the face's default. False when the face has no variation axes.
inline bool setWeight(FT_Face face, double weight) {
    if (!(weight > 0)) return true;
    FT_Fixed coord = static_cast<FT_Fixed>(variationCoordinate(weight));
    return FT_Set_Var_Design_Coordinates(face, 1, &coord) == 0;
}

}  // namespace glyphmint
