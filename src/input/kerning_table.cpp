#include "input/kerning_table.h"

#include <cstddef>
#include <limits>

#include "input/typeface_pack.h"

namespace glyphmint {

bool isKerningTableName(const std::string& name) {
    static const std::string kEnding = ".kern.txt";
    return name.size() >= kEnding.size() && name.compare(name.size() - kEnding.size(), kEnding.size(), kEnding) == 0;
}

uint64_t maxEntryBytes(const std::string& name) {
    return isKerningTableName(name) ? kMaxKerningTableBytes : kMaxTypefaceBytes;
}

namespace {

// The blanks of the classic locale, which stream extraction skips.
bool isBlank(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigitByte(uint8_t c) { return c >= '0' && c <= '9'; }

// One line of the table, read front to back by the readers below.
struct Cursor {
    const uint8_t* p;
    const uint8_t* end;

    void skipBlanks() {
        while (p < end && isBlank(*p)) ++p;
    }
};

// How reading a number ended, as a stream's extraction of it would.
enum class Read {
    kNothing,  // only blanks were left: the target keeps its value
    kFailed,   // no number or out of range: the target got 0 or the nearest limit
    kOk,
};

// Optional sign and decimal digits, after blanks; the magnitude saturates at
// `limit` + 1 so that overflow is seen without wrapping.
Read readMagnitude(Cursor& c, bool& negative, uint64_t& magnitude, uint64_t limit) {
    c.skipBlanks();
    if (c.p == c.end) return Read::kNothing;
    negative = false;
    if (*c.p == '+' || *c.p == '-') {
        negative = *c.p == '-';
        ++c.p;
    }
    if (c.p == c.end || !isDigitByte(*c.p)) return Read::kFailed;
    magnitude = 0;
    while (c.p < c.end && isDigitByte(*c.p)) {
        if (magnitude <= limit) magnitude = magnitude * 10 + static_cast<uint64_t>(*c.p - '0');
        ++c.p;
    }
    return Read::kOk;
}

// A signed 32-bit number as `stream >> int32`: out of range stores the nearest
// limit and fails, no digits store 0 and fail.
Read readInt32(Cursor& c, int32_t& value) {
    bool negative = false;
    uint64_t magnitude = 0;
    const Read r = readMagnitude(c, negative, magnitude, uint64_t{1} << 32);
    if (r == Read::kNothing) return r;
    if (r == Read::kFailed) {
        value = 0;
        return r;
    }
    const int64_t v = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    if (v > std::numeric_limits<int32_t>::max()) {
        value = std::numeric_limits<int32_t>::max();
        return Read::kFailed;
    }
    if (v < std::numeric_limits<int32_t>::min()) {
        value = std::numeric_limits<int32_t>::min();
        return Read::kFailed;
    }
    value = static_cast<int32_t>(v);
    return Read::kOk;
}

// An unsigned 32-bit number as `stream >> uint32`: a minus sign negates modulo
// 2^32, a magnitude past the range stores the largest value and fails.
Read readUint32(Cursor& c, uint32_t& value) {
    bool negative = false;
    uint64_t magnitude = 0;
    const Read r = readMagnitude(c, negative, magnitude, std::numeric_limits<uint32_t>::max());
    if (r == Read::kNothing) return r;
    if (r == Read::kFailed) {
        value = 0;
        return r;
    }
    if (magnitude > std::numeric_limits<uint32_t>::max()) {
        value = std::numeric_limits<uint32_t>::max();
        return Read::kFailed;
    }
    const auto m = static_cast<uint32_t>(magnitude);
    value = negative ? static_cast<uint32_t>(0u - m) : m;
    return Read::kOk;
}

// True when the line's first blank-separated token is exactly "upm"; the
// cursor is then past it.
bool startsWithUnitsToken(Cursor& c) {
    Cursor t = c;
    t.skipBlanks();
    const uint8_t* start = t.p;
    while (t.p < t.end && !isBlank(*t.p)) ++t.p;
    if (t.p - start != 3 || start[0] != 'u' || start[1] != 'p' || start[2] != 'm') return false;
    c = t;
    return true;
}

}  // namespace

void parseKerningUnits(const std::vector<uint8_t>& bytes, KerningUnits& units) {
    // Byte by byte with the classic locale's rules written out, so that no
    // process-wide locale of the host can change what a line says.
    const uint8_t* p = bytes.data();
    const uint8_t* const end = p + bytes.size();
    while (p < end) {
        const uint8_t* lineEnd = p;
        while (lineEnd < end && *lineEnd != '\n') ++lineEnd;
        const uint8_t* next = lineEnd < end ? lineEnd + 1 : end;
        if (lineEnd > p && lineEnd[-1] == '\r') --lineEnd;
        Cursor line{p, lineEnd};
        p = next;
        if (line.p == line.end || *line.p == '#') continue;

        if (startsWithUnitsToken(line)) {
            // No value leaves the field alone, a non-number stores 0, an
            // out-of-range value stores the nearest int32 limit.
            readInt32(line, units.unitsPerEm);
            continue;
        }
        KerningPair pair;
        if (readUint32(line, pair.first) == Read::kOk && readUint32(line, pair.second) == Read::kOk &&
            readInt32(line, pair.amount) == Read::kOk) {
            units.pairs.push_back(pair);
        }
    }
}

}  // namespace glyphmint
