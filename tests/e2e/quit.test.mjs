// Quitting with the default settings (automatic updates on, as a new user has them), in each
// state a user can quit in: idle after the first update check, an update check waiting for the
// update server, the menu check's dialog open, a capture tool or the desktop's screenshot dialog
// waiting for the user, a save dialog open, a page's command waiting on a capture. Every way of
// quitting (Ctrl+Q, the application menu, the tray's "Çıkış", SIGTERM, SIGINT, SIGHUP as at the
// end of a session) ends the process within the bound, with nothing abandoned, no log line
// repeated and no capture tool left running. The measured times are printed.
//
// The whole test runs in a network namespace of its own with loopback only: the update host
// resolves to 127.0.0.1 there (`offlineNames`) and the default cloud server resolves nowhere, so
// nothing leaves the machine.
import { createServer as netServer } from 'node:net';
import {
  assert, assertEqual, desktop, fleetPageServer, isolateNetwork, launch, main, offlineNames, readLog, sleep,
  startDetached, trayMenuAction, trayMenuClick, waitFor, windowTitled, xdotool,
} from './lib/harness.mjs';
import { captureTool } from './quick/lib.mjs';

await isolateNetwork();

const MAIN = 'Tivli';
const CHOOSER = 'İndirilen dosyayı kaydet';
const PORTAL = process.env.TIVLI_TEST_PORTAL;
const UPDATE_HOST = 'updates.tivli.example';
// The goal is 1 s; the bound leaves room for a loaded test machine. Without the fix the process
// never ends at all.
const BOUND_MS = 2000;
const times = [];

// Pages of the local fleet server (the default settings fall back to it): a download that asks
// where to save, or a command that waits for a capture.
let homePage = '<!doctype html><title>Filo</title><h1>Filo</h1>';
const DOWNLOAD_PAGE = `<!doctype html><meta charset="utf-8"><title>Filo</title><script>
addEventListener('load', () => { const a = document.createElement('a'); a.href = '/rapor.txt'; a.download = 'rapor.txt';
  document.body.appendChild(a); a.click(); });</script>`;
const CAPTURE_PAGE = `<!doctype html><meta charset="utf-8"><title>Filo</title><script>
addEventListener('load', () => { window.__SHELL__.core.invoke('capture_screen').catch(() => {}); });</script>`;

// A server on the update host's https port that accepts and never answers: a check waits there.
async function silentUpdateServer() {
  const sockets = new Set();
  let connections = 0;
  const server = netServer((s) => {
    connections++;
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
    s.on('error', () => {});
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(443, '127.0.0.1', resolve);
  });
  return {
    connections: () => connections,
    close: () => {
      for (const s of sockets) s.destroy();
      return new Promise((r) => server.close(r));
    },
  };
}

function focusMain(t) {
  xdotool(t.env, 'windowfocus', '--sync', windowTitled(t.env, MAIN).id);
}

async function quitBy(t, app, way) {
  switch (way) {
    case 'Ctrl+Q':
      focusMain(t);
      await sleep(200);
      return () => xdotool(t.env, 'key', '--clearmodifiers', 'ctrl+q');
    case 'the menu':
      // A click opens the menu bar's first menu ("Tivli"), whose last item is "Tivli'den Çık".
      focusMain(t);
      await sleep(200);
      xdotool(t.env, 'mousemove', '--window', windowTitled(t.env, MAIN).id, '20', '12', 'click', '1');
      await sleep(500);
      xdotool(t.env, 'key', 'Up');
      await sleep(300);
      return () => xdotool(t.env, 'key', 'Return');
    case 'the tray':
      return trayMenuAction(t, 'Çıkış');
    default:
      return () => app.child.kill(way);
  }
}

// Quits one way and measures until the process has ended.
async function quit(t, app, state, way) {
  const logBefore = readLog(t.env).length;
  const send = await quitBy(t, app, way);
  const started = performance.now();
  send();
  const end = await Promise.race([app.done, sleep(10000).then(() => null)]);
  const ms = end ? Math.round(performance.now() - started) : null;
  times.push({ state, way, ms });
  console.log(`quit ${state} / ${way}: ${ms === null ? 'still running after 10 s' : ms + ' ms'}`);
  const log = readLog(t.env);
  const after = log.slice(logBefore);
  const err = (what) => Object.assign(new Error(`${state}, quit by ${way}: ${what}`), { output: app.out + '\n--- log ---\n' + log.slice(-3000) });
  if (!end) throw err('the process did not end');
  if (end.code !== 0) throw err(`exit ${JSON.stringify(end)}`);
  if (ms >= BOUND_MS) throw err(`took ${ms} ms`);
  if (after.includes('beklenmeden bırakıldı')) throw err('work in flight was abandoned instead of ending');
  const checks = log.split('\n').filter((l) => l.includes('güncelleme denetimi:'));
  if (checks.length > 2) throw err(`${checks.length} update check lines: the check loop ran on`);
}

main('quit', async () => {
  // The update host is this machine; the default cloud server resolves nowhere.
  offlineNames({ [UPDATE_HOST]: '127.0.0.1' });

  const start = async ({ page = null, portal = null } = {}) => {
    const t = await desktop({ tray: true });
    t.capture = captureTool(t);
    t.capture.mode('hang');
    if (portal) {
      t.portal = startDetached(PORTAL, portal, t.env, 'test-portal');
      await waitFor('the test portal', () => t.portal.out.includes('ready'), 10000);
    }
    if (page) homePage = page;
    // No settings file: the defaults, automatic updates on.
    const app = launch(t, [], { PATH: t.capture.path });
    await waitFor('main window mapped', () => windowTitled(t.env, MAIN)?.mapped, 60000);
    await waitFor('the tray item', () => /item \S+ \S+/.test(t.watcher.out), 20000);
    return { t, app };
  };
  const checked = (t) => readLog(t.env).includes('güncelleme denetimi:');
  const secondLaunch = async (t, arg) => {
    const second = launch(t, [arg], { PATH: t.capture.path });
    const end = await Promise.race([second.done, sleep(20000).then(() => null)]);
    assert(end && end.code === 0, 'second launch handed over ' + arg);
  };

  const pages = await fleetPageServer(() => ({ '/': () => homePage, '/rapor.txt': 'rapor\n' }));
  assertEqual(pages.port, 48160, 'the local fleet server port is free in the test\'s own network');

  // Idle, after the first update check (8 s after start) failed to reach the update server.
  for (const way of ['Ctrl+Q', 'the menu', 'the tray', 'SIGTERM', 'SIGINT', 'SIGHUP']) {
    const { t, app } = await start();
    await waitFor('the first update check', () => checked(t), 30000);
    await sleep(500);
    await quit(t, app, 'idle after the first check', way);
  }

  // An update check waiting for the update server's answer.
  {
    const silent = await silentUpdateServer();
    const { t, app } = await start();
    await waitFor('the update check connected', () => silent.connections() > 0, 30000);
    await sleep(300);
    await quit(t, app, 'update check in flight', 'Ctrl+Q');
    await silent.close();
  }

  // The menu check's answer in a dialog the user has not closed; the task waits on it.
  {
    const { t, app } = await start();
    await waitFor('the first update check', () => checked(t), 30000);
    trayMenuClick(t, 'Güncellemeleri Denetle…');
    await waitFor('the failure dialog', () => windowTitled(t.env, 'Güncelleme')?.mapped, 30000);
    await quit(t, app, 'update dialog open', 'SIGTERM');
  }

  // A capture tool waiting for the user to choose a region (no screenshot portal).
  {
    const { t, app } = await start();
    await secondLaunch(t, '--screenshot');
    await waitFor('the capture tool started', () => t.capture.hangPid() > 0, 30000);
    const pid = t.capture.hangPid();
    await quit(t, app, 'capture tool waiting', 'the tray');
    await sleep(300);
    let alive = true;
    try {
      process.kill(pid, 0);
    } catch {
      alive = false;
    }
    assert(!alive, 'the capture tool ended with the application');
  }

  // The desktop's screenshot dialog open: the portal request has no answer yet.
  {
    const { t, app } = await start({ portal: ['--screenshot-hold'] });
    await secondLaunch(t, '--screenshot');
    await waitFor('the portal asked', () => t.portal.out.includes('"event":"screenshot"'), 30000);
    await quit(t, app, 'portal request pending', 'Ctrl+Q');
    assertEqual(t.capture.hangPid(), 0, 'the capture tool was not used beside the portal');
  }

  // A save dialog open for a page's download.
  {
    const { t, app } = await start({ page: DOWNLOAD_PAGE });
    await waitFor('the save chooser', () => windowTitled(t.env, CHOOSER)?.mapped, 60000);
    await quit(t, app, 'save dialog open', 'the tray');
  }

  // A page's command that waits for a capture (it runs on the command thread).
  {
    const { t, app } = await start({ page: CAPTURE_PAGE });
    await waitFor('the page\'s capture started', () => t.capture.hangPid() > 0, 60000);
    await quit(t, app, 'page command waiting', 'SIGINT');
  }

  await pages.close();
  console.log('quit times (ms): ' + JSON.stringify(times));
}, 600000);
