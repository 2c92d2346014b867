#include "output/png_page.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include <zlib.h>

#include "base/mapped_memory.h"
#include "output/run_deflate.h"

namespace glyphmint {
namespace {

// Image data per band: large enough that a band's block header and flush cost
// next to nothing, small enough that a large page spreads over every worker.
constexpr std::size_t kBandBytes = std::size_t{1} << 20;

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// zlib stream header: deflate with a 32 KiB window, no preset dictionary, the
// "fastest" level hint that zlib itself writes for run-length streams.
constexpr uint8_t kZlibHeader[2] = {0x78, 0x01};

void putBig32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// A whole chunk: length, type, data, CRC of type and data.
std::vector<uint8_t> chunk(const char type[4], const uint8_t* data, std::size_t size) {
    std::vector<uint8_t> out(12 + size);
    putBig32(out.data(), static_cast<uint32_t>(size));
    std::memcpy(out.data() + 4, type, 4);
    if (size > 0) std::memcpy(out.data() + 8, data, size);
    const uLong crc = crc32(0L, out.data() + 4, static_cast<uInt>(4 + size));
    putBig32(out.data() + 8 + size, static_cast<uint32_t>(crc));
    return out;
}

// Rows of a painted page's coverage painted at a time.
constexpr int32_t kPaintRows = 16;

// The calling thread's buffers, kept from band to band rather than mapped
// and faulted in again for every band: the coverage of the band's rows being
// made, painted from the images placed on its page, one row of image data
// and the band's deflated bytes.
struct BandScratch {
    MappedBytes coverage;
    MappedBytes row;
    MappedBytes out;
};

BandScratch& bandScratch() {
    thread_local BandScratch scratch;
    return scratch;
}

// Coverage v as (v, v, v, v), or (255, 255, 255, v) for straight alpha, for n pixels.
void expandRow(const uint8_t* src, std::size_t n, bool straight, uint8_t* dst) {
    if constexpr (std::endian::native == std::endian::little) {
        // Whole pixels as 32-bit words, red in the low byte.
        if (straight) {
            for (std::size_t i = 0; i < n; ++i) {
                const uint32_t p = 0x00ffffffu | uint32_t{src[i]} << 24;
                std::memcpy(dst + 4 * i, &p, 4);
            }
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                const uint32_t p = uint32_t{src[i]} * 0x01010101u;
                std::memcpy(dst + 4 * i, &p, 4);
            }
        }
        return;
    }
    for (std::size_t i = 0; i < n; ++i, dst += 4) {
        const uint8_t v = src[i];
        const uint8_t colour = straight ? 255 : v;
        dst[0] = colour;
        dst[1] = colour;
        dst[2] = colour;
        dst[3] = v;
    }
}

// The Sub filter over one row (filter byte first, then pixels of `pixel`
// bytes): each byte less the byte of the pixel before it. Straight pages repeat
// (255, 255, 255, 0), which run-length matching (distance 1) cannot follow;
// filtered, the repeats are runs of 0 again.
void subFilter(uint8_t* row, std::size_t rowBytes, std::size_t pixel) {
    row[0] = 1;
    for (std::size_t i = rowBytes - 1; i > pixel; --i) row[i] = static_cast<uint8_t>(row[i] - row[i - pixel]);
}

// How the pixels of a page of `channels` go into the PNG: a one-channel page's
// coverage as RGBA (PageAlpha), any other page's pixels as they are, in the
// PNG colour type of its channels.
struct PngLayout {
    std::size_t pixel;   // bytes of a PNG pixel
    uint8_t colourType;  // of the IHDR
};

PngLayout pngLayout(Channels channels) {
    switch (channels) {
        case Channels::Grey: return {4, 6};       // expanded to RGBA
        case Channels::GreyAlpha: return {2, 4};  // grey with alpha
        case Channels::Rgb: return {3, 2};        // truecolour
        case Channels::Rgba: return {4, 6};       // truecolour with alpha
    }
    return {4, 6};
}

// One band once deflated: a whole IDAT chunk but for the CRC and, on the last
// band, the stream's Adler-32.
struct Band {
    bool ready = false;
    MappedBytes bytes;           // length (patched when written), "IDAT", data
    uLong crc = 0;               // of "IDAT" and the data so far
    uLong adler = 1;             // of the band's image data
    std::size_t rawSize = 0;     // bytes of image data
};

}  // namespace

int32_t pngBandRows(int32_t width, Channels channels) {
    const std::size_t row = 1 + pngLayout(channels).pixel * static_cast<std::size_t>(std::max(width, 1));
    return static_cast<int32_t>(std::max<std::size_t>(1, kBandBytes / row));
}

struct PngPageEncoder::State {
    const AtlasPage& page;
    PageAlpha alpha;
    PngSink sink;
    int32_t bandRows = 1;
    int32_t bands = 0;

    std::mutex mutex;
    std::vector<Band> done;  // per band; emptied once written
    int32_t next = 0;        // first band not yet written
    bool writing = false;    // a thread is writing bands to the sink
    uLong adler = 1;         // of the bands written so far
    bool encodeFailed = false;
    bool sinkFailed = false;
    std::vector<bool> deflated;      // per band: its rows have been read
    int32_t deflatedCount = 0;
    AtlasPage* releasable = nullptr;  // the page, once its rows may go when read

    State(const AtlasPage& p, PageAlpha a, PngSink s) : page(p), alpha(a), sink(std::move(s)) {}

    /// Gives back the memory of band `index`'s rows (under the mutex).
    void releaseBand(int32_t index) {
        const auto row = static_cast<std::size_t>(page.width) * static_cast<std::size_t>(channelCount(page.channels));
        const auto r0 = static_cast<std::size_t>(index) * static_cast<std::size_t>(bandRows);
        releaseBytes(releasable->pixels, r0 * row, static_cast<std::size_t>(bandRows) * row);
    }
    /// Once every band is read, the images placed on a page painted as it is read (under the mutex).
    void releaseImagesOnceAllRead() {
        if (deflatedCount != bands) return;
        for (PlacedImage& p : releasable->placed) ImageBytes().swap(p.image->pixels);
    }

    void deflateBand(int32_t index, Band& band) const;
    void finishBand(int32_t index, Band band);
    /// Deflates band `index` and hands it on; a band that ran out of memory is handed on empty, as failed.
    void encodeBand(int32_t index) {
        Band band;
        try {
            deflateBand(index, band);
        } catch (const std::bad_alloc&) {
            band = Band{};
        }
        finishBand(index, std::move(band));
    }
    template <typename Bytes>
    bool emit(const Bytes& bytes) {
        return sink(bytes.data(), bytes.size());
    }
    void writeReady(std::unique_lock<std::mutex>& lock);
};

// Rows [index * bandRows, ...) of the page as PNG rows, deflated.
void PngPageEncoder::State::deflateBand(int32_t index, Band& band) const {
    const auto width = static_cast<std::size_t>(page.width);
    const int32_t r0 = index * bandRows;
    const int32_t r1 = std::min(page.height, r0 + bandRows);
    const bool coverage1 = page.channels == Channels::Grey;
    const std::size_t pixel = pngLayout(page.channels).pixel;  // bytes of a PNG pixel
    const std::size_t pageRow = width * static_cast<std::size_t>(channelCount(page.channels));  // of a page row
    const std::size_t rowBytes = 1 + pixel * width;

    BandScratch& scratch = bandScratch();
    MappedBytes& out = scratch.out;
    out.assign(8, 0);
    std::memcpy(out.data() + 4, "IDAT", 4);
    if (index == 0) out.insert(out.end(), kZlibHeader, kZlibHeader + 2);

    // Row by row: filter byte 0 (none), then coverage v as (v, v, v, v), or
    // (255, 255, 255, v) for straight alpha, there with the Sub filter; the
    // pixels of a page of several channels as they are, with the Sub filter.
    // Rows past the end of a short pixel vector stay zero. The deflater asks
    // for the band's bytes a part at a time; a part's whole rows are made in
    // place, its partial rows through one row kept aside.
    // A painted page's pixels are painted kPaintRows rows at a time as the
    // rows are asked for.
    const bool straight = alpha == PageAlpha::Straight;
    const bool filtered = straight || !coverage1;
    const bool painted = !page.placed.empty();
    MappedBytes& coverage = scratch.coverage;
    if (painted) coverage.resize(static_cast<std::size_t>(std::min(kPaintRows, r1 - r0)) * pageRow);
    int32_t paintedFrom = -1, paintedTo = -1;
    const std::size_t available = page.pixels.size();
    auto makeRow = [&](int32_t r, uint8_t* row) {
        const uint8_t* src = nullptr;
        std::size_t n = 0;
        if (painted) {
            if (r < paintedFrom || r >= paintedTo) {
                paintedFrom = r;
                paintedTo = std::min(r1, r + kPaintRows);
                pageRows(page, paintedFrom, paintedTo, coverage.data());
            }
            src = coverage.data() + static_cast<std::size_t>(r - paintedFrom) * pageRow;
            n = pageRow;
        } else if (const std::size_t begin = static_cast<std::size_t>(r) * pageRow; begin < available) {
            src = page.pixels.data() + begin;
            n = std::min(pageRow, available - begin);
        }
        row[0] = 0;
        if (coverage1) {
            // n page bytes are n pixels, each four PNG bytes.
            if (n > 0) expandRow(src, n, straight, row + 1);
            if (n < width) std::memset(row + 1 + 4 * n, 0, (width - n) * 4);
        } else {
            if (n > 0) std::memcpy(row + 1, src, n);
            if (n < pageRow) std::memset(row + 1 + n, 0, pageRow - n);
        }
        if (filtered) subFilter(row, rowBytes, pixel);
    };
    MappedBytes& kept = scratch.row;
    kept.resize(rowBytes);
    int32_t keptRow = -1;
    auto bandBytes = [&](std::size_t offset, std::size_t size, uint8_t* to) {
        while (size > 0) {
            const auto r = static_cast<int32_t>(offset / rowBytes);
            const std::size_t column = offset % rowBytes;
            const std::size_t take = std::min(size, rowBytes - column);
            if (take == rowBytes) {
                makeRow(r0 + r, to);
            } else {
                if (keptRow != r) makeRow(r0 + r, kept.data());
                keptRow = r;
                std::memcpy(to, kept.data() + column, take);
            }
            to += take;
            offset += take;
            size -= take;
        }
    };
    // The last band ends the stream; every other one ends on a byte boundary
    // with no final block, so that the next band's blocks follow.
    const std::size_t rawSize = static_cast<std::size_t>(r1 - r0) * rowBytes;
    band.adler = deflateRuns(rawSize, bandBytes, r1 == page.height ? RunDeflateEnd::kFinish : RunDeflateEnd::kFlush,
                             out);
    const std::size_t used = out.size();
    // The band keeps its own bytes only: the scratch buffer serves the next band.
    band.bytes.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(used));
    band.rawSize = static_cast<std::size_t>(r1 - r0) * rowBytes;
    band.crc = crc32(0L, band.bytes.data() + 4, static_cast<uInt>(used - 4));
    band.ready = true;
}

void PngPageEncoder::State::finishBand(int32_t index, Band band) {
    std::unique_lock<std::mutex> lock(mutex);
    deflated[static_cast<std::size_t>(index)] = true;
    ++deflatedCount;
    if (releasable != nullptr) {
        releaseBand(index);
        releaseImagesOnceAllRead();
    }
    if (!band.ready) encodeFailed = true;
    done[static_cast<std::size_t>(index)] = std::move(band);
    writeReady(lock);
}

// Writes the bands that are ready in order; one thread at a time does it, the
// others leave their band to it.
void PngPageEncoder::State::writeReady(std::unique_lock<std::mutex>& lock) {
    if (writing) return;
    writing = true;
    while (!encodeFailed && !sinkFailed && next < bands && done[static_cast<std::size_t>(next)].ready) {
        const int32_t index = next++;
        Band band = std::move(done[static_cast<std::size_t>(index)]);
        done[static_cast<std::size_t>(index)] = Band{};
        adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.rawSize));
        const bool first = index == 0;
        const bool last = index + 1 == bands;
        const uLong streamAdler = adler;
        lock.unlock();

        bool ok = true;
        if (first) {
            uint8_t ihdr[13] = {};
            putBig32(ihdr, static_cast<uint32_t>(page.width));
            putBig32(ihdr + 4, static_cast<uint32_t>(page.height));
            ihdr[8] = 8;   // bits per channel
            ihdr[9] = pngLayout(page.channels).colourType;
            ihdr[10] = 0;  // deflate
            ihdr[11] = 0;  // adaptive filtering (every row uses filter 0)
            ihdr[12] = 0;  // not interlaced
            ok = sink(kSignature, sizeof kSignature) && emit(chunk("IHDR", ihdr, sizeof ihdr));
        }
        if (last) {
            uint8_t trailer[4];
            putBig32(trailer, static_cast<uint32_t>(streamAdler));
            band.bytes.insert(band.bytes.end(), trailer, trailer + 4);
            band.crc = crc32(band.crc, trailer, 4);
        }
        putBig32(band.bytes.data(), static_cast<uint32_t>(band.bytes.size() - 8));
        uint8_t crc[4];
        putBig32(crc, static_cast<uint32_t>(band.crc));
        ok = ok && emit(band.bytes) && sink(crc, 4);
        MappedBytes().swap(band.bytes);
        if (ok && last) ok = emit(chunk("IEND", nullptr, 0));

        lock.lock();
        if (!ok) sinkFailed = true;
    }
    writing = false;
}

PngPageEncoder::PngPageEncoder(const AtlasPage& page, PageAlpha alpha, PngSink sink)
    : state_(std::make_unique<State>(page, alpha, std::move(sink))) {
    State& s = *state_;
    if (!encodable(page)) {
        s.encodeFailed = true;
        return;
    }
    s.bandRows = pngBandRows(page.width, page.channels);
    s.bands = (page.height + s.bandRows - 1) / s.bandRows;
    s.done.resize(static_cast<std::size_t>(s.bands));
    s.deflated.resize(static_cast<std::size_t>(s.bands));
}

void PngPageEncoder::releaseRowsOnceRead(AtlasPage& page) {
    State& s = *state_;
    if (&page != &s.page) return;
    std::lock_guard<std::mutex> lock(s.mutex);
    s.releasable = &page;
    for (int32_t b = 0; b < s.bands; ++b) {
        if (s.deflated[static_cast<std::size_t>(b)]) s.releaseBand(b);
    }
    s.releaseImagesOnceAllRead();
}

PngPageEncoder::~PngPageEncoder() = default;

int32_t PngPageEncoder::bandCount() const { return state_->bands; }

PngPageEncoder::Result PngPageEncoder::run() {
    State& s = *state_;
    for (int32_t b = 0; b < s.bands && !s.encodeFailed && !s.sinkFailed; ++b) s.encodeBand(b);
    return result();
}

void PngPageEncoder::queue(TaskGroup& group) {
    State& s = *state_;
    for (int32_t b = 0; b < s.bands; ++b) {
        group.run([&s, b] {
            {
                // A band after a failure would be thrown away.
                std::lock_guard<std::mutex> lock(s.mutex);
                if (s.encodeFailed || s.sinkFailed) return;
            }
            s.encodeBand(b);
        });
    }
}

PngPageEncoder::Result PngPageEncoder::result() const {
    State& s = *state_;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.encodeFailed) return Result::kEncodeFailed;
    if (s.sinkFailed) return Result::kSinkFailed;
    return s.next == s.bands ? Result::kEncoded : Result::kEncodeFailed;
}

namespace {

template <typename Bytes>
bool encodeInto(const AtlasPage& page, Bytes& out, PageAlpha alpha) {
    out.clear();
    PngPageEncoder encoder(page, alpha, [&out](const uint8_t* data, std::size_t size) {
        out.insert(out.end(), data, data + size);
        return true;
    });
    if (encoder.run() == PngPageEncoder::Result::kEncoded) return true;
    out.clear();
    return false;
}

}  // namespace

bool encodePagePng(const AtlasPage& page, std::vector<uint8_t>& out) {
    return encodeInto(page, out, PageAlpha::Premultiplied);
}

bool encodePagePng(const AtlasPage& page, MappedBytes& out, PageAlpha alpha) { return encodeInto(page, out, alpha); }

}  // namespace glyphmint
