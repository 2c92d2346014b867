#include "generate/run_log_start.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include <sys/stat.h>

#include "base/run_log.h"
#include "base/wide_path.h"
#include "fonts/builtin_fonts.h"

namespace glyphmint {
namespace {

// The files of one output font, by the suffix that follows its name.
const char* const kSetSuffixes[] = {".fnt", "_0.png", "_exact.fnt", "_exact_0.png", ".gmnt"};

// Same file: the same device and inode when both exist (hard links, symbolic
// links); otherwise the same path once resolved, which also covers a log path
// and an output name neither of which exists yet.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat sa {}, sb {};
    const bool hasA = ::stat(a.c_str(), &sa) == 0;
    const bool hasB = ::stat(b.c_str(), &sb) == 0;
    if (hasA && hasB) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (hasA != hasB) return false;
    std::error_code ea, eb;
    const std::filesystem::path ra = std::filesystem::weakly_canonical(std::filesystem::absolute(a, ea), ea);
    const std::filesystem::path rb = std::filesystem::weakly_canonical(std::filesystem::absolute(b, eb), eb);
    return !ea && !eb && ra == rb;
}

// toFsPath, or nothing for a path that cannot be converted (the run reports
// that itself where it opens the file).
bool convert(const std::wstring& wide, std::filesystem::path& out) {
    try {
        out = toFsPath(wide);
        return true;
    } catch (const std::filesystem::filesystem_error&) {
        return false;
    }
}

}  // namespace

std::string logPathClash(const GenerateConfig& config, const std::wstring& logPath) {
    std::filesystem::path log;
    if (logPath.empty() || !convert(logPath, log)) return {};

    std::filesystem::path input;
    if (!config.packPath.empty() && convert(config.packPath, input) && sameFile(log, input)) {
        return "数据包: " + input.string();
    }
    if (!config.charsPath.empty() && convert(config.charsPath, input) && sameFile(log, input)) {
        return "chars 文件: " + input.string();
    }
    // The files of the fonts the filter selects, as the driver selects them.
    std::filesystem::path dir;
    if (!convert(config.outputDir, dir)) return {};
    for (const OutputSpec& spec : builtinSpecs()) {
        if (spec.name == nullptr || (!config.specFilter.empty() && config.specFilter != spec.name)) continue;
        for (const char* suffix : kSetSuffixes) {
            const std::filesystem::path output = dir / (std::string(spec.name) + suffix);
            if (sameFile(log, output)) return "输出文件: " + output.string();
        }
    }
    return {};
}

void startRunLog(const GenerateConfig& config, const std::wstring& logPath) {
    const std::string clash = logPathClash(config, logPath);
    if (clash.empty()) {
        setLogFile(logPath);
        return;
    }
    setLogFile(L"");
    logLine("[warning] 日志文件与本次运行的输入或输出是同一个文件（%s），不清空它；本次日志改写到标准错误",
            clash.c_str());
}

}  // namespace glyphmint
