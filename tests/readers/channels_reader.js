// A small BMFont reader of its own, written from the format's channel rules
// and not from glyphmint's code: it reads a descriptor (text, XML, binary or
// JSON) and its PNG pages, and cuts each glyph's coverage out of the channels
// its chnl names. On a page of packed=0 a glyph is in every channel and its
// coverage is the alpha (a grey page has no alpha: the grey itself); on a page
// of packed=1 each char's chnl is one channel: 1 blue, 2 green, 4 red, 8 alpha.
//
// usage: node channels_reader.js REFERENCE.fnt OTHER.fnt...
// Every glyph of each OTHER set must be the REFERENCE set's glyph: the same
// chars, boxes of the same size and offsets, and the same coverage pixel for
// pixel. Prints "ok SET: N glyphs, P pages, packed=K, chnl C1,C2..." per set.
'use strict';
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');

function fail(message) {
  console.error('FAIL: ' + message);
  process.exit(1);
}

function attributes(text) {
  const out = {};
  for (const m of text.matchAll(/(\w+)=("([^"]*)"|\S+)/g)) out[m[1]] = m[3] !== undefined ? m[3] : m[2];
  return out;
}

// {packed, pages: [file], chars: [{id, x, y, width, height, xoffset, yoffset, xadvance, page, chnl}]}
function readDescriptor(file) {
  const bytes = fs.readFileSync(file);
  const font = {packed: 0, pages: [], chars: []};
  const number = (v) => (v === undefined ? undefined : Number(v));
  const addChar = (a) => font.chars.push({id: number(a.id), x: number(a.x), y: number(a.y), width: number(a.width),
    height: number(a.height), xoffset: number(a.xoffset), yoffset: number(a.yoffset), xadvance: number(a.xadvance),
    page: number(a.page), chnl: number(a.chnl)});
  if (bytes.slice(0, 3).toString('latin1') === 'BMF') {
    let pos = 4;
    while (pos < bytes.length) {
      const type = bytes[pos], size = bytes.readInt32LE(pos + 1), body = bytes.slice(pos + 5, pos + 5 + size);
      pos += 5 + size;
      if (type === 2) font.packed = body[10] & 1;  // bits counted from the high one: bit 7 is 0x01
      if (type === 3) font.pages = body.toString('latin1').split('\0').filter((s) => s.length > 0);
      if (type === 4) {
        for (let i = 0; i < body.length; i += 20) {
          addChar({id: body.readUInt32LE(i), x: body.readUInt16LE(i + 4), y: body.readUInt16LE(i + 6),
            width: body.readUInt16LE(i + 8), height: body.readUInt16LE(i + 10), xoffset: body.readInt16LE(i + 12),
            yoffset: body.readInt16LE(i + 14), xadvance: body.readInt16LE(i + 16), page: body[i + 18],
            chnl: body[i + 19]});
        }
      }
    }
    return font;
  }
  const text = bytes.toString('utf8');
  if (text.trimStart().startsWith('{')) {
    const json = JSON.parse(text);
    font.packed = json.common.packed;
    font.pages = json.pages;
    for (const c of json.chars) addChar(c);
    return font;
  }
  if (text.trimStart().startsWith('<')) {
    for (const m of text.matchAll(/<(common|page|char)\s([^>]*)\/>/g)) {
      const a = attributes(m[2]);
      if (m[1] === 'common') font.packed = number(a.packed);
      if (m[1] === 'page') font.pages[number(a.id)] = a.file;
      if (m[1] === 'char') addChar(a);
    }
    return font;
  }
  for (const line of text.split('\n')) {
    const tag = line.split(' ')[0];
    const a = attributes(line.slice(tag.length));
    if (tag === 'common') font.packed = number(a.packed);
    if (tag === 'page') font.pages[number(a.id)] = a.file;
    if (tag === 'char') addChar(a);
  }
  return font;
}

// {width, height, channels, pixels}: an 8-bit, non-interlaced PNG as grey (1), or as RGBA (4) with an
// indexed page's palette and tRNS applied.
function readPng(file) {
  const data = fs.readFileSync(file);
  let pos = 8, width = 0, height = 0, type = 0, palette = null, alphas = Buffer.alloc(0);
  const idat = [];
  while (pos < data.length) {
    const length = data.readUInt32BE(pos), kind = data.slice(pos + 4, pos + 8).toString('latin1');
    const body = data.slice(pos + 8, pos + 8 + length);
    pos += 12 + length;
    if (kind === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      type = body[9];
      if (body[8] !== 8 || body[12] !== 0) fail(file + ': not an 8-bit non-interlaced PNG');
    }
    if (kind === 'PLTE') palette = body;
    if (kind === 'tRNS') alphas = body;
    if (kind === 'IDAT') idat.push(body);
  }
  const samples = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[type];
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * samples;
  const rows = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const src = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = rows.subarray(y * stride, (y + 1) * stride);
    const up = y > 0 ? rows.subarray((y - 1) * stride, y * stride) : Buffer.alloc(stride);
    for (let i = 0; i < stride; ++i) {
      const a = i >= samples ? out[i - samples] : 0, b = up[i], c = i >= samples ? up[i - samples] : 0;
      let p = 0;
      if (filter === 1) p = a;
      else if (filter === 2) p = b;
      else if (filter === 3) p = (a + b) >> 1;
      else if (filter === 4) {
        const pa = Math.abs(b - c), pb = Math.abs(a - c), pc = Math.abs(a + b - 2 * c);
        p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[i] = (src[i] + p) & 255;
    }
  }
  if (type === 0) return {width, height, channels: 1, pixels: rows};
  if (type === 6) return {width, height, channels: 4, pixels: rows};
  if (type !== 3) fail(file + ': colour type ' + type + ' is not read here');
  const rgba = Buffer.alloc(width * height * 4);
  for (let i = 0; i < width * height; ++i) {
    const index = rows[i];
    palette.copy(rgba, 4 * i, 3 * index, 3 * index + 3);
    rgba[4 * i + 3] = index < alphas.length ? alphas[index] : 255;
  }
  return {width, height, channels: 4, pixels: rgba};
}

// The byte of an RGBA pixel that the channel bit `chnl` names.
const kChannelByte = {4: 0, 2: 1, 1: 2, 8: 3};

// Each glyph's coverage, by id: its box cut out of the channel its chnl names.
function glyphsOf(file) {
  const font = readDescriptor(file);
  const pages = font.pages.map((p) => readPng(path.join(path.dirname(file), p)));
  const glyphs = new Map();
  const chnls = new Set();
  for (const c of font.chars) {
    const page = pages[c.page];
    if (page === undefined) fail(file + ': char ' + c.id + ' is on page ' + c.page + ', which the set has not');
    let byte;
    if (font.packed === 1) {
      byte = kChannelByte[c.chnl];
      if (byte === undefined) fail(file + ': char ' + c.id + ' of a packed set has chnl=' + c.chnl + ', no one channel');
      if (page.channels !== 4) fail(file + ': a packed set on pages of ' + page.channels + ' channels');
    } else {
      if (c.chnl !== 15) fail(file + ': char ' + c.id + ' of a set of packed=0 has chnl=' + c.chnl);
      byte = page.channels === 4 ? 3 : 0;
    }
    chnls.add(c.chnl);
    const coverage = Buffer.alloc(c.width * c.height);
    for (let y = 0; y < c.height; ++y) {
      for (let x = 0; x < c.width; ++x) {
        coverage[y * c.width + x] = page.pixels[((c.y + y) * page.width + c.x + x) * page.channels + byte];
      }
    }
    glyphs.set(c.id, {c, coverage});
  }
  return {font, pages, glyphs, chnls};
}

const [reference, ...others] = process.argv.slice(2);
const want = glyphsOf(reference);
for (const other of others) {
  const got = glyphsOf(other);
  if (got.glyphs.size !== want.glyphs.size) fail(other + ': ' + got.glyphs.size + ' glyphs, ' + want.glyphs.size + ' in ' + reference);
  let ink = 0;
  for (const [id, w] of want.glyphs) {
    const g = got.glyphs.get(id);
    if (g === undefined) fail(other + ': no char ' + id);
    for (const key of ['width', 'height', 'xoffset', 'yoffset', 'xadvance']) {
      if (g.c[key] !== w.c[key]) fail(other + ': char ' + id + ' ' + key + '=' + g.c[key] + ', ' + w.c[key] + ' in ' + reference);
    }
    if (!g.coverage.equals(w.coverage)) {
      let i = 0;
      while (g.coverage[i] === w.coverage[i]) ++i;
      fail(other + ': char ' + id + ' (chnl=' + g.c.chnl + ') differs at box pixel (' + (i % g.c.width) + ', ' +
           Math.floor(i / g.c.width) + '): ' + g.coverage[i] + ', ' + w.coverage[i] + ' in ' + reference);
    }
    for (const v of g.coverage) ink += v > 0 ? 1 : 0;
  }
  if (ink === 0) fail(other + ': no glyph has ink');
  console.log('ok ' + other + ': ' + got.glyphs.size + ' glyphs, ' + got.pages.length + ' pages, packed=' +
              got.font.packed + ', chnl ' + [...got.chnls].sort((a, b) => a - b).join(','));
}
