// Runs the real application under its own Xvfb and session bus, with a notification daemon and a
// page server on 127.0.0.1, and takes everything down again at the end.
import { spawn, execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, mkdirSync, readFileSync, readlinkSync, existsSync, writeFileSync, rmSync, openSync, closeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createServer as netServer } from 'node:net';

export const APP = process.env.TIVLI_APP;
export const SNI_WATCHER = process.env.TIVLI_SNI_WATCHER;
export const SOURCE_DIR = process.env.TIVLI_SOURCE_DIR;
if (!APP) throw new Error('TIVLI_APP must name the tivli-desktop binary');

const children = [];
let failed = false;

export function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

export async function waitFor(what, fn, timeoutMs = 20000, stepMs = 100) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(stepMs);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
}

// Every helper process gets SIGTERM when this test process dies, even by SIGKILL (a ctest
// timeout): nothing outlives the test.
const GUARD = ['setpriv', '--pdeathsig', 'TERM', '--'];
function guarded(cmd, args, opts) {
  return spawn(GUARD[0], [...GUARD.slice(1), cmd, ...args], opts);
}

function track(child, name) {
  const entry = { child, name, out: '', exited: false, code: null, signal: null };
  child.stdout?.on('data', (d) => (entry.out += d));
  child.stderr?.on('data', (d) => (entry.out += d));
  entry.done = new Promise((resolve) => {
    child.on('exit', (code, signal) => {
      entry.exited = true;
      entry.code = code;
      entry.signal = signal;
      resolve({ code, signal });
    });
  });
  children.push(entry);
  return entry;
}

function killGroup(entry, signal = 'SIGTERM') {
  if (entry.exited) return;
  try {
    process.kill(-entry.child.pid, signal);
  } catch {
    try {
      entry.child.kill(signal);
    } catch {}
  }
}

export async function cleanup() {
  for (const e of [...children].reverse()) killGroup(e, 'SIGTERM');
  await Promise.race([Promise.all(children.map((e) => e.done)), sleep(3000)]);
  for (const e of children) killGroup(e, 'SIGKILL');
}

// An X server of our own; resolves with its DISPLAY.
export async function startX() {
  const fd = 3;
  const child = guarded('Xvfb', ['-displayfd', String(fd), '-screen', '0', '1400x1000x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    detached: true,
  });
  const entry = track(child, 'Xvfb');
  const display = await new Promise((resolve, reject) => {
    let buf = '';
    child.stdio[fd].on('data', (d) => {
      buf += d;
      if (buf.includes('\n')) resolve(':' + buf.trim());
    });
    child.on('exit', () => reject(new Error('Xvfb ended: ' + entry.out)));
  });
  return display;
}

// A private session bus; resolves with its address.
// No activatable services: nothing (portals, accessibility bus) starts behind the test's back.
export async function startBus(env) {
  const dir = mkdtempSync(join(tmpdir(), 'tivli-bus-'));
  const config = join(dir, 'bus.conf');
  writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir=${dir}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>`);
  const child = guarded('dbus-daemon', ['--config-file=' + config, '--nofork', '--nopidfile', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
    env,
  });
  const entry = track(child, 'dbus-daemon');
  return await new Promise((resolve, reject) => {
    let buf = '';
    child.stdout.on('data', (d) => {
      buf += d;
      if (buf.includes('\n')) resolve(buf.split('\n')[0].trim());
    });
    child.on('exit', () => reject(new Error('dbus-daemon ended: ' + entry.out)));
  });
}

export function startDetached(cmd, args, env, name = cmd) {
  const child = guarded(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'], detached: true, env });
  return track(child, name);
}

// Fresh per-test HOME and XDG folders.
export function tempEnv(base = {}) {
  const root = mkdtempSync(join(tmpdir(), 'tivli-e2e-'));
  const dirs = {
    HOME: join(root, 'home'),
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_STATE_HOME: join(root, 'state'),
    XDG_CACHE_HOME: join(root, 'cache'),
    XDG_DATA_HOME: join(root, 'data'),
    XDG_RUNTIME_DIR: join(root, 'run'),
  };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true, mode: 0o700 });
  const env = { PATH: process.env.PATH, LANG: 'C.UTF-8', NO_AT_BRIDGE: '1', GTK_A11Y: 'none', ...dirs, ...base };
  return { root, env, dirs };
}

export const IDENT = 'dev.tivli.desktop';
export function configDir(env) {
  return join(env.XDG_CONFIG_HOME, IDENT);
}
export function logFile(env) {
  return join(env.XDG_STATE_HOME, IDENT, 'tivli.log');
}
export function readLog(env) {
  return existsSync(logFile(env)) ? readFileSync(logFile(env), 'utf8') : '';
}
export function writeSettings(env, settings) {
  mkdirSync(configDir(env), { recursive: true });
  writeFileSync(join(configDir(env), 'settings.json'), JSON.stringify(settings, null, 2));
}

// The whole environment of one test: display, optionally a bus and a notification daemon.
export async function desktop({ bus = true, notifications = true, tray = false } = {}) {
  const t = tempEnv();
  t.env.DISPLAY = await startX();
  if (bus) {
    t.env.DBUS_SESSION_BUS_ADDRESS = await startBus(t.env);
    if (notifications) {
      t.notifyd = startDetached('dunst', [], t.env, 'dunst');
    }
    if (tray) {
      t.watcher = startDetached(SNI_WATCHER, [], t.env, 'sni-watcher');
      await waitFor('the tray watcher', () => t.watcher.out.includes('ready'), 10000);
    }
  } else {
    // No session bus at all: nothing to fall back on.
    t.env.DBUS_SESSION_BUS_ADDRESS = 'unix:path=' + join(t.root, 'no-bus');
  }
  return t;
}

export function launch(t, args = [], extraEnv = {}) {
  return startDetached(APP, args, { ...t.env, ...extraEnv }, 'tivli-desktop');
}

// --- X helpers: titles from _NET_WM_NAME, never xdotool --name ---

function run(cmd, args, env) {
  return execFileSync(cmd, args, { env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
}

export function appWindows(env) {
  let out = '';
  try {
    out = run('xdotool', ['search', '--classname', '^dev\\.tivli\\.desktop$'], env);
  } catch {
    return [];
  }
  return out.split('\n').filter(Boolean).map((id) => {
    let title = '';
    let mapped = false;
    try {
      const p = run('xprop', ['-id', id, '_NET_WM_NAME'], env);
      const m = p.match(/= "(.*)"/);
      title = m ? JSON.parse('"' + m[1] + '"') : '';
    } catch {}
    try {
      mapped = /Map State: IsViewable/.test(run('xwininfo', ['-id', id], env));
    } catch {}
    return { id, title, mapped };
  });
}

export function windowTitled(env, title) {
  return appWindows(env).find((w) => w.title === title);
}

export function windowGeometry(env, id) {
  const info = run('xwininfo', ['-id', id], env);
  const width = Number(info.match(/Width: (\d+)/)[1]);
  const height = Number(info.match(/Height: (\d+)/)[1]);
  return { width, height };
}

export function xdotool(env, ...args) {
  return run('xdotool', args, env);
}

export function screenshot(env, file) {
  try {
    execFileSync('import', ['-window', 'root', file], { env, stdio: 'ignore' });
  } catch {}
}

// --- a page server on a fixed loopback port, for pages the tests control ---

export async function portFree(port) {
  return await new Promise((resolve) => {
    const s = netServer();
    s.once('error', () => resolve(false));
    s.listen(port, '127.0.0.1', () => s.close(() => resolve(true)));
  });
}

// `pages`: path -> html text. Pages report with POST /report (JSON); reports are collected.
export async function pageServer(port, pages) {
  const reports = [];
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/api/health') {
      res.writeHead(200, { 'content-type': 'application/json' });
      return res.end('{"ok":true}');
    }
    if (url.pathname === '/report' && req.method === 'POST') return collectReport(req, res, reports);
    if (url.pathname === '/whoami') {
      const cookie = req.headers.cookie || '';
      res.writeHead(200, { 'content-type': 'application/json' });
      return res.end(JSON.stringify({ cookie }));
    }
    const page = pages[url.pathname];
    if (page === undefined) {
      res.writeHead(404);
      return res.end('yok');
    }
    const headers = { 'content-type': 'text/html; charset=utf-8' };
    if (url.pathname === '/') headers['set-cookie'] = 'fleet=oturum; Path=/; HttpOnly; SameSite=Lax';
    res.writeHead(200, headers);
    res.end(typeof page === 'function' ? page(url) : page);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  return {
    reports,
    port: server.address().port,
    close: () => new Promise((r) => server.close(r)),
    find: (pred) => reports.find(pred),
  };
}

// A test body with cleanup and a readable failure.
// A failure's `output` (set by the body) replaces the application's own output in the report.
export async function main(name, body, limitMs = 170000) {
  const timer = setTimeout(() => {
    console.error(`${name}: took longer than ${limitMs} ms`);
    cleanup().then(() => process.exit(1));
  }, limitMs);
  try {
    await body();
    console.log(`${name}: ok`);
  } catch (e) {
    failed = true;
    console.error(`${name}: FAILED: ${e.stack || e}`);
    if (e.output) console.error(`--- application output ---\n${String(e.output).slice(-4000)}`);
    else for (const c of children) if (c.name === 'tivli-desktop') console.error(`--- ${c.name} output ---\n${c.out.slice(-4000)}`);
  } finally {
    clearTimeout(timer);
    await cleanup();
    process.exit(failed ? 1 : 0);
  }
}

export function assert(cond, message) {
  if (!cond) throw new Error(message);
}
export function assertEqual(actual, expected, message) {
  const a = JSON.stringify(actual);
  const b = JSON.stringify(expected);
  if (a !== b) throw new Error(`${message}: expected ${b}, got ${a}`);
}

export const X_CLOSE = process.env.TIVLI_X_CLOSE;
// The close button: WM_DELETE_WINDOW to the window.
export function closeWindow(env, id) {
  execFileSync(X_CLOSE, [id], { env, stdio: 'ignore' });
}

// Reads a property of the tray item registered with the test watcher.
export function trayProperty(t, name) {
  const m = t.watcher.out.match(/item (\S+) (\S+)/);
  if (!m) throw new Error('no tray item registered');
  return run('gdbus', ['call', '--session', '--dest', m[1], '--object-path', m[2], '--method',
    'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', name], t.env).trim();
}

export function trayCall(t, method, ...args) {
  const m = t.watcher.out.match(/item (\S+) (\S+)/);
  if (!m) throw new Error('no tray item registered');
  return run('gdbus', ['call', '--session', '--dest', m[1], '--object-path', m[2], '--method',
    'org.kde.StatusNotifierItem.' + method, ...args], t.env).trim();
}

// A fleet origin of the access policy (48160 or 8787) that is free now; waits a while when other
// test suites hold both.
export async function fleetPort(timeoutMs = 90000, ports = [48160, 8787]) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    for (const p of ports) if (await portFree(p)) return p;
    await sleep(500);
  }
  throw new Error(`ports ${ports.join(' and ')} stayed busy: stop the fleet servers before the e2e tests`);
}

// A page server on a fleet origin of the access policy (48160 or 8787), claimed by listening
// (checking first and listening later races other suites). `makePages(port)` gives the pages.
export async function fleetPageServer(makePages, timeoutMs = 90000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    for (const port of [48160, 8787]) {
      try {
        const server = await pageServer(port, makePages(port));
        return { ...server, port };
      } catch (e) {
        if (e.code !== 'EADDRINUSE') throw e;
      }
    }
    await sleep(500);
  }
  throw new Error(`ports ${ports.join(' and ')} stayed busy: stop the fleet servers before the e2e tests`);
}

// A test page's POST /report: its JSON body (or the raw text) joins `reports`.
export function collectReport(req, res, reports) {
  let body = '';
  req.on('data', (d) => (body += d));
  req.on('end', () => {
    try {
      reports.push(JSON.parse(body));
    } catch {
      reports.push({ raw: body });
    }
    res.writeHead(204);
    res.end();
  });
}

// --- a network of the test's own ---

// Runs this test file again inside network and mount namespaces of its own, where only loopback
// exists: nothing the application reaches (the update host, the default cloud server) can leave
// the machine, ports are the test's alone, and files bound over system ones (bindOver) are seen
// by this test only. The outer process waits for the inner one and exits with its status; the
// inner one returns.
export async function isolateNetwork() {
  const outer = process.env.TIVLI_OUTER_NETNS;
  if (outer) {
    if (readlinkSync('/proc/self/ns/net') === outer) throw new Error('the network namespace is not the test\'s own');
    return;
  }
  const userns = process.getuid() === 0 ? [] : ['--map-root-user'];
  const child = spawn(GUARD[0], [...GUARD.slice(1), 'unshare', '--net', '--mount', ...userns, '--', 'sh', '-c',
    'ip link set lo up && exec "$@"', 'sh', process.execPath, ...process.argv.slice(1)], {
    stdio: 'inherit',
    env: { ...process.env, TIVLI_OUTER_NETNS: readlinkSync('/proc/self/ns/net') },
  });
  const code = await new Promise((resolve) => child.on('exit', (c, signal) => resolve(c ?? (signal ? 1 : 0))));
  process.exit(code);
}

// Binds `file` over `target` (such as /etc/hosts) for this test's mount namespace alone.
export function bindOver(file, target) {
  if (!process.env.TIVLI_OUTER_NETNS) throw new Error('bindOver needs isolateNetwork() first');
  execFileSync('mount', ['--bind', file, target], { stdio: 'pipe' });
}

// Name lookups answered inside the test's namespace alone: `names` (host -> address) and
// localhost from a hosts file, every other name unknown at once, the machine's resolver never
// asked (its nameserver is replaced by this namespace's loopback, where nothing listens).
export function offlineNames(names = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'tivli-names-'));
  const hosts = join(dir, 'hosts');
  writeFileSync(hosts, ['127.0.0.1 localhost', '::1 localhost', ...Object.entries(names).map(([h, a]) => `${a} ${h}`)]
    .join('\n') + '\n');
  bindOver(hosts, '/etc/hosts');
  if (existsSync('/etc/resolv.conf')) {
    const resolv = join(dir, 'resolv.conf');
    writeFileSync(resolv, 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n');
    bindOver(resolv, '/etc/resolv.conf');
  }
}

// The tray menu as the host sees it: a click on the item with this label, found beforehand so
// that the click alone is one bus call.
export function trayMenuAction(t, label) {
  const m = t.watcher.out.match(/item (\S+) (\S+)/);
  if (!m) throw new Error('no tray item registered');
  const dest = m[1];
  const menu = trayProperty(t, 'Menu').match(/objectpath '([^']+)'/)[1];
  // 'int32 -1': a bare -1 would read as an option.
  const layout = run('gdbus', ['call', '--session', '--dest', dest, '--object-path', menu, '--method',
    'com.canonical.dbusmenu.GetLayout', '0', 'int32 -1', "['label']"], t.env);
  const escaped = label.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const item = layout.match(new RegExp(`\\((\\d+), \\{'label': <'${escaped}'>\\}`));
  if (!item) throw new Error(`no tray menu item "${label}" in ${layout}`);
  return () => run('gdbus', ['call', '--session', '--dest', dest, '--object-path', menu, '--method',
    'com.canonical.dbusmenu.Event', item[1], 'clicked', '<int32 0>', '0'], t.env);
}
export function trayMenuClick(t, label) {
  trayMenuAction(t, label)();
}
