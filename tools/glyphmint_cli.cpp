// glyphmint: command-line front end of the library.
//
//   glyphmint pack OUT.pack NAME=FILE [NAME=FILE ...]
//   glyphmint generate --pack P --chars C --out DIR [--filter NAME] [--scale S] [--log FILE]
//   glyphmint inspect FILE          (a typeface pack or a .gmnt file)
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "generate/driver.h"
#include "generate/run_log_start.h"
#include "base/run_log.h"
#include "input/typeface_pack.h"
#include "pack_writer.h"

namespace {

using glyphmint::PackSource;

// Returns 2, the exit code for a malformed command line, so callers can write `return usage()`.
// Work that was understood but failed ends in 1 instead.
int usage() {
    std::fputs(
        "usage: glyphmint pack OUT.pack NAME=FILE [NAME=FILE ...]\n"
        "       glyphmint generate --pack P --chars C --out DIR [--filter NAME] [--scale S] [--log FILE]\n"
        "       glyphmint inspect FILE\n",
        stderr);
    return 2;
}

// Command-line arguments are UTF-8; the library takes UTF-32 paths.
std::wstring widen(const std::string& s) {
    std::wstring out;
    for (size_t i = 0; i < s.size();) {
        // The lead byte fixes the sequence length and how many of its own bits count. For 0xC3
        // 0xA9, n is 2 and c starts as 3, then (3 << 6) | 0x29 gives 0xE9.
        const auto b = static_cast<unsigned char>(s[i]);
        size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        uint32_t c = n == 4 ? (b & 0x07u) : n == 3 ? (b & 0x0Fu) : n == 2 ? (b & 0x1Fu) : b;
        // The bound on i + k stops a sequence cut off at the end of the string from reading past
        // it. What was gathered so far is still pushed, and i += n then ends the loop.
        for (size_t k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
        out.push_back(static_cast<wchar_t>(c));
        i += n;
    }
    return out;
}

int runPack(int argc, char** argv) {
    // At least one NAME=FILE is required, so an empty pack cannot be asked for.
    if (argc < 4) return usage();
    std::vector<PackSource> sources;
    for (int i = 3; i < argc; ++i) {
        // Splits at the first '=', so a file path may contain the sign but a name may not:
        // a=b=c.ttf gives name a and file b=c.ttf. An empty name is refused here.
        const char* eq = std::strchr(argv[i], '=');
        if (!eq || eq == argv[i]) {
            std::fprintf(stderr, "glyphmint pack: expected NAME=FILE, got %s\n", argv[i]);
            return 2;
        }
        sources.push_back({std::string(argv[i], static_cast<size_t>(eq - argv[i])), std::filesystem::path(eq + 1)});
    }
    std::string error;
    if (!glyphmint::writeTypefacePack(argv[2], sources, error)) {
        std::fprintf(stderr, "glyphmint pack: %s\n", error.c_str());
        return 1;
    }
    std::printf("wrote %s (%zu entries)\n", argv[2], sources.size());
    return 0;
}

int runGenerate(int argc, char** argv) {
    glyphmint::GenerateConfig config;
    std::string log;
    for (int i = 2; i < argc; ++i) {
        const std::string flag = argv[i];
        // Every flag takes a value, so one at the very end is a usage error. The next argument is
        // consumed whatever it looks like, and a repeated flag overwrites the earlier value.
        if (i + 1 >= argc) return usage();
        const std::string value = argv[++i];
        if (flag == "--pack") config.packPath = widen(value);
        else if (flag == "--chars") config.charsPath = widen(value);
        else if (flag == "--out") config.outputDir = widen(value);
        else if (flag == "--filter") config.specFilter = value;
        else if (flag == "--log") log = value;
        else if (flag == "--scale") {
            char* end = nullptr;
            config.screenScale = std::strtod(value.c_str(), &end);
            // The whole value must be a number: for 1.5x strtod stops at the x, and for an empty
            // value it consumes nothing.
            if (end == value.c_str() || *end != '\0') {
                std::fprintf(stderr, "glyphmint generate: bad scale %s\n", value.c_str());
                return 2;
            }
        } else {
            return usage();
        }
    }
    // Only these three are required; filter, scale and log keep their defaults when not given.
    if (config.packPath.empty() || config.charsPath.empty() || config.outputDir.empty()) return usage();
    glyphmint::startRunLog(config, widen(log));
    return glyphmint::generateAll(config);
}

// Does no bounds check, so the caller must ensure at + 4 <= b.size(). Only the top byte needs the
// cast: shifted by 24 as a promoted int, a value from 0x80 up would not fit.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

float leFloat(const std::vector<uint8_t>& b, size_t at) {
    const uint32_t bits = le32(b, at);
    float f;
    // Copies the bit pattern; a plain conversion would turn the integer's value into a float
    // instead.
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

int runInspect(int argc, char** argv) {
    if (argc != 3) return usage();
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "glyphmint inspect: cannot open %s\n", argv[2]);
        return 1;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The size test comes first because the fixed reads below reach byte 47. Comparing 8 bytes
    // takes in the literal's terminating zero as well as its seven letters.
    if (bytes.size() >= 48 && std::memcmp(bytes.data(), "OLGLYPH", 8) == 0) {
        double scale;
        uint64_t bits = 0;
        // Assembles the little-endian double at bytes 12 to 19, starting from the highest byte.
        for (int i = 7; i >= 0; --i) bits = (bits << 8) | bytes[12 + i];
        std::memcpy(&scale, &bits, sizeof scale);
        const uint32_t glyphs = le32(bytes, 40), kernings = le32(bytes, 44);
        std::printf("binary font: scale %g, size %g, lineHeight %g, base %g, page %ux%u, %u glyphs, %u kernings\n",
                    scale, leFloat(bytes, 20), leFloat(bytes, 24), leFloat(bytes, 28), le32(bytes, 32),
                    le32(bytes, 36), glyphs, kernings);
        // A 48-byte header, then 32 bytes a glyph and 12 a kerning: 95 glyphs and 10 kernings give
        // 3208. The ull factors keep large counts from wrapping in 32 bits.
        const size_t expected = 48 + 32ull * glyphs + 12ull * kernings;
        if (bytes.size() != expected) {
            std::printf("size %zu differs from the expected %zu\n", bytes.size(), expected);
            return 1;
        }
        return 0;
    }
    // Whatever lacks the binary font's opening bytes is tried as a typeface pack.
    glyphmint::TypefacePack pack;
    if (!glyphmint::loadTypefacePack(widen(argv[2]), pack)) return 1;
    std::printf("typeface pack: %zu entries\n", pack.size());
    for (const auto& [name, content] : pack) std::printf("  %10zu  %s\n", content.size(), name.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string command = argv[1];
    // Exceptions from any command end here as one line on stderr and exit code 1; an unknown
    // command falls through to usage.
    try {
        if (command == "pack") return runPack(argc, argv);
        if (command == "generate") return runGenerate(argc, argv);
        if (command == "inspect") return runInspect(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "glyphmint %s: %s\n", command.c_str(), e.what());
        return 1;
    }
    return usage();
}
