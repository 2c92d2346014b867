#include "output/set_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/content_hash.h"
#include "base/run_log.h"
#include "base/staged_files.h"
#include "output/fnt_text.h"
#include "output/font_format.h"
#include "output/png_page.h"

namespace glyphmint {
namespace {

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
            report(Code::TabularDigitMissing, name.c_str(), static_cast<char>(c));
            return false;
        }
        const Glyph& g = it->second;
        const int32_t advance = g.xoffset + g.xadvance;
        const double exact = g.exactAdvance;
        if (c == '0') {
            reference = exact;
        } else if (advance != previous || !std::isfinite(exact) || std::fabs(exact - reference) > kDigitTolerance) {
            report(Code::DigitNotTabular, name.c_str(), static_cast<char>(c),
                    advance, previous, exact, reference);
            return false;
        }
        previous = advance;
    }
    for (const KerningPair& k : font.kernings) {
        if (isDigit(k.first) || isDigit(k.second)) {
            report(Code::IntegerKerningHasDigit, name.c_str(), static_cast<unsigned>(k.first),
                    static_cast<unsigned>(k.second), k.amount);
            return false;
        }
    }
    for (const ExactKerningPair& k : font.exactKernings) {
        if (isDigit(k.first) || isDigit(k.second)) {
            report(Code::ExactKerningHasDigit, name.c_str(),
                    static_cast<unsigned>(k.first), static_cast<unsigned>(k.second), k.amount);
            return false;
        }
    }
    return true;
}

bool checkFontReady(const std::string& name, const ComposedFont& font) {
    if (font.pages.empty() || font.glyphs.empty()) {
        report(Code::SetEmpty, name.c_str(), font.pages.size(), font.glyphs.size());
        return false;
    }
    if (!font.baselineAligned) {
        report(Code::BaselineNotAligned, name.c_str());
        return false;
    }
    return !font.tabularDigits || checkTabularDigits(name, font);
}

bool checkPagesCarried(const std::string& name, const ComposedFont& font, FontFormat format) {
    const FormatEntry& entry = formatEntry(format);
    for (std::size_t i = 0; i < font.pages.size(); ++i) {
        // A page of layers holds one-channel glyph sets.
        const Channels channels = font.pages[i].layers > 1 ? Channels::Grey : font.pages[i].channels;
        if (carriesChannels(entry, channels)) continue;
        const std::string reason = "page " + std::to_string(i) + " has " + std::to_string(channelCount(channels)) +
                                   " channels, which " + entry.title + " sets cannot carry";
        report(Code::DescriptorBuildFailed, name.c_str(), reason.c_str());
        return false;
    }
    return true;
}

bool pageSizeSupported(const FontOutput& output) {
    if (!formatEntry(output.format).pageOptions || output.onePage) return true;
    return output.pageWidth >= kMinPageSide && output.pageWidth <= kMaxPageWidth &&
           output.pageHeight >= kMinPageSide && output.pageHeight <= kMaxPageRows;
}

std::string exactSetName(const std::string& font) { return font + "_exact"; }

std::string scaledSetName(const std::string& font, double scale, std::size_t scaleCount) {
    if (scaleCount <= 1 || scale == 1.0) return font;
    char digits[32];
    const auto written = std::to_chars(digits, digits + sizeof digits, scale);
    return font + "_" + std::string(digits, written.ptr) + "x";
}

std::string pageFileName(const std::string& set, std::size_t index, std::size_t pageCount, FontFormat format) {
    std::size_t digits = 1;
    for (std::size_t last = pageCount > 0 ? pageCount - 1 : 0; last >= 10; last /= 10) ++digits;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "_%0*zu", static_cast<int>(digits), index);
    return set + buffer + formatEntry(format).pageEnding;
}

std::string descriptorFileName(const std::string& set, FontFormat format) {
    return set + formatEntry(format).descriptorEnding;
}

std::string metricsFileName(const std::string& font, FontFormat format) {
    const char* ending = formatEntry(format).metricsEnding;
    return *ending == '\0' ? std::string() : font + ending;
}

std::vector<std::string> setFiles(const std::string& font, FontFormat format, SetRole role, std::size_t pages) {
    if (formatEntry(format).maxPages == 1) pages = 1;
    const std::string set = role == SetRole::Base ? font : exactSetName(font);
    std::vector<std::string> files{descriptorFileName(set, format)};
    for (std::size_t i = 0; i < pages; ++i) files.push_back(pageFileName(set, i, pages, format));
    // The exact metrics describe the exact set: they go and stay with it.
    if (role == SetRole::Exact) {
        if (std::string metrics = metricsFileName(font, format); !metrics.empty()) files.push_back(std::move(metrics));
    }
    return files;
}

std::vector<std::string> fontSetFiles(const std::string& font, FontFormat format, std::size_t basePages,
                                      std::size_t exactPages) {
    std::vector<std::string> files = setFiles(font, format, SetRole::Base, basePages);
    for (std::string& file : setFiles(font, format, SetRole::Exact, exactPages)) files.push_back(std::move(file));
    return files;
}

bool isFontSetFile(const std::string& file, const std::string& font, FontFormat format) {
    // The files that do not depend on the page count (all of a one-page format's).
    for (const std::string& fixed : fontSetFiles(font, format, 0, 0)) {
        if (file == fixed) return true;
    }
    if (formatEntry(format).maxPages == 1) return false;
    // A page: "<set>_<index>.png" with the index as wide as the set's page count makes it.
    const std::string suffix = formatEntry(format).pageEnding;
    for (const std::string& set : {font, exactSetName(font)}) {
        const std::string prefix = set + "_";
        if (file.size() <= prefix.size() + suffix.size() || file.compare(0, prefix.size(), prefix) != 0 ||
            file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        const std::string digits = file.substr(prefix.size(), file.size() - prefix.size() - suffix.size());
        if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::size_t index = std::stoul(digits);
        std::size_t smallestOfWidth = 1;  // the fewest pages whose last index has digits.size() digits
        for (std::size_t i = 1; i < digits.size(); ++i) smallestOfWidth *= 10;
        const std::size_t pageCount = std::max(index + 1, digits.size() == 1 ? 1 : smallestOfWidth + 1);
        if (pageFileName(set, index, pageCount, format) == file) return true;
    }
    return false;
}

namespace {

// Pages of one set whose files are open and whose bands are queued at a time:
// a set of many small pages keeps no more descriptors open than this.
constexpr std::size_t kPagesInFlight = 8;

// One page of a pending set: its staged file and the encode streaming into it.
struct PendingPage {
    explicit PendingPage(TaskPool& pool) : group(pool) {}
    std::string fileName;
    StagedFiles::Stream stream;
    std::unique_ptr<PngPageEncoder> encoder;  // null when the file could not be opened
    PngPageEncoder::Result unopened = PngPageEncoder::Result::kSinkFailed;
    Status unopenedWhy;  // why the file could not be opened
    TaskGroup group;  // last: its destructor waits before the rest goes
};

// The two lines of a page file of `set` that was not written.
void reportPageWriteFailed(const std::string& set, const std::string& fileName, const Status& written) {
    report(Code::PngWriteFailed, set.c_str(), fileName.c_str());
    reportWriteFailedReason(set, fileName, written);
}

}  // namespace

struct PendingPages::State {
    TaskPool* pool = nullptr;
    std::string setName;
    FontFormat format = FontFormat::Game;
    StagedFiles* files = nullptr;
    const ComposedFont* font = nullptr;
    PageAlpha alpha = PageAlpha::Premultiplied;
    std::vector<std::unique_ptr<PendingPage>> pages;  // those started so far, in order
    bool stopped = false;                             // a page's file could not be opened
    std::vector<std::filesystem::path> copySources;   // when not empty: the pages' bytes, one file each
    ComposedFont* releasable = nullptr;               // the font, once its pages' rows may go when read

    // Opens the next page's staged file and queues its bands; false when every
    // page is started or an earlier one could not be opened.
    bool startNext() {
        if (stopped || pages.size() == font->pages.size()) return false;
        const std::size_t i = pages.size();
        const AtlasPage& atlas = font->pages[i];
        auto page = std::make_unique<PendingPage>(*pool);
        page->fileName = pageFileName(setName, i, font->pages.size(), format);
        Status begun = files->begin(page->fileName, page->stream);
        if (begun) {
            StagedFiles::Stream& stream = page->stream;
            page->encoder = std::make_unique<PngPageEncoder>(
                atlas, alpha, [&stream](const uint8_t* data, std::size_t size) { return stream.append(data, size); },
                font->channels == ChannelLayout::Alpha ? PageForm::Grey : formatEntry(format).pageForm);
            if (releasable != nullptr) page->encoder->releaseRowsOnceRead(releasable->pages[i]);
            page->encoder->queue(page->group);
        } else {
            // Counted as an encode failure when no encode could succeed on the
            // page, else as a write failure; the pages after it are not written.
            if (!PngPageEncoder::encodable(atlas)) page->unopened = PngPageEncoder::Result::kEncodeFailed;
            page->unopenedWhy = std::move(begun);
            stopped = true;
        }
        pages.push_back(std::move(page));
        return true;
    }
};

PendingPages::PendingPages() = default;
PendingPages::~PendingPages() = default;

void PendingPages::start(TaskPool& pool, StagedFiles& files, FontFormat format, const std::string& setName,
                         const ComposedFont& font, PageAlpha alpha) {
    state_ = std::make_unique<State>();
    State& state = *state_;
    state.pool = &pool;
    state.setName = setName;
    state.format = format;
    state.files = &files;
    state.font = &font;
    state.alpha = alpha;
    state.copySources = std::move(copySources_);
    copySources_.clear();
    if (!state.copySources.empty()) return;
    // The bands of the first pages are deflated on the workers, each page's
    // bytes going into its staged file as they come; finishPages flushes and
    // checks the files, so a worker never waits for the device.
    for (std::size_t i = 0; i < kPagesInFlight && state.startNext(); ++i) {
    }
}

void PendingPages::releasePixelsOnceRead(ComposedFont& font) {
    if (!state_ || state_->font != &font) return;
    State& state = *state_;
    state.releasable = &font;
    for (std::size_t i = 0; i < state.pages.size(); ++i) {
        if (state.pages[i] && state.pages[i]->encoder) state.pages[i]->encoder->releaseRowsOnceRead(font.pages[i]);
    }
}

bool finishPages(PendingPages& pages) {
    if (!pages.state_) return false;
    PendingPages::State& state = *pages.state_;
    if (!state.copySources.empty()) {
        const std::size_t pageCount = state.font->pages.size();
        bool copied = true;
        for (std::size_t i = 0; i < pageCount && copied; ++i) {
            FileStamp stamp;
            std::vector<uint8_t> bytes;
            const std::string fileName = pageFileName(state.setName, i, pageCount, state.format);
            if (state.copySources.size() != pageCount || !stampFile(state.copySources[i], stamp, &bytes)) {
                report(Code::PngEncodeFailed, state.setName.c_str(), i);
                copied = false;
            } else if (const Status written = state.files->write(fileName, bytes.data(), bytes.size());
                       !written) {
                reportPageWriteFailed(state.setName, fileName, written);
                copied = false;
            }
        }
        pages.state_.reset();
        return copied;
    }
    bool ok = true;
    for (std::size_t i = 0; i < state.pages.size(); ++i) {
        PendingPage& page = *state.pages[i];
        page.group.wait();
        const PngPageEncoder::Result encoded = page.encoder ? page.encoder->result() : page.unopened;
        if (encoded == PngPageEncoder::Result::kEncodeFailed) {
            report(Code::PngEncodeFailed, state.setName.c_str(), i);
            ok = false;
            break;
        }
        // finish() also fails for a part that did not reach the file.
        const Status finished = page.encoder ? state.files->finish(page.stream) : page.unopenedWhy;
        if (!finished || encoded != PngPageEncoder::Result::kEncoded) {
            reportPageWriteFailed(state.setName, page.fileName, finished);
            ok = false;
            break;
        }
        state.pages[i].reset();
        state.startNext();
    }
    pages.state_.reset();
    return ok;
}

std::unique_ptr<SetWriter> makeSetWriter(const FontOutput& output, int32_t atlasWidth) {
    return formatEntry(output.format).makeWriter(output, atlasWidth);
}

Status writeText(StagedFiles& files, const std::string& fileName,
                 const std::function<bool(const TextSink&)>& write) {
    StagedFiles::Stream stream;
    if (Status begun = files.begin(fileName, stream); !begun) return begun;
    const bool written = write([&stream](const char* data, std::size_t size) { return stream.append(data, size); });
    // A refused piece fails the stream; finishing it says why.
    Status finished = files.finish(stream);
    if (finished && !written)
        return diagnosticOf(Code::SetFileWriteFailed,
                            (files.stagedPath(fileName).parent_path() / fileName).string(),
                            std::string(std::strerror(EIO)), fileName);
    return finished;
}

void reportWriteFailedReason(const std::string& set, const std::string& fileName, const Status& written) {
    // A file that reached the disk while its bytes were refused before it has no reason of the system's.
    const std::string reason = written ? std::string() : textParam(written.diagnostic(), 1);
    report(Code::WriteFailedReason, set.c_str(), fileName.c_str(), reason.c_str());
}

bool commitFontSet(StagedFiles& files, const std::string& name) {
    const Status committed = files.commit();
    if (committed) return true;
    report(Code::RenameFailed, name.c_str(), textParam(committed.diagnostic(), 2).c_str(),
           textParam(committed.diagnostic(), 1).c_str());
    return false;
}

bool writeOneSet(const SetWriter& writer, const std::filesystem::path& dir, SetRole role, const std::string& setName,
                 const ComposedFont& font) {
    TaskPool pool(1);
    StagedFiles files(dir, setFileEndings());
    PendingPages pages;
    if (!writer.startSet(pool, files, role, setName, font, pages)) return false;
    return finishPages(pages) && commitFontSet(files, setName);
}

}  // namespace glyphmint
