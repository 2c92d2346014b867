#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include <iconv.h>

namespace glyphmint {

/// The GB2312 hanzi (levels 1 and 2, rows B0-F7) in code order, decoded with the
/// C library's converter; at most `limit` of them. Empty when no converter exists.
inline std::vector<uint32_t> gb2312Hanzi(size_t limit = std::numeric_limits<size_t>::max()) {
    std::vector<uint32_t> out;
    iconv_t cd = iconv_open("UTF-32LE", "GB2312");
    if (cd == reinterpret_cast<iconv_t>(-1)) return out;
    for (int hi = 0xB0; hi <= 0xF7 && out.size() < limit; ++hi) {
        for (int lo = 0xA1; lo <= 0xFE && out.size() < limit; ++lo) {
            char in[2] = {static_cast<char>(hi), static_cast<char>(lo)};
            uint32_t cp = 0;
            char* ip = in;
            char* op = reinterpret_cast<char*>(&cp);
            size_t il = 2, ol = 4;
            if (iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && ol == 0) out.push_back(cp);
        }
    }
    iconv_close(cd);
    return out;
}

}  // namespace glyphmint
