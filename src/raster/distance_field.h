#pragma once

// Signed distance fields computed from a glyph's outline: the outline is
// flattened to straight pieces, each piece marks the distance of the pixel
// centres within the spread around it (a narrow band), and the sign comes from
// the outline's fill rule at each pixel centre. Internal: nothing here is exported.

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "raster/glyph.h"

namespace glyphmint {

/// One straight piece of a closed contour, in field pixels: x right, y down
/// from the field's top-left corner.
struct FieldSegment {
    float x0 = 0, y0 = 0;  ///< start
    float x1 = 0, y1 = 0;  ///< end
};

/// Largest distance from a curve to its flattened pieces, field pixels.
inline constexpr float kFlattenTolerance = 1.0f / 64.0f;

/// Pieces a curve is cut into so that each chord lies within kFlattenTolerance
/// of it, for a control polygon that bends by `bend` field pixels (the size of
/// its largest second difference, times 3 for a cubic): 1 to 256.
int32_t curvePieces(float bend);

/// Winding number of the closed contours `segments` around the point (px, py)
/// (field pixels): the pieces crossing its horizontal line to its right,
/// counted by direction (+1 going down), and in number into `crossings`.
int32_t windingAt(const std::vector<FieldSegment>& segments, float px, float py, int32_t& crossings);

/// True when a winding number and crossing count mean filled: non-zero
/// winding, or with `evenOdd` an odd number of crossings.
bool filledBy(int32_t winding, int32_t crossings, bool evenOdd);

/// True when the point (px, py) (field pixels) is filled by `segments` under the fill rule.
bool filledAt(const std::vector<FieldSegment>& segments, bool evenOdd, float px, float py);

/// Fills `inside` (width * height bytes, rows top-down) with 1 at each pixel
/// centre the fill rule fills, 0 elsewhere; true when some centre lies where
/// contours turning one way overlap or nest (non-zero winding of 2 or more).
bool fillCentres(const std::vector<FieldSegment>& segments, bool evenOdd, int32_t width, int32_t height,
                 std::vector<uint8_t>& inside);

/// For each of `segments`, the positions along it (0..1, ends left out) where
/// another piece crosses it, touches it or starts running along it, into
/// `cuts`; true when any meet so (pieces that only share an end, as
/// neighbours on a contour do, are not counted).
bool meetingPoints(const std::vector<FieldSegment>& segments, std::vector<std::vector<double>>& cuts);

/// Field value of the signed distance `d` (pixels, positive inside) at `spread`:
/// 128 + 128 d / spread rounded toward 128, held to 0..255 (as FreeType's
/// fields count), so that 128 is the edge: the centres inside and those less
/// than a level outside it.
uint8_t fieldValue(float d, int32_t spread);

/// Most pieces of one outline whose meetings are looked for (see segmentDistanceField):
/// the most complex CJK glyphs of AR PL UMing flatten to about 3,500 at 512 px.
inline constexpr std::size_t kMaxMeetingSegments = 8192;

/// Field of the closed contours `segments` on a `width` x `height` grid: at each
/// pixel centre (x + 0.5, y + 0.5) the fieldValue of its Euclidean distance to
/// the nearest piece of the filled area's boundary, positive where the centre
/// is filled (non-zero winding, or with `evenOdd` an odd number of crossings).
/// Where contours cross, touch, run along or lie inside one another, the parts
/// of pieces inside the filled area (or between two filled parts) are no
/// boundary and are left out; an outline of more than kMaxMeetingSegments
/// pieces is taken as it is. `out` holds width * height bytes, rows top-down.
void segmentDistanceField(const std::vector<FieldSegment>& segments, bool evenOdd, int32_t width, int32_t height,
                          int32_t spread, uint8_t* out);

/// Pixel box of a field: the outline's control box rounded out to whole
/// pixels, grown by the spread on every side.
struct FieldBox {
    int32_t left = 0;    ///< pixels from the origin to the box's left edge (x right)
    int32_t top = 0;     ///< pixels from the baseline to the box's top edge (y up)
    int32_t width = 0;   ///< columns
    int32_t height = 0;  ///< rows
};

/// The outline point `v` (26.6, y up) in field pixels of `box` (x right from
/// its left edge, y down from its top edge).
inline void fieldPoint(const FieldBox& box, const FT_Vector& v, float& px, float& py) {
    px = static_cast<float>(v.x) / 64.0f - static_cast<float>(box.left);
    py = static_cast<float>(box.top) - static_cast<float>(v.y) / 64.0f;
}

/// Box of the field of `outline` (26.6, y up) at `spread`; false when the
/// outline has no contours or its rounded box is empty (no field is drawn).
bool outlineFieldBox(const FT_Outline& outline, int32_t spread, FieldBox& box);

/// `outline` (26.6, y up) flattened into field pixels of `box`, appended to `out`.
void flattenOutline(const FT_Outline& outline, const FieldBox& box, std::vector<FieldSegment>& out);

/// Brings the field pixels to the coverage's side of the edge where the two
/// differ, so that the field drawn at its own size inks what the coverage
/// inks: a pixel the coverage inks (128 and above) gets at least 128; one it
/// leaves out gets 127 unless it is a one-pixel-thin part of the field (the
/// pixels on both sides of it, across or down, are outside or beyond the
/// border), which stays. Both images are `width` x `height` bytes, rows top-down.
void matchCoverage(const uint8_t* coverage, int32_t width, int32_t height, uint8_t* field);

/// FreeType's coverage of `outline` (26.6, y up) on the pixels of `box`: width *
/// height bytes into `out`, rows top-down; false when FreeType cannot draw it.
bool outlineCoverage(FT_Library library, const FT_Outline& outline, const FieldBox& box, uint8_t* out);

/// Distance field of `outline` (26.6, y up) at `spread` output pixels: the
/// image of its outlineFieldBox, with `box` set, the distances of
/// segmentDistanceField brought to the coverage's side of the edge where the
/// two differ (matchCoverage); false when no field is drawn (see outlineFieldBox).
bool outlineDistanceField(FT_Library library, const FT_Outline& outline, int32_t spread, GlyphImage& image,
                          FieldBox& box);

}  // namespace glyphmint
