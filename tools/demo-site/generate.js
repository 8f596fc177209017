#!/usr/bin/env node
// Writes a small demo pack into a folder that serve.js can publish: manifest.json, the pack
// files (one of them split into two parts), and a stand-in Prism archive. The file contents are
// generated from fixed seeds, so every run gives the same bytes and the same SHA-1s.
//
//   node generate.js --out DIR --base http://127.0.0.1:PORT/ --server 127.0.0.1:PORT
//                    [--pack-version TEXT] [--prism-dir DIR]
//
// --prism-dir names a folder laid out as a portable Prism (the build's stand-in, prism-standin):
// the archive then holds its files, programs marked executable for Unix. Without it the archive
// holds a placeholder that only unpacks.
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');

function usage(message) {
  if (message) process.stderr.write(`generate.js: ${message}\n`);
  process.stderr.write(
    'usage: node generate.js --out DIR --base URL --server HOST:PORT [--pack-version TEXT] [--prism-dir DIR]\n');
  process.exit(2);
}

function parseArgs(argv) {
  const opts = { packVersion: '2.4.1' };
  const names = {
    '--out': 'out', '--base': 'base', '--server': 'server', '--pack-version': 'packVersion', '--prism-dir': 'prismDir',
  };
  for (let i = 0; i < argv.length; i++) {
    const key = names[argv[i]];
    if (!key) usage(`unknown argument ${argv[i]}`);
    if (i + 1 >= argv.length) usage(`${argv[i]} needs a value`);
    opts[key] = argv[++i];
  }
  if (!opts.out || !opts.base || !opts.server) usage('--out, --base and --server are required');
  if (!/^https?:\/\//.test(opts.base)) usage('--base must be an http(s) address');
  if (!opts.base.endsWith('/')) opts.base += '/';
  return opts;
}

// ---- deterministic content ----------------------------------------------------------------

// xorshift32: enough to fill files with bytes that do not compress, the same on every run.
function pseudoRandomBytes(seed, length) {
  const out = Buffer.alloc(length);
  let x = seed >>> 0 || 1;
  for (let i = 0; i < length; i++) {
    x ^= x << 13; x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5; x >>>= 0;
    out[i] = x & 0xff;
  }
  return out;
}

// ---- ZIP writer (deflate or stored entries, no extras) ------------------------------------

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(buf) {
  let c = 0xffffffff;
  for (let i = 0; i < buf.length; i++) c = CRC_TABLE[(c ^ buf[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// A fixed DOS time (2024-01-01 00:00) keeps the archives byte-identical between runs.
const DOS_TIME = 0;
const DOS_DATE = ((2024 - 1980) << 9) | (1 << 5) | 1;

function makeZip(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const { name, data, mode } of entries) {
    const nameBytes = Buffer.from(name, 'utf8');
    const deflated = zlib.deflateRawSync(data, { level: 9 });
    const method = deflated.length < data.length ? 8 : 0;
    const body = method === 8 ? deflated : data;
    const crc = crc32(data);

    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);          // version needed
    local.writeUInt16LE(0x0800, 6);      // names are UTF-8
    local.writeUInt16LE(method, 8);
    local.writeUInt16LE(DOS_TIME, 10);
    local.writeUInt16LE(DOS_DATE, 12);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(body.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBytes.length, 26);
    local.writeUInt16LE(0, 28);
    locals.push(local, nameBytes, body);

    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(mode ? 0x0314 : 20, 4);  // made by: Unix (3) when a mode is given
    central.writeUInt16LE(20, 6);        // version needed
    central.writeUInt16LE(0x0800, 8);
    central.writeUInt16LE(method, 10);
    central.writeUInt16LE(DOS_TIME, 12);
    central.writeUInt16LE(DOS_DATE, 14);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(body.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBytes.length, 28);
    // External attributes: the folder bit, or a Unix mode in the upper half.
    central.writeUInt32LE(mode ? (mode << 16) >>> 0 : name.endsWith('/') ? 0x10 : 0, 38);
    central.writeUInt32LE(offset, 42);
    centrals.push(central, nameBytes);

    offset += local.length + nameBytes.length + body.length;
  }
  const centralSize = centrals.reduce((n, b) => n + b.length, 0);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(centralSize, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, ...centrals, end]);
}

// A jar as the game's mod loader expects one: a manifest, fabric.mod.json and some class bytes.
function makeModJar(id, version, classBytes, seed) {
  const modJson = JSON.stringify({
    schemaVersion: 1, id, version, name: id, environment: '*',
    depends: { fabricloader: '>=0.15.0', minecraft: '1.20.1' },
  }, null, 2);
  return makeZip([
    { name: 'META-INF/MANIFEST.MF', data: Buffer.from('Manifest-Version: 1.0\r\n\r\n') },
    { name: 'fabric.mod.json', data: Buffer.from(modJson) },
    { name: `net/norvane/${id.replace(/-/g, '_')}/Data.bin`, data: pseudoRandomBytes(seed, classBytes) },
  ]);
}

// ---- the pack -----------------------------------------------------------------------------

const KEY_NAME = 'key_key.norvane.map';
const KEY_VALUE = 'key.keyboard.m';

function packFiles() {
  const options = [
    'version:3465',
    'lang:ko_kr',
    'renderDistance:10',
    'guiScale:3',
    `${KEY_NAME}:key.keyboard.unknown`,
    'soundCategory_music:0.3',
  ].join('\n') + '\n';
  return [
    // Split into two parts on the site, joined by the launcher.
    { p: 'mods/norvane-worlds-1.3.0.jar', data: makeModJar('norvane-worlds', '1.3.0', 2048 * 1024, 7), parts: 2 },
    { p: 'mods/norvane-core-2.4.1.jar', data: makeModJar('norvane-core', '2.4.1', 640 * 1024, 11) },
    { p: 'mods/lantern-lights-0.9.2.jar', data: makeModJar('lantern-lights', '0.9.2', 200 * 1024, 23) },
    { p: 'config/norvane-core.toml', data: Buffer.from(
      '# Norvane II core settings\n[world]\nfog = true\ncandles = "stumps"\n\n[hud]\nshowCoordinates = false\n') },
    { p: 'config/lantern-lights.toml', data: Buffer.from('[lights]\nradius = 12\nflicker = 0.35\n') },
    // Installed only when missing: the player's own options win after the first start.
    { p: 'options.txt', data: Buffer.from(options), once: true },
  ];
}

// Every file below `dir`, named relative to it with "/", each with its Unix mode.
function folderEntries(dir) {
  const out = [];
  const walk = (rel) => {
    for (const name of fs.readdirSync(path.join(dir, rel)).sort()) {
      const r = rel ? `${rel}/${name}` : name;
      const st = fs.statSync(path.join(dir, r));
      if (st.isDirectory()) walk(r);
      else out.push({ name: r, data: fs.readFileSync(path.join(dir, r)), mode: 0o100000 | (st.mode & 0o755) });
    }
  };
  walk('');
  if (!out.some((e) => e.name === 'prismlauncher.exe')) throw new Error(`no prismlauncher.exe in ${dir}`);
  return out;
}

function sha1(buf) {
  return crypto.createHash('sha1').update(buf).digest('hex');
}

function writeFile(file, data) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, data);
}

function generate(opts) {
  const out = path.resolve(opts.out);
  // Only the folders this script owns are replaced, so a mistaken --out loses nothing else.
  for (const sub of ['pack', 'prism']) fs.rmSync(path.join(out, sub), { recursive: true, force: true });
  fs.mkdirSync(out, { recursive: true });

  const files = [];
  for (const f of packFiles()) {
    const urls = [];
    const parts = f.parts || 1;
    const step = Math.ceil(f.data.length / parts);
    for (let i = 0; i < parts; i++) {
      const rel = parts === 1 ? `pack/${f.p}` : `pack/${f.p}.part${i + 1}`;
      writeFile(path.join(out, rel), f.data.subarray(i * step, Math.min(f.data.length, (i + 1) * step)));
      urls.push(rel);  // relative: the launcher resolves it against its base address
    }
    const entry = { p: f.p, h: sha1(f.data), s: f.data.length };
    if (f.once) entry.once = true;
    entry.u = urls;
    files.push(entry);
  }

  // A stand-in for Prism's portable archive: the build's stand-in programs when given, else a
  // placeholder that only has to unpack to a "prismlauncher.exe".
  const prismZip = makeZip(opts.prismDir ? folderEntries(opts.prismDir) : [
    { name: 'prismlauncher.exe', data: Buffer.from('Norvane demo stand-in; this is not Prism Launcher.\n') },
    { name: 'README-demo.txt', data: Buffer.from('Served by tools/demo-site for trying the launcher locally.\n') },
  ]);
  writeFile(path.join(out, 'prism', 'prism-demo.zip'), prismZip);

  const manifest = {
    title: 'Norvane II',
    packVersion: opts.packVersion,
    minecraft: '1.20.1',
    fabricLoader: '0.15.11',
    server: { name: 'Norvane II 데모 서버', address: opts.server },
    prism: { version: '8.4-demo', url: `${opts.base}prism/prism-demo.zip` },
    files,
    keys: { [KEY_NAME]: KEY_VALUE },
  };
  // Written through a temporary name so a request never sees half a manifest.
  const tmp = path.join(out, 'manifest.json.tmp');
  fs.writeFileSync(tmp, JSON.stringify(manifest, null, 2) + '\n');
  fs.renameSync(tmp, path.join(out, 'manifest.json'));
  return manifest;
}

if (require.main === module) {
  const manifest = generate(parseArgs(process.argv.slice(2)));
  const bytes = manifest.files.reduce((n, f) => n + f.s, 0);
  process.stderr.write(`generate.js: ${manifest.files.length} pack files, ${bytes} bytes\n`);
}

module.exports = { generate, makeZip, crc32 };
