#!/usr/bin/env node
// Idle cost of the application in each resting state a user leaves it in, every state launched
// several times and the worst launch reported, beside Chromium in app mode on the same page in
// the same run. Also the summed PSS on the fleet home page against Chromium's.
//   node bench/shell/idle.mjs BUILD_DIR
// Environment: BENCH_IDLE_RUNS (launches per state, 3), BENCH_PEER_RUNS (Chromium launches per
// page, 2), BENCH_REST_S (rest before measuring, 12), BENCH_WINDOW_S (measured window, 30: /proc counts CPU in 10 ms ticks),
// BENCH_STATES (comma list of state names), BENCH_THREADS=1 (busiest threads of each launch),
// BENCH_APP_ENV (extra KEY=VALUE pairs, comma separated, for the application), BENCH_MEASURE_RUNS
// (launches per memory measure, 2; 0 skips them).
// Xvfb, a private session bus, a tray host and the fleet stub are started here; one of the fleet
// ports 48160 and 8787 must be free.
import { mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const build = resolve(process.argv[2] || 'build');
const source = resolve(new URL('../..', import.meta.url).pathname);
const { appEnv, uiDist, harness } = await import(join(source, 'bench/shell/setup.mjs'));
const { H, createStub, P } = await harness(build, source);

const RUNS = Number(process.env.BENCH_IDLE_RUNS || 3);
const PEER_RUNS = Number(process.env.BENCH_PEER_RUNS || 2);
const REST_S = Number(process.env.BENCH_REST_S || 12);
const WINDOW_S = Number(process.env.BENCH_WINDOW_S || 30);
const THREADS = process.env.BENCH_THREADS === '1';
const APP_ENV = appEnv();

// The fleet stub in this process, and the application's own pages over HTTP for Chromium.
async function servers() {
  const port = await H.fleetPort(300000);
  const stub = createStub({ loginRequired: false });
  const fleet = createServer((req, res) => stub.handler(req, res));
  await new Promise((r) => fleet.listen(port, '127.0.0.1', r));
  const dist = uiDist(build, source);
  const pages = createServer((req, res) => {
    const path = new URL(req.url, 'http://x').pathname.replace(/^\/+/, '') || 'index.html';
    if (path.includes('..')) return res.writeHead(404).end();
    try {
      const body = readFileSync(join(dist, path));
      const ext = path.split('.').pop();
      const type = { html: 'text/html', js: 'text/javascript', css: 'text/css', svg: 'image/svg+xml', png: 'image/png' }[ext];
      res.writeHead(200, type ? { 'content-type': type } : {}).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((r) => pages.listen(0, '127.0.0.1', r));
  return {
    fleetUrl: `http://127.0.0.1:${port}/`,
    pageUrl: (name) => `http://127.0.0.1:${pages.address().port}/${name}`,
    close: () => Promise.all([new Promise((r) => fleet.close(r)), new Promise((r) => pages.close(r))]),
  };
}

// Each state: how to bring the application there after start, and Chromium's page for it.
const STATES = [
  {
    name: 'home, chat box focused, no input',
    key: 'home',
    peer: 'fleet',
    async enter(t) {
      await H.waitForHome(t);
    },
  },
  {
    name: 'home after typing',
    key: 'typed',
    peer: 'fleet',
    async enter(t) {
      await H.waitForHome(t);
      H.xdotool(t.env, 'windowfocus', '--sync', H.windowTitled(t.env, H.MAIN).id);
      H.xdotool(t.env, 'type', '--delay', '20', 'merhaba');
    },
  },
  {
    name: 'main hidden to the tray',
    key: 'tray',
    peer: 'fleet',
    async enter(t) {
      await H.waitForHome(t);
      await H.waitFor('tray item', () => /item \S+ \S+/.test(t.watcher.out), 20000);
      H.closeWindow(t.env, H.windowTitled(t.env, H.MAIN).id);
      await H.waitFor('main hidden', () => H.hidden(t, H.MAIN), 20000);
    },
  },
  {
    name: 'palette showing an answer',
    key: 'palette',
    peer: 'fleet+quick.html',
    async enter(t) {
      await H.waitForHome(t);
      await H.waitFor('shortcuts', () => H.readLog(t.env).includes('kısayol kayıtlı: CmdOrCtrl+Shift+Space'), 30000);
      await H.showPalette(t);
      H.xdotool(t.env, 'type', '--delay', '10', 'durum nedir');
      H.xdotool(t.env, 'key', '--clearmodifiers', 'Return');
      await H.waitFor('the answer', () => /hızlı sor cevap: \{"id":\d+,/.test(H.readLog(t.env)), 30000);
    },
  },
  {
    name: 'settings window open',
    key: 'settings',
    peer: 'fleet+settings.html',
    async enter(t) {
      await H.waitForHome(t);
      await H.secondLaunch(t, 'tivli://settings');
      await H.waitFor('settings window shown', () => H.mapped(t, H.SETTINGS), 30000);
    },
  },
  {
    name: 'splash failure panel',
    key: 'splash',
    peer: 'index.html',
    unreachable: true,
    async enter(t) {
      await H.waitFor('main window', () => H.mapped(t, H.MAIN), 60000);
      // Nothing listens there: the splash's probe fails at once and its failure panel shows.
      await H.sleep(3000);
    },
  },
];

// CPU of the tree over the window after the rest, with the busiest threads.
async function measure(root) {
  await H.sleep(REST_S * 1000);
  const a = P.threadTimes(root);
  await H.sleep(WINDOW_S * 1000);
  const b = P.threadTimes(root);
  const { total, top } = P.threadDelta(a, b);
  return { pct: (total / WINDOW_S) * 100, top: top.slice(0, 6).map(([k, v]) => `${k} ${((v / WINDOW_S) * 100).toFixed(2)}%`) };
}

async function appLaunch(state, srv) {
  const t = await H.desktop({ tray: true });
  try {
    const url = state.unreachable ? 'http://127.0.0.1:9/' : srv.fleetUrl;
    H.writeSettings(t.env, { server_url: url, fallback_local: false, auto_update: false });
    if (process.env.BENCH_GTK_INI) {
      const { mkdirSync, writeFileSync } = await import('node:fs');
      mkdirSync(join(t.env.XDG_CONFIG_HOME, 'gtk-3.0'), { recursive: true });
      writeFileSync(join(t.env.XDG_CONFIG_HOME, 'gtk-3.0/settings.ini'), '[Settings]\n' + process.env.BENCH_GTK_INI.split(',').join('\n') + '\n');
    }
    t.app = H.launchApp(t, [], APP_ENV);
    await H.waitFor('main window mapped', () => H.mapped(t, H.MAIN), 60000);
    await state.enter(t);
    const m = await measure(t.app.child.pid);
    m.memory = memoryAlone(t.app.child.pid);
    m.palettePrepared = H.readLog(t.env).includes('palet: hazır');
    if (t.app.exited) throw new Error('the application ended: ' + t.app.out.slice(-2000));
    // With TIVLI_TRACE_IDLE=1 in BENCH_APP_ENV: the app's display-refresh watch, sample by sample.
    if (APP_ENV.TIVLI_TRACE_IDLE) m.top.push('\n    ' + (t.app.out.match(/display refresh .*/g) || []).join('\n    '));
    return m;
  } finally {
    await H.cleanup();
  }
}

// PSS splits a shared page among the processes that map it: another WebKit program running on the
// machine would lower the app's figure. Such a run is marked.
let shared = 0;
function memoryAlone(root) {
  const ours = new Set(P.tree(root).pids);
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d) || ours.has(Number(d))) continue;
    try {
      if (readFileSync(`/proc/${d}/maps`, 'utf8').includes('libwebkit2gtk')) shared++;
    } catch {}
  }
  return { ...P.memory(root), ...P.memoryLocal(root) };
}

// Summed PSS on the fleet home page, 12 s after it is shown, with the app's environment plus `env`.
async function memoryLaunch(env, srv) {
  const t = await H.desktop({ tray: true });
  try {
    H.writeSettings(t.env, { server_url: srv.fleetUrl, fallback_local: false, auto_update: false });
    t.app = H.launchApp(t, [], { ...APP_ENV, ...env });
    await H.waitFor('main window mapped', () => H.mapped(t, H.MAIN), 60000);
    await H.waitForHome(t);
    await H.sleep(REST_S * 1000);
    return memoryAlone(t.app.child.pid);
  } finally {
    await H.cleanup();
  }
}

// The engine's own floor: a bare GTK window with one web view, CPU rendering as the app, on the
// same fleet home page (or an empty page), measured after the same rest. `extra`: "--bridge",
// the page talking to native code once, as every page of the app does.
async function floorLaunch(url, extra = []) {
  const t = H.tempEnv();
  t.env.DISPLAY = await H.startX();
  try {
    const e = H.startDetached(join(build, 'bare_webkit'), [url, '--cpu', ...extra], { ...t.env, WEBKIT_DISABLE_DMABUF_RENDERER: '1' }, 'bare');
    // Sampled when the states are: after the rest and the idle window.
    await H.sleep((3 + REST_S + WINDOW_S) * 1000);
    return memoryAlone(e.child.pid);
  } finally {
    await H.cleanup();
  }
}

// What each memory measure saves: the app with that one measure undone.
const MEASURES = [
  ['every measure on', {}],
  ['memory pressure settings off', { TIVLI_LEAN_OFF: 'pressure' }],
  ['cache model "web browser" instead of "document browser"', { TIVLI_LEAN_OFF: 'cache' }],
  ['unused WebKit features (WebGL, media capture, WebRTC) on', { TIVLI_LEAN_OFF: 'features' }],
  ['spelling dictionaries loaded at start, not at the first key', { TIVLI_LEAN_OFF: 'spelling' }],
  ['script engine\'s smallest heap before a full collection 32 MB (its default), not 8 MB', { TIVLI_LEAN_OFF: 'heap' }],
  ['JavaScript engine: JIT off (JSC_useJIT=false; not used: slower pages)', { JSC_useJIT: 'false' }],
  ['palette made on first use, not prepared hidden after the main page settles', { TIVLI_PALETTE: 'on-demand' }],
  ['palette prepared in a page process of its own, not the main window\'s', { TIVLI_OWN_PROCESS: 'quick' }],
];

async function peerLaunch(page, srv) {
  const t = H.tempEnv();
  t.env.DISPLAY = await H.startX();
  try {
    const dir = mkdtempSync(join(tmpdir(), 'bench-chromium-'));
    // "fleet+settings.html": the same state in Chromium, the fleet page's window with the other
    // one beside it (a second launch with the same profile opens it in the running browser).
    const urls = page.split('+').map((p) => (p === 'fleet' ? srv.fleetUrl : srv.pageUrl(p)));
    const args = (url) => ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', `--user-data-dir=${dir}`, '--app=' + url];
    const e = H.startDetached('chromium', args(urls[0]), t.env, 'chromium');
    await H.sleep(3000);
    for (const url of urls.slice(1)) {
      H.startDetached('chromium', args(url), t.env, 'chromium-window');
      await H.sleep(3000);
    }
    const m = await measure(e.child.pid);
    if (page === 'fleet') m.memory = memoryAlone(e.child.pid);
    return m;
  } finally {
    await H.cleanup();
  }
}

const med = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function main() {
  const srv = await servers();
  const wanted = (process.env.BENCH_STATES || '').split(',').filter(Boolean);
  const states = STATES.filter((s) => !wanted.length || wanted.includes(s.key));
  const out = { runs: RUNS, peer_runs: PEER_RUNS, rest_s: REST_S, window_s: WINDOW_S, states: {}, peers: {}, memory: {} };
  const peers = {};
  // Interleaved: the machine's load changes over the run, both sides see the same spells.
  for (let i = 0; i < RUNS; i++) {
    for (const s of states) {
      const m = await appLaunch(s, srv);
      (out.states[s.key] ??= { name: s.name, peer: s.peer, launches: [], memory: [] }).launches.push(m.pct);
      out.states[s.key].memory.push(m.memory);
      out.states[s.key].palette_prepared = m.palettePrepared;
      if (s.key === 'home' || s.key === 'typed') (out.memory[s.key === 'typed' ? 'typed' : 'app'] ??= []).push(m.memory);
      console.error(`app ${s.key.padEnd(8)} launch ${i + 1}: ${m.pct.toFixed(2)} %` + (THREADS ? `  [${m.top.join(', ')}]` : ''));
    }
    if (i >= PEER_RUNS) continue;
    for (const page of [...new Set(states.map((s) => s.peer))]) {
      const m = await peerLaunch(page, srv);
      (peers[page] ??= []).push(m.pct);
      if (m.memory) (out.memory.chromium ??= []).push(m.memory);
      console.error(`chromium ${page.padEnd(13)} launch ${i + 1}: ${m.pct.toFixed(2)} %` + (THREADS ? `  [${m.top.join(', ')}]` : ''));
    }
  }
  const MEASURE_RUNS = Number(process.env.BENCH_MEASURE_RUNS ?? 2);
  out.measures = [];
  const floors = [];
  const blankFloors = [];
  const bridgeFloors = [];
  for (let i = 0; i < MEASURE_RUNS; i++) {
    floors.push(await floorLaunch(srv.fleetUrl));
    blankFloors.push(await floorLaunch('about:blank'));
    bridgeFloors.push(await floorLaunch(srv.fleetUrl, ['--bridge']));
    for (const [name, env] of MEASURES) {
      const m = await memoryLaunch(env, srv);
      let row = out.measures.find((r) => r.name === name);
      if (!row) out.measures.push((row = { name, env, runs: [] }));
      row.runs.push(m);
      console.error(`memory ${name}: ${m.localPssMB.toFixed(0)} MB (system PSS ${m.pssMB.toFixed(0)})`);
    }
  }
  for (const r of out.measures) r.pssMB = med(r.runs.map((m) => m.localPssMB));
  if (floors.length) out.memory.floor = floors;
  if (blankFloors.length) out.memory.floor_blank = blankFloors;
  if (bridgeFloors.length) out.memory.floor_bridge = bridgeFloors;
  for (const [k, s] of Object.entries(out.states)) {
    s.worst = Math.max(...s.launches);
    s.peer_worst = Math.max(...(peers[s.peer] || [NaN]));
    s.peer_launches = peers[s.peer] || [];
  }
  for (const s of Object.values(out.states)) {
    s.pssMB = med(s.memory.map((m) => m.localPssMB));
    s.byName = s.memory[0]?.byName;
  }
  for (const side of ['app', 'typed', 'chromium', 'floor', 'floor_blank', 'floor_bridge'])
    if (out.memory[side]) out.memory[side] = { pssMB: med(out.memory[side].map((m) => m.pssMB)), rssMB: med(out.memory[side].map((m) => m.rssMB)), ussMB: med(out.memory[side].map((m) => m.ussMB)),
      localPssMB: med(out.memory[side].map((m) => m.localPssMB)), byName: out.memory[side][0]?.byName };
  out.shared_with_other_webkit = shared;
  await srv.close();
  console.log(JSON.stringify(out, null, 2));
  console.log(`idle CPU of the process tree, % of one core, ${REST_S} s rest then ${WINDOW_S} s, worst of ${RUNS} launches (Chromium: worst of ${PEER_RUNS})`);
  for (const s of Object.values(out.states))
    console.log(`  ${s.name.padEnd(36)} ${s.worst.toFixed(2).padStart(6)} %  [${s.launches.map((x) => x.toFixed(2)).join(' ')}]  chromium ${s.peer_worst.toFixed(2)} %`);
  if (out.memory.app && out.memory.chromium)
    console.log(`  PSS on the home page ${out.memory.app.pssMB.toFixed(0)} MB, chromium ${out.memory.chromium.pssMB.toFixed(0)} MB: ${(out.memory.app.pssMB / out.memory.chromium.pssMB).toFixed(2)}x (goal <= 0.5); private ${out.memory.app.ussMB.toFixed(0)} MB, chromium ${out.memory.chromium.ussMB.toFixed(0)} MB`);
  if (out.memory.typed) console.log(`  PSS after typing (spelling dictionaries loaded) ${out.memory.typed.pssMB.toFixed(0)} MB`);
  if (out.memory.floor) {
    const fl = out.memory.floor;
    const names = (by) => Object.entries(by || {}).sort((a, b) => b[1] - a[1]).map(([k, v]) => `${k} ${v.toFixed(0)}`).join(', ');
    console.log(`  summed PSS within the process tree (pages split only among the tree's own processes; other WebKit programs on the machine do not lower it):`);
    console.log(`  engine floor: bare WebKitGTK window, CPU rendering, on the same fleet home page ${fl.localPssMB.toFixed(0)} MB  [${names(fl.byName)}]` +
      (out.memory.floor_blank ? `; on an empty page ${out.memory.floor_blank.localPssMB.toFixed(0)} MB` : '') +
      (out.memory.floor_bridge ? `; the page talking to native code once ${out.memory.floor_bridge.localPssMB.toFixed(0)} MB  [${names(out.memory.floor_bridge.byName)}]` : ''));
    console.log(`  each resting state (median of launches), above that floor (goal: <= 10 MB):`);
    for (const s of Object.values(out.states))
      console.log(`    ${s.name.padEnd(36)} ${s.pssMB.toFixed(0).padStart(4)} MB  ${(s.pssMB - fl.localPssMB >= 0 ? '+' : '') + (s.pssMB - fl.localPssMB).toFixed(0)} MB` +
        `  [${s.memory.map((m) => m.localPssMB.toFixed(0)).join(' ')}]${s.palette_prepared ? '' : '  (palette not prepared)'}  [${names(s.byName)}]`);
  }
  for (const r of out.measures) console.log(`  memory (within the tree), ${r.name}: ${r.pssMB.toFixed(0)} MB  [${r.runs.map((m) => m.localPssMB.toFixed(0)).join(' ')}]`);
  if (shared) console.log(`  warning: ${shared} other WebKit processes shared library pages during memory samples; PSS is lowered`);
  process.exit(0);
}

main().catch(async (e) => {
  console.error(e);
  await H.cleanup();
  process.exit(1);
});
