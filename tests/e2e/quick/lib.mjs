// Helpers of the Quick Ask, screenshot and deep-link end-to-end tests, on top of the shell
// harness: the fleet stub as a child process, a foreign page server, a stand-in capture tool,
// the palette driven with keys, and the clipboard read back.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import {
  APP, SOURCE_DIR, assert, cleanup, desktop, fleetPort, launch, readLog, sleep, startDetached, waitFor,
  windowTitled, writeSettings, xdotool,
} from '../lib/harness.mjs';

export * from '../lib/harness.mjs';

export const MAIN = 'Tivli';
export const QUICK = 'Tivli — Hızlı Sor';
export const SETTINGS = 'Tivli Ayarları';
export const NOT_CONNECTED = 'Tivli sunucusuna bağlı değil — ana pencereden bağlan.';
export const FOREIGN_TOAST = 'Ekran görüntüsü yalnızca Tivli sayfalarına eklenebilir.';

export const mapped = (t, title) => windowTitled(t.env, title)?.mapped === true;
export const hidden = (t, title) => windowTitled(t.env, title)?.mapped !== true;

export async function press(t, keys) {
  xdotool(t.env, 'key', '--clearmodifiers', keys);
  await sleep(150);
}

// Every log line written after `mark` (a length of the log text).
export function logSince(t, mark) {
  return readLog(t.env).slice(mark);
}
export function logMark(t) {
  return readLog(t.env).length;
}

// --- fleet stub ---

async function json(res) {
  const text = await res.text();
  return text ? JSON.parse(text) : null;
}

export async function startStub({ localOnly = false } = {}) {
  // Only these two ports count as fleet pages for the access policy; other suites on this
  // machine may hold them for a while. `localOnly`: the local server's own port.
  const port = await fleetPort(180000, localOnly ? [48160] : undefined);
  const server = join(SOURCE_DIR, 'tools/fleet-stub/server.mjs');
  const entry = startDetached(process.execPath, [server, '--port', String(port), '--no-login'],
    { PATH: process.env.PATH }, 'fleet-stub');
  await waitFor('the fleet stub', () => entry.out.includes('fleet-stub listening on'), 20000);
  const base = `http://127.0.0.1:${port}`;
  const control = async (method, path, body) =>
    json(await fetch(base + '/__control' + path, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    }));
  return {
    port,
    base,
    url: base + '/',
    entry,
    control,
    async requests(query = {}) {
      return (await control('GET', '/requests?' + new URLSearchParams(query))).requests;
    },
    async lastSeq() {
      return (await control('GET', '/requests?since=999999999')).last;
    },
    async uploads() {
      return (await control('GET', '/uploads')).uploads;
    },
    // Serves `html` at `route` for the next request only (a page of this fleet origin that
    // immediately leaves for another site: the user following a link).
    async redirectOnce(route, target) {
      const raw = `<!doctype html><meta charset="utf-8"><script>location.replace(${JSON.stringify(target)})</script>`;
      return control('POST', '/fault', { route, mode: 'raw', raw, contentType: 'text/html; charset=utf-8', times: 1 });
    },
  };
}

// --- a page of a foreign origin (a loopback port outside the access policy) ---

const foreignPage = `<!doctype html><html><head><meta charset="utf-8"><title>Yabancı site</title></head>
<body><h1>Başka bir site</h1>
<form id="form"><input id="input"><input id="file" type="file"><button>Gönder</button></form>
<script>
const rep = (o) => fetch('/report', { method: 'POST', body: JSON.stringify(o) });
const r = { kind: 'ready', bridge: typeof window.__tivliDesktop };
const before = window.__tivliDesktop;
try { window.__tivliDesktop = { evil: 1 }; } catch (e) {}
try { Object.defineProperty(window, '__tivliDesktop', { value: { evil: 2 } }); r.redefined = true; } catch (e) { r.redefined = false; }
try { delete window.__tivliDesktop; } catch (e) {}
r.swapped = window.__tivliDesktop !== before;
document.getElementById('input').addEventListener('input', (e) => rep({ kind: 'input', value: e.target.value }));
document.getElementById('file').addEventListener('change', (e) => rep({ kind: 'file', count: e.target.files.length }));
document.getElementById('form').addEventListener('submit', (e) => { e.preventDefault(); rep({ kind: 'submit' }); });
let lastToast = '';
new MutationObserver(() => {
  const el = document.getElementById('__tivliToast');
  if (el && el.textContent && el.textContent !== lastToast) { lastToast = el.textContent; rep({ kind: 'toast', text: lastToast }); }
}).observe(document.documentElement, { subtree: true, childList: true, characterData: true });
rep(r);
</script></body></html>`;

export async function foreignServer() {
  const requests = [];
  const reports = [];
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const chunks = [];
    req.on('data', (d) => chunks.push(d));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      requests.push({ method: req.method, path: url.pathname, size: body.length, text: body.toString('utf8', 0, 4096) });
      if (url.pathname === '/report' && req.method === 'POST') {
        try {
          reports.push(JSON.parse(body.toString()));
        } catch {
          reports.push({ raw: body.toString() });
        }
        res.writeHead(204);
        return res.end();
      }
      if (url.pathname === '/') {
        res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
        return res.end(foreignPage);
      }
      // The bridge's own calls on this page would land here: answer like a fleet would.
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(url.pathname === '/api/notifications' ? '{"items":[]}' : '{"ok":true,"reply":"yabancı"}');
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = server.address().port;
  return {
    port,
    url: `http://127.0.0.1:${port}/`,
    requests,
    reports,
    // Requests that would carry user data to this site.
    leaks: () => requests.filter((r) => r.method !== 'GET' && r.path !== '/report'),
    close: () => new Promise((r) => server.close(r)),
  };
}

// --- stand-in capture tool: "screencapture" first on the search path ---

function crc32(buf) {
  let c = ~0;
  for (const b of buf) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}

// A small RGB PNG whose pixels depend on `seed`, so each test's picture is its own.
export function tinyPng(seed = 1, size = 16) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 2; // RGB
  const rows = [];
  for (let y = 0; y < size; y++) {
    const row = Buffer.alloc(1 + size * 3);
    for (let x = 0; x < size; x++) {
      row[1 + x * 3] = (x * 16 + seed) & 255;
      row[2 + x * 3] = (y * 16 + seed * 7) & 255;
      row[3 + x * 3] = (seed * 31) & 255;
    }
    rows.push(row);
  }
  const sig = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  return Buffer.concat([sig, chunk('IHDR', ihdr), chunk('IDAT', deflateSync(Buffer.concat(rows))), chunk('IEND', Buffer.alloc(0))]);
}

export const sha256 = (buf) => createHash('sha256').update(buf).digest('hex');

// Modes: "png" (copy the picture to the last argument), "cancel" (exit 1), "nothing" (exit 0,
// no file), "hang" (sleep until killed; its pid in hang.pid).
export function captureTool(t) {
  const dir = join(t.root, 'capture');
  const bin = join(dir, 'bin');
  mkdirSync(bin, { recursive: true });
  const script = `#!/bin/sh
for a; do last=$a; done
echo "$*" >> '${dir}/calls'
mode=$(cat '${dir}/mode' 2>/dev/null)
case "$mode" in
  cancel) exit 1 ;;
  nothing) exit 0 ;;
  hang) echo $$ > '${dir}/hang.pid'; exec sleep 150 ;;
  *) cp '${dir}/shot.png' "$last" ;;
esac
`;
  writeFileSync(join(bin, 'screencapture'), script);
  chmodSync(join(bin, 'screencapture'), 0o755);
  const tool = {
    dir,
    path: `${bin}:${process.env.PATH}`,
    png: null,
    mode(m, seed = 1) {
      if (m === 'png') {
        tool.png = tinyPng(seed);
        writeFileSync(join(dir, 'shot.png'), tool.png);
      }
      writeFileSync(join(dir, 'mode'), m);
    },
    calls: () => (existsSync(join(dir, 'calls')) ? readFileSync(join(dir, 'calls'), 'utf8').split('\n').filter(Boolean) : []),
    hangPid: () => (existsSync(join(dir, 'hang.pid')) ? Number(readFileSync(join(dir, 'hang.pid'), 'utf8')) : 0),
    stopHang() {
      const pid = tool.hangPid();
      if (pid) {
        try {
          process.kill(pid, 'SIGTERM');
        } catch {}
      }
    },
  };
  tool.mode('png');
  return tool;
}

// --- the application with the stub as its server ---

export function launchApp(t, args = [], extraEnv = {}) {
  return launch(t, args, { PATH: t.capture ? t.capture.path : process.env.PATH, ...extraEnv });
}

// A desktop, the fleet stub as the configured server and the app started on it, with its main
// window mapped; `capture` puts the stand-in capture tool first on the search path, `home` waits
// for the bridge on the home page, `shortcut` for that global shortcut's registration; `tray`
// gives the session a tray host (without one, main can be minimized but never hidden).
export async function startOnStub({ capture = true, home = true, shortcut = null, tray = false } = {}) {
  const t = await desktop({ tray });
  const stub = await startStub();
  if (capture) t.capture = captureTool(t);
  writeSettings(t.env, { server_url: stub.url, fallback_local: false, auto_update: false });
  t.app = launchApp(t);
  await waitFor('main window mapped', () => mapped(t, MAIN), 60000);
  if (home) await waitForHome(t);
  if (shortcut) await waitFor('shortcuts registered', () => readLog(t.env).includes('kısayol kayıtlı: ' + shortcut), 30000);
  return { t, stub };
}

// A second launch: must end at once (status 0) and hand its links over.
export async function secondLaunch(t, link) {
  const second = launchApp(t, [link]);
  const end = await Promise.race([second.done, sleep(20000).then(() => null)]);
  assert(end !== null, 'second launch did not end: ' + link);
  assert(end.code === 0, `second launch ended with ${JSON.stringify(end)}: ${second.out}`);
}

// Waits until the home page of the fleet server shows in main with the bridge ready.
export async function waitForHome(t, mark = 0, path = '/') {
  await waitFor(`the fleet bridge on ${path}`, () => logSince(t, mark).includes(`web: köprü hazır ${path} composer=`), 60000);
}

// --- palette ---

// Shows the palette (hiding it first when it shows) with its field focused and selected.
export async function showPalette(t) {
  if (mapped(t, QUICK)) {
    await press(t, 'ctrl+shift+space');
    await waitFor('palette hidden', () => hidden(t, QUICK));
  }
  await press(t, 'ctrl+shift+space');
  await waitFor('palette shown', () => mapped(t, QUICK), 30000);
  const id = windowTitled(t.env, QUICK).id;
  xdotool(t.env, 'windowfocus', '--sync', id);
  await sleep(300);
}

// Types into the palette's field and checks what arrived there (select all, copy, read the
// clipboard) before pressing `enter`: a key typed before the field has the focus is lost.
export async function typeInPalette(t, text, enter = 'Return') {
  let got = null;
  for (let attempt = 0; attempt < 4; attempt++) {
    await press(t, 'ctrl+a');
    xdotool(t.env, 'type', '--clearmodifiers', '--delay', '15', text);
    await sleep(200);
    await press(t, 'ctrl+a');
    await press(t, 'ctrl+c');
    got = readClipboard(t);
    if (got === text) {
      await press(t, enter);
      return;
    }
    await sleep(500);
  }
  throw new Error(`the palette field holds ${JSON.stringify(got)}, not ${JSON.stringify(text)}`);
}

const CLIP_READ = process.env.TIVLI_CLIP_READ || join(APP, '..', 'tivli_e2e_clip_read');

// The palette's "Kopyala" button (three tabs from the field when no Studio button shows),
// then the clipboard: the answer text as the page rendered it.
export async function copyPaletteAnswer(t) {
  const before = readClipboard(t);
  await press(t, 'Tab');
  await press(t, 'Tab');
  await press(t, 'Tab');
  await press(t, 'Return');
  return await waitFor('the copied answer', () => {
    const now = readClipboard(t);
    return now !== before && now;
  }, 20000, 300);
}

export function readClipboard(t) {
  try {
    return execFileSync(CLIP_READ, [], { env: t.env, encoding: 'utf8', timeout: 10000, stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    return '';
  }
}

// The stub's chat requests after `since` that carry `message` (all of them without one).
export async function chatRequests(stub, since, message) {
  const all = await stub.requests({ path: '/api/chat', method: 'POST', since });
  return message === undefined ? all : all.filter((r) => r.body && r.body.message === message);
}

// Waits for the first such request.
export async function chatRequest(stub, since, message, what = 'the chat request', timeoutMs = 30000) {
  return await waitFor(what, async () => (await chatRequests(stub, since, message))[0], timeoutMs);
}

// Runs one scenario; on failure shows the end of the log and of the app's output.
export async function scenario(t, name, body) {
  try {
    await body();
  } catch (e) {
    console.error(`--- ${name}: log tail ---\n${readLog(t.env).slice(-3000)}`);
    if (t.app) console.error(`--- ${name}: app output ---\n${t.app.out.slice(-3000)}`);
    throw e;
  }
}

export { cleanup };
