#!/usr/bin/env node
// Quick Ask relay overhead in the real application under Xvfb, the whole way the user waits: for
// each of N questions typed into the palette, from the palette's `quick_ask` call to its
// "quick-reply" listener having run, minus the fleet stub's own handling of that /api/chat
// request. The two ends are seen natively (TIVLI_TRACE_BRIDGE prints the palette's bridge message
// as it arrives; TIVLI_CONSOLE prints the end of the evaluation that ran the palette's listener),
// on the application's stderr, read here; the stub runs in this process, so all times share one
// clock, and nothing here blocks while a question is under way (a synchronous child would hold
// the request at the stub and the lines in the pipe until it exits). Left out: the page's own post of the message and the return of the finished evaluation,
// each half a page round trip (bench/shell measures it: about 0.1 ms each).
//   TIVLI_APP=build/tivli-desktop TIVLI_SOURCE_DIR=. node bench/quick_relay.mjs [questions=200]
// With BENCH_PLATEAU=1, also the summed PSS of the process tree every 100 questions, with the
// notification poll sped up 200 times (an hour of polling in 18 s of a 10 s interval).
import { execFile } from 'node:child_process';
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { performance } from 'node:perf_hooks';

const here = dirname(fileURLToPath(import.meta.url));
const source = resolve(here, '..');
process.env.TIVLI_SOURCE_DIR ||= resolve(here, '..');
process.env.TIVLI_APP ||= resolve(here, '../build/tivli-desktop');
const H = await import('../tests/e2e/quick/lib.mjs');
const { createStub } = await import('../tools/fleet-stub/lib/stub.mjs');

const N = Number(process.argv[2]) || 200;
const WARMUP = 5;

// Waits that end when the awaited line or request arrives: this process also runs the stub and
// reads the application's stderr, so polling on a timer would both load the two cores the
// application runs on and stamp nothing more exactly.
const waiters = new Set();
function changed() {
  for (const w of [...waiters]) w();
}
function when(what, fn, timeoutMs = 20000) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      waiters.delete(check);
      reject(new Error(`timed out waiting for ${what}`));
    }, timeoutMs);
    function check() {
      const v = fn();
      if (!v) return;
      clearTimeout(timer);
      waiters.delete(check);
      resolve(v);
    }
    waiters.add(check);
    check();
  });
}
function findFrom(list, from, pred) {
  for (let i = from; i < list.length; i++) if (pred(list[i])) return list[i];
  return undefined;
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

// The stub with the time spent on each /api/chat request, from its arrival to the end of the answer.
async function timedStub() {
  const port = await H.waitFor('port 48160 or 8787 free', async () =>
    (await H.portFree(48160)) ? 48160 : (await H.portFree(8787)) ? 8787 : 0, 180000, 500);
  const stub = createStub({ loginRequired: false });
  const chats = [];
  let polls = 0;
  const server = createServer((req, res) => {
    if (req.method === 'POST' && req.url.startsWith('/api/chat')) {
      const rec = { start: performance.now(), end: 0, message: '' };
      const chunks = [];
      req.on('data', (d) => chunks.push(d));
      req.on('end', () => {
        try {
          rec.message = JSON.parse(Buffer.concat(chunks).toString()).message;
        } catch {}
      });
      res.on('finish', () => {
        rec.end = performance.now();
        chats.push(rec);
        changed();
      });
    }
    if (req.url.startsWith('/api/notifications')) polls++;
    if (PLATEAU && req.method === 'GET' && req.url === '/') {
      // The page's notification poll 20 times faster: an hour of polling in three minutes.
      const html = readFileSync(join(source, 'tools/fleet-stub/public/home.html'), 'utf8').replace('<head>', `<head><script>
(function () { var si = window.setInterval; window.setInterval = function (f, ms) { return si.call(window, f, ms === 10000 ? 500 : ms); }; })();
</script>`);
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      return res.end(html);
    }
    stub.handler(req, res);
  });
  await new Promise((r) => server.listen(port, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${port}/`, chats, polls: () => polls, close: () => new Promise((r) => server.close(r)) };
}

// The application's stderr lines with the moment each arrived.
function stderrLines(child) {
  const lines = [];
  let partial = '';
  child.stderr.on('data', (d) => {
    const now = performance.now();
    const parts = (partial + d.toString('utf8')).split('\n');
    partial = parts.pop();
    for (const text of parts) lines.push({ at: now, text });
    if (parts.length) changed();
  });
  return lines;
}

const PLATEAU = process.env.BENCH_PLATEAU === '1';
const SETTLED = [200, Math.round((200 + N) / 2), N].map((q) => q + WARMUP);
const SETTLE_S = Number(process.env.BENCH_SETTLE_S || 35);
const PAUSE_MS = Number(process.env.BENCH_ENTER_PAUSE_MS ?? 250);
const P = await import('./shell/proc.mjs');
const { appEnv } = await import('./shell/setup.mjs');
const t = await H.desktop();
const stub = await timedStub();
try {
  H.writeSettings(t.env, { server_url: stub.url, fallback_local: false, auto_update: false });
  // BENCH_APP_ENV: extra KEY=VALUE pairs, comma separated (TIVLI_OWN_PROCESS=quick: the palette in
  // a page process of its own).
  t.app = H.launchApp(t, [], { TIVLI_TRACE_BRIDGE: '1', TIVLI_CONSOLE: '1', ...appEnv() });
  const err = stderrLines(t.app.child);
  // Keys are sent without blocking this process: the stub and the stderr reader run in it, and a
  // synchronous child would hold the question at the stub (and its stderr line) until it exits.
  const xdotool = (...args) =>
    new Promise((done, failed) => execFile('xdotool', args, { env: t.env }, (e) => (e ? failed(e) : done())));
  await H.waitFor('main window', () => H.mapped(t, H.MAIN), 60000);
  await H.waitForHome(t);
  await H.waitFor('shortcuts', () => H.readLog(t.env).includes('kısayol kayıtlı: CmdOrCtrl+Shift+Space'), 30000);
  await H.showPalette(t);

  const results = [];
  const pss = [];
  const settled = [];
  for (let i = 1; i <= N + WARMUP; i++) {
    const before = err.length;
    const chatsBefore = stub.chats.length;
    if (!H.mapped(t, H.QUICK)) await H.showPalette(t);
    await xdotool('key', '--clearmodifiers', 'ctrl+a', 'type', '--delay', '5', `soru ${i}`);
    // A person's pause between the last letter and Enter: the typing's own repaints are done.
    await H.sleep(PAUSE_MS);
    await xdotool('key', '--clearmodifiers', 'Return');
    const asked = await when(`question ${i} asked`, () =>
      findFrom(err, before, (l) => /^tivli: bridge quick .*quick_ask/.test(l.text)));
    const chat = await when(`question ${i} at the stub`, () => stub.chats.length > chatsBefore && stub.chats.at(-1));
    const replied = await when(`answer ${i} shown`, () =>
      findFrom(err, before, (l) => l.at >= chat.end && /^tivli: emit (->|failed)/.test(l.text)));
    // The fleet bridge's quick_reply reaching native code splits the way back in two: the main
    // window's page process (the answer's end to its bridge message) and the rest (native code,
    // the palette's page process and its listener).
    const reply = findFrom(err, before, (l) => /^tivli: bridge main .*quick_reply/.test(l.text));
    if (i > WARMUP) {
      const total = replied.at - asked.at;
      const server = chat.end - chat.start;
      results.push({ total, server, overhead: total - server, out: chat.start - asked.at, back: replied.at - chat.end,
                     backMain: reply ? reply.at - chat.end : NaN, backPalette: reply ? replied.at - reply.at : NaN });
    }
    // PSS within the app's own process tree (other WebKit programs on the machine do not lower it).
    if (PLATEAU && i % 100 === 0) pss.push({ questions: i, pssMB: P.memoryLocal(t.app.child.pid).localPssMB, polls: stub.polls() });
    // After the engine's own collection: WebKit looks at its page process's memory every 30 s
    // (the app's pressure settings) and, above the threshold, collects and drops caches; the
    // palette rests hidden meanwhile, the main page keeps polling.
    if (PLATEAU && SETTLED.includes(i)) {
      H.xdotool(t.env, 'key', '--clearmodifiers', 'Escape');
      await H.sleep(SETTLE_S * 1000);
      const local = P.memoryLocal(t.app.child.pid);
      settled.push({ questions: i, pssMB: local.localPssMB, byName: local.byName, byPid: local.byPid });
    }
  }

  const sorted = (k) => results.map((r) => r[k]).sort((a, b) => a - b);
  const fmt = (v) => v.toFixed(2);
  const o = sorted('overhead');
  const tot = sorted('total');
  const srv = sorted('server');
  console.log(`quick relay, ${results.length} questions (after ${WARMUP} warm-up), times in ms`);
  console.log(`  relay overhead : median ${fmt(percentile(o, 50))}  p99 ${fmt(percentile(o, 99))}  (goal: median <= 2)`);
  console.log(`  quick_ask → quick-reply listener : median ${fmt(percentile(tot, 50))}  p99 ${fmt(percentile(tot, 99))}`);
  console.log(`  stub handling  : median ${fmt(percentile(srv, 50))}  p99 ${fmt(percentile(srv, 99))}`);
  const out = sorted('out');
  const back = sorted('back');
  console.log(`  legs: quick_ask → request at the stub median ${fmt(percentile(out, 50))}; answer sent → listener done median ${fmt(percentile(back, 50))}`);
  const bm = sorted('backMain').filter((x) => !isNaN(x));
  const bp = sorted('backPalette').filter((x) => !isNaN(x));
  if (bm.length && bp.length)
    console.log(`  way back: answer sent → quick_reply in native code (main page process) median ${fmt(percentile(bm, 50))}; ` +
      `→ palette listener done (native code, palette page) median ${fmt(percentile(bp, 50))}`);
  if (PLATEAU) {
    console.log(`  summed PSS within the app's process tree by questions asked (notification polls so far): ` +
      pss.map((p) => `${p.questions}: ${p.pssMB.toFixed(0)} MB (${p.polls})`).join(', '));
    const first = pss[Math.min(1, pss.length - 1)];
    const last = pss.at(-1);
    if (first && last) console.log(`  plateau: ${(last.pssMB - first.pssMB).toFixed(1)} MB from ${first.questions} to ${last.questions} questions`);
    if (settled.length >= 2) {
      console.log(`  summed PSS after ${SETTLE_S} s at rest (the engine's own collection) by questions asked: ` +
        settled.map((p) => `${p.questions - WARMUP}: ${p.pssMB.toFixed(1)} MB`).join(', '));
      const a = settled[0], b = settled.at(-1);
      const names = (by) => Object.entries(by || {}).map(([k, v]) => `${k} ${v.toFixed(1)}`).join(', ');
      console.log(`  by process, after ${a.questions - WARMUP}: ${names(a.byName)}; after ${b.questions - WARMUP}: ${names(b.byName)}`);
      // Each process on its own (two page processes when the palette has one of its own).
      console.log(`  by process id, after ${a.questions - WARMUP}: ${names(a.byPid)}; after ${b.questions - WARMUP}: ${names(b.byPid)}`);
      console.log(`  settled plateau: ${(b.pssMB - a.pssMB).toFixed(1)} MB from ${a.questions - WARMUP} to ${b.questions - WARMUP} questions (goal: <= 5)`);
    }
  }
} finally {
  await H.cleanup();
  await stub.close();
}
