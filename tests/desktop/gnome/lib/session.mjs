// A real headless GNOME 43 session for the app to run in: gnome-shell on a virtual monitor (with
// Xwayland on :0), its portals, the media-keys daemon that runs custom shortcuts, and the fleet
// stub as the local server. The whole test runs in network and mount namespaces of its own (each
// test file calls isolateNetwork() first), so the stub's fixed port is private to it, nothing
// leaves the machine and names resolve inside it alone (offlineNames). Input goes through the compositor (virtual devices created through Shell.Eval), so
// the shell's own shortcut, focus and window handling sees what a user's keys would do.
import { execFile } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import {
  APP, SOURCE_DIR, assert, offlineNames, readLog, sleep, startDetached, tempEnv, waitFor,
} from '../../../e2e/lib/harness.mjs';

export * from '../../../e2e/lib/harness.mjs';

const run = promisify(execFile);
export const MAIN = 'Tivli';
export const QUICK = 'Tivli — Hızlı Sor';
export const SETTINGS = 'Tivli Ayarları';
const EXTENSION = 'unsafe-mode@tests.tivli.dev';
const PORTALS = '/usr/share/xdg-desktop-portal/portals';

// The bus a session's services are activated on inherits this environment: everything they
// need is set before it starts, so nothing writes into the real home.
async function startBusDaemon(t, kind, address) {
  const args = ['--session', '--nofork', '--nopidfile', '--print-address=1', '--address=' + address];
  const entry = startDetached('dbus-daemon', args, t.env, 'dbus-' + kind);
  await waitFor(`the ${kind} bus`, () => entry.out.includes('unix:'), 15000);
  return address;
}

// `portals`: which desktops' portal backends the portal may use ("gnome", "gtk", "kde").
export async function gnomeSession({ portals = ['gnome', 'gtk'], mediaKeys = true, background = '#3a7d44' } = {}) {
  if (!existsSync('/usr/bin/gnome-shell') || !existsSync('/usr/libexec/xdg-desktop-portal-gnome')) {
    // scripts/install-deps installs them; a machine without them skips the suite (ctest: 77).
    console.log('GNOME is not installed: skipped');
    process.exit(77);
  }
  // The default cloud server and the update host resolve nowhere; the machine's resolver is not asked.
  offlineNames();
  const t = tempEnv({
    XDG_CURRENT_DESKTOP: 'GNOME',
    XDG_SESSION_DESKTOP: 'gnome',
    XDG_SESSION_TYPE: 'wayland',
    GSETTINGS_BACKEND: 'dconf',
  });
  const portalDir = join(t.root, 'portals');
  mkdirSync(portalDir);
  for (const p of portals) copyFileSync(join(PORTALS, `${p}.portal`), join(portalDir, `${p}.portal`));
  t.env.XDG_DESKTOP_PORTAL_DIR = portalDir;

  // GNOME 43 opens Eval and its screenshot interface to other programs only in unsafe mode.
  const ext = join(t.env.XDG_DATA_HOME, 'gnome-shell/extensions', EXTENSION);
  mkdirSync(ext, { recursive: true });
  writeFileSync(join(ext, 'metadata.json'),
    JSON.stringify({ uuid: EXTENSION, name: 'unsafe mode for tests', description: 'tests', 'shell-version': ['43'] }));
  writeFileSync(join(ext, 'extension.js'),
    'function init() { return { enable() { global.context.unsafe_mode = true; }, disable() {} }; }\n');

  // The shell aborts when logind's seat folder exists and no system bus answers.
  t.env.DBUS_SYSTEM_BUS_ADDRESS = await startBusDaemon(t, 'system', 'unix:path=' + join(t.env.XDG_RUNTIME_DIR, 'system_bus'));
  t.env.DBUS_SESSION_BUS_ADDRESS = await startBusDaemon(t, 'session', 'unix:path=' + join(t.env.XDG_RUNTIME_DIR, 'bus'));

  const gset = (schema, key, value) => run('gsettings', ['set', schema, key, value], { env: t.env });
  await gset('org.gnome.shell', 'enabled-extensions', `['${EXTENSION}']`);
  await gset('org.gnome.shell', 'disable-user-extensions', 'false');
  await gset('org.gnome.shell', 'welcome-dialog-last-shown-version', "'999'");
  // A plain colour behind the windows, so what a window leaves see-through is visible.
  await gset('org.gnome.desktop.background', 'picture-uri', "''");
  await gset('org.gnome.desktop.background', 'picture-uri-dark', "''");
  await gset('org.gnome.desktop.background', 'color-shading-type', "'solid'");
  await gset('org.gnome.desktop.background', 'primary-color', `'${background}'`);
  await gset('org.gnome.desktop.interface', 'enable-animations', 'false');

  t.shell = startDetached('gnome-shell', ['--headless', '--wayland', '--virtual-monitor', '1280x800'], t.env,
    'gnome-shell');
  t.eval = (code) => shellEval(t, code);
  await waitFor('gnome-shell with Eval', async () => (await t.eval('global.context.unsafe_mode')) === true, 90000, 500);
  // The input devices exist before any client connects: the seat offers clients a keyboard and
  // a pointer only while it has one.
  await t.eval(`(() => { const seat = Clutter.get_default_backend().get_default_seat();
    global._tivliKeyboard ??= seat.create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);
    global._tivliPointer ??= seat.create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
    return true; })()`);
  t.env.WAYLAND_DISPLAY = 'wayland-0';
  // Xwayland's display: the shell sets it in its own environment for what it starts.
  t.env.DISPLAY = await waitFor('the Xwayland display', () => t.eval("GLib.getenv('DISPLAY')"), 30000, 250);
  t.env.XAUTHORITY = await t.eval("GLib.getenv('XAUTHORITY')");
  // The shell opens the overview once it has started up; windows get no focus behind it.
  await waitFor('the shell started up', () => t.eval('!imports.ui.main.layoutManager._startingUp'), 60000, 250);
  await waitFor('the overview hidden', () =>
    t.eval('(() => { const o = imports.ui.main.overview; if (o.visible) o.hide(); return !o.visible && !o.animationInProgress; })()'),
  30000, 250);
  await run('dbus-update-activation-environment',
    ['WAYLAND_DISPLAY', 'DISPLAY', 'XAUTHORITY', 'XDG_CURRENT_DESKTOP', 'XDG_SESSION_TYPE', 'XDG_DESKTOP_PORTAL_DIR'], { env: t.env });

  t.portalBackend = startDetached('/usr/libexec/xdg-desktop-portal-gnome', ['--replace'], t.env, 'portal-gnome');
  await waitFor('the GNOME portal backend', () => nameOwned(t, 'org.freedesktop.impl.portal.desktop.gnome'), 30000, 250);
  t.portal = startDetached('/usr/libexec/xdg-desktop-portal', ['--replace', '--verbose'], t.env, 'xdg-desktop-portal');
  await waitFor('the desktop portal', () => nameOwned(t, 'org.freedesktop.portal.Desktop'), 30000, 250);
  if (mediaKeys) {
    t.mediaKeys = startDetached('/usr/libexec/gsd-media-keys', [], { ...t.env, G_MESSAGES_DEBUG: 'all' }, 'gsd-media-keys');
    await waitFor('gsd-media-keys', () => nameOwned(t, 'org.gnome.SettingsDaemon.MediaKeys'), 30000, 250);
  }
  return t;
}

async function nameOwned(t, name) {
  try {
    await busctl(t, ['call', 'org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
      'GetNameOwner', 's', name]);
    return true;
  } catch {
    return false;
  }
}

export async function busctl(t, args) {
  const { stdout } = await run('busctl', ['--address=' + t.env.DBUS_SESSION_BUS_ADDRESS, '--json=short', ...args],
    { env: t.env, timeout: 30000 });
  return stdout.trim() ? JSON.parse(stdout) : null;
}

// The value of `code` in the shell, through JSON both ways. Throws on a script error.
async function shellEval(t, code) {
  const r = await busctl(t, ['call', 'org.gnome.Shell', '/org/gnome/Shell', 'org.gnome.Shell', 'Eval', 's',
    `(() => { const {Clutter, GLib, Meta, Shell} = imports.gi; return (${code}); })()`]);
  const [ok, text] = r.data;
  if (!ok) throw new Error('Eval failed: ' + text);
  return text === '' ? undefined : JSON.parse(text);
}

// --- windows, as the compositor sees them ---

export async function windows(t) {
  return await t.eval(`global.get_window_actors().map(a => a.meta_window).map(w => ({
    title: w.get_title(), minimized: w.minimized, focus: w.has_focus(), wmclass: w.get_wm_class(),
    shown: w.showing_on_its_workspace() && !w.minimized, demands: w.demands_attention, id: w.get_id(),
    rect: (r => [r.x, r.y, r.width, r.height])(w.get_frame_rect()), x11: w.get_client_type() === Meta.WindowClientType.X11,
    skip: w.skip_taskbar }))`);
}

export async function windowTitled(t, title) {
  return (await windows(t)).find((w) => w.title === title);
}

export async function focusedTitle(t) {
  return await t.eval('global.display.focus_window ? global.display.focus_window.get_title() : null');
}

// Closes, minimizes or activates a window the way the shell's own controls do.
export async function windowAction(t, title, action) {
  const how = {
    close: 'w.delete(global.get_current_time())',
    minimize: 'w.minimize()',
    activate: 'w.activate(global.get_current_time())',
  }[action];
  return await t.eval(`(() => { const w = global.get_window_actors().map(a => a.meta_window)
    .find(w => w.get_title() === ${JSON.stringify(title)}); if (!w) return false; ${how}; return true; })()`);
}

// --- input through the compositor ---

const KEYS = {
  ctrl: 'KEY_Control_L', shift: 'KEY_Shift_L', alt: 'KEY_Alt_L', super: 'KEY_Super_L', space: 'KEY_space',
  enter: 'KEY_Return', esc: 'KEY_Escape', tab: 'KEY_Tab', backspace: 'KEY_BackSpace',
};
function keyval(name) {
  if (KEYS[name]) return `Clutter.${KEYS[name]}`;
  if (/^[a-z0-9]$/.test(name)) return `Clutter.KEY_${name}`;
  if (/^F\d+$/.test(name)) return `Clutter.KEY_${name}`;
  throw new Error('unknown key ' + name);
}

// Keys for the focused window. An X11 window gets them through Xwayland's XTEST: the Xwayland of
// a headless shell started before the test's virtual keyboard existed and never receives its
// keys. A Wayland window gets them through the compositor.
export async function appKeys(t, combo) {
  const focus = await t.eval('global.display.focus_window ? global.display.focus_window.get_client_type() : -1');
  if (focus !== Meta_X11) return press(t, combo);
  const xname = { ctrl: 'ctrl', shift: 'shift', alt: 'alt', super: 'super', space: 'space', enter: 'Return',
    esc: 'Escape', tab: 'Tab', backspace: 'BackSpace' };
  const keys = combo.split('+').map((k) => xname[k] ?? k).join('+');
  await run('xdotool', ['key', '--clearmodifiers', keys], { env: t.env });
  await sleep(150);
}
const Meta_X11 = 1;  // Meta.WindowClientType.X11

// Keys through the compositor, as the shell's shortcut handling sees them: "ctrl+shift+space"
// pressed in order, released in reverse, as fingers do.
export async function press(t, combo) {
  const keys = combo.split('+').map(keyval);
  const steps = [
    ...keys.map((k) => `d.notify_keyval(GLib.get_monotonic_time(), ${k}, Clutter.KeyState.PRESSED);`),
    ...[...keys].reverse().map((k) => `d.notify_keyval(GLib.get_monotonic_time(), ${k}, Clutter.KeyState.RELEASED);`),
  ];
  await t.eval(`(() => { const seat = Clutter.get_default_backend().get_default_seat();
    const d = global._tivliKeyboard ??= seat.create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);
    ${steps.join('\n')} return true; })()`);
  await sleep(150);
}

export async function type(t, text) {
  const steps = [...text].map((c) => `for (const s of [Clutter.KeyState.PRESSED, Clutter.KeyState.RELEASED])
      d.notify_keyval(GLib.get_monotonic_time(), ${c.codePointAt(0) < 0x100 ? c.codePointAt(0) : 0x1000000 + c.codePointAt(0)}, s);`);
  await t.eval(`(() => { const seat = Clutter.get_default_backend().get_default_seat();
    const d = global._tivliKeyboard ??= seat.create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);
    ${steps.join('\n')} return true; })()`);
  await sleep(150);
}

export async function click(t, x, y) {
  const pointer = `const d = global._tivliPointer ??= Clutter.get_default_backend().get_default_seat()
    .create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);`;
  await t.eval(`(() => { ${pointer} d.notify_absolute_motion(GLib.get_monotonic_time(), ${x}, ${y}); return true; })()`);
  await sleep(200);
  for (const state of ['PRESSED', 'RELEASED']) {
    await t.eval(`(() => { ${pointer}
      d.notify_button(GLib.get_monotonic_time(), Clutter.BUTTON_PRIMARY, Clutter.ButtonState.${state}); return true; })()`);
    await sleep(80);
  }
  await sleep(150);
}

// A picture of the whole screen as the shell draws it (PNG file).
export async function shellScreenshot(t, file) {
  const r = await busctl(t, ['call', 'org.gnome.Shell.Screenshot', '/org/gnome/Shell/Screenshot',
    'org.gnome.Shell.Screenshot', 'Screenshot', 'bbs', 'false', 'false', file]);
  assert(r.data[0] === true, 'the shell took no screenshot');
  return file;
}

// One pixel of a PNG file as [r, g, b], through Debian's ImageMagick.
export async function pixel(file, x, y) {
  const convert = existsSync('/usr/bin/convert') ? '/usr/bin/convert' : 'convert';
  const { stdout } = await run(convert, [file, '-crop', `1x1+${x}+${y}`, '-depth', '8', 'txt:-']);
  const m = stdout.match(/#([0-9A-Fa-f]{6})/);
  if (!m) throw new Error('no pixel read: ' + stdout);
  return [0, 2, 4].map((i) => parseInt(m[1].slice(i, i + 2), 16));
}

// --- the app ---

// The fleet stub as the local server the default settings fall back to (127.0.0.1:48160 in
// this namespace); the default server address is unreachable here.
export async function startStub() {
  const entry = startDetached(process.execPath, [join(SOURCE_DIR, 'tools/fleet-stub/server.mjs'), '--port', '48160',
    '--no-login'], { PATH: process.env.PATH }, 'fleet-stub');
  await waitFor('the fleet stub', () => entry.out.includes('fleet-stub listening on'), 20000);
  const base = 'http://127.0.0.1:48160';
  const control = async (method, path, body) => {
    const res = await fetch(base + '/__control' + path, {
      method, headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return await res.json();
  };
  return { base, entry, control, uploads: async () => (await control('GET', '/uploads')).uploads };
}

// The app's desktop entry where the shell and the portals look for it, naming this build.
export function installDesktopEntry(t, program = APP) {
  const src = readFileSync(join(SOURCE_DIR, 'packaging/linux/dev.tivli.desktop.desktop.in'), 'utf8');
  const text = src.replace(/@TIVLI_EXEC@/g, program).replace(/@TIVLI_PRODUCT_NAME@/g, 'Tivli')
    .replace(/@TIVLI_DESCRIPTION@/g, 'Tivli').replace(/@TIVLI_IDENTIFIER@/g, 'dev.tivli.desktop')
    .replace(/@TIVLI_DEEP_LINK_SCHEME@/g, 'tivli');
  const dir = join(t.env.XDG_DATA_HOME, 'applications');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'dev.tivli.desktop.desktop'), text);
}

// Launches through the shell, as the dash, the app grid or a desktop action does: the process
// gets the shell's activation token (XDG_ACTIVATION_TOKEN, DESKTOP_STARTUP_ID).
export async function launchFromShell(t, action = null) {
  return await t.eval(`(() => { const Gio = imports.gi.Gio;
    const info = Gio.DesktopAppInfo.new('dev.tivli.desktop.desktop');
    if (!info) return 'no desktop entry';
    const ctx = global.create_app_launch_context(global.display.get_current_time_roundtrip(), -1);
    ${action ? `info.launch_action(${JSON.stringify(action)}, ctx);` : 'info.launch([], ctx);'}
    return true; })()`).then((r) => assert(r === true, `launched ${action ?? 'the app'} from the shell: ${r}`));
}

export function launchApp(t, args = [], extraEnv = {}, program = APP) {
  return startDetached(program, args, { ...t.env, ...extraEnv }, 'tivli-desktop');
}

export function log(t) {
  return readLog(t.env);
}
