#!/usr/bin/env node
// What the notification poll alone does to memory, with no question asked: the app and the
// engine's floor (a bare WebKitGTK window, CPU rendering) side by side on the same home page, each
// with its own stub, polling 20 times faster than the fleet bridge does (an hour of polling in
// three minutes, as quick_relay.mjs's plateau run). The bare window has no fleet bridge: its page
// gets a script making the same request the same way (no-store, an abort timer, the JSON read).
// Summed PSS within each process tree at each sample time; the growth from the first sample to
// the last shows how much of a long day's growth the engine makes under that polling on its own.
//   TIVLI_APP=build/tivli-desktop node bench/poll_growth.mjs [minutes=3,10,17]
// BENCH_APP_ENV: extra KEY=VALUE pairs for the app, comma separated (TIVLI_LEAN_OFF=pressure, say).
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const source = resolve(here, '..');
process.env.TIVLI_SOURCE_DIR ||= source;
process.env.TIVLI_APP ||= resolve(here, '../build/tivli-desktop');
const build = dirname(resolve(process.env.TIVLI_APP));
const H = await import('../tests/e2e/quick/lib.mjs');
const P = await import('./shell/proc.mjs');
const { createStub } = await import('../tools/fleet-stub/lib/stub.mjs');

const minutes = (process.argv[2] || '3,10,17').split(',').map(Number).filter((m) => m > 0);

// A stub on a port of its own whose home page polls every 500 ms instead of every 10 s.
// The bridge's poll, as plain page script, for the bare window.
const PAGE_POLL = `setInterval(function () {
  var a = new AbortController();
  var t = setTimeout(function () { a.abort(); }, 9000);
  fetch('/api/notifications', { credentials: 'include', cache: 'no-store', signal: a.signal })
    .then(function (r) { return r.json(); }).catch(function () {}).then(function () { clearTimeout(t); });
}, 10000);`;

async function fastPollStub({ pagePolls = false } = {}) {
  const stub = createStub({ loginRequired: false });
  let polls = 0;
  const server = createServer((req, res) => {
    if (req.url.startsWith('/api/notifications')) polls++;
    if (req.method === 'GET' && req.url === '/') {
      const html = readFileSync(join(source, 'tools/fleet-stub/public/home.html'), 'utf8').replace('<head>', `<head><script>
(function () { var si = window.setInterval; window.setInterval = function (f, ms) { return si.call(window, f, ms === 10000 ? 500 : ms); }; })();
${pagePolls ? PAGE_POLL : ''}
</script>`);
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      return res.end(html);
    }
    stub.handler(req, res);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}/`, polls: () => polls, close: () => new Promise((r) => server.close(r)) };
}

const appStub = await fastPollStub();
const floorStub = await fastPollStub({ pagePolls: true });
try {
  const t = await H.desktop();
  H.writeSettings(t.env, { server_url: appStub.url, fallback_local: false, auto_update: false });
  const appEnv = Object.fromEntries((process.env.BENCH_APP_ENV || '').split(',').filter(Boolean).map((kv) => kv.split('=')));
  const app = H.launchApp(t, [], appEnv);
  const f = H.tempEnv();
  f.env.DISPLAY = await H.startX();
  const floor = H.startDetached(join(build, 'bare_webkit'), [floorStub.url, '--cpu'],
    { ...f.env, WEBKIT_DISABLE_DMABUF_RENDERER: '1' }, 'bare');
  await H.waitFor('main window', () => H.mapped(t, H.MAIN), 60000);
  await H.waitForHome(t);
  const started = Date.now();
  const rows = [];
  for (const m of minutes) {
    const wait = started + m * 60000 - Date.now();
    if (wait > 0) await H.sleep(wait);
    const am = P.memoryLocal(app.child.pid);
    const a = am.localPssMB;
    const fm = P.memoryLocal(floor.child.pid);
    const b = fm.localPssMB;
    rows.push({ m, app: a, floor: b });
    const names = (x) => Object.entries(x.byName || {}).map(([k, v]) => `${k} ${v.toFixed(1)}`).join(', ');
    console.log(`  ${m} min: app ${a.toFixed(1)} MB (${appStub.polls()} polls; ${names(am)}), ` +
      `floor ${b.toFixed(1)} MB (${floorStub.polls()} polls; ${names(fm)})`);
  }
  const first = rows[0], last = rows.at(-1);
  console.log(`growth from ${first.m} to ${last.m} min of fast polling: app ${(last.app - first.app).toFixed(1)} MB, ` +
    `floor ${(last.floor - first.floor).toFixed(1)} MB`);
} finally {
  await H.cleanup();
  await appStub.close();
  await floorStub.close();
}
