#!/usr/bin/env node
'use strict';
// Writes the page's logo and background and the program icon into the source tree:
// ui/logo.png, ui/bg.jpg and icons/icon.ico. The output is committed; run again after a change
// (npm ci here first, for the JPEG encoder). Same input, same bytes.
const fs = require('node:fs');
const path = require('node:path');
const jpeg = require('jpeg-js');
const { encodePng } = require('./png');
const { makeLogo } = require('./logo');
const { makeBackground } = require('./background');
const { makeIcon } = require('./icon');

const root = path.resolve(__dirname, '..', '..');

function write(rel, bytes) {
  const file = path.join(root, rel);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, bytes);
  console.log(`${rel}: ${bytes.length} bytes`);
}

const logo = makeLogo();
write('ui/logo.png', encodePng(logo.w, logo.h, logo.rgba8()));

const bg = makeBackground();
write('ui/bg.jpg', jpeg.encode({ data: bg.rgba8(), width: bg.w, height: bg.h }, 88).data);

write('icons/icon.ico', makeIcon().ico);
