/*
 * Helpers that turn names, file contents and errors into what a command prints or throws. A
 * mistyped name goes from suggestion to closest, which tries caseVariantOf and then editDistance;
 * requireBuiltinFont and chooseChars put the hint in a UsageError. Files are read through
 * base/regular_file.h, whose refusals become a Failure worded by refusalText. Standard output has
 * an order: writes first, finishStandardOutput last, since buffered bytes may fail only at that
 * flush. Both steps clear errno beforehand, because writeErrorText takes the reason from it.
 */
#include <unistd.h>
#include <utf8.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>

#include "base/regular_file.h"
#include "base/utf.h"
#include "cli.h"
#include "fonts/builtin_fonts.h"
#include "input/char_presets.h"
#include "run_wording.h"

namespace glyphmint::cli {
namespace {

// Levenshtein distance over bytes, letter case ignored, keeping one row of the table instead of
// all. A swap of neighbours costs two: "pakc" to "pack" gives 2. A character of several UTF-8
// bytes can count as several edits.
size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // Saved before the cell is overwritten: this value of the previous row is the diagonal
            // neighbour of the next column.
            const size_t above = row[j];
            const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                              std::tolower(static_cast<unsigned char>(b[j - 1]));
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Columns a string takes on a terminal: East Asian wide characters take two.
size_t displayWidth(const std::string& text) {
    size_t width = 0;
    auto it = text.begin();
    while (it != text.end()) {
        uint32_t c = 0;
        try {
            c = utf8::next(it, text.end());
        } catch (const utf8::exception&) {
            // The failed decode leaves the iterator where it was, so the bad byte is stepped over
            // here, or the loop would not end. It counts as one column.
            ++it;
            ++width;
            continue;
        }
        const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                          (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                          (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                          (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
        width += wide ? 2 : 1;
    }
    return width;
}

}  // namespace

void styleCommand(CLI::App& command, const std::string& about, const std::string& example) {
    command.footer((about.empty() ? "" : about + "\n\n") + "Example:\n  " + example + "\n");
    // Unknown arguments are collected and reported by the caller, which can suggest a fix.
    command.allow_extras();
}

std::string closest(const std::string& word, const std::vector<std::string>& candidates) {
    // A name that differs only in the case of its letters is the one meant.
    if (std::string variant = caseVariantOf(word, candidates); !variant.empty()) return variant;
    // A strict comparison below keeps the earliest of equally near candidates. With no candidates
    // best stays empty and bestDistance stays at npos.
    std::string best;
    size_t bestDistance = std::string::npos;
    for (const std::string& candidate : candidates) {
        const size_t d = editDistance(word, candidate);
        if (d < bestDistance) {
            bestDistance = d;
            best = candidate;
        }
    }
    // Close enough when at most a third of the longer word differs (at least two edits allowed),
    // or when one is a prefix of the other.
    const size_t allowed = std::max<size_t>(2, std::max(word.size(), best.size()) / 3);
    if (best.empty()) return "";
    if (bestDistance <= allowed) return best;
    // Reached when the nearest candidate is too far by edits, which an abbreviation easily is.
    // With "preview" as the sole candidate, "prev" is 3 edits away and 2 are allowed (7 / 3 = 2),
    // yet it begins the name and so finds it. An empty word is excluded because it would be a
    // prefix of everything.
    for (const std::string& candidate : candidates) {
        if (!word.empty() && candidate.rfind(word, 0) == 0) return candidate;
    }
    return "";
}

std::string suggestion(const std::string& word, const std::vector<std::string>& candidates) {
    const std::string best = closest(word, candidates);
    return best.empty() ? std::string() : " (did you mean " + best + "?)";
}

// Folds A to Z only, whatever the locale, so the bytes of other UTF-8 characters must match
// exactly. An exact match is skipped here; closest still finds it, at distance 0.
std::string caseVariantOf(const std::string& word, const std::vector<std::string>& candidates) {
    const auto lower = [](std::string s) {
        for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        return s;
    };
    const std::string folded = lower(word);
    for (const std::string& candidate : candidates) {
        if (candidate != word && lower(candidate) == folded) return candidate;
    }
    return "";
}

std::vector<std::string> builtinFontNames() {
    std::vector<std::string> names;
    for (const OutputSpec& spec : builtinSpecs()) names.emplace_back(spec.name);
    return names;
}

// The match is exact, case included; a name wrong only in case is refused with the right spelling
// as the hint.
void requireBuiltinFont(const std::string& option, const std::string& name) {
    const std::vector<std::string> names = builtinFontNames();
    if (std::find(names.begin(), names.end(), name) != names.end()) return;
    std::string message = option + " " + name + ": no built-in font has this name";
    const std::string best = closest(name, names);
    message += best.empty() ? " (see glyphmint fonts)" : " (did you mean " + best + "? see glyphmint fonts)";
    throw UsageError(message);
}

std::wstring widen(const std::string& utf8, const std::string& option) {
    std::wstring wide;
    if (!utf8ToWideChecked(utf8, wide)) throw UsageError(option + " " + utf8 + ": not valid UTF-8");
    return wide;
}

std::string escapeName(const std::string& name) {
    std::string out;
    auto hex = [&out](std::string_view bytes) {
        static const char digits[] = "0123456789abcdef";
        for (const unsigned char b : bytes) out.append("\\x").append(1, digits[b >> 4]).append(1, digits[b & 15]);
    };
    // Goes one character at a time. The lead byte gives the expected length, 0 for a byte that
    // cannot start a sequence, and the conversion checks the whole.
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        std::size_t length = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        std::wstring wide;
        if (length == 0 || i + length > name.size() || !utf8ToWideChecked(std::string_view(name).substr(i, length), wide)) {
            // Only the first byte is escaped and the scan resumes at the next, so good text after
            // a broken sequence survives: bytes e4 41 become \xe4A.
            hex(std::string_view(name).substr(i, 1));
            ++i;
            continue;
        }
        const std::string_view sequence = std::string_view(name).substr(i, length);
        const wchar_t code = wide[0];
        // The backslash is doubled so that the result stays unambiguous: a backslash followed by n
        // in the name prints as \\n, a real line feed as \n.
        if (code == '\\') {
            out += "\\\\";
        } else if (code == '\n') {
            out += "\\n";
        } else if (code == '\r') {
            out += "\\r";
        } else if (code == '\t') {
            out += "\\t";
        } else if (code < 0x20 || (code >= 0x7f && code <= 0x9f)) {
            // Escapes the bytes of the sequence, not the code point: U+0085 becomes \xc2\x85.
            hex(sequence);
        } else {
            out += sequence;
        }
        i += length;
    }
    return out;
}

// Call it straight after the failure, before another library call can change errno.
std::string lastErrorText() { return std::strerror(errno); }

namespace {

// A stream can report failure without setting errno. Callers set it to 0 first, so that 0 means no
// known reason and an older error is not blamed.
std::string writeErrorText() { return errno != 0 ? lastErrorText() : "a write failed"; }

}  // namespace

void writeStandardOutput(const void* data, std::size_t size) {
    // A write larger than the stdio buffer goes to the descriptor at once: its own result
    // carries the reason, which a later flush with nothing left to write would not.
    errno = 0;
    if (size > 0 && std::fwrite(data, 1, size, stdout) != size)
        throw Failure("standard output: " + writeErrorText());
}

void writeStandardOutput(const std::string& text) { writeStandardOutput(text.data(), text.size()); }

int finishStandardOutput(const std::string& where, int status) {
    // Text written through std::cout shares the stdio buffer (the streams stay synchronised).
    // A write that failed earlier leaves the error flag; its reason is known here only when
    // bytes are still waiting, which is why large writes go through writeStandardOutput.
    errno = 0;
    // Flushed before stdout, so that anything it passes on is covered by the fflush after it.
    std::cout.flush();
    const bool flushed = std::fflush(stdout) == 0;
    // A command that failed has said why already; a failed write is most likely that reason.
    if (status != kOk || (flushed && !std::ferror(stdout) && std::cout.good())) return status;
    // The reason is computed as an argument, before fprintf itself can disturb errno.
    std::fprintf(stderr, "%s: standard output: %s\n", where.c_str(), writeErrorText().c_str());
    return kFailure;
}

Failure failureOf(const Diagnostic& why, const WordingFiles& files) {
    return Failure(englishWording(why, files));
}

std::vector<uint8_t> readFile(const std::filesystem::path& path, uint64_t maxBytes) {
    std::vector<uint8_t> bytes;
    FileRefusal refusal;
    if (!readRegularFile(path, maxBytes, bytes, refusal)) throw Failure(refusalText(path, refusal));
    return bytes;
}

// The bytes are copied as they are: zero bytes stay, and neither encoding nor line ends are
// checked or changed.
std::string readTextFile(const std::filesystem::path& path, uint64_t maxBytes) {
    const std::vector<uint8_t> bytes = readFile(path, maxBytes);
    return std::string(bytes.begin(), bytes.end());
}

std::string refusalText(const std::filesystem::path& path, const FileRefusal& refusal) {
    // The kind is tested first, so fileKind is read only for a refusal of that kind. The wording
    // depends on the exact text "a directory"; any other text falls through to describeRefusal.
    if (refusal.kind == FileRefusal::Kind::kNotRegular && std::strcmp(refusal.fileKind, "a directory") == 0)
        return path.string() + ": is a directory, not a file";
    return path.string() + ": " + describeRefusal(refusal);
}

// The answer holds for this moment only; a later readFile opens the file again and can still fail.
void requireReadableFile(const std::filesystem::path& path, uint64_t maxBytes) {
    // Opened without blocking and checked on the descriptor: a FIFO or a
    // device is refused at once instead of being waited on or read.
    RegularFile file;
    if (!file.open(path, maxBytes)) throw Failure(refusalText(path, file.refusal()));
}

// isatty returns 0 for errors too, so a closed standard error counts as no terminal.
bool stderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::string formatTable(const std::vector<std::string>& header,
                        const std::vector<std::vector<std::string>>& rows) {
    // The header fixes the number of columns: cells of a row beyond it are neither measured nor
    // printed, and a shorter row just ends early.
    std::vector<size_t> widths(header.size(), 0);
    auto measure = [&](const std::vector<std::string>& row) {
        for (size_t i = 0; i < row.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], displayWidth(row[i]));
    };
    measure(header);
    for (const auto& row : rows) measure(row);
    std::string out;
    auto emit = [&](const std::vector<std::string>& row) {
        std::string line;
        for (size_t i = 0; i < row.size() && i < widths.size(); ++i) {
            line += row[i];
            // Padding counts terminal columns, not bytes: under a widest cell of three Chinese
            // characters (6 columns), "Name" gets 6 - 4 + 2 = 4 blanks. The subtraction cannot
            // wrap below zero, because measure has seen the same cells. A row's last cell gets no
            // padding.
            if (i + 1 < row.size()) line += std::string(widths[i] - displayWidth(row[i]) + 2, ' ');
        }
        out += line + "\n";
    };
    emit(header);
    for (const auto& row : rows) emit(row);
    return out;
}

CharsChoice chooseChars(const std::string& option, const std::string& value) {
    std::error_code ec;
    // The file system is asked first, so a file called "ascii" in the working directory wins over
    // the preset. With the error code, a path that cannot be examined counts as absent instead of
    // throwing.
    if (std::filesystem::exists(value, ec)) return {value, {}};
    const PresetSelection selection = parsePresetSelection(value);
    if (selection.error.empty()) return {{}, charListText(selection.chars)};
    // Tried only after the value failed as a selection, so a mistyped path is reported as a file
    // and not as bad characters.
    if (value.find_first_of("/.") != std::string::npos) return {value, {}};
    std::vector<std::string> names;
    for (const CharPreset& p : charPresets()) names.emplace_back(p.name);
    throw UsageError(option + " " + value + ": no such file, and as characters " + selection.error +
                     suggestion(value, names));
}

}  // namespace glyphmint::cli
