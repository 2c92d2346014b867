/*
 * Builds a typeface pack in memory and puts it on disk. writeTypefacePack checks the entry count
 * and name lengths against their fields, reads each source whole, has encodeTypefacePack lay out
 * the bytes, then writes them to a temporary and renames that over the target. The first failure
 * ends the work with a message in `error`; the target changes only by the rename.
 */
#include "pack_writer.h"

#include <fstream>
#include <iterator>
#include <limits>

#include "output/font_set_writer.h"

namespace glyphmint {
namespace {

// Lowest byte first whatever the host's byte order: 258 in 2 bytes gives 02 01. Higher bits are
// dropped, so the value must fit.
void putLe(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

std::vector<uint8_t> encodeTypefacePack(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& entries) {
    // Magic, version and entry count take 4 bytes each. An entry named "ab" with 3 bytes of
    // content then adds 2 + 2 + 8 + 3 = 15 bytes.
    std::vector<uint8_t> out = {'O', 'L', 'G', 'M'};
    putLe(out, 1, 4);
    putLe(out, entries.size(), 4);
    for (const auto& [name, content] : entries) {
        putLe(out, name.size(), 2);
        out.insert(out.end(), name.begin(), name.end());
        putLe(out, content.size(), 8);
        out.insert(out.end(), content.begin(), content.end());
    }
    return out;
}

bool writeTypefacePack(const std::filesystem::path& out, const std::vector<PackSource>& sources, std::string& error) {
    if (sources.size() > std::numeric_limits<uint32_t>::max()) {
        error = "too many entries";
        return false;
    }
    std::vector<std::pair<std::string, std::vector<uint8_t>>> entries;
    for (const PackSource& source : sources) {
        if (source.name.size() > std::numeric_limits<uint16_t>::max()) {
            error = "entry name longer than 65535 bytes: " + source.name.substr(0, 40) + "...";
            return false;
        }
        std::ifstream in(source.file, std::ios::binary);
        if (!in) {
            error = "cannot read " + source.file.string();
            return false;
        }
        std::vector<uint8_t> content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) {
            error = "cannot read " + source.file.string();
            return false;
        }
        entries.emplace_back(source.name, std::move(content));
    }
    const std::vector<uint8_t> bytes = encodeTypefacePack(entries);
    // A neighbour of the target, so that the rename stays within one directory.
    std::filesystem::path temp = out;
    temp += ".partial";
    if (!writeBinary(temp, bytes.data(), bytes.size())) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        error = "cannot write " + out.string();
        return false;
    }
    std::error_code ec;
    std::filesystem::rename(temp, out, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        error = "cannot replace " + out.string();
        return false;
    }
    return true;
}

}  // namespace glyphmint
