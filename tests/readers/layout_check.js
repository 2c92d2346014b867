// layout-bmfont-text laying out a line from JSON descriptors read by load-bmfont:
// each glyph's pen position is the sum of the file's advances and kernings
// before it, the pen ends at the line's whole advance, which is the width
// glyphmint preview --measure gives, and the line holds kerned pairs and CJK.
// Usage: node layout_check.js NODE_MODULES LINE FILE.json PREVIEW_WIDTH [FILE.json PREVIEW_WIDTH ...]
'use strict';
const path = require('path');
const loadFont = require(path.join(process.argv[2], 'load-bmfont'));
const createLayout = require(path.join(process.argv[2], 'layout-bmfont-text'));

function load(file) {
  return new Promise((resolve, reject) => loadFont(file, (err, font) => (err ? reject(err) : resolve(font))));
}

async function main() {
  const line = process.argv[3];
  const args = process.argv.slice(4);
  if (args.length === 0 || args.length % 2 !== 0) throw new Error('expected pairs of a descriptor and a width');
  for (let a = 0; a < args.length; a += 2) {
    const file = args[a];
    const preview = Number(args[a + 1]);
    const font = await load(file);
    const chars = new Map(font.chars.map((c) => [c.id, c]));
    const kern = new Map(font.kernings.map((k) => [k.first + ',' + k.second, k.amount]));
    // The pen before each glyph, from the file alone.
    const ids = Array.from(line, (ch) => ch.codePointAt(0));
    const expected = [];
    let pen = 0;
    let kerned = 0;
    ids.forEach((id, i) => {
      if (!chars.has(id)) throw new Error(file + ': no char ' + id);
      const k = i > 0 ? kern.get(ids[i - 1] + ',' + id) : undefined;
      if (k !== undefined) {
        pen += k;
        kerned += 1;
      }
      expected.push(pen);
      pen += chars.get(id).xadvance;
    });
    const cjk = ids.filter((id) => id >= 0x4E00 && id <= 0x9FFF).length;
    const layout = createLayout({ font, text: line });
    const got = layout.glyphs.map((g) => g.position[0]);
    if (got.length !== ids.length) throw new Error(file + ': ' + got.length + ' glyphs laid out of ' + ids.length);
    got.forEach((x, i) => {
      if (x !== expected[i]) {
        throw new Error(file + ': glyph ' + i + ' (' + line[i] + ') at ' + x + ', the file gives ' + expected[i]);
      }
    });
    const last = layout.glyphs[layout.glyphs.length - 1];
    const end = last.position[0] + last.data.xadvance;
    if (end !== pen) throw new Error(file + ': the pen ends at ' + end + ', the file gives ' + pen);
    if (end !== preview) throw new Error(file + ': the pen ends at ' + end + ', glyphmint preview --measure: ' + preview);
    if (cjk === 0) throw new Error(file + ': the line holds no CJK');
    console.log(file + ': ' + ids.length + ' glyphs laid out at the file\'s pens, ' + kerned + ' kerned pairs, ' +
                cjk + ' CJK, line ' + end + ' px as glyphmint preview --measure says');
    if (kerned === 0 && file.endsWith('/body.json')) throw new Error(file + ': no kerned pair in the line');
  }
}

main().catch((e) => { console.error('FAIL: ' + e.message); process.exit(1); });
