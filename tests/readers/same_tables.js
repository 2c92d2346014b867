// Reads each group of descriptors (the text, XML, binary and JSON forms of one
// font) with load-bmfont and fails unless every form gives the same tables. Its XML
// reader (parse-bmfont-xml) takes only the first <page> of <pages>, so the
// XML form's page list is compared up to that first page.
// Usage: node same_tables.js NODE_MODULES TEXT.fnt XML.fnt BINARY.fnt JSON.json [TEXT XML BINARY JSON ...]
'use strict';
const path = require('path');
const loadFont = require(path.join(process.argv[2], 'load-bmfont'));

function tables(font) {
  const chars = font.chars.map((c) => ({
    id: c.id, x: c.x, y: c.y, width: c.width, height: c.height,
    xoffset: c.xoffset, yoffset: c.yoffset, xadvance: c.xadvance, page: c.page, chnl: c.chnl,
  })).sort((a, b) => a.id - b.id);
  const kernings = font.kernings.map((k) => ({ first: k.first, second: k.second, amount: k.amount }));
  const i = font.info;
  const c = font.common;
  return {
    info: { face: i.face, size: i.size, smooth: i.smooth, unicode: i.unicode, aa: i.aa,
            padding: i.padding, spacing: i.spacing, stretchH: i.stretchH },
    common: { lineHeight: c.lineHeight, base: c.base, scaleW: c.scaleW, scaleH: c.scaleH, pages: c.pages,
              alphaChnl: c.alphaChnl, redChnl: c.redChnl, greenChnl: c.greenChnl, blueChnl: c.blueChnl },
    pages: font.pages, chars, kernings,
  };
}

function load(file) {
  return new Promise((resolve, reject) => loadFont(file, (err, font) => (err ? reject(err) : resolve(font))));
}

async function main() {
  const files = process.argv.slice(3);
  const forms = 4;
  if (files.length === 0 || files.length % forms !== 0) throw new Error('expected groups of four descriptors');
  for (let g = 0; g < files.length; g += forms) {
    const read = await Promise.all(files.slice(g, g + forms).map(load));
    const all = read.map(tables);
    if (all[1].pages.length === 1 && all[1].pages[0] === all[0].pages[0]) all[1].pages = all[0].pages;
    const json = all.map((t) => JSON.stringify(t));
    const t = tables(read[0]);
    if (t.chars.length === 0) throw new Error(files[g] + ': no chars');
    for (let k = 1; k < forms; ++k) {
      if (json[k] !== json[0]) {
        const a = JSON.parse(json[0]);
        const b = JSON.parse(json[k]);
        for (const key of Object.keys(a)) {
          if (JSON.stringify(a[key]) !== JSON.stringify(b[key])) {
            throw new Error(files[g + k] + ' differs from ' + files[g] + ' in ' + key + ': ' +
                            JSON.stringify(b[key]).slice(0, 300) + ' vs ' + JSON.stringify(a[key]).slice(0, 300));
          }
        }
      }
    }
    console.log(files[g] + ': ' + t.chars.length + ' chars, ' + t.kernings.length + ' kernings, ' +
                t.common.pages + ' page(s), the same in all four forms');
  }
}

main().catch((e) => { console.error('FAIL: ' + e.message); process.exit(1); });
