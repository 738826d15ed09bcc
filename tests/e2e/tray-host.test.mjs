// Where nothing shows the tray icon, no window vanishes: with no tray watcher at all and with a
// watcher that reports no host, closing main minimizes it (the window manager's WM_CHANGE_STATE
// request, seen on the root window) and the application keeps running; a main window saved as
// hidden starts visible. With a host, closing hides as before, and a host's Activate (the
// primary click) toggles main.
import { copyFileSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  SNI_WATCHER, assert, closeWindow, configDir, desktop, launch, main, readLog, sleep, startDetached, trayCall,
  waitFor, windowTitled, writeSettings, xdotool,
} from './lib/harness.mjs';

const MAIN = 'Tivli';
const mapped = (t, title) => windowTitled(t.env, title)?.mapped === true;
const hidden = (t, title) => windowTitled(t.env, title)?.mapped === false;
const stateFile = (t) => join(configDir(t.env), '.window-state.json');

async function quit(app) {
  app.child.kill('SIGTERM');
  await app.done;
}

// Closing main must minimize it: the iconify request reaches the root window (no window
// manager runs here to act on it), and the window stays mapped.
async function closeMinimizes(t, app, what) {
  const xev = startDetached('xev', ['-root', '-event', 'substructure'], t.env, 'xev');
  await sleep(300);
  closeWindow(t.env, windowTitled(t.env, MAIN).id);
  await waitFor(`the minimize request (${what})`, () => xev.out.includes('WM_CHANGE_STATE'), 10000);
  await sleep(500);
  assert(mapped(t, MAIN), `main still on screen (${what})`);
  assert(!app.exited, `the application keeps running (${what})`);
  xev.child.kill('SIGTERM');
}

main('tray-host', async () => {
  const t = await desktop({ tray: true });
  writeSettings(t.env, { server_url: 'http://127.0.0.1:9/', fallback_local: false, auto_update: false });

  // With a host: close hides; Activate toggles.
  let app = launch(t);
  await waitFor('main window mapped', () => mapped(t, MAIN));
  await waitFor('tray item registered', () => /item \S+ \S+/.test(t.watcher.out), 10000);
  closeWindow(t.env, windowTitled(t.env, MAIN).id);
  await waitFor('main hidden with a tray', () => hidden(t, MAIN));
  trayCall(t, 'Activate', '0', '0');
  await waitFor('main shown by Activate', () => mapped(t, MAIN));
  xdotool(t.env, 'windowfocus', '--sync', windowTitled(t.env, MAIN).id);
  await sleep(200);
  trayCall(t, 'Activate', '0', '0');
  await waitFor('main hidden by Activate', () => hidden(t, MAIN));
  await quit(app);
  assert(JSON.parse(readFileSync(stateFile(t), 'utf8')).main?.visible === false, 'main saved as hidden');
  const savedHidden = join(t.root, 'hidden-state.json');
  copyFileSync(stateFile(t), savedHidden);

  // No watcher at all: the hidden state starts visible; closing minimizes.
  t.watcher.child.kill('SIGTERM');
  await t.watcher.done;
  app = launch(t);
  await waitFor('main mapped although saved hidden (no watcher)', () => mapped(t, MAIN), 30000);
  await waitFor('the missing tray logged', () => readLog(t.env).includes('tepsi: masaüstünde tepsi yok'));
  await closeMinimizes(t, app, 'no watcher');
  await quit(app);

  // A watcher that reports no host: the same.
  const watcher = startDetached(SNI_WATCHER, ['--no-host'], t.env, 'sni-watcher-no-host');
  await waitFor('the no-host watcher', () => watcher.out.includes('ready'), 10000);
  copyFileSync(savedHidden, stateFile(t));
  app = launch(t);
  await waitFor('main mapped although saved hidden (no host)', () => mapped(t, MAIN), 30000);
  await closeMinimizes(t, app, 'no host');
  await quit(app);
});
