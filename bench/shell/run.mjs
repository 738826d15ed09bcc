#!/usr/bin/env node
// Shell benchmarks, each beside a bare GTK + WebKitGTK window built in the same run (the floor)
// and, for memory and CPU, Chromium in app mode on the same page:
//   start-up to the splash page's load-finished; invoke round trip (median, p99 of 1000, timed
//   natively); summed PSS/RSS of the process tree after a page load; CPU seconds in the 10 s after
//   the load and idle CPU over the 30 s after that.
// Usage: node bench/shell/run.mjs BUILD_DIR   (Xvfb, a private session bus and the fleet stub are
// started here; one of the fleet ports 48160 and 8787 on 127.0.0.1 must be free)
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync, mkdtempSync } from 'node:fs';
import { createServer, request } from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const build = resolve(process.argv[2] || 'build-shell');
const source = resolve(new URL('../..', import.meta.url).pathname);
const { uiDist } = await import(join(source, 'bench/shell/setup.mjs'));
const UI_DIST = uiDist(build, source);
process.env.TIVLI_APP = join(build, 'tivli-desktop');
const H = await import(join(source, 'tests/e2e/lib/harness.mjs'));
const { sleep, waitFor, startDetached, cleanup, tempEnv, startX, startBus, writeSettings } = H;

const BARE = join(build, 'bare_webkit');
const APP = join(build, 'tivli-desktop');
const STUB = join(source, 'tools/fleet-stub/server.mjs');
const HZ = 100;
const RUNS = Number(process.env.BENCH_RUNS || 5);
const IDLE_S = 30;

const monoUs = () => Number(process.hrtime.bigint() / 1000n);

function procTable() {
  const table = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      table.set(Number(d), { ppid: Number(rest[1]), cpu: (Number(rest[11]) + Number(rest[12])) / HZ });
    } catch {}
  }
  return table;
}

function tree(root) {
  const table = procTable();
  const out = [root];
  for (let i = 0; i < out.length; i++) for (const [pid, p] of table) if (p.ppid === out[i]) out.push(pid);
  return { pids: out, table };
}

function memory(root) {
  let pss = 0;
  let rss = 0;
  for (const pid of tree(root).pids) {
    try {
      const t = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      pss += Number(t.match(/^Pss:\s+(\d+)/m)[1]);
      rss += Number(t.match(/^Rss:\s+(\d+)/m)[1]);
    } catch {}
  }
  return { pssMB: pss / 1024, rssMB: rss / 1024 };
}

function cpuSeconds(root) {
  const { pids, table } = tree(root);
  return pids.reduce((s, pid) => s + (table.get(pid)?.cpu || 0), 0);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function stop(entry) {
  const pids = tree(entry.child.pid).pids;
  for (const pid of pids.reverse()) try { process.kill(pid, 'SIGTERM'); } catch {}
  await Promise.race([entry.done, sleep(3000)]);
  for (const pid of pids) try { process.kill(pid, 'SIGKILL'); } catch {}
  await sleep(300);
}

function loadTimes(entry, re) {
  return [...entry.out.matchAll(/load-finished (?:(?:main|quick|settings) )?(\S+) (\d+)$/gm)].filter((m) => re.test(m[1])).map((m) => Number(m[2]));
}

const rtPage = `<!doctype html><meta charset="utf-8"><title>rt</title><script>
(async () => {
  const N = 1000;
  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.bench;
  if (window.__SHELL__) { for (let i = 0; i <= N; i++) await __SHELL__.core.invoke('app_version'); }
  else if (h) { await h.postMessage(N); for (let i = 0; i < N; i++) await h.postMessage('app_version'); }
})();
</script>`;

async function main() {
  const t = tempEnv();
  t.env.DISPLAY = await startX();
  t.env.DBUS_SESSION_BUS_ADDRESS = await startBus(t.env);
  // One fleet origin (48160 or 8787, whichever is free): the stub's pages, plus the round-trip page.
  const port = await H.fleetPort(300000);
  const stub = startDetached('node', [STUB, '--port', '0', '--no-login'], t.env, 'fleet-stub');
  await waitFor('fleet stub', () => /listening on http:\/\/127\.0\.0\.1:(\d+)/.test(stub.out), 10000);
  const stubPort = Number(stub.out.match(/listening on http:\/\/127\.0\.0\.1:(\d+)/)[1]);
  const rt = createServer((req, res) => {
    if (req.url === '/rt') {
      res.writeHead(200, { 'content-type': 'text/html' });
      return res.end(rtPage);
    }
    const up = request({ host: '127.0.0.1', port: stubPort, path: req.url, method: req.method, headers: req.headers }, (r) => {
      res.writeHead(r.statusCode, r.headers);
      r.pipe(res);
    });
    up.on('error', () => res.destroy());
    req.pipe(up);
  });
  await new Promise((r, j) => { rt.once('error', j); rt.listen(port, '127.0.0.1', r); });
  const origin = `http://127.0.0.1:${port}/`;
  const results = {};
  const appEnv = { ...t.env, TIVLI_TRACE_LOAD: '1' };
  const bareEnv = { ...t.env };

  const only = process.env.BENCH_ONLY || 'all';
  // 1. Start-up to the splash page's load-finished.
  const startup = { bare: [], app: [] };
  for (let i = 0; i < (only === 'all' || only === 'startup' ? RUNS : 0); i++) {
    let t0 = monoUs();
    let e = startDetached(BARE, ['tivli-app://localhost/index.html', '--serve', 'tivli-app', UI_DIST], bareEnv, 'bare');
    await waitFor('bare load', () => loadTimes(e, /index\.html/).length, 20000, 5);
    startup.bare.push((loadTimes(e, /index\.html/)[0] - t0) / 1000);
    await stop(e);
    writeSettings(t.env, { server_url: 'http://127.0.0.1:9/', fallback_local: false, auto_update: false });
    t0 = monoUs();
    e = startDetached(APP, [], appEnv, 'app');
    await waitFor('app load', () => loadTimes(e, /index\.html/).length, 20000, 5).catch((err) => { console.error(e.out); throw err; });
    startup.app.push((loadTimes(e, /index\.html/)[0] - t0) / 1000);
    await stop(e);
  }
  results.startup_ms = { bare: median(startup.bare) || NaN, app: median(startup.app) || NaN };

  // 2. Invoke round trip, 1000 sequential calls timed natively.
  const rtRun = async (cmd, args, env) => {
    const e = startDetached(cmd, args, env, 'rt');
    await waitFor('round trip', () => /round-trip n=\d+ median-us=(\d+) p99-us=(\d+)/.test(e.out), 60000);
    const m = e.out.match(/round-trip n=\d+ median-us=(\d+) p99-us=(\d+)/);
    await stop(e);
    return { median_ms: Number(m[1]) / 1000, p99_ms: Number(m[2]) / 1000 };
  };
  results.round_trip = { bare: { median_ms: NaN, p99_ms: NaN }, app: { median_ms: NaN, p99_ms: NaN } };
  writeSettings(t.env, { server_url: origin + 'rt', fallback_local: false, auto_update: false });
  // Interleaved runs, medians of each side: the machine's load changes between runs.
  const rts = { bare: [], app: [] };
  for (let i = 0; i < (only === 'all' || only === 'rt' ? Math.max(1, Math.min(RUNS, 3)) : 0); i++) {
    rts.bare.push(await rtRun(BARE, [origin + 'rt'], bareEnv));
    rts.app.push(await rtRun(APP, [], { ...appEnv, TIVLI_BENCH_RT: '1000' }));
  }
  for (const k of ['bare', 'app'])
    if (rts[k].length)
      results.round_trip[k] = { median_ms: median(rts[k].map((x) => x.median_ms)), p99_ms: median(rts[k].map((x) => x.p99_ms)) };

  // 3 and 4. Memory after the fleet page loaded; CPU in the 10 s after the load, then idle.
  const steady = async (name, cmd, args, env, loaded) => {
    const e = startDetached(cmd, args, env, name);
    await waitFor(name + ' page load', () => loaded(e), 30000, 20);
    const c0 = cpuSeconds(e.child.pid);
    await sleep(10000);
    const c1 = cpuSeconds(e.child.pid);
    const mem = memory(e.child.pid);
    // PSS splits shared pages among every process that maps them, other WebKit users included.
    const mine = new Set(tree(e.child.pid).pids);
    mem.other_webkit_processes = [...procTable().keys()].filter((pid) => {
      if (mine.has(pid)) return false;
      try { return /WebKit|tivli-desktop|bare_webkit/.test(readFileSync(`/proc/${pid}/comm`, 'utf8')); } catch { return false; }
    }).length;
    // Idle over 30 s: one 10 s window mostly measures when WebKit's own after-load timers fire.
    await sleep(IDLE_S * 1000);
    const c2 = cpuSeconds(e.child.pid);
    await stop(e);
    return { ...mem, cpu_after_load_s: c1 - c0, idle_cpu_pct: ((c2 - c1) / IDLE_S) * 100 };
  };
  const fleet = new RegExp('^' + origin.replace(/[.\/]/g, (c) => '\\' + c) + '$');
  results.steady = {};
  if (only === 'all' || only === 'steady') {
  results.steady.bare = await steady('bare', BARE, [origin], bareEnv, (e) => loadTimes(e, fleet).length);
  writeSettings(t.env, { server_url: origin, fallback_local: false, auto_update: false });
  results.steady.app = await steady('app', APP, [], appEnv, (e) => loadTimes(e, fleet).length);
  const chromeDir = mkdtempSync(join(tmpdir(), 'bench-chromium-'));
  results.steady.chromium = await steady('chromium', 'chromium', ['--no-sandbox', '--disable-gpu', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync', `--user-data-dir=${chromeDir}`,
    '--app=' + origin], t.env, (e) => { e.t0 ??= Date.now(); return Date.now() - e.t0 > 3000; });
  }

  rt.close();
  await cleanup();
  const r = results;
  const ratio = (a, b) => (a / b).toFixed(2);
  console.log(JSON.stringify(r, null, 2));
  console.log(`start-up      app ${r.startup_ms.app.toFixed(0)} ms, floor ${r.startup_ms.bare.toFixed(0)} ms: ${ratio(r.startup_ms.app, r.startup_ms.bare)}x (goal <= 1.2x)`);
  console.log(`round trip    app ${r.round_trip.app.median_ms} ms (p99 ${r.round_trip.app.p99_ms}), floor ${r.round_trip.bare.median_ms} ms (p99 ${r.round_trip.bare.p99_ms}): ${ratio(r.round_trip.app.median_ms, r.round_trip.bare.median_ms)}x (goal <= 1.2x)`);
  for (const k of ['app', 'bare', 'chromium']) {
    const s = r.steady[k];
    if (!s) continue;
    console.log(`${k.padEnd(9)} PSS ${s.pssMB.toFixed(0)} MB, RSS ${s.rssMB.toFixed(0)} MB, CPU after load ${s.cpu_after_load_s.toFixed(2)} s, idle ${s.idle_cpu_pct.toFixed(2)} %`);
  }
  if (r.steady.app?.other_webkit_processes)
    console.log(`note: ${r.steady.app.other_webkit_processes} WebKit processes outside the measured tree shared pages with it (lower PSS)`);
  if (r.steady.app) console.log(`PSS app/chromium ${ratio(r.steady.app.pssMB, r.steady.chromium.pssMB)} (goal <= 0.5)`);
  process.exit(0);
}

main().catch(async (e) => {
  console.error(e);
  await cleanup();
  process.exit(1);
});
