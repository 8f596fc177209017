'use strict';
// The program icon: a round black emblem with gold line art (a pine under a crescent moon),
// drawn afresh at each size so the lines stay crisp, stored as PNG images in one ICO file.
const { encodePng } = require('./png');
const { clamp, mix, hex, Raster } = require('./lib');

const SIZES = [16, 32, 48, 64, 128, 256];
const GOLD_TOP = hex('#f6d47a');
const GOLD_BOTTOM = hex('#c38a2c');
const BLACK_EDGE = hex('#0b0a0d');
const BLACK_CENTRE = hex('#1c1a21');

// The pine's outline and its trunk, in a 256-unit square.
const TREE = [
  [128, 46], [98, 96], [112, 96], [84, 140], [101, 140], [72, 186], [184, 186], [155, 140], [172, 140], [144, 96], [158, 96],
];
const TRUNK = [[117, 186], [117, 210], [139, 210], [139, 186]];

function segDist(px, py, [ax, ay], [bx, by]) {
  const dx = bx - ax;
  const dy = by - ay;
  const t = clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy));
  return Math.hypot(px - ax - t * dx, py - ay - t * dy);
}

function polyDist(px, py, pts, closed) {
  let d = Infinity;
  const n = closed ? pts.length : pts.length - 1;
  for (let i = 0; i < n; i++) d = Math.min(d, segDist(px, py, pts[i], pts[(i + 1) % pts.length]));
  return d;
}

// Coverage of gold at a point in design units, for a line width lw.
function gold(px, py, lw, detailed, ring) {
  const r = Math.hypot(px - 128, py - 128);
  if (ring && Math.abs(r - 112) < lw / 2) return true;
  if (detailed && Math.abs(r - 101) < lw / 4) return true;
  if (polyDist(px, py, TREE, true) < lw / 2) return true;
  if (polyDist(px, py, TRUNK, false) < lw / 2) return true;
  if (detailed) {
    // crescent moon: inside one circle, outside a shifted one
    const inA = Math.hypot(px - 180, py - 70) < 17;
    const inB = Math.hypot(px - 188, py - 63) < 15;
    if (inA && !inB) return true;
    // ground line either side of the trunk
    if (segDist(px, py, [80, 210], [176, 210]) < lw / 2) return true;
  }
  return false;
}

function renderIcon(size) {
  const img = new Raster(size, size);
  const unit = 256 / size;
  const lw = Math.max(6, (size <= 16 ? 1.25 : 1.5) * unit); // thin lines vanish at small sizes
  const detailed = size >= 48;
  const ring = size > 16; // at 16 px the ring would swallow the tree
  const ss = 4;
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      let disk = 0;
      let lines = 0;
      for (let sy = 0; sy < ss; sy++) {
        for (let sx = 0; sx < ss; sx++) {
          const px = (x + (sx + 0.5) / ss) * unit;
          const py = (y + (sy + 0.5) / ss) * unit;
          if (Math.hypot(px - 128, py - 128) <= 125) {
            disk++;
            if (gold(px, py, lw, detailed, ring)) lines++;
          }
        }
      }
      if (!disk) continue;
      const cx = (x + 0.5) * unit;
      const cy = (y + 0.5) * unit;
      const base = mix(BLACK_CENTRE, BLACK_EDGE, clamp(Math.hypot(cx - 128, cy - 110) / 125));
      const g = mix(GOLD_TOP, GOLD_BOTTOM, clamp((cy - 20) / 216));
      img.set(x, y, mix(base, g, lines / disk), disk / (ss * ss));
    }
  }
  return img;
}

// ICO with PNG images: a 6-byte header, a 16-byte entry per image, then the images.
function encodeIco(images) {
  const header = Buffer.alloc(6);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2);
  header.writeUInt16LE(images.length, 4);
  const entries = [];
  let offset = 6 + 16 * images.length;
  for (const { size, png } of images) {
    const e = Buffer.alloc(16);
    e[0] = size >= 256 ? 0 : size;
    e[1] = size >= 256 ? 0 : size;
    e.writeUInt16LE(1, 4); // planes
    e.writeUInt16LE(32, 6); // bits per pixel
    e.writeUInt32LE(png.length, 8);
    e.writeUInt32LE(offset, 12);
    offset += png.length;
    entries.push(e);
  }
  return Buffer.concat([header, ...entries, ...images.map((i) => i.png)]);
}

function makeIcon() {
  const images = SIZES.map((size) => {
    const img = renderIcon(size);
    return { size, png: encodePng(size, size, img.rgba8()) };
  });
  return { ico: encodeIco(images), images };
}

module.exports = { makeIcon, renderIcon };
