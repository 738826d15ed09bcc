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
// BENCH_FLOOR_PAGE=bridge: the bare page runs the fleet bridge's own script (no native side to
// answer it) instead of the plain request. BENCH_APP_FAST=0: the app's page polls at its real pace.
// BENCH_PALETTE_ONCE=1: the palette shown and put away once before the first sample.
// BENCH_APP_LOG=FILE: the app's output (with JSC_logGC=true in BENCH_APP_ENV, the engine's collections).
// BENCH_FOCUS_MAIN=1: main given the keyboard focus before the first sample.
// BENCH_MAPS_DUMP=DIR: the page processes' smaps at each sample, for a region-by-region look.
// Each sample also prints the page processes' resident memory by kind of mapping, to show what grows.
import { createServer } from 'node:http';
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const source = resolve(here, '..');
process.env.TIVLI_SOURCE_DIR ||= source;
process.env.TIVLI_APP ||= resolve(here, '../build/tivli-desktop');
const build = dirname(resolve(process.env.TIVLI_APP));
const H = await import('../tests/e2e/quick/lib.mjs');
const P = await import('./shell/proc.mjs');
const { appEnv } = await import('./shell/setup.mjs');
const { createStub } = await import('../tools/fleet-stub/lib/stub.mjs');

// Resident kB of a process by kind of mapping: the heap, anonymous regions by reserved size, shared
// memory, files; the page processes' growth shows in which.
function byMapping(pid) {
  const kinds = {};
  let kind = null;
  try {
    for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
      const head = line.match(/^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ \S+\s*(.*)$/);
      if (head) {
        const mb = (parseInt(head[2], 16) - parseInt(head[1], 16)) / 1048576;
        const name = head[3];
        kind = name === '' ? `anon ${mb >= 64 ? '>=64M' : mb >= 1 ? '1-64M' : '<1M'}`
          : name.startsWith('/memfd:') || name.startsWith('/dev/shm') ? 'shm'
          : name.startsWith('[') ? name : name.endsWith('.so') || /\.so[.\d]*$/.test(name) ? 'libs' : 'files';
        continue;
      }
      const rss = line.match(/^Rss:\s+(\d+) kB/);
      if (rss && kind) kinds[kind] = (kinds[kind] || 0) + Number(rss[1]);
    }
  } catch {}
  return kinds;
}

function pageProcesses(root) {
  const { pids, table } = P.tree(root);
  return pids.filter((pid) => /WebKitWebProces/.test(table.get(pid)?.name || ''));
}

// The page processes of a tree together, by kind of mapping.
function pageMappings(root) {
  const total = {};
  for (const pid of pageProcesses(root))
    for (const [kind, kb] of Object.entries(byMapping(pid))) total[kind] = (total[kind] || 0) + kb;
  return total;
}

function mappingDelta(a, b) {
  return Object.keys({ ...a, ...b }).map((k) => [k, ((b[k] || 0) - (a[k] || 0)) / 1024])
    .filter(([, d]) => Math.abs(d) >= 0.05).map(([k, d]) => `${k} ${d >= 0 ? '+' : ''}${d.toFixed(1)}`).join(', ');
}

const minutes = (process.argv[2] || '3,10,17').split(',').map(Number).filter((m) => m > 0);

// A stub on a port of its own whose home page polls every 500 ms instead of every 10 s.
// The bridge's poll, as plain page script, for the bare window.
const PAGE_POLL = `setInterval(function () {
  var a = new AbortController();
  var t = setTimeout(function () { a.abort(); }, 9000);
  fetch('/api/notifications', { credentials: 'include', cache: 'no-store', signal: a.signal })
    .then(function (r) { return r.json(); }).catch(function () {}).then(function () { clearTimeout(t); });
}, 10000);`;

const FLOOR_PAGE = process.env.BENCH_FLOOR_PAGE === 'bridge'
  ? readFileSync(join(source, 'ui/bridge/fleet-bridge.js'), 'utf8') : PAGE_POLL;

async function fastPollStub({ pagePolls = false, fast = true } = {}) {
  const stub = createStub({ loginRequired: false });
  let polls = 0;
  const server = createServer((req, res) => {
    if (req.url.startsWith('/api/notifications')) polls++;
    if (req.method === 'GET' && req.url === '/') {
      const html = readFileSync(join(source, 'tools/fleet-stub/public/home.html'), 'utf8').replace('<head>', `<head><script>
${fast ? '(function () { var si = window.setInterval; window.setInterval = function (f, ms) { return si.call(window, f, ms === 10000 ? 500 : ms); }; })();' : ''}
${pagePolls ? FLOOR_PAGE : ''}
</script>`);
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      return res.end(html);
    }
    stub.handler(req, res);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}/`, polls: () => polls, close: () => new Promise((r) => server.close(r)) };
}

const appStub = await fastPollStub({ fast: process.env.BENCH_APP_FAST !== '0' });
const floorStub = await fastPollStub({ pagePolls: true });
try {
  const t = await H.desktop();
  H.writeSettings(t.env, { server_url: appStub.url, fallback_local: false, auto_update: false });
  const app = H.launchApp(t, [], appEnv());
  const f = H.tempEnv();
  f.env.DISPLAY = await H.startX();
  const floor = H.startDetached(join(build, 'bare_webkit'), [floorStub.url, '--cpu'],
    { ...f.env, WEBKIT_DISABLE_DMABUF_RENDERER: '1' }, 'bare');
  await H.waitFor('main window', () => H.mapped(t, H.MAIN), 60000);
  await H.waitForHome(t);
  if (process.env.BENCH_FOCUS_MAIN === '1') H.xdotool(t.env, 'windowfocus', '--sync', H.windowTitled(t.env, H.MAIN).id);
  if (process.env.BENCH_PALETTE_ONCE === '1') {
    // The palette shown once and put away again, as after a first question.
    await H.waitFor('palette prepared', () => H.readLog(t.env).includes('palet: hazır'), 30000);
    await H.waitFor('shortcuts', () => H.readLog(t.env).includes('kısayol kayıtlı'), 30000);
    await H.showPalette(t);
    await H.press(t, 'Escape');
    await H.waitFor('palette hidden', () => H.hidden(t, H.QUICK), 10000);
  }
  const started = Date.now();
  const rows = [];
  for (const m of minutes) {
    const wait = started + m * 60000 - Date.now();
    if (wait > 0) await H.sleep(wait);
    const am = P.memoryLocal(app.child.pid);
    const a = am.localPssMB;
    const fm = P.memoryLocal(floor.child.pid);
    const b = fm.localPssMB;
    if (process.env.BENCH_MAPS_DUMP) {
      for (const [who, root] of [['app', app.child.pid], ['floor', floor.child.pid]])
        for (const pid of pageProcesses(root))
          writeFileSync(join(process.env.BENCH_MAPS_DUMP, `${who}-${pid}-${m}min.smaps`), readFileSync(`/proc/${pid}/smaps`));
    }
    rows.push({ m, app: a, floor: b, appMaps: pageMappings(app.child.pid), floorMaps: pageMappings(floor.child.pid) });
    const names = (x) => Object.entries(x.byName || {}).map(([k, v]) => `${k} ${v.toFixed(1)}`).join(', ');
    console.log(`  ${m} min: app ${a.toFixed(1)} MB (${appStub.polls()} polls; ${names(am)}), ` +
      `floor ${b.toFixed(1)} MB (${floorStub.polls()} polls; ${names(fm)})`);
  }
  const first = rows[0], last = rows.at(-1);
  console.log(`page process growth by mapping, MB: app ${mappingDelta(first.appMaps, last.appMaps)}; ` +
    `floor ${mappingDelta(first.floorMaps, last.floorMaps)}`);
  console.log(`growth from ${first.m} to ${last.m} min of fast polling: app ${(last.app - first.app).toFixed(1)} MB, ` +
    `floor ${(last.floor - first.floor).toFixed(1)} MB`);
  if (process.env.BENCH_APP_LOG) writeFileSync(process.env.BENCH_APP_LOG, app.out || '');
} finally {
  await H.cleanup();
  await appStub.close();
  await floorStub.close();
}
