#!/usr/bin/env node
// How long the Quick Ask shortcut takes to show the palette, in the real application under Xvfb:
// from the key press (the app's key handler, and xdotool's start) to the palette window mapped,
// focused, and showing its page's pixels (TIVLI_TRACE_SHOW reads a point of the card back from
// the X server until it is opaque). The first press of a session, with the palette prepared after
// the main page settled (the default) and made on demand (TIVLI_PALETTE=on-demand), then warm
// presses after hiding it. All times on the monotonic clock shared by this process and the app.
//   TIVLI_APP=build/tivli-desktop TIVLI_SOURCE_DIR=. node bench/palette_open.mjs [launches=3] [warm=10]
import { execFile } from 'node:child_process';
import { createServer } from 'node:http';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
process.env.TIVLI_SOURCE_DIR ||= resolve(here, '..');
process.env.TIVLI_APP ||= resolve(here, '../build/tivli-desktop');
const H = await import('../tests/e2e/quick/lib.mjs');
const { createStub } = await import('../tools/fleet-stub/lib/stub.mjs');

const LAUNCHES = Number(process.argv[2]) || 3;
const WARM = Number(process.argv[3] ?? 10);
const nowUs = () => Number(process.hrtime.bigint() / 1000n);

function traceLines(child) {
  const lines = [];
  let partial = '';
  const take = (d) => {
    const parts = (partial + d.toString('utf8')).split('\n');
    partial = parts.pop();
    lines.push(...parts);
  };
  child.stdout.on('data', take);
  child.stderr.on('data', take);
  return lines;
}

const stamp = (lines, from, re) => {
  for (let i = from; i < lines.length; i++) {
    const m = lines[i].match(re);
    if (m) return Number(m[1]);
  }
  return null;
};

// One press: the figures in ms from the app's key handler (and from xdotool's start).
async function press(t, lines) {
  const from = lines.length;
  const sent = nowUs();
  await new Promise((done, failed) =>
    execFile('xdotool', ['key', '--clearmodifiers', 'ctrl+shift+space'], { env: t.env }, (e) => (e ? failed(e) : done())));
  await H.waitFor('palette painted', () => stamp(lines, from, /^tivli: window quick painted (\d+)/), 20000, 5);
  await H.sleep(100);
  const key = stamp(lines, from, /^tivli: hotkey \S+ (\d+)/);
  const at = (what) => {
    const v = stamp(lines, from, new RegExp(`^tivli: window quick ${what} (\\d+)`));
    return v == null ? NaN : (v - key) / 1000;
  };
  const loaded = stamp(lines, from, /^tivli: load-finished quick \S+ (\d+)/);
  return { mapped: at('mapped'), focused: at('focused'), painted: at('painted'), xdotool: (key - sent) / 1000,
           loaded: loaded == null ? NaN : (loaded - key) / 1000 };
}

async function launch(mode, port) {
  const t = await H.desktop();
  try {
    H.writeSettings(t.env, { server_url: `http://127.0.0.1:${port}/`, fallback_local: false, auto_update: false });
    const env = { TIVLI_TRACE_SHOW: '1', TIVLI_TRACE_LOAD: '1' };
    if (mode === 'on-demand') env.TIVLI_PALETTE = 'on-demand';
    t.app = H.launchApp(t, [], env);
    const lines = traceLines(t.app.child);
    await H.waitFor('main window', () => H.mapped(t, H.MAIN), 60000);
    await H.waitForHome(t);
    await H.waitFor('shortcuts', () => H.readLog(t.env).includes('kısayol kayıtlı: CmdOrCtrl+Shift+Space'), 30000);
    // Prepared: its page has loaded hidden ("palet: hazır" in the log). A person reads the
    // main page a moment before the first shortcut either way.
    if (mode === 'prepared') await H.waitFor('palette prepared', () => H.readLog(t.env).includes('palet: hazır'), 30000);
    await H.sleep(2000);
    const first = await press(t, lines);
    const warm = [];
    for (let i = 0; i < WARM; i++) {
      H.xdotool(t.env, 'key', '--clearmodifiers', 'ctrl+shift+space');
      await H.waitFor('palette hidden', () => H.hidden(t, H.QUICK), 10000);
      await H.sleep(700);
      warm.push(await press(t, lines));
    }
    return { first, warm };
  } finally {
    await H.cleanup();
  }
}

const med = (xs) => {
  const s = xs.filter((x) => !isNaN(x)).sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : NaN;
};
const f = (x) => (isNaN(x) ? '–' : x.toFixed(1));

const port = await H.fleetPort(300000);
const stub = createStub({ loginRequired: false });
const server = createServer((req, res) => stub.handler(req, res));
await new Promise((r) => server.listen(port, '127.0.0.1', r));
const out = {};
try {
  for (let i = 0; i < LAUNCHES; i++)
    for (const mode of ['prepared', 'on-demand']) {
      const r = await launch(mode, port);
      (out[mode] ??= []).push(r);
      console.error(`${mode} launch ${i + 1}: first press mapped ${f(r.first.mapped)} focused ${f(r.first.focused)} painted ${f(r.first.painted)} ms` +
        (isNaN(r.first.loaded) ? '' : `, page loaded ${f(r.first.loaded)} ms`));
    }
} finally {
  await new Promise((r) => server.close(r));
}
console.log(JSON.stringify(out));
console.log(`palette open, ms from the app's key handler (medians; first press: of ${LAUNCHES} launches, warm: of ${LAUNCHES}×${WARM} presses)`);
for (const mode of ['prepared', 'on-demand']) {
  const firsts = out[mode].map((r) => r.first);
  const warm = out[mode].flatMap((r) => r.warm);
  const row = (name, xs) =>
    `  ${name.padEnd(34)} mapped ${f(med(xs.map((x) => x.mapped)))}  focused ${f(med(xs.map((x) => x.focused)))}  painted ${f(med(xs.map((x) => x.painted)))}  (worst painted ${f(Math.max(...xs.map((x) => x.painted)))}; xdotool to key ${f(med(xs.map((x) => x.xdotool)))})`;
  console.log(row(`first press, palette ${mode}`, firsts));
  if (warm.length) console.log(row(`warm presses, palette ${mode}`, warm));
}
process.exit(0);
