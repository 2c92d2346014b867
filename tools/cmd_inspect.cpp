// glyphmint inspect: validate and summarise a typeface pack or a .gmnt file.
#include <cstdio>
#include <cstring>
#include <optional>

#include "cli.h"
#include "input/typeface_pack.h"
#include "output/gmnt.h"
#include "log_capture.h"

namespace glyphmint::cli {
namespace {

struct InspectOptions {
    std::string file;
};

InspectOptions g_inspect;

int inspectGmnt(const std::vector<uint8_t>& bytes) {
    const std::string& path = g_inspect.file;
    std::string error;
    const std::optional<GmntFile> file = readGmnt(bytes.data(), bytes.size(), error);
    if (!file) throw Failure(path + ": " + error);
    std::printf("%s: binary font: scale %g, size %g, lineHeight %g, base %g, page %dx%d, %zu glyphs, %zu kernings\n",
                path.c_str(), file->screenScale, file->nominalSize, file->lineHeight, file->base, file->pageWidth,
                file->pageHeight, file->glyphs.size(), file->kernings.size());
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
