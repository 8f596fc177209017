#!/usr/bin/env node
// Serves a folder over HTTP on 127.0.0.1 for the launcher to use as its distribution site.
// The first line on stdout is the base address ("http://127.0.0.1:PORT/"); each request then
// adds one line: method, path, status, bytes, user agent.
//
//   node serve.js --root DIR [--port N]     (port 0 or none: a free port)
'use strict';

const fs = require('fs');
const http = require('http');
const path = require('path');

function usage(message) {
  process.stderr.write(`serve.js: ${message}\nusage: node serve.js --root DIR [--port N]\n`);
  process.exit(2);
}

const opts = { port: 0 };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i++) {
  if (i + 1 >= argv.length) usage(`${argv[i]} needs a value`);
  if (argv[i] === '--root') opts.root = argv[++i];
  else if (argv[i] === '--port') opts.port = argv[++i];
  else usage(`unknown argument ${argv[i]}`);
}
if (!opts.root) usage('--root is required');
if (!/^\d+$/.test(String(opts.port)) || Number(opts.port) > 65535) usage('--port must be 0 to 65535');
const root = path.resolve(opts.root);

const TYPES = {
  '.json': 'application/json; charset=utf-8',
  '.toml': 'text/plain; charset=utf-8',
  '.txt': 'text/plain; charset=utf-8',
  '.jar': 'application/java-archive',
  '.zip': 'application/zip',
};

function log(line) {
  process.stdout.write(line + '\n');
}

// The file a request path names, or null when it is malformed or points outside the root.
function fileFor(urlPath) {
  let decoded;
  try {
    decoded = decodeURIComponent(urlPath);
  } catch {
    return null;
  }
  if (decoded.includes('\0')) return null;
  const file = path.resolve(root, '.' + path.posix.normalize('/' + decoded));
  if (file !== root && !file.startsWith(root + path.sep)) return null;
  return file;
}

const server = http.createServer((req, res) => {
  const urlPath = (req.url || '/').split('?')[0];
  const agent = req.headers['user-agent'] || '-';
  const finish = (status, bytes) => log(`${req.method} ${req.url} ${status} ${bytes} ${agent}`);
  const fail = (status, text) => {
    res.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8', 'Content-Length': Buffer.byteLength(text) });
    res.end(req.method === 'HEAD' ? undefined : text);
    finish(status, 0);
  };

  if (req.method !== 'GET' && req.method !== 'HEAD') {
    res.setHeader('Allow', 'GET, HEAD');
    return fail(405, 'method not allowed\n');
  }
  const file = fileFor(urlPath);
  if (!file) return fail(400, 'bad path\n');
  fs.stat(file, (err, st) => {
    if (err || !st.isFile()) return fail(404, 'not found\n');
    res.writeHead(200, {
      'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
      'Content-Length': st.size,
      'Cache-Control': 'no-cache',
    });
    if (req.method === 'HEAD') {
      res.end();
      return finish(200, 0);
    }
    const stream = fs.createReadStream(file);
    stream.on('error', () => res.destroy());
    stream.on('end', () => finish(200, st.size));
    stream.pipe(res);
  });
});

server.on('error', (err) => {
  process.stderr.write(`serve.js: ${err.message}\n`);
  process.exit(1);
});
server.listen(Number(opts.port), '127.0.0.1', () => {
  log(`http://127.0.0.1:${server.address().port}/`);
});
for (const signal of ['SIGTERM', 'SIGINT']) {
  process.on(signal, () => {
    server.close();
    process.exit(0);
  });
}
