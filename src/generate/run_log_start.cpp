#include "generate/run_log_start.h"

#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>

#include "base/run_log.h"
#include "base/wide_path.h"
#include "output/set_record.h"

namespace glyphmint {
namespace {

namespace fs = std::filesystem;

bool statOf(const fs::path& p, struct stat& st) { return ::stat(p.c_str(), &st) == 0; }

fs::path resolved(const fs::path& p, std::error_code& ec) { return fs::weakly_canonical(fs::absolute(p, ec), ec); }

// Same file: the same device and inode when both exist (hard links, symbolic
// links); otherwise the same path once resolved, which also covers a log path
// and an output name neither of which exists yet.
bool sameFile(const fs::path& a, const fs::path& b) {
    struct stat sa {}, sb {};
    const bool hasA = statOf(a, sa);
    const bool hasB = statOf(b, sb);
    if (hasA && hasB) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (hasA != hasB) return false;
    std::error_code ea, eb;
    const fs::path ra = resolved(a, ea);
    const fs::path rb = resolved(b, eb);
    return !ea && !eb && ra == rb;
}

// toFsPath, or nothing for a path that cannot be converted (the run reports
// that itself where it opens the file).
bool convert(const std::wstring& wide, fs::path& out) {
    try {
        out = toFsPath(wide);
        return true;
    } catch (const fs::filesystem_error&) {
        return false;
    }
}

bool isSelected(const GenerateConfig& config, const OutputSpec& spec) {
    return spec.name != nullptr && (config.specFilter.empty() || config.specFilter == spec.name);
}

// The fonts whose sets may be in the directory whose names are `names`: every
// font of the table, whatever the filter selects, and every font a descriptor
// or a reuse record there names (a set of another table or an earlier run).
std::set<std::string> fontsInDirectory(const std::vector<OutputSpec>& fonts, const std::vector<std::string>& names) {
    std::set<std::string> found;
    for (const OutputSpec& spec : fonts) {
        if (spec.name != nullptr) found.insert(spec.name);
    }
    const std::string descriptor = ".fnt";
    const std::string record = reuseRecordFileName("");  // "." + font + this
    const std::string recordEnd = record.substr(1);
    for (const std::string& name : names) {
        if (name.size() > descriptor.size() && name.ends_with(descriptor)) {
            std::string stem = name.substr(0, name.size() - descriptor.size());
            found.insert(stem);
            const std::string exact = exactSetName("");
            if (stem.size() > exact.size() && stem.ends_with(exact)) found.insert(stem.substr(0, stem.size() - exact.size()));
        } else if (name.size() > record.size() && name[0] == '.' && name.ends_with(recordEnd)) {
            found.insert(name.substr(1, name.size() - record.size()));
        }
    }
    return found;
}

// The set file that `log` is: by name, a file of a selected font in the output
// directory once resolved (written or not); by identity, any set file or
// record already in the directory, of any font, whatever the filter selects.
std::string outputClash(const GenerateConfig& config, const RunFiles& files, const fs::path& log) {
    fs::path dir;
    if (!convert(config.outputDir, dir)) return {};
    const std::vector<OutputSpec>& fonts = files.fonts != nullptr ? *files.fonts : builtinSpecs();
    auto isSelectedSetFile = [&](const std::string& name) {
        for (const OutputSpec& spec : fonts) {
            if (!isSelected(config, spec)) continue;
            if (isFontSetFile(name, spec.name, files.format) || name == reuseRecordFileName(spec.name)) return true;
        }
        return false;
    };
    std::error_code ec;
    const fs::path logResolved = resolved(log, ec);
    const fs::path dirResolved = ec ? fs::path() : resolved(dir, ec);
    if (!ec && logResolved.parent_path() == dirResolved && isSelectedSetFile(logResolved.filename().string())) {
        return (dir / logResolved.filename()).string();
    }
    struct stat logStat {};
    if (!statOf(log, logStat)) return {};
    std::vector<std::string> names;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    const std::set<std::string> present = fontsInDirectory(fonts, names);
    constexpr FontFormat kFormats[] = {FontFormat::Game, FontFormat::Text, FontFormat::Xml, FontFormat::Binary};
    auto isSetFile = [&](const std::string& name) {
        for (const std::string& font : present) {
            if (name == reuseRecordFileName(font)) return true;
            for (const FontFormat format : kFormats) {
                if (isFontSetFile(name, font, format)) return true;
            }
        }
        return false;
    };
    for (const std::string& name : names) {
        if (sameFile(log, dir / name) && isSetFile(name)) return (dir / name).string();
    }
    return {};
}

}  // namespace

LogPathClash findLogPathClash(const GenerateConfig& config, const std::wstring& logPath, const RunFiles& files) {
    fs::path log;
    if (logPath.empty() || !convert(logPath, log)) return {};

    const std::pair<ClashKind, const std::wstring*> inputs[] = {
        {ClashKind::Pack, &config.packPath},
        {ClashKind::Chars, &config.charsPath},
        {ClashKind::FontTable, &files.fontTable},
    };
    fs::path input;
    for (const auto& [kind, path] : inputs) {
        if (!path->empty() && convert(*path, input) && sameFile(log, input)) return {kind, input.string()};
    }
    for (const std::wstring& typeface : files.typefaces) {
        if (!typeface.empty() && convert(typeface, input) && sameFile(log, input)) {
            return {ClashKind::Typeface, input.string()};
        }
    }
    const std::string output = outputClash(config, files, log);
    if (!output.empty()) return {ClashKind::Output, output};
    return {};
}

std::string clashText(const LogPathClash& clash) {
    switch (clash.kind) {
        case ClashKind::None: return {};
        case ClashKind::Pack: return "数据包: " + clash.path;
        case ClashKind::Chars: return "chars 文件: " + clash.path;
        case ClashKind::Typeface: return "字体文件: " + clash.path;
        case ClashKind::FontTable: return "字体表: " + clash.path;
        case ClashKind::Output: return "输出文件: " + clash.path;
    }
    return {};
}

std::string logPathClash(const GenerateConfig& config, const std::wstring& logPath) {
    return clashText(findLogPathClash(config, logPath));
}

LogPathClash startRunLog(const GenerateConfig& config, const std::wstring& logPath, const RunFiles& files,
                         std::wstring* destination) {
    const LogPathClash clash = findLogPathClash(config, logPath, files);
    if (destination != nullptr) destination->clear();
    if (clash.kind == ClashKind::None) {
        std::string reason;
        if (!setLogFile(logPath, reason)) {
            // Lines sent where they cannot go would be lost without a word.
            setLogFile(L"");
            runLog().diagnostic(Diagnostic{Code::LogFileUnopenable, {wideToUtf8(logPath), reason}});
        } else if (destination != nullptr) {
            *destination = logPath;
        }
        return clash;
    }
    setLogFile(L"");
    runLog().diagnostic(Diagnostic{Code::LogPathClash, {clashText(clash)}});
    return clash;
}

}  // namespace glyphmint
