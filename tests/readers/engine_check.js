// Checks of standard BMFont sets in PixiJS and Phaser, run by engine_page.html.
// Every case of cases.json (from engine_cases.py): the width the engine measures
// for the line against the file's advances and kernings and against the width
// HarfBuzz gives it in the same typefaces (within 1 px per 10 glyphs), each
// brace of the line drawn with the ink of its box, and for sets of several
// pages one glyph of each page drawn against that page's pixels. One "ok"/"FAIL"
// line per check is posted to /result.
'use strict';
const lines = [];
const say = (ok, text) => lines.push((ok ? 'ok ' : 'FAIL ') + text);

// Alpha sum of a box of an image, through a 2D canvas.
function alphaSum(image, x, y, w, h) {
  const canvas = document.createElement('canvas');
  canvas.width = image.width;
  canvas.height = image.height;
  const context = canvas.getContext('2d');
  context.drawImage(image, 0, 0);
  return alphaOf(context.getImageData(x, y, w, h).data);
}
function alphaOf(rgba) {
  let sum = 0;
  for (let i = 3; i < rgba.length; i += 4) sum += rgba[i];
  return sum;
}
function loadImage(src) {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error('cannot load ' + src));
    image.src = src;
  });
}

// The engine's width of a case's line against HarfBuzz's, when the case has one.
function sayHarfBuzz(c, w) {
  if (c.harfbuzz === null) return;
  const off = Math.abs(w - c.harfbuzz);
  say(off <= c.glyphs / 10, 'harfbuzz width ' + c.fnt + ' ' + w + ' (HarfBuzz: ' + c.harfbuzz + ', off by ' +
      off.toFixed(2) + ' px over ' + c.glyphs + ' glyphs)');
}

// The ink of each brace's box on its page.
async function braceInk(c) {
  const out = [];
  for (const b of c.braces) out.push({ ...b, own: alphaSum(await loadImage(b.file), b.x, b.y, b.w, b.h) });
  return out;
}
function sayBrace(c, b, drawn) {
  say(b.own > 0 && drawn === b.own, 'brace ' + b.char + ' of ' + c.fnt + ' ink ' + drawn + ' (its box: ' + b.own + ')');
}

// Per page of a case, one glyph that page 0 does not show the same at its place.
async function pageGlyphs(c) {
  const picks = [];
  const first = await loadImage(c.pages[0].file);
  for (const p of c.pages) {
    const page = await loadImage(p.file);
    const g = p.glyphs.map((g) => ({ ...g, own: alphaSum(page, g.x, g.y, g.w, g.h),
                                     first: alphaSum(first, g.x, g.y, g.w, g.h) }))
                      .find((g) => g.own > 0 && (p.page === 0 || g.own !== g.first));
    if (g) picks.push({ page: p.page, ...g });
    else say(false, 'page ' + p.page + ' of ' + c.fnt + ': no glyph tells this page from page 0');
  }
  return picks;
}

async function runPixi(cases) {
  const app = new PIXI.Application();
  await app.init({ width: 256, height: 256, backgroundAlpha: 0, preference: 'webgl' });
  for (const c of cases) {
    await PIXI.Assets.load(c.fnt);
    // The size the font was made at: the engine draws it at scale 1.
    const text = new PIXI.BitmapText({ text: c.line, style: { fontFamily: c.face, fontSize: Math.abs(c.size) } });
    const w = text.width;
    const bounds = text.getLocalBounds();
    say(w === c.width && bounds.minX >= -c.size && bounds.maxX > 0,
        'width ' + c.fnt + ' ' + w + ' (file: ' + c.width + ', ' + c.kerned + ' kerned pairs, bounds x ' +
        bounds.minX + '..' + bounds.maxX + ')');
    sayHarfBuzz(c, w);
    const braceTarget = PIXI.RenderTexture.create({ width: 256, height: 256 });
    for (const b of await braceInk(c)) {
      const one = new PIXI.BitmapText({ text: b.char, style: { fontFamily: c.face, fontSize: Math.abs(c.size) } });
      one.position.set(64, 64);
      app.renderer.render({ container: one, target: braceTarget, clear: true });
      sayBrace(c, b, alphaOf(app.renderer.extract.pixels(braceTarget).pixels));
    }
    if (c.pages.length > 1) {
      const target = PIXI.RenderTexture.create({ width: 256, height: 256 });
      for (const g of await pageGlyphs(c)) {
        const one = new PIXI.BitmapText({ text: g.char, style: { fontFamily: c.face, fontSize: Math.abs(c.size) } });
        one.position.set(64, 64);
        app.renderer.render({ container: one, target, clear: true });
        const drawn = alphaOf(app.renderer.extract.pixels(target).pixels);
        say(drawn === g.own, 'page ' + g.page + ' glyph ' + g.char + ' ink ' + drawn + ' (page: ' + g.own +
            ', page 0 at that place: ' + g.first + ')');
      }
    }
    await PIXI.Assets.unload(c.fnt);
  }
}

function runPhaser(cases) {
  return new Promise((resolve, reject) => {
    const picks = Promise.all(cases.map(pageGlyphs));
    const braces = Promise.all(cases.map(braceInk));
    new Phaser.Game({
      type: Phaser.CANVAS, width: 256, height: 256, transparent: true, banner: false, audio: { noAudio: true },
      scene: {
        preload() {
          cases.forEach((c, i) => this.load.bitmapFont('f' + i, c.pages[0].file, c.fnt));
        },
        async create() {
          try {
            const all = await picks;
            const allBraces = await braces;
            const target = this.textures.addDynamicTexture('target', 256, 256);
            cases.forEach((c, i) => {
              const text = this.add.bitmapText(0, 0, 'f' + i, c.line);
              say(text.width === c.width, 'width ' + c.fnt + ' ' + text.width + ' (file: ' + c.width + ', ' +
                  c.kerned + ' kerned pairs)');
              sayHarfBuzz(c, text.width);
              text.destroy();
              // Phaser draws every glyph from page 0: the braces of a set on one page.
              if (c.pages.length === 1) {
                for (const b of allBraces[i]) {
                  const one = this.make.bitmapText({ x: 0, y: 0, font: 'f' + i, text: b.char }, false);
                  target.clear();
                  target.draw(one, 64, 64);
                  sayBrace(c, b, alphaOf(target.context.getImageData(0, 0, 256, 256).data));
                  one.destroy();
                }
              }
              if (c.pages.length < 2) return;
              // Phaser takes one page: the glyphs of every page are drawn from page 0.
              for (const g of all[i]) {
                const one = this.make.bitmapText({ x: 0, y: 0, font: 'f' + i, text: g.char }, false);
                target.clear();
                target.draw(one, 64, 64);
                const drawn = alphaOf(target.context.getImageData(0, 0, 256, 256).data);
                say(drawn === g.first, 'page ' + g.page + ' glyph ' + g.char + ' ink ' + drawn +
                    ' drawn from page 0 (page 0 at that place: ' + g.first + ', its own page: ' + g.own + ')');
                one.destroy();
              }
            });
            resolve();
          } catch (e) {
            reject(e);
          }
        },
      },
    });
  });
}

(async () => {
  try {
    const cases = await (await fetch('cases.json')).json();
    if (engine === 'pixi') await runPixi(cases);
    else await runPhaser(cases);
  } catch (e) {
    say(false, 'error: ' + (e && e.stack ? e.stack : e));
  }
  await fetch('/result', { method: 'POST', body: lines.join('\n') + '\n' });
})();
