#pragma once

// Multi-channel distance fields computed from a glyph's outline, after
// Chlumsky's shape decomposition: the contours are split into their edges
// (lines, quadratic and cubic curves), corners are found where the direction
// turns sharply, and the edges are coloured with two of the three channels
// each so that the two edges of a corner never share two. Each channel holds
// the signed pseudo-distance to its nearest edge (past an edge's end, the
// distance to the line that goes on from it), so the median of the three
// keeps the corners sharp when the field is drawn larger. Texels where the
// channels clash are set to their median. Internal: nothing here is exported.

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cstdint>
#include <vector>

#include "fonts/builtin_fonts.h"
#include "raster/distance_field.h"
#include "raster/glyph.h"

namespace glyphmint {

/// The channels of an edge, as bits: red 1, green 2, blue 4.
enum EdgeColour : uint8_t {
    kEdgeRed = 1,
    kEdgeGreen = 2,
    kEdgeBlue = 4,
    kEdgeYellow = kEdgeRed | kEdgeGreen,
    kEdgeMagenta = kEdgeRed | kEdgeBlue,
    kEdgeCyan = kEdgeGreen | kEdgeBlue,
    kEdgeWhite = kEdgeRed | kEdgeGreen | kEdgeBlue,
};

/// One edge of a contour in field pixels (x right, y down from the field's
/// top-left corner): a line (order 1), a quadratic (2) or a cubic curve (3),
/// through order + 1 points from its start to its end.
struct FieldEdge {
    int32_t order = 1;
    float x[4] = {}, y[4] = {};
    uint8_t colour = kEdgeWhite;  ///< EdgeColour bits
};

/// A closed contour: each edge starts where the one before it ends, the last ending where the first starts.
using FieldContour = std::vector<FieldEdge>;

/// A contour turns at a corner where its direction changes by more than this
/// (radians, about 8 degrees): the edges on either side get different colours.
inline constexpr float kCornerTurn = 0.1416f;

/// The contours of `outline` (26.6, y up) in field pixels of `box`, edges of no length left out.
void outlineContours(const FT_Outline& outline, const FieldBox& box, std::vector<FieldContour>& out);

/// Colours the edges of `contours`: a contour without corners is white; with
/// one corner it is cut into at least three edges coloured magenta, white and
/// yellow in thirds from the corner; with more, the edges between two corners
/// share a colour of cyan, magenta and yellow, each differing from the one
/// before it and the last from the first.
void colourEdges(std::vector<FieldContour>& contours);

/// Indices of the edges of `contour` that start at a corner (kCornerTurn), ascending.
std::vector<std::size_t> contourCorners(const FieldContour& contour);

/// How a multi-channel field is finished.
struct MultiFieldOptions {
    /// Texels whose neighbours differ in two channels or more by more than a
    /// distance can (a clash) are set to their median, and texels whose median
    /// lies on the other side of the outline than their centre to the true distance.
    bool correctErrors = true;
};

/// One straight piece of the coloured edges as a multi-channel field measures
/// it (field pixels, x right, y down), with the colour of its edge.
struct FieldPiece {
    FieldSegment s;
    uint8_t colour = 0;        ///< EdgeColour bits
    bool extendStart = false;  ///< its edge starts here: past it, the distance is to the line going on
    bool extendEnd = false;    ///< its edge ends here
    float inside = 1;  ///< +1 when the filled area lies left of the piece (x right, y down: toward (-dy, dx))
};

/// The pieces multiChannelField measures for these arguments: the flattened
/// edges less their parts inside the filled area, cut to at most
/// max(2, spread) pixels. For checking the field against a slow reference.
std::vector<FieldPiece> multiChannelPieces(const std::vector<FieldContour>& contours, bool evenOdd,
                                           int32_t width, int32_t height, int32_t spread);

/// Three-channel field of the coloured contours `contours` on a `width` x
/// `height` grid at `spread`: at each pixel centre, for each channel, the
/// fieldValue of the signed pseudo-distance to the nearest edge holding that
/// channel, positive on the filled side (non-zero winding, or with `evenOdd` an
/// odd number of crossings); as segmentDistanceField does, parts of edges inside
/// the filled area are no boundary. `out` holds width * height * 3 bytes, red,
/// green, blue, rows top-down.
void multiChannelField(const std::vector<FieldContour>& contours, bool evenOdd, int32_t width, int32_t height,
                       int32_t spread, const MultiFieldOptions& options, uint8_t* out);

/// matchCoverage for a three-channel field `rgb` (width * height * 3 bytes):
/// the median brought to the coverage's side of the edge where the two differ,
/// each such texel's three channels moved by the same amount.
void matchCoverageMedian(const uint8_t* coverage, int32_t width, int32_t height, uint8_t* rgb);

/// Multi-channel field of `outline` (26.6, y up) at `spread` output pixels on
/// its outlineFieldBox, with `box` set, its median brought to the coverage's
/// side of the edge as an sdf's value is (matchCoverageMedian): Channels::Rgb, or with `trueAlpha`
/// Channels::Rgba whose alpha is outlineDistanceField's field; false when no
/// field is drawn (see outlineFieldBox).
bool outlineMultiChannelField(FT_Library library, const FT_Outline& outline, int32_t spread, bool trueAlpha,
                              GlyphImage& image, FieldBox& box);

/// The channels of a field of `mode` (a distance-field mode): Grey for sdf, Rgb for msdf, Rgba for mtsdf.
Channels fieldChannels(RenderMode mode);

/// The median of three channel values: what a reader of the field takes as the distance.
inline uint8_t median3(uint8_t a, uint8_t b, uint8_t c) {
    return a < b ? (b < c ? b : (a < c ? c : a)) : (a < c ? a : (b < c ? c : b));
}

}  // namespace glyphmint
