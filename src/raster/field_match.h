#pragma once

// How closely a distance field, drawn magnified the way a GPU draws it, inks
// what the outline it was made from inks: the measure of a field's quality
// beside its speed. Internal: nothing here is exported.

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cstdint>
#include <span>

namespace glyphmint {

/// Magnifications a field is drawn at against its outline.
inline constexpr int32_t kMatchFactors[] = {1, 2, 4};
/// Number of kMatchFactors.
inline constexpr int kMatchFactorCount = 3;

/// Drawn value from which a pixel is inked: the middle of 0..255, where an
/// engine's smoothstep around 0.5 reaches half its alpha.
inline constexpr double kInkedValue = 127.5;

/// A field's texels and where they sit on the glyph.
struct FieldTexels {
    const uint8_t* pixels = nullptr;  ///< texel (x, y)'s first byte at y * pitch + x * channels, row 0 on top
    int32_t pitch = 0;                ///< bytes from one row to the next
    int32_t width = 0;                ///< texels across
    int32_t height = 0;               ///< texels down
    int32_t channels = 1;             ///< bytes a texel; with 3 or more, the median of the first three is drawn
    int32_t left = 0;                 ///< pixels from the glyph origin to the field's left edge (x right)
    int32_t top = 0;                  ///< pixels from the baseline to the field's top edge (y up)
};

/// Value of `field` drawn `factor` times its size at output pixel (x, y), row 0
/// on top: bilinear between texel centres, pixel x sampling texel coordinate
/// (x + 0.5) / factor - 0.5 (texel i's centre at i), edges clamped; with three
/// channels, each interpolated and then their median.
double drawnValue(const FieldTexels& field, int32_t factor, int32_t x, int32_t y);

/// Pixels of fields drawn at each of kMatchFactors against their outlines,
/// summed over glyphs: inked by both, by the field only, by the outline only.
struct FieldMatch {
    double both[kMatchFactorCount] = {};         ///< output pixels inked by both, per factor
    double fieldOnly[kMatchFactorCount] = {};    ///< inked by the field only
    double outlineOnly[kMatchFactorCount] = {};  ///< inked by the outline only
    /// Intersection over union of the inked pixels at kMatchFactors[i] (0 when none is inked).
    double iou(int i) const;
    /// Adds the pixels of `other` to these.
    void add(const FieldMatch& other);
};

/// A point of a glyph, in pixels from its origin (x right, y up).
struct GlyphPoint {
    double x = 0;  ///< pixels right of the glyph origin
    double y = 0;  ///< pixels above the baseline
};

/// Adds to `match` the pixels of `field` drawn at each factor (inked where
/// drawnValue is kInkedValue or more) against FreeType's coverage of `outline`
/// (26.6, y up, the glyph origin the field's left and top count from) scaled
/// as much on the same grid (inked at 128 or more); false when FreeType cannot
/// draw the outline (nothing is added).
bool addFieldMatch(FT_Library library, const FT_Outline& outline, const FieldTexels& field, FieldMatch& match);

/// As addFieldMatch, and adds to `near` the same counts taken only over the
/// output pixels whose centre lies within `radius` field pixels across and
/// within `radius` down of one of `points` (a square about each point, a pixel
/// near several counted once); nothing is added to either when it returns false.
bool addFieldMatch(FT_Library library, const FT_Outline& outline, const FieldTexels& field, FieldMatch& match,
                   std::span<const GlyphPoint> points, double radius, FieldMatch& near);

}  // namespace glyphmint
