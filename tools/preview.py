#!/usr/bin/python3
"""Draws a line of text with a generated font, to look at the result.

usage: preview.py FONT.fnt TEXT OUT.png [--scale N]

Reads the ordinary text descriptor and its page image (the unfiltered RGBA
pages glyphmint writes), lays TEXT out with xoffset/yoffset/xadvance and the
kerning pairs, and writes a grey PNG: black ink on white, one line high,
optionally enlarged N times. Characters the font lacks are skipped.
"""
import argparse
import os
import re
import struct
import sys
import zlib

FIELD = re.compile(r'(\w+)=("[^"]*"|\S+)')


def parse_fnt(path):
    common, pages, chars, kerning = {}, {}, {}, {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            tag = line.split(" ", 1)[0]
            fields = {k: v.strip('"') for k, v in FIELD.findall(line)}
            if tag == "common":
                common = {k: int(v) for k, v in fields.items()}
            elif tag == "page":
                pages[int(fields["id"])] = fields["file"]
            elif tag == "char":
                chars[int(fields["id"])] = {k: int(v) for k, v in fields.items()}
            elif tag == "kerning":
                kerning[(int(fields["first"]), int(fields["second"]))] = int(fields["amount"])
    return common, pages, chars, kerning


def read_page(path):
    """Coverage bytes of an 8-bit RGBA PNG (any filter), taken from its alpha."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"{path}: not a PNG")
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            if depth != 8 or colour != 6:
                sys.exit(f"{path}: expected 8-bit RGBA")
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up, ul = prev[i], (prev[i - 4] if i >= 4 else 0)
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - ul
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - ul)
                pred = left if pa <= pb and pa <= pc else up if pb <= pc else ul
                line[i] = (line[i] + pred) & 255
        rows.append(bytes(line[3::4]))
        prev = line
    return width, height, rows


def write_grey_png(path, width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    raw = b"".join(b"\x00" + bytes(r) for r in rows)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("fnt")
    ap.add_argument("text")
    ap.add_argument("out")
    ap.add_argument("--scale", type=int, default=1)
    args = ap.parse_args(argv[1:])

    common, pages, chars, kerning = parse_fnt(args.fnt)
    page_w, _, page = read_page(os.path.join(os.path.dirname(args.fnt), pages[0]))
    line_height = common["lineHeight"]
    margin = line_height // 2
    glyphs = [ord(c) for c in args.text if ord(c) in chars]
    width = margin * 2 + sum(chars[c]["xoffset"] + chars[c]["xadvance"] for c in glyphs) + line_height
    height = line_height + margin * 2
    canvas = [bytearray(width) for _ in range(height)]
    pen, previous = margin, None
    for c in glyphs:
        g = chars[c]
        if previous is not None:
            pen += kerning.get((previous, c), 0)
        for r in range(g["height"]):
            ty = margin + g["yoffset"] + r
            if not 0 <= ty < height:
                continue
            src = page[g["y"] + r]
            for col in range(g["width"]):
                tx = pen + g["xoffset"] + col
                if 0 <= tx < width:
                    canvas[ty][tx] = max(canvas[ty][tx], src[g["x"] + col])
        pen += g["xoffset"] + g["xadvance"]
        previous = c
    base = margin + common["base"]
    rows = []
    for y, row in enumerate(canvas):
        line = bytes(255 - v for v in row)
        if y == base:
            line = bytes(min(v, 200) for v in line)  # a faint baseline
        for _ in range(args.scale):
            rows.append(bytes(b for b in line for _ in range(args.scale)))
    write_grey_png(args.out, width * args.scale, height * args.scale, rows)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
