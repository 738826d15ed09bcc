// With a session bus and a tray host: the tray item and its properties; closing `main` with
// close_to_tray on hides it; a second launch ends at once and brings it back; the tray's click and
// the global shortcuts toggle windows (also the palette, whose focus-lost rule must ignore key
// grabs); the saved size comes back after a restart; with close_to_tray off closing ends the app.
import {
  assert, assertEqual, closeWindow, desktop, launch, main, readLog, screenshot, sleep, trayCall,
  trayProperty, waitFor, windowGeometry, windowTitled, writeSettings, xdotool,
} from './lib/harness.mjs';

const MAIN = 'Tivli';
const QUICK = 'Tivli — Hızlı Sor';
const mapped = (t, title) => windowTitled(t.env, title)?.mapped === true;
const hidden = (t, title) => windowTitled(t.env, title)?.mapped === false;

async function press(t, keys) {
  xdotool(t.env, 'key', '--clearmodifiers', keys);
  await sleep(300);
}

main('lifecycle', async () => {
  const t = await desktop({ tray: true });
  // Nothing answers this address: the splash stays, which is all these checks need.
  writeSettings(t.env, { server_url: 'http://127.0.0.1:9/', fallback_local: false, auto_update: false });

  let app = launch(t);
  await waitFor('main window mapped', () => mapped(t, MAIN));
  await waitFor('shortcuts registered', () => readLog(t.env).includes('kısayol kayıtlı: CmdOrCtrl+Shift+Space'));

  // Tray item: identifier, tooltip as the title, a menu.
  await waitFor('tray item registered', () => /item \S+ \S+/.test(t.watcher.out), 10000);
  assert(trayProperty(t, 'Id').includes("'tivli-tray'"), 'tray id: ' + trayProperty(t, 'Id'));
  assert(trayProperty(t, 'Title').includes('Tivli — ajan filosu'), 'tray tooltip: ' + trayProperty(t, 'Title'));
  assert(/objectpath '\/.+'/.test(trayProperty(t, 'Menu')), 'tray menu: ' + trayProperty(t, 'Menu'));

  // Close button with close_to_tray on: hidden, still running.
  closeWindow(t.env, windowTitled(t.env, MAIN).id);
  await waitFor('main hidden', () => hidden(t, MAIN));
  await sleep(500);
  assert(!app.exited, 'the application keeps running in the tray');

  // A second launch ends at once and shows main again.
  const second = launch(t, ['tivli://open?path=/studio']);
  const started = Date.now();
  const { code } = await second.done;
  assertEqual(code, 0, 'second launch exit status');
  assert(Date.now() - started < 5000, 'second launch ended quickly');
  await waitFor('main shown by the second launch', () => mapped(t, MAIN));
  await waitFor('the deep link handed over', () => readLog(t.env).includes('derin bağlantı: tivli://open?path=/studio'));

  // The tray's click (the host's secondary activation) toggles main.
  xdotool(t.env, 'windowfocus', '--sync', windowTitled(t.env, MAIN).id);
  await sleep(200);
  trayCall(t, 'SecondaryActivate', '0', '0');
  await waitFor('main hidden by the tray click', () => hidden(t, MAIN));
  trayCall(t, 'SecondaryActivate', '0', '0');
  await waitFor('main shown by the tray click', () => mapped(t, MAIN));

  // Global shortcut Ctrl+Shift+E: focused and visible -> hide; hidden -> show.
  xdotool(t.env, 'windowfocus', '--sync', windowTitled(t.env, MAIN).id);
  await sleep(200);
  await press(t, 'ctrl+shift+e');
  await waitFor('main hidden by the shortcut', () => hidden(t, MAIN));
  await press(t, 'ctrl+shift+e');
  await waitFor('main shown by the shortcut', () => mapped(t, MAIN));

  // Quick Ask shortcut opens the palette, and the same shortcut hides it again: the key grab's
  // focus change must not count as the palette losing focus.
  await press(t, 'ctrl+shift+space');
  await waitFor('palette shown', () => mapped(t, QUICK));
  screenshot(t.env, `${t.root}/palette.png`);
  await sleep(500);
  assert(mapped(t, QUICK), 'palette still shown after the key grab ended');
  await press(t, 'ctrl+shift+space');
  await waitFor('palette hidden by the shortcut', () => hidden(t, QUICK));

  // Window state: resize, quit, start again: the size is back.
  const id = windowTitled(t.env, MAIN).id;
  xdotool(t.env, 'windowsize', '--sync', id, '1000', '700');
  await sleep(800);
  const before = windowGeometry(t.env, id);
  app.child.kill('SIGTERM');
  assertEqual((await app.done).code, 0, 'quit status');
  app = launch(t);
  await waitFor('main mapped after restart', () => mapped(t, MAIN));
  await sleep(300);
  const after = windowGeometry(t.env, windowTitled(t.env, MAIN).id);
  assertEqual(after, before, 'restored size');
  assertEqual(before, { width: 1000, height: 700 }, 'saved size');

  // close_to_tray off: closing main ends the application.
  app.child.kill('SIGTERM');
  await app.done;
  writeSettings(t.env, { server_url: 'http://127.0.0.1:9/', fallback_local: false, auto_update: false, close_to_tray: false });
  app = launch(t);
  await waitFor('main mapped', () => mapped(t, MAIN));
  closeWindow(t.env, windowTitled(t.env, MAIN).id);
  const end = await Promise.race([app.done, sleep(10000).then(() => null)]);
  assert(end !== null, 'closing main ended the application');
  assertEqual(end.code, 0, 'exit status after closing main');
});
