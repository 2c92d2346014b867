#!/usr/bin/python3
"""The aligned placement's line against the faces' own metrics, read by fontTools.

usage: placement_reference.py GLYPHMINT SCRATCH_DIR

Two small faces are built here with fontTools, each with its own ascender,
descender and line gap (hhea, OS/2 typo and win agree) and alignment glyphs
that are rectangles standing on the baseline, every edge on a whole pixel at
every size the test renders. TOML fonts that leave `line_height` and `base`
out are generated in the game's format at scales 1, 1.5 and 2, and the line
the `.gmnt` states (its unrounded lineHeight and base) and the ordinary
descriptor's whole lineHeight and base are compared with the line computed
from the faces' metrics as fontTools reads them back from the files:

  Latin foot = CJK foot - post_align x scale (the Latin face's baseline there)
  base       = the highest ascender line above the CJK foot, and at least 0:
               max(0, CJK ascender, Latin ascender + post_align x scale)
  descent    = the lowest descender line below the CJK foot, and at least 0:
               max(0, CJK descender, Latin descender - post_align x scale)
  lineHeight = base + descent + the larger line gap of the two faces

each metric in pixels at the face's size x scale. A source's `y_shift` moves
its glyphs and its foot alike, so it changes none of these. On the pages, the
ink of 舰 (the CJK face's alignment glyph) ends on the descriptor's base and
the ink of H post_align x scale rows (rounded, ties to even) above it, in the
game's ordinary set and in the exact set of the same fonts in the text form.
"""
import os
import struct
import subprocess
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "readers"))
from report_images import decode_png  # noqa: E402

UPM = 1000


def rectangles(boxes):
    pen = TTGlyphPen(None)
    for x0, y0, x1, y1 in boxes:
        pen.moveTo((x0, y0))
        pen.lineTo((x0, y1))
        pen.lineTo((x1, y1))
        pen.lineTo((x1, y0))
        pen.closePath()
    return pen.glyph()


def build_face(path, family, ascender, descender, line_gap):
    """A face whose glyphs stand on the baseline: H, a box and 舰, edges on multiples of 200 units."""
    glyphs = {
        ".notdef": ([], 600),
        "space": ([], 400),
        "H": ([(0, 0, 200, 600), (400, 0, 600, 600), (200, 200, 400, 400)], 800),
        "A": ([(0, 0, 600, 600)], 800),
        "box": ([(0, 0, 800, 800)], 1000),
        "jian": ([(0, 0, 800, 800)], 1000),
    }
    cmap = {0x20: "space", 0x48: "H", 0x41: "A", 0x25A0: "box", 0x8230: "jian"}
    fb = FontBuilder(UPM, isTTF=True)
    fb.setupGlyphOrder(list(glyphs))
    fb.setupCharacterMap(cmap)
    fb.setupGlyf({name: rectangles(boxes) for name, (boxes, _) in glyphs.items()})
    fb.setupHorizontalMetrics({name: (advance, 0) for name, (_, advance) in glyphs.items()})
    fb.setupHorizontalHeader(ascent=ascender, descent=descender, lineGap=line_gap)
    fb.setupNameTable({"familyName": family, "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=ascender, sTypoDescender=descender, sTypoLineGap=line_gap,
                usWinAscent=ascender, usWinDescent=-descender)
    fb.setupPost()
    fb.save(path)


def metrics(path):
    """(ascender, descender, line gap) in font units per em unit, as fontTools reads the face."""
    font = TTFont(path)
    upm = font["head"].unitsPerEm
    hhea = font["hhea"]
    return hhea.ascent / upm, -hhea.descent / upm, max(0, hhea.lineGap) / upm


def whole(v):
    """To the nearest whole pixel, ties to even, as the composer rounds."""
    return int(round(v))


def expected_line(latin, cjk, latin_size, cjk_size, post_align, scale):
    la, ld, lg = (m * latin_size * scale for m in latin)
    ca, cd, cg = (m * cjk_size * scale for m in cjk)
    offset = post_align * scale
    base = max(0.0, ca, la + offset)
    descent = max(0.0, cd, ld - offset)
    return base + descent + max(lg, cg), base


def gmnt_line(path):
    data = open(path, "rb").read()
    line_height, base = struct.unpack("<ff", data[24:32])
    return line_height, base


def descriptor(path):
    """The common line's fields and each char line's fields by code point, as numbers."""
    common, chars = {}, {}
    for line in open(path, encoding="utf-8"):
        tag, *items = line.split()
        fields = {}
        for item in items:
            key, _, value = item.partition("=")
            if value.lstrip("-").isdigit():
                fields[key] = int(value)
        if tag == "common":
            common = fields
        elif tag == "char":
            chars[fields["id"]] = fields
    return common, chars


def foot_checks(stem, above, where, failures):
    """Checks that the ink of 舰 (the CJK face's) ends on the descriptor STEM.fnt's base and
    the ink of H `above` rows higher, on the page STEM_0.png; the number of checks."""
    common, chars = descriptor(stem + ".fnt")
    _, _, channels, page = decode_png(open(stem + "_0.png", "rb").read(), stem + "_0.png")
    for code, rows_above in ((0x8230, 0), (0x48, above)):
        c = chars[code]
        inked = [r for r in range(c["height"])
                 if max(page[c["y"] + r][(c["x"] + col) * channels + channels - 1] for col in range(c["width"])) >= 128]
        foot = c["yoffset"] + (inked[-1] + 1 if inked else 0)
        if c.get("page", 0) != 0 or foot != common["base"] - rows_above:
            failures.append("%s: the ink of U+%04X ends on row %d, not base %d less %d" %
                            (where, code, foot, common["base"], rows_above))
    return 2


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: placement_reference.py GLYPHMINT SCRATCH_DIR")
    tool, scratch = sys.argv[1], sys.argv[2]
    os.makedirs(scratch, exist_ok=True)
    latin_path = os.path.join(scratch, "latin.ttf")
    cjk_path = os.path.join(scratch, "cjk.ttf")
    # Ascenders on multiples of 200 units keep the baseline on a whole pixel; the
    # descenders and gaps are anything, each face's larger than the other's in one.
    build_face(latin_path, "Placement Latin", 800, -330, 90)
    build_face(cjk_path, "Placement CJK", 1000, -170, 230)
    latin, cjk = metrics(latin_path), metrics(cjk_path)

    # name, Latin size, CJK size, post_align, CJK y_shift
    fonts = [
        ("cjktall", 10, 20, 0, 0.0),      # the CJK face's ascender and descender are the line's
        ("latintall", 20, 10, 0, 0.0),    # the Latin face's, but the CJK face's line gap
        ("latingap", 30, 10, 0, 0.0),     # the Latin face's line gap too
        ("raised", 20, 10, 2, 0.0),       # the Latin foot 2 px up: its ascender higher, descender less deep
        ("lowered", 10, 20, -3, 0.0),     # the Latin foot 3 px down, below the CJK descender
        ("shifted", 20, 10, 1, 1.5),      # a y_shift moves the CJK foot with its glyphs: the line stays
        ("shiftedcjk", 10, 20, 0, 2.5),   # also where the CJK face's lines are the line's
    ]
    toml = ""
    for name, latin_size, cjk_size, post_align, y_shift in fonts:
        toml += ('[[font]]\nname = "%s"\nsize = %d\npost_align = %d\n\n'
                 '[font.latin]\nfile = "latin.ttf"\nsize = %d\nalign_glyphs = "H"\n\n'
                 '[font.cjk]\nfile = "cjk.ttf"\nsize = %d\ny_shift = %g\nalign_glyphs = "\u25a0"\n\n'
                 % (name, max(latin_size, cjk_size), post_align, latin_size, cjk_size, y_shift))
    with open(os.path.join(scratch, "fonts.toml"), "w", encoding="utf-8") as f:
        f.write(toml)
    with open(os.path.join(scratch, "chars.txt"), "w", encoding="utf-8") as f:
        f.write("AH \u25a0\u8230\n")

    failures = []
    checked = 0
    for scale in (1.0, 1.5, 2.0):
        out = os.path.join(scratch, "x%g" % scale)
        for form, directory in (("game", out), ("text", out + "-text")):
            run = subprocess.run([tool, "generate", "--typeface", "latin.ttf=" + latin_path, "--typeface",
                                  "cjk.ttf=" + cjk_path, "--fonts", os.path.join(scratch, "fonts.toml"), "--chars",
                                  os.path.join(scratch, "chars.txt"), "--scale", "%g" % scale, "--format", form,
                                  "--out", directory, "-q", "--no-reuse"],
                                 capture_output=True, text=True)
            if run.returncode != 0:
                sys.exit("FAIL: generate --scale %g --format %s returned %d: %s"
                         % (scale, form, run.returncode, run.stderr))
        for name, latin_size, cjk_size, post_align, _ in fonts:
            where = "%s at scale %g" % (name, scale)
            want_line, want_base = expected_line(latin, cjk, latin_size, cjk_size, post_align, scale)
            got_line, got_base = gmnt_line(os.path.join(out, name + ".gmnt"))
            for what, got, want in (("lineHeight", got_line, want_line), ("base", got_base, want_base)):
                checked += 1
                if abs(got - want) > 1e-4:
                    failures.append("%s: .gmnt %s %.5f, the faces' metrics give %.5f" % (where, what, got, want))
            # The ordinary descriptor holds the line at scale 1, rounded.
            one_line, one_base = expected_line(latin, cjk, latin_size, cjk_size, post_align, 1.0)
            common, chars = descriptor(os.path.join(out, name + ".fnt"))
            got = (common["lineHeight"], common["base"])
            want = (max(1, whole(one_line)), whole(one_base))
            checked += 1
            if got != want:
                failures.append("%s: %s.fnt lineHeight, base %s, the faces' metrics give %s" % (where, name, got, want))
            # Its alignment glyphs stand on the line, as the page shows them.
            checked += foot_checks(os.path.join(out, name), post_align, where, failures)
            # So do those of the standard form's one set at the scale, in its whole pixels.
            checked += foot_checks(os.path.join(out + "-text", name), whole(post_align * scale),
                                   where + " (text, the set at the scale)", failures)
    for f in failures:
        print("FAIL: " + f, file=sys.stderr)
    if failures:
        sys.exit(1)
    print("placement: %d figures of %d fonts at 3 scales as the faces' metrics give" % (checked, len(fonts)))


if __name__ == "__main__":
    main()
