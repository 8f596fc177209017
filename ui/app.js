'use strict';
(() => {
  const shell = window.__NORVANE__;
  if (!shell) return; // outside the launcher's window nothing can work

  const invoke = (cmd, args) => shell.invoke(cmd, args);
  const listen = (name, handler) => shell.event.listen(name, handler);
  const $ = (id) => document.getElementById(id);

  const LABEL = {
    wait: '…',
    login: '로그인',
    play: '시작',
    retry: '다시 시도',
    cancel: '취소',
    running: '실행 중',
  };

  function val(id, text, tone) {
    const el = $(id);
    el.textContent = text;
    el.className = tone || '';
  }

  listen('status', ({ payload: p }) => {
    val('sText', p.text, p.tone);
    $('sDetail').textContent = p.detail ?? '';
  });

  listen('progress', ({ payload: p }) => {
    const bar = document.querySelector('.progress');
    const ind = p.indeterminate === true;
    bar.classList.toggle('show', p.value >= 0 || ind);
    bar.classList.toggle('ind', ind);
    if (!ind) {
      const f = Math.min(1, Math.max(0, p.value));
      bar.firstElementChild.style.width = f * 100 + '%';
    }
  });

  listen('mode', ({ payload: p }) => {
    const busy = p.busy === true;
    const main = $('bMain');
    main.textContent = Object.hasOwn(LABEL, p.mode) ? LABEL[p.mode] : '…';
    main.disabled = p.mode === 'wait' || p.mode === 'running';
    main.className = p.mode === 'cancel' ? 'mc cancel' : 'mc';
    $('bMem').disabled = busy || p.mode === 'running';
    $('bCheck').disabled = busy;
  });

  listen('server', ({ payload: p }) => {
    if (p.online) {
      val('vServer', '온라인', 'ok');
      val('vPlayers', `${p.players}/${p.max}`);
      val('vPing', `${p.ms}ms`, p.ms >= 120 ? 'warn' : '');
    } else {
      val('vServer', '오프라인', 'bad');
      val('vPlayers', '-');
      val('vPing', '-');
    }
  });

  listen('pack', ({ payload: p }) => {
    val('vPack', p.version || '-');
    val('vUpdate', p.detail ? `${p.state}  ${p.detail}` : p.state, p.tone);
  });

  listen('account', ({ payload: p }) => {
    const acc = $('vAcc');
    const name = acc.querySelector('span');
    acc.classList.remove('has-head', 'warn');
    if (p == null) {
      name.textContent = '로그인 필요';
      acc.classList.add('warn');
      return;
    }
    name.textContent = p.name;
    if (!p.id) return;
    invoke('skin', { id: p.id }).then((url) => {
      if (!url) return;
      const img = new Image();
      img.onload = () => {
        const ctx = acc.querySelector('canvas').getContext('2d');
        ctx.imageSmoothingEnabled = false;
        ctx.clearRect(0, 0, 40, 40);
        ctx.drawImage(img, 8, 8, 8, 8, 0, 0, 40, 40); // face
        ctx.drawImage(img, 40, 8, 8, 8, 0, 0, 40, 40); // hat layer over it
        acc.classList.add('has-head');
      };
      img.src = url;
    });
  });

  $('bMain').onclick = () => invoke('main_action');
  $('bMem').onclick = () => invoke('cycle_memory').then((gb) => val('memV', `${gb}GB`));
  $('bFolder').onclick = () => invoke('open_folder');
  $('bLog').onclick = () => invoke('open_log');
  $('bCheck').onclick = () => invoke('refresh', { full: true });
  $('bMin').onclick = () => shell.window.getCurrent().minimize();
  $('bClose').onclick = () => invoke('quit');

  document.addEventListener('contextmenu', (e) => e.preventDefault());

  invoke('init').then((r) => {
    val('memV', `${r.memory}GB`);
    val('ver', r.launcherVersion);
  });
})();
