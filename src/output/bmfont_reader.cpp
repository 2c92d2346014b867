/*
 * Reads BMFont descriptors in their text, XML and version-3 binary forms into a BmfontDescriptor.
 * readBmfont asks the format table which form the bytes have and falls back to the text reader.
 * The text and XML scanners reduce the input to records of a tag and string fields, which the
 * Interpreter checks and stores; BmfontRecords opens the same path to other readers, while the
 * binary reader stores its fixed-width fields directly. Faults travel as thrown ReadErrors and
 * become a Status at the public functions, and a failed read can leave the descriptor partly
 * filled. Each reader sets the format first, since where() words places by it.
 */
#include "output/bmfont_reader.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <type_traits>

#include "base/regular_file.h"

namespace glyphmint {
namespace {

using Fields = BmfontRecordFields;

// A failed read: where ("NAME:LINE", "NAME: byte N" or "NAME") and what is wrong there.
struct ReadError {
    std::string place;
    std::string reason;

    Diagnostic diagnostic() const { return diagnosticOf(Code::DescriptorMalformed, place, reason); }
};

// One record of the text or XML form: its tag, its key=value fields and where it is.
struct Record {
    // The tag and fields are references, so a Record is valid only during the call it is built
    // for.
    const std::string& tag;
    const Fields& fields;
    int64_t at;
    const char* kind;  // "line" or "element", for messages
};

// Checks records and stores them in the descriptor. The text and XML readers use one for the whole
// document, BmfontRecords a new one for each record, so nothing but hasCommon_ may be remembered
// here between records.
class Interpreter {
public:
    explicit Interpreter(BmfontDescriptor& d) : d_(d) {}

    // Fields that are not looked up are ignored, but an unknown tag is an error. A second info or
    // common record overwrites the values of the first, while char and kerning records are added
    // in document order.
    void apply(const Record& r) {
        if (r.tag == "info") {
            d_.hasInfo = true;
            // Every info value may be missing: the face is then empty and the numbers 0.
            d_.face = r.fields.count("face") ? r.fields.at("face") : "";
            d_.size = numberOr(r, "size", 0);
            d_.outline = numberOr(r, "outline", 0);
        } else if (r.tag == "common") {
            hasCommon_ = true;
            // These four have no fallback, so a common record without one of them fails.
            d_.lineHeight = number(r, "lineHeight");
            d_.base = number(r, "base");
            d_.scaleW = number(r, "scaleW");
            d_.scaleH = number(r, "scaleH");
            d_.pageCount = numberOr(r, "pages", 1);
            // -1 records that the channel was not given, which keeps it apart from a written 0.
            d_.alphaChnl = numberOr(r, "alphaChnl", -1);
            d_.redChnl = numberOr(r, "redChnl", -1);
            d_.greenChnl = numberOr(r, "greenChnl", -1);
            d_.blueChnl = numberOr(r, "blueChnl", -1);
            d_.packed = numberOr(r, "packed", 0);
            if (d_.packed != 0 && d_.packed != 1) fail(r, "packed=" + std::to_string(d_.packed) + " is neither 0 nor 1");
        } else if (r.tag == "distanceField") {
            d_.fieldType = r.fields.count("fieldType") ? r.fields.at("fieldType") : "";
            // The range is required once the record is present, whereas the type may be missing.
            d_.distanceRange = number(r, "distanceRange");
        } else if (r.tag == "page") {
            if (!r.fields.count("file")) fail(r, r.tag + " " + r.kind + " without file=");
            // A repeated id replaces the earlier file name.
            d_.pages[number(r, "id")] = r.fields.at("file");
        } else if (r.tag == "chars") {
            // Only stored: the count is not compared here with the char records that follow.
            d_.declaredChars = number(r, "count");
        } else if (r.tag == "char") {
            BmfontChar c;
            c.id = codePoint(r, "id");
            c.x = number(r, "x");
            c.y = number(r, "y");
            c.width = number(r, "width");
            c.height = number(r, "height");
            c.xoffset = number(r, "xoffset");
            c.yoffset = number(r, "yoffset");
            c.xadvance = number(r, "xadvance");
            c.page = numberOr(r, "page", 0);
            c.chnl = numberOr(r, "chnl", kBmfontAllChannels);
            // The four channel bits sum to at most 15, so 4 (red) or 12 (red and alpha) pass, 0
            // passes too, and 16 is refused.
            if (c.chnl < 0 || c.chnl > kBmfontAllChannels)
                fail(r, "chnl=" + std::to_string(c.chnl) + " names no channels (1 blue, 2 green, 4 red, 8 alpha, summed)");
            // The record's place goes with it, so that it can still be named after the read.
            c.at = r.at;
            d_.chars.push_back(c);
        } else if (r.tag == "kernings") {
            d_.declaredKernings = number(r, "count");
        } else if (r.tag == "kerning") {
            d_.kernings.push_back({codePoint(r, "first"), codePoint(r, "second"), number(r, "amount"), r.at});
        } else {
            fail(r, std::string("unknown ") + r.kind + " \"" + r.tag + "\"");
        }
    }

    bool hasCommon() const { return hasCommon_; }

private:
    [[noreturn]] void fail(const Record& r, const std::string& reason) const {
        throw ReadError{d_.where(r.at), reason};
    }
    // The value of a required field as a whole number in the 32-bit range. It is parsed as 64-bit,
    // so 3000000000 is read in full and reported as out of range, while "12px" stops at the p and
    // is reported as not a whole number.
    int64_t number(const Record& r, const char* key) const {
        const auto found = r.fields.find(key);
        if (found == r.fields.end()) fail(r, r.tag + " " + r.kind + " without " + key + "=");
        const std::string& text = found->second;
        int64_t value = 0;
        const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
        // A number too long even for 64 bits still has all its digits consumed, so it counts as
        // whole here and gets the range message below.
        const bool whole = result.ptr == text.data() + text.size() &&
                           (result.ec == std::errc() || result.ec == std::errc::result_out_of_range);
        if (text.empty() || !whole)
            fail(r, std::string(key) + "=" + text + " is not a whole number");
        // The error code must be tested as well as the limits: on overflow from_chars leaves value
        // at 0, which lies within them.
        if (result.ec == std::errc::result_out_of_range || value < std::numeric_limits<int32_t>::min() ||
            value > std::numeric_limits<int32_t>::max())
            fail(r, std::string(key) + "=" + text + " is outside the 32-bit range");
        return value;
    }
    // The fallback stands in for a missing key only; a value that is present but malformed still
    // fails.
    int64_t numberOr(const Record& r, const char* key, int64_t fallback) const {
        return r.fields.count(key) ? number(r, key) : fallback;
    }
    // Checks the range alone, so surrogate values pass. After the check the cast loses nothing.
    uint32_t codePoint(const Record& r, const char* key) const {
        const int64_t v = number(r, key);
        if (v < 0 || v > 0x10FFFF) fail(r, std::string(key) + "=" + std::to_string(v) + " is not a code point");
        return static_cast<uint32_t>(v);
    }

    BmfontDescriptor& d_;
    bool hasCommon_ = false;
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The key=value fields of one text line from `from`; values may be quoted.
Fields textFields(const std::string& line, std::size_t from) {
    Fields fields;
    std::size_t i = from;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i])) ++i;
        const std::size_t keyStart = i;
        while (i < line.size() && line[i] != '=' && !isBlank(line[i])) ++i;
        // A word without '=' is no field and is skipped whole. Blanks at the end of the line also
        // arrive here, with nothing left to skip.
        if (i >= line.size() || line[i] != '=') {
            while (i < line.size() && !isBlank(line[i])) ++i;
            continue;
        }
        const std::string key = line.substr(keyStart, i - keyStart);
        ++i;
        std::string value;
        if (i < line.size() && line[i] == '"') {
            // Quotes let a value hold blanks, as in face="My Font". The next quote ends it, as
            // there is no escape, and a quote left open takes the rest of the line.
            const std::size_t end = line.find('"', i + 1);
            value = line.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
            i = end == std::string::npos ? line.size() : end + 1;
        } else {
            const std::size_t start = i;
            while (i < line.size() && !isBlank(line[i])) ++i;
            value = line.substr(start, i - start);
        }
        // A repeated key keeps its last value, and key= alone gives an empty one.
        fields[key] = value;
    }
    return fields;
}

void readText(const std::string& text, Interpreter& in) {
    std::size_t start = 0;
    int64_t lineNumber = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line may lack a line end; start then becomes size + 1, which ends the loop.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Counted before empty lines are skipped, so messages give the line number an editor
        // shows.
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.pop_back();  // CRLF line ends: the CR is no value's
        const std::size_t tagEnd = line.find_first_of(" \t");
        const std::string tag = line.substr(0, tagEnd);
        // Skips empty lines, and also lines that begin with a blank, since the tag must start in
        // the first column.
        if (tag.empty()) continue;
        // A line that is only a tag starts its field search at the line's end and so has no
        // fields.
        const Fields fields = textFields(line, tagEnd == std::string::npos ? line.size() : tagEnd);
        in.apply({tag, fields, lineNumber, "line"});
    }
}

// The XML form: elements and their attributes in document order; the declaration,
// comments, closing tags and the text between elements carry nothing.
class XmlScanner {
public:
    // Keeps a reference to the text, which must outlive the scanner.
    XmlScanner(const std::string& text, const BmfontDescriptor& d) : s_(text), d_(d) {}

    // Nesting is not tracked: closing tags are skipped unmatched, and an element counts wherever
    // it stands after the root.
    void run(Interpreter& in) {
        bool root = false;
        while (skipToTag()) {
            // The order of these tests matters: "<!--" also begins with "<!", but a comment may
            // contain '>' and has to run on to "-->".
            if (startsWith("<?")) {
                skipPast("?>", "declaration");
            } else if (startsWith("<!--")) {
                skipPast("-->", "comment");
            } else if (startsWith("<!")) {
                skipPast(">", "declaration");
            } else if (startsWith("</")) {
                skipPast(">", "closing tag");
            } else {
                // Kept from the '<', because the attributes may run over several lines.
                const int64_t line = line_;
                ++i_;
                const std::string tag = name();
                if (tag.empty()) fail(line, "an element without a name");
                const Fields fields = attributes(line, tag);
                // The first element must be <font>, and its attributes are dropped. <pages> only
                // wraps the page elements, while <chars> and <kernings> go on because they carry
                // counts. Any other element reaches the interpreter, which refuses unknown tags.
                if (!root) {
                    if (tag != "font") fail(line, "the root element is <" + tag + ">, not <font>");
                    root = true;
                } else if (tag != "pages") {
                    in.apply({tag, fields, line, "element"});
                }
            }
        }
        if (!root) fail(line_, "no <font> element");
    }

private:
    [[noreturn]] void fail(int64_t line, const std::string& reason) const {
        throw ReadError{d_.where(line), reason};
    }
    // Near the end of the text compare sees fewer characters and simply reports a difference. The
    // position must not lie beyond the end, where compare would throw.
    bool startsWith(const char* p) const { return s_.compare(i_, std::strlen(p), p) == 0; }
    // The way past text that may hold line ends; moving i_ directly is right only over characters
    // known not to be one. There must be a character left at i_.
    void advance() {
        if (s_[i_] == '\n') ++line_;
        ++i_;
    }
    bool skipToTag() {
        while (i_ < s_.size() && s_[i_] != '<') advance();
        return i_ < s_.size();
    }
    void skipPast(const char* end, const char* what) {
        // When the end is missing, the place to report is where the construct began.
        const int64_t line = line_;
        const std::size_t at = s_.find(end, i_);
        if (at == std::string::npos) fail(line, std::string("a ") + what + " that does not end");
        while (i_ < at + std::strlen(end)) advance();
    }
    static bool nameChar(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-' || c == ':' || c == '.';
    }
    std::string name() {
        const std::size_t start = i_;
        while (i_ < s_.size() && nameChar(s_[i_])) ++i_;
        return s_.substr(start, i_ - start);
    }
    void skipSpace() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) advance();
    }
    // Expects the position just after the element's name and leaves it just after '>' or '/>'.
    // Both endings give the same result, as nesting is not followed.
    Fields attributes(int64_t line, const std::string& tag) {
        Fields fields;
        for (;;) {
            skipSpace();
            if (i_ >= s_.size()) fail(line, "element <" + tag + "> does not end");
            if (s_[i_] == '>') {
                ++i_;
                return fields;
            }
            if (startsWith("/>")) {
                i_ += 2;
                return fields;
            }
            const std::string key = name();
            // There is a character to show here: the end of the text was ruled out above, and an
            // empty name has not moved the position.
            if (key.empty()) fail(line_, "element <" + tag + ">: unexpected character '" + s_[i_] + "'");
            skipSpace();
            if (i_ >= s_.size() || s_[i_] != '=') fail(line_, "element <" + tag + ">: attribute " + key + " has no value");
            ++i_;
            skipSpace();
            if (i_ >= s_.size() || (s_[i_] != '"' && s_[i_] != '\''))
                fail(line_, "element <" + tag + ">: attribute " + key + " is not quoted");
            // Only the same kind of quote ends the value, so it may contain the other kind, or a
            // '>'.
            const char quote = s_[i_];
            const std::size_t end = s_.find(quote, i_ + 1);
            if (end == std::string::npos) fail(line_, "element <" + tag + ">: attribute " + key + " does not end");
            const std::string raw = s_.substr(i_ + 1, end - i_ - 1);
            while (i_ <= end) advance();
            fields[key] = unescaped(raw, line);
        }
    }
    // Replaces entities in one attribute value: in "A&amp;B" the '&' is at 1 and the ';' at 5, the
    // name between them gives '&', and reading resumes at B. Faults are reported at the line of
    // the element.
    std::string unescaped(const std::string& raw, int64_t line) const {
        std::string out;
        for (std::size_t k = 0; k < raw.size(); ++k) {
            if (raw[k] != '&') {
                out += raw[k];
                continue;
            }
            const std::size_t semi = raw.find(';', k);
            if (semi == std::string::npos) fail(line, "an '&' without ';' in an attribute");
            const std::string entity = raw.substr(k + 1, semi - k - 1);
            static const std::map<std::string, char> named = {
                {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
            if (const auto found = named.find(entity); found != named.end()) {
                out += found->second;
            } else if (entity.size() > 1 && entity[0] == '#') {
                // The digits start after "#x" or after "#", so &#x41; and &#65; both give A.
                const bool hex = entity[1] == 'x' || entity[1] == 'X';
                const char* first = entity.data() + (hex ? 2 : 1);
                const char* last = entity.data() + entity.size();
                uint32_t cp = 0;
                const auto result = std::from_chars(first, last, cp, hex ? 16 : 10);
                // All the digits must be used up, and zero, surrogates and values above U+10FFFF
                // are refused, so appendUtf8 gets only code points that UTF-8 can encode.
                if (first == last || result.ec != std::errc() || result.ptr != last || cp == 0 || cp > 0x10FFFF ||
                    (cp >= 0xD800 && cp <= 0xDFFF))
                    fail(line, "&" + entity + "; is not a character");
                appendUtf8(out, cp);
            } else {
                fail(line, "unknown entity &" + entity + ";");
            }
            // Continues at the ';', which the loop's own step then passes.
            k = semi;
        }
        return out;
    }
    // The leading byte tells the length and each later byte carries six bits: U+20AC falls in the
    // three-byte range and becomes E2 82 AC.
    static void appendUtf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    const std::string& s_;
    const BmfontDescriptor& d_;
    std::size_t i_ = 0;
    int64_t line_ = 1;
};

// The version-3 binary form: "BMF", 3, then blocks of (type u8, length u32, body).
class BinaryReader {
public:
    // The data is not copied and must outlive the reader. Positions in messages are byte offsets
    // from its start.
    BinaryReader(const uint8_t* data, std::size_t size, BmfontDescriptor& d) : p_(data), n_(size), d_(d) {}

    void run() {
        // Must come before the version byte at offset 3 is read.
        if (n_ < 4) fail(0, "cut short in the 4-byte header");
        if (p_[3] != 3) fail(3, "version " + std::to_string(p_[3]) + ", only 3 is read");
        std::size_t pos = 4;
        bool seen[6] = {};
        while (pos < n_) {
            // pos is below n_ here, so the subtraction cannot wrap.
            if (n_ - pos < 5) fail(pos, "cut short in a block header");
            const uint8_t type = p_[pos];
            const uint64_t length = readLe<uint32_t>(p_ + pos + 1);
            const std::size_t body = pos + 5;
            // Keeps the type within 1 to 5 before it is used as an index into seen, whose entry 0
            // stays unused.
            if (type < 1 || type > 5) fail(pos, "unknown block type " + std::to_string(type));
            if (seen[type]) fail(pos, "block " + std::to_string(type) + " given twice");
            seen[type] = true;
            // Compared with the bytes left rather than added to the position, so a huge declared
            // length cannot overflow the sum.
            if (length > n_ - body)
                fail(pos, "block " + std::to_string(type) + " declares " + std::to_string(length) + " bytes, " +
                              std::to_string(n_ - body) + " are left");
            block(type, body, static_cast<std::size_t>(length));
            // Moves on by the declared length, not by the bytes used, so an info or common block
            // longer than the fields read from it is stepped over whole.
            pos = body + static_cast<std::size_t>(length);
        }
        // The common block is the only one required; blocks may come in whatever order.
        if (!seen[2]) fail(n_, "no common block (type 2)");
        // The binary form counts by its records: a font without a chars block has none.
        d_.declaredChars = static_cast<int64_t>(d_.chars.size());
    }

private:
    [[noreturn]] void fail(std::size_t at, const std::string& reason) const {
        throw ReadError{d_.where(static_cast<int64_t>(at)), reason};
    }
    // Called before a block's fixed offsets are read, since a block may be shorter than they reach
    // even when it fits the file.
    void need(std::size_t at, std::size_t length, std::size_t bytes, const char* what) const {
        if (length < bytes)
            fail(at, std::string(what) + " block of " + std::to_string(length) + " bytes, shorter than " +
                         std::to_string(bytes));
    }
    // Reads the bytes as unsigned and then gives them the sign of T: FE FF is 65534 as uint16_t
    // and -2 as int16_t.
    template <typename T>
    static int64_t at(const uint8_t* p) {
        return static_cast<int64_t>(static_cast<T>(readLe<std::make_unsigned_t<T>>(p)));
    }
    template <typename U>
    static U readLe(const uint8_t* p) {
        // Built from the last byte down to the first, so 34 12 gives 0x1234 whatever the machine's
        // byte order or the pointer's alignment.
        U v = 0;
        for (std::size_t k = sizeof(U); k-- > 0;) v = static_cast<U>((v << 8) | p[k]);
        return v;
    }

    // `b` is the body's offset in the file; run() has already made sure that `length` bytes follow
    // it.
    void block(uint8_t type, std::size_t b, std::size_t length) {
        const uint8_t* q = p_ + b;
        switch (type) {
            case 1: {
                // The minimum also keeps length - 14 below from wrapping.
                need(b, length, 14, "info");
                d_.hasInfo = true;
                d_.size = at<int16_t>(q);
                d_.outline = q[13];
                const uint8_t* nameStart = q + 14;
                // The search stops at the end of the block, so an unterminated name cannot run
                // into the next one. A block of exactly 14 bytes has no room for the zero and
                // fails.
                const void* nul = std::memchr(nameStart, 0, length - 14);
                if (!nul) fail(b + 14, "face name without its terminating zero");
                d_.face.assign(reinterpret_cast<const char*>(nameStart),
                               static_cast<const uint8_t*>(nul) - nameStart);
                break;
            }
            case 2:
                // Five 16-bit values fill bytes 0 to 9, the packed bit is in byte 10, and the four
                // channel bytes end at 14, which makes 15.
                need(b, length, 15, "common");
                d_.lineHeight = at<uint16_t>(q);
                d_.base = at<uint16_t>(q + 2);
                d_.scaleW = at<uint16_t>(q + 4);
                d_.scaleH = at<uint16_t>(q + 6);
                d_.pageCount = at<uint16_t>(q + 8);
                d_.alphaChnl = q[11];
                d_.redChnl = q[12];
                d_.greenChnl = q[13];
                d_.blueChnl = q[14];
                d_.packed = q[10] & 0x01;  // bit 7 counted from the high bit, as the info block's bits are
                break;
            case 3: {
                // Names follow one another, each closed by a zero, and their ids are their
                // positions: for "a.png", 0, "b.png", 0 the first ends at 5, and the second starts
                // at 6 with id 1.
                std::size_t k = 0;
                int64_t id = 0;
                while (k < length) {
                    const void* nul = std::memchr(q + k, 0, length - k);
                    if (!nul) fail(b + k, "page name without its terminating zero");
                    const std::size_t end = static_cast<const uint8_t*>(nul) - q;
                    d_.pages[id++].assign(reinterpret_cast<const char*>(q + k), end - k);
                    k = end + 1;
                }
                break;
            }
            case 4:
                // A block of 40 bytes holds two records and one of 45 is refused; an empty block
                // holds none.
                if (length % 20 != 0)
                    fail(b, "chars block of " + std::to_string(length) + " bytes, not a whole number of 20-byte records");
                // The length was checked against the bytes left, so the size of the input bounds
                // this reservation.
                d_.chars.reserve(length / 20);
                for (std::size_t k = 0; k < length; k += 20) {
                    const uint8_t* r = q + k;
                    const uint32_t id = readLe<uint32_t>(r);
                    if (id > 0x10FFFF) fail(b + k, "char id=" + std::to_string(id) + " is not a code point");
                    BmfontChar c;
                    c.id = id;
                    c.x = at<uint16_t>(r + 4);
                    c.y = at<uint16_t>(r + 6);
                    c.width = at<uint16_t>(r + 8);
                    c.height = at<uint16_t>(r + 10);
                    // The offsets and the advance may be negative and are read as signed; the box
                    // above is unsigned.
                    c.xoffset = at<int16_t>(r + 12);
                    c.yoffset = at<int16_t>(r + 14);
                    c.xadvance = at<int16_t>(r + 16);
                    c.page = r[18];
                    c.chnl = r[19];
                    // An unsigned byte cannot be negative, so the upper limit is the only test
                    // needed.
                    if (c.chnl > kBmfontAllChannels)
                        fail(b + k + 19, "char chnl=" + std::to_string(c.chnl) + " names no channels");
                    c.at = static_cast<int64_t>(b + k);
                    d_.chars.push_back(c);
                }
                break;
            case 5:
                if (length % 10 != 0)
                    fail(b, "kerning block of " + std::to_string(length) +
                                " bytes, not a whole number of 10-byte records");
                // Ten bytes each: two 32-bit code points, then the signed 16-bit amount.
                d_.kernings.reserve(length / 10);
                for (std::size_t k = 0; k < length; k += 10) {
                    const uint8_t* r = q + k;
                    const uint32_t first = readLe<uint32_t>(r), second = readLe<uint32_t>(r + 4);
                    for (const uint32_t cp : {first, second}) {
                        if (cp > 0x10FFFF)
                            fail(b + k, "kerning code point " + std::to_string(cp) + " is not a code point");
                    }
                    d_.kernings.push_back({first, second, at<int16_t>(r + 8), static_cast<int64_t>(b + k)});
                }
                d_.declaredKernings = static_cast<int64_t>(d_.kernings.size());
                break;
        }
    }

    const uint8_t* p_;
    std::size_t n_;
    BmfontDescriptor& d_;
};

}  // namespace

// For a file named a.fnt and place 12 this gives "a.fnt: byte 12" in a binary format and
// "a.fnt:12" in the others. The format must therefore be set before a fault is reported.
std::string BmfontDescriptor::where(int64_t at) const {
    return formatEntry(format).binary ? name + ": byte " + std::to_string(at) : name + ":" + std::to_string(at);
}

Status BmfontRecords::apply(const std::string& tag, const BmfontRecordFields& fields, int64_t at,
                            const char* kind) {
    Interpreter in(d_);
    try {
        in.apply({tag, fields, at, kind});
    } catch (const ReadError& e) {
        return e.diagnostic();
    }
    // The interpreter above lives for one record only, so having seen a common record is
    // remembered here across calls.
    hasCommon_ = hasCommon_ || in.hasCommon();
    return {};
}

std::size_t descriptorTextStart(const uint8_t* data, std::size_t size) {
    std::size_t first = 0;
    if (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) first = 3;  // a UTF-8 byte-order mark
    while (first < size && (data[first] == ' ' || data[first] == '\t' || data[first] == '\r' || data[first] == '\n'))
        ++first;
    // Equals `size` when there is nothing but a mark and blanks, so callers must compare before
    // they read data[first].
    return first;
}

namespace {

// Runs `read` with the descriptor's read errors as a diagnostic.
template <typename Read>
Status reading(Read read) {
    // Only ReadError becomes a Status; other exceptions, such as a failed allocation, pass
    // through.
    try {
        read();
        return {};
    } catch (const ReadError& e) {
        return e.diagnostic();
    }
}

}  // namespace

bool looksLikeBinaryDescriptor(const uint8_t* data, std::size_t size) {
    // The version byte is left out on purpose of this test: a binary file of another version then
    // reaches the binary reader, which names the version, and is not tried as text.
    return size >= 3 && std::memcmp(data, "BMF", 3) == 0;
}

bool looksLikeXmlDescriptor(const uint8_t* data, std::size_t size) {
    const std::size_t first = descriptorTextStart(data, size);
    return first < size && data[first] == '<';
}

Status readBinaryDescriptor(const uint8_t* data, std::size_t size, BmfontDescriptor& d) {
    d.format = FontFormat::Binary;
    return reading([&] { BinaryReader(data, size, d).run(); });
}

Status readXmlDescriptor(const uint8_t* data, std::size_t size, BmfontDescriptor& d) {
    d.format = FontFormat::Xml;
    return reading([&] {
        // The scanner refers to this copy, so it has to live until run() returns. A byte-order
        // mark needs no handling, as whatever precedes the first '<' is skipped.
        const std::string text(reinterpret_cast<const char*>(data), size);
        Interpreter in(d);
        XmlScanner(text, d).run(in);
        // No single line is at fault when the element is missing, so the place is the name alone.
        if (!in.hasCommon()) throw ReadError{d.name, "no <common> element"};
    });
}

Status readTextDescriptor(const uint8_t* data, std::size_t size, BmfontDescriptor& d) {
    // Needed already for the places in messages; the channel test at the end may still change it
    // to Game.
    d.format = FontFormat::Text;
    return reading([&] {
        // A UTF-8 byte-order mark is no part of the first line.
        const std::size_t mark = size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
        const std::string text(reinterpret_cast<const char*>(data) + mark, size - mark);
        Interpreter in(d);
        readText(text, in);
        if (!in.hasCommon()) throw ReadError{d.name, "no common line (not a text font descriptor)"};
        // What the game's writers write, and the standard writers never do.
        if (d.alphaChnl == 1 && d.redChnl == 0 && d.greenChnl == 0 && d.blueChnl == 0) d.format = FontFormat::Game;
    });
}

Result<BmfontDescriptor> readBmfont(const uint8_t* data, std::size_t size, const std::string& name) {
    BmfontDescriptor d;
    d.name = name;
    // A text descriptor has no mark of its own: it is what no other form claims.
    DescriptorReader read = readTextDescriptor;
    // The first entry in table order that recognises the bytes wins. Entries without a test are
    // passed over.
    for (const FormatEntry& entry : fontFormats()) {
        if (entry.recognises != nullptr && entry.recognises(data, size)) {
            read = entry.read;
            break;
        }
    }
    if (const Status read_ = read(data, size, d); !read_) return read_.diagnostic();
    // Looked up after the read, because the text reader settles between Text and Game only once it
    // has seen the channels.
    d.conventions = formatEntry(d.format).conventions;
    return d;
}

Result<BmfontDescriptor> loadBmfont(const std::filesystem::path& path) {
    // The limit bounds how much is read into memory. A file that cannot be read returns its own
    // diagnostic, and the path serves as the descriptor's name in later messages.
    const Result<std::vector<uint8_t>> bytes = readRegularFile(path, kMaxBmfontDescriptorBytes);
    if (!bytes) return bytes.diagnostic();
    return readBmfont(bytes.value().data(), bytes.value().size(), path.string());
}

}  // namespace glyphmint
