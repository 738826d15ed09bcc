#!/usr/bin/env node
// Where the app's own process is above its floor: resident memory per mapping (library, heap,
// shared-memory segment) of the app's process on the fleet home page, palette prepared, beside the
// bare window's whose page talks to native code once (`bare_webkit --cpu --bridge`), both after
// the same rest. Prints the tree's summed PSS of each, then the mappings by their difference.
//   node bench/shell/mappings.mjs BUILD_DIR
// Environment: BENCH_REST_S (rest after the home page, 40), BENCH_TOP (rows, 30), BENCH_APP_ENV.
// Run it inside a loopback-only network namespace; port 48160 or 8787 must be free.
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join, resolve } from 'node:path';

const build = resolve(process.argv[2] || 'build');
const source = resolve(new URL('../..', import.meta.url).pathname);
const { appEnv, harness } = await import(join(source, 'bench/shell/setup.mjs'));
const { H, createStub, P } = await harness(build, source);
const REST_S = Number(process.env.BENCH_REST_S || 40);
const TOP = Number(process.env.BENCH_TOP || 30);

// Resident and private kB per mapping name; anonymous mappings together.
function mappings(pid) {
  const out = {};
  let name = null;
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = line.match(/^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/);
    if (head) {
      name = (head[1] || '[anonymous]').replace(/\s*\(deleted\)$/, '');
      out[name] ||= { rss: 0, priv: 0 };
      continue;
    }
    const kv = line.match(/^(Rss|Private_Clean|Private_Dirty):\s+(\d+)/);
    if (kv && name) out[name][kv[1] === 'Rss' ? 'rss' : 'priv'] += Number(kv[2]);
  }
  return out;
}

const port = await H.fleetPort(300000);
const stub = createStub({ loginRequired: false });
const fleet = createServer((req, res) => stub.handler(req, res));
await new Promise((r) => fleet.listen(port, '127.0.0.1', r));
const url = `http://127.0.0.1:${port}/`;

async function app() {
  const t = await H.desktop({ tray: true });
  try {
    H.writeSettings(t.env, { server_url: url, fallback_local: false, auto_update: false });
    t.app = H.launchApp(t, [], appEnv());
    await H.waitFor('main window mapped', () => H.mapped(t, H.MAIN), 60000);
    await H.waitForHome(t);
    await H.sleep(REST_S * 1000);
    const pid = t.app.child.pid;
    return { maps: mappings(pid), sum: P.memoryLocal(pid) };
  } finally {
    await H.cleanup();
  }
}

async function floor() {
  const t = H.tempEnv();
  t.env.DISPLAY = await H.startX();
  try {
    const e = H.startDetached(join(build, 'bare_webkit'), [url, '--cpu', '--bridge'],
      { ...t.env, WEBKIT_DISABLE_DMABUF_RENDERER: '1' }, 'bare');
    await H.sleep((3 + REST_S) * 1000);
    return { maps: mappings(e.child.pid), sum: P.memoryLocal(e.child.pid) };
  } finally {
    await H.cleanup();
  }
}

try {
  const a = await app();
  const b = await floor();
  const mb = (x) => (x / 1024).toFixed(1);
  const line = (what, m) => `${what}: ${m.sum.localPssMB.toFixed(1)} MB within the tree (` +
    Object.entries(m.sum.byName).map(([n, v]) => `${n} ${v.toFixed(1)}`).join(', ') + ')';
  console.log(line('app', a));
  console.log(line('floor', b));
  const names = new Set([...Object.keys(a.maps), ...Object.keys(b.maps)]);
  const rows = [...names].map((n) => ({ n, a: a.maps[n] || { rss: 0, priv: 0 }, b: b.maps[n] || { rss: 0, priv: 0 } }));
  rows.sort((x, y) => Math.abs(y.a.rss - y.b.rss) - Math.abs(x.a.rss - x.b.rss));
  const total = rows.reduce((s, r) => s + r.a.rss - r.b.rss, 0);
  console.log(`\nthe app's own process against the floor's, resident MB (difference ${mb(total)} in all)`);
  console.log('  diff    app  floor  app private  mapping');
  for (const r of rows.slice(0, TOP))
    console.log(`${mb(r.a.rss - r.b.rss).padStart(6)} ${mb(r.a.rss).padStart(6)} ${mb(r.b.rss).padStart(6)} ${mb(r.a.priv).padStart(12)}  ${r.n}`);
} finally {
  fleet.close();
}
process.exit(0);
