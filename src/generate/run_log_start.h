#pragma once

#include <string>

#include "generate/generate_config.h"

namespace glyphmint {

/// What `logPath` is the same file as (an input of `config` or a file the run
/// will write), as "数据包: <path>", "chars 文件: <path>" or "输出文件: <path>";
/// empty when it is none of them or cannot be converted to a file-system path.
std::string logPathClash(const GenerateConfig& config, const std::wstring& logPath);

/// setLogFile(logPath), unless the path is the same file as an input or an
/// output of the run: that file is not emptied, the log goes to standard error
/// and its first line says why. Throws as setLogFile does.
void startRunLog(const GenerateConfig& config, const std::wstring& logPath);

}  // namespace glyphmint
