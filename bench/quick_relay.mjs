#!/usr/bin/env node
// Quick Ask relay overhead in the real application under Xvfb: for each of N questions typed into
// the palette, the time from native `quick_ask` (its log line "hızlı sor #id") to native
// `quick_reply` (its log line "hızlı sor cevap: {"id":id…") minus the fleet stub's own handling
// of that /api/chat request. The stub runs in this process, so its times and the moments the log
// lines appear (inotify on the log file) share one clock.
//   TIVLI_APP=build/tivli-desktop TIVLI_SOURCE_DIR=. node bench/quick_relay.mjs [questions=200]
// Covered: the snippet evaluation in main, the bridge's fetch and JSON work, the command back to
// native code. Not covered: the palette's own invoke and the event emitted back to it (the
// page-command round trip has its own benchmark, bench/shell).
import { createServer } from 'node:http';
import { closeSync, existsSync, mkdirSync, openSync, readSync, statSync, watch } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { performance } from 'node:perf_hooks';

const here = dirname(fileURLToPath(import.meta.url));
process.env.TIVLI_SOURCE_DIR ||= resolve(here, '..');
process.env.TIVLI_APP ||= resolve(here, '../build/tivli-desktop');
const H = await import('../tests/e2e/quick/lib.mjs');
const { createStub } = await import('../tools/fleet-stub/lib/stub.mjs');

const N = Number(process.argv[2]) || 200;
const WARMUP = 5;

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

// The stub with the time spent on each /api/chat request, from its arrival to the end of the answer.
async function timedStub() {
  const port = await H.waitFor('port 48160 or 8787 free', async () =>
    (await H.portFree(48160)) ? 48160 : (await H.portFree(8787)) ? 8787 : 0, 180000, 500);
  const stub = createStub({ loginRequired: false });
  const chats = [];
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
      });
    }
    stub.handler(req, res);
  });
  await new Promise((r) => server.listen(port, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${port}/`, chats, close: () => new Promise((r) => server.close(r)) };
}

// Log lines with the moment they were seen.
function tailLog(file) {
  const lines = [];
  let offset = 0;
  let partial = '';
  let fd = -1;
  const read = () => {
    const now = performance.now();
    if (fd < 0) {
      if (!existsSync(file)) return;
      fd = openSync(file, 'r');
    }
    const size = statSync(file).size;
    if (size <= offset) return;
    const buf = Buffer.alloc(size - offset);
    readSync(fd, buf, 0, buf.length, offset);
    offset = size;
    const parts = (partial + buf.toString('utf8')).split('\n');
    partial = parts.pop();
    for (const text of parts) lines.push({ at: now, text });
  };
  mkdirSync(dirname(file), { recursive: true });
  const dirWatch = watch(dirname(file), () => read());
  let fileWatch = null;
  const timer = setInterval(() => {
    read();
    if (!fileWatch && existsSync(file)) fileWatch = watch(file, () => read());
  }, 50);
  return {
    lines,
    stop() {
      clearInterval(timer);
      dirWatch.close();
      fileWatch?.close();
      if (fd >= 0) closeSync(fd);
    },
  };
}

const t = await H.desktop();
const stub = await timedStub();
let tail;
try {
  H.writeSettings(t.env, { server_url: stub.url, fallback_local: false, auto_update: false });
  tail = tailLog(H.logFile(t.env));
  t.app = H.launchApp(t);
  await H.waitFor('main window', () => H.mapped(t, H.MAIN), 60000);
  await H.waitForHome(t);
  await H.waitFor('shortcuts', () => H.readLog(t.env).includes('kısayol kayıtlı: CmdOrCtrl+Shift+Space'), 30000);
  await H.showPalette(t);

  const results = [];
  for (let i = 1; i <= N + WARMUP; i++) {
    const before = tail.lines.length;
    const chatsBefore = stub.chats.length;
    if (!H.mapped(t, H.QUICK)) await H.showPalette(t);
    H.xdotool(t.env, 'key', '--clearmodifiers', 'ctrl+a', 'type', '--delay', '5', `soru ${i}`);
    H.xdotool(t.env, 'key', '--clearmodifiers', 'Return');
    const asked = await H.waitFor(`question ${i} asked`, () =>
      tail.lines.slice(before).find((l) => /hızlı sor #\d+: /.test(l.text)), 20000, 5);
    const id = asked.text.match(/hızlı sor #(\d+): /)[1];
    const replied = await H.waitFor(`answer ${id}`, () =>
      tail.lines.slice(before).find((l) => l.text.includes(`hızlı sor cevap: {"id":${id},`)), 20000, 5);
    const chat = stub.chats.slice(chatsBefore).at(-1);
    if (!chat) throw new Error(`question ${i} never reached the stub`);
    if (i > WARMUP) {
      const total = replied.at - asked.at;
      const server = chat.end - chat.start;
      results.push({ total, server, overhead: total - server, out: chat.start - asked.at, back: replied.at - chat.end });
    }
  }

  const sorted = (k) => results.map((r) => r[k]).sort((a, b) => a - b);
  const fmt = (v) => v.toFixed(2);
  const o = sorted('overhead');
  const tot = sorted('total');
  const srv = sorted('server');
  console.log(`quick relay, ${results.length} questions (after ${WARMUP} warm-up), times in ms`);
  console.log(`  relay overhead : median ${fmt(percentile(o, 50))}  p99 ${fmt(percentile(o, 99))}  (goal: median < 5)`);
  console.log(`  quick_ask → quick_reply : median ${fmt(percentile(tot, 50))}  p99 ${fmt(percentile(tot, 99))}`);
  console.log(`  stub handling  : median ${fmt(percentile(srv, 50))}  p99 ${fmt(percentile(srv, 99))}`);
  const out = sorted('out');
  const back = sorted('back');
  console.log(`  legs: quick_ask → request at the stub median ${fmt(percentile(out, 50))}; answer sent → quick_reply median ${fmt(percentile(back, 50))}`);
  console.log(`  log-line detection adds up to ~1 ms of noise to both ends (inotify, same process clock)`);
} finally {
  tail?.stop();
  await H.cleanup();
  await stub.close();
}
