// Shared test harness: builds the pages, serves them on loopback, drives
// Debian's Chromium and puts a recording stand-in for __SHELL__ into pages.
import { createReadStream, existsSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

const UI_DIR = fileURLToPath(new URL('../../', import.meta.url));
const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

/** Builds ui/ into a fresh folder (or uses TIVLI_UI_DIST); returns the folder and a cleanup. */
export async function buildPages() {
  if (process.env.TIVLI_UI_DIST) return { dir: process.env.TIVLI_UI_DIST, cleanup() {} };
  const { build } = await import('vite');
  const dir = mkdtempSync(path.join(os.tmpdir(), 'tivli-ui-'));
  await build({
    root: UI_DIR,
    configFile: path.join(UI_DIR, 'vite.config.js'),
    logLevel: 'error',
    build: { outDir: dir, emptyOutDir: true },
  });
  return { dir, cleanup: () => rmSync(dir, { recursive: true, force: true }) };
}

function listen(server) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
}

/** Static file server for the built pages. */
export async function serveDir(dir) {
  const server = http.createServer((req, res) => {
    const rel = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = path.join(dir, rel === '/' ? 'index.html' : rel);
    if (!file.startsWith(dir) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream' });
    createReadStream(file).pipe(res);
  });
  const port = await listen(server);
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((r) => server.close(r)) };
}

/** HTTP server answering every request with one status; records request paths. */
export async function statusServer(status = 404) {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    res.writeHead(status, { 'content-type': 'text/html; charset=utf-8' }).end('<title>fleet</title>fleet');
  });
  const port = await listen(server);
  return { port, origin: `http://127.0.0.1:${port}`, requests, close: () => closeAll(server) };
}

/** TCP server that accepts connections and never answers. */
export async function silentServer() {
  const sockets = new Set();
  const server = net.createServer((s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  const port = await listen(server);
  let accepted = 0;
  server.on('connection', () => accepted++);
  return {
    port,
    origin: `http://127.0.0.1:${port}`,
    accepted: () => accepted,
    close: () => {
      for (const s of sockets) s.destroy();
      return new Promise((r) => server.close(r));
    },
  };
}

/** A loopback port with nothing listening (connections are refused). */
export async function closedPort() {
  const server = net.createServer();
  const port = await listen(server);
  await new Promise((r) => server.close(r));
  return port;
}

/** Starts the local fleet stub on a free port; null when it is not in the tree. */
export async function fleetStub() {
  const script = fileURLToPath(new URL('../../../tools/fleet-stub/server.mjs', import.meta.url));
  if (!existsSync(script)) return null;
  const { spawn } = await import('node:child_process');
  const child = spawn(process.execPath, [script, '--port', '0', '--no-login'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/listening on (http:\/\/127\.0\.0\.1:\d+\/)/);
      if (m) resolve(m[1]);
    });
    child.on('exit', (code) => reject(new Error('fleet stub exited with ' + code)));
  });
  return { url, close: () => child.kill('SIGTERM') };
}

function closeAll(server) {
  server.closeAllConnections?.();
  return new Promise((r) => server.close(r));
}

export async function launch() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// Runs inside the page before any page script. `cfg.answers` maps a command
// (or "clipboard", "setSize", "hide", "autostart.isEnabled", ...) to
// { value }, { error } or { pending: true }; anything unlisted resolves null.
function standInShell() {
  const raw = new URLSearchParams(location.search).get('__shell');
  if (raw === null) return;
  const cfg = JSON.parse(raw);
  const calls = [];
  const listeners = {};
  const answers = cfg.answers || {};
  const answer = (name) => {
    const a = answers[name];
    if (a === undefined) return Promise.resolve(null);
    if ('error' in a) return Promise.reject(a.error);
    if (a.pending) return new Promise(() => {});
    return Promise.resolve(a.value);
  };
  const op = (name, ...args) => {
    calls.push({ op: name, args });
    return answer(name);
  };
  const statuses = [];
  new MutationObserver(() => {
    const t = document.getElementById('status')?.textContent;
    if (t !== undefined && t !== statuses[statuses.length - 1]) {
      statuses.push(t);
      console.debug('[status] ' + t);
    }
  }).observe(document, { childList: true, subtree: true, characterData: true });
  window.__test = {
    statuses,
    calls,
    answers,
    commands: () => calls.filter((c) => c.op === 'invoke').map((c) => c.args[0]),
    invoked: (cmd) => calls.filter((c) => c.op === 'invoke' && c.args[0] === cmd).map((c) => c.args[1]),
    ops: (name) => calls.filter((c) => c.op === name).map((c) => c.args),
    emit(event, payload) {
      for (const h of listeners[event] || []) h({ event, payload });
    },
    logs: () => calls.filter((c) => c.op === 'invoke' && c.args[0] === 'log_event').map((c) => c.args[1].msg),
  };
  if (cfg.platform) Object.defineProperty(Navigator.prototype, 'platform', { get: () => cfg.platform });
  if (cfg.browserClipboard) {
    const mode = cfg.browserClipboard;
    Object.defineProperty(Navigator.prototype, 'clipboard', {
      get: () => ({
        writeText: (t) => {
          calls.push({ op: 'browserClipboard', args: [t] });
          return mode === 'ok' ? Promise.resolve() : Promise.reject(new Error('denied'));
        },
      }),
    });
  }
  if (cfg.noShell) return;
  const shell = {
    core: {
      invoke(cmd, args = {}) {
        calls.push({ op: 'invoke', args: [cmd, JSON.parse(JSON.stringify(args))] });
        return answer(cmd);
      },
    },
    event: {
      listen(event, handler) {
        (listeners[event] ||= []).push(handler);
        return Promise.resolve(() => {});
      },
    },
    window: {
      label: cfg.label || 'main',
      setSize: (w, h) => op('setSize', w, h),
      hide: () => op('hide'),
      startDragging: () => op('startDragging'),
    },
    clipboard: { writeText: (t) => op('clipboard', t) },
  };
  if (!cfg.noAutostart) {
    shell.autostart = {
      enable: () => op('autostart.enable'),
      disable: () => op('autostart.disable'),
      isEnabled: () => op('autostart.isEnabled'),
    };
  }
  window.__SHELL__ = shell;
}

async function newTab(browser) {
  const context = await browser.newContext({ viewport: { width: 900, height: 620 } });
  const page = await context.newPage();
  page.errors = [];
  page.dialogs = [];
  page.statusLog = [];
  page.on('console', (m) => {
    if (m.text().startsWith('[status] ')) page.statusLog.push(m.text().slice(9));
  });
  page.on('pageerror', (e) => page.errors.push(e.message));
  page.on('dialog', (d) => {
    page.dialogs.push(d.message());
    d.dismiss().catch(() => {});
  });
  await page.addInitScript(standInShell);
  return page;
}

/**
 * Opens a page of the build with the stand-in shell. Options: answers, label,
 * platform, browserClipboard ("ok" | "fail"), noShell, noAutostart, routes
 * (pattern -> handler), clock (fresh tab with the fake clock installed).
 * Tabs are slow to create on a busy machine, so one tab per suite is reused
 * unless the fake clock is needed; the stand-in reads its settings from the
 * query string of the page address.
 */
async function openIn(env, file, opts = {}) {
  let page;
  if (opts.clock || opts.fresh) {
    page = await newTab(env.browser);
    env.extraTabs.push(page);
    // install() lets time flow on its own; pausing makes it move only when a test says so.
    await page.clock.install({ time: new Date('2026-01-01T00:00:00Z') });
    await page.clock.pauseAt(new Date('2026-01-01T00:00:01Z'));
  } else {
    env.tab ||= await newTab(env.browser);
    page = env.tab;
    await page.goto('about:blank');
    await page.context().unrouteAll({ behavior: 'ignoreErrors' });
    page.errors.length = 0;
    page.dialogs.length = 0;
    page.statusLog.length = 0;
  }
  const context = page.context();
  // Nothing leaves the machine: every non-loopback request fails at once.
  await context.route(/^https?:\/\/(?!127\.0\.0\.1[:/]|localhost[:/])/, (route) => route.abort());
  // The local fleet server's fixed port may be in use on this machine: tests
  // answer it themselves (opts.routes), and otherwise it is unreachable.
  await context.route(/^http:\/\/(127\.0\.0\.1|localhost):48160\//, (route) => route.abort());
  for (const [pattern, handler] of opts.routes || []) await context.route(pattern, handler);
  const cfg = {
    answers: opts.answers,
    label: opts.label,
    platform: opts.platform,
    browserClipboard: opts.browserClipboard,
    noShell: opts.noShell,
    noAutostart: opts.noAutostart,
  };
  await page.goto(env.base + file + '?__shell=' + encodeURIComponent(JSON.stringify(cfg)));
  return page;
}

/** Polls fn in the page until it returns a truthy value. */
export async function until(page, fn, arg, timeout = 10000) {
  const handle = await page.waitForFunction(fn, arg, { timeout, polling: 20 });
  return handle.jsonValue();
}

/** Common before/after wiring for a test file: build, serve, launch. */
export function setupSuite() {
  const env = { extraTabs: [] };
  env.open = (file, opts) => openIn(env, file, opts);
  // Closes tabs made for one test (the shared tab stays).
  env.done = async () => {
    for (const p of env.extraTabs.splice(0)) await p.context().close();
  };
  before(async () => {
    env.build = await buildPages();
    env.server = await serveDir(env.build.dir);
    env.browser = await launch();
    env.base = env.server.url;
  });
  after(async () => {
    await env.browser?.close();
    await env.server?.close();
    env.build?.cleanup();
  });
  return env;
}
