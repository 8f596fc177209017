'use strict';
// The program icon: an ICO of six 32-bit PNG images, 16 to 256 pixels square, round (transparent
// corners, opaque centre).
const { it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');

// Decodes an 8-bit RGBA, non-interlaced, unfiltered PNG, as the generator writes them.
function decodePng(buf) {
  assert.equal(buf.toString('latin1', 1, 4), 'PNG');
  let pos = 8;
  let width;
  let height;
  const idat = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos);
    const type = buf.toString('latin1', pos + 4, pos + 8);
    const data = buf.subarray(pos + 8, pos + 8 + len);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      assert.deepEqual([data[8], data[9], data[12]], [8, 6, 0], 'RGBA, 8 bits, not interlaced');
    } else if (type === 'IDAT') {
      idat.push(data);
    }
    pos += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * 4;
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    assert.equal(raw[y * (stride + 1)], 0, 'rows are written unfiltered');
    raw.copy(out, y * stride, y * (stride + 1) + 1, (y + 1) * (stride + 1));
  }
  return { width, height, rgba: out };
}

it('icons/icon.ico holds the six sizes as round 32-bit PNG images', () => {
  const ico = fs.readFileSync(path.resolve(__dirname, '..', '..', 'icons', 'icon.ico'));
  assert.deepEqual([ico.readUInt16LE(0), ico.readUInt16LE(2), ico.readUInt16LE(4)], [0, 1, 6]);
  const sizes = [];
  for (let i = 0; i < 6; i++) {
    const e = 6 + i * 16;
    const declared = ico[e] || 256;
    assert.equal(ico[e + 1] || 256, declared);
    assert.equal(ico.readUInt16LE(e + 6), 32);
    const png = ico.subarray(ico.readUInt32LE(e + 12), ico.readUInt32LE(e + 12) + ico.readUInt32LE(e + 8));
    const { width, height, rgba } = decodePng(png);
    assert.deepEqual([width, height], [declared, declared]);
    const alpha = (x, y) => rgba[(y * width + x) * 4 + 3];
    const mid = width >> 1;
    assert.deepEqual([alpha(0, 0), alpha(width - 1, 0), alpha(0, height - 1), alpha(width - 1, height - 1)], [0, 0, 0, 0]);
    assert.equal(alpha(mid, mid), 255, `centre of ${width}`);
    sizes.push(width);
  }
  assert.deepEqual(sizes, [16, 32, 48, 64, 128, 256]);
});
