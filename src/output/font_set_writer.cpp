#include "output/font_set_writer.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/run_log.h"
#include "base/staged_files.h"
#include "output/fnt_text.h"
#include "output/png_page.h"

namespace glyphmint {
namespace {

// Height limit of one atlas page in rows.
constexpr int32_t kPageHeightLimit = 8192;
// Used rows above this (the largest whole number below 80 % of the limit) draw a warning.
constexpr int32_t kPageUsageWarnRows = 6553;
// Largest allowed difference between two digits' exact advances, in pixels.
constexpr double kDigitTolerance = 1e-6;

bool isDigit(uint32_t c) { return c >= '0' && c <= '9'; }

}  // namespace

bool checkTabularDigits(const std::string& name, const ComposedFont& font) {
    int32_t previous = 0;
    double reference = 0.0;
    for (uint32_t c = '0'; c <= '9'; ++c) {
        const auto it = font.glyphs.find(c);
        if (it == font.glyphs.end()) {
            logLine("[error] %s: 等宽数字自检缺少字符 %c", name.c_str(), static_cast<char>(c));
            return false;
        }
        const Glyph& g = it->second;
        const int32_t advance = g.xoffset + g.xadvance;
        const double exact = g.exactAdvance;
        if (c == '0') {
            reference = exact;
        } else if (advance != previous || !std::isfinite(exact) || std::fabs(exact - reference) > kDigitTolerance) {
            logLine("[error] %s: 数字 %c 非等宽（整数 %d/%d，精确 %.6f/%.6f）", name.c_str(), static_cast<char>(c),
                    advance, previous, exact, reference);
            return false;
        }
        previous = advance;
    }
    for (const KerningPair& k : font.kernings) {
        if (isDigit(k.first) || isDigit(k.second)) {
            logLine("[error] %s: 整数 kerning 仍包含数字字偶 %u/%u=%d", name.c_str(), static_cast<unsigned>(k.first),
                    static_cast<unsigned>(k.second), k.amount);
            return false;
        }
    }
    for (const ExactKerningPair& k : font.exactKernings) {
        if (isDigit(k.first) || isDigit(k.second)) {
            logLine("[error] %s: 精确 kerning 仍包含数字字偶 %u/%u=%.6f", name.c_str(),
                    static_cast<unsigned>(k.first), static_cast<unsigned>(k.second), k.amount);
            return false;
        }
    }
    return true;
}

namespace {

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

}  // namespace

bool checkFontReady(const std::string& name, const ComposedFont& font) {
    if (font.pages.empty() || font.glyphs.empty()) {
        logLine("[error] %s: 产物为空（%zu 页 / %zu 字形）", name.c_str(), font.pages.size(), font.glyphs.size());
        return false;
    }
    if (!font.baselineAligned) {
        logLine("[error] %s: 基线对齐未执行（基准字形 H/舰 渲染失败）", name.c_str());
        return false;
    }
    return !font.tabularDigits || checkTabularDigits(name, font);
}

namespace {

// stagePack up to its descriptor; false (logged) on the first failure.
bool stageDescriptor(StagedFiles& files, const std::string& name, const ComposedFont& font) {
    if (font.pages.size() > 1) {
        logLine("[error] %s: 图集分了 %zu 页，而游戏 fnt 解析器只支持单页 —— 请缩减 chars.txt 或降低界面缩放",
                name.c_str(), font.pages.size());
        return false;
    }
    if (!checkFontReady(name, font)) return false;

    const int32_t used = usedRows(font.glyphs);
    if (used > kPageUsageWarnRows) {
        const int percent = static_cast<int>(static_cast<int64_t>(used) * 100 / kPageHeightLimit);
        logLine("[warning] %s: 图集纵向已用 %d/%d（%d%%），接近单页上限；继续扩充 chars.txt 或调高界面缩放将导致分页，"
                "届时本套会整体降级为原版位图字体",
                name.c_str(), used, kPageHeightLimit, percent);
    }

    FntInfo info;
    info.face = font.face;
    info.size = font.size;
    info.lineHeight = font.lineHeight;
    info.base = font.base;
    info.smooth = font.smooth;
    info.aa = font.aa;
    const std::string text = buildFntText(name, info, font.glyphs, font.pages, font.kernings);
    if (!files.write(name + ".fnt", text.data(), text.size())) {
        logLine("[error] %s: .fnt 写入失败", name.c_str());
        return false;
    }

    return true;
}

// How writing the pages of a set ended.
struct PagesOutcome {
    enum Kind { kWritten, kEncodeFailed, kWriteFailed } kind = kWritten;
    std::size_t page = 0;   // the page that failed
    std::string fileName;   // its file name
};

// What a page whose staged file could not be opened counts as: an encode
// failure when no encode could succeed on it, else a write failure.
PngPageEncoder::Result unopenedResult(const AtlasPage& page) {
    return PngPageEncoder::encodable(page) ? PngPageEncoder::Result::kSinkFailed
                                           : PngPageEncoder::Result::kEncodeFailed;
}

// How one page's encode into its staged file ended.
PagesOutcome::Kind pageOutcome(StagedFiles& files, StagedFiles::Stream& stream, PngPageEncoder::Result encoded) {
    if (encoded == PngPageEncoder::Result::kEncodeFailed) return PagesOutcome::kEncodeFailed;
    // finish() also fails for a part that did not reach the file.
    if (!files.finish(stream) || encoded != PngPageEncoder::Result::kEncoded) return PagesOutcome::kWriteFailed;
    return PagesOutcome::kWritten;
}

// Encodes every page in order straight into its staged file, stopping at the first failure.
PagesOutcome stagePages(StagedFiles& files, const std::string& name, const std::vector<AtlasPage>& pages) {
    PagesOutcome outcome;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        std::string fileName = name + "_" + std::to_string(i) + ".png";
        StagedFiles::Stream stream;
        PngPageEncoder::Result encoded = unopenedResult(pages[i]);
        if (files.begin(fileName, stream)) {
            PngPageEncoder encoder(pages[i], PageAlpha::Premultiplied,
                                   [&stream](const uint8_t* data, std::size_t size) { return stream.append(data, size); });
            encoded = encoder.run();
        }
        outcome.kind = pageOutcome(files, stream, encoded);
        if (outcome.kind != PagesOutcome::kWritten) {
            outcome.page = i;
            if (outcome.kind == PagesOutcome::kWriteFailed) outcome.fileName = std::move(fileName);
            return outcome;
        }
    }
    return outcome;
}

bool reportPages(const std::string& name, const PagesOutcome& outcome) {
    switch (outcome.kind) {
        case PagesOutcome::kEncodeFailed:
            logLine("[error] %s: PNG 编码失败 (page %zu)", name.c_str(), outcome.page);
            return false;
        case PagesOutcome::kWriteFailed:
            logLine("[error] %s: PNG 写入失败 (%s)", name.c_str(), outcome.fileName.c_str());
            return false;
        case PagesOutcome::kWritten:
            break;
    }
    return true;
}

}  // namespace

bool stagePack(StagedFiles& files, const std::string& name, const ComposedFont& font) {
    if (!stageDescriptor(files, name, font)) return false;
    return reportPages(name, stagePages(files, name, font.pages));
}

bool commitFontSet(StagedFiles& files, const std::string& name) {
    if (files.commit()) return true;
    logLine("[error] %s: 文件替换失败 (%s: %s)", name.c_str(), files.failedName().c_str(), files.failedReason().c_str());
    return false;
}

bool writePack(const std::filesystem::path& dir, const std::string& name, const ComposedFont& font) {
    StagedFiles files(dir);
    return stagePack(files, name, font) && commitFontSet(files, name);
}

// One page of a pending set: its staged file and the encode streaming into it.
struct PendingPage {
    const AtlasPage* atlas = nullptr;
    std::string fileName;
    StagedFiles::Stream stream;
    std::unique_ptr<PngPageEncoder> encoder;  // null when the file could not be opened
};

struct PendingPages::State {
    explicit State(TaskPool& pool) : group(pool) {}
    std::string name;
    StagedFiles* files = nullptr;
    std::vector<std::unique_ptr<PendingPage>> pages;
    TaskGroup group;  // last: its destructor waits before the rest goes
};

PendingPages::PendingPages() = default;
PendingPages::~PendingPages() = default;

bool startPack(TaskPool& pool, StagedFiles& files, const std::string& name, const ComposedFont& font,
               PendingPages& pages) {
    if (!stageDescriptor(files, name, font)) return false;
    pages.state_ = std::make_unique<PendingPages::State>(pool);
    PendingPages::State& state = *pages.state_;
    state.name = name;
    state.files = &files;
    // The bands of every page are deflated on the workers, each page's bytes
    // going into its staged file as they come; finishPack flushes and checks
    // the files, so a worker never waits for the device.
    for (std::size_t i = 0; i < font.pages.size(); ++i) {
        auto page = std::make_unique<PendingPage>();
        page->atlas = &font.pages[i];
        page->fileName = name + "_" + std::to_string(i) + ".png";
        const bool opened = files.begin(page->fileName, page->stream);
        StagedFiles::Stream& stream = page->stream;
        if (opened) {
            page->encoder = std::make_unique<PngPageEncoder>(
                font.pages[i], PageAlpha::Premultiplied,
                [&stream](const uint8_t* data, std::size_t size) { return stream.append(data, size); });
        }
        state.pages.push_back(std::move(page));
        if (!opened) break;  // the pages after a failed one are not written
    }
    for (const auto& page : state.pages)
        if (page->encoder) page->encoder->queue(state.group);
    return true;
}

bool finishPack(PendingPages& pages) {
    if (!pages.state_) return false;
    PendingPages::State& state = *pages.state_;
    state.group.wait();
    // The same order and the same first failure as stagePages.
    PagesOutcome outcome;
    for (std::size_t i = 0; i < state.pages.size(); ++i) {
        PendingPage& page = *state.pages[i];
        const PngPageEncoder::Result encoded =
            page.encoder ? page.encoder->result() : unopenedResult(*page.atlas);
        outcome.kind = pageOutcome(*state.files, page.stream, encoded);
        if (outcome.kind != PagesOutcome::kWritten) {
            outcome.page = i;
            if (outcome.kind == PagesOutcome::kWriteFailed) outcome.fileName = page.fileName;
            break;
        }
    }
    const bool ok = reportPages(state.name, outcome);
    pages.state_.reset();
    return ok;
}

}  // namespace glyphmint
