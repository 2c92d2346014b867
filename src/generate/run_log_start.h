#pragma once

#include <string>
#include <vector>

#include "fonts/builtin_fonts.h"
#include "generate/generate_config.h"
#include "output/set_writer.h"

namespace glyphmint {

/// Every file a run reads or may write, beyond the config's pack, character
/// list and output directory.
struct RunFiles {
    std::vector<std::wstring> typefaces;             ///< typeface files read besides the pack
    std::wstring fontTable;                          ///< the table the output fonts came from; empty: none
    const std::vector<OutputSpec>* fonts = nullptr;  ///< the output fonts; null: the built-in eleven
    FontFormat format = FontFormat::Game;            ///< the format of the sets written
};

/// What a log path is besides a log.
enum class ClashKind {
    None,       ///< nothing of the run
    Pack,       ///< the typeface pack
    Chars,      ///< the character list
    Typeface,   ///< a typeface file (RunFiles::typefaces)
    FontTable,  ///< the table of output fonts
    Output,     ///< a file of a set the run may write, or of any set already in the output directory
};

/// The file of the run that a log path is, resolved.
struct LogPathClash {
    ClashKind kind = ClashKind::None;
    std::string path;  ///< that file's path, UTF-8
};

/// What `logPath` is the same file as: an input of `config` or `files`, a
/// file of a set of the fonts the filter selects (fontSetFiles, every page
/// included), or a set file or record already in the output directory of any
/// font, whatever the filter (a font of the table, or one a descriptor or a
/// record there names). Same file: the same device and inode when both exist, else the
/// same path once resolved. None when it is none of them or cannot be
/// converted to a file-system path.
LogPathClash findLogPathClash(const GenerateConfig& config, const std::wstring& logPath, const RunFiles& files = {});

/// The clash as the log's warning names it ("数据包: <path>", "chars 文件: <path>",
/// "字体文件: <path>", "字体表: <path>", "输出文件: <path>"); empty for none.
std::string clashText(const LogPathClash& clash);

/// clashText(findLogPathClash(config, logPath)).
std::string logPathClash(const GenerateConfig& config, const std::wstring& logPath);

/// setLogFile(logPath), unless the path is the same file as an input or an
/// output of the run: that file is not emptied, the log goes to standard error
/// and its first line says why. A log file that cannot be opened sends the log
/// to standard error too, its first line naming the file and the reason.
/// Returns the clash found; `destination`, when given, receives where the
/// run's lines go (the log path, or empty for standard error). Throws as setLogFile does.
LogPathClash startRunLog(const GenerateConfig& config, const std::wstring& logPath, const RunFiles& files = {},
                         std::wstring* destination = nullptr);

}  // namespace glyphmint
