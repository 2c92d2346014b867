// glyphmint inspect: validate and summarise a text descriptor, a .gmnt file or a typeface pack.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <optional>
#include <set>
#include <string_view>

#include "base/regular_file.h"
#include "bmfont.h"
#include "cli.h"
#include "input/typeface_pack.h"
#include "output/gmnt.h"
#include "png_io.h"

namespace glyphmint::cli {
namespace {

// Recognises a file by its first bytes, checks its structure and its internal references, and
// writes a summary. The command handler hands the path parsed into g_inspect to the stream form of
// inspectFile, which picks one of three checkers. The descriptor and binary font checkers work on
// the whole file in memory and return their text only after the last check has passed, while the
// pack checker reads from the path in two walks and writes during the second. A failed check
// throws Failure, which ends the inspection at the first problem found.
struct InspectOptions {
    std::string file;
};

// The option added in addInspectCommand is bound to this object by reference and written during
// parsing, so it has to outlive that function; runInspect reads it afterwards.
InspectOptions g_inspect;

// Takes 64-bit values so that descriptor and .gmnt fields can both be passed. box(3, 4, 10, 12)
// gives "box 3,4 10x12".
std::string box(int64_t x, int64_t y, int64_t w, int64_t h) {
    return "box " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" +
           std::to_string(h);
}

// The counts a descriptor declares against what it lists: the info line, the pages
// (one page, id 0, in the game's form; pages 0..N-1 otherwise), the chars and the kernings.
void checkDeclaredCounts(const BmfontDescriptor& fnt, const std::string& name, bool game) {
    const FormatEntry& format = formatEntry(fnt.format);
    if (!fnt.hasInfo) throw Failure(name + ": no info " + format.recordWord);
    if (game && (fnt.pageCount != 1 || fnt.pages.size() != 1 || !fnt.pages.count(0))) {
        throw Failure(name + ": " + std::to_string(fnt.pageCount) + " pages declared, " +
                      std::to_string(fnt.pages.size()) + " page lines; the game reads one page, id 0");
    }
    if (!game) {
        if (fnt.pageCount < 1 || fnt.pageCount != static_cast<int64_t>(fnt.pages.size())) {
            throw Failure(name + ": " + std::to_string(fnt.pageCount) + " pages declared, " +
                          std::to_string(fnt.pages.size()) + " pages named");
        }
        for (int64_t id = 0; id < fnt.pageCount; ++id) {
            if (!fnt.pages.count(id))
                throw Failure(name + ": page " + std::to_string(id) + " is not named (pages are 0.." +
                              std::to_string(fnt.pageCount - 1) + ")");
        }
    }
    if (fnt.declaredChars != static_cast<int64_t>(fnt.chars.size())) {
        throw Failure(name + ": chars count=" + std::to_string(fnt.declaredChars) + " but " +
                      std::to_string(fnt.chars.size()) + " char lines");
    }
    if (fnt.declaredKernings >= 0 && fnt.declaredKernings != static_cast<int64_t>(fnt.kernings.size())) {
        throw Failure(name + ": kernings count=" + std::to_string(fnt.declaredKernings) + " but " +
                      std::to_string(fnt.kernings.size()) + " kerning lines");
    }
}

// Every page: a regular file beside the descriptor, of the size the common line gives;
// returns each page's width and height in the order of the page ids.
std::vector<std::pair<int, int>> checkPageFiles(const BmfontDescriptor& fnt, const std::filesystem::path& path,
                                                const std::string& name, bool game) {
    std::vector<std::pair<int, int>> sizes;
    for (const auto& [id, file] : fnt.pages) {
        const std::filesystem::path pagePath = path.parent_path() / file;
        std::error_code ec;
        if (!std::filesystem::exists(pagePath, ec))
            throw Failure(name + ": page file " + file + " not found beside it (" + pagePath.string() + ")");
        std::vector<uint8_t> png;
        FileRefusal refusal;
        if (!readRegularFile(pagePath, kMaxPageFileBytes, png, refusal))
            throw Failure(name + ": page file " + file + " " + describeRefusal(refusal));
        // The size its header declares is all that is checked: no pixel is decoded.
        const auto [width, height] = pngSize(png, pagePath.string());
        if (game) {
            if (width <= 0 || fnt.scaleW <= 0 || fnt.scaleW % width != 0 || fnt.scaleH != fnt.scaleW / width * height) {
                throw Failure(name + ": scaleW=" + std::to_string(fnt.scaleW) + " scaleH=" +
                              std::to_string(fnt.scaleH) + " are not one whole multiple of the " +
                              std::to_string(width) + "x" + std::to_string(height) + " page");
            }
        } else if (width != fnt.scaleW || height != fnt.scaleH) {
            throw Failure(name + ": page " + std::to_string(id) + " (" + file + ") is " + std::to_string(width) + "x" +
                          std::to_string(height) + ", not scaleW x scaleH " + std::to_string(fnt.scaleW) + "x" +
                          std::to_string(fnt.scaleH));
        }
        sizes.emplace_back(width, height);
    }
    return sizes;
}

// Every char once, on a page the font has, its box inside the page and, at metric scale k,
// on whole page pixels; returns where each character's line (or record) is.
std::map<uint32_t, int64_t> checkChars(const BmfontDescriptor& fnt, bool game, int64_t k) {
    const FormatEntry& format = formatEntry(fnt.format);
    std::map<uint32_t, int64_t> lineOf;
    for (const BmfontChar& c : fnt.chars) {
        const std::string where = fnt.where(c.at) + ": char id=" + std::to_string(c.id);
        if (!lineOf.emplace(c.id, c.at).second) {
            throw Failure(where + " listed twice (first " +
                          (format.binary ? "at byte " : "on line ") +
                          std::to_string(lineOf.at(c.id)) + ")");
        }
        if (game && c.page != 0)
            throw Failure(where + " on page " + std::to_string(c.page) + ", the font has page 0 only");
        if (!game && (c.page < 0 || c.page >= fnt.pageCount))
            throw Failure(where + " on page " + std::to_string(c.page) + ", the font has pages 0.." +
                          std::to_string(fnt.pageCount - 1));
        if (c.width < 0 || c.height < 0 || c.x < 0 || c.y < 0 || c.x + c.width > fnt.scaleW ||
            c.y + c.height > fnt.scaleH) {
            throw Failure(where + " " + box(c.x, c.y, c.width, c.height) + " is not inside the " +
                          std::to_string(fnt.scaleW) + "x" + std::to_string(fnt.scaleH) + " page");
        }
        if (k > 1 && (c.x % k || c.y % k || c.width % k || c.height % k)) {
            throw Failure(where + " " + box(c.x, c.y, c.width, c.height) +
                          " is not on whole pixels of the x" + std::to_string(k) + " page");
        }
    }
    return lineOf;
}

// Every kerning pair between characters the font has, and on a packed page every char in one channel.
void checkKerningsAndChannels(const BmfontDescriptor& fnt, const std::map<uint32_t, int64_t>& lineOf) {
    for (const auto& kern : fnt.kernings) {
        for (const uint32_t c : {kern.first, kern.second}) {
            if (!lineOf.count(c)) {
                throw Failure(fnt.where(kern.at) + ": kerning first=" + std::to_string(kern.first) +
                              " second=" + std::to_string(kern.second) + " names character " +
                              std::to_string(c) + ", which the font has no char line for");
            }
        }
    }
    for (const auto& c : fnt.chars) {
        // A packed page holds a glyph set in each channel: every char names one.
        const bool one = c.chnl == 1 || c.chnl == 2 || c.chnl == 4 || c.chnl == 8;
        if (fnt.packed != 0 && !one) {
            throw Failure(fnt.where(c.at) + ": char id=" + std::to_string(c.id) + " has chnl=" +
                          std::to_string(c.chnl) + ", but a packed page's char is in one channel (1, 2, 4 or 8)");
        }
    }
}

// The one summary line of a descriptor that passed every check.
std::string summariseFnt(const BmfontDescriptor& fnt, const std::string& name, bool game, int64_t k,
                         const std::vector<std::pair<int, int>>& sizes) {
    const FormatEntry& format = formatEntry(fnt.format);
    std::string kind, pages;
    if (game) {
        kind = std::string(k == 1 ? "text" : "proxy") + " descriptor, the game's form";
        pages = "page " + fnt.pages.at(0) + " " + std::to_string(sizes.front().first) + "x" +
                std::to_string(sizes.front().second) +
                (k == 1 ? "" : " (metric scale " + std::to_string(k) + ")");
    } else {
        kind = std::string("standard ") + format.title + " descriptor (pen advance xadvance)";
        pages = std::to_string(fnt.pages.size()) + (fnt.pages.size() == 1 ? " page " : " pages ") +
                std::to_string(fnt.scaleW) + "x" + std::to_string(fnt.scaleH) + " (" + fnt.pages.begin()->second +
                (fnt.pages.size() == 1 ? "" : " .. " + fnt.pages.rbegin()->second) + ")" +
                (fnt.packed != 0 ? " packed, a glyph set in each of R, G, B, A" : "");
    }
    char summary[1024];
    std::snprintf(summary, sizeof summary,
                  "%s: %s, face \"%s\" size %lld, lineHeight %lld, base %lld, %s, "
                  "%zu chars, %zu kerning pairs; every box inside %s",
                  name.c_str(), kind.c_str(), fnt.face.c_str(), static_cast<long long>(fnt.size),
                  static_cast<long long>(fnt.lineHeight), static_cast<long long>(fnt.base), pages.c_str(),
                  fnt.chars.size(), fnt.kernings.size(), game ? "the page" : "its page");
    return summary;
}

// A descriptor in any form. The game's form (a text descriptor whose channels say
// alphaChnl=1 redChnl=0 greenChnl=0 blueChnl=0, as the game's writers write them)
// is held to the game's reader: one page, id 0, at a whole metric scale. Every
// other descriptor to the standard one: pages 0..N-1, each scaleW x scaleH.
std::string inspectFnt(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    const std::string name = path.string();
    const BmfontDescriptor fnt = valueOf(readBmfont(bytes.data(), bytes.size(), name));
    const bool game = fnt.conventions == BmfontConventions::Game;
    checkDeclaredCounts(fnt, name, game);
    const std::vector<std::pair<int, int>> sizes = checkPageFiles(fnt, path, name, game);
    const int64_t k = game ? fnt.scaleW / sizes.front().first : 1;
    checkKerningsAndChannels(fnt, checkChars(fnt, game, k));
    return summariseFnt(fnt, name, game, k, sizes);
}

std::string inspectGmnt(const std::string& name, const std::vector<uint8_t>& bytes) {
    const Result<GmntFile> file = readGmnt(bytes.data(), bytes.size(), name);
    if (!file) throw failureOf(file.diagnostic());
    std::set<uint32_t> codes;
    uint32_t previous = 0;
    for (size_t i = 0; i < file->glyphs.size(); ++i) {
        const GmntGlyph& g = file->glyphs[i];
        const std::string where = name + ": glyph " + std::to_string(i) + " (U+" + [&] {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%04X", g.codepoint);
            return std::string(hex);
        }() + ")";
        if (i > 0 && g.codepoint <= previous) throw Failure(where + " is not in ascending code point order");
        previous = g.codepoint;
        codes.insert(g.codepoint);
        if (g.x < 0 || g.y < 0 || g.width < 0 || g.height < 0 || int64_t{g.x} + g.width > file->pageWidth ||
            int64_t{g.y} + g.height > file->pageHeight) {
            throw Failure(where + " " + box(g.x, g.y, g.width, g.height) + " is not inside the " +
                          std::to_string(file->pageWidth) + "x" + std::to_string(file->pageHeight) + " page");
        }
    }
    for (size_t i = 0; i < file->kernings.size(); ++i) {
        const GmntKerning& k = file->kernings[i];
        for (const uint32_t c : {k.first, k.second}) {
            if (!codes.count(c)) {
                throw Failure(name + ": kerning " + std::to_string(i) + " names code point " +
                              std::to_string(c) + ", which has no glyph record");
            }
        }
    }
    char summary[512];
    std::snprintf(
        summary, sizeof summary,
        "%s: binary font: scale %g, size %g, lineHeight %g, base %g, page %dx%d, %zu glyphs, %zu kernings; "
        "48 + 32 G + 12 K bytes, every box inside the page",
        name.c_str(), file->screenScale, file->nominalSize, file->lineHeight, file->base, file->pageWidth,
        file->pageHeight, file->glyphs.size(), file->kernings.size());
    return summary;
}

// The pack through the library's reader, twice over its headers, contents
// skipped: first checked (keeping a hash of each name, 12 bytes an entry, to find
// names given more than once), then listed line by line as it is walked. A pack
// of any size is checked and listed in little memory.
void inspectPack(const std::filesystem::path& path, std::ostream& out) {
    const std::string name = path.string();
    const std::wstring wide = widen(name, "FILE");
    struct Seen {
        uint64_t hash;
        uint32_t index;
    };
    std::vector<Seen> seen;
    const std::hash<std::string> hashOf;
    const PackWalk check = walkTypefacePack(wide, [&](const PackEntryHeader& e) {
        seen.push_back({hashOf(*e.name), e.index});
    });
    if (check.damage.kind != PackDamage::Kind::kNone) throw Failure(packDamageWording(name, check));
    // Hashes that occur more than once; only their names are kept in the listing walk.
    std::sort(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) { return a.hash < b.hash; });
    std::set<uint64_t> repeated;
    for (std::size_t i = 1; i < seen.size(); ++i) {
        if (seen[i].hash == seen[i - 1].hash) repeated.insert(seen[i].hash);
    }
    std::vector<Seen>().swap(seen);

    const uint64_t rest = check.fileLength - check.end;
    out << name << ": typeface pack, " << check.count << " entries";
    if (rest) out << ", " << rest << " bytes after the last entry (ignored by the reader)";
    std::multimap<uint64_t, std::pair<std::string, uint32_t>> firstOf;  // names of repeated hashes
    const PackWalk listing = walkTypefacePack(wide, [&](const PackEntryHeader& e) {
        out << "\n  " << e.index << "  " << e.length << "  " << escapeName(*e.name);
        const uint64_t hash = hashOf(*e.name);
        if (repeated.count(hash) == 0) return;
        const auto [from, to] = firstOf.equal_range(hash);
        for (auto it = from; it != to; ++it) {
            if (it->second.first == *e.name) {
                out << "  (replaces entry " << it->second.second << " of the same name)";
                return;
            }
        }
        firstOf.emplace(hash, std::make_pair(*e.name, e.index));
    });
    if (listing.damage.kind != PackDamage::Kind::kNone) throw Failure(packDamageWording(name, listing));
}

}  // namespace

void inspectFile(const std::filesystem::path& path, std::ostream& out) {
    // Opened without blocking and checked first: a FIFO or a device is refused, never waited on.
    RegularFile file;
    if (!file.open(path, kAnyLength)) throw Failure(refusalText(path, file.refusal()));
    char magic[8] = {};
    ssize_t read = 0;
    do {
        read = ::pread(file.fd(), magic, sizeof magic, 0);
    } while (read < 0 && errno == EINTR);
    if (read < 0) throw Failure(path.string() + ": " + lastErrorText());
    const size_t got = static_cast<size_t>(read);
    if (got >= 4 && std::memcmp(magic, "OLGM", 4) == 0) return inspectPack(path, out);
    const std::vector<uint8_t> bytes = valueOf(readRegularFile(path, kMaxBmfontDescriptorBytes));
    if (got >= 7 && std::memcmp(magic, "OLGLYPH", 7) == 0) {
        out << inspectGmnt(path.string(), bytes);
        return;
    }
    // A descriptor whose form a row of the format table recognises (binary, XML).
    for (const FormatEntry& entry : fontFormats()) {
        if (entry.recognises != nullptr && entry.recognises(bytes.data(), bytes.size())) {
            out << inspectFnt(path, bytes);
            return;
        }
    }
    // Text: the first word after a byte-order mark and blank space.
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    text.remove_prefix(std::min(text.size(), text.find_first_not_of(" \t\r\n")));
    if (text.rfind("info ", 0) == 0 || text.rfind("common ", 0) == 0) {
        out << inspectFnt(path, bytes);
        return;
    }
    throw Failure(path.string() +
                  ": neither a BMFont descriptor (an info line, <font> or BMF), a .gmnt file (OLGLYPH) nor a "
                  "typeface pack (OLGM)");
}

// Collects the output in memory, so if a check throws, the caller gets the exception and no
// partial text.
std::string inspectFile(const std::filesystem::path& path) {
    std::ostringstream out;
    inspectFile(path, out);
    return out.str();
}

namespace {

int runInspect() {
    inspectFile(g_inspect.file, std::cout);
    // Flushing before the test brings out write errors still hidden in the buffer, such as a full
    // disk, so they become a failure instead of a success status.
    std::cout << "\n" << std::flush;
    if (!std::cout) throw Failure("standard output: " + lastErrorText());
    return kOk;
}

}  // namespace

// The registry maps the subcommand to its handler; the subcommand object itself belongs to app.
void addInspectCommand(CLI::App& app, Registry& registry) {
    CLI::App* inspect =
        app.add_subcommand("inspect", "Check and summarise a BMFont descriptor, a .gmnt or a typeface pack");
    // Being required, the argument makes parsing fail when it is absent, so runInspect can count
    // on a path having been given.
    inspect->add_option("FILE", g_inspect.file, "N.fnt, N_exact.fnt (any form), N.gmnt or a typeface pack")
        ->required();
    // This help text restates the rules enforced by the checkers above, so a change to a check
    // needs a matching change here.
    styleCommand(
        *inspect,
        "Check and summarise a file by its first bytes. A BMFont descriptor in text, XML or binary form,\n"
        "through the library's reader. A text descriptor whose common line says alphaChnl=1 redChnl=0\n"
        "greenChnl=0 blueChnl=0 is the game's form (what the game's writers write, ordinary or x64\n"
        "proxy): one page, id 0, a whole metric scale, boxes on whole pixels. Every other descriptor is\n"
        "standard: pages 0..N-1, each scaleW x scaleH. For both: counts, pages present beside it as\n"
        "regular files, every box inside its page, kerning pairs naming characters of the font. A .gmnt\n"
        "file, through the library's reader: magic, format 1, size 48 + 32 G + 12 K, glyphs in code\n"
        "point order with boxes inside the page, kerning naming existing glyphs. A typeface pack, walked\n"
        "entry by entry: header, every entry's lengths. Each kind of damage is one line naming the file\n"
        "and what is wrong, status 1.",
        "glyphmint inspect fonts/victor10_exact.fnt");
    registry[inspect] = runInspect;
}

}  // namespace glyphmint::cli
