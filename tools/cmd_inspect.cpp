// glyphmint inspect: validate and summarise a typeface pack or a .gmnt file.
#include <cstdio>
#include <cstring>

#include "cli.h"
#include "input/typeface_pack.h"
#include "log_capture.h"

namespace glyphmint::cli {
namespace {

struct InspectOptions {
    std::string file;
};

InspectOptions g_inspect;

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

float leFloat(const std::vector<uint8_t>& b, size_t at) {
    const uint32_t bits = le32(b, at);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

int inspectGmnt(const std::vector<uint8_t>& bytes) {
    const std::string& path = g_inspect.file;
    if (bytes.size() < 48)
        throw Failure(path + ": .gmnt header cut short (" + std::to_string(bytes.size()) + " of 48 bytes)");
    double scale;
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | bytes[12 + i];
    std::memcpy(&scale, &bits, sizeof scale);
    const uint32_t glyphs = le32(bytes, 40), kernings = le32(bytes, 44);
    std::printf(
        "%s: binary font: scale %g, size %g, lineHeight %g, base %g, page %ux%u, %u glyphs, %u kernings\n",
        path.c_str(), scale, leFloat(bytes, 20), leFloat(bytes, 24), leFloat(bytes, 28), le32(bytes, 32),
        le32(bytes, 36), glyphs, kernings);
    const uint64_t expected = 48 + 32ull * glyphs + 12ull * kernings;
    if (bytes.size() != expected) {
        throw Failure(path + ": size " + std::to_string(bytes.size()) +
                      " differs from 48 + 32 G + 12 K = " + std::to_string(expected));
    }
    return kOk;
}

int inspectPack() {
    const std::string& path = g_inspect.file;
    TypefacePack pack;
    LogCapture log;
    if (!loadTypefacePack(widen(path, "FILE"), pack)) throw Failure(path + ": " + log.lastError());
    std::printf("%s: typeface pack, %zu entries\n", path.c_str(), pack.size());
    for (const auto& [name, content] : pack) std::printf("  %10zu  %s\n", content.size(), name.c_str());
    return kOk;
}

int runInspect() {
    const std::vector<uint8_t> bytes = readFile(g_inspect.file);
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), "OLGLYPH", 8) == 0) return inspectGmnt(bytes);
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "OLGM", 4) == 0) return inspectPack();
    throw Failure(g_inspect.file + ": neither a typeface pack (OLGM) nor a .gmnt file (OLGLYPH)");
}

}  // namespace

void addInspectCommand(CLI::App& app, Registry& registry) {
    CLI::App* inspect = app.add_subcommand("inspect", "Check and summarise a typeface pack or a .gmnt file");
    inspect->add_option("FILE", g_inspect.file, "file to inspect")->required();
    styleCommand(
        *inspect,
        "Check and summarise a file by its first bytes: a typeface pack (OLGM) or a .gmnt metrics file\n"
        "(OLGLYPH). Damage is reported as one line naming the file and what is wrong, status 1.",
        "glyphmint inspect fonts/victor10.gmnt");
    registry[inspect] = runInspect;
}

}  // namespace glyphmint::cli
