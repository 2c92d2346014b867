#include "output/standard_set_writer.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "base/run_log.h"
#include "output/font_set_writer.h"
#include "output/png_page.h"

namespace glyphmint {

bool stageStandardSet(StagedFiles& files, const std::string& name, const ComposedFont& font,
                      const BmfontOptions& options) {
    if (!checkFontReady(name, font)) return false;

    std::vector<uint8_t> descriptor;
    try {
        if (options.format == BmfontFormat::Binary) {
            descriptor = buildBmfontBinary(name, font, options);
        } else {
            const std::string text = options.format == BmfontFormat::Xml ? buildBmfontXml(name, font, options)
                                                                         : buildBmfontText(name, font, options);
            descriptor.assign(text.begin(), text.end());
        }
    } catch (const std::invalid_argument& e) {
        logLine("[error] %s: .fnt 生成失败: %s", name.c_str(), e.what());
        return false;
    }
    if (!files.write(name + ".fnt", descriptor.data(), descriptor.size())) {
        logLine("[error] %s: .fnt 写入失败", name.c_str());
        return false;
    }

    for (std::size_t i = 0; i < font.pages.size(); ++i) {
        // Straight into the staged file, a band at a time.
        const std::string fileName = bmfontPageFileName(name, i, font.pages.size());
        StagedFiles::Stream stream;
        PngPageEncoder::Result encoded = PngPageEncoder::encodable(font.pages[i])
                                             ? PngPageEncoder::Result::kSinkFailed
                                             : PngPageEncoder::Result::kEncodeFailed;
        if (files.begin(fileName, stream)) {
            PngPageEncoder encoder(font.pages[i], options.alpha,
                                   [&stream](const uint8_t* data, std::size_t size) { return stream.append(data, size); });
            encoded = encoder.run();
        }
        if (encoded == PngPageEncoder::Result::kEncodeFailed) {
            logLine("[error] %s: PNG 编码失败 (page %zu)", name.c_str(), i);
            return false;
        }
        if (!files.finish(stream) || encoded != PngPageEncoder::Result::kEncoded) {
            logLine("[error] %s: PNG 写入失败 (%s)", name.c_str(), fileName.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace glyphmint
