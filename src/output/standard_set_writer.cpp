// Standard BMFont sets: N.fnt (text, XML or binary) with its pages N_0.png ...
// for the set at scale 1, and N_exact.fnt with N_exact_0.png ... at the run's scale.
// One writer for the three forms; each form is its descriptor function.
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "base/run_log.h"
#include "output/bmfont.h"
#include "output/set_writer.h"

namespace glyphmint {
namespace {

// The descriptor is streamed: the lambda hands its sink to writeBmfontText, and writeText turns a
// refused piece or a failed finish into the returned Status. An std::invalid_argument passes
// through to startSet, which logs it.
Status writeTextDescriptor(StagedFiles& files, const std::string& fileName, const std::string& name,
                           const ComposedFont& font, const BmfontOptions& options) {
    return writeText(files, fileName,
                     [&](const TextSink& sink) { return writeBmfontText(name, font, options, sink); });
}

Status writeXmlDescriptor(StagedFiles& files, const std::string& fileName, const std::string& name,
                          const ComposedFont& font, const BmfontOptions& options) {
    return writeText(files, fileName, [&](const TextSink& sink) { return writeBmfontXml(name, font, options, sink); });
}

Status writeBinaryDescriptor(StagedFiles& files, const std::string& fileName, const std::string& name,
                             const ComposedFont& font, const BmfontOptions& options) {
    // Unlike the text and XML forms, the whole descriptor is built in memory first, so a value the
    // form cannot hold throws before a staged file is opened.
    const std::vector<uint8_t> descriptor = buildBmfontBinary(name, font, options);
    return files.write(fileName, descriptor.data(), descriptor.size());
}

// Nothing changes after construction and the methods are const, so one writer can serve several
// fonts at once; what belongs to a font stays in the caller's StagedFiles and PendingPages.
class StandardSetWriter final : public SetWriter {
public:
    // The sets of `output` in `format`, whose descriptors `write` writes.
    StandardSetWriter(const FontOutput& output, FontFormat format, StandardDescriptorWrite write)
        : output_(output), entry_(formatEntry(format)), write_(write) {
        // The format argument wins over the one in output, so that file names and page checks,
        // which read output_.format, agree with entry_.
        output_.format = format;
        // The descriptor and the page encoder both take their alpha from here, so the descriptor
        // describes the pixels actually written.
        options_.alpha = output.alpha;
    }

    FontFormat format() const override { return output_.format; }

    PagePlan pagePlan() const override {
        if (output_.onePage) {
            PagePlan plan = severalPagesPlan(kMaxPageWidth, kMaxPageRows, 1);
            plan.width = -1;  // the smallest page the packer finds
            return plan;
        }
        return severalPagesPlan(output_.pageWidth, output_.pageHeight, entry_.maxPages);
    }

    // The role is ignored: base and exact sets are written alike and differ only by the name and
    // font passed in.
    bool startSet(TaskPool& pool, StagedFiles& files, SetRole, const std::string& name, const ComposedFont& font,
                  PendingPages& pages) const override {
        if (!checkFontReady(name, font) || !checkPagesCarried(name, font, output_.format)) return false;
        // Forms read by engines that hold a character as one UTF-16 unit are
        // warned of the characters they cannot hold.
        const std::size_t beyondBmp = entry_.charsBeyondBmp ? 0 : bmfontCharsBeyondBmp(font);
        // Only a warning: with three such characters the count 3 is logged and the set is still
        // written.
        if (beyondBmp > 0) report(Code::CharsBeyondBmp, name.c_str(), beyondBmp, entry_.name);
        const std::string fileName = descriptorFileName(name, output_.format);
        Status written;
        // Only std::invalid_argument becomes a logged failure; other exceptions reach the caller.
        try {
            written = write_(files, fileName, name, font, options_);
        } catch (const std::invalid_argument& e) {
            report(Code::DescriptorBuildFailed, name.c_str(), e.what());
            return false;
        }
        if (!written) {
            report(Code::DescriptorWriteFailed, name.c_str());
            reportWriteFailedReason(name, fileName, written);
            return false;
        }
        // Pages start last, so a failed check or descriptor leaves none queued. The pool, files
        // and font are kept by pointer and must outlive finishPages, which also reports a page
        // file that could not be opened here.
        pages.start(pool, files, output_.format, name, font, options_.alpha);
        return true;
    }

    bool finishFont(StagedFiles&, const std::string&, const OutputSpec&, double, const ComposedFont&) const override {
        return true;
    }

private:
    FontOutput output_;
    // A reference, not a copy: the format's row must outlive the writer.
    const FormatEntry& entry_;
    StandardDescriptorWrite write_;
    BmfontOptions options_;
};

}  // namespace

std::unique_ptr<SetWriter> makeStandardSetWriter(const FontOutput& output, FontFormat format,
                                                 StandardDescriptorWrite write) {
    return std::make_unique<StandardSetWriter>(output, format, write);
}

// The atlas width is unused; page sizes come from output.
std::unique_ptr<SetWriter> makeTextSetWriter(const FontOutput& output, int32_t) {
    return makeStandardSetWriter(output, FontFormat::Text, writeTextDescriptor);
}

std::unique_ptr<SetWriter> makeXmlSetWriter(const FontOutput& output, int32_t) {
    return makeStandardSetWriter(output, FontFormat::Xml, writeXmlDescriptor);
}

std::unique_ptr<SetWriter> makeBinarySetWriter(const FontOutput& output, int32_t) {
    return makeStandardSetWriter(output, FontFormat::Binary, writeBinaryDescriptor);
}

}  // namespace glyphmint
