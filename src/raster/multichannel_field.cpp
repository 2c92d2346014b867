#include "raster/multichannel_field.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace glyphmint {

namespace {

struct Vec {
    float x, y;
};

// Direction of `e` where it starts: toward the first control point that is
// not its start.
Vec startDirection(const FieldEdge& e) {
    for (int32_t i = 1; i <= e.order; ++i) {
        const Vec d{e.x[i] - e.x[0], e.y[i] - e.y[0]};
        if (d.x != 0 || d.y != 0) return d;
    }
    return {0, 0};
}

// Direction of `e` where it ends: from the last control point that is not its end.
Vec endDirection(const FieldEdge& e) {
    const int32_t n = e.order;
    for (int32_t i = n - 1; i >= 0; --i) {
        const Vec d{e.x[n] - e.x[i], e.y[n] - e.y[i]};
        if (d.x != 0 || d.y != 0) return d;
    }
    return {0, 0};
}

// True when going from direction `a` into direction `b` turns by more than kCornerTurn.
bool sharpTurn(Vec a, Vec b) {
    const float la = std::hypot(a.x, a.y), lb = std::hypot(b.x, b.y);
    if (la == 0 || lb == 0) return false;
    const float cosTurn = (a.x * b.x + a.y * b.y) / (la * lb);
    return cosTurn < std::cos(kCornerTurn);
}

// The part of `e` from t0 to t1 (0 <= t0 < t1 <= 1), as an edge of the same order.
FieldEdge edgePart(const FieldEdge& e, float t0, float t1) {
    // Blossoms of the curve: the control points of [t0, t1] are the curve's
    // polar form at (t0..t0, t1..t1).
    auto blossom = [&](int32_t ones, float* out) {
        // de Casteljau with `ones` of the parameters t1 and the others t0.
        float px[4], py[4];
        for (int32_t i = 0; i <= e.order; ++i) {
            px[i] = e.x[i];
            py[i] = e.y[i];
        }
        for (int32_t level = 1; level <= e.order; ++level) {
            const float t = level <= ones ? t1 : t0;
            for (int32_t i = 0; i + level <= e.order; ++i) {
                px[i] = px[i] + (px[i + 1] - px[i]) * t;
                py[i] = py[i] + (py[i + 1] - py[i]) * t;
            }
        }
        out[0] = px[0];
        out[1] = py[0];
    };
    FieldEdge part = e;
    for (int32_t k = 0; k <= e.order; ++k) {
        float p[2];
        blossom(k, p);
        part.x[k] = p[0];
        part.y[k] = p[1];
    }
    return part;
}

// FT_Outline_Decompose callbacks: each contour's edges in field pixels.
struct EdgeCollector {
    const FieldBox* box;
    std::vector<FieldContour>* out;
    float x = 0, y = 0;

    void point(const FT_Vector* v, float& px, float& py) const { fieldPoint(*box, *v, px, py); }
    void add(FieldEdge e) {
        bool moves = false;
        for (int32_t i = 1; i <= e.order; ++i) moves = moves || e.x[i] != e.x[0] || e.y[i] != e.y[0];
        x = e.x[e.order];
        y = e.y[e.order];
        if (moves) out->back().push_back(e);
    }
    static int moveTo(const FT_Vector* to, void* user) {
        auto* c = static_cast<EdgeCollector*>(user);
        c->point(to, c->x, c->y);
        c->out->emplace_back();
        return 0;
    }
    static int line(const FT_Vector* to, void* user) {
        auto* c = static_cast<EdgeCollector*>(user);
        FieldEdge e;
        e.order = 1;
        e.x[0] = c->x;
        e.y[0] = c->y;
        c->point(to, e.x[1], e.y[1]);
        c->add(e);
        return 0;
    }
    static int conic(const FT_Vector* control, const FT_Vector* to, void* user) {
        auto* c = static_cast<EdgeCollector*>(user);
        FieldEdge e;
        e.order = 2;
        e.x[0] = c->x;
        e.y[0] = c->y;
        c->point(control, e.x[1], e.y[1]);
        c->point(to, e.x[2], e.y[2]);
        c->add(e);
        return 0;
    }
    static int cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
        auto* c = static_cast<EdgeCollector*>(user);
        FieldEdge e;
        e.order = 3;
        e.x[0] = c->x;
        e.y[0] = c->y;
        c->point(c1, e.x[1], e.y[1]);
        c->point(c2, e.x[2], e.y[2]);
        c->point(to, e.x[3], e.y[3]);
        c->add(e);
        return 0;
    }
};

using Piece = FieldPiece;

// The flattened pieces of `contours`, each with the index of its edge.
void flattenEdges(const std::vector<FieldContour>& contours, std::vector<FieldSegment>& segments,
                  std::vector<uint32_t>& edgeOf, std::vector<const FieldEdge*>& edges,
                  std::vector<uint32_t>& contourOf) {
    for (size_t k = 0; k < contours.size(); ++k) {
        for (const FieldEdge& e : contours[k]) {
            const auto id = static_cast<uint32_t>(edges.size());
            edges.push_back(&e);
            contourOf.push_back(static_cast<uint32_t>(k));
            int32_t n = 1;
            if (e.order == 2) {
                n = curvePieces(std::hypot(e.x[0] - 2 * e.x[1] + e.x[2], e.y[0] - 2 * e.y[1] + e.y[2]));
            } else if (e.order == 3) {
                n = curvePieces(
                    3.0f * std::max(std::hypot(e.x[0] - 2 * e.x[1] + e.x[2], e.y[0] - 2 * e.y[1] + e.y[2]),
                                    std::hypot(e.x[1] - 2 * e.x[2] + e.x[3], e.y[1] - 2 * e.y[2] + e.y[3])));
            }
            float px = e.x[0], py = e.y[0];
            for (int32_t k = 1; k <= n; ++k) {
                float qx, qy;
                if (k == n) {
                    qx = e.x[e.order];
                    qy = e.y[e.order];
                } else {
                    const float t = static_cast<float>(k) / static_cast<float>(n), u = 1 - t;
                    if (e.order == 2) {
                        qx = u * u * e.x[0] + 2 * u * t * e.x[1] + t * t * e.x[2];
                        qy = u * u * e.y[0] + 2 * u * t * e.y[1] + t * t * e.y[2];
                    } else {
                        const float a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
                        qx = a * e.x[0] + b * e.x[1] + c * e.x[2] + d * e.x[3];
                        qy = a * e.y[0] + b * e.y[1] + c * e.y[2] + d * e.y[3];
                    }
                }
                segments.push_back(FieldSegment{px, py, qx, qy});
                edgeOf.push_back(id);
                px = qx;
                py = qy;
            }
        }
    }
}

// Which side of segment `s` is filled, probed just beside the middle of its
// part from ta to tb: +1 left, -1 right, 0 both or neither (no boundary).
float filledSide(const std::vector<FieldSegment>& segments, bool evenOdd, const FieldSegment& s, float ta,
                 float tb) {
    constexpr float kSide = 1.0f / 1024.0f;
    const float dx = s.x1 - s.x0, dy = s.y1 - s.y0;
    const float length = std::sqrt(dx * dx + dy * dy);
    if (length == 0) return 0;
    const float tm = 0.5f * (ta + tb);
    const float mx = s.x0 + dx * tm, my = s.y0 + dy * tm;
    const float nx = -dy / length * kSide, ny = dx / length * kSide;
    const bool left = filledAt(segments, evenOdd, mx + nx, my + ny);
    const bool right = filledAt(segments, evenOdd, mx - nx, my - ny);
    return left == right ? 0.0f : (left ? 1.0f : -1.0f);
}

// The pieces of the distance pass: the boundary parts of the flattened edges,
// cut to at most `maxLength` pixels. With `cuts`, each segment is first cut
// where others meet it and each part's filled side probed; else the filled
// side is probed once per contour.
void boundaryPieces(const std::vector<FieldSegment>& segments, const std::vector<uint32_t>& edgeOf,
                    const std::vector<const FieldEdge*>& edges, const std::vector<uint32_t>& contourOf,
                    bool evenOdd, const std::vector<std::vector<double>>* cuts, float maxLength,
                    std::vector<Piece>& pieces) {
    std::vector<float> edgeSide;
    if (cuts == nullptr) {
        // An edge's middle segment tells the side of all of it.
        std::vector<uint32_t> first(edges.size() + 1, static_cast<uint32_t>(segments.size()));
        for (size_t i = segments.size(); i-- > 0;) first[edgeOf[i]] = static_cast<uint32_t>(i);
        edgeSide.resize(edges.size());
        for (size_t e = 0; e < edges.size(); ++e) {
            const uint32_t begin = first[e];
            const uint32_t end = e + 1 < edges.size() ? first[e + 1] : static_cast<uint32_t>(segments.size());
            // Contours that do not meet keep the filled area on one side all
            // along: an edge of the contour already probed takes its side.
            if (e > 0 && contourOf[e] == contourOf[e - 1] && edgeSide[e - 1] != 0) {
                edgeSide[e] = edgeSide[e - 1];
                continue;
            }
            edgeSide[e] = begin < end ? filledSide(segments, evenOdd, segments[(begin + end) / 2], 0, 1) : 0;
        }
    }
    std::vector<double> ends;
    for (size_t i = 0; i < segments.size(); ++i) {
        const FieldSegment& s = segments[i];
        const uint32_t e = edgeOf[i];
        const bool edgeStart = i == 0 || edgeOf[i - 1] != e;
        const bool edgeEnd = i + 1 == segments.size() || edgeOf[i + 1] != e;
        const float dx = s.x1 - s.x0, dy = s.y1 - s.y0;
        const float length = std::sqrt(dx * dx + dy * dy);
        if (length == 0) continue;
        ends.assign({0.0, 1.0});
        if (cuts != nullptr) ends.insert(ends.end(), (*cuts)[i].begin(), (*cuts)[i].end());
        std::sort(ends.begin(), ends.end());
        for (size_t k = 0; k + 1 < ends.size(); ++k) {
            const float ta = static_cast<float>(ends[k]), tb = static_cast<float>(ends[k + 1]);
            if (tb <= ta) continue;
            const float side = cuts != nullptr ? filledSide(segments, evenOdd, s, ta, tb) : edgeSide[e];
            if (side == 0) continue;
            const int32_t n =
                std::max<int32_t>(1, static_cast<int32_t>(std::ceil((tb - ta) * length / maxLength)));
            for (int32_t j = 0; j < n; ++j) {
                const float t0 = ta + (tb - ta) * static_cast<float>(j) / static_cast<float>(n);
                const float t1 = ta + (tb - ta) * static_cast<float>(j + 1) / static_cast<float>(n);
                Piece p;
                p.s = FieldSegment{j == 0 && k == 0 ? s.x0 : s.x0 + dx * t0,
                                   j == 0 && k == 0 ? s.y0 : s.y0 + dy * t0,
                                   j + 1 == n && k + 2 == ends.size() ? s.x1 : s.x0 + dx * t1,
                                   j + 1 == n && k + 2 == ends.size() ? s.y1 : s.y0 + dy * t1};
                p.colour = edges[e]->colour;
                p.extendStart = edgeStart && ta == 0 && j == 0;
                p.extendEnd = edgeEnd && tb == 1 && j + 1 == n;
                p.inside = side;
                pieces.push_back(p);
            }
        }
    }
}

// The nearest piece of each channel at each pixel centre, a plane per channel:
// its squared distance, how far the direction to the centre is from the
// piece's normal where the nearest point is an end (0 elsewhere; of two pieces
// equally near, the one the centre lies more squarely beside wins), and its index.
struct Nearest {
    std::vector<float> d2[3];
    std::vector<float> slant[3];
    std::vector<int32_t> piece[3];

    Nearest(size_t n, float band2) {
        for (int32_t c = 0; c < 3; ++c) {
            d2[c].assign(n, band2);
            slant[c].assign(n, 0.0f);
            piece[c].assign(n, -1);
        }
    }
};

// What marking a piece needs of it: its direction (dx, dy), squared length and its inverse,
// the squared spread, the channels it colours, and the columns i0..i1 and rows j0..j1 of the
// centres within the spread of its box.
struct PieceReach {
    float dx, dy, len2, inv, band2;
    int32_t i0, i1, j0, j1;
    bool channel[3];
};

// The reach of `p` on a `width` x `height` field at `spread` pixels.
PieceReach reachOf(const Piece& p, int32_t width, int32_t height, float spread) {
    const FieldSegment& s = p.s;
    PieceReach r;
    r.dx = s.x1 - s.x0;
    r.dy = s.y1 - s.y0;
    r.len2 = r.dx * r.dx + r.dy * r.dy;
    r.inv = 1.0f / r.len2;
    r.i0 = std::max<int32_t>(0, static_cast<int32_t>(std::ceil(std::min(s.x0, s.x1) - spread - 0.5f)));
    r.i1 = std::min<int32_t>(width - 1, static_cast<int32_t>(std::floor(std::max(s.x0, s.x1) + spread - 0.5f)));
    r.j0 = std::max<int32_t>(0, static_cast<int32_t>(std::ceil(std::min(s.y0, s.y1) - spread - 0.5f)));
    r.j1 = std::min<int32_t>(height - 1, static_cast<int32_t>(std::floor(std::max(s.y0, s.y1) + spread - 0.5f)));
    r.band2 = spread * spread;
    for (int32_t c = 0; c < 3; ++c) r.channel[c] = (p.colour & (1u << c)) != 0;
    return r;
}

#if defined(__SSE2__)
// Marks row `j` of piece `p` (index `index`, reach `r`, the row starting at `rowStart` of the
// field) four centres at a time from column r.i0, as far as whole fours fit in r.i1; returns
// the first column left unmarked.
int32_t markFours(const Piece& p, const PieceReach& r, int32_t index, int32_t j, size_t rowStart,
                  Nearest& nearest) {
    const FieldSegment& s = p.s;
    const float dx = r.dx, dy = r.dy, len2 = r.len2, inv = r.inv, band2 = r.band2;
    const bool channel[3] = {r.channel[0], r.channel[1], r.channel[2]};
    const float cy = static_cast<float>(j) + 0.5f;
    const float py = cy - s.y0;
    int32_t i = r.i0;
    // The same arithmetic as markOneByOne (an end's distance taken from that end,
    // so that two pieces meeting there tie exactly).
    const __m128 vdx = _mm_set1_ps(dx), vdy = _mm_set1_ps(dy), vinv = _mm_set1_ps(inv);
    const __m128 vlen2 = _mm_set1_ps(len2), vband2 = _mm_set1_ps(band2), zero = _mm_setzero_ps();
    const __m128 vpy = _mm_set1_ps(py), vpyDy = _mm_set1_ps(py * dy), vey1 = _mm_set1_ps(cy - s.y1);
    const __m128 vx0 = _mm_set1_ps(s.x0), vx1 = _mm_set1_ps(s.x1);
    const __m128i vindex = _mm_set1_epi32(index);
    __m128 vcx = _mm_add_ps(_mm_set1_ps(static_cast<float>(r.i0) + 0.5f), _mm_set_ps(3.0f, 2.0f, 1.0f, 0.0f));
    for (const int32_t i1 = r.i1; i + 3 <= i1; i += 4) {
        const __m128 px = _mm_sub_ps(vcx, vx0);
        const __m128 along = _mm_add_ps(_mm_mul_ps(px, vdx), vpyDy);
        const __m128 low = _mm_cmple_ps(along, zero), high = _mm_cmpge_ps(along, vlen2);
        const __m128 t = _mm_mul_ps(along, vinv);
        __m128 ex = _mm_sub_ps(px, _mm_mul_ps(t, vdx)), ey = _mm_sub_ps(vpy, _mm_mul_ps(t, vdy));
        ex = _mm_or_ps(_mm_and_ps(low, px), _mm_andnot_ps(low, ex));
        ey = _mm_or_ps(_mm_and_ps(low, vpy), _mm_andnot_ps(low, ey));
        ex = _mm_or_ps(_mm_and_ps(high, _mm_sub_ps(vcx, vx1)), _mm_andnot_ps(high, ex));
        ey = _mm_or_ps(_mm_and_ps(high, vey1), _mm_andnot_ps(high, ey));
        const __m128 d2 = _mm_add_ps(_mm_mul_ps(ex, ex), _mm_mul_ps(ey, ey));
        const __m128 inBand = _mm_cmplt_ps(d2, vband2);
        vcx = _mm_add_ps(vcx, _mm_set1_ps(4.0f));
        if (_mm_movemask_ps(inBand) == 0) continue;
        const __m128 de = _mm_add_ps(_mm_mul_ps(ex, vdx), _mm_mul_ps(ey, vdy));
        const __m128 atEnd = _mm_and_ps(_mm_or_ps(low, high), _mm_cmpgt_ps(d2, zero));
        const __m128 slant = _mm_and_ps(
            atEnd, _mm_div_ps(_mm_mul_ps(_mm_mul_ps(de, de), vinv), _mm_max_ps(d2, _mm_set1_ps(1e-30f))));
        for (int32_t c = 0; c < 3; ++c) {
            if (!channel[c]) continue;
            float* bd2 = nearest.d2[c].data() + rowStart + i;
            float* bslant = nearest.slant[c].data() + rowStart + i;
            int32_t* bpiece = nearest.piece[c].data() + rowStart + i;
            const __m128 best = _mm_loadu_ps(bd2), bestSlant = _mm_loadu_ps(bslant);
            const __m128 better = _mm_and_ps(
                inBand, _mm_or_ps(_mm_cmplt_ps(d2, best),
                                  _mm_and_ps(_mm_cmpeq_ps(d2, best), _mm_cmplt_ps(slant, bestSlant))));
            if (_mm_movemask_ps(better) == 0) continue;
            _mm_storeu_ps(bd2, _mm_or_ps(_mm_and_ps(better, d2), _mm_andnot_ps(better, best)));
            _mm_storeu_ps(bslant, _mm_or_ps(_mm_and_ps(better, slant), _mm_andnot_ps(better, bestSlant)));
            const __m128i m = _mm_castps_si128(better);
            const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bpiece));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(bpiece),
                             _mm_or_si128(_mm_and_si128(m, vindex), _mm_andnot_si128(m, old)));
        }
    }
    return i;
}
#endif

// Marks row `j` of piece `p` (index `index`, reach `r`, the row starting at `rowStart` of the
// field) one centre at a time, from column `i` to r.i1.
void markOneByOne(const Piece& p, const PieceReach& r, int32_t index, int32_t j, int32_t i, size_t rowStart,
                  Nearest& nearest) {
    const FieldSegment& s = p.s;
    const float dx = r.dx, dy = r.dy, len2 = r.len2, inv = r.inv, band2 = r.band2;
    const bool channel[3] = {r.channel[0], r.channel[1], r.channel[2]};
    const int32_t i1 = r.i1;
    const float cy = static_cast<float>(j) + 0.5f;
    const float py = cy - s.y0;
    for (; i <= i1; ++i) {
        const float cx = static_cast<float>(i) + 0.5f;
        const float px = cx - s.x0;
        const float along = px * dx + py * dy;
        float ex, ey, slant = 0;
        const float t = along * inv;
        ex = px - t * dx;
        ey = py - t * dy;
        if (along <= 0) {
            ex = px;
            ey = py;
        } else if (along >= len2) {
            ex = cx - s.x1;
            ey = cy - s.y1;
        }
        const float d2 = ex * ex + ey * ey;
        if (d2 >= band2) continue;
        if ((along <= 0 || along >= len2) && d2 > 0) {
            const float de = ex * dx + ey * dy;
            slant = de * de * inv / d2;  // squared cosine between the piece and the way to the centre
        }
        const size_t at = rowStart + static_cast<size_t>(i);
        for (int32_t c = 0; c < 3; ++c) {
            if (!channel[c]) continue;
            if (d2 < nearest.d2[c][at] || (d2 == nearest.d2[c][at] && slant < nearest.slant[c][at])) {
                nearest.d2[c][at] = d2;
                nearest.slant[c][at] = slant;
                nearest.piece[c][at] = index;
            }
        }
    }
}

// Lowers the nearest piece of the channels of `p` (index `index`) at the centres within `spread` of it.
void markPiece(const Piece& p, int32_t index, int32_t width, int32_t height, float spread, Nearest& nearest) {
    const PieceReach r = reachOf(p, width, height, spread);
    for (int32_t j = r.j0; j <= r.j1; ++j) {
        const size_t rowStart = static_cast<size_t>(j) * static_cast<size_t>(width);
        int32_t i = r.i0;
#if defined(__SSE2__)
        i = markFours(p, r, index, j, rowStart, nearest);
#endif
        markOneByOne(p, r, index, j, i, rowStart, nearest);
    }
}

// Signed pseudo-distance (pixels, positive inside) of the centre (cx, cy) to piece `p`.
float pseudoDistance(const Piece& p, float cx, float cy) {
    const FieldSegment& s = p.s;
    const float dx = s.x1 - s.x0, dy = s.y1 - s.y0;
    const float len2 = dx * dx + dy * dy;
    const float px = cx - s.x0, py = cy - s.y0;
    const float along = px * dx + py * dy;
    const float cross = dx * py - dy * px;  // the side: > 0 left of the piece
    const float sign = cross * p.inside >= 0 ? 1.0f : -1.0f;
    if ((along <= 0 && p.extendStart) || (along >= len2 && p.extendEnd))
        return sign * std::fabs(cross) / std::sqrt(len2);
    float ex, ey;
    if (along <= 0) {
        ex = px;
        ey = py;
    } else if (along >= len2) {
        ex = cx - s.x1;
        ey = cy - s.y1;
    } else {
        const float t = along / len2;
        ex = px - t * dx;
        ey = py - t * dy;
    }
    return sign * std::sqrt(ex * ex + ey * ey);
}

// fieldValue's arithmetic, inlined for the three channels of every texel.
inline uint8_t channelValue(float d, float spread) {
    const float v = 128.0f + std::trunc(128.0f * d / spread);
    return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

float median3f(float a, float b, float c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// Sets the texels that clash with a neighbour to their median: two texels
// clash when two or more channels change between them by more than a distance
// can over the step (a channel whose nearest edge changes), so that sampling
// between them mixes distances to different edges; of the two, the one whose
// median lies farther from the outline is set.
void correctClashes(int32_t width, int32_t height, float* field) {
    const size_t w = static_cast<size_t>(width);
    std::vector<uint8_t> clash(w * static_cast<size_t>(height), 0);
    auto at = [&](int32_t x, int32_t y) {
        return field + 3 * (static_cast<size_t>(y) * w + static_cast<size_t>(x));
    };
    auto check = [&](int32_t ax, int32_t ay, int32_t bx, int32_t by, float step) {
        const float* a = at(ax, ay);
        const float* b = at(bx, by);
        const float limit = 1.001f * step;
        const int32_t jumps = static_cast<int32_t>(std::fabs(a[0] - b[0]) > limit) +
                              static_cast<int32_t>(std::fabs(a[1] - b[1]) > limit) +
                              static_cast<int32_t>(std::fabs(a[2] - b[2]) > limit);
        if (jumps < 2) [[likely]]
            return;
        const float ma = std::fabs(median3f(a[0], a[1], a[2])), mb = std::fabs(median3f(b[0], b[1], b[2]));
        if (ma >= mb) clash[static_cast<size_t>(ay) * w + static_cast<size_t>(ax)] = 1;
        if (mb >= ma) clash[static_cast<size_t>(by) * w + static_cast<size_t>(bx)] = 1;
    };
    const float diagonal = std::sqrt(2.0f);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            if (x + 1 < width) check(x, y, x + 1, y, 1.0f);
            if (y + 1 < height) check(x, y, x, y + 1, 1.0f);
            if (x + 1 < width && y + 1 < height) check(x, y, x + 1, y + 1, diagonal);
            if (x > 0 && y + 1 < height) check(x, y, x - 1, y + 1, diagonal);
        }
    }
    for (size_t i = 0; i < clash.size(); ++i) {
        if (clash[i] == 0) continue;
        float* t = field + 3 * i;
        t[0] = t[1] = t[2] = median3f(t[0], t[1], t[2]);
    }
}

// The pieces multiChannelField measures, and in `inside` whether each centre is filled.
std::vector<Piece> measuredPieces(const std::vector<FieldContour>& contours, bool evenOdd, int32_t width,
                                  int32_t height, int32_t spread, std::vector<uint8_t>& inside) {
    std::vector<FieldSegment> segments;
    std::vector<uint32_t> edgeOf;
    std::vector<const FieldEdge*> edges;
    std::vector<uint32_t> contourOf;
    flattenEdges(contours, segments, edgeOf, edges, contourOf);
    const bool nested = fillCentres(segments, evenOdd, width, height, inside);
    // As segmentDistanceField: by the non-zero rule, where contours meet or
    // nest some parts of edges are no boundary (see there).
    std::vector<std::vector<double>> cuts;
    const bool overlap =
        !evenOdd && segments.size() <= kMaxMeetingSegments && (meetingPoints(segments, cuts) || nested);
    std::vector<Piece> pieces;
    boundaryPieces(segments, edgeOf, edges, contourOf, evenOdd, overlap ? &cuts : nullptr,
                   std::max(2.0f, static_cast<float>(spread)), pieces);
    return pieces;
}

}  // namespace

std::vector<FieldPiece> multiChannelPieces(const std::vector<FieldContour>& contours, bool evenOdd,
                                           int32_t width, int32_t height, int32_t spread) {
    std::vector<uint8_t> inside;
    return measuredPieces(contours, evenOdd, width, height, spread, inside);
}

void matchCoverageMedian(const uint8_t* coverage, int32_t width, int32_t height, uint8_t* rgb) {
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<uint8_t> median(n);
    for (size_t i = 0; i < n; ++i) median[i] = median3(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
    std::vector<uint8_t> matched = median;
    matchCoverage(coverage, width, height, matched.data());
    for (size_t i = 0; i < n; ++i) {
        if (matched[i] == median[i]) continue;
        // The texel moves as a whole: its channels keep their differences, so the corners they draw stay.
        const int32_t delta = static_cast<int32_t>(matched[i]) - static_cast<int32_t>(median[i]);
        for (size_t c = 0; c < 3; ++c)
            rgb[3 * i + c] =
                static_cast<uint8_t>(std::clamp(static_cast<int32_t>(rgb[3 * i + c]) + delta, 0, 255));
    }
}

Channels fieldChannels(RenderMode mode) {
    switch (mode) {
        case RenderMode::Smooth:
        case RenderMode::Mono:
        case RenderMode::Pixel:
        case RenderMode::Sdf:
            return Channels::Grey;
        case RenderMode::Msdf:
            return Channels::Rgb;
        case RenderMode::Mtsdf:
            return Channels::Rgba;
    }
    return Channels::Grey;
}

void outlineContours(const FT_Outline& outline, const FieldBox& box, std::vector<FieldContour>& out) {
    FT_Outline_Funcs funcs{};
    funcs.move_to = &EdgeCollector::moveTo;
    funcs.line_to = &EdgeCollector::line;
    funcs.conic_to = &EdgeCollector::conic;
    funcs.cubic_to = &EdgeCollector::cubic;
    const size_t before = out.size();
    EdgeCollector c{&box, &out};
    FT_Outline copy = outline;  // FT_Outline_Decompose takes a non-const outline and leaves it as it was
    FT_Outline_Decompose(&copy, &funcs, &c);
    out.erase(std::remove_if(out.begin() + static_cast<std::ptrdiff_t>(before), out.end(),
                             [](const FieldContour& k) { return k.empty(); }),
              out.end());
}

std::vector<std::size_t> contourCorners(const FieldContour& contour) {
    std::vector<std::size_t> corners;
    for (size_t i = 0; i < contour.size(); ++i) {
        const FieldEdge& before = contour[(i + contour.size() - 1) % contour.size()];
        if (sharpTurn(endDirection(before), startDirection(contour[i]))) corners.push_back(i);
    }
    return corners;
}

void colourEdges(std::vector<FieldContour>& contours) {
    for (FieldContour& contour : contours) {
        std::vector<std::size_t> corners = contourCorners(contour);
        if (corners.empty()) {
            for (FieldEdge& e : contour) e.colour = kEdgeWhite;
            continue;
        }
        if (corners.size() == 1) {
            // A teardrop: its one corner needs two colours on either side of
            // it; with fewer than three edges each is cut in thirds.
            FieldContour edges(contour.begin() + static_cast<std::ptrdiff_t>(corners[0]), contour.end());
            edges.insert(edges.end(), contour.begin(),
                         contour.begin() + static_cast<std::ptrdiff_t>(corners[0]));
            if (edges.size() < 3) {
                FieldContour parts;
                for (const FieldEdge& e : edges)
                    for (int32_t k = 0; k < 3; ++k)
                        parts.push_back(
                            edgePart(e, static_cast<float>(k) / 3.0f, static_cast<float>(k + 1) / 3.0f));
                for (size_t k = 0; k + 1 < parts.size(); ++k) {
                    // Each part starts exactly where the one before it ends.
                    FieldEdge& next = parts[k + 1];
                    next.x[0] = parts[k].x[parts[k].order];
                    next.y[0] = parts[k].y[parts[k].order];
                }
                parts.back().x[parts.back().order] = parts.front().x[0];
                parts.back().y[parts.back().order] = parts.front().y[0];
                edges = std::move(parts);
            }
            constexpr uint8_t kThirds[3] = {kEdgeMagenta, kEdgeWhite, kEdgeYellow};
            for (size_t k = 0; k < edges.size(); ++k) edges[k].colour = kThirds[3 * k / edges.size()];
            contour = std::move(edges);
            continue;
        }
        // Cyan, magenta and yellow share one channel pairwise: each run of
        // edges between two corners takes one other than the run before it,
        // the last run one other than the first too.
        constexpr uint8_t kCycle[3] = {kEdgeCyan, kEdgeMagenta, kEdgeYellow};
        const size_t runs = corners.size();
        std::vector<uint8_t> runColour(runs);
        for (size_t r = 0; r < runs; ++r) runColour[r] = kCycle[r % 3];
        if (runColour[runs - 1] == runColour[0]) {
            for (uint8_t c : kCycle)
                if (c != runColour[0] && c != runColour[runs - 2]) runColour[runs - 1] = c;
        }
        for (size_t r = 0; r < runs; ++r) {
            const size_t from = corners[r], to = r + 1 < runs ? corners[r + 1] : corners[0] + contour.size();
            for (size_t i = from; i < to; ++i) contour[i % contour.size()].colour = runColour[r];
        }
    }
}

void multiChannelField(const std::vector<FieldContour>& contours, bool evenOdd, int32_t width, int32_t height,
                       int32_t spread, const MultiFieldOptions& options, uint8_t* out) {
    if (width <= 0 || height <= 0) return;
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<uint8_t> inside;
    const std::vector<Piece> pieces = measuredPieces(contours, evenOdd, width, height, spread, inside);
    const float s = static_cast<float>(spread);

    Nearest nearest(n, s * s);
    for (size_t i = 0; i < pieces.size(); ++i)
        markPiece(pieces[i], static_cast<int32_t>(i), width, height, s, nearest);

    std::vector<float> field(3 * n);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
            const float far = inside[i] != 0 ? s : -s;
            for (int32_t c = 0; c < 3; ++c) {
                const int32_t p = nearest.piece[c][i];
                const float d =
                    p < 0 ? far
                          : pseudoDistance(pieces[static_cast<size_t>(p)], static_cast<float>(x) + 0.5f,
                                           static_cast<float>(y) + 0.5f);
                field[3 * i + static_cast<size_t>(c)] = std::clamp(d, -s, s);
            }
        }
    }
    if (options.correctErrors) {
        correctClashes(width, height, field.data());
        // A texel whose median says the other side of the outline than its
        // centre's fill takes the true distance in every channel.
        for (size_t i = 0; i < n; ++i) {
            float* t = field.data() + 3 * i;
            const bool in = inside[i] != 0;
            if ((fieldValue(median3f(t[0], t[1], t[2]), spread) >= 128) == in) continue;
            const float d = std::sqrt(std::min({nearest.d2[0][i], nearest.d2[1][i], nearest.d2[2][i]}));
            t[0] = t[1] = t[2] = in ? d : -d;
        }
    }
    for (size_t i = 0; i < 3 * n; ++i) out[i] = channelValue(field[i], s);
}

bool outlineMultiChannelField(FT_Library library, const FT_Outline& outline, int32_t spread, bool trueAlpha,
                              GlyphImage& image, FieldBox& box) {
    if (!outlineFieldBox(outline, spread, box)) return false;
    std::vector<FieldContour> contours;
    outlineContours(outline, box, contours);
    colourEdges(contours);
    const size_t count = static_cast<size_t>(box.width) * static_cast<size_t>(box.height);
    std::vector<uint8_t> rgb(3 * count);
    multiChannelField(contours, (outline.flags & FT_OUTLINE_EVEN_ODD_FILL) != 0, box.width, box.height,
                      spread, MultiFieldOptions{}, rgb.data());
    std::vector<uint8_t> coverage(count);
    if (outlineCoverage(library, outline, box, coverage.data()))
        matchCoverageMedian(coverage.data(), box.width, box.height, rgb.data());
    image.width = box.width;
    image.height = box.height;
    if (!trueAlpha) {
        image.channels = Channels::Rgb;
        image.pixels.assign(rgb.begin(), rgb.end());
        return true;
    }
    GlyphImage alpha;
    FieldBox same;
    outlineDistanceField(library, outline, spread, alpha, same);
    image.channels = Channels::Rgba;
    image.pixels.assign(4 * count, 0);
    for (size_t i = 0; i < count; ++i) {
        image.pixels[4 * i] = rgb[3 * i];
        image.pixels[4 * i + 1] = rgb[3 * i + 1];
        image.pixels[4 * i + 2] = rgb[3 * i + 2];
        image.pixels[4 * i + 3] = alpha.pixels[i];
    }
    return true;
}

}  // namespace glyphmint
