/*
 * Turns a font's record into line-based text and back, and names the files that belong to a set.
 * Encoding writes a header, the font, the sets that are present and a closing checksum line.
 * Parsing checks that checksum before it reads a word of the body, then pulls lines one after
 * another from a single shared cursor, so the reader must ask for them in the order the writer
 * puts them. Whatever changes in the writer's layout must change in the parser too. Parsing
 * reports faults by returning false, and the record may then be partly filled.
 */
#include "output/set_record.h"

#include <charconv>
#include <cstring>
#include <type_traits>

#include <zlib.h>

namespace glyphmint {
namespace {

// The parser compares this as exactly four words at single blanks, so a new header must keep that
// shape or the check there must change with it.
constexpr const char kHeader[] = "glyphmint reuse record 1";
// Bounds a record must keep before its lists are allocated.
constexpr std::size_t kMaxPages = 1u << 16;
constexpr std::size_t kMaxMissing = 1u << 22;
constexpr std::size_t kMaxDiagnostics = 1u << 12;
// Bounds both the parameters of one diagnostic and the source entries of one set.
constexpr std::size_t kMaxParams = 64;
constexpr std::size_t kMaxRecordBytes = 64u << 20;
// Diagnostic codes are stored as plain numbers from 0 to kLastCode. Renumbering the codes would
// give records already written another meaning while their checksum still holds.
constexpr std::size_t kCodeCount = static_cast<std::size_t>(kLastCode) + 1;

std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // The unsigned type matters: a byte above 127 held in a signed char would give a negative
    // index after the shift.
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Reverses hexOf, taking lower-case digits only: "4a" gives 4 * 16 + 10 = 74. Empty text gives an
// empty string. On false, out may hold the bytes decoded so far.
bool unhex(const std::string& hex, std::string& out) {
    if (hex.size() % 2 != 0) return false;
    out.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int value = 0;
        for (std::size_t k = i; k < i + 2; ++k) {
            const char c = hex[k];
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (digit < 0) return false;
            value = value * 16 + digit;
        }
        out += static_cast<char>(value);
    }
    return true;
}

// Writes the lines in the order parseSet expects, each list led by its count so that the reader
// can check the line's length before it allocates. An absent set leaves no trace in the text.
void appendSet(std::string& out, const char* role, const SetRecord& set) {
    if (!set.present) return;
    out += "set ";
    out += role;
    out += ' ' + hashHex(set.inputs) + '\n';
    out += "report " + std::to_string(set.report.glyphs) + ' ' + std::to_string(set.report.rowsUsed) + ' ' +
           std::to_string(set.report.pages.size());
    for (const PageSize& page : set.report.pages) out += ' ' + std::to_string(page.width) + ' ' + std::to_string(page.height);
    out += "\nmissing " + std::to_string(set.missing.size());
    for (const uint32_t c : set.missing) out += ' ' + std::to_string(c);
    out += "\nsources " + std::to_string(set.sources.size());
    // The leading s keeps the word from being empty when the entry is, since splitWords rejects
    // two blanks in a row. The hex form keeps blanks and newlines in the entry from splitting the
    // line.
    for (const auto& [entry, glyphs] : set.sources) out += " s" + hexOf(entry) + ' ' + std::to_string(glyphs);
    out += '\n';
    for (const Diagnostic& d : set.diagnostics) {
        out += "diagnostic " + std::to_string(static_cast<unsigned>(d.code)) + ' ' + std::to_string(d.params.size());
        for (const ReportParam& p : d.params) {
            // Each parameter starts with a letter for its type (i, u, d or s), which parseParam
            // needs to restore the same variant alternative: a signed 5 becomes i5, an unsigned
            // one u5.
            if (const auto* i = std::get_if<int64_t>(&p)) {
                out += " i" + std::to_string(*i);
            } else if (const auto* u = std::get_if<uint64_t>(&p)) {
                out += " u" + std::to_string(*u);
            } else if (const auto* f = std::get_if<double>(&p)) {
                uint64_t bits = 0;
                // The double travels as its bit pattern, so no decimal rounding comes into it.
                std::memcpy(&bits, f, sizeof bits);
                out += " d" + hashHex(bits);
            } else {
                out += " s" + hexOf(std::get<std::string>(p));
            }
        }
        out += '\n';
    }
    for (const FileStamp& f : set.files) out += "file " + std::to_string(f.size) + ' ' + hashHex(f.hash) + '\n';
    out += "end\n";
}

// The words of one line, split at single blanks (an empty word is a fault).
bool splitWords(const std::string& line, std::vector<std::string>& words) {
    words.clear();
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = line.find(' ', start);
        words.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (words.back().empty()) return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

template <class T>
bool number(const std::string& text, T& value) {
    // The whole text must be one number in range: "12x" fails because from_chars stops at the x,
    // and 300 fails for an 8-bit type with an overflow error.
    if (text.empty() || (std::is_unsigned_v<T> && text[0] == '-')) return false;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end;
}

// Keeps a reference to the text, which must outlive the object. After next() returns true there is
// at least one word and none is empty, so callers may read the first word and its first character
// unchecked.
class Lines {
public:
    explicit Lines(const std::string& text) : text_(text) {}
    bool next(std::vector<std::string>& words) {
        if (pos_ >= text_.size()) return false;
        const std::size_t end = text_.find('\n', pos_);
        if (end == std::string::npos) return false;
        const std::string line = text_.substr(pos_, end - pos_);
        pos_ = end + 1;
        if (splitWords(line, words)) return true;
        // Tells a malformed line apart from the end of the text, as next() returns false for both.
        bad_ = true;
        return false;
    }
    /// A line was not words at single blanks.
    bool bad() const { return bad_; }

private:
    const std::string& text_;
    std::size_t pos_ = 0;
    bool bad_ = false;
};

bool parseParam(const std::string& word, ReportParam& param) {
    const std::string value = word.substr(1);
    switch (word[0]) {
        case 'i': {
            int64_t v = 0;
            if (!number(value, v)) return false;
            param = v;
            return true;
        }
        case 'u': {
            uint64_t v = 0;
            if (!number(value, v)) return false;
            param = v;
            return true;
        }
        case 'd': {
            uint64_t bits = 0;
            if (!parseHashHex(value, bits)) return false;
            double v = 0.0;
            std::memcpy(&v, &bits, sizeof v);
            param = v;
            return true;
        }
        case 's': {
            std::string v;
            if (!unhex(value, v)) return false;
            param = std::move(v);
            return true;
        }
        default: return false;
    }
}

// One set, from the line after "set ROLE HASH" to its "end".
bool parseSet(Lines& lines, SetRecord& set) {
    std::vector<std::string> w;
    std::size_t pages = 0;
    // The order of tests matters: the word count guards the indexing, and the page bound keeps the
    // sum from wrapping. Two pages need 4 + 2 * 2 = 8 words, with the sizes at 4, 5 and 6, 7.
    if (!lines.next(w) || w.size() < 4 || w[0] != "report" || !number(w[1], set.report.glyphs) ||
        !number(w[2], set.report.rowsUsed) || !number(w[3], pages) || pages > kMaxPages || w.size() != 4 + 2 * pages) {
        return false;
    }
    set.report.pages.resize(pages);
    for (std::size_t i = 0; i < pages; ++i) {
        if (!number(w[4 + 2 * i], set.report.pages[i].width) || !number(w[5 + 2 * i], set.report.pages[i].height)) {
            return false;
        }
    }
    std::size_t missing = 0;
    if (!lines.next(w) || w.size() < 2 || w[0] != "missing" || !number(w[1], missing) || missing > kMaxMissing ||
        w.size() != 2 + missing) {
        return false;
    }
    set.missing.resize(missing);
    for (std::size_t i = 0; i < missing; ++i) {
        // Missing values must rise strictly, so duplicates and unsorted lists are rejected.
        if (!number(w[2 + i], set.missing[i]) || (i > 0 && set.missing[i] <= set.missing[i - 1])) return false;
    }
    std::size_t sources = 0;
    if (!lines.next(w) || w.size() < 2 || w[0] != "sources" || !number(w[1], sources) || sources > kMaxParams ||
        w.size() != 2 + 2 * sources) {
        return false;
    }
    set.sources.resize(sources);
    for (std::size_t i = 0; i < sources; ++i) {
        const std::string& entry = w[2 + 2 * i];
        if (entry[0] != 's' || !unhex(entry.substr(1), set.sources[i].first) ||
            !number(w[3 + 2 * i], set.sources[i].second)) {
            return false;
        }
    }
    for (;;) {
        if (!lines.next(w)) return false;
        if (w[0] == "end" && w.size() == 1) return true;
        if (w[0] == "diagnostic") {
            unsigned code = 0;
            std::size_t count = 0;
            // A diagnostic after the first file line is refused, which holds the two kinds to the
            // order appendSet writes.
            if (!set.files.empty() || set.diagnostics.size() >= kMaxDiagnostics || w.size() < 3 ||
                !number(w[1], code) || code >= kCodeCount || !number(w[2], count) || count > kMaxParams ||
                w.size() != 3 + count) {
                return false;
            }
            Diagnostic d;
            d.code = static_cast<Code>(code);
            d.params.resize(count);
            for (std::size_t i = 0; i < count; ++i) {
                if (!parseParam(w[3 + i], d.params[i])) return false;
            }
            set.diagnostics.push_back(std::move(d));
        } else if (w[0] == "file") {
            FileStamp f;
            if (w.size() != 3 || set.files.size() >= kMaxPages + 2 || !number(w[1], f.size) ||
                !parseHashHex(w[2], f.hash)) {
                return false;
            }
            set.files.push_back(f);
        } else {
            return false;
        }
    }
}

}  // namespace

std::string reuseRecordFileName(const std::string& font) { return "." + font + ".reuse"; }

// The two roles split one list at baseEnd. For a base set of 3 pages in a format other than Game,
// that is the first 1 + 3 = 4 names; in the Game format it is the first 2 whatever the page count.
std::vector<std::string> setFileNames(const std::string& font, FontFormat format, SetRole role, std::size_t pages) {
    const std::vector<std::string> all =
        fontSetFiles(font, format, role == SetRole::Base ? pages : 0, role == SetRole::Exact ? pages : 0);
    // The base set's descriptor and pages come first, then everything of the exact set.
    const std::size_t basePages = format == FontFormat::Game ? 1 : (role == SetRole::Base ? pages : 0);
    const std::size_t baseEnd = 1 + basePages;
    if (role == SetRole::Base) return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(baseEnd)};
    return {all.begin() + static_cast<std::ptrdiff_t>(baseEnd), all.end()};
}

std::string encodeFontRecord(const FontRecord& record) {
    std::string out = kHeader;
    out += "\nfont " + hexOf(record.font) + '\n';
    appendSet(out, "base", record.base);
    appendSet(out, "exact", record.exact);
    // The right side is computed before anything is appended, so the hash covers the text up to
    // and including the newline before the sum line.
    out += "sum " + hashHex(hashBytes(out.data(), out.size())) + '\n';
    return out;
}

bool parseFontRecord(const std::string& bytes, FontRecord& record) {
    record = FontRecord();
    if (bytes.size() > kMaxRecordBytes || bytes.empty() || bytes.back() != '\n') return false;
    // The checksum line covers every byte before it.
    const std::size_t sumStart = bytes.rfind('\n', bytes.size() - 2);
    if (sumStart == std::string::npos) return false;
    const std::string sumLine = bytes.substr(sumStart + 1, bytes.size() - sumStart - 2);
    uint64_t sum = 0;
    if (sumLine.compare(0, 4, "sum ") != 0 || !parseHashHex(sumLine.substr(4), sum) ||
        sum != hashBytes(bytes.data(), sumStart + 1)) {
        return false;
    }
    const std::string body = bytes.substr(0, sumStart + 1);
    Lines lines(body);
    std::vector<std::string> w;
    if (!lines.next(w) || w.size() != 4 || w[0] + ' ' + w[1] + ' ' + w[2] + ' ' + w[3] != kHeader) return false;
    if (!lines.next(w) || w.size() != 2 || w[0] != "font" || !unhex(w[1], record.font)) return false;
    // Sets may come in either order, and one or both may be absent.
    while (lines.next(w)) {
        if (w.size() != 3 || w[0] != "set") return false;
        SetRecord* set = w[1] == "base" ? &record.base : w[1] == "exact" ? &record.exact : nullptr;
        // A role given twice fails on present, which is set only once its whole block has parsed.
        if (set == nullptr || set->present || !parseHashHex(w[2], set->inputs) || !parseSet(lines, *set)) return false;
        set->present = true;
    }
    // The loop also ends at a malformed line, so reaching this point is not yet success.
    return !lines.bad();
}

std::string encoderRuntimeVersions() {
    // zlibVersion() names the library loaded at run time, which can differ from the header
    // compiled against.
    return std::string("zlib ") + zlibVersion();
}

}  // namespace glyphmint
