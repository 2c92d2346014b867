#include "input/typeface_pack.h"

#include <cstddef>
#include <fstream>
#include <utility>

#include "base/run_log.h"
#include "base/wide_path.h"

namespace glyphmint {
namespace {

/// Reads a little-endian unsigned integer of `size` bytes into `value`. Bytes that
/// a short read leaves out stay 0; returns whether all of them were read.
bool readLe(std::ifstream& in, size_t size, uint64_t& value) {
    unsigned char bytes[8] = {};
    in.read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(size));
    const auto got = static_cast<size_t>(in.gcount());
    value = 0;
    for (size_t k = size; k-- > 0;) value = (value << 8) | bytes[k];
    return got == size;
}

/// Reads exactly `size` bytes into `dst`.
bool readExact(std::ifstream& in, char* dst, size_t size) {
    if (size == 0) return true;
    in.read(dst, static_cast<std::streamsize>(size));
    return static_cast<size_t>(in.gcount()) == size;
}

}  // namespace

bool loadTypefacePack(const std::wstring& path, TypefacePack& pack) {
    const std::string narrow = wideToUtf8(path);
    std::ifstream in(toFsPath(path), std::ios::binary);
    if (!in) {
        logLine("[error] 无法打开数据包: %s", narrow.c_str());
        return false;
    }

    in.seekg(0, std::ios::end);
    const auto fileLength = static_cast<int64_t>(in.tellg());
    in.seekg(0, std::ios::beg);
    if (fileLength < 0) {
        logLine("[error] 无法确定数据包长度");
        return false;
    }

    char magic[4] = {};
    if (!readExact(in, magic, 4) || magic[0] != 'O' || magic[1] != 'L' || magic[2] != 'G' ||
        magic[3] != 'M') {
        logLine("[error] 数据包魔数不符（损坏或非 data 文件）");
        return false;
    }

    uint64_t version = 0;
    if (!readLe(in, 4, version) || version != 1) {
        logLine("[error] 数据包版本不支持: %u", static_cast<unsigned>(version));
        return false;
    }

    uint64_t entryCount = 0;
    if (!readLe(in, 4, entryCount)) {
        logLine("[error] 数据包版本不支持: %u", 1u);
        return false;
    }

    for (uint32_t i = 0; i < entryCount; ++i) {
        uint64_t nameLength = 0;
        if (!readLe(in, 2, nameLength)) {
            logLine("[error] 数据包截断（条目 %u 名长）", i);
            return false;
        }
        std::string name(static_cast<size_t>(nameLength), '\0');
        if (!readExact(in, name.data(), name.size())) {
            logLine("[error] 数据包截断（条目 %u 头）", i);
            return false;
        }
        uint64_t contentLength = 0;
        if (!readLe(in, 8, contentLength)) {
            logLine("[error] 数据包截断（条目 %u 头）", i);
            return false;
        }

        // Checked before allocating: a damaged length never asks for more than the file holds.
        const int64_t remaining = fileLength - static_cast<int64_t>(in.tellg());
        if (remaining < 0 || static_cast<uint64_t>(remaining) < contentLength) {
            logLine("[error] 数据包条目 %s 声明长度 %llu 超出剩余字节 %lld（已损坏）", name.c_str(),
                    static_cast<unsigned long long>(contentLength), static_cast<long long>(remaining));
            return false;
        }

        std::vector<uint8_t> content(static_cast<size_t>(contentLength));
        if (!readExact(in, reinterpret_cast<char*>(content.data()), content.size())) {
            logLine("[error] 数据包截断（条目 %s 内容）", name.c_str());
            return false;
        }
        pack.insert_or_assign(std::move(name), std::move(content));
    }
    return true;
}

}  // namespace glyphmint
