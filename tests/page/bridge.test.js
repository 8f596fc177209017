'use strict';
// The page's side of the window shells' bridge (src/platform/shell_bridge.js) in real Chromium, the
// engine WebView2 is built on, over a stand-in of each shell's message channel that plays the
// program's side: what the page sends, and what reaches the page when the program answers.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startServer, launchBrowser } = require('./harness');

const BRIDGE = fs.readFileSync(path.resolve(__dirname, '..', '..', 'src', 'platform', 'shell_bridge.js'), 'utf8');
const bridgeFor = (label, channel) =>
  BRIDGE.replaceAll('__LABEL__', JSON.stringify(label)).replaceAll('__CHANNEL__', JSON.stringify(channel));

const PAGE = `<!doctype html><html><head><meta charset="utf-8"></head><body>
<div id="handle" data-drag-region style="width:200px;height:40px">drag</div>
<div id="content" style="width:200px;height:40px">content</div></body></html>`;

// Runs in the page before the bridge: the channel as the shell offers it. window.__sent keeps every
// text the page posts; window.__answer(message) delivers one program-to-page message.
function installChannel(channel) {
  window.__sent = [];
  if (channel === 'webview2') {
    const target = new EventTarget();
    const webview = {
      postMessage: (text) => window.__sent.push(text),
      addEventListener: (type, fn) => target.addEventListener(type, fn),
      removeEventListener: (type, fn) => target.removeEventListener(type, fn),
    };
    window.chrome = { webview };
    window.__answer = (message) => {
      const e = new Event('message');
      e.data = message;  // PostWebMessageAsJson hands the page the parsed value
      target.dispatchEvent(e);
    };
  } else {
    window.webkit = { messageHandlers: { norvane: { postMessage: (text) => window.__sent.push(text) } } };
    // The GTK shell evaluates this call with the message as a script literal.
    window.__answer = (message) => window.__NORVANE_IPC__.receive(message);
  }
}

let server;
let base;
let browser;

before(async () => {
  ({ server, base } = await startServer({ '/bridge.html': { type: 'text/html; charset=utf-8', body: PAGE } }));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  server?.close();
});

async function open(channel, label = 'main') {
  const page = await browser.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.addInitScript(installChannel, channel);
  await page.addInitScript(bridgeFor(label, channel));
  await page.goto(`${base}bridge.html`);
  return { page, errors };
}
const sent = async (page) => (await page.evaluate(() => window.__sent)).map((t) => JSON.parse(t));
const answer = (page, message) => page.evaluate((m) => window.__answer(m), message);

for (const channel of ['webview2', 'webkit']) {
  describe(`bridge over ${channel}`, () => {
    it('sends each invocation with its own id and settles it by the answer with that id', async () => {
      const { page, errors } = await open(channel);
      await page.evaluate(() => {
        window.__results = [];
        const keep = (n) => (p) => p.then((v) => window.__results.push([n, 'ok', v]), (e) => window.__results.push([n, 'err', e]));
        keep('a')(window.__NORVANE__.invoke('init', { x: '한글' }));
        keep('b')(window.__NORVANE__.invoke('refresh'));
        keep('c')(window.__NORVANE__.invoke('quit', {}));
      });
      assert.deepEqual(await sent(page), [
        { id: 1, cmd: 'init', args: { x: '한글' } },
        { id: 2, cmd: 'refresh', args: {} },
        { id: 3, cmd: 'quit', args: {} },
      ]);
      // Out of order, one unknown id, one answered twice: each promise settles once, by its own id.
      await answer(page, { reply: 2, ok: false, value: 'command refresh not found' });
      await answer(page, { reply: 9, ok: true, value: 'nobody asked' });
      await answer(page, { reply: 1, ok: true, value: { memory: 8 } });
      await answer(page, { reply: 1, ok: true, value: 'again' });
      const results = await page.evaluate(() => window.__results);
      assert.deepEqual(results, [
        ['b', 'err', 'command refresh not found'],
        ['a', 'ok', { memory: 8 }],
      ]);
      assert.deepEqual(errors, []);
    });

    it('hands events to the listeners of their name until they stop listening', async () => {
      const { page, errors } = await open(channel);
      await page.evaluate(() => {
        window.__got = [];
        window.__stops = {};
        for (const [n, ev] of [['s1', 'status'], ['s2', 'status'], ['p', 'progress']]) {
          window.__NORVANE__.event.listen(ev, (e) => window.__got.push([n, e])).then((stop) => (window.__stops[n] = stop));
        }
      });
      const listens = await sent(page);
      assert.deepEqual(listens.map((m) => [m.cmd, m.args]), [
        ['plugin:event|listen', { event: 'status' }],
        ['plugin:event|listen', { event: 'status' }],
        ['plugin:event|listen', { event: 'progress' }],
      ]);
      // The program gives each registration its number.
      for (const [i, m] of listens.entries()) await answer(page, { reply: m.id, ok: true, value: i + 1 });
      await page.waitForFunction(() => Object.keys(window.__stops).length === 3);

      await answer(page, { event: 'status', payload: { text: '준비' } });
      await answer(page, { event: 'other', payload: 1 });
      await page.evaluate(() => window.__stops.s1());
      await answer(page, { event: 'status', payload: { text: '실행' } });
      await answer(page, { event: 'progress', payload: null });
      assert.deepEqual(await page.evaluate(() => window.__got), [
        ['s1', { event: 'status', id: 1, payload: { text: '준비' } }],
        ['s2', { event: 'status', id: 2, payload: { text: '준비' } }],
        ['s2', { event: 'status', id: 2, payload: { text: '실행' } }],
        ['p', { event: 'progress', id: 3, payload: null }],
      ]);
      // Stopping tells the program too.
      const last = (await sent(page)).at(-1);
      assert.deepEqual([last.cmd, last.args], ['plugin:event|unlisten', { event: 'status', id: 1 }]);
      assert.deepEqual(errors, []);
    });

    it('keeps going when a listener throws', async () => {
      const { page } = await open(channel);
      await page.evaluate(() => {
        window.__got = [];
        window.__NORVANE__.event.listen('x', () => { throw new Error('boom'); });
        window.__NORVANE__.event.listen('x', (e) => window.__got.push(e.payload));
      });
      for (const m of await sent(page)) await answer(page, { reply: m.id, ok: true, value: m.id });
      await answer(page, { event: 'x', payload: 7 });
      assert.deepEqual(await page.evaluate(() => window.__got), [7]);
    });

    it('asks for the window operations the page uses: minimise and the drag handle', async () => {
      const { page } = await open(channel, 'main');
      assert.equal(await page.evaluate(() => window.__NORVANE__.window.getCurrent().label), 'main');
      await page.evaluate(() => { window.__NORVANE__.window.getCurrent().minimize(); });
      await page.click('#handle');
      await page.click('#handle', { button: 'right' });
      await page.click('#content');
      assert.deepEqual((await sent(page)).map((m) => [m.cmd, m.args]), [
        ['plugin:window|minimize', {}],
        ['plugin:window|start_dragging', {}],
      ]);
    });

    it('rejects an invocation the channel cannot carry', async () => {
      const { page } = await open(channel);
      const outcome = await page.evaluate(() => {
        const cyclic = {};
        cyclic.self = cyclic;
        return window.__NORVANE__.invoke('skin', cyclic).then(() => 'resolved', (e) => typeof e);
      });
      assert.equal(outcome, 'string');
      assert.deepEqual(await sent(page), []);
    });
  });
}

it('defines the global object once, frozen', async () => {
  const { page } = await open('webview2');
  const r = await page.evaluate(() => {
    const before = window.__NORVANE__;
    window.__NORVANE__ = 'replaced';
    return { same: window.__NORVANE__ === before, frozen: Object.isFrozen(before) };
  });
  assert.deepEqual(r, { same: true, frozen: true });
});
