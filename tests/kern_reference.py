#!/usr/bin/python3
"""fontTools' reading of a font's kerning, in glyphmint's kerning table text.

usage: kern_reference.py FONT [--weight W] [--first 0x20] [--last 0x2FFF] > NAME.kern.txt

The reference the `glyphmint kern` test compares with, read independently of
HarfBuzz and FreeType: a "upm N" line, then one "first second amount" line per
pair (decimal code points, amount in font units). Pairs come from the legacy
'kern' table (its horizontal format-0 subtables, summed, each cut by its pair
count) and from the GPOS pair positioning lookups (formats 1 and 2, extension
lookups included) of every 'kern' feature, summed over the lookups: the first
glyph's advance change plus the second glyph's horizontal move. A legacy pair
wins over a GPOS one. With --weight the variable font
is first instanced by fontTools at that weight of its first axis. Only pairs
whose two glyphs map to code points in [first, last] are written.
"""
import argparse
import struct
import sys

from fontTools.ttLib import TTFont
from fontTools.ttLib.tables._k_e_r_n import KernTable_format_0


def code_points_by_glyph(font, first, last):
    by_glyph = {}
    for cp, glyph in sorted(font.getBestCmap().items()):
        if first <= cp <= last:
            by_glyph.setdefault(glyph, []).append(cp)
    return by_glyph


def legacy_pairs(font, raw):
    """The format-0 subtables of the version-0 'kern' table in `raw`, each read by fontTools.

    fontTools itself trusts the 16-bit subtable lengths when a table has more than one
    subtable, and one above 64 KiB has a wrapped length; so the subtables are cut here by
    their pair count (the stored length, plus 65536 as often as the pairs need), then each
    is decompiled by fontTools. Horizontal subtables (not minimum, not cross-stream) add
    their amounts, or set them with the override flag.
    """
    pairs = {}
    if raw is None or len(raw) < 4:
        return pairs
    version, count = struct.unpack(">HH", raw[:4])
    if version != 0:
        return pairs
    at = 4
    for _ in range(count):
        if at + 6 > len(raw):
            break
        _, length, fmt, coverage = struct.unpack(">HHBB", raw[at:at + 6])
        if fmt == 0:
            (n_pairs,) = struct.unpack(">H", raw[at + 6:at + 8])
            while length < 14 + 6 * n_pairs:
                length += 0x10000
            if coverage & 0x07 == 0x01:
                table = KernTable_format_0()
                table.decompile(raw[at:at + length], font)
                for key, value in table.kernTable.items():
                    pairs[key] = value if coverage & 0x08 else pairs.get(key, 0) + value
        if length < 6:
            break
        at += length
    return pairs


def class_members(class_def, coverage_glyphs, glyph_order):
    """Glyphs of each class; class 0 holds what the definition does not list."""
    classes = {}
    defs = class_def.classDefs if class_def else {}
    for glyph, cls in defs.items():
        classes.setdefault(cls, []).append(glyph)
    listed = set(defs)
    classes[0] = [g for g in (coverage_glyphs if coverage_glyphs is not None else glyph_order) if g not in listed]
    return classes


def amount(first, second):
    """A pair's horizontal kerning: the first glyph's advance change plus the second glyph's move."""
    advance = getattr(first, "XAdvance", 0) if first else 0
    move = getattr(second, "XPlacement", 0) if second else 0
    return (advance or 0) + (move or 0)


def gpos_pairs(font):
    pairs = {}
    if "GPOS" not in font or font["GPOS"].table.LookupList is None:
        return pairs
    gpos = font["GPOS"].table
    lookup_indices = set()
    for record in gpos.FeatureList.FeatureRecord:
        if record.FeatureTag == "kern":
            lookup_indices.update(record.Feature.LookupListIndex)
    glyph_order = font.getGlyphOrder()
    for index in sorted(lookup_indices):
        lookup = gpos.LookupList.Lookup[index]
        subtables = lookup.SubTable
        if lookup.LookupType == 9:
            subtables = [s.ExtSubTable for s in subtables]
        seen = {}
        for sub in subtables:
            if getattr(sub, "LookupType", 2) != 2:
                continue
            firsts = sub.Coverage.glyphs
            if sub.Format == 1:
                for left, pair_set in zip(firsts, sub.PairSet):
                    for record in pair_set.PairValueRecord:
                        seen.setdefault((left, record.SecondGlyph), amount(record.Value1, record.Value2))
            elif sub.Format == 2:
                left_classes = class_members(sub.ClassDef1, firsts, glyph_order)
                right_classes = class_members(sub.ClassDef2, None, glyph_order)
                for c1, record1 in enumerate(sub.Class1Record):
                    for c2, record2 in enumerate(record1.Class2Record):
                        value = amount(record2.Value1, record2.Value2)
                        if not value:
                            continue
                        for left in left_classes.get(c1, []):
                            for right in right_classes.get(c2, []):
                                seen.setdefault((left, right), value)
        for key, value in seen.items():
            pairs[key] = pairs.get(key, 0) + value
    return pairs


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("font")
    parser.add_argument("--weight", type=float)
    parser.add_argument("--first", type=lambda s: int(s, 0), default=0x20)
    parser.add_argument("--last", type=lambda s: int(s, 0), default=0x2FFF)
    args = parser.parse_args(argv[1:])

    font = TTFont(args.font)
    # The legacy table's bytes as stored; it has no variations, so the instance shares them.
    raw = font.reader["kern"] if "kern" in font.reader else None
    if args.weight is not None:
        from fontTools.varLib import instancer
        axis = font["fvar"].axes[0]
        font = instancer.instantiateVariableFont(font, {axis.axisTag: args.weight})

    by_glyph = code_points_by_glyph(font, args.first, args.last)
    pairs = legacy_pairs(font, raw)
    for key, value in gpos_pairs(font).items():
        pairs.setdefault(key, value)

    out = sys.stdout
    out.write(f"upm {font['head'].unitsPerEm}\n")
    lines = []
    for (left, right), value in pairs.items():
        if not value:
            continue
        for a in by_glyph.get(left, []):
            for b in by_glyph.get(right, []):
                lines.append((a, b, int(value)))
    for a, b, value in sorted(lines):
        out.write(f"{a} {b} {value}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
