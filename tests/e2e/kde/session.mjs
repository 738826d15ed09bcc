// A headless KDE Plasma 5.27 session for the tests: KWin on Wayland (which also hosts the
// shortcut service kglobalaccel), the desktop's own portal backend and xdg-desktop-portal, on a
// session bus of its own that starts the desktop's services on demand, as a login would.
// Keys and clicks go through KWin's fake-input interface; windows are read and handled with KWin
// scripts. Everything lives under one temporary folder and goes at the end of the test.
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { offlineNames, startDetached, tempEnv, waitFor } from '../lib/harness.mjs';

export const FAKE_INPUT = process.env.TIVLI_FAKE_INPUT;
const KWIN = '/usr/bin/kwin_wayland';
const PORTAL = '/usr/libexec/xdg-desktop-portal';
const KDE_PORTAL = '/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde';
const SOCKET = 'wayland-kde';

function gdbus(env, args) {
  return execFileSync('gdbus', args, { env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], timeout: 20000 });
}

export function busCall(env, dest, path, method, ...args) {
  return gdbus(env, ['call', '--session', '--dest', dest, '--object-path', path, '--method', method, ...args]).trim();
}

function hasOwner(env, name) {
  try {
    return busCall(env, 'org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', name)
      .includes('true');
  } catch {
    return false;
  }
}

// A session bus like a login's: the services installed on the system start when first asked for.
async function startSessionBus(t) {
  const dir = mkdtempSync(join(t.root, 'bus-'));
  const config = join(dir, 'bus.conf');
  writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir=${dir}</listen><auth>EXTERNAL</auth>
<standard_session_servicedirs/>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>`);
  const bus = startDetached('dbus-daemon', ['--config-file=' + config, '--nofork', '--nopidfile', '--print-address=1'],
    t.env, 'dbus-daemon');
  await waitFor('the session bus', () => bus.out.includes('unix:'), 10000);
  return bus.out.split('\n')[0].trim();
}

export async function kdeSession() {
  for (const [what, file] of [['kwin-wayland', KWIN], ['xdg-desktop-portal', PORTAL], ['xdg-desktop-portal-kde', KDE_PORTAL]])
    if (!existsSync(file)) throw new Error(`${file} missing: run scripts/install-deps (Debian package ${what})`);
  if (!FAKE_INPUT) throw new Error('TIVLI_FAKE_INPUT must name the fake-input tool');
  // The default cloud server and the update host resolve nowhere; the machine's resolver is not
  // asked (the test file runs in namespaces of its own: isolateNetwork).
  offlineNames();
  const t = tempEnv({
    XDG_CURRENT_DESKTOP: 'KDE',
    XDG_SESSION_TYPE: 'wayland',
    QT_QPA_PLATFORM: 'wayland',
    KDE_FULL_SESSION: 'true',
  });
  // Only KDE's portal backend: another desktop's, installed on the same machine, would otherwise
  // answer for what KDE's lacks.
  const portals = join(t.root, 'portals');
  mkdirSync(portals);
  copyFileSync('/usr/share/xdg-desktop-portal/portals/kde.portal', join(portals, 'kde.portal'));
  t.env.XDG_DESKTOP_PORTAL_DIR = portals;
  // The screenshot portal saves into the pictures folder first.
  mkdirSync(join(t.env.HOME, 'Pictures'), { recursive: true });
  // KWin offers fake input only to a program whose desktop file asks for it.
  const apps = join(t.env.XDG_DATA_HOME, 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(join(apps, 'tivli-test-fake-input.desktop'), `[Desktop Entry]
Type=Application
Name=Tivli test input
Exec=${FAKE_INPUT}
NoDisplay=true
X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input
`);
  t.env.DBUS_SESSION_BUS_ADDRESS = await startSessionBus(t);
  execFileSync('kbuildsycoca5', ['--noincremental'], { env: t.env, stdio: 'ignore', timeout: 60000 });

  // The packaged binary carries a file capability, which a container's root may not take up: a
  // plain copy runs.
  const kwin = join(t.root, 'kwin_wayland');
  copyFileSync(KWIN, kwin);
  t.kwin = startDetached(kwin, ['--virtual', '--width', '1280', '--height', '800', '--socket', SOCKET, '--no-lockscreen'],
    { ...t.env, KWIN_SCREENSHOT_NO_PERMISSION_CHECKS: '1' }, 'kwin');
  await waitFor('KWin and its shortcut service',
    () => existsSync(join(t.env.XDG_RUNTIME_DIR, SOCKET)) && hasOwner(t.env, 'org.kde.KWin') &&
      hasOwner(t.env, 'org.kde.kglobalaccel'), 60000, 250);
  t.env.WAYLAND_DISPLAY = SOCKET;
  // Services the bus starts later find the compositor.
  execFileSync('dbus-update-activation-environment', ['WAYLAND_DISPLAY', 'XDG_CURRENT_DESKTOP', 'XDG_SESSION_TYPE',
    'QT_QPA_PLATFORM', 'XDG_DESKTOP_PORTAL_DIR', 'KDE_FULL_SESSION'], { env: t.env, stdio: 'ignore' });
  t.kdePortal = startDetached(KDE_PORTAL, [], t.env, 'xdg-desktop-portal-kde');
  await waitFor('the KDE portal backend', () => hasOwner(t.env, 'org.freedesktop.impl.portal.desktop.kde'), 60000, 250);
  t.portal = startDetached(PORTAL, [], t.env, 'xdg-desktop-portal');
  await waitFor('the desktop portal', () => hasOwner(t.env, 'org.freedesktop.portal.Desktop'), 60000, 250);
  return t;
}

// Keys and pointer through the compositor (see fake_input.c for the actions).
export function input(t, ...actions) {
  execFileSync(FAKE_INPUT, actions, { env: t.env, stdio: ['ignore', 'ignore', 'pipe'], timeout: 20000 });
}

// Runs `body` (JavaScript for KWin's scripting, ending in an expression statement `return ...`
// inside a function) and answers its JSON-able result, read back from KWin's output.
let scripts = 0;
export async function kwinScript(t, body) {
  const n = ++scripts;
  const name = `tivli_test_${n}`;
  const marker = `TIVLI-RESULT-${n} `;
  const file = join(t.root, `${name}.js`);
  writeFileSync(file, `print(${JSON.stringify(marker)} + JSON.stringify((function () { ${body} })()));\n`);
  const path = '/Scripting';
  busCall(t.env, 'org.kde.KWin', path, 'org.kde.kwin.Scripting.loadScript', file, name);
  busCall(t.env, 'org.kde.KWin', path, 'org.kde.kwin.Scripting.start');
  try {
    const out = await waitFor(`KWin script ${n}`, () => {
      const at = t.kwin.out.indexOf(marker);
      if (at < 0) return null;
      const end = t.kwin.out.indexOf('\n', at);
      return end < 0 ? null : t.kwin.out.slice(at + marker.length, end);
    }, 20000, 50);
    return out === 'undefined' ? undefined : JSON.parse(out);
  } finally {
    busCall(t.env, 'org.kde.KWin', path, 'org.kde.kwin.Scripting.unloadScript', name);
  }
}

// The windows KWin shows (mapped ones), each with what a user sees of it.
export function windows(t) {
  return kwinScript(t, `return workspace.clientList().filter(function (c) { return c.normalWindow || c.dialog; })
    .map(function (c) { return { title: c.caption, app: c.resourceClass, minimized: c.minimized, active: c.active,
      skipTaskbar: c.skipTaskbar, x: c.x, y: c.y, width: c.width, height: c.height }; });`);
}

export async function windowTitled(t, title) {
  return (await windows(t)).find((w) => w.title === title);
}

// A user's hand on a window: focus it, close it (its close button), minimize it.
function byTitle(title) {
  return `var c = workspace.clientList().filter(function (c) { return c.caption === ${JSON.stringify(title)}; })[0];
    if (!c) return false;`;
}
export const activate = (t, title) => kwinScript(t, `${byTitle(title)} workspace.activeClient = c; return true;`);
export const closeWindow = (t, title) => kwinScript(t, `${byTitle(title)} c.closeWindow(); return true;`);

// The shortcut service's components, and one component's shortcuts.
export function components(t) {
  const out = busCall(t.env, 'org.kde.kglobalaccel', '/kglobalaccel', 'org.kde.KGlobalAccel.allComponents');
  return [...out.matchAll(/'(\/component\/[^']*)'/g)].map((m) => m[1]);
}
export function componentShortcuts(t, path) {
  return busCall(t.env, 'org.kde.kglobalaccel', path, 'org.kde.kglobalaccel.Component.shortcutNames');
}
export function invokeShortcut(t, path, name) {
  busCall(t.env, 'org.kde.kglobalaccel', path, 'org.kde.kglobalaccel.Component.invokeShortcut', name);
}
