'use strict';
// Serves the page from ui/ on loopback and opens it in Debian's Chromium with a mock of the
// window shell's global object, so tests can send events and read the commands the page invokes.
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const ROOT = path.resolve(__dirname, '..', '..');
const UI_DIR = path.join(ROOT, 'ui');
// The font is copied into the page at build time; served here only when the npm package is installed.
const FONT_PKG = path.join(ROOT, 'tools', 'npm', 'node_modules', 'pretendard', 'dist');
const FONT_FILES = {
  '/fonts/PretendardVariable.woff2': path.join(FONT_PKG, 'web', 'variable', 'woff2', 'PretendardVariable.woff2'),
  '/fonts/LICENSE.txt': path.join(FONT_PKG, 'LICENSE.txt'),
};
const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain; charset=utf-8',
};

// extra: map from URL path to { type, body } served besides the page files.
function startServer(extra = {}) {
  const server = http.createServer((req, res) => {
    const urlPath = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    let body = null;
    let type = 'application/octet-stream';
    if (extra[urlPath]) {
      ({ body, type } = extra[urlPath]);
    } else {
      const rel = urlPath === '/' ? 'index.html' : urlPath.slice(1);
      const file = FONT_FILES[urlPath] ?? path.join(UI_DIR, rel);
      if (file.startsWith(UI_DIR + path.sep) || FONT_FILES[urlPath]) {
        try {
          body = fs.readFileSync(file);
          type = TYPES[path.extname(file)] ?? type;
        } catch {
          body = null;
        }
      }
    }
    if (body === null) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': type, 'cache-control': 'no-store' }).end(body);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({ server, base: `http://127.0.0.1:${server.address().port}/` });
    });
  });
}

async function launchBrowser() {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'norvane-page-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 960, height: 600 },
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
  context.setDefaultTimeout(30000);
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

// Runs in the page before its scripts. opts: { replies: {cmd: value}, hold: [cmd], reject: [cmd], noShell }
function installMock(opts) {
  // Count finished image loads so tests can wait for the page's own load and error handling.
  const NativeImage = window.Image;
  window.__images = { loaded: 0, failed: 0 };
  window.Image = function (...a) {
    const img = new NativeImage(...a);
    img.addEventListener('load', () => setTimeout(() => window.__images.loaded++));
    img.addEventListener('error', () => setTimeout(() => window.__images.failed++));
    return img;
  };
  if (opts.noShell) return;

  const calls = [];
  const handlers = {};
  const held = {};
  let nextId = 1;
  window.__calls = calls;
  window.__emit = (name, payload) => {
    for (const h of handlers[name] ?? []) h({ event: name, id: nextId++, payload });
  };
  window.__release = (cmd, value) => held[cmd].shift()(value);
  window.__NORVANE__ = {
    invoke(cmd, args) {
      calls.push({ op: 'invoke', cmd, args: args === undefined ? null : args });
      if ((opts.reject ?? []).includes(cmd)) return Promise.reject(new Error(`refused: ${cmd}`));
      if ((opts.hold ?? []).includes(cmd)) return new Promise((r) => (held[cmd] ??= []).push(r));
      const replies = opts.replies ?? {};
      return Promise.resolve(cmd in replies ? replies[cmd] : null);
    },
    event: {
      listen(name, handler) {
        calls.push({ op: 'listen', name });
        (handlers[name] ??= []).push(handler);
        return Promise.resolve(() => {
          handlers[name] = handlers[name].filter((h) => h !== handler);
        });
      },
    },
    window: {
      getCurrent() {
        return {
          minimize() {
            calls.push({ op: 'minimize' });
            return Promise.resolve();
          },
        };
      },
    },
  };
}

async function openPage(browser, base, opts = {}) {
  const page = await browser.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.addInitScript(installMock, opts);
  await page.goto(base);
  return { page, errors };
}

module.exports = { startServer, launchBrowser, openPage, FONT_FILES };
