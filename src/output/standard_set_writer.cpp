// Standard BMFont sets: N.fnt (text, XML or binary) with its pages N_0.png ...
// for the set at scale 1, and N_exact.fnt with N_exact_0.png ... at the run's scale.
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "base/run_log.h"
#include "output/bmfont.h"
#include "output/set_writer.h"

namespace glyphmint {
namespace {

BmfontFormat bmfontFormat(FontFormat format) {
    switch (format) {
        case FontFormat::Xml: return BmfontFormat::Xml;
        case FontFormat::Binary: return BmfontFormat::Binary;
        default: return BmfontFormat::Text;
    }
}

class StandardSetWriter final : public SetWriter {
public:
    explicit StandardSetWriter(const FontOutput& output) : output_(output) {
        options_.format = bmfontFormat(output.format);
        options_.alpha = output.alpha;
    }

    FontFormat format() const override { return output_.format; }

    PagePlan pagePlan() const override {
        if (output_.onePage) {
            PagePlan plan = severalPagesPlan(kMaxPageWidth, kMaxPageRows, 1);
            plan.width = -1;  // the smallest page the packer finds
            return plan;
        }
        return severalPagesPlan(output_.pageWidth, output_.pageHeight, maxPagesOf(output_.format));
    }

    bool startSet(TaskPool& pool, StagedFiles& files, SetRole, const std::string& name, const ComposedFont& font,
                  PendingPages& pages) const override {
        if (!checkFontReady(name, font)) return false;
        // The text and XML forms are read by engines that hold a character as one
        // UTF-16 unit; the binary form's readers keep the 32-bit id.
        const std::size_t beyondBmp = options_.format == BmfontFormat::Binary ? 0 : bmfontCharsBeyondBmp(font);
        if (beyondBmp > 0) {
            report(Code::CharsBeyondBmp,
                    name.c_str(), beyondBmp, options_.format == BmfontFormat::Xml ? "xml" : "text");
        }
        bool written = false;
        try {
            if (options_.format == BmfontFormat::Binary) {
                const std::vector<uint8_t> descriptor = buildBmfontBinary(name, font, options_);
                written = files.write(descriptorFileName(name), descriptor.data(), descriptor.size());
            } else {
                written = writeText(files, descriptorFileName(name), [&](const TextSink& sink) {
                    return options_.format == BmfontFormat::Xml ? writeBmfontXml(name, font, options_, sink)
                                                                : writeBmfontText(name, font, options_, sink);
                });
            }
        } catch (const std::invalid_argument& e) {
            report(Code::DescriptorBuildFailed, name.c_str(), e.what());
            return false;
        }
        if (!written) {
            report(Code::DescriptorWriteFailed, name.c_str());
            report(Code::WriteFailedReason, name.c_str(), descriptorFileName(name).c_str(), files.failedReason().c_str());
            return false;
        }
        pages.start(pool, files, name, font, options_.alpha);
        return true;
    }

    bool finishFont(StagedFiles&, const std::string&, const OutputSpec&, double, const ComposedFont&) const override {
        return true;
    }

private:
    FontOutput output_;
    BmfontOptions options_;
};

}  // namespace

std::unique_ptr<SetWriter> makeStandardSetWriter(const FontOutput& output) {
    return std::make_unique<StandardSetWriter>(output);
}

}  // namespace glyphmint
