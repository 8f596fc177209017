'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { startServer, launchBrowser, openPage, FONT_FILES } = require('./harness');
const { encodePng } = require('../../tools/gen-assets/png');

const INIT = { launcherVersion: '2026.12.05.5', memory: 8 };
const COLOURS = {
  ink: 'rgb(238, 235, 230)',
  mute: 'rgb(138, 133, 144)',
  ok: 'rgb(124, 195, 110)',
  warn: 'rgb(242, 160, 58)',
  bad: 'rgb(224, 89, 76)',
};

// A 64 × 64 skin: every face pixel its own colour, the hat layer opaque on some pixels only,
// and everything else bright green so a wrong source rectangle shows.
function skinPixel(x, y) {
  if (x >= 8 && x < 16 && y >= 8 && y < 16) return [10 + (x - 8) * 30, 20 + (y - 8) * 25, 200, 255];
  if (x >= 40 && x < 48 && y >= 8 && y < 16) {
    const i = x - 40;
    const j = y - 8;
    return (i + j) % 3 === 0 ? [250, 5, i * 20, 255] : [0, 0, 0, 0];
  }
  return [0, 255, 0, 255];
}
function skinPng() {
  const rgba = Buffer.alloc(64 * 64 * 4);
  for (let y = 0; y < 64; y++) {
    for (let x = 0; x < 64; x++) Buffer.from(skinPixel(x, y)).copy(rgba, (y * 64 + x) * 4);
  }
  return encodePng(64, 64, rgba);
}

let server;
let base;
let browser;

before(async () => {
  ({ server, base } = await startServer({
    '/skin/steve.png': { type: 'image/png', body: skinPng() },
    '/skin/broken.png': { type: 'image/png', body: Buffer.from('not a png') },
  }));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  server?.close();
});

async function open(opts = {}) {
  return openPage(browser, base, { replies: { init: INIT }, ...opts });
}
const emit = (page, name, payload) => page.evaluate(([n, p]) => window.__emit(n, p), [name, payload]);
const calls = (page) => page.evaluate(() => window.__calls);
const invokes = async (page) => (await calls(page)).filter((c) => c.op === 'invoke').map((c) => [c.cmd, c.args]);
const text = (page, sel) => page.locator(sel).textContent();
const classOf = (page, sel) => page.locator(sel).evaluate((el) => el.className);
const colour = (page, sel) => page.locator(sel).evaluate((el) => getComputedStyle(el).color);
const disabled = (page, sel) => page.locator(sel).isDisabled();
// Lets the page's promise callbacks and timers that are already due run.
const settle = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 0)));

describe('start-up', () => {
  it('shows the markup unchanged until init replies, then the memory and version', async () => {
    const { page, errors } = await open({ hold: ['init'] });
    const values = ['#vServer', '#vPlayers', '#vPing', '#vPack', '#vUpdate', '#vAcc span', '#memV'];
    for (const sel of values) assert.equal(await text(page, sel), '-', sel);
    assert.equal(await text(page, '#sText'), '');
    assert.equal(await text(page, '#sDetail'), '');
    assert.equal(await text(page, '#ver'), '');
    assert.equal(await text(page, '#bMain'), '…');
    assert.equal(await disabled(page, '#bMain'), true);
    for (const sel of ['#bMem', '#bFolder', '#bLog', '#bCheck', '#bMin', '#bClose']) {
      assert.equal(await disabled(page, sel), false, sel);
    }
    assert.equal(await page.locator('.progress').evaluate((el) => getComputedStyle(el).visibility), 'hidden');
    assert.equal(await page.locator('canvas.head').isVisible(), false);

    // Handlers registered in this order, without waiting, before init is invoked once.
    assert.deepEqual(
      (await calls(page)).map((c) => c.op === 'listen' ? c.name : c.cmd),
      ['status', 'progress', 'mode', 'server', 'pack', 'account', 'init'],
    );
    assert.deepEqual(await invokes(page), [['init', null]]);

    await page.evaluate((r) => window.__release('init', r), INIT);
    await settle(page);
    assert.equal(await text(page, '#memV'), '8GB');
    assert.equal(await text(page, '#ver'), '2026.12.05.5');
    assert.deepEqual(errors, []);
  });

  it('keeps the memory at "-" and no version when init fails', async () => {
    const { page } = await open({ reject: ['init'] });
    await settle(page);
    assert.equal(await text(page, '#memV'), '-');
    assert.equal(await text(page, '#ver'), '');
  });

  it('starts over and invokes init again when the page is reloaded', async () => {
    const { page } = await open();
    await emit(page, 'server', { online: true, players: 1, max: 2, ms: 3 });
    await page.reload();
    assert.equal(await text(page, '#vServer'), '-');
    assert.deepEqual(await invokes(page), [['init', null]]);
    await settle(page);
    assert.equal(await text(page, '#memV'), '8GB');
  });

  it('registers nothing and stays as marked up without the global object', async () => {
    const { page, errors } = await open({ noShell: true });
    assert.equal(await page.evaluate(() => window.__NORVANE__), undefined);
    await page.click('#bMem');
    assert.equal(await text(page, '#memV'), '-');
    assert.equal(await text(page, '#bMain'), '…');
    assert.deepEqual(errors, []);
  });

  it('marks the picture area, and only it, as the drag handle in its bare form', async () => {
    const { page } = await open();
    const marked = await page.evaluate(() =>
      [...document.querySelectorAll('[data-drag-region]')].map((el) => [el.className, el.getAttribute('data-drag-region')]));
    assert.deepEqual(marked, [['art', '']]);
  });

  it('loads the logo and the background picture at their sizes', async () => {
    const { page } = await open();
    const logo = await page.locator('img.logo').evaluate((img) => [img.complete, img.naturalWidth, img.naturalHeight]);
    assert.deepEqual(logo, [true, 640, 526]);
    assert.equal(await page.locator('img.logo').getAttribute('alt'), 'Norvane II');
    const bg = await page.evaluate(() => new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve([img.naturalWidth, img.naturalHeight]);
      img.onerror = () => resolve('failed');
      img.src = 'bg.jpg';
    }));
    assert.deepEqual(bg, [960, 900]);
    const art = await page.locator('.art').evaluate((el) => [getComputedStyle(el).backgroundImage, el.offsetWidth, el.offsetHeight]);
    assert.match(art[0], /bg\.jpg/);
    assert.deepEqual(art.slice(1), [640, 600]);
  });

  it('uses the Pretendard font when its folder is there', async (t) => {
    if (!fs.existsSync(FONT_FILES['/fonts/PretendardVariable.woff2'])) {
      t.skip('font package not installed');
      return;
    }
    const { page } = await open();
    const loaded = await page.evaluate(async () => {
      await document.fonts.ready;
      return [...document.fonts].filter((f) => f.family.replace(/"/g, '') === 'Pretendard Variable').map((f) => f.status);
    });
    assert.deepEqual(loaded, ['loaded']);
  });
});

describe('events', () => {
  it('"status" shows the text in its tone and the detail', async () => {
    const { page } = await open();
    const cases = [
      [{ text: '준비', detail: '', tone: 'ok' }, '준비', 'ok', '', COLOURS.ok],
      [{ text: '다운로드', detail: '3/10 · 2.5 MB/s', tone: '' }, '다운로드', '', '3/10 · 2.5 MB/s', COLOURS.ink],
      [{ text: '시간 초과', detail: '', tone: 'warn' }, '시간 초과', 'warn', '', COLOURS.warn],
      [{ text: '오류', detail: 'dns', tone: 'bad' }, '오류', 'bad', 'dns', COLOURS.bad],
      [{ text: '검사', tone: '' }, '검사', '', '', COLOURS.ink],
    ];
    for (const [payload, shown, cls, detail, col] of cases) {
      await emit(page, 'status', payload);
      assert.equal(await text(page, '#sText'), shown);
      assert.equal(await classOf(page, '#sText'), cls, JSON.stringify(payload));
      assert.equal(await colour(page, '#sText'), col, JSON.stringify(payload));
      assert.equal(await text(page, '#sDetail'), detail);
    }
  });

  it('"server" shows players and ping online, the warn colour from 120 ms, and "오프라인" offline', async () => {
    const { page } = await open();
    const cases = [
      [{ online: true, players: 3, max: 20, ms: 119 }, ['온라인', 'ok'], ['3/20', ''], ['119ms', '']],
      [{ online: true, players: 0, max: 0, ms: 120 }, ['온라인', 'ok'], ['0/0', ''], ['120ms', 'warn']],
      [{ online: false, players: 0, max: 0, ms: 0 }, ['오프라인', 'bad'], ['-', ''], ['-', '']],
      [{ online: true, players: 7, max: 50, ms: 45 }, ['온라인', 'ok'], ['7/50', ''], ['45ms', '']],
    ];
    for (const [payload, ...expected] of cases) {
      await emit(page, 'server', payload);
      const shown = [];
      for (const id of ['#vServer', '#vPlayers', '#vPing']) shown.push([await text(page, id), await classOf(page, id)]);
      assert.deepEqual(shown, expected, JSON.stringify(payload));
      if (payload.ms === 120) assert.equal(await colour(page, '#vPing'), COLOURS.warn);
      if (!payload.online) {
        assert.equal(await colour(page, '#vServer'), COLOURS.bad);
        assert.equal(await colour(page, '#vPing'), COLOURS.ink);
      }
    }
  });

  it('"pack" shows the version or "-" and the state with two spaces before a detail', async () => {
    const { page } = await open();
    const cases = [
      [{ version: '1.4.2', state: '최신', detail: '', tone: 'ok' }, '1.4.2', '최신', 'ok'],
      [{ version: '1.4.2', state: '업데이트 필요', detail: '12개 · 48.0 MB', tone: 'warn' }, '1.4.2', '업데이트 필요  12개 · 48.0 MB', 'warn'],
      [{ version: '', state: '연결 실패', detail: '', tone: 'bad' }, '-', '연결 실패', 'bad'],
      [{ version: '2.0', state: '설치 필요', detail: '', tone: '' }, '2.0', '설치 필요', ''],
    ];
    for (const [payload, version, update, tone] of cases) {
      await emit(page, 'pack', payload);
      assert.equal(await text(page, '#vPack'), version);
      assert.equal(await classOf(page, '#vPack'), '');
      assert.equal(await text(page, '#vUpdate'), update);
      assert.equal(await classOf(page, '#vUpdate'), tone);
      if (tone) assert.equal(await colour(page, '#vUpdate'), COLOURS[tone]);
    }
  });

  it('"progress" shows, hides and fills the bar, with a 25 % running block when indeterminate', async () => {
    const { page } = await open();
    const cases = [
      // payload, visible, ind, fill width as a fraction of the bar
      [{ value: 0.5, indeterminate: false }, true, false, 0.5],
      [{ value: 1.7, indeterminate: false }, true, false, 1],
      [{ value: 0, indeterminate: true }, true, true, 0.25],
      [{ value: -1, indeterminate: false }, false, false, 0],
      [{ value: 0, indeterminate: true }, true, true, 0.25],
      [{ value: 0.25, indeterminate: false }, true, false, 0.25],
      [{ value: -1, indeterminate: true }, true, true, 0.25],
      [{ value: null, indeterminate: false }, true, false, 0],
      [{ value: 0, indeterminate: false }, true, false, 0],
    ];
    for (const [payload, visible, ind, fraction] of cases) {
      const label = JSON.stringify(payload);
      await emit(page, 'progress', payload);
      const bar = await page.locator('.progress').evaluate((el) => ({
        show: el.classList.contains('show'),
        ind: el.classList.contains('ind'),
        visibility: getComputedStyle(el).visibility,
        animation: getComputedStyle(el.firstElementChild).animationName,
      }));
      assert.deepEqual(bar, {
        show: visible, ind, visibility: visible ? 'visible' : 'hidden', animation: ind ? 'run' : 'none',
      }, label);
      // The width eases over 0.2 s: wait until it arrives.
      await page.waitForFunction((f) => {
        const bar = document.querySelector('.progress');
        return Math.abs(bar.firstElementChild.offsetWidth / bar.clientWidth - f) < 0.01;
      }, fraction, { timeout: 10000 }).catch(() => assert.fail(`fill width ${fraction} after ${label}`));
    }
  });

  it('"mode" sets the main button and which buttons are disabled, for every mode', async () => {
    const { page } = await open();
    const cases = [
      // mode, busy, caption, main disabled, main class, bMem disabled, bCheck disabled
      ['wait', true, '…', true, 'mc', true, true],
      ['wait', false, '…', true, 'mc', false, false],
      ['play', false, '시작', false, 'mc', false, false],
      ['login', false, '로그인', false, 'mc', false, false],
      ['retry', false, '다시 시도', false, 'mc', false, false],
      ['cancel', true, '취소', false, 'mc cancel', true, true],
      ['running', true, '실행 중', true, 'mc', true, true],
      ['running', false, '실행 중', true, 'mc', true, false],
      ['play', true, '시작', false, 'mc', true, true],
      ['', false, '…', false, 'mc', false, false],
      ['toString', false, '…', false, 'mc', false, false],
    ];
    for (const [mode, busy, ...expected] of cases) {
      await emit(page, 'mode', { mode, busy });
      const shown = [
        await text(page, '#bMain'), await disabled(page, '#bMain'), await classOf(page, '#bMain'),
        await disabled(page, '#bMem'), await disabled(page, '#bCheck'),
      ];
      assert.deepEqual(shown, expected, `${mode}, ${busy}`);
      for (const sel of ['#bFolder', '#bLog', '#bMin', '#bClose']) assert.equal(await disabled(page, sel), false, sel);
      if (mode === 'cancel') {
        const look = await page.locator('#bMain').evaluate((el) => [getComputedStyle(el).backgroundColor, getComputedStyle(el).color]);
        assert.deepEqual(look, ['rgb(52, 48, 58)', COLOURS.ink]);
      }
    }
  });

  it('"account" null asks for sign-in in the warn colour and looks up no skin', async () => {
    const { page } = await open();
    await emit(page, 'account', null);
    assert.equal(await text(page, '#vAcc span'), '로그인 필요');
    assert.equal(await classOf(page, '#vAcc'), 'warn');
    assert.equal(await colour(page, '#vAcc'), COLOURS.warn);
    assert.equal(await page.locator('canvas.head').isVisible(), false);
    await emit(page, 'account', { name: 'Alex', id: '' });
    assert.equal(await text(page, '#vAcc span'), 'Alex');
    assert.equal(await classOf(page, '#vAcc'), '');
    await settle(page);
    assert.deepEqual(await invokes(page), [['init', null]]);
  });

  it('"account" with an id draws the face and hat from the skin at 5 × 5 per pixel', async () => {
    const { page, errors } = await open({ replies: { init: INIT, skin: `${base}skin/steve.png` } });
    await emit(page, 'account', { name: 'Steve', id: '069a79f444e94726a5befca90e38aaf5' });
    assert.equal(await text(page, '#vAcc span'), 'Steve');
    await page.waitForFunction(() => document.getElementById('vAcc').classList.contains('has-head'));
    assert.deepEqual(await invokes(page), [['init', null], ['skin', { id: '069a79f444e94726a5befca90e38aaf5' }]]);

    const pixels = await page.locator('canvas.head').evaluate((c) => [...c.getContext('2d').getImageData(0, 0, 40, 40).data]);
    const wrong = [];
    for (let y = 0; y < 40; y++) {
      for (let x = 0; x < 40; x++) {
        const i = Math.floor(x / 5);
        const j = Math.floor(y / 5);
        const hat = skinPixel(40 + i, 8 + j);
        const want = hat[3] ? hat : skinPixel(8 + i, 8 + j);
        const got = pixels.slice((y * 40 + x) * 4, (y * 40 + x) * 4 + 4);
        if (want.some((v, k) => v !== got[k])) wrong.push(`(${x},${y}) ${got} != ${want}`);
      }
    }
    assert.deepEqual(wrong.slice(0, 5), []);

    const look = await page.locator('canvas.head').evaluate((c) => {
      const s = getComputedStyle(c);
      return [s.display, c.offsetWidth, c.offsetHeight, s.imageRendering];
    });
    assert.deepEqual(look, ['block', 20, 20, 'pixelated']);

    // A later null account hides the face again.
    await emit(page, 'account', null);
    assert.equal(await page.locator('canvas.head').isVisible(), false);
    assert.deepEqual(errors, []);
  });

  it('"account" leaves the face hidden when the skin is null, refused or does not load', async () => {
    const account = { name: 'Steve', id: 'abc' };
    const cases = [
      ['null reply', { replies: { init: INIT, skin: null } }, null],
      ['empty reply', { replies: { init: INIT, skin: '' } }, null],
      ['refused', { replies: { init: INIT }, reject: ['skin'] }, null],
      ['missing image', { replies: { init: INIT, skin: `${base}skin/none.png` } }, 'failed'],
      ['broken image', { replies: { init: INIT, skin: `${base}skin/broken.png` } }, 'failed'],
    ];
    for (const [label, opts, waitFor] of cases) {
      const { page } = await open(opts);
      await emit(page, 'account', account);
      await settle(page);
      if (waitFor) await page.waitForFunction((k) => window.__images[k] > 0, waitFor);
      assert.equal(await text(page, '#vAcc span'), 'Steve', label);
      assert.equal(await classOf(page, '#vAcc'), '', label);
      assert.equal(await page.locator('canvas.head').isVisible(), false, label);
      await page.close();
    }
  });
});

describe('clicks', () => {
  it('each button invokes its command', async () => {
    const cases = [
      ['#bMain', ['main_action', null]],
      ['#bMem', ['cycle_memory', null]],
      ['#bFolder', ['open_folder', null]],
      ['#bLog', ['open_log', null]],
      ['#bCheck', ['refresh', { full: true }]],
      ['#bClose', ['quit', null]],
    ];
    const { page, errors } = await open({ replies: { init: INIT, cycle_memory: 12 } });
    await emit(page, 'mode', { mode: 'play', busy: false });
    for (const [sel, call] of cases) {
      await settle(page);
      const before = (await invokes(page)).length;
      await page.click(sel);
      assert.deepEqual((await invokes(page)).slice(before), [call], sel);
    }
    assert.deepEqual(errors, []);
  });

  it('the memory button shows the reply in GB and keeps its text when the command fails', async () => {
    const { page } = await open({ replies: { init: INIT, cycle_memory: 12 } });
    await settle(page);
    assert.equal(await text(page, '#memV'), '8GB');
    await page.click('#bMem');
    await settle(page);
    assert.equal(await text(page, '#memV'), '12GB');

    const failing = await open({ replies: { init: INIT }, reject: ['cycle_memory'] });
    await settle(failing.page);
    await failing.page.click('#bMem');
    await settle(failing.page);
    assert.equal(await text(failing.page, '#memV'), '8GB');
  });

  it('the minimise button minimises the window through the shell and invokes no command', async () => {
    const { page } = await open();
    await page.click('#bMin');
    const log = (await calls(page)).filter((c) => c.op !== 'listen');
    assert.deepEqual(log.map((c) => c.op === 'minimize' ? 'minimize' : c.cmd), ['init', 'minimize']);
  });

  it('the main button sends nothing while disabled', async () => {
    const { page } = await open();
    await emit(page, 'mode', { mode: 'running', busy: true });
    await page.locator('#bMain').click({ force: true });
    await settle(page);
    assert.deepEqual(await invokes(page), [['init', null]]);
  });

  it('a right-click anywhere shows no context menu', async () => {
    const { page } = await open();
    await page.evaluate(() => {
      window.__menus = [];
      window.addEventListener('contextmenu', (e) => window.__menus.push(e.defaultPrevented));
    });
    const spots = [[600, 300], [100, 200], [160, 500], [900, 16], [20, 580]];
    for (const [x, y] of spots) await page.mouse.click(x, y, { button: 'right' });
    assert.deepEqual(await page.evaluate(() => window.__menus), spots.map(() => true));
  });
});
