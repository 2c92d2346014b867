#include "input/char_list.h"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "base/regular_file.h"
#include "base/run_log.h"
#include "base/utf.h"
#include "base/wide_path.h"

namespace glyphmint {
namespace {

// A view shorter than `len` compares unequal, so short lines need no length check first.
bool startsWith(std::string_view s, const char* prefix, size_t len) {
    return s.compare(0, len, prefix, len) == 0;
}

// Reports what a reader handed back: its warnings, or why it read nothing; the
// list, empty when there is none.
std::vector<uint32_t> reported(Result<CharList> read) {
    if (!read) {
        reportDiagnostic(read.diagnostic());
        return {};
    }
    for (const Diagnostic& d : read->warnings) reportDiagnostic(d);
    return std::move(read->chars);
}

}  // namespace

std::vector<uint32_t> parseCharList(const uint8_t* data, size_t size, CharListRule rule) {
    return reported(readCharList(data, size, rule));
}

Result<CharList> readCharList(const uint8_t* data, size_t size, CharListRule rule) {
    std::set<uint32_t> chars;
    size_t byteCount = 0;
    size_t invalidCount = 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    bool firstLine = true;
    for (size_t start = 0; start < text.size();) {
        // Lines end at a line feed; a last line without one still counts.
        const size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (firstLine) {
            firstLine = false;
            if (line.size() >= 3 && startsWith(line, "\xEF\xBB\xBF", 3)) {
                line.remove_prefix(3);
            } else if (line.size() >= 2 && (startsWith(line, "\xFF\xFE", 2) || startsWith(line, "\xFE\xFF", 2))) {
                return diagnosticOf(Code::CharsUtf16);
            }
        }
        if (startsWith(line, "//", 2)) continue;
        byteCount += line.size();
        invalidCount += decodeUtf8Lenient(line, [&chars](uint32_t cp) {
            if (cp >= 32) chars.insert(cp);
        });
    }

    size_t nonAscii = 0;
    for (auto it = chars.lower_bound(128); it != chars.end(); ++it) ++nonAscii;

    const bool asciiOnly = nonAscii == 0 && rule == CharListRule::Game;
    if (byteCount > 0 && (asciiOnly || byteCount < 20 * invalidCount))
        return diagnosticOf(Code::CharsNotUtf8, byteCount, invalidCount, nonAscii);
    CharList list;
    if (invalidCount > 0) list.warnings.push_back(diagnosticOf(Code::CharsInvalidSequences, invalidCount));
    list.chars.assign(chars.begin(), chars.end());
    if (rule == CharListRule::Game) list.chars = withGameAdditions(list.chars);
    return list;
}

std::vector<uint32_t> withGameAdditions(const std::vector<uint32_t>& chars) {
    std::set<uint32_t> all(chars.begin(), chars.end());
    for (uint32_t c = 0x20; c <= 0x7E; ++c) all.insert(c);
    all.insert(0x8230);
    return std::vector<uint32_t>(all.begin(), all.end());
}

std::vector<uint32_t> asciiChars() {
    std::vector<uint32_t> chars;
    for (uint32_t c = 0x20; c <= 0x7E; ++c) chars.push_back(c);
    return chars;
}

std::vector<uint32_t> loadCharsFile(const std::wstring& path) { return loadCharsFile(path, CharListRule::Game); }

std::vector<uint32_t> loadCharsFile(const std::wstring& path, CharListRule rule) {
    return reported(readCharsFile(path, rule));
}

Result<CharList> readCharsFile(const std::wstring& path, CharListRule rule) {
    const std::filesystem::path fsPath = toFsPath(path);
    // What is not a regular file (a FIFO, a device, a directory) and a list
    // longer than any the fonts could hold are refused before a byte is read.
    std::vector<uint8_t> bytes;
    FileRefusal refusal;
    if (!readRegularFile(fsPath, kMaxCharListBytes, bytes, refusal)) {
        if (refusal.kind == FileRefusal::Kind::kNotRegular)
            return diagnosticOf(Code::CharsNotRegular, fsPath.string(), refusal.fileKind);
        if (refusal.kind == FileRefusal::Kind::kTooLarge)
            return diagnosticOf(Code::CharsTooLarge, fsPath.string(), refusal.size, refusal.limit);
        // One that cannot be opened or read has no line of its own in the game's log.
        return refusalDiagnostic(fsPath, refusal);
    }
    return readCharList(bytes.data(), bytes.size(), rule);
}

}  // namespace glyphmint
