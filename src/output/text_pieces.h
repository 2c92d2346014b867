#pragma once

// Text handed on a piece at a time: a writer appends its lines to a buffer
// that goes to a sink whenever it passes 32 KiB, so that a descriptor of any
// size never lies whole in memory. A large block freed by the C allocator
// makes it keep later large blocks in its arenas once they are freed too.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace glyphmint {

/// Receives text a piece at a time; false stops the writing.
using TextSink = std::function<bool(const char* data, std::size_t size)>;

class TextPieces {
public:
    explicit TextPieces(const TextSink& sink) : sink_(sink) { text_.reserve(kFlushBytes + 4096); }
    TextPieces(const TextPieces&) = delete;
    TextPieces& operator=(const TextPieces&) = delete;

    /// The buffer the next line is appended to.
    std::string& text() { return text_; }
    /// Hands the buffer on once it holds a piece's worth.
    void lineDone() {
        if (text_.size() >= kFlushBytes) flush();
    }
    /// Hands on what is left; false when the sink refused a piece.
    bool finish() {
        flush();
        return ok_;
    }

private:
    static constexpr std::size_t kFlushBytes = std::size_t{32} << 10;
    void flush() {
        if (ok_ && !text_.empty()) ok_ = sink_(text_.data(), text_.size());
        text_.clear();
    }
    const TextSink& sink_;
    std::string text_;
    bool ok_ = true;
};

/// Appends `label`, then `value` in decimal left-aligned in `width` columns
/// (padded with spaces): what printf's "%-<width>d" gives after `label`,
/// without a format parsed and a locale switched for every field of a
/// descriptor's line per glyph.
inline void appendField(std::string& text, const char* label, int64_t value, int width = 0) {
    char digits[24];
    char* const end = digits + sizeof digits;
    char* p = end;
    uint64_t magnitude = value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *--p = '-';
    text += label;
    const auto length = static_cast<int>(end - p);
    text.append(p, static_cast<std::size_t>(length));
    if (length < width) text.append(static_cast<std::size_t>(width - length), ' ');
}

/// The whole text that `write` gives its sink.
inline std::string wholeText(const std::function<void(const TextSink&)>& write) {
    std::string whole;
    write([&whole](const char* data, std::size_t size) {
        whole.append(data, size);
        return true;
    });
    return whole;
}

}  // namespace glyphmint
