#include "raster/distance_field.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace glyphmint {

namespace {

// A crossing of a pixel row's centre line by a contour piece.
struct Crossing {
    float x;
    int32_t dir;  // +1 going down, -1 going up
};

// Rows whose centre line (y + 0.5) a piece from y0 to y1 crosses, half open so
// that a vertex on a centre line counts once: [first, last).
void crossedRows(float y0, float y1, int32_t height, int32_t& first, int32_t& last) {
    const float lo = std::min(y0, y1), hi = std::max(y0, y1);
    first = std::max<int32_t>(0, static_cast<int32_t>(std::ceil(lo - 0.5f)));
    last = std::min<int32_t>(height, static_cast<int32_t>(std::ceil(hi - 0.5f)));
}

// Pieces for the distance pass: `segments` cut to at most `maxLength` pixels,
// so that the band around each is small. With `cuts` (meetingPoints), each
// segment is first cut where other pieces meet it, and the parts with the
// filled area on both sides or on neither are left out.
void bandPieces(const std::vector<FieldSegment>& segments, float maxLength,
                const std::vector<std::vector<double>>* cuts, bool evenOdd, std::vector<FieldSegment>& pieces) {
    pieces.clear();
    constexpr float kSide = 1.0f / 1024.0f;  // how far from a part its two sides are probed
    const bool boundaryOnly = cuts != nullptr;
    std::vector<double> ends;
    for (size_t i = 0; i < segments.size(); ++i) {
        const FieldSegment& s = segments[i];
        const float dx = s.x1 - s.x0, dy = s.y1 - s.y0;
        const float length = std::sqrt(dx * dx + dy * dy);
        ends.assign({0.0, 1.0});
        if (boundaryOnly) ends.insert(ends.end(), (*cuts)[i].begin(), (*cuts)[i].end());
        std::sort(ends.begin(), ends.end());
        for (size_t e = 0; e + 1 < ends.size(); ++e) {
            const float ta = static_cast<float>(ends[e]), tb = static_cast<float>(ends[e + 1]);
            if (tb <= ta) continue;
            if (boundaryOnly && length > 0) {
                const float tm = 0.5f * (ta + tb);
                const float mx = s.x0 + dx * tm, my = s.y0 + dy * tm;
                const float nx = -dy / length * kSide, ny = dx / length * kSide;
                int32_t cl = 0, cr = 0;
                const bool left = filledBy(windingAt(segments, mx + nx, my + ny, cl), cl, evenOdd);
                const bool right = filledBy(windingAt(segments, mx - nx, my - ny, cr), cr, evenOdd);
                if (left == right) continue;
            }
            const int32_t n = std::max<int32_t>(1, static_cast<int32_t>(std::ceil((tb - ta) * length / maxLength)));
            for (int32_t k = 0; k < n; ++k) {
                const float t0 = ta + (tb - ta) * static_cast<float>(k) / static_cast<float>(n);
                const float t1 = ta + (tb - ta) * static_cast<float>(k + 1) / static_cast<float>(n);
                pieces.push_back(FieldSegment{s.x0 + dx * t0, s.y0 + dy * t0, s.x0 + dx * t1, s.y0 + dy * t1});
            }
        }
    }
}

// Lowers each pixel's squared distance in `dist2` to that of its centre to the piece `s`,
// for the centres within `spread` of it.
void markPiece(const FieldSegment& s, int32_t width, int32_t height, float spread, float* dist2) {
    const float dx = s.x1 - s.x0, dy = s.y1 - s.y0;
    const float len2 = dx * dx + dy * dy;
    const float inv = len2 > 0 ? 1.0f / len2 : 0.0f;
    const int32_t i0 = std::max<int32_t>(0, static_cast<int32_t>(std::ceil(std::min(s.x0, s.x1) - spread - 0.5f)));
    const int32_t i1 = std::min<int32_t>(width - 1, static_cast<int32_t>(std::floor(std::max(s.x0, s.x1) + spread - 0.5f)));
    const int32_t j0 = std::max<int32_t>(0, static_cast<int32_t>(std::ceil(std::min(s.y0, s.y1) - spread - 0.5f)));
    const int32_t j1 = std::min<int32_t>(height - 1, static_cast<int32_t>(std::floor(std::max(s.y0, s.y1) + spread - 0.5f)));
    for (int32_t j = j0; j <= j1; ++j) {
        const float py = static_cast<float>(j) + 0.5f - s.y0;
        float* row = dist2 + static_cast<size_t>(j) * static_cast<size_t>(width);
        int32_t i = i0;
#if defined(__SSE2__)
        // Four centres at a time, the same arithmetic as below.
        const __m128 vdx = _mm_set1_ps(dx), vdy = _mm_set1_ps(dy), vinv = _mm_set1_ps(inv);
        const __m128 vpy = _mm_set1_ps(py), pyDy = _mm_set1_ps(py * dy);
        const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), four = _mm_set1_ps(4.0f);
        __m128 vpx = _mm_add_ps(_mm_set1_ps(static_cast<float>(i0) + 0.5f - s.x0), _mm_set_ps(3.0f, 2.0f, 1.0f, 0.0f));
        for (; i + 3 <= i1; i += 4) {
            const __m128 t = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(vpx, vdx), pyDy), vinv), zero), one);
            const __m128 ex = _mm_sub_ps(vpx, _mm_mul_ps(t, vdx)), ey = _mm_sub_ps(vpy, _mm_mul_ps(t, vdy));
            const __m128 d2 = _mm_add_ps(_mm_mul_ps(ex, ex), _mm_mul_ps(ey, ey));
            _mm_storeu_ps(row + i, _mm_min_ps(_mm_loadu_ps(row + i), d2));
            vpx = _mm_add_ps(vpx, four);
        }
#endif
        for (; i <= i1; ++i) {
            const float px = static_cast<float>(i) + 0.5f - s.x0;
            const float t = std::clamp((px * dx + py * dy) * inv, 0.0f, 1.0f);
            const float ex = px - t * dx, ey = py - t * dy;
            row[i] = std::min(row[i], ex * ex + ey * ey);
        }
    }
}

// FT_Outline_Decompose callbacks: contours in field pixels, curves cut into
// pieces no farther than kFlattenTolerance from them.
struct Flattener {
    const FieldBox* box;
    std::vector<FieldSegment>* out;
    float x = 0, y = 0;

    void point(const FT_Vector* v, float& px, float& py) const { fieldPoint(*box, *v, px, py); }
    void lineTo(float px, float py) {
        out->push_back(FieldSegment{x, y, px, py});
        x = px;
        y = py;
    }
    static int moveTo(const FT_Vector* to, void* user) {
        auto* f = static_cast<Flattener*>(user);
        f->point(to, f->x, f->y);
        return 0;
    }
    static int line(const FT_Vector* to, void* user) {
        auto* f = static_cast<Flattener*>(user);
        float px, py;
        f->point(to, px, py);
        f->lineTo(px, py);
        return 0;
    }
    static int conic(const FT_Vector* control, const FT_Vector* to, void* user) {
        auto* f = static_cast<Flattener*>(user);
        float cx, cy, ex, ey;
        f->point(control, cx, cy);
        f->point(to, ex, ey);
        const float sx = f->x, sy = f->y;
        const int32_t n = curvePieces(std::hypot(sx - 2 * cx + ex, sy - 2 * cy + ey));
        for (int32_t k = 1; k <= n; ++k) {
            const float t = static_cast<float>(k) / static_cast<float>(n), u = 1 - t;
            f->lineTo(u * u * sx + 2 * u * t * cx + t * t * ex, u * u * sy + 2 * u * t * cy + t * t * ey);
        }
        return 0;
    }
    static int cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
        auto* f = static_cast<Flattener*>(user);
        float ax, ay, bx, by, ex, ey;
        f->point(c1, ax, ay);
        f->point(c2, bx, by);
        f->point(to, ex, ey);
        const float sx = f->x, sy = f->y;
        const float bend = 3.0f * std::max(std::hypot(sx - 2 * ax + bx, sy - 2 * ay + by),
                                           std::hypot(ax - 2 * bx + ex, ay - 2 * by + ey));
        const int32_t n = curvePieces(bend);
        for (int32_t k = 1; k <= n; ++k) {
            const float t = static_cast<float>(k) / static_cast<float>(n), u = 1 - t;
            const float a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
            f->lineTo(a * sx + b * ax + c * bx + d * ex, a * sy + b * ay + c * by + d * ey);
        }
        return 0;
    }
};

}  // namespace

// Winding number of the contours around the point (px, py): the pieces that
// cross its horizontal line to its right, counted by direction (and, through
// `crossings`, in number).
int32_t windingAt(const std::vector<FieldSegment>& segments, float px, float py, int32_t& crossings) {
    int32_t winding = 0;
    crossings = 0;
    for (const FieldSegment& s : segments) {
        const bool down = s.y1 > s.y0;
        const float lo = down ? s.y0 : s.y1, hi = down ? s.y1 : s.y0;
        if (!(py >= lo && py < hi)) continue;
        const float x = s.x0 + (py - s.y0) * (s.x1 - s.x0) / (s.y1 - s.y0);
        if (x > px) {
            winding += down ? 1 : -1;
            ++crossings;
        }
    }
    return winding;
}

bool filledBy(int32_t winding, int32_t crossings, bool evenOdd) {
    return evenOdd ? (crossings & 1) != 0 : winding != 0;
}

bool filledAt(const std::vector<FieldSegment>& segments, bool evenOdd, float px, float py) {
    int32_t crossings;
    const int32_t winding = windingAt(segments, px, py, crossings);
    return filledBy(winding, crossings, evenOdd);
}

// Fills `inside` (one byte a pixel) by the fill rule at every pixel centre;
// true when some centre lies where contours turning one way overlap or nest
// (the non-zero winding reaches 2 or more in size).
bool fillCentres(const std::vector<FieldSegment>& segments, bool evenOdd, int32_t width, int32_t height,
                 std::vector<uint8_t>& inside) {
    inside.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    // The crossings of each row, gathered row by row (counted, then placed).
    std::vector<uint32_t> start(static_cast<size_t>(height) + 1, 0);
    for (const FieldSegment& s : segments) {
        if (s.y0 == s.y1) continue;
        int32_t first, last;
        crossedRows(s.y0, s.y1, height, first, last);
        for (int32_t r = first; r < last; ++r) ++start[static_cast<size_t>(r) + 1];
    }
    for (int32_t r = 0; r < height; ++r) start[static_cast<size_t>(r) + 1] += start[static_cast<size_t>(r)];
    std::vector<Crossing> crossings(start[static_cast<size_t>(height)]);
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (const FieldSegment& s : segments) {
        if (s.y0 == s.y1) continue;
        int32_t first, last;
        crossedRows(s.y0, s.y1, height, first, last);
        const float slope = (s.x1 - s.x0) / (s.y1 - s.y0);
        const int32_t dir = s.y1 > s.y0 ? 1 : -1;
        for (int32_t r = first; r < last; ++r) {
            const float yc = static_cast<float>(r) + 0.5f;
            crossings[fill[static_cast<size_t>(r)]++] = Crossing{s.x0 + (yc - s.y0) * slope, dir};
        }
    }
    bool overlap = false;
    for (int32_t r = 0; r < height; ++r) {
        Crossing* begin = crossings.data() + start[static_cast<size_t>(r)];
        Crossing* end = crossings.data() + start[static_cast<size_t>(r) + 1];
        std::sort(begin, end, [](const Crossing& a, const Crossing& b) { return a.x < b.x; });
        uint8_t* row = inside.data() + static_cast<size_t>(r) * static_cast<size_t>(width);
        int32_t winding = 0, count = 0;
        for (Crossing* c = begin; c != end; ++c) {
            winding += c->dir;
            ++count;
            overlap = overlap || std::abs(winding) >= 2;
            if (!filledBy(winding, count, evenOdd) || c + 1 == end) continue;
            // Centres strictly right of this crossing up to the next one are filled.
            const float x0 = c->x, x1 = (c + 1)->x;
            const int32_t i0 = std::max<int32_t>(0, static_cast<int32_t>(std::floor(x0 - 0.5f)) + 1);
            const int32_t i1 = std::min<int32_t>(width, static_cast<int32_t>(std::floor(x1 - 0.5f)) + 1);
            for (int32_t i = i0; i < i1; ++i) row[i] = 1;
        }
    }
    return overlap && !evenOdd;
}

// Where the pieces of different places of the contours meet: for each
// piece, the positions along it (0..1, ends left out) where another piece
// crosses it, touches it or starts running along it. True when any meet there
// or run along one another (two pieces of which the filled area may lie on
// both sides); pieces that only share an end, as neighbours on a contour do,
// are not counted.
bool meetingPoints(const std::vector<FieldSegment>& segments, std::vector<std::vector<double>>& cuts) {
    constexpr double kEnd = 1e-6;
    cuts.assign(segments.size(), {});
    std::vector<uint32_t> order(segments.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    auto lowY = [&](uint32_t i) { return std::min(segments[i].y0, segments[i].y1); };
    auto highY = [&](uint32_t i) { return std::max(segments[i].y0, segments[i].y1); };
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return lowY(a) < lowY(b); });
    bool met = false;
    auto cut = [&](uint32_t i, double t) {
        if (t > kEnd && t < 1 - kEnd) {
            cuts[i].push_back(t);
            met = true;
        }
    };
    for (size_t oa = 0; oa < order.size(); ++oa) {
        const uint32_t ia = order[oa];
        const FieldSegment& a = segments[ia];
        const float aHigh = highY(ia);
        const float aLeft = std::min(a.x0, a.x1), aRight = std::max(a.x0, a.x1);
        for (size_t ob = oa + 1; ob < order.size() && lowY(order[ob]) <= aHigh; ++ob) {
            const uint32_t ib = order[ob];
            const FieldSegment& b = segments[ib];
            if (std::max(b.x0, b.x1) < aLeft || std::min(b.x0, b.x1) > aRight) continue;
            const double rx = a.x1 - a.x0, ry = a.y1 - a.y0, sx = b.x1 - b.x0, sy = b.y1 - b.y0;
            const double qx = b.x0 - a.x0, qy = b.y0 - a.y0;
            const double denom = rx * sy - ry * sx;
            const double rr = rx * rx + ry * ry, ss = sx * sx + sy * sy;
            if (rr == 0 || ss == 0) continue;
            if (std::abs(denom) > 1e-9 * std::sqrt(rr * ss)) {
                const double t = (qx * sy - qy * sx) / denom, u = (qx * ry - qy * rx) / denom;
                if (t < -kEnd || t > 1 + kEnd || u < -kEnd || u > 1 + kEnd) continue;
                cut(ia, t);
                cut(ib, u);
            } else if (std::abs(qx * ry - qy * rx) <= 1e-6 * std::sqrt(rr)) {
                // On one line: each cut where the other's ends fall inside it.
                const double t0 = (qx * rx + qy * ry) / rr, t1 = ((b.x1 - a.x0) * rx + (b.y1 - a.y0) * ry) / rr;
                if (std::min(t1, t0) >= 1 - kEnd || std::max(t1, t0) <= kEnd) continue;
                met = true;
                cut(ia, t0);
                cut(ia, t1);
                const double u0 = (-qx * sx - qy * sy) / ss, u1 = ((a.x1 - b.x0) * sx + (a.y1 - b.y0) * sy) / ss;
                cut(ib, u0);
                cut(ib, u1);
            }
        }
    }
    return met;
}

int32_t curvePieces(float bend) {
    // The chord of a piece 1/n long lies within bend / (4 n^2) of the curve.
    const float n = std::ceil(std::sqrt(bend / (4.0f * kFlattenTolerance)));
    return std::clamp<int32_t>(static_cast<int32_t>(n), 1, 256);
}

uint8_t fieldValue(float d, int32_t spread) {
    const float v = 128.0f + std::trunc(128.0f * d / static_cast<float>(spread));
    return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

void segmentDistanceField(const std::vector<FieldSegment>& segments, bool evenOdd, int32_t width, int32_t height,
                          int32_t spread, uint8_t* out) {
    if (width <= 0 || height <= 0) return;
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<uint8_t> inside;
    const bool nested = fillCentres(segments, evenOdd, width, height, inside);
    // By the non-zero rule, contours that cross, touch, run along one another
    // or lie one inside the other may put pieces inside the filled area (or
    // between two filled parts); by the even-odd rule every piece is boundary.
    // Finding where they meet costs the square of the pieces in the worst
    // case: past kMaxMeetingSegments (no real glyph has that many) the
    // contours are taken as they are.
    std::vector<std::vector<double>> cuts;
    const bool overlap = !evenOdd && segments.size() <= kMaxMeetingSegments && (meetingPoints(segments, cuts) || nested);
    // Pieces about as long as the band is wide keep each piece's band small.
    const float s = static_cast<float>(spread);
    std::vector<FieldSegment> pieces;
    bandPieces(segments, std::max(2.0f, s), overlap ? &cuts : nullptr, evenOdd, pieces);
    std::vector<float> dist2(n, s * s);
    for (const FieldSegment& p : pieces) markPiece(p, width, height, s, dist2.data());
    for (size_t i = 0; i < n; ++i) {
        const float d = std::sqrt(dist2[i]);
        out[i] = fieldValue(inside[i] != 0 ? d : -d, spread);
    }
}

bool outlineFieldBox(const FT_Outline& outline, int32_t spread, FieldBox& box) {
    if (outline.n_contours <= 0 || outline.n_points <= 0) return false;
    FT_BBox cbox;
    FT_Outline_Get_CBox(&outline, &cbox);
    const int64_t x0 = static_cast<int64_t>(cbox.xMin) >> 6, y0 = static_cast<int64_t>(cbox.yMin) >> 6;
    const int64_t x1 = (static_cast<int64_t>(cbox.xMax) + 63) >> 6, y1 = (static_cast<int64_t>(cbox.yMax) + 63) >> 6;
    if (x1 <= x0 || y1 <= y0) return false;
    box.left = static_cast<int32_t>(x0) - spread;
    box.top = static_cast<int32_t>(y1) + spread;
    box.width = static_cast<int32_t>(x1 - x0) + 2 * spread;
    box.height = static_cast<int32_t>(y1 - y0) + 2 * spread;
    return true;
}

void flattenOutline(const FT_Outline& outline, const FieldBox& box, std::vector<FieldSegment>& out) {
    FT_Outline_Funcs funcs{};
    funcs.move_to = &Flattener::moveTo;
    funcs.line_to = &Flattener::line;
    funcs.conic_to = &Flattener::conic;
    funcs.cubic_to = &Flattener::cubic;
    Flattener f{&box, &out};
    FT_Outline copy = outline;  // FT_Outline_Decompose takes a non-const outline and leaves it as it was
    FT_Outline_Decompose(&copy, &funcs, &f);
}

void matchCoverage(const uint8_t* coverage, int32_t width, int32_t height, uint8_t* field) {
    const size_t w = static_cast<size_t>(width);
    // Decided on the field as it came, then applied.
    std::vector<size_t> raise, lower;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * w + static_cast<size_t>(x);
            const bool inked = coverage[i] >= 128, inside = field[i] >= 128;
            if (inked && !inside) raise.push_back(i);
            if (inked || !inside) continue;
            auto outside = [&](int32_t cx, int32_t cy) {
                return cx < 0 || cy < 0 || cx >= width || cy >= height ||
                       field[static_cast<size_t>(cy) * w + static_cast<size_t>(cx)] < 128;
            };
            // A stroke one centre thick keeps its centres: its coverage is
            // shared with the pixels beside it, and drawn larger it shows.
            if ((outside(x - 1, y) && outside(x + 1, y)) || (outside(x, y - 1) && outside(x, y + 1))) continue;
            lower.push_back(i);
        }
    }
    for (size_t i : raise) field[i] = 128;
    for (size_t i : lower) field[i] = 127;
}

bool outlineCoverage(FT_Library library, const FT_Outline& outline, const FieldBox& box, uint8_t* out) {
    std::fill_n(out, static_cast<size_t>(box.width) * static_cast<size_t>(box.height), uint8_t{0});
    FT_Outline moved;
    if (FT_Outline_New(library, outline.n_points, outline.n_contours, &moved) != 0) return false;
    FT_Outline_Copy(&outline, &moved);
    // The box's bottom-left corner to the bitmap's origin.
    FT_Outline_Translate(&moved, -static_cast<FT_Pos>(box.left) * 64,
                         -static_cast<FT_Pos>(box.top - box.height) * 64);
    FT_Bitmap target{};
    target.rows = static_cast<unsigned>(box.height);
    target.width = static_cast<unsigned>(box.width);
    target.pitch = box.width;  // row 0 on top
    target.buffer = out;
    target.num_grays = 256;
    target.pixel_mode = FT_PIXEL_MODE_GRAY;
    const bool drawn = FT_Outline_Get_Bitmap(library, &moved, &target) == 0;
    FT_Outline_Done(library, &moved);
    return drawn;
}

bool outlineDistanceField(FT_Library library, const FT_Outline& outline, int32_t spread, GlyphImage& image,
                          FieldBox& box) {
    if (!outlineFieldBox(outline, spread, box)) return false;
    std::vector<FieldSegment> segments;
    flattenOutline(outline, box, segments);
    const size_t count = static_cast<size_t>(box.width) * static_cast<size_t>(box.height);
    image.width = box.width;
    image.height = box.height;
    image.pixels.assign(count, 0);
    segmentDistanceField(segments, (outline.flags & FT_OUTLINE_EVEN_ODD_FILL) != 0, box.width, box.height, spread,
                         image.pixels.data());
    std::vector<uint8_t> coverage(count);
    if (outlineCoverage(library, outline, box, coverage.data()))
        matchCoverage(coverage.data(), box.width, box.height, image.pixels.data());
    return true;
}

}  // namespace glyphmint
