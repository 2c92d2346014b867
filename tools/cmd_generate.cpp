// glyphmint generate: one generation run of the library, with the inputs checked first.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "base/run_log.h"
#include "cli.h"
#include "generate/driver.h"
#include "generate/run_log_start.h"

namespace glyphmint::cli {
namespace {

struct GenerateOptions {
    std::string pack;
    std::string chars;
    std::string out;
    std::string filter;
    double scale = 1.0;
    std::string log;
};

GenerateOptions g_generate;

// The output directory must be a directory or creatable: its nearest existing ancestor a writable directory.
void requireOutputDirectory(const std::filesystem::path& dir) {
    std::error_code ec;
    if (std::filesystem::exists(dir, ec)) {
        if (!std::filesystem::is_directory(dir, ec))
            throw Failure(dir.string() + ": exists and is not a directory");
        if (::access(dir.c_str(), W_OK | X_OK) != 0) throw Failure(dir.string() + ": " + lastErrorText());
        return;
    }
    std::filesystem::path parent = std::filesystem::absolute(dir, ec).parent_path();
    while (!parent.empty() && !std::filesystem::exists(parent, ec)) parent = parent.parent_path();
    if (!std::filesystem::is_directory(parent, ec)) {
        throw Failure(dir.string() + ": cannot be created, " + parent.string() + " is not a directory");
    }
    if (::access(parent.c_str(), W_OK | X_OK) != 0) {
        throw Failure(dir.string() + ": cannot be created in " + parent.string() + ": " + lastErrorText());
    }
}

// A file that can be written: an existing writable file, or a new name in a writable directory.
void requireWritableFile(const std::filesystem::path& file) {
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec)) throw Failure(file.string() + ": is a directory");
    if (std::filesystem::exists(file, ec)) {
        if (::access(file.c_str(), W_OK) != 0) throw Failure(file.string() + ": " + lastErrorText());
        return;
    }
    const std::filesystem::path parent = std::filesystem::absolute(file, ec).parent_path();
    if (!std::filesystem::is_directory(parent, ec))
        throw Failure(file.string() + ": " + parent.string() + " is not a directory");
    if (::access(parent.c_str(), W_OK | X_OK) != 0) throw Failure(file.string() + ": " + lastErrorText());
}

int runGenerate() {
    GenerateConfig config;
    if (!isSupportedScreenScale(g_generate.scale)) {
        char shown[32];
        std::snprintf(shown, sizeof shown, "%g", g_generate.scale);
        throw UsageError(std::string("--scale ") + shown + ": outside the supported range 1.0 to 3.0");
    }
    if (!g_generate.filter.empty()) requireBuiltinFont("--filter", g_generate.filter);
    config.packPath = widen(g_generate.pack, "--pack");
    config.charsPath = widen(g_generate.chars, "--chars");
    config.outputDir = widen(g_generate.out, "--out");
    config.specFilter = g_generate.filter;
    config.screenScale = g_generate.scale;
    const std::wstring logPath = widen(g_generate.log, "--log");

    // Inputs first, so a wrong path is reported by name before the library runs.
    requireReadableFile(g_generate.pack);
    requireReadableFile(g_generate.chars);
    requireOutputDirectory(g_generate.out);
    if (!g_generate.log.empty()) requireWritableFile(g_generate.log);

    startRunLog(config, logPath);
    const int32_t result = generateAll(config);
    setLogFile(L"");
    return result == 0 ? kOk : kFailure;
}

}  // namespace

void addGenerateCommand(CLI::App& app, Registry& registry) {
    CLI::App* generate = app.add_subcommand("generate", "Generate the built-in fonts from a typeface pack");
    generate->add_option("--pack", g_generate.pack, "typeface pack file (see glyphmint pack create)")
        ->required();
    generate->add_option("--chars", g_generate.chars, "character list, UTF-8 text")->required();
    generate->add_option("--out", g_generate.out, "output directory, created with its parents")->required();
    generate
        ->add_option("--filter", g_generate.filter, "exact name of one built-in font (see glyphmint fonts)")
        ->default_str("all eleven");
    generate->add_option("--scale", g_generate.scale, "interface scale of the exact set, 1.0 to 3.0")
        ->capture_default_str();
    generate->add_option("--log", g_generate.log, "run log file, emptied at the start")
        ->default_str("standard error");
    styleCommand(
        *generate,
        "Generate the built-in output fonts (all eleven, or the one --filter names) from a typeface pack\n"
        "and a character list. For each font N the output directory receives N.fnt and N_0.png (the set at\n"
        "scale 1.0), N_exact.fnt and N_exact_0.png (the set at --scale; its descriptor holds metrics in\n"
        "1/64 pixel for the game's own reader) and N.gmnt (exact metrics). The inputs are checked first;\n"
        "the library's run log goes to --log, or to standard error.",
        "glyphmint generate --pack typefaces.pack --chars chars.txt --out fonts --scale 1.5");
    registry[generate] = runGenerate;
}

}  // namespace glyphmint::cli
