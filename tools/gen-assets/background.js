'use strict';
// The picture area's background, 960 × 900: a misty forest clearing at night in blocky style,
// with candle-lit tree stumps in the middle. Drawn on a grid of 6-pixel cells.
const { rng, hash2, fbm, clamp, mix, hex, Raster } = require('./lib');

const CELL = 6;
const CW = 160;
const CH = 150;
const HORIZON = 84;

const FOG = hex('#5d6b7a');

function pine(g, x, base, height, colour, edge, rand) {
  // stacked tiers, each wider than the one above, on a short trunk
  const trunk = Math.max(2, Math.round(height / 9));
  const tw = height > 60 ? 1 : 0;
  for (let y = base - trunk; y <= base; y++) {
    for (let dx = -tw; dx <= tw; dx++) g.set(x + dx, y, mix(colour, hex('#1a120c'), 0.5));
  }
  const crown = height - trunk;
  const tiers = Math.max(3, Math.round(crown / 9));
  const tierH = crown / tiers;
  for (let t = 0; t < tiers; t++) {
    const top = Math.round(base - trunk - crown + t * tierH * 0.85);
    const h = Math.round(tierH * 1.25);
    const maxHalf = Math.round((t + 1) / tiers * height * 0.32) + 1;
    for (let r = 0; r < h; r++) {
      const half = Math.max(0, Math.round(maxHalf * (r + 1) / h * (0.6 + 0.4 * ((t + 1) / tiers))));
      for (let dx = -half; dx <= half; dx++) {
        const jag = rand() < 0.12 && Math.abs(dx) === half;
        if (jag) continue;
        g.set(x + dx, top + r, dx === -half || (dx === -half + 1 && r % 2) ? edge : colour);
      }
    }
  }
}

function stump(g, x, y, w, h) {
  // y is the row of the top face; the body goes down h rows
  for (let r = 1; r <= h; r++) {
    for (let dx = 0; dx < w; dx++) {
      const groove = (dx + Math.floor(r / 3)) % 3 === 0;
      let c = groove ? hex('#2a1b10') : hex('#46301c');
      if (dx === 0) c = hex('#5a3f24');
      if (dx === w - 1) c = hex('#22160c');
      g.set(x + dx, y + r, c);
    }
  }
  // roots
  g.set(x - 1, y + h, hex('#2a1b10'));
  g.set(x + w, y + h, hex('#2a1b10'));
  g.set(x - 1, y + h - 1, hex('#3a2816'));
  // top face with its rings
  for (let dx = 0; dx < w; dx++) {
    const mid = Math.abs(dx - (w - 1) / 2) < w / 4;
    g.set(x + dx, y, mid ? hex('#8f6a3e') : hex('#a07a48'));
    g.set(x + dx, y - 1, dx === 0 || dx === w - 1 ? hex('#46301c') : hex('#b38b55'));
  }
}

function makeBackground() {
  const rand = rng(20261205);
  const g = new Raster(CW, CH);

  // sky and ground
  for (let y = 0; y < CH; y++) {
    for (let x = 0; x < CW; x++) {
      let c;
      if (y < HORIZON) {
        c = mix(hex('#06080e'), hex('#1b2532'), Math.round(Math.pow(y / HORIZON, 1.4) * 8) / 8);
        // a moon behind the mist, above the clearing
        const dm = Math.hypot(x - 84, y - 17);
        if (dm < 5) c = hex('#d9d6c2');
        else if (dm < 22) c = mix(c, hex('#3b4656'), Math.round((1 - dm / 22) * 4) / 4 * 0.6);
        if (hash2(x, y, 7) > 0.985 && y < 50) c = mix(c, hex('#aeb9d6'), 0.5 + 0.5 * hash2(x, y, 8));
      } else {
        const t = (y - HORIZON) / (CH - HORIZON);
        c = mix(hex('#18241c'), hex('#0a0f0b'), t);
        // grass blocks: groups of cells that share a shade, growing towards the front
        const bs = 2 + Math.floor(t * 5);
        const n = hash2(Math.floor(x / bs), Math.floor(y / Math.max(1, bs - 1)), 21);
        c = mix(c, n > 0.5 ? hex('#223426') : hex('#0c130d'), Math.abs(n - 0.5));
        if (hash2(x, y, 22) > 0.93) c = mix(c, hex('#2c4632'), 0.5);
      }
      g.set(x, y, c);
    }
  }

  const fogBand = (y, centre, spread) => Math.exp(-(((y - centre) / spread) ** 2));
  const mist = (amount, seed, yCentre, spread) => {
    for (let y = 0; y < CH; y++) {
      for (let x = 0; x < CW; x++) {
        const n = fbm(x / 28, y / 7, seed, 4);
        const a = clamp(fogBand(y, yCentre, spread) * (0.35 + n) * amount);
        g.blend(x, y, FOG, Math.round(a * 6) / 6);
      }
    }
  };

  // far trees, bluish in the mist
  for (let x = -4; x < CW + 4; x += 5 + Math.floor(rand() * 5)) {
    pine(g, x, HORIZON + 1, 34 + Math.floor(rand() * 22), hex('#1c2833'), hex('#26343f'), rand);
  }
  mist(0.75, 1, HORIZON - 4, 16);

  // middle trees, leaving the clearing open
  for (let x = -6; x < CW + 6; x += 8 + Math.floor(rand() * 6)) {
    if (x > 48 && x < 112) continue;
    pine(g, x, HORIZON + 5 + Math.floor(rand() * 4), 58 + Math.floor(rand() * 26), hex('#111a1c'), hex('#1d2a2e'), rand);
  }
  mist(0.55, 2, HORIZON + 2, 12);

  // near trunks framing the picture, with leaves at the top
  for (const [x, w, foot] of [[4, 9, 128], [20, 5, 118], [141, 11, 132], [132, 4, 116]]) {
    for (let y = 0; y < foot; y++) {
      for (let dx = 0; dx < w; dx++) {
        let c = (dx + Math.floor(y / 4)) % 4 === 0 ? hex('#0b0806') : hex('#150f0b');
        if (dx === w - 1 && x < 80) c = hex('#241a12');
        if (dx === 0 && x > 80) c = hex('#241a12');
        g.set(x + dx, y, c);
      }
    }
    g.fill(x - 2, foot, w + 4, 2, hex('#0c0906'));
    g.fill(x - 1, foot - 2, 1, 2, hex('#120d09'));
    g.fill(x + w, foot - 2, 1, 2, hex('#120d09'));
  }
  for (let y = 0; y < 26; y++) {
    for (let x = 0; x < CW; x++) {
      const edge = Math.min(x, CW - 1 - x);
      const reach = 26 - edge * 0.5 + fbm(x / 6, y / 3, 5, 2) * 14;
      if (y < reach && hash2(Math.floor(x / 2), Math.floor(y / 2), 31) > 0.15) {
        g.set(x, y, hash2(Math.floor(x / 2), Math.floor(y / 2), 32) > 0.6 ? hex('#0f1a13') : hex('#09100b'));
      }
    }
  }

  // stumps in the clearing, back to front, and their candles
  const stumps = [[76, 101, 7, 5], [96, 104, 8, 6], [64, 109, 10, 7], [84, 114, 12, 8]];
  const flames = [];
  for (const [x, y, w, h] of stumps) {
    stump(g, x, y, w, h);
    const candles = w >= 10 ? [x + 2, x + w - 4] : [x + Math.floor(w / 2)];
    candles.forEach((cx, i) => {
      const tall = 2 + ((cx + i) % 3);
      for (let r = 1; r <= tall; r++) g.set(cx, y - 1 - r, r === tall ? hex('#f3ead2') : hex('#d8c9a6'));
      g.set(cx + 1, y - 2, hex('#b9a57f')); // drip
      g.set(cx, y - 2 - tall, hex('#ffe28a'));
      g.set(cx, y - 3 - tall, hex('#ff9b3d'));
      flames.push([cx, y - 2 - tall]);
    });
  }
  // a few fireflies
  for (let i = 0; i < 9; i++) {
    const fx = 40 + Math.floor(rand() * 80);
    const fy = HORIZON - 10 + Math.floor(rand() * 40);
    g.set(fx, fy, hex('#ffe9a0'));
    flames.push([fx, fy, 0.18]);
  }

  // candle light, in steps as the game lights its blocks
  const lit = new Raster(CW, CH);
  for (let y = 0; y < CH; y++) {
    for (let x = 0; x < CW; x++) {
      let l = 0;
      for (const [fx, fy, s = 1] of flames) {
        const d = Math.hypot(x - fx, (y - fy) * 1.2);
        l += s * Math.max(0, 1 - d / 26) ** 1.6;
      }
      l = Math.round(clamp(l) * 7) / 7;
      const [r, gg, b] = g.get(x, y);
      g.set(x, y, [r + 200 * l * 0.55, gg + 110 * l * 0.55, b + 40 * l * 0.55].map((v) => Math.min(255, v)));
      lit.set(x, y, [0, 0, 0], l);
    }
  }

  // low mist over the ground, warmer near the candles
  for (let y = HORIZON - 6; y < CH; y++) {
    for (let x = 0; x < CW; x++) {
      const n = fbm(x / 22, y / 5, 9, 4);
      const a = clamp(fogBand(y, HORIZON + 14, 18) * (n - 0.25) * 0.9);
      const warm = lit.get(x, y)[3];
      g.blend(x, y, mix(FOG, hex('#c8925a'), warm * 0.8), Math.round(a * 5) / 5);
    }
  }

  // darken the edges so the window buttons and the panel stay readable
  for (let y = 0; y < CH; y++) {
    for (let x = 0; x < CW; x++) {
      const dx = (x - CW * 0.5) / (CW * 0.5);
      const dy = (y - CH * 0.58) / (CH * 0.5);
      const v = clamp(Math.hypot(dx * 0.9, dy) - 0.55) * 0.75 + (y < 12 && x > 120 ? 0.15 : 0);
      g.blend(x, y, [0, 0, 0], Math.round(v * 8) / 8);
    }
  }
  return g.upscale(CELL);
}

module.exports = { makeBackground };
