/*
 * Writes a font's BMFont values as JSON and reads such a JSON text back into a BmfontDescriptor.
 * Writing collects the values once and appends them in a fixed order to a TextPieces buffer, which
 * passes the text to the sink. Reading runs the nlohmann parser in its event mode, so no document
 * tree is built: RecordEvents gathers one record's values as text and hands them to BmfontRecords,
 * which checks and stores them. One line counter is shared by the input iterators, which advance
 * it, and by the events, which use it to say where a fault is.
 */
#include "output/bmfont_json.h"

#include <iterator>
#include <optional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

#include "base/utf.h"
#include "output/bmfont_reader.h"
#include "output/set_writer.h"

namespace glyphmint {
namespace {

// ---- Writing ----

// `s` as a JSON string: quotes, backslashes and control characters escaped, the rest as its UTF-8 bytes.
void appendQuoted(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : s) {
        // Where char is signed, a UTF-8 byte from 0x80 up would be negative and so pass the test
        // for control characters below; as unsigned it is copied unchanged.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

// `s` quoted, refused when it is not UTF-8 (a JSON text is UTF-8 throughout).
void appendQuotedUtf8(std::string& out, const std::string& s, const char* what) {
    // The wide text serves only as the check; the bytes written are those of `s` itself.
    std::wstring wide;
    if (!utf8ToWideChecked(s, wide))
        throw std::invalid_argument(std::string("JSON ") + what + " is not UTF-8");
    appendQuoted(out, s);
}

// The character `cp` as a JSON string; a surrogate, which no UTF-8 text holds, as "" (readers go by the id).
void appendCharacter(std::string& out, uint32_t cp) {
    std::string utf8;
    if (!wideToUtf8Checked(std::wstring(1, static_cast<wchar_t>(cp)), utf8)) utf8.clear();
    appendQuoted(out, utf8);
}

// Appends neither a comma nor a line end, since the caller puts the separator before each record.
// The "char" value is extra: the interpreter of records goes by "id" and does not look at it.
void appendCharRecord(std::string& text, const BmfontCharRecord& c) {
    appendField(text, "    {\"id\":", c.id);
    text += ",\"char\":";
    appendCharacter(text, c.id);
    appendField(text, ",\"width\":", c.width);
    appendField(text, ",\"height\":", c.height);
    appendField(text, ",\"xoffset\":", c.xoffset);
    appendField(text, ",\"yoffset\":", c.yoffset);
    appendField(text, ",\"xadvance\":", c.xadvance);
    appendField(text, ",\"chnl\":", c.chnl);
    appendField(text, ",\"x\":", c.x);
    appendField(text, ",\"y\":", c.y);
    appendField(text, ",\"page\":", c.page);
    text += '}';
}

// ---- Reading ----

// The bytes of a descriptor, counting the lines the parser has read past.
class LineCountingIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    LineCountingIterator() = default;
    // `line` must outlive the iterator and its copies, which all count into it.
    LineCountingIterator(const char* p, int64_t* line) : p_(p), line_(line) {}
    reference operator*() const { return *p_; }
    LineCountingIterator& operator++() {
        // A line end is counted when it is passed, so a fault at the line end itself still belongs
        // to the line it closes. Copies share the counter, so two copies walking over the same
        // text would count its lines twice.
        if (*p_ == '\n') ++*line_;
        ++p_;
        return *this;
    }
    LineCountingIterator operator++(int) {
        LineCountingIterator before = *this;
        ++*this;
        return before;
    }
    // Only the position is compared; the counter plays no part in reaching the end.
    bool operator==(const LineCountingIterator& other) const { return p_ == other.p_; }
    bool operator!=(const LineCountingIterator& other) const { return p_ != other.p_; }

private:
    const char* p_ = nullptr;
    int64_t* line_ = nullptr;
};

using Json = nlohmann::json;

// Turns the parser's events into the descriptor's records: "info", "common" and "distanceField" objects are
// one record each, each string of "pages" a page record, each object of "chars" and "kernings" a char or
// kerning record. A record's numbers go on as their decimal text and its arrays (padding, spacing) as the
// text form's comma-separated list, so the records are checked as the text form's are.
class RecordEvents {
public:
    // Keeps references, so the descriptor, the records and the line counter must all outlive the
    // parse.
    RecordEvents(BmfontDescriptor& d, BmfontRecords& records, const int64_t& line)
        : d_(d), records_(records), line_(line) {}

    /// Why the events stopped, when a record or the text was wrong.
    const std::optional<Diagnostic>& failure() const { return failure_; }

    // Literals go on as their words, so a field that needs a number refuses them by name, as in
    // "size=null is not a whole number".
    bool null() { return scalar("null", false); }
    bool boolean(bool value) { return scalar(value ? "true" : "false", false); }
    bool number_integer(Json::number_integer_t value) { return scalar(std::to_string(value), false); }
    bool number_unsigned(Json::number_unsigned_t value) { return scalar(std::to_string(value), false); }
    // The number's source text is passed on rather than its value, so 1.5 is refused later exactly
    // as it was written, and so is 1.0.
    bool number_float(Json::number_float_t, const Json::string_t& text) { return scalar(text, false); }
    bool string(Json::string_t& value) { return scalar(value, true); }
    bool binary(Json::binary_t&) { return fail("binary data in a JSON text"); }

    bool start_object(std::size_t) {
        // The depth is raised first, so the tests below speak of the object just opened: 1 is the
        // descriptor itself, and recordDepth() is the start of a record.
        ++depth_;
        if (depth_ == 1) return true;
        if (depth_ == recordDepth()) {
            fields_.clear();
            // Taken at the opening brace, so that a fault in a record spread over several lines is
            // reported where the record begins.
            recordLine_ = line_;
            return true;
        }
        if (depth_ == 2) return fail(where() + " is not an array");
        return fail("an object nested in " + where());
    }

    bool key(Json::string_t& name) {
        // Below the top level a key is a field of the current record. It is kept unchecked here,
        // and a field the interpreter does not look up has no effect; an unknown key at the top
        // level is an error.
        if (depth_ != 1) {
            key_ = name;
            return true;
        }
        section_ = name;
        if (name == "info" || name == "common" || name == "distanceField") {
            tag_ = name;
        } else if (name == "pages") {
            tag_ = "page";
            // Page ids come from the position in the array, so the count starts again with each
            // "pages" key.
            pageIndex_ = 0;
        } else if (name == "chars") {
            tag_ = "char";
        } else if (name == "kernings") {
            tag_ = "kerning";
        } else {
            return fail("unknown key \"" + name + "\"");
        }
        return true;
    }

    bool end_object() {
        // Must be settled before the depth drops, because it is the object being closed that is
        // compared. The closing brace of the whole descriptor, at depth 1, applies nothing.
        const bool record = depth_ == recordDepth();
        --depth_;
        if (!record) return true;
        return apply(recordLine_);
    }

    bool start_array(std::size_t) {
        ++depth_;
        if (depth_ == 1) return fail("the top level is an array, not an object");
        if (depth_ == 2) return isList() ? true : fail("\"" + section_ + "\" is an array, not an object");
        // An array that is the value of a record's field: "padding" in "info" opens at depth 3,
        // one below the record at 2. An array directly inside "chars" also opens at 3, but there 4
        // is needed, so it is refused.
        if (depth_ == recordDepth() + 1) {
            listed_.clear();
            inList_ = true;
            return true;
        }
        return fail("an array nested in " + where());
    }

    bool end_array() {
        if (inList_) {
            // No key event comes between the brackets, so key_ still names the field that holds
            // the array. An empty array leaves an empty text.
            fields_[key_] = listed_;
            inList_ = false;
        }
        --depth_;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..." without the
        // parser's prefix and its place, which the line number gives.
        std::string reason = e.what();
        // Cuts after the first ": " that follows "column ", which leaves "syntax error ..." of the
        // example. A message without those marks is kept whole.
        if (const std::size_t column = reason.find("column "); column != std::string::npos) {
            if (const std::size_t colon = reason.find(": ", column); colon != std::string::npos)
                reason = reason.substr(colon + 2);
        }
        return fail("not JSON: " + reason);
    }

private:
    // "pages", "chars" and "kernings" are arrays; "info", "common" and "distanceField" objects.
    bool isList() const { return section_ == "pages" || section_ == "chars" || section_ == "kernings"; }
    // The depth of a record's object: 2 for info, common and distanceField, 3 in chars and kernings; none in
    // pages.
    int recordDepth() const {
        // With -1 both depth tests fail for an open container: depth_ is then at least 1, so it
        // equals neither -1 nor, in start_array, -1 + 1 = 0.
        if (section_ == "pages") return -1;
        return isList() ? 3 : 2;
    }
    std::string where() const { return "\"" + section_ + "\""; }

    // Takes every single value, already turned into text. The depth and the section decide whether
    // it is a list item, a record's field, a page name or misplaced; the list test comes before
    // the field test because a list lies inside a record.
    bool scalar(const std::string& text, bool isString) {
        if (depth_ == 0) return fail("the top level is not an object");
        if (depth_ == 1) return fail(where() + " is a single value");
        if (inList_) {
            // Items are joined by commas, so [1,2,3,4] becomes "1,2,3,4".
            if (!listed_.empty()) listed_ += ',';
            listed_ += text;
            return true;
        }
        if (depth_ == recordDepth()) {
            // A key repeated in one record keeps its last value.
            fields_[key_] = text;
            return true;
        }
        if (section_ == "pages" && depth_ == 2) {
            if (!isString) return fail("\"pages\" holds " + text + ", not a file name");
            // A page is a bare string in JSON, so its record is made up here: the second string
            // becomes id 1 with that file name.
            fields_ = {{"id", std::to_string(pageIndex_++)}, {"file", text}};
            return apply(line_);
        }
        return fail(where() + " holds " + text + ", not an object");
    }

    // The parser learns only true or false from an event, so the diagnostic is kept in failure_
    // for readJsonDescriptor to return.
    bool apply(int64_t at) {
        Status applied = records_.apply(tag_, fields_, at, "object");
        if (!applied) failure_ = applied.diagnostic();
        return applied.ok();
    }

    // Returning false is what stops the parser, so the first fault is the one reported.
    bool fail(const std::string& reason) {
        failure_ = diagnosticOf(Code::DescriptorMalformed, d_.where(line_), reason);
        return false;
    }

    BmfontDescriptor& d_;
    BmfontRecords& records_;
    const int64_t& line_;  // the line the parser has reached
    int depth_ = 0;        // containers open
    // The top-level key being read, the record tag it stands for ("chars" gives "char"), and the
    // latest field name inside a record.
    std::string section_, tag_, key_;
    BmfontRecordFields fields_;
    int64_t recordLine_ = 0;
    int64_t pageIndex_ = 0;
    bool inList_ = false;  // in an array value of a record (padding, spacing)
    std::string listed_;
    std::optional<Diagnostic> failure_;
};

// Binds the font and options to the JSON writer, in the form makeStandardSetWriter takes.
Status writeJsonDescriptor(StagedFiles& files, const std::string& fileName, const std::string& name,
                           const ComposedFont& font, const BmfontOptions& options) {
    return writeText(files, fileName,
                     [&](const TextSink& sink) { return writeBmfontJson(name, font, options, sink); });
}

}  // namespace

bool writeBmfontJson(const std::string& name, const ComposedFont& font, const BmfontOptions& options,
                     const TextSink& sink) {
    // Throws through appendQuotedUtf8 when the face or a page name is not UTF-8. Both are appended
    // before the first record line is finished.
    const BmfontFields f = collectBmfontFields(name, font, options, FontFormat::Json);
    TextPieces out(sink);
    std::string& text = out.text();
    text += "{\n  \"info\": {\"face\":";
    appendQuotedUtf8(text, f.face, "face name");
    appendField(text, ",\"size\":", f.size);
    // BmfontFields has no values for these attributes, so they are written as constants.
    text += ",\"bold\":0,\"italic\":0,\"charset\":\"\",\"unicode\":1,\"stretchH\":100";
    appendField(text, ",\"smooth\":", f.smooth);
    appendField(text, ",\"aa\":", f.aa);
    // The brackets travel in the labels: the one that opens an array ends its own label, the one
    // that closes it begins the next.
    appendField(text, ",\"padding\":[", f.padding[0]);
    appendField(text, ",", f.padding[1]);
    appendField(text, ",", f.padding[2]);
    appendField(text, ",", f.padding[3]);
    appendField(text, "],\"spacing\":[", f.spacing[0]);
    appendField(text, ",", f.spacing[1]);
    appendField(text, "],\"outline\":", f.outline);
    text += "},\n";
    appendField(text, "  \"common\": {\"lineHeight\":", f.lineHeight);
    appendField(text, ",\"base\":", f.base);
    appendField(text, ",\"scaleW\":", f.scaleW);
    appendField(text, ",\"scaleH\":", f.scaleH);
    appendField(text, ",\"pages\":", static_cast<int64_t>(f.pageFiles.size()));
    appendField(text, ",\"packed\":", f.packed);
    appendField(text, ",\"alphaChnl\":", f.alphaChnl);
    appendField(text, ",\"redChnl\":", f.redChnl);
    appendField(text, ",\"greenChnl\":", f.greenChnl);
    appendField(text, ",\"blueChnl\":", f.blueChnl);
    text += "},\n";
    // Coverage fonts have a range of 0 and get no such object. The type is one of a few plain
    // words, so it needs no escaping.
    if (f.distanceRange > 0) {
        text += "  \"distanceField\": {\"fieldType\":\"" + f.fieldType + "\"";
        appendField(text, ",\"distanceRange\":", f.distanceRange);
        text += "},\n";
    }
    text += "  \"pages\": [";
    for (std::size_t i = 0; i < f.pageFiles.size(); ++i) {
        if (i > 0) text += ',';
        appendQuotedUtf8(text, f.pageFiles[i], "page name");
    }
    text += "],\n  \"chars\": [";
    for (std::size_t i = 0; i < f.chars.size(); ++i) {
        // The separator goes before each record, because JSON allows no comma after the last one.
        text += i > 0 ? ",\n" : "\n";
        appendCharRecord(text, f.chars[i]);
        out.lineDone();
    }
    // An empty list closes at once as []; otherwise the bracket gets a line of its own.
    text += f.chars.empty() ? "],\n  \"kernings\": [" : "\n  ],\n  \"kernings\": [";
    for (std::size_t i = 0; i < f.kernings.size(); ++i) {
        const KerningPair& k = f.kernings[i];
        text += i > 0 ? ",\n" : "\n";
        appendField(text, "    {\"first\":", k.first);
        appendField(text, ",\"second\":", k.second);
        appendField(text, ",\"amount\":", k.amount);
        text += '}';
        out.lineDone();
    }
    text += f.kernings.empty() ? "]\n}\n" : "\n  ]\n}\n";
    // The loops above do not look at the sink's answer; a refusal shows in this result.
    return out.finish();
}

std::string buildBmfontJson(const std::string& name, const ComposedFont& font, const BmfontOptions& options) {
    // Uses the same writer as the piecewise form, so the two texts cannot drift apart.
    return wholeText([&](const TextSink& sink) { writeBmfontJson(name, font, options, sink); });
}

std::unique_ptr<SetWriter> makeJsonSetWriter(const FontOutput& output, int32_t) {
    return makeStandardSetWriter(output, FontFormat::Json, writeJsonDescriptor);
}

bool looksLikeJsonDescriptor(const uint8_t* data, std::size_t size) {
    const std::size_t first = descriptorTextStart(data, size);
    // Empty input, or nothing but blanks, gives first == size and is not taken for JSON.
    return first < size && data[first] == '{';
}

Status readJsonDescriptor(const uint8_t* data, std::size_t size, BmfontDescriptor& d) {
    // Set before parsing, because d.where() words a place by the format: a line here, a byte
    // offset for the binary form.
    d.format = FontFormat::Json;
    // A byte-order mark is no part of a JSON text; blanks before the object are.
    std::size_t start = size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF ? 3 : 0;
    const char* text = reinterpret_cast<const char*>(data);
    int64_t line = 1;
    BmfontRecords records(d);
    RecordEvents events(d, records, line);
    bool parsed = false;
    try {
        parsed = Json::sax_parse(LineCountingIterator(text + start, &line),
                                 LineCountingIterator(text + size, &line), &events);
    } catch (const Json::exception& e) {
        return diagnosticOf(Code::DescriptorMalformed, d.where(line), std::string("not JSON: ") + e.what());
    }
    // False means an event refused to go on. Its own reason is preferred; the plain message covers
    // a stop without one.
    if (!parsed) {
        if (events.failure()) return *events.failure();
        return diagnosticOf(Code::DescriptorMalformed, d.where(line), "not JSON");
    }
    // An object such as {} is good JSON and raises no event fault, so the required "common" record
    // is checked for here. No single line is to blame, hence the name alone.
    if (!records.hasCommon()) {
        return diagnosticOf(Code::DescriptorMalformed, d.name, "no \"common\" object");
    }
    d.declaredChars = static_cast<int64_t>(d.chars.size());
    d.declaredKernings = static_cast<int64_t>(d.kernings.size());
    return {};
}

}  // namespace glyphmint
