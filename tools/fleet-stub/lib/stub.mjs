// The local fleet server: pages, the four APIs the desktop scripts use, and a
// control surface under /__control/ for tests. Everything lives in memory.
import { createHash, randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chatTurn } from './chat.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const PUBLIC = join(HERE, '..', 'public');

const MAX_BODY = 32 * 1024 * 1024; // larger bodies get 413
const MAX_RECORD = 5000; // oldest request records are dropped past this
const MAX_RECORDED_TEXT = 64 * 1024;
const MAX_NOTIFICATIONS = 1000;
const LOGIN_COOKIE = 'tivli_stub_login';
const RECORDED_HEADERS = [
  'content-type', 'content-length', 'cookie', 'origin', 'referer', 'cache-control',
  'pragma', 'accept', 'sec-fetch-mode', 'sec-fetch-dest', 'x-requested-with',
];
const FAULT_MODES = new Set(['pass', 'drop', 'hang', 'malformed', 'status', 'json', 'raw']);

const TYPES = {
  html: 'text/html; charset=utf-8',
  css: 'text/css; charset=utf-8',
  js: 'text/javascript; charset=utf-8',
  svg: 'image/svg+xml',
};

// Static files are read once, and only these names are served: no path from a
// request ever reaches the file system.
function loadStatic() {
  const files = {};
  for (const name of ['home.html', 'studio.html', 'login.html', 'cockpit.html', 'notfound.html',
    'stub.css', 'md.js', 'home.js', 'studio.js', 'logo.svg']) {
    files[name] = {
      body: readFileSync(join(PUBLIC, name)),
      type: TYPES[name.split('.').pop()],
    };
  }
  return files;
}

const PAGE_ROUTES = {
  '/': 'home.html',
  '/index.html': 'home.html',
  '/studio': 'studio.html',
  '/login': 'login.html',
  '/cockpit': 'cockpit.html',
  '/static/stub.css': 'stub.css',
  '/static/md.js': 'md.js',
  '/static/home.js': 'home.js',
  '/static/studio.js': 'studio.js',
  '/static/logo.svg': 'logo.svg',
};

export function createStub(options = {}) {
  const files = loadStatic();
  const defaults = {
    loginRequired: options.loginRequired !== false,
    autoNotifySeconds: Number(options.autoNotifySeconds) || 0,
  };
  const log = options.log || (() => {});

  const st = {
    config: { ...defaults },
    seq: 0,
    requests: [],
    notifications: [], // newest first
    noteCounter: 0,
    taskCounter: 0,
    faults: new Map(), // route -> fault
    uploads: [], // {session, name, size, sha256, type, bytes}
    sessions: new Map(), // session -> {turns, pending: [upload], project}
    hung: new Set(),
    delayed: new Set(), // responses waiting out a fault's delay
    timers: new Set(),
  };

  function reset() {
    st.config = { ...defaults };
    st.requests = [];
    st.notifications = [];
    st.faults.clear();
    st.uploads = [];
    st.sessions.clear();
    for (const t of st.timers) clearTimeout(t);
    st.timers.clear();
    for (const res of [...st.hung, ...st.delayed]) res.destroy();
    st.hung.clear();
    st.delayed.clear();
  }

  function addNotification({ id, text, project } = {}) {
    st.noteCounter += 1;
    const item = {
      id: id === undefined || id === null ? `n${st.noteCounter}` : id,
      text: text === undefined ? `Bildirim ${st.noteCounter}` : text,
      project: project === undefined ? null : project,
    };
    st.notifications.unshift(item);
    st.notifications.length = Math.min(st.notifications.length, MAX_NOTIFICATIONS);
    return item;
  }

  function later(ms, fn) {
    const t = setTimeout(() => {
      st.timers.delete(t);
      fn();
    }, ms);
    st.timers.add(t);
  }

  function session(id) {
    let s = st.sessions.get(id);
    if (!s) {
      s = { turns: [], pending: [], project: null };
      st.sessions.set(id, s);
      if (st.sessions.size > 10000) st.sessions.delete(st.sessions.keys().next().value);
    }
    return s;
  }

  // ---- request plumbing ----

  function readBody(req) {
    return new Promise((resolve) => {
      const chunks = [];
      let size = 0;
      let tooLarge = false;
      req.on('data', (c) => {
        size += c.length;
        if (size > MAX_BODY) {
          tooLarge = true;
          chunks.length = 0;
          return;
        }
        if (!tooLarge) chunks.push(c);
      });
      req.on('end', () => resolve({ buf: tooLarge ? null : Buffer.concat(chunks), size, tooLarge }));
      req.on('error', () => resolve({ buf: null, size, tooLarge: false, aborted: true }));
      req.on('close', () => resolve({ buf: tooLarge ? null : Buffer.concat(chunks), size, tooLarge, aborted: !req.complete }));
    });
  }

  function recordEntry(req, url, body) {
    const headers = {};
    for (const h of RECORDED_HEADERS) if (req.headers[h] !== undefined) headers[h] = req.headers[h];
    const entry = {
      seq: ++st.seq,
      time: Date.now(),
      method: req.method,
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      headers,
      bodySize: body.size,
    };
    if (body.tooLarge) entry.tooLarge = true;
    if (body.buf && body.buf.length) {
      const type = String(req.headers['content-type'] || '');
      const textual = /json|text|x-www-form-urlencoded/.test(type);
      let parsed;
      if (/json/.test(type)) {
        try {
          parsed = { ok: true, value: JSON.parse(body.buf.toString('utf8')) };
        } catch {
          parsed = null;
        }
      }
      if (parsed && body.buf.length <= MAX_RECORDED_TEXT * 16) entry.body = parsed.value;
      else if (textual) entry.bodyText = body.buf.subarray(0, MAX_RECORDED_TEXT).toString('utf8');
      else entry.bodySha256 = sha256(body.buf);
    }
    st.requests.push(entry);
    if (st.requests.length > MAX_RECORD) st.requests.splice(0, st.requests.length - MAX_RECORD);
    return entry;
  }

  function send(res, status, body, headers = {}) {
    if (res.writableEnded || res.destroyed) return;
    const isBuf = Buffer.isBuffer(body);
    const payload = isBuf || typeof body === 'string' ? body : JSON.stringify(body);
    res.writeHead(status, {
      'Content-Type': isBuf || typeof body === 'string' ? 'text/plain; charset=utf-8' : 'application/json; charset=utf-8',
      'Cache-Control': 'no-store',
      ...headers,
    });
    res.end(payload);
  }

  function loggedIn(req) {
    if (!st.config.loginRequired) return true;
    return parseCookies(req.headers.cookie)[LOGIN_COOKIE] === '1';
  }

  // Applies a test-set fault; true when the request was fully dealt with.
  async function applyFault(route, req, res) {
    const f = st.faults.get(route);
    if (!f) return false;
    if (f.times !== null) {
      f.times -= 1;
      if (f.times <= 0) st.faults.delete(route);
    }
    if (f.delayMs > 0) {
      st.delayed.add(res);
      await new Promise((r) => {
        later(f.delayMs, r);
        res.on('close', r);
      });
      st.delayed.delete(res);
      if (res.destroyed || res.writableEnded) return true;
    }
    switch (f.mode) {
      case 'pass':
        return false;
      case 'drop':
        req.socket.destroy();
        return true;
      case 'hang':
        st.hung.add(res);
        res.on('close', () => st.hung.delete(res));
        return true;
      case 'malformed':
        send(res, f.status || 200, '{"reply": "yarım kalmış', { 'Content-Type': 'application/json; charset=utf-8' });
        return true;
      case 'status':
        send(res, f.status || 500, f.body === undefined ? { error: 'stub fault', ok: false } : f.body);
        return true;
      case 'json':
        send(res, f.status || 200, JSON.stringify(f.body === undefined ? null : f.body), {
          'Content-Type': 'application/json; charset=utf-8',
        });
        return true;
      case 'raw':
        send(res, f.status || 200, String(f.raw ?? ''), { 'Content-Type': f.contentType || 'text/plain; charset=utf-8' });
        return true;
      default:
        return false;
    }
  }

  // ---- control API ----

  async function control(req, res, url) {
    const path = url.pathname.slice('/__control'.length);
    const body = await readBody(req);
    let json = {};
    if (body.buf && body.buf.length) {
      try {
        json = JSON.parse(body.buf.toString('utf8'));
      } catch {
        return send(res, 400, { error: 'control body is not JSON' });
      }
    }
    if (json === null || typeof json !== 'object' || Array.isArray(json)) json = {};
    const m = req.method;

    if (path === '/state' && m === 'GET') return send(res, 200, publicState());
    if (path === '/reset' && m === 'POST') {
      reset();
      return send(res, 200, { ok: true });
    }
    if (path === '/config' && m === 'GET') return send(res, 200, st.config);
    if (path === '/config' && m === 'POST') {
      if ('loginRequired' in json) st.config.loginRequired = !!json.loginRequired;
      if ('autoNotifySeconds' in json) st.config.autoNotifySeconds = Math.max(0, Number(json.autoNotifySeconds) || 0);
      return send(res, 200, st.config);
    }
    if (path === '/notify' && m === 'POST') {
      const item = addNotification({ id: json.id, text: json.text, project: json.project });
      return send(res, 200, { ok: true, item });
    }
    if (path === '/notifications' && m === 'GET') return send(res, 200, { items: st.notifications });
    if (path === '/notifications' && m === 'DELETE') {
      st.notifications = [];
      return send(res, 200, { ok: true });
    }
    if (path === '/requests' && m === 'GET') {
      const since = Number(url.searchParams.get('since')) || 0;
      const only = url.searchParams.get('path');
      const method = url.searchParams.get('method');
      const list = st.requests.filter(
        (r) => r.seq > since && (!only || r.path === only) && (!method || r.method === method.toUpperCase()),
      );
      return send(res, 200, { requests: list, last: st.seq });
    }
    if ((path === '/requests' && m === 'DELETE') || (path === '/requests/clear' && m === 'POST')) {
      st.requests = [];
      return send(res, 200, { ok: true, last: st.seq });
    }
    if (path === '/fault' && m === 'POST') {
      const route = typeof json.route === 'string' ? json.route : '';
      const mode = json.mode === undefined ? 'pass' : json.mode;
      if (!route.startsWith('/') || route.startsWith('/__control')) {
        return send(res, 400, { error: 'route must be a path such as /api/chat' });
      }
      if (!FAULT_MODES.has(mode)) return send(res, 400, { error: `mode must be one of ${[...FAULT_MODES].join(', ')}` });
      const fault = {
        route,
        mode,
        status: Number.isInteger(json.status) && json.status >= 100 && json.status <= 599 ? json.status : null,
        body: json.body,
        raw: json.raw,
        contentType: typeof json.contentType === 'string' ? json.contentType : null,
        delayMs: Math.min(Math.max(0, Number(json.delayMs) || 0), 600000),
        times: Number.isInteger(json.times) && json.times > 0 ? json.times : null,
      };
      if (fault.mode === 'pass' && !fault.delayMs) st.faults.delete(route);
      else st.faults.set(route, fault);
      return send(res, 200, { ok: true, fault });
    }
    if (path === '/fault' && m === 'DELETE') {
      st.faults.delete(url.searchParams.get('route') || '');
      return send(res, 200, { ok: true });
    }
    if (path === '/faults/clear' && m === 'POST') {
      st.faults.clear();
      return send(res, 200, { ok: true });
    }
    if (path === '/uploads' && m === 'GET') {
      return send(res, 200, {
        uploads: st.uploads.map(({ bytes, ...u }) => u),
      });
    }
    return send(res, 404, { error: 'unknown control route' });
  }

  function publicState() {
    return {
      config: st.config,
      notifications: st.notifications,
      faults: [...st.faults.values()],
      requestCount: st.requests.length,
      lastSeq: st.seq,
      uploads: st.uploads.length,
      sessions: st.sessions.size,
      hung: st.hung.size,
    };
  }

  // ---- fleet API ----

  function apiChat(req, res, body) {
    if (req.method !== 'POST') return send(res, 405, { error: 'POST bekleniyor' });
    if (!loggedIn(req)) return send(res, 401, { error: 'giriş gerekli' });
    let msg;
    try {
      msg = JSON.parse(body.buf ? body.buf.toString('utf8') : '');
    } catch {
      return send(res, 400, { error: 'gövde JSON değil' });
    }
    if (!msg || typeof msg !== 'object' || typeof msg.message !== 'string') {
      return send(res, 400, { error: '"message" metin olmalı' });
    }
    const sid = typeof msg.session_id === 'string' && msg.session_id ? msg.session_id.slice(0, 200) : 'anon';
    const s = session(sid);
    const attachments = s.pending.splice(0).map((u) => ({ name: u.name, size: u.size }));
    const turn = chatTurn(msg.message, attachments, s, () => `T-${++st.taskCounter}`);
    s.turns.push({ role: 'user', text: msg.message.slice(0, 20000), attachments });
    s.turns.push({ role: 'fleet', text: turn.reply, phase: turn.phase, project: turn.project, task_id: turn.task_id });
    if (s.turns.length > 200) s.turns.splice(0, s.turns.length - 200);
    if (turn.phase === 'building' && st.config.autoNotifySeconds > 0) {
      later(st.config.autoNotifySeconds * 1000, () =>
        addNotification({ text: `${turn.task_id} QA'dan geçti, teslim edildi.`, project: turn.project }),
      );
    }
    return send(res, 200, { ...turn, session_id: sid });
  }

  function apiUpload(req, res, url, body) {
    if (req.method !== 'POST') return send(res, 405, { ok: false, name: '', error: 'POST bekleniyor' });
    if (!loggedIn(req)) return send(res, 401, { ok: false, name: '', error: 'giriş gerekli' });
    if (body.tooLarge) return send(res, 413, { ok: false, name: '', error: 'dosya çok büyük' });
    const sid = url.searchParams.get('session') || '';
    if (!/^[A-Za-z0-9._-]{1,128}$/.test(sid)) return send(res, 400, { ok: false, name: '', error: 'oturum geçersiz' });
    if (!body.buf || body.buf.length === 0) return send(res, 400, { ok: false, name: '', error: 'dosya boş' });
    const name = safeName(url.searchParams.get('name'));
    const bytes = body.buf;
    const upload = { session: sid, name, size: bytes.length, sha256: sha256(bytes), type: sniff(bytes), bytes };
    st.uploads.push(upload);
    if (st.uploads.length > 200) st.uploads.shift();
    session(sid).pending.push(upload);
    return send(res, 200, { ok: true, name, error: '' });
  }

  function apiHistory(req, res, url) {
    const sid = url.searchParams.get('session') || '';
    const s = st.sessions.get(sid);
    return send(res, 200, { turns: s ? s.turns : [] });
  }

  async function handle(req, res) {
    let url;
    try {
      url = new URL(req.url, 'http://127.0.0.1');
    } catch {
      return send(res, 400, { error: 'bad url' });
    }
    if (url.pathname === '/__control' || url.pathname.startsWith('/__control/')) return control(req, res, url);

    const body = await readBody(req);
    if (body.aborted) return undefined;
    recordEntry(req, url, body);
    log(`${req.method} ${url.pathname}`);
    if (await applyFault(url.pathname, req, res)) return undefined;
    if (res.destroyed) return undefined;
    if (body.tooLarge && url.pathname !== '/api/upload') return send(res, 413, { error: 'gövde çok büyük' });

    const p = url.pathname;
    if (p === '/api/health') return send(res, 200, { ok: true, server: 'fleet-stub' });
    if (p === '/api/chat') return apiChat(req, res, body);
    if (p === '/api/notifications') {
      if (!loggedIn(req)) return send(res, 401, { error: 'giriş gerekli' });
      return send(res, 200, { items: st.notifications });
    }
    if (p === '/api/upload') return apiUpload(req, res, url, body);
    if (p === '/api/history') return apiHistory(req, res, url);
    if (p === '/login' && req.method === 'POST') {
      const form = new URLSearchParams(body.buf ? body.buf.toString('utf8') : '');
      return send(res, 303, '', {
        Location: safeNext(form.get('next') || url.searchParams.get('next')),
        'Set-Cookie': `${LOGIN_COOKIE}=1; Path=/; HttpOnly; SameSite=Lax`,
      });
    }
    if (p === '/logout') {
      return send(res, 303, '', {
        Location: '/login',
        'Set-Cookie': `${LOGIN_COOKIE}=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax`,
      });
    }
    if (p === '/favicon.ico') return send(res, 204, '');
    if (p.startsWith('/api/')) return send(res, 404, { error: 'bilinmeyen uç' });

    let page = PAGE_ROUTES[p];
    if (page && req.method !== 'GET' && req.method !== 'HEAD') return send(res, 405, 'method not allowed');
    // Logged-out visitors see the login form in place of the chat, as the
    // real service does; that page has no chat box.
    if (page === 'home.html' && !loggedIn(req)) page = 'login.html';
    const file = files[page || 'notfound.html'];
    if (res.writableEnded || res.destroyed) return undefined;
    res.writeHead(page ? 200 : 404, { 'Content-Type': file.type, 'Cache-Control': 'no-store' });
    return res.end(req.method === 'HEAD' ? undefined : file.body);
  }

  function handler(req, res) {
    handle(req, res).catch((err) => {
      log(`error: ${err && err.stack ? err.stack : err}`);
      try {
        send(res, 500, { error: 'stub iç hatası' });
      } catch {
        res.destroy();
      }
    });
  }

  return { handler, reset, addNotification, state: st, close: reset };
}

function parseCookies(header) {
  const out = {};
  for (const part of String(header || '').split(';')) {
    const i = part.indexOf('=');
    if (i > 0) out[part.slice(0, i).trim()] = part.slice(i + 1).trim();
  }
  return out;
}

function safeNext(next) {
  return typeof next === 'string' && /^\/(?![/\\])/.test(next) ? next : '/';
}

function safeName(name) {
  const base = String(name || '').split(/[\\/]/).pop().replace(/[^\p{L}\p{N}._ -]/gu, '_').slice(0, 120).trim();
  return base && !/^\.+$/.test(base) ? base : `dosya-${randomBytes(3).toString('hex')}.bin`;
}

function sha256(buf) {
  return createHash('sha256').update(buf).digest('hex');
}

function sniff(b) {
  if (b.length >= 8 && b.readUInt32BE(0) === 0x89504e47) return 'image/png';
  if (b.length >= 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff) return 'image/jpeg';
  if (b.length >= 6 && b.subarray(0, 6).toString('latin1').startsWith('GIF8')) return 'image/gif';
  return 'application/octet-stream';
}
