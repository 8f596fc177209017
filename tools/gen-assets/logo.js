'use strict';
// The pack's logo, 640 × 526 with transparency: a pixel-art badge (a candle-lit stump in a
// moonlit pine clearing, in a gold ring) above the name in large blocky letters.
const { hash2, clamp, mix, hex, Raster } = require('./lib');

const W = 640;
const H = 526;

// 5 × 7 letters; "I" is 3 wide.
const GLYPHS = {
  N: ['X...X', 'XX..X', 'X.X.X', 'X..XX', 'X...X', 'X...X', 'X...X'],
  O: ['.XXX.', 'X...X', 'X...X', 'X...X', 'X...X', 'X...X', '.XXX.'],
  R: ['XXXX.', 'X...X', 'X...X', 'XXXX.', 'X.X..', 'X..X.', 'X...X'],
  V: ['X...X', 'X...X', 'X...X', 'X...X', '.X.X.', '.X.X.', '..X..'],
  A: ['.XXX.', 'X...X', 'X...X', 'XXXXX', 'X...X', 'X...X', 'X...X'],
  E: ['XXXXX', 'X....', 'X....', 'XXXX.', 'X....', 'X....', 'XXXXX'],
  I: ['XXX', '.X.', '.X.', '.X.', '.X.', '.X.', 'XXX'],
};

const OUTLINE = hex('#0c0a0e');

const PINE = [
  '...#...',
  '..###..',
  '.#####.',
  '..###..',
  '.#####.',
  '#######',
  '..###..',
  '.#####.',
  '#######',
  '...T...',
];
// x of the trunk, row of the trunk, colour; the last ones are nearest
const PINES = [
  [9, 16, '#1e3d47'], [21, 16, '#1e3d47'], [5, 19, '#163a2b'], [25, 19, '#163a2b'],
];

// ---- the badge, drawn on a grid of 8-pixel cells ----

function badge() {
  const cw = 31;
  const ch = 31;
  const g = new Raster(cw, ch);
  const cx = 15;
  const cy = 15;
  const R = 15.2;
  const inner = R - 3.4;
  const horizon = cy + 4;
  const moon = [cx + 1.5, cy - 7.5];
  const flame = [cx, cy + 1];
  for (let y = 0; y < ch; y++) {
    for (let x = 0; x < cw; x++) {
      const d = Math.hypot(x + 0.5 - (cx + 0.5), y + 0.5 - (cy + 0.5));
      if (d > R) continue;
      if (d > R - 0.9) {
        g.set(x, y, OUTLINE);
        continue;
      }
      if (d > inner + 0.8) {
        // gold ring, lit from the top left, with a chequer of darker cells like worn metal
        const light = clamp(0.5 - ((x - cx) + (y - cy)) / (2.4 * R));
        let c = mix(hex('#b0701f'), hex('#f7d57c'), light);
        if ((x + y) % 2 === 0 && hash2(x, y, 3) < 0.35) c = mix(c, hex('#8a5416'), 0.45);
        if (d > R - 1.6 && y < cy) c = mix(c, hex('#fff1c4'), 0.35);
        g.set(x, y, c);
        continue;
      }
      if (d > inner) {
        g.set(x, y, hex('#1a1208'));
        continue;
      }
      // the scene inside the ring
      let c;
      if (y < horizon) {
        const t = clamp(y / horizon);
        c = mix(hex('#0b1222'), hex('#2a3a52'), Math.round(t * 5) / 5);
        if (hash2(x, y, 9) > 0.93 && y < horizon - 6 && Math.abs(x - cx) > 3) c = hex('#c9d6f5');
      } else {
        c = mix(hex('#1f3324'), hex('#132016'), clamp((y - horizon) / 7));
        if (hash2(x, y, 11) > 0.75) c = mix(c, hex('#2b4630'), 0.6);
      }
      // moon with two darker marks
      const dm = Math.hypot(x + 0.5 - moon[0], y + 0.5 - moon[1]);
      if (dm < 2.5) c = (x === 15 && y === 7) || (x === 17 && y === 9) ? hex('#d8c488') : hex('#f5e9b8');
      // pines standing on the horizon, far ones bluer
      for (const [px, base, col] of PINES) {
        const sx = x - px + 3;
        const sy = y - (base - PINE.length + 1);
        if (sx >= 0 && sx < 7 && sy >= 0 && sy < PINE.length) {
          const v = PINE[sy][sx];
          if (v === '#') c = PINE[sy].indexOf('#') === sx ? mix(hex(col), hex('#6c8fa0'), 0.3) : hex(col);
          else if (v === 'T') c = hex('#2e1f14');
        }
      }
      // warm light of the candle on the ground and the stump
      const dl = Math.hypot(x + 0.5 - (flame[0] + 0.5), y + 0.5 - (flame[1] + 0.5));
      const glow = Math.max(0, 1 - dl / 5.5);
      // light comes in steps, as in the game
      if (glow > 0) c = c.map((v, i) => Math.min(255, v + [255, 130, 30][i] * (Math.round(glow * 4) / 4) * 0.4));
      g.set(x, y, c);
    }
  }
  // stump, candle and flame
  for (let x = cx - 2; x <= cx + 2; x++) {
    g.set(x, cy + 3, hex('#b88a4c'));
    for (let y = cy + 4; y <= cy + 6; y++) g.set(x, y, (x + y) % 3 === 0 ? hex('#4a2f19') : hex('#6b4526'));
  }
  g.set(cx - 3, cy + 6, hex('#4a2f19'));
  g.set(cx + 3, cy + 6, hex('#4a2f19'));
  g.set(cx, cy + 2, hex('#f1e6c8'));
  g.set(cx, flame[1], hex('#ffe27a'));
  g.set(cx, flame[1] - 1, hex('#ff9a2e'));
  return g.upscale(8);
}

// ---- the name in blocky letters with depth and an outline ----

function layout(text) {
  const cells = [];
  let col = 0;
  for (const ch of text) {
    if (ch === ' ') {
      col += 2;
      continue;
    }
    const rows = GLYPHS[ch];
    rows.forEach((row, y) => [...row].forEach((v, x) => v === 'X' && cells.push([col + x, y])));
    col += rows[0].length + 1;
  }
  return { cells, cols: col - 1 };
}

// Draws blocks (face cells) at (ox, oy) with size b; face and depth colours by row.
function blocks(img, cells, ox, oy, b, face, depth) {
  const key = (x, y) => `${x},${y}`;
  const on = new Set(cells.map(([x, y]) => key(x, y)));
  const depthCells = cells.map(([x, y]) => [x, y + 1]).filter(([x, y]) => !on.has(key(x, y)));
  const all = [...cells, ...depthCells];
  // outline: everything within 4 pixels of a block
  const o = 4;
  const mask = new Uint8Array(img.w * img.h);
  for (const [x, y] of all) {
    for (let py = oy + y * b - o; py < oy + (y + 1) * b + o; py++) {
      for (let px = ox + x * b - o; px < ox + (x + 1) * b + o; px++) {
        if (px >= 0 && py >= 0 && px < img.w && py < img.h) mask[py * img.w + px] = 1;
      }
    }
  }
  for (let i = 0; i < mask.length; i++) if (mask[i]) img.set(i % img.w, Math.floor(i / img.w), OUTLINE);
  const shade = (c, f) => c.map((v) => v * f);
  for (const [x, y] of depthCells) {
    const c = depth(y);
    for (let py = 0; py < b; py++) {
      for (let px = 0; px < b; px++) {
        img.set(ox + x * b + px, oy + y * b + py, py >= b - 3 ? shade(c, 0.72) : c);
      }
    }
  }
  // faces: lit where an edge is exposed at the top or left, shaded at the bottom or right
  for (const [x, y] of cells) {
    const grain = 0.95 + 0.07 * hash2(x, y, 5);
    const c = shade(face(y), grain);
    const up = !on.has(key(x, y - 1));
    const left = !on.has(key(x - 1, y));
    const down = !on.has(key(x, y + 1));
    const right = !on.has(key(x + 1, y));
    for (let py = 0; py < b; py++) {
      for (let px = 0; px < b; px++) {
        let k = c;
        if ((up && py < 3) || (left && px < 3)) k = mix(c, [255, 255, 255], 0.4);
        else if ((down && py >= b - 3) || (right && px >= b - 3)) k = shade(c, 0.84);
        img.set(ox + x * b + px, oy + y * b + py, k);
      }
    }
  }
}

function makeLogo() {
  const img = new Raster(W, H);
  const b = badge();
  img.draw(b, Math.round((W - b.w) / 2), 0);

  const bs = 15;
  const name = layout('NORVANE');
  const nameX = Math.round((W - name.cols * bs) / 2);
  const nameY = 268;
  blocks(img, name.cells, nameX, nameY, bs,
    (y) => mix(hex('#fbf3e2'), hex('#d9cdb6'), y / 6),
    (y) => mix(hex('#e58a2a'), hex('#a85a14'), y / 7));

  const two = layout('II');
  const twoX = Math.round((W - two.cols * bs) / 2);
  const twoY = 396;
  blocks(img, two.cells, twoX, twoY, bs,
    (y) => mix(hex('#ffe08a'), hex('#f2a03a'), y / 6),
    (y) => mix(hex('#9c5a12'), hex('#6e3d0b'), y / 7));

  // gold bars either side of the numeral, ending in a small diamond
  const barY = twoY + 3 * bs;
  const bars = [];
  for (let x = 0; x < 11; x++) bars.push([x, 3]);
  const leftX = twoX - 13 * bs;
  const rightX = twoX + (two.cols + 2) * bs;
  const barFace = () => hex('#f2b54e');
  const barDepth = () => hex('#7a4510');
  blocks(img, bars, leftX, barY - 3 * bs, bs, barFace, barDepth);
  blocks(img, bars, rightX, barY - 3 * bs, bs, barFace, barDepth);
  return img;
}

module.exports = { makeLogo, W, H };
