// The page's side of the window shell's bridge, injected at document start into the top frame of our
// own pages by both shells. The shell replaces __LABEL__ with the window's label and __CHANNEL__ with
// the name of its message channel, each as a JSON string.
//
// Page to program: one JSON text per invocation, {id, cmd, args}.
// Program to page: one message object, {reply: id, ok, value} or {event, payload}.
(() => {
  if (window.__NORVANE__) return;
  const label = __LABEL__;
  const channel = __CHANNEL__;

  const pending = new Map();
  const handlers = new Map();
  let next = 1;

  const receive = (m) => {
    if (m === null || typeof m !== 'object') return;
    if (typeof m.reply === 'number') {
      const p = pending.get(m.reply);
      if (!p) return;
      pending.delete(m.reply);
      if (m.ok) p.resolve(m.value); else p.reject(m.value);
    } else if (typeof m.event === 'string') {
      for (const [id, h] of [...handlers]) {
        if (h.event !== m.event) continue;
        try { h.handler({ event: m.event, id, payload: m.payload }); } catch (e) { console.error(e); }
      }
    }
  };

  let send;
  if (channel === 'webview2') {
    // WebView2: chrome.webview carries strings to the program and the program's messages back.
    const webview = window.chrome.webview;
    send = (text) => webview.postMessage(text);
    webview.addEventListener('message', (e) => receive(e.data));
  } else {
    // WebKitGTK: a script message handler to the program; the program calls receive() back.
    send = (text) => window.webkit.messageHandlers.norvane.postMessage(text);
    Object.defineProperty(window, '__NORVANE_IPC__', { value: Object.freeze({ receive }) });
  }

  const call = (cmd, args) => new Promise((resolve, reject) => {
    const id = next++;
    pending.set(id, { resolve, reject });
    try {
      send(JSON.stringify({ id, cmd: String(cmd), args: args === undefined ? {} : args }));
    } catch (e) {
      pending.delete(id);
      reject(String(e));
    }
  });
  const listen = (event, handler) => call('plugin:event|listen', { event }).then((id) => {
    handlers.set(id, { event, handler });
    return () => {
      handlers.delete(id);
      call('plugin:event|unlisten', { event, id }).catch(() => {});
    };
  });
  const current = Object.freeze({
    label,
    minimize: () => call('plugin:window|minimize', {}),
  });
  Object.defineProperty(window, '__NORVANE__', {
    value: Object.freeze({
      invoke: (cmd, args) => call(cmd, args),
      event: Object.freeze({ listen }),
      window: Object.freeze({ getCurrent: () => current }),
    }),
  });
  // A press of the primary button on an element marked as the drag handle moves the window.
  window.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element) || !e.target.hasAttribute('data-drag-region')) return;
    e.preventDefault();
    call('plugin:window|start_dragging', {}).catch(() => {});
  }, true);
})();
