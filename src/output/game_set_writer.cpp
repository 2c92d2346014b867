// The game's files of one output font: N.fnt and N_0.png (the set at scale 1),
// N_exact_0.png with the proxy descriptor N_exact.fnt (metrics in 1/64 pixel)
// and N.gmnt (the exact metrics unrounded).
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/run_log.h"
#include "output/fnt_text.h"
#include "output/gmnt.h"
#include "output/set_writer.h"

namespace glyphmint {
namespace {

// Used rows above this (the largest whole number below 80 % of the page's rows) draw a warning.
constexpr int32_t kPageUsageWarnRows = 6553;

// Rows in use on the page: the lowest glyph box bottom (0 without glyphs).
int32_t usedRows(const GlyphMap& glyphs) {
    int32_t used = 0;
    for (const auto& entry : glyphs) {
        const Glyph& g = entry.second;
        const int32_t bottom = g.y + boxHeight(g);
        if (bottom > used) used = bottom;
    }
    return used;
}

class GameSetWriter final : public SetWriter {
public:
    explicit GameSetWriter(int32_t atlasWidth) : atlasWidth_(atlasWidth) {}

    static constexpr FontFormat kFormat = FontFormat::Game;

    FontFormat format() const override { return kFormat; }

    PagePlan pagePlan() const override { return gamePagePlan(atlasWidth_); }

    // The ordinary descriptor of either set (the exact set's is replaced by
    // its proxy in finishFont), then the page.
    bool startSet(TaskPool& pool, StagedFiles& files, SetRole, const std::string& name, const ComposedFont& font,
                  PendingPages& pages) const override {
        if (font.pages.size() > 1) {
            report(Code::GameSetMultiplePages,
                    name.c_str(), font.pages.size());
            return false;
        }
        if (!checkFontReady(name, font) || !checkPagesCarried(name, font, kFormat)) return false;

        const int32_t used = usedRows(font.glyphs);
        if (used > kPageUsageWarnRows) {
            const int percent = static_cast<int>(static_cast<int64_t>(used) * 100 / kMaxPageRows);
            report(Code::GameRowsNearLimit,
                    name.c_str(), used, kMaxPageRows, percent);
        }

        FntInfo info;
        info.face = font.face;
        info.size = font.size;
        info.lineHeight = font.lineHeight;
        info.base = font.base;
        info.smooth = font.smooth;
        info.aa = font.aa;
        const std::string fileName = descriptorFileName(name, kFormat);
        const Status written = writeText(files, fileName, [&](const TextSink& sink) {
            return writeFntText(name, info, font.glyphs, font.pages, font.kernings, sink);
        });
        if (!written) {
            report(Code::DescriptorWriteFailed, name.c_str());
            reportWriteFailedReason(name, fileName, written);
            return false;
        }
        pages.start(pool, files, kFormat, name, font, PageAlpha::Premultiplied);
        return true;
    }

    bool finishFont(StagedFiles& files, const std::string& font, const OutputSpec& spec, double scale,
                    const ComposedFont& exact) const override {
        const std::string exactName = exactSetName(font);
        try {
            if (!writeText(files, descriptorFileName(exactName, kFormat), [&](const TextSink& sink) {
                    return writeProxyFntText(exactName, exact, formatEntry(kFormat).exactMetricScale, sink);
                }))
                return false;
        } catch (const std::exception& e) {
            report(Code::ProxyWriteFailed, exactName.c_str(), e.what());
            return false;
        }
        try {
            const float nominalSize = static_cast<float>(std::abs(static_cast<double>(spec.size)));
            const MappedBytes bytes = buildGmnt(scale, nominalSize, exact);
            if (!files.write(metricsFileName(font, kFormat), bytes.data(), bytes.size())) return false;
        } catch (const std::exception& e) {
            report(Code::GmntWriteFailed, font.c_str(), e.what());
            return false;
        }
        return true;
    }

private:
    int32_t atlasWidth_;
};

}  // namespace

std::unique_ptr<SetWriter> makeGameSetWriter(const FontOutput&, int32_t atlasWidth) {
    return std::make_unique<GameSetWriter>(atlasWidth);
}

}  // namespace glyphmint
