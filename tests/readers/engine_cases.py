#!/usr/bin/env python3
"""What real engines must show for standard BMFont sets, from the descriptors alone.

Reads text or XML descriptors and writes one JSON file of cases: per set the
width of a line (the sum of xadvance plus the kerning of each pair the file
names: every engine tested moves its pen so), the kerned pairs in it, per
page a few glyphs of that page (char, box, page file) to draw, and the boxes
of the line's braces. A set given as SET.fnt=WIDTH also carries the width
HarfBuzz gives the line in the font's typefaces at the set's scale, which the
engines must draw within 1 px per 10 glyphs.
Usage: engine_cases.py ROOT LINE OUT.json SET.fnt[=WIDTH]...   (paths relative to ROOT)
"""
import json
import os
import re
import sys


def fields(line):
    return {k: v.strip('"') for k, v in re.findall(r'(\w+)=("[^"]*"|\S+)', line)}


def read(path):
    text = open(path, encoding='utf-8').read()
    lines = text.splitlines()
    if text.startswith('<?xml'):
        lines = [re.sub(r'^\s*<(\w+)', r'\1', l) for l in lines]
    chars, kern, pages, info = {}, {}, {}, {}
    for l in lines:
        tag = l.split(' ', 1)[0]
        f = fields(l)
        if tag == 'char':
            chars[int(f['id'])] = {k: int(v) for k, v in f.items()}
        elif tag == 'kerning':
            kern[(int(f['first']), int(f['second']))] = int(f['amount'])
        elif tag == 'page':
            pages[int(f['id'])] = f['file']
        elif tag == 'info':
            info = f
    return chars, kern, pages, info, 'xml' if text.startswith('<?xml') else 'text'


def main():
    root, line, out = sys.argv[1], sys.argv[2], sys.argv[3]
    cases = []
    for arg in sys.argv[4:]:
        rel, _, harfbuzz = arg.partition('=')
        chars, kern, pages, info, form = read(os.path.join(root, rel))
        cps = [ord(c) for c in line]
        missing = [c for c in cps if c not in chars]
        if missing:
            raise SystemExit('%s lacks %s' % (rel, ', '.join('U+%04X' % c for c in missing)))
        width = sum(chars[c]['xadvance'] for c in cps)
        width += sum(kern.get((a, b), 0) for a, b in zip(cps, cps[1:]))
        kerned = sum(1 for a, b in zip(cps, cps[1:]) if (a, b) in kern)
        per_page = []
        for page in sorted(pages):
            picks = [c for c in sorted(chars.values(), key=lambda c: c['id'])
                     if c['page'] == page and c['width'] > 0 and c['height'] > 0 and c['id'] > 32
                     and c['id'] <= 0xFFFF][:6]
            per_page.append({'page': page, 'file': os.path.join(os.path.dirname(rel), pages[page]),
                             'glyphs': [{'char': chr(c['id']), 'x': c['x'], 'y': c['y'], 'w': c['width'],
                                         'h': c['height']} for c in picks]})
        braces = [{'char': chr(c), 'file': os.path.join(os.path.dirname(rel), pages[chars[c]['page']]),
                   'x': chars[c]['x'], 'y': chars[c]['y'], 'w': chars[c]['width'], 'h': chars[c]['height']}
                  for c in (ord('{'), ord('}')) if c in cps]
        cases.append({'fnt': rel, 'form': form, 'face': info.get('face', ''), 'size': int(info.get('size', '0')),
                      'line': line, 'width': width, 'kerned': kerned, 'pages': per_page,
                      'harfbuzz': float(harfbuzz) if harfbuzz else None, 'glyphs': len(cps), 'braces': braces})
    json.dump(cases, open(out, 'w', encoding='utf-8'), ensure_ascii=False, indent=1)


main()
