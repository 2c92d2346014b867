#include "output/png_page.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdlib>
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
    MappedBytes indices;  // of an indexed page: two rows as palette indices, row r at r % 2
    MappedBytes trial;    // of an indexed page: one row under a trial filter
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
// coverage as RGBA (PageAlpha) or as palette indices, any other page's pixels
// as they are, in the PNG colour type of its channels.
struct PngLayout {
    std::size_t pixel;   // bytes of a PNG pixel
    uint8_t colourType;  // of the IHDR
};

PngLayout pngLayout(Channels channels, PageForm form) {
    switch (channels) {
        case Channels::Grey:
            switch (form) {
                case PageForm::Rgba: return {4, 6};     // expanded to RGBA
                case PageForm::Indexed: return {1, 3};  // palette indices
                case PageForm::Grey: return {1, 0};     // the coverage as grey
            }
            return {4, 6};
        case Channels::GreyAlpha: return {2, 4};  // grey with alpha
        case Channels::Rgb: return {3, 2};        // truecolour
        case Channels::Rgba: return {4, 6};       // truecolour with alpha
    }
    return {4, 6};
}

// An indexed page's palette: the coverage values used, ascending, and each
// value's index; on a straight page whose pixel vector is short, one more
// entry last for the pixels past its end, which the RGBA form writes as
// (0, 0, 0, 0) rather than as white.
struct Palette {
    int count = 0;
    uint8_t value[256] = {};  // coverage of each index
    uint8_t index[256] = {};  // index of each coverage used
    int blank = -1;           // index of the pixels past a short pixel vector, if it has one
};

// The coverage values of `page` (one channel) as `alpha` writes them: its
// pixels, or on a page painted as it is read the pixels its placed images put
// on it; 0 always counts, as nearly every page has padding. False when the
// page needs more than 256 entries.
bool pagePalette(const AtlasPage& page, PageAlpha alpha, Palette& palette) {
    std::size_t counts[4][256] = {};
    auto tally = [&counts](const uint8_t* p, std::size_t n) {
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4) {
            ++counts[0][p[i]];
            ++counts[1][p[i + 1]];
            ++counts[2][p[i + 2]];
            ++counts[3][p[i + 3]];
        }
        for (; i < n; ++i) ++counts[0][p[i]];
    };
    const std::size_t area = static_cast<std::size_t>(page.width) * static_cast<std::size_t>(page.height);
    bool blank = false;
    if (page.placed.empty()) {
        const std::size_t n = std::min(page.pixels.size(), area);
        tally(page.pixels.data(), n);
        blank = n < area && alpha == PageAlpha::Straight;
    } else {
        for (const PlacedImage& p : page.placed) {
            const auto imageRow = static_cast<std::size_t>(p.image->width);
            for (int32_t r = 0; r < p.height; ++r) {
                tally(p.image->pixels.data() + static_cast<std::size_t>(r) * imageRow, static_cast<std::size_t>(p.width));
            }
        }
    }
    palette = Palette();
    for (int v = 0; v < 256; ++v) {
        if (v == 0 || counts[0][v] + counts[1][v] + counts[2][v] + counts[3][v] != 0) {
            palette.index[v] = static_cast<uint8_t>(palette.count);
            palette.value[palette.count++] = static_cast<uint8_t>(v);
        }
    }
    if (!blank) return true;
    if (palette.count == 256) return false;
    palette.blank = palette.count;
    palette.value[palette.count++] = 0;
    return true;
}

// What a filtered row of `n` bytes is likely to cost the run-length deflater:
// a byte that repeats the one before it joins a run and costs nothing, any
// other starts a symbol, weighed 8 plus its size as a signed byte (small
// differences take short codes). Branch-free, so that it vectorises.
unsigned rowCost(const uint8_t* row, std::size_t n) {
    auto weight = [](uint8_t b) { return b < 128 ? unsigned{b} : 256u - b; };
    unsigned sum = 8 + weight(row[0]);
    for (std::size_t i = 1; i < n; ++i) sum += static_cast<unsigned>(row[i] != row[i - 1]) * (8 + weight(row[i]));
    return sum;
}

// Row `cur` filtered with `prev` (the row above, as indices) into `out`
// (`n` bytes, filter byte first), pixels of `bpp` bytes: of None and Sub, and
// of Up, Average and Paeth too when `prev` is given, the one of least rowCost,
// None's cost taken at four fifths (a coverage page's rows, unfiltered, often
// deflate smaller than their cost says); ties go to the earlier. Each filter
// is one pass over the raw bytes, so the passes vectorise.
void chooseFilter(const uint8_t* cur, const uint8_t* prev, std::size_t n, uint8_t* out, uint8_t* trial,
                  std::size_t bpp = 1) {
    const unsigned plain = rowCost(cur, n);
    out[0] = 0;
    std::memcpy(out + 1, cur, n);
    // One run: nothing filters smaller.
    if (plain == rowCost(cur, 1)) return;
    unsigned best = plain - plain / 5;
    auto consider = [&](uint8_t type) {
        const unsigned sum = rowCost(trial, n);
        if (sum >= best) return;
        best = sum;
        out[0] = type;
        std::memcpy(out + 1, trial, n);
    };
    const std::size_t first = std::min(bpp, n);
    std::memcpy(trial, cur, first);
    for (std::size_t i = first; i < n; ++i) trial[i] = static_cast<uint8_t>(cur[i] - cur[i - bpp]);
    consider(1);
    if (prev == nullptr) return;
    for (std::size_t i = 0; i < n; ++i) trial[i] = static_cast<uint8_t>(cur[i] - prev[i]);
    consider(2);
    for (std::size_t i = 0; i < first; ++i) trial[i] = static_cast<uint8_t>(cur[i] - (prev[i] >> 1));
    for (std::size_t i = first; i < n; ++i) trial[i] = static_cast<uint8_t>(cur[i] - ((cur[i - bpp] + prev[i]) >> 1));
    consider(3);
    for (std::size_t i = 0; i < first; ++i) trial[i] = static_cast<uint8_t>(cur[i] - prev[i]);
    for (std::size_t i = first; i < n; ++i) {
        const int a = cur[i - bpp], b = prev[i], c = prev[i - bpp];
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        const int predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        trial[i] = static_cast<uint8_t>(cur[i] - predicted);
    }
    consider(4);
}

// The colour of each of `pixels` RGBA pixels times its alpha, rounded.
void premultiplyRow(uint8_t* row, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i) {
        uint8_t* p = row + 4 * i;
        const unsigned a = p[3];
        for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((p[c] * a + 127) / 255);
    }
}

// The rows of one band of a page as PNG rows, made as the deflater asks for
// them: filter byte 0 (none), then coverage v as (v, v, v, v), or
// (255, 255, 255, v) for straight alpha, there with the Sub filter; the
// pixels of a page of several channels as they are (an RGBA page's colour
// times its alpha for premultiplied alpha), with the Sub filter; an
// indexed page's palette indices (a grey page's coverage) and a page of
// layers' RGBA bytes under the filter of least cost. Rows past
// the end of a short pixel vector stay zero. The deflater asks for the
// band's bytes a part at a time; a part's whole rows are made in place, its
// partial rows through one row kept aside. A painted page's pixels are
// painted kPaintRows rows at a time as the rows are asked for.
struct BandRows {
    const AtlasPage& page;
    const Palette& palette;
    BandScratch& scratch;
    int32_t r0;  // the band's first row
    int32_t r1;  // past its last
    std::size_t width;
    std::size_t pixel;     // bytes of a PNG pixel
    std::size_t pageRow;   // bytes of a page row
    std::size_t rowBytes;  // bytes of a PNG row, filter byte first
    bool coverage1;
    bool indexed;
    bool layered;  // a page of layers: its RGBA bytes under the filter of least cost
    bool straight;
    bool premultiplyRgba;  // an RGBA page written premultiplied: colour times alpha
    bool filtered;
    bool painted;
    std::size_t available;  // the page's pixel bytes
    int32_t paintedFrom = -1;
    int32_t paintedTo = -1;
    int32_t indexedRows[2] = {-1, -1};
    int32_t keptRow = -1;

    // The page bytes of row r: `n` of them at `src`, the rest of the row zero.
    void pageBytes(int32_t r, const uint8_t*& src, std::size_t& n) {
        src = nullptr;
        n = 0;
        if (painted) {
            if (r < paintedFrom || r >= paintedTo) {
                paintedFrom = r;
                paintedTo = std::min(r1, r + kPaintRows);
                pageRows(page, paintedFrom, paintedTo, scratch.coverage.data());
            }
            src = scratch.coverage.data() + static_cast<std::size_t>(r - paintedFrom) * pageRow;
            n = pageRow;
        } else if (const std::size_t begin = static_cast<std::size_t>(r) * pageRow; begin < available) {
            src = page.pixels.data() + begin;
            n = std::min(pageRow, available - begin);
        }
    }

    // Row r of an indexed page as palette indices, kept until row r + 2 is asked for.
    uint8_t* indexRow(int32_t r) {
        uint8_t* row = scratch.indices.data() + static_cast<std::size_t>(r % 2) * width;
        if (indexedRows[r % 2] == r) return row;
        const uint8_t* src = nullptr;
        std::size_t n = 0;
        pageBytes(r, src, n);
        for (std::size_t i = 0; i < n; ++i) row[i] = palette.index[src[i]];
        std::memset(row + n, palette.blank >= 0 ? palette.blank : palette.index[0], width - n);
        indexedRows[r % 2] = r;
        return row;
    }

    // Row r of a page of layers as it is, kept until row r + 2 is asked for.
    uint8_t* layerRow(int32_t r) {
        uint8_t* row = scratch.indices.data() + static_cast<std::size_t>(r % 2) * pageRow;
        if (indexedRows[r % 2] == r) return row;
        const uint8_t* src = nullptr;
        std::size_t n = 0;
        pageBytes(r, src, n);
        if (n > 0) std::memcpy(row, src, n);
        std::memset(row + n, 0, pageRow - n);
        indexedRows[r % 2] = r;
        return row;
    }

    void makeRow(int32_t r, uint8_t* row) {
        if (layered) {
            const uint8_t* prev = r > r0 ? layerRow(r - 1) : nullptr;
            chooseFilter(layerRow(r), prev, pageRow, row, scratch.trial.data(), pixel);
            return;
        }
        if (indexed) {
            // The row above is another band's at r0 and may have gone.
            const uint8_t* prev = r > r0 ? indexRow(r - 1) : nullptr;
            chooseFilter(indexRow(r), prev, width, row, scratch.trial.data());
            return;
        }
        const uint8_t* src = nullptr;
        std::size_t n = 0;
        pageBytes(r, src, n);
        row[0] = 0;
        if (coverage1) {
            // n page bytes are n pixels, each four PNG bytes.
            if (n > 0) expandRow(src, n, straight, row + 1);
            if (n < width) std::memset(row + 1 + 4 * n, 0, (width - n) * 4);
        } else {
            if (n > 0) std::memcpy(row + 1, src, n);
            if (n < pageRow) std::memset(row + 1 + n, 0, pageRow - n);
            if (premultiplyRgba) premultiplyRow(row + 1, width);
        }
        if (filtered) subFilter(row, rowBytes, pixel);
    }

    // `size` bytes of the band's rows from `offset` on, into `to`.
    void bytes(std::size_t offset, std::size_t size, uint8_t* to) {
        uint8_t* const kept = scratch.row.data();
        while (size > 0) {
            const auto r = static_cast<int32_t>(offset / rowBytes);
            const std::size_t column = offset % rowBytes;
            const std::size_t take = std::min(size, rowBytes - column);
            if (take == rowBytes) {
                makeRow(r0 + r, to);
            } else {
                if (keptRow != r) makeRow(r0 + r, kept);
                keptRow = r;
                std::memcpy(to, kept + column, take);
            }
            to += take;
            offset += take;
            size -= take;
        }
    }
};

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

int32_t pngBandRows(int32_t width, Channels channels, PageForm form) {
    const std::size_t row = 1 + pngLayout(channels, form).pixel * static_cast<std::size_t>(std::max(width, 1));
    return static_cast<int32_t>(std::max<std::size_t>(1, kBandBytes / row));
}

struct PngPageEncoder::State {
    const AtlasPage& page;
    PageAlpha alpha;
    PngSink sink;
    PageForm form;
    Palette palette;  // of an indexed page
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

    State(const AtlasPage& p, PageAlpha a, PngSink s, PageForm f) : page(p), alpha(a), sink(std::move(s)), form(f) {}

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

    /// The PLTE chunk of an indexed page: each index's colour.
    std::vector<uint8_t> paletteChunk() const {
        uint8_t colours[3 * 256];
        for (int i = 0; i < palette.count; ++i) {
            const uint8_t v = palette.value[i];
            const uint8_t colour = alpha == PageAlpha::Straight && i != palette.blank ? 255 : v;
            colours[3 * i] = colours[3 * i + 1] = colours[3 * i + 2] = colour;
        }
        return chunk("PLTE", colours, 3 * static_cast<std::size_t>(palette.count));
    }
    /// The tRNS chunk of an indexed page: each index's alpha, up to the last
    /// below 255 (those after it are opaque without being listed).
    std::vector<uint8_t> transparencyChunk() const {
        int listed = palette.count;
        while (listed > 1 && palette.value[listed - 1] == 255) --listed;
        return chunk("tRNS", palette.value, static_cast<std::size_t>(listed));
    }
};

// Rows [index * bandRows, ...) of the page as PNG rows, deflated.
void PngPageEncoder::State::deflateBand(int32_t index, Band& band) const {
    const auto width = static_cast<std::size_t>(page.width);
    const int32_t r0 = index * bandRows;
    const int32_t r1 = std::min(page.height, r0 + bandRows);
    // A grey page's coverage is written as it is, as the pixels of a page of several channels are.
    const bool coverage1 = page.channels == Channels::Grey && form != PageForm::Grey;
    const bool straight = alpha == PageAlpha::Straight;
    const std::size_t pixel = pngLayout(page.channels, form).pixel;
    const std::size_t pageRow = width * static_cast<std::size_t>(channelCount(page.channels));
    BandScratch& scratch = bandScratch();
    BandRows rows{.page = page,
                  .palette = palette,
                  .scratch = scratch,
                  .r0 = r0,
                  .r1 = r1,
                  .width = width,
                  .pixel = pixel,
                  .pageRow = pageRow,
                  .rowBytes = 1 + pixel * width,
                  .coverage1 = coverage1,
                  // A grey page's bytes go through the indexed rows' filter choice, by the identity palette.
                  .indexed = page.channels == Channels::Grey && (form == PageForm::Indexed || form == PageForm::Grey),
                  .layered = page.layers > 1,
                  .straight = straight,
                  .premultiplyRgba = !straight && page.channels == Channels::Rgba && page.layers <= 1,
                  .filtered = straight || !coverage1,
                  .painted = !page.placed.empty(),
                  .available = page.pixels.size()};

    MappedBytes& out = scratch.out;
    if (rows.indexed) {
        scratch.indices.resize(2 * width);
        scratch.trial.resize(width);
    }
    if (rows.layered) {
        scratch.indices.resize(2 * pageRow);
        scratch.trial.resize(pageRow);
    }
    out.assign(8, 0);
    std::memcpy(out.data() + 4, "IDAT", 4);
    if (index == 0) out.insert(out.end(), kZlibHeader, kZlibHeader + 2);
    if (rows.painted) scratch.coverage.resize(static_cast<std::size_t>(std::min(kPaintRows, r1 - r0)) * pageRow);
    scratch.row.resize(rows.rowBytes);

    // The last band ends the stream; every other one ends on a byte boundary
    // with no final block, so that the next band's blocks follow.
    const std::size_t rawSize = static_cast<std::size_t>(r1 - r0) * rows.rowBytes;
    band.adler = deflateRuns(
        rawSize, [&rows](std::size_t offset, std::size_t size, uint8_t* to) { rows.bytes(offset, size, to); },
        r1 == page.height ? RunDeflateEnd::kFinish : RunDeflateEnd::kFlush, out,
        rows.indexed ? RunDeflateMatches::kRepeats : RunDeflateMatches::kRuns);
    const std::size_t used = out.size();
    // The band keeps its own bytes only: the scratch buffer serves the next band.
    band.bytes.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(used));
    band.rawSize = rawSize;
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
            ihdr[9] = pngLayout(page.channels, form).colourType;
            ihdr[10] = 0;  // deflate
            ihdr[11] = 0;  // adaptive filtering
            ihdr[12] = 0;  // not interlaced
            ok = sink(kSignature, sizeof kSignature) && emit(chunk("IHDR", ihdr, sizeof ihdr));
            if (ok && ihdr[9] == 3) ok = emit(paletteChunk()) && emit(transparencyChunk());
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

PngPageEncoder::PngPageEncoder(const AtlasPage& page, PageAlpha alpha, PngSink sink, PageForm form)
    : state_(std::make_unique<State>(page, alpha, std::move(sink), form)) {
    State& s = *state_;
    if (!encodable(page)) {
        s.encodeFailed = true;
        return;
    }
    // A page whose colours a palette cannot hold is written as RGBA.
    if (page.channels == Channels::Grey && form == PageForm::Indexed && !pagePalette(page, alpha, s.palette)) {
        s.form = PageForm::Rgba;
    }
    if (page.channels == Channels::Grey && form == PageForm::Grey) {
        for (int v = 0; v < 256; ++v) s.palette.index[v] = s.palette.value[v] = static_cast<uint8_t>(v);
        s.palette.count = 256;
    }
    s.bandRows = pngBandRows(page.width, page.channels, s.form);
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
bool encodeInto(const AtlasPage& page, Bytes& out, PageAlpha alpha, PageForm form) {
    out.clear();
    PngPageEncoder encoder(
        page, alpha,
        [&out](const uint8_t* data, std::size_t size) {
            out.insert(out.end(), data, data + size);
            return true;
        },
        form);
    if (encoder.run() == PngPageEncoder::Result::kEncoded) return true;
    out.clear();
    return false;
}

}  // namespace

bool encodePagePng(const AtlasPage& page, std::vector<uint8_t>& out) {
    return encodeInto(page, out, PageAlpha::Premultiplied, PageForm::Rgba);
}

bool encodePagePng(const AtlasPage& page, MappedBytes& out, PageAlpha alpha, PageForm form) {
    return encodeInto(page, out, alpha, form);
}

}  // namespace glyphmint
