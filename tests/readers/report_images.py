#!/usr/bin/python3
"""The images of a glyphmint report, decoded here independently of the tool.

usage: report_images.py REPORT.html SET_DIR

Every data URL of the report is strict base64: the alphabet only, '=' padding to
a multiple of four characters, and exactly the encoding of the bytes it decodes
to (so neither padding nor the unused bits of the last digit may differ). Each
decodes to a PNG of its <img>'s width and height. Each atlas thumbnail is its
page, the PNG of that name in SET_DIR, reduced by F = ceil(width / 640) in both
directions. A page of coverage (every pixel white at its alpha, straight or
premultiplied, or clear) is read as its alpha: every thumbnail pixel is 255 less
the mean (rounded down) of its F x F coverage pixels, ink dark on white. A page
in colour shows its colours over white: a block of clear pixels is white, and a
block of opaque pixels none of them white is, in each channel, 255 less the mean
(rounded down) of how far its pixels are below 255; at least one such block is
there. (Its glyphs of coverage are white on the page and ink in the thumbnail:
the pixels that are white, or partly clear, are left unchecked.)
"""
import base64
import html
import os
import re
import struct
import sys
import zlib

CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}  # PNG colour type -> samples per pixel
THUMBNAIL_WIDTH = 640


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def decode_png(data, name):
    """(width, height, channels, rows) of an 8-bit, non-interlaced PNG; rows as bytearrays.
    An indexed page is given as RGBA, its palette and tRNS chunk applied."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail(name + ": not a PNG")
    pos, idat, header, palette, alphas = 8, [], None, b"", b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = body
        elif kind == b"tRNS":
            alphas = body
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
    if header is None:
        fail(name + ": no IHDR")
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in CHANNELS or interlace != 0:
        fail("%s: depth %d colour type %d interlace %d is not read here" % (name, depth, colour, interlace))
    bpp = CHANNELS[colour]
    raw = zlib.decompress(b"".join(idat))
    stride = width * bpp
    if len(raw) != height * (stride + 1):
        fail("%s: %d bytes of image data, not %d" % (name, len(raw), height * (stride + 1)))
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if kind == 1:
            for i in range(bpp, stride):
                row[i] = (row[i] + row[i - bpp]) & 255
        elif kind == 2:
            row = bytearray((a + b) & 255 for a, b in zip(row, previous))
        elif kind == 3:
            for i in range(stride):
                left = row[i - bpp] if i >= bpp else 0
                row[i] = (row[i] + ((left + previous[i]) >> 1)) & 255
        elif kind == 4:
            for i in range(stride):
                a = row[i - bpp] if i >= bpp else 0
                b = previous[i]
                c = previous[i - bpp] if i >= bpp else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        elif kind != 0:
            fail("%s: row %d has filter %d" % (name, y, kind))
        rows.append(row)
        previous = row
    if colour == 3:
        entries = len(palette) // 3
        rgba = [bytes(palette[3 * i:3 * i + 3]) + bytes([alphas[i] if i < len(alphas) else 255])
                for i in range(entries)]
        for y, row in enumerate(rows):
            if max(row, default=0) >= entries:
                fail("%s: row %d names a palette entry past the %d there are" % (name, y, entries))
            rows[y] = bytearray(b"".join(rgba[i] for i in row))
        bpp = 4
    return width, height, bpp, rows


def strict_base64(text, name):
    if len(text) % 4 != 0 or not re.fullmatch(r"[A-Za-z0-9+/]*={0,2}", text):
        fail("%s: %d characters of base64 that are not whole groups of four of its alphabet" % (name, len(text)))
    data = base64.b64decode(text, validate=True)
    if base64.b64encode(data).decode("ascii") != text:
        fail("%s: the base64 is not the encoding of its %d bytes (padding or trailing bits)" % (name, len(data)))
    return data


def white_at_alpha(p):
    return p[3] == 0 or (p[0] == p[1] == p[2] and p[0] in (255, p[3]))


def check_colour(name, w, h, bpp, rows, page, factor):
    """Checks the thumbnail (rows, bpp samples a pixel) of the RGBA `page` in colour; the blocks of opaque colour seen."""
    if bpp < 3:
        fail("%s: the thumbnail of a page in colour is grey" % name)
    seen = 0
    for y in range(h):
        for x in range(w):
            block = [page[y * factor + j][4 * (x * factor + i):4 * (x * factor + i) + 4]
                     for j in range(factor) for i in range(factor)]
            got = list(rows[y][x * bpp:x * bpp + 3])
            if all(p[3] == 0 for p in block):
                want = [255, 255, 255]
            elif all(p[3] == 255 and tuple(p[:3]) != (255, 255, 255) for p in block):
                want = [255 - sum(255 - p[c] for p in block) // len(block) for c in range(3)]
                seen += 1
            else:
                continue
            if got != want:
                fail("%s: thumbnail pixel %d,%d is %s, the page's colours give %s" % (name, x, y, got, want))
    return seen


def main():
    if len(sys.argv) != 3:
        fail("usage: report_images.py REPORT.html SET_DIR")
    report, set_dir = sys.argv[1], sys.argv[2]
    with open(report, encoding="utf-8") as f:
        text = f.read()
    images = re.findall(r'<img class="([a-z]+)" alt="([^"]*)" width="(\d+)" height="(\d+)" '
                        r'src="data:image/png;base64,([^"]*)">', text)
    if len(images) != text.count("<img "):
        fail("%s: %d images, %d of them read here" % (report, text.count("<img "), len(images)))
    atlas_files = [html.unescape(f) for f in re.findall(r'<p class="label">atlas page ([^<]*)</p><img class="atlas"', text)]
    atlases = 0
    remainders = set()
    factors = []
    colour_pages = 0
    for cls, alt, width, height, data in images:
        name = "%s: %s" % (report, html.unescape(alt))
        png = strict_base64(data, name)
        remainders.add(len(png) % 3)
        w, h, bpp, rows = decode_png(png, name)
        # A line of text is shown enlarged by a whole factor; every other image at its size.
        zoom = int(width) // w if cls == "line" and w > 0 else 1
        if (w * zoom, h * zoom) != (int(width), int(height)):
            fail("%s: a %dx%d PNG in an img of %sx%s" % (name, w, h, width, height))
        if cls != "atlas":
            continue
        page_name = atlas_files[atlases]
        atlases += 1
        with open(os.path.join(set_dir, page_name), "rb") as f:
            pw, ph, pbpp, page = decode_png(f.read(), page_name)
        if pbpp not in (2, 4):
            fail("%s: a page without alpha" % page_name)
        factor = max(1, (pw + THUMBNAIL_WIDTH - 1) // THUMBNAIL_WIDTH)
        factors.append(factor)
        if (w, h) != (max(1, pw // factor), max(1, ph // factor)):
            fail("%s: thumbnail %dx%d of a %dx%d page (factor %d)" % (name, w, h, pw, ph, factor))
        if pbpp == 4 and any(not white_at_alpha(row[i:i + 4]) for row in page for i in range(0, len(row), 4)):
            colour_pages += 1
            if check_colour(name, w, h, bpp, rows, page, factor) == 0:
                fail("%s: no block of opaque colour on a page in colour" % name)
            continue
        alpha = [row[pbpp - 1::pbpp] for row in page]
        for y in range(h):
            block_rows = alpha[y * factor:(y + 1) * factor]
            for x in range(w):
                total = sum(sum(r[x * factor:(x + 1) * factor]) for r in block_rows)
                want = 255 - total // (factor * factor)
                got = rows[y][x * bpp]
                if got != want:
                    fail("%s: thumbnail pixel %d,%d is %d, the page's coverage gives %d" % (name, x, y, got, want))
    if atlases != len(atlas_files) or atlases == 0:
        fail("%s: %d atlas thumbnails for %d atlas labels" % (report, atlases, len(atlas_files)))
    print("%s: %d images, strict base64 (byte counts mod 3: %s), %d atlas thumbnails as their pages (reduced %s), "
          "%d in colour"
          % (report, len(images), ",".join(str(r) for r in sorted(remainders)), atlases,
             ",".join("%dx" % f for f in factors), colour_pages))


if __name__ == "__main__":
    main()
