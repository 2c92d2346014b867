#include "raster/glyph_renderer.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H
#include FT_MULTIPLE_MASTERS_H
#include FT_OUTLINE_H
#include FT_SIZES_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "base/mapped_memory.h"
#include "raster/colour_glyph.h"
#include "raster/distance_field.h"
#include "raster/multichannel_field.h"
#include "base/run_stop.h"
#include "raster/freetype_face.h"
#include "raster/glyph_canvas.h"
#include "raster/glyph_image.h"
#include "raster/lanczos.h"
#include "raster/lanczos_internal.h"
#include "raster/render_geometry.h"

namespace glyphmint {

namespace {

uint8_t expandLevel(unsigned value, unsigned maxValue) {
    return static_cast<uint8_t>((value * 255 + maxValue / 2) / maxValue);
}

// FreeType bitmap to coverage image, rows top-down whatever the pitch's sign.
// 1-bit pixels become 0 or 255; packed 2- and 4-bit grey levels are spread
// over 0..255; colour bitmaps give their alpha; 8-bit grey is copied.
GlyphImage extractAlpha(const FT_Bitmap& bm) {
    GlyphImage img;
    img.width = static_cast<int32_t>(bm.width);
    img.height = static_cast<int32_t>(bm.rows);
    img.pixels.assign(static_cast<size_t>(bm.width) * bm.rows, 0);
    if (bm.buffer == nullptr) return img;
    const size_t stride = static_cast<size_t>(std::abs(bm.pitch));
    const size_t w = bm.width;
    for (size_t y = 0; y < bm.rows; ++y) {
        const uint8_t* row = bm.buffer + y * stride;
        uint8_t* out = img.pixels.data() + y * w;
        switch (bm.pixel_mode) {
            case FT_PIXEL_MODE_MONO:
                for (size_t x = 0; x < w; ++x) out[x] = (row[x / 8] & (0x80 >> (x % 8))) != 0 ? 255 : 0;
                break;
            case FT_PIXEL_MODE_GRAY2:
                for (size_t x = 0; x < w; ++x) out[x] = expandLevel((row[x / 4] >> (6 - 2 * (x % 4))) & 3, 3);
                break;
            case FT_PIXEL_MODE_GRAY4:
                for (size_t x = 0; x < w; ++x) out[x] = expandLevel((row[x / 2] >> (4 - 4 * (x % 2))) & 15, 15);
                break;
            case FT_PIXEL_MODE_BGRA:
                for (size_t x = 0; x < w; ++x) out[x] = row[4 * x + 3];
                break;
            default:
                std::copy(row, row + std::min(w, stride), out);
                break;
        }
    }
    return img;
}

// True for a face drawn from colour bitmap strikes alone (no outlines): it is
// sized to one of its strikes, and its glyphs are scaled from there.
bool colourStrikesOnly(FT_Face face) {
    return !FT_IS_SCALABLE(face) && FT_HAS_COLOR(face) && face->num_fixed_sizes > 0;
}

// The strike of `face` to scale to `pixels` per em: the smallest at or above
// it (scaled down, it keeps its detail), else the largest.
FT_Int strikeFor(FT_Face face, double pixels) {
    FT_Int best = -1;
    FT_Int largest = 0;
    for (FT_Int i = 0; i < face->num_fixed_sizes; ++i) {
        const double ppem = static_cast<double>(face->available_sizes[i].y_ppem) / 64.0;
        if (ppem > static_cast<double>(face->available_sizes[largest].y_ppem) / 64.0) largest = i;
        if (ppem >= pixels && (best < 0 || ppem < static_cast<double>(face->available_sizes[best].y_ppem) / 64.0))
            best = i;
    }
    return best >= 0 ? best : largest;
}

// Sets the char height `charHeight` (26.6) on the face's active size; a face of
// colour strikes alone gets its strike for that height instead.
FT_Error sizeFace(FT_Face face, int64_t charHeight) {
    if (colourStrikesOnly(face)) return FT_Select_Size(face, strikeFor(face, static_cast<double>(charHeight) / 64.0));
    return FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(charHeight), 72, 72);
}

// Output pixels per strike pixel of a face of colour strikes alone sized for
// `params` (the em of its strike brought to the pass's size); 0 for another face.
double strikeFactor(FT_Face face, const RenderParams& params) {
    if (!colourStrikesOnly(face) || face->size->metrics.y_ppem == 0) return 0.0;
    return params.pixelSize / face->size->metrics.y_ppem;
}

// One-channel `image` with its value in each of `channels`' channels.
GlyphImage spreadChannels(const GlyphImage& image, Channels channels) {
    GlyphImage out;
    out.width = image.width;
    out.height = image.height;
    out.channels = channels;
    const auto k = static_cast<size_t>(channelCount(channels));
    out.pixels.assign(image.pixels.size() * k, 0);
    for (size_t i = 0; i < image.pixels.size(); ++i) std::fill_n(out.pixels.data() + i * k, k, image.pixels[i]);
    return out;
}

GlyphImage blankImage() {
    GlyphImage img;
    img.width = 1;
    img.height = 1;
    img.pixels.assign(1, 0);
    return img;
}

void storeGlyph(GlyphMap& glyphs, uint32_t cp, int32_t left, int32_t top, const AdvanceMetrics& adv,
                GlyphImage image) {
    Glyph g;
    g.codepoint = cp;
    g.xoffset = left;
    g.yoffset = top;
    g.xadvance = adv.xadvance;
    g.exactAdvance = adv.exactAdvance;
    g.exactXOffset = adv.exactXOffset;
    g.exactYOffset = top;
    g.image = std::move(image);
    glyphs[cp] = std::move(g);
}

// True when the glyph loaded in `slot` would need a canvas with a side above
// `maxSide` (supersampled pixels), judged before FreeType renders it: from the
// outline's control box, or from the bitmap of a glyph that already is one.
bool canvasTooLarge(FT_GlyphSlot slot, int32_t dilation, int32_t canvasHeight, int64_t maxSide) {
    if (canvasHeight > maxSide) return true;
    int64_t width = 0, height = 0;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        FT_BBox box;
        FT_Outline_Get_CBox(&slot->outline, &box);
        width = ((static_cast<int64_t>(box.xMax) + 63) >> 6) - (static_cast<int64_t>(box.xMin) >> 6) + 2;
        height = ((static_cast<int64_t>(box.yMax) + 63) >> 6) - (static_cast<int64_t>(box.yMin) >> 6) + 2;
    } else {
        width = slot->bitmap.width;
        height = slot->bitmap.rows;
    }
    return width + 2 * static_cast<int64_t>(dilation) > maxSide || height + 2 * static_cast<int64_t>(dilation) > maxSide;
}

// The two faces, load flags and canvas of one outline pass.
struct OutlinePass {
    FT_Face render = nullptr;   // sized to k x pixelSize
    FT_Face metrics = nullptr;  // sized to pixelSize
    // When both are one face: its size for each, activated before each load.
    FT_Size renderSize = nullptr;
    FT_Size metricsSize = nullptr;
    int32_t k = 1;
    int32_t ascK = 0;
    FT_Int32 flags = 0;
    FT_Int32 metricsFlags = FT_LOAD_NO_HINTING;
    FT_Render_Mode renderMode = FT_RENDER_MODE_NORMAL;
    CanvasGeometry geometry;
    int64_t maxSide = 0;
    int64_t emSide = 0;  // 8 ems at k x, without the bound of maxSide
    // A face of colour strikes alone: output pixels per strike pixel, and the
    // baseline in output pixels below the line top; 0 for outlines.
    double strikeFactor = 0.0;
    double strikeBaseline = 0.0;
};

// Flags and canvas of a pass whose render face has been sized.
void finishPass(const RenderParams& params, OutlinePass& pass) {
    pass.ascK = static_cast<int32_t>(pass.render->size->metrics.ascender >> 6);
    // Loaded first and rendered only once its size is known to be sane: the
    // same bitmap as loading with FT_LOAD_RENDER in one call.
    switch (params.mode) {
        case RenderMode::Smooth:
        case RenderMode::Pixel:  // strikes are drawn by renderStrike; its outlines as smooth ones
            pass.flags = FT_LOAD_TARGET_LIGHT;
            pass.renderMode = FT_RENDER_MODE_LIGHT;
            break;
        case RenderMode::Mono:
            pass.flags = FT_LOAD_NO_HINTING | FT_LOAD_TARGET_MONO;
            pass.renderMode = FT_RENDER_MODE_MONO;
            break;
        case RenderMode::Sdf:
        case RenderMode::Msdf:
        case RenderMode::Mtsdf:
            // A field is drawn at every size from one atlas: outlines unhinted, and
            // never an embedded bitmap drawn for one size.
            pass.flags = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;
            pass.metricsFlags = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;
            pass.renderMode = FT_RENDER_MODE_SDF;
            break;
    }
    // Colour glyphs come as FreeType's BGRA bitmaps where glyphs are coverage
    // images (a field keeps its outlines, a 1-bit pass its grey forms).
    const bool colourMode = params.mode == RenderMode::Smooth || params.mode == RenderMode::Pixel;
    if (params.color && colourMode && FT_HAS_COLOR(pass.render)) pass.flags |= FT_LOAD_COLOR;
    pass.strikeFactor = strikeFactor(pass.render, params);
    pass.strikeBaseline = static_cast<double>(pass.render->size->metrics.ascender) / 64.0 * pass.strikeFactor;
    pass.geometry = canvasGeometry(params, pass.k, pass.ascK);
    pass.maxSide = maxCanvasSide(params, pass.k);
    const double ems = 8.0 * pass.k * params.pixelSize;
    pass.emSide = ems < 9.0e18 ? static_cast<int64_t>(ems) : INT64_MAX;  // also NaN: no glyph counts as fitting
}

// Sets the spread of FreeType's distance-field renderers on the library of
// `face`; false when FreeType refuses it.
bool setSdfSpread(FT_Face face, int32_t spread) {
    FT_Int value = spread;
    return FT_Property_Set(face->glyph->library, "sdf", "spread", &value) == 0 &&
           FT_Property_Set(face->glyph->library, "bsdf", "spread", &value) == 0;
}

// The colour bitmap in `slot` (FreeType's premultiplied BGRA at k x) as the
// outline path places coverage: on the line-high canvas with its top at
// `canvasTop`, resampled to outWidth x outHeight, cropped to its ink (as the
// coverage is, columns included) and brought to straight alpha. False when no
// ink is left; otherwise `inkTop` is the image's first row in output pixels.
bool resampleColourCanvas(const FT_Bitmap& bm, int32_t canvasTop, int32_t canvasHeight, int32_t outWidth,
                          int32_t outHeight, GlyphImage& image, int32_t& inkTop) {
    const GlyphImage bitmap = premultipliedRgba(bm.buffer, static_cast<std::size_t>(std::abs(bm.pitch)),
                                                static_cast<int32_t>(bm.width), static_cast<int32_t>(bm.rows));
    GlyphImage canvas;
    canvas.width = bitmap.width;
    canvas.height = canvasHeight;
    canvas.channels = Channels::Rgba;
    canvas.pixels.assign(static_cast<std::size_t>(canvas.width) * static_cast<std::size_t>(canvas.height) * 4, 0);
    pasteClipped(canvas, bitmap, 0, canvasTop);
    const GlyphImage out = resizePremultiplied(canvas, outWidth, outHeight);
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (!rgbaInkBox(out, x0, y0, x1, y1)) return false;
    image = crop(out, x0, y0, x1, y1);
    unpremultiply(image);
    inkTop = y0;
    return true;
}

// Stores the glyph in `slot` of a face of colour strikes alone: the ink of its
// bitmap (colour, or coverage where the strike has no colour) and its metrics
// scaled by `factor` to output pixels, the bitmap by the Lanczos resampler;
// its baseline `baseline` pixels below the line top. False when the scaled ink
// would have a side above `maxSide`.
bool storeScaledStrike(FT_GlyphSlot slot, double factor, double baseline, int64_t maxSide, bool fromLeftEdge,
                       uint32_t cp, GlyphMap& glyphs) {
    const FT_Bitmap& bm = slot->bitmap;
    // The advance scaled in 26.6 units, then counted as every glyph's is.
    const auto advance = static_cast<int64_t>(std::llround(static_cast<double>(slot->advance.x) * factor));
    GlyphImage ink;
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    const bool colour = bm.pixel_mode == FT_PIXEL_MODE_BGRA;
    if (bm.width != 0 && bm.rows != 0) {
        ink = colour ? premultipliedRgba(bm.buffer, static_cast<std::size_t>(std::abs(bm.pitch)),
                                         static_cast<int32_t>(bm.width), static_cast<int32_t>(bm.rows))
                     : extractAlpha(bm);
        if (colour ? rgbaInkBox(ink, x0, y0, x1, y1) : alphaBbox(ink, x0, y0, x1, y1))
            ink = crop(ink, x0, y0, x1, y1);
        else
            ink = GlyphImage{};
    }
    const int32_t blankLeft = pyRound32(slot->bitmap_left * factor);
    if (ink.width == 0) {
        storeGlyph(glyphs, cp, blankLeft, 0, integerAdvance(advance, blankLeft, fromLeftEdge), blankImage());
        return true;
    }
    const double width = std::max(1.0, std::round(ink.width * factor));
    const double height = std::max(1.0, std::round(ink.height * factor));
    if (width > static_cast<double>(maxSide) || height > static_cast<double>(maxSide)) return false;
    // The ink box, scaled about the pen and the baseline.
    const double exactLeft = (slot->bitmap_left + x0) * factor;
    const double exactTop = baseline - (slot->bitmap_top - y0) * factor;
    GlyphImage image = colour ? resizePremultiplied(ink, static_cast<int32_t>(width), static_cast<int32_t>(height))
                              : resizeLanczos(ink, static_cast<int32_t>(width), static_cast<int32_t>(height));
    // The resampler can leave an edge row or column clear.
    int32_t c0 = 0, r0 = 0, c1 = 0, r1 = 0;
    if (!(colour ? rgbaInkBox(image, c0, r0, c1, r1) : alphaBbox(image, c0, r0, c1, r1))) {
        storeGlyph(glyphs, cp, blankLeft, 0, integerAdvance(advance, blankLeft, fromLeftEdge), blankImage());
        return true;
    }
    image = crop(image, c0, r0, c1, r1);
    if (colour) unpremultiply(image);
    const int32_t left = pyRound32(exactLeft) + c0;
    const int32_t top = pyRound32(exactTop) + r0;
    AdvanceMetrics metrics = integerAdvance(advance, left, fromLeftEdge);
    metrics.exactXOffset = exactLeft + c0;
    storeGlyph(glyphs, cp, left, top, metrics, std::move(image));
    glyphs[cp].exactYOffset = exactTop + r0;
    return true;
}

// Renders `count` code points; between two glyphs, RunStopped leaves it once
// `stop` (when given) is stopped.
void renderOutlineList(const OutlinePass& pass, const RenderParams& params, const uint32_t* codepoints,
                       std::size_t count, GlyphMap& glyphs, RenderStats& stats, const RunStop* stop = nullptr) {
    const int32_t k = pass.k;
    const int32_t ascK = pass.ascK;
    const FT_Int32 flags = pass.flags;
    const FT_Render_Mode renderMode = pass.renderMode;
    const CanvasGeometry& geometry = pass.geometry;
    const int64_t maxSide = pass.maxSide;
    const int32_t spread = isDistanceField(params.mode) ? params.sdfSpread : 0;
    // A field grows the bitmap by the spread on every side.
    const int32_t margin = spread > 0 ? spread : geometry.dilation;

    for (std::size_t i = 0; i < count; ++i) {
        checkStop(stop);
        const uint32_t cp = codepoints[i];
        const FT_UInt idx = FT_Get_Char_Index(pass.render, cp);
        if (idx == 0) continue;
        if (pass.strikeFactor > 0) {
            // A strike carries its own metrics, scaled with its bitmap.
            if (pass.renderSize != nullptr) FT_Activate_Size(pass.renderSize);
            if (FT_Load_Glyph(pass.render, idx, flags) != 0) continue;
            const FT_GlyphSlot slot = pass.render->glyph;
            if (slot->format != FT_GLYPH_FORMAT_BITMAP) continue;
            const int64_t strikeSide = std::max<int64_t>(1, maxCanvasSide(params, 1));
            if (!storeScaledStrike(slot, pass.strikeFactor, pass.strikeBaseline, strikeSide,
                                   params.advanceFromLeftEdge, cp, glyphs)) {
                ++stats.oversize;
                stats.pixelSize = params.pixelSize;
                stats.supersample = 1;
            }
            continue;
        }
        if (pass.metricsSize != nullptr) FT_Activate_Size(pass.metricsSize);
        if (FT_Load_Glyph(pass.metrics, idx, pass.metricsFlags) != 0) continue;
        const int32_t left = pass.metrics->glyph->bitmap_left;
        const int64_t adv = pass.metrics->glyph->advance.x;
        if (pass.renderSize != nullptr) FT_Activate_Size(pass.renderSize);
        if (FT_Load_Glyph(pass.render, idx, flags) != 0) continue;
        const FT_GlyphSlot slot = pass.render->glyph;
        if (canvasTooLarge(slot, margin, geometry.canvasHeight, maxSide)) {
            ++stats.oversize;
            stats.pixelSize = params.pixelSize;
            stats.supersample = k;
            if (maxSide == kMaxCanvasSide && !canvasTooLarge(slot, margin, geometry.canvasHeight, pass.emSide))
                ++stats.oversizeAtBound;
            continue;
        }
        if (spread > 0) {
            // The field of an outline is computed from the outline itself; a
            // glyph that is no outline goes to FreeType's renderers. A glyph
            // without contours has no field.
            GlyphImage field;
            int32_t fieldTop = 0;
            bool drawn = false;
            if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
                FieldBox box;
                drawn = params.mode == RenderMode::Sdf
                            ? outlineDistanceField(slot->library, slot->outline, spread, field, box)
                            : outlineMultiChannelField(slot->library, slot->outline, spread,
                                                       params.mode == RenderMode::Mtsdf, field, box);
                fieldTop = box.top;
            } else if (FT_Render_Glyph(slot, renderMode) == 0 && slot->bitmap.rows != 0 && slot->bitmap.width != 0) {
                drawn = true;
                field = extractAlpha(slot->bitmap);
                fieldTop = slot->bitmap_top;
                // FreeType's field of a glyph that is no outline has no corners to keep: the same in every channel.
                if (params.mode != RenderMode::Sdf) field = spreadChannels(field, fieldChannels(params.mode));
            }
            AdvanceMetrics metrics = integerAdvance(adv, left, params.advanceFromLeftEdge);
            if (!drawn) {
                // Blank in the field's channels: one page holds one kind of pixel.
                storeGlyph(glyphs, cp, left, 0, metrics, spreadChannels(blankImage(), fieldChannels(params.mode)));
                continue;
            }
            // The box grows by the spread; the pen advance stays the outline's.
            metrics.xadvance += spread;
            metrics.exactXOffset = left - spread;
            storeGlyph(glyphs, cp, left - spread, ascK - fieldTop, metrics, std::move(field));
            continue;
        }
        if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, renderMode) != 0) continue;

        GlyphImage image;
        int32_t top = 0;
        if (slot->bitmap.rows == 0 || slot->bitmap.width == 0) {
            image = blankImage();
        } else if (slot->bitmap.pixel_mode == FT_PIXEL_MODE_BGRA) {
            // A colour glyph keeps its colours; it is neither dilated nor given the coverage gamma.
            if (!resampleColourCanvas(slot->bitmap, ascK - slot->bitmap_top, geometry.canvasHeight,
                                      outputWidth(static_cast<int32_t>(slot->bitmap.width), k), geometry.outputHeight,
                                      image, top))
                image = blankImage();
        } else {
            // 8-bit grey is read where FreeType left it; other modes are converted first.
            const FT_Bitmap& bm = slot->bitmap;
            GlyphImage converted;
            CoverageRows rows;
            if (bm.pixel_mode == FT_PIXEL_MODE_GRAY && bm.buffer != nullptr &&
                static_cast<unsigned>(std::abs(bm.pitch)) >= bm.width) {
                rows = {bm.buffer, static_cast<size_t>(std::abs(bm.pitch)), static_cast<int32_t>(bm.width),
                        static_cast<int32_t>(bm.rows)};
            } else {
                converted = extractAlpha(bm);
                rows = {converted.pixels.data(), static_cast<size_t>(converted.width), converted.width,
                        converted.height};
            }
            CanvasPlacement place;
            place.dilation = geometry.dilation;
            place.top = ascK - slot->bitmap_top;
            place.canvasHeight = geometry.canvasHeight;
            place.outWidth = outputWidth(rows.width, k);
            place.outHeight = geometry.outputHeight;
            if (!resampleGlyphCanvas(rows, place, image, top)) image = blankImage();
        }
        storeGlyph(glyphs, cp, left, top, integerAdvance(adv, left, params.advanceFromLeftEdge), std::move(image));
    }
}

bool renderOutlines(const std::vector<uint8_t>& fontData, const RenderParams& params,
                    const std::vector<uint32_t>& codepoints, GlyphMap& glyphs, RenderStats& stats) {
    OutlinePass pass;
    pass.k = effectiveSupersample(params);

    FaceGuard render;
    if (!render.open(fontData, params.faceIndex)) return false;
    if (sizeFace(render.face, renderCharHeight(params, pass.k)) != 0) return false;
    if (!setWeight(render.face, params.weight)) return false;
    pass.render = render.face;
    finishPass(params, pass);

    FaceGuard metrics;
    if (!metrics.open(fontData, params.faceIndex)) return false;
    if (sizeFace(metrics.face, metricsCharHeight(params)) != 0) return false;
    if (!setWeight(metrics.face, params.weight)) return false;
    pass.metrics = metrics.face;
    if (isDistanceField(params.mode) && !setSdfSpread(render.face, params.sdfSpread)) return false;

    renderOutlineList(pass, params, codepoints.data(), codepoints.size(), glyphs, stats);
    return true;
}

// How loading one glyph of the strike path went.
enum class StrikeLoad { Failed, TooLarge, Loaded };

// Loads glyph `idx` of the strike path and renders it unless it is already a
// bitmap: the same bitmap as loading with FT_LOAD_RENDER in one call, except
// that a glyph whose bitmap would have a side above `maxSide` is left unrendered.
// A face without a strike at this size (or a glyph its strike lacks) gives an
// outline: it is drawn unhinted in 1-bit monochrome, as the monochrome outline
// path draws it, so that a pixel font never gets grey pixels.
// With `colour`, a colour glyph comes as FreeType's BGRA bitmap.
StrikeLoad loadStrikeGlyph(FT_Face face, FT_UInt idx, int64_t maxSide, bool colour = false) {
    if (FT_Load_Glyph(face, idx, colour ? FT_LOAD_COLOR : FT_LOAD_DEFAULT) != 0) return StrikeLoad::Failed;
    const FT_GlyphSlot slot = face->glyph;
    // An empty outline (a space) stays as it is: drawn in monochrome it would
    // become one blank pixel with a line top of its own.
    const bool outline = slot->format == FT_GLYPH_FORMAT_OUTLINE && slot->outline.n_contours > 0;
    if (outline && FT_Load_Glyph(face, idx, FT_LOAD_NO_HINTING | FT_LOAD_TARGET_MONO) != 0)
        return StrikeLoad::Failed;
    if (canvasTooLarge(slot, 0, 0, maxSide)) return StrikeLoad::TooLarge;
    if (slot->format != FT_GLYPH_FORMAT_BITMAP &&
        FT_Render_Glyph(slot, outline ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0)
        return StrikeLoad::Failed;
    return StrikeLoad::Loaded;
}

bool renderStrike(const std::vector<uint8_t>& fontData, const RenderParams& params,
                  const std::vector<uint32_t>& codepoints, GlyphMap& glyphs, RenderStats& stats) {
    FaceGuard strike;
    if (!strike.open(fontData, params.faceIndex)) return false;
    // Truncated toward zero; sizes outside FreeType's range are pinned to it.
    const double size = std::clamp(params.pixelSize >= 0 ? params.pixelSize : 0.0, 0.0, 65535.0);
    if (FT_Set_Pixel_Sizes(strike.face, 0, static_cast<FT_UInt>(size)) != 0) return false;
    FT_Face face = strike.face;
    const int32_t s = params.strikeScale;
    // Bound on the bitmap as FreeType gives it: enlarged s times it stays within
    // the bound on the enlarged glyph.
    const int64_t maxSide = maxStrikeSide(face->size->metrics.y_ppem, s) / std::max<int32_t>(1, s);

    FT_Int maxTop = 0;
    for (uint32_t cp : kStrikeSample) {
        const FT_UInt idx = FT_Get_Char_Index(face, cp);
        if (idx == 0 || loadStrikeGlyph(face, idx, maxSide) != StrikeLoad::Loaded) continue;
        if (face->glyph->bitmap.rows != 0) maxTop = std::max(maxTop, face->glyph->bitmap_top);
    }
    if (codepoints.empty()) return true;
    if (maxTop < 1) maxTop = static_cast<FT_Int>(face->size->metrics.ascender >> 6);

    for (uint32_t cp : codepoints) {
        const FT_UInt idx = FT_Get_Char_Index(face, cp);
        if (idx == 0) continue;
        const StrikeLoad load = loadStrikeGlyph(face, idx, maxSide, params.color && FT_HAS_COLOR(face));
        if (load == StrikeLoad::TooLarge) ++stats.oversize;
        if (load != StrikeLoad::Loaded) continue;
        const FT_GlyphSlot slot = face->glyph;
        int32_t left = slot->bitmap_left;
        AdvanceMetrics adv = integerAdvance(slot->advance.x, left, params.advanceFromLeftEdge);
        GlyphImage image;
        int32_t top = 0;
        if (slot->bitmap.width == 0 || slot->bitmap.rows == 0) {
            image = blankImage();
        } else {
            if (slot->bitmap.pixel_mode == FT_PIXEL_MODE_BGRA) {
                const FT_Bitmap& bm = slot->bitmap;
                image = premultipliedRgba(bm.buffer, static_cast<std::size_t>(std::abs(bm.pitch)),
                                          static_cast<int32_t>(bm.width), static_cast<int32_t>(bm.rows));
                unpremultiply(image);
            } else {
                image = extractAlpha(slot->bitmap);
            }
            top = maxTop - slot->bitmap_top;
        }
        if (s > 1) {
            if (image.width > 0 && image.height > 0) image = enlargeImage(image, s);
            left *= s;
            top *= s;
            adv.xadvance *= s;
            adv.exactAdvance *= s;
            adv.exactXOffset *= s;
        }
        storeGlyph(glyphs, cp, left, top, adv, std::move(image));
    }
    return true;
}

// Sizes a worker keeps on one face: the two of a pass (rendering and metrics)
// for two passes at a time; others are set up again when next asked for.
// Each costs memory (tens of KiB on a CID-keyed CFF face), and a run asks for
// a few dozen.
constexpr std::size_t kSizesPerFace = 4;

// FreeType's memory on one worker's library: blocks of the run's own
// allocator (so that the big tables of a large face are mapped for
// themselves and go back to the system when the face is closed, instead of
// moving the C allocator's thresholds), counted so that the worker knows
// what its faces hold.
struct CountedMemory {
    FT_MemoryRec_ rec{};
    std::size_t bytes = 0;

    CountedMemory() {
        rec.user = this;
        rec.alloc = [](FT_Memory memory, long size) -> void* {
            void* block = mallocBlock(static_cast<std::size_t>(size));
            if (block != nullptr) static_cast<CountedMemory*>(memory->user)->bytes += static_cast<std::size_t>(size);
            return block;
        };
        rec.free = [](FT_Memory memory, void* block) {
            static_cast<CountedMemory*>(memory->user)->bytes -= sizedBlockBytes(block);
            freeSizedBlock(block);
        };
        rec.realloc = [](FT_Memory memory, long, long size, void* block) -> void* {
            const std::size_t old = sizedBlockBytes(block);
            void* moved = reallocBlock(block, static_cast<std::size_t>(size));
            if (moved != nullptr) {
                auto& bytes = static_cast<CountedMemory*>(memory->user)->bytes;
                bytes = bytes - old + static_cast<std::size_t>(size);
            }
            return moved;
        };
    }
    CountedMemory(const CountedMemory&) = delete;
    CountedMemory& operator=(const CountedMemory&) = delete;
};

// The faces one worker opened: one per font file, face index and weight, with
// one FreeType size per char height (the rendering and the metrics sizes of
// every pass on it), so that switching between the sizes of a run costs no
// set-up. Every face is set up the way renderOutlines sets up its own. While
// FreeType holds more than `budget` bytes for them, the least recently used
// faces other than the one just asked for are closed: a face of a CID-keyed
// CFF collection takes about a MiB once opened, and on a pool of many workers
// each would otherwise keep every such face of the run.
struct WorkerFaces {
    struct Size {
        int64_t charHeight = 0;
        FT_Size size = nullptr;
        uint64_t lastUse = 0;
    };
    struct Face {
        const uint8_t* data = nullptr;
        std::size_t size = 0;
        int32_t index = 0;
        double weight = 0.0;
        FT_Face face = nullptr;
        std::vector<Size> sizes;
        uint64_t lastUse = 0;
    };

    CountedMemory memory;
    std::size_t budget;
    FT_Library library = nullptr;
    std::vector<Face> faces;
    uint64_t uses = 0;

    explicit WorkerFaces(std::size_t faceBytes) : budget(faceBytes) {}
    WorkerFaces(const WorkerFaces&) = delete;
    WorkerFaces& operator=(const WorkerFaces&) = delete;
    ~WorkerFaces() {
        for (Face& f : faces) FT_Done_Face(f.face);  // releases its sizes too
        if (library != nullptr) FT_Done_Library(library);
    }

    // The library FT_Init_FreeType would make (default modules and the
    // properties of FREETYPE_PROPERTIES), on the counted memory.
    bool ready() {
        if (library != nullptr) return true;
        if (FT_New_Library(&memory.rec, &library) != 0) {
            library = nullptr;
            return false;
        }
        FT_Add_Default_Modules(library);
        FT_Set_Default_Properties(library);
        return true;
    }

    // Face `index` of `data` at `weight`, opened with its first size set to
    // `charHeight` (26.6); null when the face, the size or the weight fails.
    // A pointer it returned stays valid until the next call.
    Face* face(const std::vector<uint8_t>& data, int32_t index, double weight, int64_t charHeight) {
        if (!ready()) return nullptr;
        for (Face& f : faces) {
            if (f.data == data.data() && f.size == data.size() && f.index == index && f.weight == weight) {
                f.lastUse = ++uses;
                return &f;
            }
        }
        // First use: the size before the weight, as a private face gets them.
        FT_Face opened = nullptr;
        if (FT_New_Memory_Face(library, data.data(), static_cast<FT_Long>(data.size()), index, &opened) != 0)
            return nullptr;
        if (sizeFace(opened, charHeight) != 0 || !setWeight(opened, weight)) {
            FT_Done_Face(opened);
            return nullptr;
        }
        while (memory.bytes > budget && !faces.empty()) {
            auto oldest = std::min_element(faces.begin(), faces.end(),
                                           [](const Face& a, const Face& b) { return a.lastUse < b.lastUse; });
            FT_Done_Face(oldest->face);
            faces.erase(oldest);
        }
        faces.push_back(Face{data.data(), data.size(), index, weight, opened, {{charHeight, opened->size, ++uses}}, uses});
        return &faces.back();
    }

    // Closes the faces over the font bytes at `data`.
    void close(const uint8_t* data) {
        for (auto it = faces.begin(); it != faces.end();) {
            if (it->data == data) {
                FT_Done_Face(it->face);
                it = faces.erase(it);
            } else {
                ++it;
            }
        }
    }

    // The size of `face` for `charHeight`, set up when it has none; the least
    // recently used size other than `keep` goes when the face has too many.
    // Null when FreeType cannot set it up.
    FT_Size sized(Face& face, int64_t charHeight, FT_Size keep = nullptr) {
        for (Size& s : face.sizes) {
            if (s.charHeight == charHeight) {
                s.lastUse = ++uses;
                return s.size;
            }
        }
        if (face.sizes.size() >= kSizesPerFace) {
            auto oldest = face.sizes.end();
            for (auto it = face.sizes.begin(); it != face.sizes.end(); ++it) {
                if (it->size != keep && (oldest == face.sizes.end() || it->lastUse < oldest->lastUse)) oldest = it;
            }
            if (oldest != face.sizes.end()) {
                FT_Done_Size(oldest->size);
                face.sizes.erase(oldest);
            }
        }
        FT_Size size = nullptr;
        if (FT_New_Size(face.face, &size) != 0) return nullptr;
        if (FT_Activate_Size(size) != 0 || sizeFace(face.face, charHeight) != 0) {
            FT_Done_Size(size);  // the face falls back to another of its sizes
            return nullptr;
        }
        face.sizes.push_back(Size{charHeight, size, ++uses});
        return size;
    }
};

// Filters a worker keeps between chunks: about what one pass at 8x asks for.
constexpr std::size_t kWorkerFilters = 512;

// One chunk of an outline pass on the worker's own faces; false when the pass
// cannot be set up. Leaves between glyphs once `stop` is stopped.
bool renderOutlineChunk(WorkerFaces& faces, const std::vector<uint8_t>& fontData, const RenderParams& params,
                        const uint32_t* codepoints, std::size_t count, GlyphMap& glyphs, RenderStats& stats,
                        const RunStop* stop) {
    // A worker sees the glyph sizes of every font of the run; without a bound
    // its filter cache would keep them all.
    trimLanczosCache(kWorkerFilters);
    OutlinePass pass;
    pass.k = effectiveSupersample(params);
    const int64_t renderHeight = renderCharHeight(params, pass.k);
    WorkerFaces::Face* face = faces.face(fontData, params.faceIndex, params.weight, renderHeight);
    if (face == nullptr) return false;
    pass.renderSize = faces.sized(*face, renderHeight);
    if (pass.renderSize == nullptr) return false;
    pass.metricsSize = faces.sized(*face, metricsCharHeight(params), pass.renderSize);
    if (pass.metricsSize == nullptr) return false;
    pass.render = pass.metrics = face->face;
    if (FT_Activate_Size(pass.renderSize) != 0) return false;
    finishPass(params, pass);
    if (isDistanceField(params.mode) && !setSdfSpread(pass.render, params.sdfSpread)) return false;
    renderOutlineList(pass, params, codepoints, count, glyphs, stats, stop);
    return true;
}

// Typefaces of at least this many bytes (CJK faces; Latin ones are far
// smaller and cheap to open) give their chunks an affinity.
constexpr std::size_t kAffinityBytes = std::size_t{4} << 20;

// The affinity of the chunks of one face: equal for the chunks of one face,
// rarely for those of two (which would only weaken the preference).
uintptr_t faceAffinity(const uint8_t* data, int32_t index, double weight) {
    uint64_t h = reinterpret_cast<uintptr_t>(data);
    h = (h ^ static_cast<uint64_t>(static_cast<uint32_t>(index))) * 0x9E3779B97F4A7C15ull;
    uint64_t w = 0;
    static_assert(sizeof w == sizeof weight);
    std::memcpy(&w, &weight, sizeof w);
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    return static_cast<uintptr_t>(h | 1);  // never 0, which names none
}

// Code points per task: small enough to spread a font over every worker, large
// enough that queueing costs nothing next to rendering.
constexpr std::size_t kChunkGlyphs = 64;

}  // namespace

void addStats(RenderStats& total, const RenderStats& part) {
    total.oversize += part.oversize;
    total.oversizeAtBound += part.oversizeAtBound;
    if (part.oversize > 0) {
        total.pixelSize = part.pixelSize;
        total.supersample = part.supersample;
    }
}

double fieldSecondsPerGlyph(double pixelSize, int32_t spread, RenderMode mode) {
    // Fitted to the CPU time of whole runs over 1,500 CJK glyphs of AR PL
    // SungtiL GB at 48 to 1000 px and spreads 5 to 30 (the field computed from
    // the outline: its band grows with the outline's length and the spread).
    constexpr double kSecondsAtUnit = 4.9e-7;
    constexpr double kSizeExponent = 1.08;
    constexpr double kSpreadExponent = 0.45;
    // A multi-channel field against the single one, measured on AR PL SungtiL
    // GB and Noto Sans CJK at 200 px, spread 10 and 600 px, spread 30: msdf
    // 4.7 to 7.4 times, mtsdf (both fields) 5.7 to 8.7 times.
    double times = 1.0;
    switch (mode) {
        case RenderMode::Smooth:
        case RenderMode::Mono:
        case RenderMode::Pixel:
        case RenderMode::Sdf: break;
        case RenderMode::Msdf: times = 6.0; break;
        case RenderMode::Mtsdf: times = 7.0; break;
    }
    if (pixelSize <= 0 || spread <= 0) return 0.0;
    return times * kSecondsAtUnit * std::pow(pixelSize, kSizeExponent) *
           std::pow(static_cast<double>(spread), kSpreadExponent);
}

bool renderGlyphs(const std::vector<uint8_t>& fontData, const RenderParams& params,
                  const std::vector<uint32_t>& codepoints, GlyphMap& glyphs, RenderStats& stats) {
    if (params.mode == RenderMode::Pixel) return renderStrike(fontData, params, codepoints, glyphs, stats);
    return renderOutlines(fontData, params, codepoints, glyphs, stats);
}

bool faceHasColour(const std::vector<uint8_t>& fontData, int32_t faceIndex) {
    FaceGuard guard;
    return guard.open(fontData, faceIndex) && FT_HAS_COLOR(guard.face);
}

bool faceDrawsOnlyColourBitmaps(const std::vector<uint8_t>& fontData, int32_t faceIndex) {
    // FreeType calls a face scalable when it has outlines (glyf or CFF); a face of strikes alone is not.
    FaceGuard guard;
    return guard.open(fontData, faceIndex) && FT_HAS_COLOR(guard.face) && FT_HAS_FIXED_SIZES(guard.face) &&
           !FT_IS_SCALABLE(guard.face);
}

bool sourceLineMetrics(const std::vector<uint8_t>& fontData, const RenderParams& params, SourceLineMetrics& out) {
    FaceGuard guard;
    if (!guard.open(fontData, params.faceIndex)) return false;
    FT_Face face = guard.face;
    if (params.mode == RenderMode::Pixel) {
        const double size = std::clamp(params.pixelSize >= 0 ? params.pixelSize : 0.0, 0.0, 65535.0);
        if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size)) != 0) return false;
        const double s = std::max<int32_t>(1, params.strikeScale);
        out.baseline = static_cast<double>(face->size->metrics.ascender >> 6) * s;
        out.ascender = out.baseline;
        out.descender = static_cast<double>(-(face->size->metrics.descender >> 6)) * s;
        out.lineGap = std::max(0.0, static_cast<double>(face->size->metrics.height >> 6) * s - out.ascender - out.descender);
        return true;
    }
    // The outline path's canvas has the ascender line of the k x face on top
    // and its baseline on row ascK: ascK / k output pixels down.
    const int32_t k = effectiveSupersample(params);
    if (sizeFace(face, renderCharHeight(params, k)) != 0) return false;
    if (const double f = strikeFactor(face, params); f > 0) {
        // A face of colour strikes: the lines of its strike, scaled as its glyphs are.
        const FT_Size_Metrics& m = face->size->metrics;
        out.baseline = static_cast<double>(m.ascender) / 64.0 * f;
        out.ascender = out.baseline;
        out.descender = -static_cast<double>(m.descender) / 64.0 * f;
        out.lineGap = std::max(0.0, static_cast<double>(m.height) / 64.0 * f - out.ascender - out.descender);
        return true;
    }
    out.baseline = static_cast<double>(face->size->metrics.ascender >> 6) / k;
    const double perUnit = face->units_per_EM > 0 ? params.pixelSize / face->units_per_EM : 0.0;
    out.ascender = face->ascender * perUnit;
    out.descender = -face->descender * perUnit;
    out.lineGap = std::max(0.0, face->height * perUnit - out.ascender - out.descender);
    return true;
}

bool renderGlyphs(const std::vector<uint8_t>& fontData, const RenderParams& params,
                  const std::vector<uint32_t>& codepoints, GlyphMap& glyphs) {
    RenderStats ignored;
    return renderGlyphs(fontData, params, codepoints, glyphs, ignored);
}

}  // namespace glyphmint

namespace glyphmint {

struct RenderWorkers::Slot : WorkerFaces {
    using WorkerFaces::WorkerFaces;
    std::mutex mutex;  // held by the worker while it uses its faces
};

RenderWorkers::RenderWorkers(unsigned count, std::size_t faceBytes) : slots_(count), faceBytes_(faceBytes) {
    // Made up front: closeFaces reads the slots from other threads.
    for (auto& s : slots_) s = std::make_unique<Slot>(faceBytes_);
}
RenderWorkers::~RenderWorkers() = default;

RenderWorkers::Slot& RenderWorkers::slot(unsigned index) {
    return *slots_.at(index);
}

void RenderWorkers::closeFaces(const uint8_t* data) {
    for (auto& s : slots_) {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->close(data);
    }
}

bool renderGlyphsOn(TaskPool& pool, RenderWorkers& workers, const std::vector<uint8_t>& fontData,
                    const RenderParams& params, const std::vector<uint32_t>& codepoints, GlyphMap& glyphs,
                    RenderStats& stats, RunObserver* progress) {
    const std::size_t count = codepoints.size();
    if (progress != nullptr && count > 0) progress->glyphWork(GlyphWork{count, 0});
    // At least one task, so that the set-up is tried even for an empty list.
    const std::size_t chunks = params.mode == RenderMode::Pixel ? 1 : std::max<std::size_t>(1, (count + kChunkGlyphs - 1) / kChunkGlyphs);
    std::vector<GlyphMap> parts(chunks);
    std::vector<RenderStats> partStats(chunks);
    std::unique_ptr<bool[]> ok(new bool[chunks]());
    // The chunks of a large typeface go preferably to workers that have it open.
    const uintptr_t affinity = params.mode == RenderMode::Pixel || fontData.size() < kAffinityBytes
                                   ? 0
                                   : faceAffinity(fontData.data(), params.faceIndex, params.weight);
    {
        TaskGroup group(pool);
        // Each chunk makes its images for this thread's owner: the pool runs
        // it under the context it was queued in.
        for (std::size_t c = 0; c < chunks; ++c) {
            group.run([&, c] {
                if (params.mode == RenderMode::Pixel) {
                    ok[c] = renderStrike(fontData, params, codepoints, parts[c], partStats[c]);
                    if (progress != nullptr && count > 0) progress->glyphWork(GlyphWork{0, count});
                    return;
                }
                const int worker = pool.workerIndex();
                const std::size_t begin = c * kChunkGlyphs;
                const std::size_t n = std::min(kChunkGlyphs, count - std::min(count, begin));
                RenderWorkers::Slot& slot = workers.slot(static_cast<unsigned>(worker));
                const std::lock_guard<std::mutex> lock(slot.mutex);
                ok[c] = renderOutlineChunk(slot, fontData, params, codepoints.data() + std::min(count, begin), n,
                                           parts[c], partStats[c], pool.stopRequest());
                if (progress != nullptr && n > 0) progress->glyphWork(GlyphWork{0, n});
            }, affinity);
        }
        group.wait();
    }
    for (std::size_t c = 0; c < chunks; ++c) {
        if (!ok[c]) return false;
    }
    for (const RenderStats& st : partStats) addStats(stats, st);
    // Chunks in list order: a code point listed twice ends as its last rendering.
    // The glyphs move with their map nodes: images and nodes come from the image
    // slabs, which do not belong to the thread that made them.
    for (GlyphMap& part : parts) {
        while (!part.empty()) {
            auto node = part.extract(part.begin());
            auto found = glyphs.find(node.key());
            if (found != glyphs.end()) found->second = std::move(node.mapped());
            else glyphs.insert(std::move(node));
        }
    }
    return true;
}

}  // namespace glyphmint
