// GNOME 43 gives apps no global shortcuts (its portal has no GlobalShortcuts): what --doctor and
// the settings page say about it, and the GNOME custom shortcuts the page adds, fired by real
// keys through the shell and gsd-media-keys. The app runs from a folder of its own whose file a
// package upgrade replaces while it runs, as apt does.
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, renameSync } from 'node:fs';
import { join } from 'node:path';
import {
  APP, MAIN, QUICK, SETTINGS, appKeys, assert, focusedTitle, gnomeSession, installDesktopEntry, launchApp, log, main, press,
  launchFromShell, sleep, startStub, waitFor, windowTitled, windowAction,
  isolateNetwork,
} from './lib/session.mjs';

await isolateNetwork();

const shown = async (t, title) => (await windowTitled(t, title))?.shown === true;
const focused = async (t, title) => (await focusedTitle(t)) === title;

function gsettings(t, ...args) {
  return execFileSync('gsettings', args, { env: t.env, encoding: 'utf8' }).trim();
}

main('gnome-keys', async () => {
  const t = await gnomeSession();
  await startStub();

  // Installed as a package installs it; an upgrade later swaps the file under the running app.
  const bin = join(t.root, 'opt', 'tivli');
  mkdirSync(bin, { recursive: true });
  const program = join(bin, 'tivli-desktop');
  copyFileSync(APP, program);
  installDesktopEntry(t, program);

  const doctor = execFileSync(program, ['--doctor'], { env: t.env, encoding: 'utf8' });
  for (const line of [
    'oturum: wayland (WAYLAND_DISPLAY=wayland-0, DISPLAY=' + t.env.DISPLAY + ', masaüstü=GNOME)',
    'genel kısayollar: yok: Wayland oturumu, portal GlobalShortcuts sunmuyor',
    'ekran görüntüsü: portal Screenshot (sürüm 2)',
  ]) assert(doctor.includes(line), `--doctor says "${line}":\n${doctor}`);

  // Default settings: the fleet stub is the local server the app falls back to.
  t.app = launchApp(t, [], {}, program);
  await waitFor('the main window shown and focused', async () => (await shown(t, MAIN)) && focused(t, MAIN), 90000, 250);
  await waitFor('the fleet page loaded', () => log(t).includes('web: köprü hazır'), 60000, 250);
  for (const accel of ['CmdOrCtrl+Shift+E', 'CmdOrCtrl+Shift+Space', 'CmdOrCtrl+Shift+S'])
    assert(log(t).includes(`kısayol KAYIT HATASI ${accel}: bu Wayland masaüstü uygulamalara genel kısayol sunmuyor`),
      `${accel} is said not to work:\n${log(t)}`);
  assert(!t.app.out.includes('Gtk-CRITICAL'), 'no Gtk-CRITICAL at start:\n' + t.app.out);

  // The upgrade: a new file at the same path; the running program's link now reads "(deleted)".
  copyFileSync(APP, program + '.new');
  renameSync(program + '.new', program);

  // The settings page, from the desktop entry's action: it comes up in front.
  await launchFromShell(t, 'settings');
  await waitFor('the settings window focused', () => focused(t, SETTINGS), 60000, 250);
  await waitFor('the page explains', () => log(t).includes('genel kısayol yok: '), 30000, 250);
  // Keyboard only: the address, three presets, three check boxes, three shortcut fields, then
  // "GNOME kısayollarını ekle".
  for (let i = 0; i < 11; i++) await appKeys(t, 'tab');
  await appKeys(t, 'space');
  await waitFor('the entries added', () => log(t).includes('GNOME kısayolları eklendi: '), 20000, 250);
  const list = gsettings(t, 'get', 'org.gnome.settings-daemon.plugins.media-keys', 'custom-keybindings');
  assert(list.includes('tivli-quick-ask') && list.includes('tivli-toggle') && list.includes('tivli-screenshot'), list);
  const entry = (id, key) => gsettings(t, 'get', 'org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:' +
    `/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/tivli-${id}/`, key);
  assert(entry('quick-ask', 'command') === `'${program} --quick-ask'`, 'runs the installed program: ' + entry('quick-ask', 'command'));
  assert(entry('quick-ask', 'binding') === "'<Control><Shift>space'", entry('quick-ask', 'binding'));
  await waitFor('gsd-media-keys took them', () => t.mediaKeys.out.includes('Adding new custom key binding'), 20000, 250);

  // Ctrl+Shift+Space through the shell: gsd-media-keys runs the action and the palette comes up.
  await sleep(500);
  await press(t, 'ctrl+shift+space');
  await waitFor('the palette shown and focused', async () => (await shown(t, QUICK)) && focused(t, QUICK), 30000, 250);
  // Focus elsewhere: the palette goes.
  await windowAction(t, MAIN, 'activate');
  await waitFor('the palette hidden when focus left', async () => !(await shown(t, QUICK)), 10000, 250);

  // Ctrl+Shift+E: the main window, behind the settings window, comes forward.
  await windowAction(t, SETTINGS, 'activate');
  await waitFor('the settings window in front', () => focused(t, SETTINGS), 10000, 250);
  await press(t, 'ctrl+shift+e');
  await waitFor('the main window focused by its shortcut', () => focused(t, MAIN), 20000, 250);
});

