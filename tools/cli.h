#pragma once
// Shared pieces of the glyphmint command-line tool: the one option style every
// command uses, its two kinds of error, and small file helpers that name the
// file and the reason when they fail.

#include <CLI/CLI.hpp>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/regular_file.h"
#include "base/result.h"
#include "run_wording.h"

namespace glyphmint::cli {

/// Exit statuses of every command.
constexpr int kOk = 0;
constexpr int kFailure = 1;  ///< the work failed (a file, a font, a run)
constexpr int kUsage = 2;    ///< the command line was wrong

/// A wrong command line; the message names the offending argument (and a fix).
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// A failure of the work, one line: "FILE: reason".
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// The Failure a user reads for what the library handed back: `why` in the
/// tool's English (run_wording.h), naming the files of `files` it is about.
Failure failureOf(const Diagnostic& why, const WordingFiles& files = {});

/// The value of `result`; failureOf its diagnostic when it failed.
template <class T>
T valueOf(Result<T> result, const WordingFiles& files = {}) {
    if (!result) throw failureOf(result.diagnostic(), files);
    return std::move(result).value();
}

/// What runs when a (leaf) subcommand is chosen, keyed by its CLI11 app; returns the exit status.
using Registry = std::map<CLI::App*, std::function<int()>>;

/// Registration of each command (one per cmd_*.cpp); the options live in the command's file.
void addFontsCommand(CLI::App& app, Registry& registry);
void addPackCommand(CLI::App& app, Registry& registry);
void addKernCommand(CLI::App& app, Registry& registry);
void addGenerateCommand(CLI::App& app, Registry& registry);
void addPreviewCommand(CLI::App& app, Registry& registry);
void addInspectCommand(CLI::App& app, Registry& registry);
void addReportCommand(CLI::App& app, Registry& registry);

/// Runs generate with `args` (its options, as a user would give them) and the font table
/// `tableText` (named `tableName` in messages) in place of a --fonts file; the exit status.
int runGenerateCommand(const std::vector<std::string>& args, const std::string& tableName,
                       const std::string& tableText);
void addMakeCommand(CLI::App& app, Registry& registry);

/// Checks the descriptor, .gmnt file or typeface pack at `path`: its summary, or Failure naming the damage.
std::string inspectFile(const std::filesystem::path& path);
/// The same, written to `out` as it is found (a pack's listing line by line).
void inspectFile(const std::filesystem::path& path, std::ostream& out);

/// Sets the common look of a command: what it does at length and one example after the options;
/// unknown arguments are collected so that the caller can name them and suggest a fix.
void styleCommand(CLI::App& command, const std::string& about, const std::string& example);

/// The candidate closest to `word`: one differing from it in case only (caseVariantOf), else the
/// nearest by edit distance; "" when none is close enough.
std::string closest(const std::string& word, const std::vector<std::string>& candidates);

/// " (did you mean X?)" for the closest candidate, or "".
std::string suggestion(const std::string& word, const std::vector<std::string>& candidates);

/// The first of `candidates` that differs from `word` in ASCII case only (not equal to it), or "".
std::string caseVariantOf(const std::string& word, const std::vector<std::string>& candidates);

/// Names of the eleven built-in fonts, in table order.
std::vector<std::string> builtinFontNames();

/// Throws a UsageError naming `option` unless `name` is a built-in font name.
void requireBuiltinFont(const std::string& option, const std::string& name);

/// A command-line path (UTF-8) as the wide string the library takes; UsageError when not UTF-8.
std::wstring widen(const std::string& utf8, const std::string& option);

/// `name` (bytes from a file) safe to print on one line: well-formed UTF-8 stays, a backslash
/// becomes \\, a line feed, carriage return and tab \n, \r and \t, and every other control
/// character (C0, DEL, C1) and every byte that is not well-formed UTF-8 \xNN for each of its bytes.
std::string escapeName(const std::string& name);

/// The reason of the last C library failure ("No such file or directory").
std::string lastErrorText();

/// Whole regular file of at most `maxBytes` bytes (the bound of its kind: kMaxTypefaceBytes,
/// kMaxFontTableBytes...); Failure "PATH: reason" when it cannot be read, is not a regular file
/// (a FIFO, a device, a directory: refused without reading) or is longer.
std::vector<uint8_t> readFile(const std::filesystem::path& path, uint64_t maxBytes);

/// readFile as text.
std::string readTextFile(const std::filesystem::path& path, uint64_t maxBytes);

/// "PATH: reason" for a file that was not read.
std::string refusalText(const std::filesystem::path& path, const FileRefusal& refusal);

/// Writes `bytes` to the output `path` as a careful Unix tool does (output_file.cpp; every command
/// writes the files named by its user through it):
/// - a symbolic link is followed (up to 40 links): its target gets the bytes, the link stays;
/// - what is not a regular file (a device, a FIFO) is written through, never replaced;
/// - a regular file (or a new name) is replaced atomically and durably: a hidden temporary in
///   the same directory, flushed, renamed over the target (keeping the target's permissions),
///   then the directory flushed;
/// - a directory is refused.
/// Failure "PATH: reason" when any step fails; the temporary is removed on every failure and
/// when SIGINT, SIGTERM or SIGHUP arrives while it exists.
void writeOutputFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
void writeOutputFile(const std::filesystem::path& path, const std::string& text);

/// Writes `size` bytes (or `text`) to standard output; Failure "standard output: reason" when
/// the write fails (a full disk, a closed pipe). What stays buffered is checked by
/// finishStandardOutput.
void writeStandardOutput(const void* data, std::size_t size);
void writeStandardOutput(const std::string& text);

/// Flushes standard output at the end of a command: `status` when every write to it went out,
/// otherwise kFailure after one line "WHERE: standard output: reason" on standard error.
int finishStandardOutput(const std::string& where, int status);

/// The characters a --chars value names: a character list file, or a preset or ranges.
struct CharsChoice {
    std::string file;      ///< the list file; empty for a preset or ranges
    std::string listText;  ///< the list text of a preset or ranges (character list rules); empty for a file
};

/// Reads the value of `option`: a path that exists is a file; otherwise a selection
/// of presets and ranges ("gb2312", "ascii,U+3040-U+30FF"); otherwise a value that
/// looks like a path (a slash or a full stop) is a file, which the caller reports
/// missing. UsageError naming the option and listing the presets for anything else.
CharsChoice chooseChars(const std::string& option, const std::string& value);

/// Throws Failure "PATH: reason" unless `path` names a readable regular file of at most
/// `maxBytes` bytes; nothing is read, and a FIFO or a device is never waited on.
void requireReadableFile(const std::filesystem::path& path, uint64_t maxBytes = kAnyLength);

/// True when standard error is a terminal (live progress), false for plain lines.
bool stderrIsTerminal();

/// A plain text table: left-aligned columns separated by two blanks, widths in UTF-8 characters.
std::string formatTable(const std::vector<std::string>& header,
                        const std::vector<std::vector<std::string>>& rows);

}  // namespace glyphmint::cli
