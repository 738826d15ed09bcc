// Global shortcuts on a Wayland session whose desktop portal offers GlobalShortcuts (the tests'
// own portal on the private bus, the session announced as Wayland under Xvfb): the three
// shortcuts are bound with their triggers, an activation runs the same action as a key press
// (once, however long the key is held), and a saved change binds them again.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  MAIN, QUICK, SETTINGS, SOURCE_DIR, assert, assertEqual, desktop, hidden, launchApp, logMark, logSince,
  main, mapped, readLog, sleep, startDetached, startStub, tinyPng, waitFor, waitForHome, windowTitled, writeSettings, xdotool,
} from './quick/lib.mjs';

const PORTAL = process.env.TIVLI_TEST_PORTAL;
const WAYLAND = { XDG_SESSION_TYPE: 'wayland' };

function portalEvents(file) {
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

function portalCall(t, method, ...args) {
  execFileSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.portal.Desktop', '--object-path',
    '/org/freedesktop/portal/desktop', '--method', `dev.tivli.TestPortal.${method}`, ...args],
  { env: t.env, stdio: 'ignore' });
}

// Tab presses from the page's start to the first shortcut field (as keys.test.mjs counts them).
function tabsToShortcutField() {
  const html = readFileSync(join(SOURCE_DIR, 'ui/settings.html'), 'utf8');
  const before = html.slice(0, html.indexOf('id="toggle_shortcut"'));
  return (before.match(/<(input|button|select|textarea)\b/g) || []).length + 1;
}

main('portal-shortcuts', async () => {
  const t = await desktop();
  const stub = await startStub();
  const portalLog = join(t.root, 'portal.log');
  const shot = join(t.root, 'shot.png');
  writeFileSync(shot, tinyPng(5));
  const portal = startDetached(PORTAL, ['--log', portalLog, '--screenshot-file', shot], t.env, 'test-portal');
  await waitFor('the test portal', () => portal.out.includes('ready'), 10000);
  writeSettings(t.env, { server_url: stub.url, fallback_local: false, auto_update: false });
  t.app = launchApp(t, [], WAYLAND);
  await waitFor('main window mapped', () => mapped(t, MAIN), 60000);
  await waitForHome(t);

  // Bound once the portal answered, with the settings' combinations as triggers.
  const binds = () => portalEvents(portalLog).filter((e) => e.event === 'bind');
  await waitFor('the shortcuts bound', () => binds().length === 1, 30000);
  const triggers = (b) => Object.fromEntries(b.shortcuts.map((s) => [s.id, s.preferred_trigger]));
  assertEqual(triggers(binds()[0]), { toggle: 'CTRL+SHIFT+e', quick: 'CTRL+SHIFT+space', screenshot: 'CTRL+SHIFT+s' },
    'the triggers');
  assertEqual(binds()[0].shortcuts.map((s) => s.description),
    ['Pencereyi getir/gizle', 'Hızlı Sor', 'Ekran Görüntüsünü Sohbete Ekle'], 'the descriptions');
  assert(portalEvents(portalLog).some((e) => e.event === 'register' && e.app_id === 'dev.tivli.desktop'),
    'the application named itself to the portal');
  await waitFor('registration logged', () => readLog(t.env).includes('kısayol kayıtlı: CmdOrCtrl+Shift+S'));
  assert(!readLog(t.env).includes('kısayol KAYIT HATASI'), 'no registration error');

  // Quick Ask: a held shortcut (activated four times, then released) opens the palette once;
  // a second toggle would have hidden it again.
  portalCall(t, 'Activate', 'quick', '3');
  await waitFor('the palette opened', () => mapped(t, QUICK));
  await sleep(1500);
  assert(mapped(t, QUICK), 'the held shortcut acted once');
  portalCall(t, 'Activate', 'quick', '0');
  await waitFor('the palette hidden by the next activation', () => hidden(t, QUICK));

  // Screenshot to chat: the desktop's capture runs and its picture is taken.
  const mark = logMark(t);
  portalCall(t, 'Activate', 'screenshot', '0');
  try {
    await waitFor('the capture done', () => /ekran görüntüsü: \d+ bayt/.test(logSince(t, mark)), 30000);
  } catch (e) {
    e.output = readLog(t.env) + '\n--- portal ---\n' + (existsSync(portalLog) ? readFileSync(portalLog, 'utf8') : '');
    throw e;
  }

  // A saved change binds again: a shortcut field of the settings page records a new combination
  // (the field the Tab presses reach), and the save binds the three anew in a new session.
  const handed = launchApp(t, ['--settings'], WAYLAND);
  await waitFor('the second launch handed over', () => handed.exited, 30000);
  await waitFor('the settings window opened', () => mapped(t, SETTINGS), 30000);
  xdotool(t.env, 'windowfocus', '--sync', windowTitled(t.env, SETTINGS).id);
  await sleep(800);
  const key = async (k) => {
    xdotool(t.env, 'key', '--clearmodifiers', k);
    await sleep(300);
  };
  for (let i = 0; i < tabsToShortcutField(); i++) await key('Tab');
  await key('ctrl+alt+k');
  // Out of the shortcut fields (a field records Ctrl+S too), then save.
  for (let i = 0; i < 3; i++) await key('Tab');
  await key('ctrl+s');
  await waitFor('bound again after the save', () => binds().length === 2, 30000);
  const before = triggers(binds()[0]);
  const after = triggers(binds()[1]);
  const changed = Object.keys(after).filter((id) => after[id] !== before[id]);
  assertEqual(changed.map((id) => after[id]), ['CTRL+ALT+k'], 'one trigger changed to the recorded combination');
  assert(portalEvents(portalLog).some((e) => e.event === 'session-closed'), 'the earlier session was closed');
  // The new session's shortcuts act.
  portalCall(t, 'Activate', 'quick', '0');
  await waitFor('Quick Ask through the new session', () => mapped(t, QUICK));
});
