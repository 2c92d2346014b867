#include "input/typeface_pack.h"

#include <fstream>
#include <limits>
#include <stdexcept>

#include "base/byte_order.h"
#include "base/file_read.h"
#include "base/run_log.h"
#include "base/wide_path.h"

namespace glyphmint {

bool parseTypefacePack(const uint8_t* data, std::size_t size, TypefacePack& pack) {
    ByteReader in(data, size);

    char magic[4] = {};
    if (!in.readBytes(magic, 4) || magic[0] != 'O' || magic[1] != 'L' || magic[2] != 'G' || magic[3] != 'M') {
        logLine("[error] 数据包魔数不符（损坏或非 data 文件）");
        return false;
    }

    uint64_t version = 0;
    if (!in.readLe(4, version) || version != 1) {
        logLine("[error] 数据包版本不支持: %u", static_cast<unsigned>(version));
        return false;
    }

    uint64_t entryCount = 0;
    if (!in.readLe(4, entryCount)) {
        logLine("[error] 数据包版本不支持: %u", 1u);
        return false;
    }

    for (uint32_t i = 0; i < entryCount; ++i) {
        uint64_t nameLength = 0;
        if (!in.readLe(2, nameLength)) {
            logLine("[error] 数据包截断（条目 %u 名长）", i);
            return false;
        }
        std::string name(static_cast<std::size_t>(nameLength), '\0');
        if (!in.readBytes(name.data(), name.size())) {
            logLine("[error] 数据包截断（条目 %u 头）", i);
            return false;
        }
        uint64_t contentLength = 0;
        if (!in.readLe(8, contentLength)) {
            logLine("[error] 数据包截断（条目 %u 头）", i);
            return false;
        }

        // Checked before allocating: a damaged length never asks for more than the pack holds.
        const std::size_t remaining = in.remaining();
        if (remaining < contentLength) {
            logLine("[error] 数据包条目 %s 声明长度 %llu 超出剩余字节 %lld（已损坏）", name.c_str(),
                    static_cast<unsigned long long>(contentLength), static_cast<long long>(remaining));
            return false;
        }

        std::vector<uint8_t> content(static_cast<std::size_t>(contentLength));
        in.readBytes(content.data(), content.size());
        pack.insert_or_assign(std::move(name), std::move(content));
    }
    return true;
}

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
    // What a read error leaves out fails below as a truncated pack.
    std::vector<uint8_t> bytes;
    readRest(in, bytes);
    return parseTypefacePack(bytes.data(), bytes.size(), pack);
}

std::vector<uint8_t> encodeTypefacePack(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& entries) {
    if (entries.size() > std::numeric_limits<uint32_t>::max()) throw std::length_error("more pack entries than 2^32 - 1");
    for (const auto& entry : entries) {
        if (entry.first.size() > std::numeric_limits<uint16_t>::max()) {
            throw std::length_error("pack entry name longer than 65535 bytes");
        }
    }
    std::vector<uint8_t> out = {'O', 'L', 'G', 'M'};
    appendLe(out, 1, 4);
    appendLe(out, entries.size(), 4);
    for (const auto& [name, content] : entries) {
        appendLe(out, name.size(), 2);
        out.insert(out.end(), name.begin(), name.end());
        appendLe(out, content.size(), 8);
        out.insert(out.end(), content.begin(), content.end());
    }
    return out;
}

}  // namespace glyphmint
