// Helpers of the load and fault tests, on top of the e2e harness: a test body with its own time
// limit, the fleet stub on a free port, a page server on the fleet port that serves the tests'
// pages and relays /api/* to the stub, and process memory from /proc.
import { spawn } from 'node:child_process';
import { createServer, request } from 'node:http';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { collectReport, fleetPort, main, readLog, SOURCE_DIR, sleep, waitFor } from '../e2e/lib/harness.mjs';

export const LONG = process.env.TIVLI_STRESS_LONG === '1';

// The harness's main() with a limit that suits long runs; exit code 77 (skip()) marks a skip.
export const run = (name, limitMs, body) => main(name, body, limitMs);

// What a failure report shows of an application run: its output and the end of its log.
export const appOutput = (app, t) => app.out + '\n--- tivli.log ---\n' + readLog(t.env).slice(-3000);

export function skip(name, why) {
  console.log(`${name}: skipped: ${why}`);
  process.exit(77);
}

// The fleet stub on a free loopback port.
export async function startStub(args = ['--no-login']) {
  const child = spawn(process.execPath, [join(SOURCE_DIR, 'tools/fleet-stub/server.mjs'), '--port', '0', ...args], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  const url = await new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/listening on (http:\/\/127\.0\.0\.1:\d+\/)/);
      if (m) resolve(m[1]);
    });
    child.on('exit', (code) => reject(new Error(`fleet stub ended (${code}): ${out}`)));
  });
  const control = async (path, body, method = body === undefined ? 'GET' : 'POST') => {
    const r = await fetch(new URL('/__control' + path, url), {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return r.json();
  };
  return {
    url,
    control,
    fault: (route, spec) => control('/fault', { route, ...spec }),
    clearFaults: () => control('/faults/clear', {}),
    requests: async (path) => (await control('/requests?path=' + encodeURIComponent(path))).requests,
    stop: () => child.kill('SIGTERM'),
  };
}

// Serves `pages` (path -> html) on 127.0.0.1:port; the pages report with POST /report and fetch
// their next order from GET /next; /api/* goes to the stub unchanged (a dropped upstream
// connection drops the page's connection too).
export async function fleetFront(port, pages, upstream) {
  const reports = [];
  const orders = [];
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/api/health' || (!upstream && url.pathname.startsWith('/api/'))) {
      res.writeHead(url.pathname === '/api/health' ? 200 : 404, { 'content-type': 'application/json' });
      return res.end('{"ok":true}');
    }
    if (url.pathname.startsWith('/api/')) {
      const up = request(new URL(req.url, upstream), { method: req.method, headers: req.headers }, (ur) => {
        res.writeHead(ur.statusCode, ur.headers);
        ur.pipe(res);
        ur.on('aborted', () => res.destroy());
        ur.on('error', () => res.destroy());
      });
      up.on('error', () => req.socket.destroy());
      // The page gave up (or the answer was dropped): let the stub see it too.
      res.on('close', () => {
        if (!res.writableFinished) up.destroy();
      });
      req.pipe(up);
      return;
    }
    if (url.pathname === '/report' && req.method === 'POST') return collectReport(req, res, reports);
    if (url.pathname === '/next') {
      res.writeHead(200, { 'content-type': 'application/json', 'cache-control': 'no-store' });
      return res.end(JSON.stringify(orders.shift() ?? null));
    }
    const page = pages[url.pathname];
    if (page === undefined) {
      res.writeHead(404);
      return res.end('yok');
    }
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(page);
  });
  server.keepAliveTimeout = 1000;
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  return {
    reports,
    order: (o) => orders.push(o),
    find: (pred) => reports.find(pred),
    close: () => {
      server.closeAllConnections?.();
      return new Promise((r) => server.close(r));
    },
  };
}

// Page code the tests' fleet pages share: orders from /next, reports to /report, and every
// toast of the fleet bridge reported once.
export const PAGE_LIB = `
async function report(r) {
  try { await fetch('/report', { method: 'POST', body: JSON.stringify(r) }); } catch (e) {}
}
const orders = {};
(async function loop() {
  for (;;) {
    let o = null;
    try { o = await (await fetch('/next', { cache: 'no-store' })).json(); } catch (e) {}
    if (o && orders[o.op]) {
      try { await orders[o.op](o); } catch (e) { report({ kind: 'order-error', op: o.op, error: String(e) }); }
    }
    await new Promise((r) => setTimeout(r, o ? 0 : 200));
  }
})();
new MutationObserver(() => {
  const t = document.getElementById('__tivliToast');
  if (t && t.style.opacity === '1' && t.textContent) {
    const text = t.textContent;
    t.textContent = '';
    t.style.opacity = '0';
    report({ kind: 'toast', text });
  }
}).observe(document.documentElement, { subtree: true, childList: true, characterData: true, attributes: true });
`;

// Resident memory in KiB of a process, and of it with all its descendants (the web processes).
export function rssKiB(pid) {
  try {
    const m = readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+) kB/);
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

export function descendants(pid) {
  const parent = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      parent.set(Number(d), ppid);
    } catch {}
  }
  const out = [];
  const walk = (p) => {
    for (const [c, pp] of parent) if (pp === p) {
      out.push(c);
      walk(c);
    }
  };
  walk(pid);
  return out;
}

export function treeRssKiB(pid) {
  return [pid, ...descendants(pid)].reduce((sum, p) => sum + rssKiB(p), 0);
}

// Processes running `exe` whose environment holds `marker` (this test's temporary root).
export function processesOf(exe, marker) {
  const found = [];
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const cmd = readFileSync(`/proc/${d}/cmdline`, 'utf8').split('\0')[0];
      if (cmd !== exe) continue;
      if (!readFileSync(`/proc/${d}/environ`, 'utf8').includes(marker)) continue;
      const state = readFileSync(`/proc/${d}/stat`, 'utf8').split(') ')[1][0];
      if (state !== 'Z') found.push(Number(d));
    } catch {}
  }
  return found;
}

export { fleetPort, sleep, waitFor };
