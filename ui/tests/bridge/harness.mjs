// Shared test plumbing: the fleet stub on a free port, Debian's Chromium via
// playwright-core, and a stand-in page bridge (__SHELL__) that records every
// call in Node and answers it as the test says.
import { spawn } from 'node:child_process';
import { readFileSync, existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';

const require = createRequire(new URL('../../package.json', import.meta.url));
const { chromium } = require('playwright-core');

export const BRIDGE = readFileSync(new URL('../../bridge/fleet-bridge.js', import.meta.url), 'utf8');
const STUB = fileURLToPath(new URL('../../../tools/fleet-stub/server.mjs', import.meta.url));
const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium';

export const TEXT = {
  login: 'Giriş gerekli — Tivli penceresinde giriş yap.',
  hint: 'Bu ekran görüntüsündeki sorunu incele ve düzelt: ',
};

// A 1x1 PNG.
export const PNG_B64 =
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
export const PNG_URL = `data:image/png;base64,${PNG_B64}`;

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(fn, { timeout = 10000, interval = 25, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    last = await fn();
    if (last) return last;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(interval);
  }
}

// ---- fleet stub ----

export async function startStub(args = ['--no-login']) {
  const proc = spawn(process.execPath, [STUB, '--port', '0', ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  const base = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('fleet stub did not start')), 10000);
    proc.once('exit', (code) => reject(new Error(`fleet stub exited with ${code}`)));
    createInterface({ input: proc.stdout }).on('line', (line) => {
      const m = /^fleet-stub listening on (http:\/\/127\.0\.0\.1:\d+\/)$/.exec(line);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
  });
  return new Stub(base, proc);
}

class Stub {
  constructor(base, proc) {
    this.base = base;
    this.proc = proc;
  }

  url(path = '/') {
    return new URL(path, this.base).href;
  }

  async control(method, path, body) {
    const r = await fetch(this.url(`/__control${path}`), {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const j = await r.json();
    if (!r.ok) throw new Error(`control ${path}: ${JSON.stringify(j)}`);
    return j;
  }

  reset() {
    return this.control('POST', '/reset');
  }

  notify(item) {
    return this.control('POST', '/notify', item);
  }

  fault(f) {
    return this.control('POST', '/fault', f);
  }

  config(c) {
    return this.control('POST', '/config', c);
  }

  async requests(path, method) {
    const q = new URLSearchParams();
    if (path) q.set('path', path);
    if (method) q.set('method', method);
    return (await this.control('GET', `/requests?${q}`)).requests;
  }

  async uploads() {
    return (await this.control('GET', '/uploads')).uploads;
  }

  stop() {
    if (this.proc.exitCode === null) this.proc.kill('SIGTERM');
  }
}

// ---- browser ----

export async function launch() {
  if (!existsSync(CHROMIUM)) throw new Error(`${CHROMIUM} missing: apt-get install -y chromium`);
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

export const DEFAULT_SETTINGS = {
  server_url: '',
  fallback_local: true,
  notifications: true,
  badge: true,
  toggle_shortcut: 'CmdOrCtrl+Shift+E',
  quick_shortcut: 'CmdOrCtrl+Shift+Space',
  screenshot_shortcut: 'CmdOrCtrl+Shift+S',
  auto_update: true,
  close_to_tray: true,
};

function defaultAnswer(cmd) {
  if (cmd === 'get_settings') return DEFAULT_SETTINGS;
  if (cmd === 'notification.isPermissionGranted') return true;
  if (cmd === 'notification.requestPermission') return 'granted';
  return null;
}

// Runs in the page before the bridge. `focus`/`visible` let a test play the
// window manager: the page's answers follow window.__env.
function standInShell(cfg) {
  const env = { focus: true, visible: true };
  Object.defineProperty(window, '__env', { value: env });
  if (cfg.envControl) {
    Document.prototype.hasFocus = function () {
      return env.focus;
    };
    Object.defineProperty(Document.prototype, 'visibilityState', {
      get() {
        return env.visible ? 'visible' : 'hidden';
      },
      configurable: true,
    });
  }
  if (cfg.shell === 'none') return;
  const call = (cmd, args) =>
    window.__tivliTestInvoke(cmd, args).then((r) =>
      r && typeof r === 'object' && '__reject' in r ? Promise.reject(r.__reject) : r,
    );
  const s = {};
  if (cfg.shell !== 'no-core') s.core = { invoke: (cmd, args = {}) => call(cmd, args) };
  if (cfg.notification !== false) {
    s.notification = {
      isPermissionGranted: () => call('notification.isPermissionGranted', {}),
      requestPermission: () => call('notification.requestPermission', {}),
      sendNotification: (n) => call('notification.send', n),
    };
  }
  window.__SHELL__ = s;
}

// Opens a page with the stand-in shell and the bridge. Options:
//   stub: the fleet stub whose origin fresh() cleans;
//   shell: 'full' | 'none' | 'no-core'; notification: false drops the notification operations;
//   answer(cmd, args) -> value, or { __reject: text }; undefined falls back to the defaults;
//   twice: inject the bridge twice; clock: install a fake clock before loading.
// The page can be reused: fresh() empties the record, storage, cookies and the stub.
// window.__env = { focus, visible } lets a test play the window manager.
export async function openPage(browser, opts = {}) {
  const context = await browser.newContext(opts.contextOptions || {});
  const page = await context.newPage();
  const calls = [];
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.exposeBinding('__tivliTestInvoke', async (source, cmd, args) => {
    calls.push({ cmd, args, url: source.frame.url() });
    const custom = h.answer ? await h.answer(cmd, args) : undefined;
    return custom === undefined ? defaultAnswer(cmd) : custom;
  });
  await page.addInitScript(standInShell, {
    shell: opts.shell || 'full',
    notification: opts.notification,
    envControl: opts.envControl !== false,
  });
  await page.addInitScript({ content: BRIDGE });
  if (opts.twice) await page.addInitScript({ content: BRIDGE });
  if (opts.clock) await page.clock.install();
  const cdp = await context.newCDPSession(page);
  const h = {
    page,
    context,
    calls,
    errors,
    answer: opts.answer || null,
    called: (cmd) => calls.filter((c) => c.cmd === cmd),
    waitCall: (cmd, pred = () => true, timeout = 10000) =>
      waitFor(() => calls.find((c) => c.cmd === cmd && pred(c.args)), { timeout, what: `call ${cmd}` }),
    // page.evaluate that answers null while a navigation replaces the document.
    evalSafe: async (fn, arg) => {
      try {
        return await page.evaluate(fn, arg);
      } catch {
        return null;
      }
    },
    toastText: () =>
      h.evalSafe(() => {
        const t = document.getElementById('__tivliToast');
        return t && t.style.opacity === '1' ? t.textContent : null;
      }),
    waitToast: (pred, timeout = 10000) =>
      waitFor(
        async () => {
          const t = await h.toastText();
          return t !== null && (typeof pred === 'string' ? t === pred : pred(t)) ? t : null;
        },
        { timeout, what: `toast ${typeof pred === 'string' ? pred : ''}` },
      ),
    // Resolves once the page has handled the answer of its next request to
    // `path` (or its failure). Start it before the action that sends it.
    requestDone(path) {
      const match = (req) => new URL(req.url()).pathname === path;
      return new Promise((resolve, reject) => {
        const cleanup = () => {
          clearTimeout(timer);
          page.off('response', onResponse);
          page.off('requestfailed', onFailed);
        };
        const timer = setTimeout(() => {
          cleanup();
          reject(new Error(`no answer to ${path}`));
        }, 15000);
        // The bridge reads the body of a 2xx answer only: wait for it then.
        const onResponse = async (resp) => {
          if (!match(resp.request())) return;
          cleanup();
          if (resp.ok()) await resp.finished().catch(() => {});
          resolve();
        };
        const onFailed = (req) => {
          if (!match(req)) return;
          cleanup();
          resolve();
        };
        page.on('response', onResponse);
        page.on('requestfailed', onFailed);
      }).then(() => h.settle());
    },
    // Lets the page run what is queued: two task turns (not timers, which a
    // fake clock may hold), then the bindings' messages reach Node.
    async settle() {
      for (let i = 0; i < 2; i++) {
        await h.evalSafe(
          () =>
            new Promise((r) => {
              const c = new MessageChannel();
              c.port1.onmessage = () => r();
              c.port2.postMessage(0);
            }),
        );
      }
      await sleep(30);
    },
    async fresh(answer) {
      await page.goto('about:blank');
      await sleep(30);
      calls.length = 0;
      errors.length = 0;
      h.answer = answer || null;
      if (opts.stub) {
        const origin = opts.stub.url('/').slice(0, -1);
        await cdp.send('Storage.clearDataForOrigin', { origin, storageTypes: 'local_storage,cookies' });
        await context.clearCookies();
        await opts.stub.reset();
      }
      return h;
    },
    close: () => context.close(),
  };
  return h;
}

// Waits until the bridge object exists in the current document.
export async function ready(h) {
  await h.page.waitForFunction(() => !!window.__tivliDesktop);
}
