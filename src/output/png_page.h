#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/api.h"
#include "base/task_pool.h"
#include "atlas/atlas_page.h"

namespace glyphmint {

/// Encodes `page` as an 8-bit PNG into the empty `out`: a one-channel page as RGBA with
/// every pixel (v, v, v, v), any other with its pixels as they are (grey + alpha, RGB or RGBA).
GLYPHMINT_API bool encodePagePng(const AtlasPage& page, std::vector<uint8_t>& out);

/// How a one-channel page's coverage v goes into its RGBA pixels, and an RGBA
/// page's colours (a page of other channels is written as it is).
enum class PageAlpha {
    /// (255, 255, 255, v): white, coverage in alpha, for straight-alpha blending; RGBA as it is
    Straight,
    /// (v, v, v, v): the game's pages, white premultiplied by its coverage; RGBA colour times alpha
    Premultiplied,
};

/// The PNG colour type a one-channel page is written in (a page of several
/// channels is written in the colour type of its channels either way).
enum class PageForm {
    /// 8-bit RGBA, four bytes a pixel, the pixels `PageAlpha` names: the game's reader expects it.
    Rgba,
    /// An 8-bit palette of the RGBA colour `PageAlpha` gives each coverage used on the page,
    /// coverage 0 always among them, in ascending coverage, with its tRNS chunk: one byte a
    /// pixel, decoded to the same RGBA pixels as Rgba. Each row's filter is the one of None,
    /// Sub, Up, Average and Paeth (the first row of a band: None or Sub) whose bytes are
    /// likeliest to deflate smallest as runs; the rows are deflated with repeats as well as
    /// runs (RunDeflateMatches::kRepeats). A page whose colours need more than 256 entries
    /// (a straight page of every coverage whose pixel vector is short) is written as Rgba.
    Indexed,
    /// 8-bit grey (colour type 0), one byte a pixel, the coverage itself (`PageAlpha` unused),
    /// each row's filter chosen as Indexed's: for readers that take a grey page as alpha.
    Grey,
};

/// Encodes `page` as an 8-bit PNG into `out` (replaced): a one-channel page in `form` with
/// the pixels `alpha` names, an RGBA page premultiplied when `alpha` says so, any other
/// with its pixels as they are.
bool encodePagePng(const AtlasPage& page, MappedBytes& out, PageAlpha alpha, PageForm form = PageForm::Rgba);

/// Takes the bytes of a PNG in file order, a part at a time; false stops the encode.
using PngSink = std::function<bool(const uint8_t* data, std::size_t size)>;

/// Rows per band of a page `width` pixels wide of `channels` written in `form`: the rows
/// of about 1 MiB of image data (a one-channel page's rows as RGBA, four bytes a pixel,
/// or indexed, one).
int32_t pngBandRows(int32_t width, Channels channels = Channels::Grey, PageForm form = PageForm::Rgba);

/// One page encoded as a PNG whose image data is cut into bands of pngBandRows
/// rows. Each band is deflated on its own (runs only, as zlib's Z_RLE finds them,
/// or with repeats as well for an indexed page)
/// and ends on a byte boundary, so the bands can be deflated at the same time and
/// joined into one zlib stream; its Adler-32 is combined from theirs. The bytes
/// depend on the page alone, not on how many bands ran at once. The sink receives
/// the signature and header, then one IDAT chunk per band in order as soon as the
/// band and all before it are deflated (from whichever thread finished that band),
/// then IEND: only bands that finish ahead of an earlier one wait in memory.
class PngPageEncoder {
public:
    /// How the encode ended.
    enum class Result {
        kEncoded,       ///< every byte went to the sink
        kEncodeFailed,  ///< an empty page, or a band that could not be deflated
        kSinkFailed,    ///< the sink refused a part
    };

    /// Encodes `page` (which must stay unchanged until the encode ends) into `sink`,
    /// a one-channel page in `form`.
    PngPageEncoder(const AtlasPage& page, PageAlpha alpha, PngSink sink, PageForm form = PageForm::Rgba);
    ~PngPageEncoder();
    PngPageEncoder(const PngPageEncoder&) = delete;
    PngPageEncoder& operator=(const PngPageEncoder&) = delete;

    /// Deflates every band on the calling thread, in order; the result.
    Result run();
    /// Queues one task per band on `group`; the encode has ended once the group's
    /// tasks have (TaskGroup::wait), and result() then says how.
    void queue(TaskGroup& group);
    /// How the encode ended; only meaningful once it has.
    Result result() const;

    /// Lets the encode give back the memory of `page` (the page being encoded,
    /// passed again by its owner) a band of rows at a time as soon as the
    /// band is read: its pixels read as zero afterwards. Bands read before the
    /// call go at once.
    void releaseRowsOnceRead(AtlasPage& page);

    /// False for a page that no encode can succeed on (a side of 0 or less).
    static bool encodable(const AtlasPage& page) { return page.width > 0 && page.height > 0; }

    /// Number of bands of the page (0 for an empty page).
    int32_t bandCount() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace glyphmint
