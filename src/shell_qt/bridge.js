// The page side of the command bridge. Injected at document creation into the
// app's own pages, after Qt's qwebchannel.js and the constants VYR_LABEL,
// VYR_BACKEND_WS (the backend's /ws address), VYR_ADDRESSES and VYR_TRACE
// (start-up tracing is on), all
// inside one function so nothing but window.__VYR__ is visible to the page.
'use strict';

if (location.protocol !== 'vyr:' || location.host !== 'localhost') return;
if (Object.prototype.hasOwnProperty.call(window, '__VYR__')) return;

// fetch() of the app's own files. The engine runs fetch for no custom scheme
// ("URL scheme ... is not supported") while XMLHttpRequest to the same
// address works, so same-origin GET and HEAD requests are carried by XHR and
// answered as a real Response; everything else goes to the engine's fetch.
(function installSameOriginFetch() {
  const engineFetch = window.fetch;
  if (typeof engineFetch !== 'function') return;
  const abortError = (signal) =>
    (signal && signal.reason !== undefined) ? signal.reason : new DOMException('The operation was aborted.', 'AbortError');
  const noBody = (status) => status === 101 || status === 204 || status === 205 || status === 304;

  function readByXhr(url, method, headers, signal) {
    return new Promise((resolve, reject) => {
      if (signal && signal.aborted) { reject(abortError(signal)); return; }
      const xhr = new XMLHttpRequest();
      const onAbort = () => xhr.abort();
      const done = () => { if (signal) signal.removeEventListener('abort', onAbort); };
      xhr.open(method, url, true);
      xhr.responseType = 'arraybuffer';
      headers.forEach((value, name) => { try { xhr.setRequestHeader(name, value); } catch (e) { /* forbidden name */ } });
      xhr.onload = () => {
        done();
        const status = xhr.status || 200;
        const responseHeaders = new Headers();
        for (const line of xhr.getAllResponseHeaders().split('\r\n')) {
          const colon = line.indexOf(':');
          if (colon > 0) {
            try { responseHeaders.append(line.slice(0, colon).trim(), line.slice(colon + 1).trim()); } catch (e) { /* bad header */ }
          }
        }
        let response;
        try {
          response = new Response(method === 'HEAD' || noBody(status) ? null : xhr.response,
            { status, statusText: xhr.statusText, headers: responseHeaders });
        } catch (e) {
          reject(new TypeError('Failed to fetch'));
          return;
        }
        Object.defineProperty(response, 'url', { value: xhr.responseURL || url, enumerable: true });
        resolve(response);
      };
      xhr.onerror = () => { done(); reject(new TypeError('Failed to fetch')); };
      xhr.ontimeout = xhr.onerror;
      xhr.onabort = () => { done(); reject(abortError(signal)); };
      if (signal) signal.addEventListener('abort', onAbort, { once: true });
      xhr.send();
    });
  }

  const fetch = function fetch(input, init) {
    let request;
    try {
      request = new Request(input, init);
    } catch (e) {
      return Promise.reject(e);
    }
    const url = new URL(request.url);
    if (url.origin !== location.origin || (request.method !== 'GET' && request.method !== 'HEAD'))
      return engineFetch.call(this === undefined ? window : this, input, init);
    return readByXhr(url.href, request.method, request.headers, request.signal);
  };
  window.fetch = fetch;
})();

let bridge = null;
let nextCall = 1;
const pending = new Map();   // call id -> {resolve, reject}
const waiting = [];          // calls made before the channel is up
const listeners = new Map(); // listener id -> {event, handler}

function send(id, cmd, argsJson) {
  try {
    bridge.invoke(id, cmd, argsJson);
  } catch (e) {
    settle(id, false, String(e && e.message || e));
  }
}

// A rejection with a kind is an Error whose message is the text and whose
// `kind` the page compares; written out (and logged) it is the text alone,
// as a rejection without a kind, a plain string, is. The page's bridge
// module makes the same shape for its mocks.
function rejection(text, kind) {
  if (!kind) return text;
  const e = new Error(text);
  e.name = 'CommandRejection';
  e.kind = kind;
  e.stack = text;
  e.toString = () => text;
  return e;
}

function settle(id, ok, text, kind) {
  const p = pending.get(id);
  if (!p) return;
  pending.delete(id);
  if (!ok) { p.reject(rejection(text, kind)); return; }
  let value;
  try {
    value = text === '' || text === undefined ? null : JSON.parse(text);
  } catch (e) {
    p.reject('invalid result of the command: ' + String(e && e.message || e));
    return;
  }
  p.resolve(value);
}

// A large reply waits in the shell under an address of the app's own
// origin: its text is read from there as it is and parsed once (the channel
// would carry it as a string inside a message, escaped, converted and parsed
// over again). A reply that cannot be read still settles the call.
function settleAt(id, address) {
  if (!pending.has(id)) return;
  const failed = (why) => settle(id, false, 'the reply of the command could not be read: ' + why);
  const xhr = new XMLHttpRequest();
  try {
    xhr.open('GET', address, true);
    xhr.responseType = 'text';
  } catch (e) {
    failed(String(e && e.message || e));
    return;
  }
  xhr.onload = () => {
    if (xhr.status !== 200 && xhr.status !== 0) { failed('status ' + xhr.status); return; }
    let text;
    try { text = xhr.responseText; } catch (e) { failed(String(e && e.message || e)); return; }
    // A string reply comes as its own text behind one quote: nothing to parse.
    const type = xhr.getResponseHeader('Content-Type') || '';
    if (type.startsWith('text/plain')) {
      const p = pending.get(id);
      if (!p) return;
      if (text.charCodeAt(0) !== 34) { failed('the text has no opening quote'); return; }
      pending.delete(id);
      p.resolve(text.slice(1));
    } else {
      settle(id, true, text);
    }
  };
  xhr.onerror = () => failed('the shell did not answer');
  xhr.onabort = xhr.onerror;
  xhr.ontimeout = xhr.onerror;
  try { xhr.send(); } catch (e) { failed(String(e && e.message || e)); }
}

function deliver(name, payloadJson) {
  let payload = null;
  try { payload = payloadJson === '' ? null : JSON.parse(payloadJson); } catch (e) { return; }
  for (const [id, l] of Array.from(listeners)) {
    if (l.event !== name) continue;
    try { l.handler({ event: name, id, payload }); } catch (e) { console.error('[VyR] event handler failed:', e); }
  }
}

function connect() {
  if (typeof qt === 'undefined' || !qt.webChannelTransport) { setTimeout(connect, 5); return; }
  new QWebChannel(qt.webChannelTransport, (channel) => {
    const b = channel.objects.vyr;
    b.settled.connect(settle);
    b.settledAt.connect(settleAt);
    b.event.connect(deliver);
    bridge = b;
    for (const call of waiting.splice(0)) send(call[0], call[1], call[2]);
  });
}
connect();

// With start-up tracing on, each command's name, when the page called it
// and when its answer came back, on the page's own clock (names only: the
// arguments may hold what the user typed).
const traced = (typeof VYR_TRACE !== 'undefined' && VYR_TRACE === true) ? [] : null;
function traceCall(cmd, settle) {
  if (!traced || traced.length >= 1000) return settle;
  const entry = { cmd: String(cmd), called: performance.now(), answered: null, ok: null };
  traced.push(entry);
  return (ok, value) => { entry.answered = performance.now(); entry.ok = ok; settle(ok, value); };
}

function invoke(cmd, args) {
  return new Promise((resolveCall, rejectCall) => {
    const done = traceCall(cmd, (ok, value) => (ok ? resolveCall(value) : rejectCall(value)));
    const resolve = (value) => done(true, value);
    const reject = (error) => done(false, error);
    let argsJson;
    try {
      argsJson = JSON.stringify(args === undefined ? {} : args);
      if (argsJson === undefined) argsJson = '{}';
    } catch (e) {
      reject('invalid arguments: ' + String(e && e.message || e));
      return;
    }
    const id = nextCall++;
    pending.set(id, { resolve, reject });
    if (bridge) send(id, String(cmd), argsJson);
    else waiting.push([id, String(cmd), argsJson]);
  });
}

let nextListener = 1;
async function listen(event, handler) {
  if (typeof handler !== 'function') throw 'listen: the handler is not a function';
  const id = nextListener++;
  // Known locally first, so an event sent right after the shell registers
  // the listener is not missed.
  listeners.set(id, { event: String(event), handler });
  try {
    await invoke('plugin:event|listen', { event: String(event), handler: id });
  } catch (e) {
    listeners.delete(id);
    throw e;
  }
  return () => {
    if (!listeners.delete(id)) return;
    invoke('plugin:event|unlisten', { event: String(event), eventId: id }).catch(() => {});
  };
}

async function once(event, handler) {
  let unlisten = null, fired = false;
  unlisten = await listen(event, (e) => {
    if (fired) return;
    fired = true;
    if (unlisten) unlisten();
    handler(e);
  });
  if (fired) unlisten();
  return unlisten;
}

function emit(event, payload) {
  return invoke('plugin:event|emit', { event: String(event), payload: payload === undefined ? null : payload })
    .then(() => undefined);
}

function makeWindow(label) {
  const call = (c) => () => invoke('plugin:window|' + c, { label });
  return Object.freeze({
    label,
    minimize: call('minimize'),
    maximize: call('maximize'),
    unmaximize: call('unmaximize'),
    unminimize: call('unminimize'),
    toggleMaximize: call('toggle_maximize'),
    isMaximized: call('is_maximized'),
    isMinimized: call('is_minimized'),
    isVisible: call('is_visible'),
    close: call('close'),
    hide: call('hide'),
    show: call('show'),
    setFocus: call('set_focus'),
    startDragging: call('start_dragging'),
    onResized: (handler) => listen('vyr://resize', handler),
  });
}
const current = makeWindow(VYR_LABEL);

const refusedFacility = (group, names) => {
  const ns = {};
  for (const n of names) {
    const cmd = n.replace(/[A-Z]/g, (c) => '_' + c.toLowerCase());
    ns[n] = (args) => invoke('plugin:' + group + '|' + cmd, args === undefined ? {} : args);
  }
  return ns;
};

class Store {
  constructor(path) { this.path = path; }
  static load(path, options) { return invoke('plugin:store|load', { path, ...(options || {}) }).then(() => new Store(path)); }
  get(key) { return invoke('plugin:store|get', { path: this.path, key }); }
  set(key, value) { return invoke('plugin:store|set', { path: this.path, key, value }); }
  delete(key) { return invoke('plugin:store|delete', { path: this.path, key }); }
  save() { return invoke('plugin:store|save', { path: this.path }); }
}
class LazyStore extends Store {}

class Update {
  constructor(meta) { Object.assign(this, meta || {}); }
  download() { return invoke('plugin:updater|download', {}); }
  install() { return invoke('plugin:updater|install', {}); }
  downloadAndInstall() { return invoke('plugin:updater|download_and_install', {}); }
}

// The page's requests to the backend and the CDN, made by the native side
// (plugin:http|fetch); answered as a Response, or rejected with a TypeError
// carrying the shell's reason when the request could not be made.
//
// The address goes as the page wrote it: the engine's own parsing turns a
// backslash into "/" and drops "." and ".." segments, which would hide from
// the native check exactly what it is there to refuse.
async function httpFetch(input, init) {
  const request = new Request(input, init);
  const written = typeof input === 'string' ? input : input instanceof URL ? input.href : request.url;
  const headers = [];
  request.headers.forEach((value, name) => headers.push([name, value]));
  const method = request.method;
  const body = method === 'GET' || method === 'HEAD' ? null : await request.text();
  let reply;
  try {
    reply = await invoke('plugin:http|fetch', { url: written, method, headers, body: body === '' ? null : body });
  } catch (e) {
    throw new TypeError(String(e));
  }
  const noBody = method === 'HEAD' || [101, 204, 205, 304].includes(reply.status);
  const response = new Response(noBody ? null : reply.body, {
    status: reply.status,
    statusText: reply.statusText || '',
    headers: reply.headers.filter(([n]) => !/^(content-encoding|transfer-encoding)$/i.test(n)),
  });
  Object.defineProperty(response, 'url', { value: request.url, enumerable: true });
  return response;
}

const api = {
  core: Object.freeze({ invoke }),
  event: Object.freeze({ listen, once, emit }),
  window: Object.freeze({ getCurrent: () => current, getCurrentWindow: () => current }),
  backend: Object.freeze({ wsUrl: VYR_BACKEND_WS }),
  dialog: Object.freeze(refusedFacility('dialog', ['ask', 'confirm', 'message', 'open', 'save'])),
  store: Object.freeze({
    Store, LazyStore,
    load: (path, options) => Store.load(path, options),
    getStore: (path) => invoke('plugin:store|get_store', { path }).then(() => new Store(path)),
  }),
  http: Object.freeze({ fetch: httpFetch, addresses: Object.freeze({ ...VYR_ADDRESSES }) }),
  updater: Object.freeze({ Update, check: (options) => invoke('plugin:updater|check', options || {}).then((m) => (m ? new Update(m) : null)) }),
};
if (traced) api.trace = Object.freeze({ calls: () => traced.map((e) => ({ ...e })) });
Object.defineProperty(window, '__VYR__', { value: Object.freeze(api), writable: false, configurable: false, enumerable: false });

// Drag regions: a primary press on the own surface of an element marked
// data-vyr-drag-region moves the window, a double press toggles maximise.
// Presses on anything inside it (content, gaps, controls) are the page's.
document.addEventListener('mousedown', (e) => {
  if (e.button !== 0 || !(e.target instanceof Element)) return;
  if (!e.target.hasAttribute('data-vyr-drag-region')) return;
  e.preventDefault();
  if (e.detail === 2) invoke('plugin:window|internal_toggle_maximize', { label: VYR_LABEL }).catch(() => {});
  else invoke('plugin:window|start_dragging', { label: VYR_LABEL }).catch(() => {});
}, true);
