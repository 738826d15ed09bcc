// Keys in the real application: the menu accelerators (Ctrl+R, Ctrl+Shift+U, Ctrl+Shift+H,
// Ctrl+, and Ctrl+W), page zoom of the main window (Ctrl+=, Ctrl+-, Ctrl+0), no accelerator
// while a shortcut field of the settings page records (Ctrl+Q, Ctrl+W, Ctrl+R), the same keys
// acting once the field is left, and a new-window link on a fleet page that opens nothing.
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  SOURCE_DIR, assert, configDir, desktop, fleetPageServer, launch, main, sleep, waitFor, windowTitled,
  writeSettings, xdotool,
} from './lib/harness.mjs';

const MAIN = 'Tivli';
const SETTINGS = 'Tivli Ayarları';
const mapped = (t, title) => windowTitled(t.env, title)?.mapped === true;

// Each load reports its path; the page's CSS width is reported whenever it changes (zoom).
const page = `<!doctype html><meta charset="utf-8"><title>Filo</title>
<style>body{margin:0} #blank{position:fixed;left:0;top:0;width:100%;height:300px;display:block;background:#ddd}</style>
<a id="blank" href="https://example.test/yeni" target="_blank">yeni pencere</a>
<script>
const rep = (o) => fetch('/report', { method: 'POST', body: JSON.stringify({ path: location.pathname, ...o }) });
rep({ kind: 'load', width: innerWidth });
let width = innerWidth;
setInterval(() => { if (innerWidth !== width) { width = innerWidth; rep({ kind: 'width', width }); } }, 50);
</script>`;

// A stand-in default browser: GIO finds it through the test's own desktop entry and defaults.
function fakeBrowser(t) {
  const calls = join(t.root, 'browser-calls');
  const bin = join(t.root, 'fake-browser');
  writeFileSync(bin, `#!/bin/sh\necho "$@" >> '${calls}'\n`);
  chmodSync(bin, 0o755);
  const apps = join(t.env.XDG_DATA_HOME, 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(join(apps, 'tivli-test-browser.desktop'), `[Desktop Entry]
Type=Application
Name=Test Browser
Exec=${bin} %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;
`);
  writeFileSync(join(t.env.XDG_CONFIG_HOME, 'mimeapps.list'), `[Default Applications]
x-scheme-handler/http=tivli-test-browser.desktop
x-scheme-handler/https=tivli-test-browser.desktop
`);
  return () => (existsSync(calls) ? readFileSync(calls, 'utf8') : '');
}

// Tab presses from the page's start to the first shortcut field: the focusable controls before it
// (one less when the page starts with the first of them focused: then it reaches the second).
function tabsToShortcutField() {
  const html = readFileSync(join(SOURCE_DIR, 'ui/settings.html'), 'utf8');
  const before = html.slice(0, html.indexOf('id="toggle_shortcut"'));
  return (before.match(/<(input|button|select|textarea)\b/g) || []).length + 1;
}

main('keys', async () => {
  const t = await desktop({ tray: true });  // with a tray, closing main hides it
  const browserCalls = fakeBrowser(t);
  const server = await fleetPageServer(() => ({ '/': page, '/studio': page }));
  writeSettings(t.env, { server_url: `http://127.0.0.1:${server.port}/`, fallback_local: false, auto_update: false });
  const app = launch(t);
  const loads = (path) => server.reports.filter((r) => r.kind === 'load' && r.path === path).length;
  const lastWidth = () => [...server.reports].reverse().find((r) => r.width !== undefined && r.path === '/').width;

  await waitFor('main window mapped', () => mapped(t, MAIN), 60000);
  await waitFor('the fleet page in main', () => loads('/') === 1, 60000);
  const mainId = windowTitled(t.env, MAIN).id;
  const focus = async (id) => {
    xdotool(t.env, 'windowfocus', '--sync', id);
    await sleep(300);
  };
  const press = async (keys) => {
    xdotool(t.env, 'key', '--clearmodifiers', keys);
    await sleep(300);
  };
  await focus(mainId);

  // View menu accelerators.
  await press('ctrl+r');
  await waitFor('Ctrl+R reloaded the page', () => loads('/') === 2);
  await press('ctrl+shift+u');
  await waitFor('Ctrl+Shift+U opened Studio', () => loads('/studio') === 1);
  await press('ctrl+shift+h');
  await waitFor('Ctrl+Shift+H went home', () => loads('/') === 3);

  // Zoom: a larger page zoom leaves fewer CSS pixels across the same window.
  const normal = lastWidth();
  await press('ctrl+equal');
  await waitFor('Ctrl+= zoomed in', () => lastWidth() < normal);
  await press('ctrl+minus');
  await press('ctrl+minus');
  await waitFor('Ctrl+- zoomed out past normal', () => lastWidth() > normal);
  await press('ctrl+0');
  await waitFor('Ctrl+0 back to normal', () => lastWidth() === normal);

  // A new-window link (and a Control click) on a fleet page: not followed, nothing opens.
  xdotool(t.env, 'mousemove', '--window', mainId, '400', '150');
  xdotool(t.env, 'click', '1');
  await sleep(300);
  xdotool(t.env, 'keydown', 'ctrl');
  xdotool(t.env, 'click', '1');
  xdotool(t.env, 'keyup', 'ctrl');
  await sleep(1500);
  assert(browserCalls() === '', 'the default browser was started from a fleet page: ' + browserCalls());
  assert(loads('/') === 3 && server.reports.every((r) => r.path !== '/yeni'), 'the link was followed in main');
  assert(mapped(t, MAIN), 'main still shows');

  // Ctrl+, opens the settings window.
  await focus(mainId);
  await press('ctrl+comma');
  await waitFor('Ctrl+, opened the settings window', () => mapped(t, SETTINGS), 30000);
  const settingsId = windowTitled(t.env, SETTINGS).id;
  await sleep(1500); // the page fills its form from the stored settings
  await focus(settingsId);

  // Into a shortcut field: it records, so no accelerator may act.
  for (let i = 0; i < tabsToShortcutField(); i++) await press('Tab');
  await press('ctrl+r');
  await press('ctrl+w');
  await press('ctrl+q');
  // The last key recorded is the one saved: a combination no test step uses (saved shortcuts
  // are grabbed globally).
  await press('ctrl+alt+j');
  await sleep(1000);
  assert(!app.exited, 'Ctrl+Q quit the application while a shortcut field recorded');
  assert(mapped(t, SETTINGS), 'Ctrl+W closed the settings window while a shortcut field recorded');
  assert(loads('/') === 3, 'Ctrl+R reloaded main while a shortcut field recorded');
  // A field got the keys: leave the shortcut fields, save, and read the file.
  for (let i = 0; i < 3; i++) await press('Tab');
  await press('ctrl+s');
  const saved = await waitFor('the recorded shortcut saved', () => {
    const file = join(configDir(t.env), 'settings.json');
    const s = existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : {};
    return [s.toggle_shortcut, s.quick_shortcut, s.screenshot_shortcut].find((v) => /J$/.test(v || ''));
  });
  assert(/ctrl/i.test(saved) && /alt/i.test(saved), 'recorded with its modifiers: ' + saved);

  // Out of the field the same keys act again.
  await press('ctrl+r');
  await waitFor('Ctrl+R from the settings window reloaded main', () => loads('/') === 4);
  await press('ctrl+w');
  await waitFor('Ctrl+W closed the settings window', () => !windowTitled(t.env, SETTINGS));

  // Ctrl+W on main follows the close rule (hidden to the tray), Ctrl+Q quits.
  await focus(mainId);
  await press('ctrl+w');
  await waitFor('Ctrl+W hid main', () => !mapped(t, MAIN));
  assert(!app.exited, 'closing main with close_to_tray on keeps the application');
  const second = launch(t);
  assert((await second.done).code === 0, 'a second launch ends at once');
  await waitFor('main shown by a second launch', () => mapped(t, MAIN));
  await focus(mainId);
  await press('ctrl+q');
  const end = await Promise.race([app.done, sleep(10000).then(() => null)]);
  assert(end !== null, 'Ctrl+Q did not end the application');
  assert(end.code === 0, 'exit status after Ctrl+Q: ' + JSON.stringify(end));
});
