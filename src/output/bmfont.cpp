#include "output/bmfont.h"

#include <array>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "base/byte_order.h"
#include "base/mapped_memory.h"
#include "base/c_locale.h"
#include "output/set_writer.h"

namespace glyphmint {
namespace {

// Channel contents named by the common line: the glyph's coverage, the glyph
// and its outline together, or a constant 255.
constexpr int32_t kChannelGlyph = 0;
constexpr int32_t kChannelGlyphAndOutline = 2;
constexpr int32_t kChannelOne = 4;

// Works byte by byte, which leaves UTF-8 intact because the bytes of a multi-byte character are
// all 0x80 or above. An apostrophe needs no escape, as the attributes are written in double
// quotes.
std::string xmlEscaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// Little-endian appends with a range check per field.
class ByteWriter {
public:
    // Holds only a reference, so the vector must outlive the writer, and several writers may
    // append to the same vector in turn.
    explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}
    // Values arrive as int64_t so that they reach the check unnarrowed: 300 throws here instead of
    // being stored as 44.
    void u8(int64_t v, const char* field) { put(v, 1, 0, 0xFF, field); }
    void u16(int64_t v, const char* field) { put(v, 2, 0, 0xFFFF, field); }
    void i16(int64_t v, const char* field) { put(v, 2, -32768, 32767, field); }
    void u32(int64_t v, const char* field) { put(v, 4, 0, 0xFFFFFFFFll, field); }
    void i32(int64_t v, const char* field) {
        put(v, 4, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), field);
    }
    void text(const std::string& s) {
        out_.insert(out_.end(), s.begin(), s.end());
        out_.push_back(0);
    }

private:
    // The check comes before the append, so a rejected value adds no bytes, and the exception
    // names the field and the value.
    void put(int64_t v, int bytes, int64_t lo, int64_t hi, const char* field) {
        if (v < lo || v > hi)
            throw std::invalid_argument(std::string("binary BMFont field ") + field + " out of range: " +
                                        std::to_string(v));
        // The cast wraps a negative value to two's complement and the low bytes are kept: -2 in
        // two bytes is stored as FE FF.
        appendLe(out_, static_cast<uint64_t>(v), static_cast<std::size_t>(bytes));
    }
    std::vector<uint8_t>& out_;
};

// Block type, then its length (type and length not counted), then the body.
void appendBlock(std::vector<uint8_t>& out, uint8_t type, const std::vector<uint8_t>& body) {
    // The length precedes the body, so the body has to be complete before this is called. Two
    // 20-byte records give the type byte, a length of 40, then the 40 bytes.
    out.push_back(type);
    ByteWriter(out).i32(static_cast<int64_t>(body.size()), "block size");
    out.insert(out.end(), body.begin(), body.end());
}

// A block of fixed-size records, one per item, each written by `write(writer, item)`.
template <typename Items, typename Write>
void appendRecordBlock(std::vector<uint8_t>& out, uint8_t type, const Items& items, std::size_t recordBytes,
                       Write&& write) {
    // recordBytes only sizes the reservation, but it must match what write appends: the block
    // stores no record count, and a reader derives it from the block length.
    std::vector<uint8_t> body;
    body.reserve(recordBytes * items.size());
    ByteWriter writer(body);
    for (const auto& item : items) write(writer, item);
    appendBlock(out, type, body);
}

}  // namespace

BmfontFields collectBmfontFields(const std::string& name, const ComposedFont& font, const BmfontOptions& options,
                                 FontFormat format) {
    BmfontFields f;
    f.face = name;
    // The game's fonts carry negative sizes (its convention for a size matched
    // to the cell height); standard readers take the size as it stands, and
    // some draw a negative one mirrored.
    f.size = font.size < 0 ? -font.size : font.size;
    f.smooth = font.smooth;
    f.aa = font.aa;
    // The empty pixels a box holds around its image, and those between boxes.
    f.padding = font.padding;
    f.spacing = font.spacing;
    f.lineHeight = font.lineHeight;
    f.base = font.base;
    if (!font.pages.empty()) {
        f.scaleW = font.pages.front().width;
        f.scaleH = font.pages.front().height;
    }
    // What each channel of the pages holds. Coverage pages: the glyph in every
    // channel but the colour of straight pages, which is white; a grey page's
    // one channel holds it whether a reader takes it as alpha or spreads it over
    // the colour too. A packed page: glyphs in every channel, those of the chars
    // whose chnl names it. RGB field pages: the field in red, green and blue,
    // opaque. RGBA pages (colour glyphs, effects, mtsdf): the glyph in every
    // channel, with its outline where it has one.
    f.outline = font.outline;
    f.packed = font.channels == ChannelLayout::Packed ? 1 : 0;
    f.distanceRange = font.distanceRange;
    if (font.distanceRange > 0) f.fieldType = renderModeName(font.fieldMode);
    const Channels channels = font.pages.empty() ? Channels::Grey : font.pages.front().channels;
    const bool layered = !font.pages.empty() && font.pages.front().layers > 1;
    f.alphaChnl = f.redChnl = f.greenChnl = f.blueChnl = kChannelGlyph;
    if (!layered) {
        switch (channels) {
            case Channels::Grey:
            case Channels::GreyAlpha:
                if (font.channels == ChannelLayout::Rgba && options.alpha == PageAlpha::Straight)
                    f.redChnl = f.greenChnl = f.blueChnl = kChannelOne;
                break;
            case Channels::Rgb: f.alphaChnl = kChannelOne; break;
            case Channels::Rgba:
                if (font.outline > 0) f.alphaChnl = f.redChnl = f.greenChnl = f.blueChnl = kChannelGlyphAndOutline;
                break;
        }
    }
    for (std::size_t i = 0; i < font.pages.size(); ++i)
        f.pageFiles.push_back(pageFileName(name, i, font.pages.size(), format));
    f.chars.reserve(font.glyphs.size());
    for (const auto& [cp, g] : font.glyphs) {
        // A glyph the packer could not place is on no page: left out, with its kerning.
        if (g.page < 0) continue;
        BmfontCharRecord c;
        c.id = cp;
        c.x = g.x;
        c.y = g.y;
        c.width = boxWidth(g);
        c.height = boxHeight(g);
        c.xoffset = g.xoffset;
        c.yoffset = g.yoffset;
        // The game counts xadvance from the image's left edge; a standard
        // reader moves the pen by xadvance alone.
        c.xadvance = g.xoffset + g.xadvance;
        c.page = g.page;
        c.chnl = f.packed != 0 ? bmfontLayerChannel(g.layer) : kBmfontAllChannels;
        f.chars.push_back(c);
    }
    for (const KerningPair& k : font.kernings) {
        const auto a = font.glyphs.find(k.first);
        const auto b = font.glyphs.find(k.second);
        if (a != font.glyphs.end() && b != font.glyphs.end() && a->second.page >= 0 && b->second.page >= 0)
            f.kernings.push_back(k);
    }
    return f;
}

std::size_t bmfontCharsBeyondBmp(const ComposedFont& font) {
    std::size_t count = 0;
    // Uses the same page test as collect, so it counts only chars a descriptor would list: a
    // placed U+1F600 adds 1, a placed U+FFFF or an unplaced glyph adds 0.
    for (const auto& [cp, g] : font.glyphs) count += g.page >= 0 && cp > 0xFFFF ? 1 : 0;
    return count;
}

bool writeBmfontText(const std::string& name, const ComposedFont& font, const BmfontOptions& options,
                     const TextSink& sink) {
    const BmfontFields f = collectBmfontFields(name, font, options, FontFormat::Text);
    TextPieces out(sink);
    std::string& text = out.text();
    appendf(text,
            "info face=\"%s\" size=%d bold=0 italic=0 charset=\"\" unicode=1 stretchH=100 smooth=%d aa=%d "
            "padding=%d,%d,%d,%d spacing=%d,%d outline=%d\n",
            f.face.c_str(), f.size, f.smooth, f.aa, f.padding[0], f.padding[1], f.padding[2], f.padding[3],
            f.spacing[0], f.spacing[1], f.outline);
    appendf(text,
            "common lineHeight=%d base=%d scaleW=%d scaleH=%d pages=%zu packed=%d alphaChnl=%d redChnl=%d "
            "greenChnl=%d blueChnl=%d\n",
            f.lineHeight, f.base, f.scaleW, f.scaleH, f.pageFiles.size(), f.packed, f.alphaChnl, f.redChnl,
            f.greenChnl, f.blueChnl);
    if (font.distanceRange > 0)
        appendf(text, "distanceField fieldType=%s distanceRange=%d\n", f.fieldType.c_str(), f.distanceRange);
    for (std::size_t i = 0; i < f.pageFiles.size(); ++i)
        appendf(text, "page id=%zu file=\"%s\"\n", i, f.pageFiles[i].c_str());
    appendf(text, "chars count=%zu\n", f.chars.size());
    for (const BmfontCharRecord& c : f.chars) {
        // "char id=%-5u x=%-5d y=%-5d width=%-5d height=%-5d xoffset=%-5d yoffset=%-5d xadvance=%-5d page=%-3d chnl=%d\n"
        appendField(text, "char id=", c.id, 5);
        appendField(text, " x=", c.x, 5);
        appendField(text, " y=", c.y, 5);
        appendField(text, " width=", c.width, 5);
        appendField(text, " height=", c.height, 5);
        appendField(text, " xoffset=", c.xoffset, 5);
        appendField(text, " yoffset=", c.yoffset, 5);
        appendField(text, " xadvance=", c.xadvance, 5);
        appendField(text, " page=", c.page, 3);
        appendField(text, " chnl=", c.chnl);
        text += '\n';
        out.lineDone();
    }
    if (!f.kernings.empty()) {
        appendf(text, "kernings count=%zu\n", f.kernings.size());
        for (const KerningPair& k : f.kernings) {
            // "kerning first=%-5u second=%-5u amount=%d\n"
            appendField(text, "kerning first=", k.first, 5);
            appendField(text, " second=", k.second, 5);
            appendField(text, " amount=", k.amount);
            text += '\n';
            out.lineDone();
        }
    }
    return out.finish();
}

bool writeBmfontXml(const std::string& name, const ComposedFont& font, const BmfontOptions& options,
                    const TextSink& sink) {
    const BmfontFields f = collectBmfontFields(name, font, options, FontFormat::Xml);
    TextPieces out(sink);
    std::string& text = out.text();
    text += "<?xml version=\"1.0\"?>\n<font>\n";
    appendf(text,
            "  <info face=\"%s\" size=\"%d\" bold=\"0\" italic=\"0\" charset=\"\" unicode=\"1\" stretchH=\"100\" "
            "smooth=\"%d\" aa=\"%d\" padding=\"%d,%d,%d,%d\" spacing=\"%d,%d\" outline=\"%d\"/>\n",
            xmlEscaped(f.face).c_str(), f.size, f.smooth, f.aa, f.padding[0], f.padding[1], f.padding[2],
            f.padding[3], f.spacing[0], f.spacing[1], f.outline);
    appendf(text,
            "  <common lineHeight=\"%d\" base=\"%d\" scaleW=\"%d\" scaleH=\"%d\" pages=\"%zu\" packed=\"%d\" "
            "alphaChnl=\"%d\" redChnl=\"%d\" greenChnl=\"%d\" blueChnl=\"%d\"/>\n",
            f.lineHeight, f.base, f.scaleW, f.scaleH, f.pageFiles.size(), f.packed, f.alphaChnl, f.redChnl,
            f.greenChnl, f.blueChnl);
    if (font.distanceRange > 0)
        appendf(text, "  <distanceField fieldType=\"%s\" distanceRange=\"%d\"/>\n", f.fieldType.c_str(),
                f.distanceRange);
    text += "  <pages>\n";
    for (std::size_t i = 0; i < f.pageFiles.size(); ++i)
        appendf(text, "    <page id=\"%zu\" file=\"%s\"/>\n", i, xmlEscaped(f.pageFiles[i]).c_str());
    text += "  </pages>\n";
    appendf(text, "  <chars count=\"%zu\">\n", f.chars.size());
    for (const BmfontCharRecord& c : f.chars) {
        appendf(text,
                "    <char id=\"%u\" x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" xoffset=\"%d\" yoffset=\"%d\" "
                "xadvance=\"%d\" page=\"%d\" chnl=\"%d\"/>\n",
                c.id, c.x, c.y, c.width, c.height, c.xoffset, c.yoffset, c.xadvance, c.page, c.chnl);
        out.lineDone();
    }
    text += "  </chars>\n";
    if (!f.kernings.empty()) {
        appendf(text, "  <kernings count=\"%zu\">\n", f.kernings.size());
        for (const KerningPair& k : f.kernings) {
            appendf(text, "    <kerning first=\"%u\" second=\"%u\" amount=\"%d\"/>\n", k.first, k.second, k.amount);
            out.lineDone();
        }
        text += "  </kernings>\n";
    }
    text += "</font>\n";
    return out.finish();
}

std::string buildBmfontText(const std::string& name, const ComposedFont& font, const BmfontOptions& options) {
    // Runs the same writer against a sink supplied by wholeText, so the layout is defined in one
    // place.
    return wholeText([&](const TextSink& sink) { writeBmfontText(name, font, options, sink); });
}

std::string buildBmfontXml(const std::string& name, const ComposedFont& font, const BmfontOptions& options) {
    return wholeText([&](const TextSink& sink) { writeBmfontXml(name, font, options, sink); });
}

std::vector<uint8_t> buildBmfontBinary(const std::string& name, const ComposedFont& font,
                                       const BmfontOptions& options) {
    const BmfontFields f = collectBmfontFields(name, font, options, FontFormat::Binary);
    std::vector<uint8_t> out = {'B', 'M', 'F', 3};

    std::vector<uint8_t> info;
    ByteWriter w(info);
    w.i16(f.size, "fontSize");
    // Bit 7 smooth, bit 6 unicode (italic, bold, fixed height off).
    w.u8((f.smooth != 0 ? 0x80 : 0) | 0x40, "info bitField");
    w.u8(0, "charSet");
    w.u16(100, "stretchH");
    w.u8(f.aa, "aa");
    w.u8(f.padding[0], "paddingUp");
    w.u8(f.padding[1], "paddingRight");
    w.u8(f.padding[2], "paddingDown");
    w.u8(f.padding[3], "paddingLeft");
    w.u8(f.spacing[0], "spacingHoriz");
    w.u8(f.spacing[1], "spacingVert");
    w.u8(f.outline, "outline");
    w.text(f.face);
    appendBlock(out, 1, info);

    std::vector<uint8_t> common;
    ByteWriter c(common);
    c.u16(f.lineHeight, "lineHeight");
    c.u16(f.base, "base");
    c.u16(f.scaleW, "scaleW");
    c.u16(f.scaleH, "scaleH");
    c.u16(static_cast<int64_t>(f.pageFiles.size()), "pages");
    // Bits numbered from the high one, as in the info block (bit 0 smooth, 0x80): bit 7, packed, is 0x01.
    c.u8(f.packed != 0 ? 0x01 : 0, "common bitField");
    c.u8(f.alphaChnl, "alphaChnl");
    c.u8(f.redChnl, "redChnl");
    c.u8(f.greenChnl, "greenChnl");
    c.u8(f.blueChnl, "blueChnl");
    appendBlock(out, 2, common);

    std::vector<uint8_t> pages;
    for (const std::string& file : f.pageFiles) ByteWriter(pages).text(file);
    appendBlock(out, 3, pages);

    appendRecordBlock(out, 4, f.chars, 20, [](ByteWriter& ch, const BmfontCharRecord& r) {
        ch.u32(r.id, "char id");
        ch.u16(r.x, "char x");
        ch.u16(r.y, "char y");
        ch.u16(r.width, "char width");
        ch.u16(r.height, "char height");
        ch.i16(r.xoffset, "char xoffset");
        ch.i16(r.yoffset, "char yoffset");
        ch.i16(r.xadvance, "char xadvance");
        ch.u8(r.page, "char page");
        ch.u8(r.chnl, "char chnl");
    });

    if (!f.kernings.empty()) {
        appendRecordBlock(out, 5, f.kernings, 10, [](ByteWriter& k, const KerningPair& p) {
            k.u32(p.first, "kerning first");
            k.u32(p.second, "kerning second");
            k.i16(p.amount, "kerning amount");
        });
    }
    return out;
}

}  // namespace glyphmint
