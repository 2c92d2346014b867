#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "raster/glyph.h"

namespace glyphmint {

/// A glyph image's bytes against plain bytes, for the tests' expectations.
inline bool operator==(const ImageBytes& a, const std::vector<uint8_t>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace glyphmint

namespace glyphmint::test {

/// The eleven built-in output font names in table order.
extern const std::vector<std::string> kBuiltinNames;

/// Fields that expectSameGlyph leaves out, combined with |.
enum GlyphFieldsIgnored : unsigned {
    kCompareAll = 0,
    kIgnoreCodepoint = 1,  ///< the code point (a copy under another key)
    kIgnorePlacement = 2,  ///< page, x and y (set by the packer)
};

/// Expects `got` to equal `want` field by field (a NaN equals a NaN), but for `ignored`.
void expectSameGlyph(const Glyph& got, const Glyph& want, unsigned ignored = kCompareAll);

/// One typeface pack entry: name and content bytes.
using PackEntry = std::pair<std::string, std::vector<uint8_t>>;

/// Pack file bytes holding `entries` in order, through the pack writer.
std::vector<uint8_t> packBytes(const std::vector<PackEntry>& entries);
/// Writes the pack of `entries` to `path`, replacing it.
void writePackFile(const std::filesystem::path& path, const std::vector<PackEntry>& entries);

/// A fresh, empty directory under the system temporary directory, removed by the destructor.
class TempDir {
public:
    explicit TempDir(const std::string& tag = "glyphmint");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

/// Whole file as bytes; empty when it cannot be read.
std::vector<uint8_t> readBytes(const std::filesystem::path& path);
/// Whole file as text; empty when it cannot be read.
std::string readText(const std::filesystem::path& path);
/// Writes `bytes` to `path`, replacing it.
void writeText(const std::filesystem::path& path, const std::string& bytes);
void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

/// Routes the run log into a temporary file for its lifetime (back to stderr afterwards).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    /// The log lines written so far, without their line feeds.
    std::vector<std::string> lines() const;
    /// The whole log text.
    std::string text() const;

private:
    TempDir dir_;
};

/// Runs `body` in a child process in which every close() fails with EIO, and returns what body
/// returned there; empty when the failure could not be arranged (fork, or no seccomp filter).
std::optional<bool> resultWhenCloseFails(const std::function<bool()>& body);

/// Runs `body` in a child process in which every system call numbered in `calls` fails with
/// `error`, and returns what body returned there; empty when that could not be arranged.
/// `before`, when given, runs first in the child, where the calls still work; threads it
/// starts are not bound by the refusal, only the child's own thread and those it starts later.
std::optional<bool> resultWhenCallsFail(const std::vector<long>& calls, int error, const std::function<bool()>& body,
                                        const std::function<void()>& before = {});

/// Runs `body` in a child process in which each system call numbered in `calls` whose first
/// argument is a descriptor of a file whose path (as /proc/self/fd shows it) contains
/// `pathPart` fails with `error`, and every other call goes through; returns what body
/// returned there, empty when that could not be arranged. `before` as for resultWhenCallsFail.
std::optional<bool> resultWhenCallsFailOn(const std::vector<long>& calls, const std::string& pathPart, int error,
                                          const std::function<bool()>& body, const std::function<void()>& before = {});

/// The numbers of the system calls that flush a file to its device on this architecture.
std::vector<long> flushCalls();

/// The number of the system call that closes a descriptor.
long closeCall();

/// The numbers of the system calls that start a thread on this architecture.
std::vector<long> threadStartCalls();

/// The numbers of the system calls that rename a file on this architecture.
std::vector<long> renameCalls();

/// A wide path from a UTF-8 file-system path.
std::wstring widePath(const std::filesystem::path& path);

/// The code points of well-formed UTF-8 text.
std::vector<uint32_t> codePoints(const std::string& utf8);

}  // namespace glyphmint::test
