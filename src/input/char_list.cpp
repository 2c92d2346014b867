#include "input/char_list.h"

#include <cstddef>
#include <fstream>
#include <set>
#include <string>

#include "base/run_log.h"
#include "base/wide_path.h"

namespace glyphmint {
namespace {

/// Decodes one line of UTF-8 into `out` (code points 32 and above) and returns the
/// number of invalid sequences met. A bad sequence costs one byte and one count.
size_t decodeLine(const std::string& line, std::set<uint32_t>& out) {
    size_t invalid = 0;
    const size_t n = line.size();
    size_t i = 0;
    while (i < n) {
        const auto lead = static_cast<unsigned char>(line[i]);
        uint32_t cp = 0;
        size_t more = 0;
        if (lead < 0x80) {
            cp = lead;
        } else if (lead >= 0xC0 && lead <= 0xDF) {
            cp = lead & 0x1Fu;
            more = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            cp = lead & 0x0Fu;
            more = 2;
        } else if (lead >= 0xF0 && lead <= 0xF7) {
            cp = lead & 0x07u;
            more = 3;
        } else {
            // A lone continuation byte, or 0xF8..0xFF.
            ++invalid;
            ++i;
            continue;
        }
        bool ok = i + more < n;
        for (size_t k = 1; ok && k <= more; ++k) {
            const auto c = static_cast<unsigned char>(line[i + k]);
            if ((c & 0xC0u) != 0x80u) {
                ok = false;
            } else {
                cp = (cp << 6) | (c & 0x3Fu);
            }
        }
        if (!ok) {
            ++invalid;
            ++i;
            continue;
        }
        if (cp >= 32) out.insert(cp);
        i += more + 1;
    }
    return invalid;
}

bool startsWith(const std::string& s, const char* prefix, size_t len) {
    return s.compare(0, len, prefix, len) == 0;
}

}  // namespace

std::vector<uint32_t> loadCharsFile(const std::wstring& path) {
    std::set<uint32_t> chars;
    size_t byteCount = 0;
    size_t invalidCount = 0;
    {
        std::ifstream in(toFsPath(path), std::ios::binary);
        if (!in) return {};

        bool firstLine = true;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (firstLine) {
                firstLine = false;
                if (line.size() >= 3 && startsWith(line, "\xEF\xBB\xBF", 3)) {
                    line.erase(0, 3);
                } else if (line.size() >= 2 &&
                           (startsWith(line, "\xFF\xFE", 2) || startsWith(line, "\xFE\xFF", 2))) {
                    logLine("[error] chars.txt 是 UTF-16 编码（检测到 BOM），请另存为 UTF-8");
                    return {};
                }
            }
            if (startsWith(line, "//", 2)) continue;
            byteCount += line.size();
            invalidCount += decodeLine(line, chars);
        }
        // A read error (a directory, a failing device) is no list at all: fail like
        // a file that cannot be opened instead of passing as an empty list.
        if (in.bad()) return {};
    }

    size_t nonAscii = 0;
    for (auto it = chars.lower_bound(128); it != chars.end(); ++it) ++nonAscii;

    if (byteCount > 0 && (nonAscii == 0 || byteCount < 20 * invalidCount)) {
        logLine(
            "[error] chars.txt 不是有效的 UTF-8（%zu 字节、%zu 个非法序列、%zu 个非 ASCII 字符）—— 请以 "
            "UTF-8 编码另存",
            byteCount, invalidCount, nonAscii);
        return {};
    }
    if (invalidCount > 0) {
        logLine("[warning] chars.txt 含 %zu 个非法 UTF-8 序列（已跳过）", invalidCount);
    }

    for (uint32_t c = 0x20; c <= 0x7E; ++c) chars.insert(c);
    chars.insert(0x8230);

    return std::vector<uint32_t>(chars.begin(), chars.end());
}

}  // namespace glyphmint
