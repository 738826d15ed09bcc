// The main window on GNOME 43, which shows no tray: closing it minimizes it, and a later launch
// from the shell (the dash, the app grid, a desktop action) brings it back in front and focused,
// with the launch's activation token; without the token GNOME only says "“Tivli” is ready".
// Both ways a later launch reaches the running app are driven: its local socket, and the session
// bus when the two do not share a runtime folder.
import { mkdtempSync } from 'node:fs';
import { join } from 'node:path';
import {
  MAIN, QUICK, SETTINGS, assert, focusedTitle, gnomeSession, installDesktopEntry, launchApp, launchFromShell, log,
  appKeys, main, pixel, shellScreenshot, sleep, startStub, waitFor, windowAction, windowTitled, windows,
  isolateNetwork,
} from './lib/session.mjs';

await isolateNetwork();

const shown = async (t, title) => (await windowTitled(t, title))?.shown === true;
const focused = async (t, title) => (await focusedTitle(t)) === title;
async function inFront(t, title, what, timeoutMs = 20000) {
  await waitFor(`${t.backend}: ${what}`, async () => (await shown(t, title)) && focused(t, title), timeoutMs, 250)
    .catch(async (e) => {
      throw new Error(`${e.message}\nwindows: ${JSON.stringify(await windows(t))}`);
    });
  const w = await windowTitled(t, title);
  assert(!w.demands, `${title}: in front, not merely flagged "ready"`);
}

main('gnome-windows', async () => {
  const t = await gnomeSession({ mediaKeys: false });
  await startStub();
  installDesktopEntry(t);
  // The toolkit's default (Xwayland here), then native Wayland, where only the token raises.
  for (const backend of ['default', 'wayland']) {
    await scenario(t, backend);
    assert(!t.app.out.includes('Gtk-CRITICAL'), `${backend}: no Gtk-CRITICAL:\n${t.app.out}`);
    // Quit as the user does, from the main window's menu (Ctrl+Q).
    await windowAction(t, MAIN, 'activate');
    await inFront(t, MAIN, 'the main window in front to quit');
    const t0 = Date.now();
    await appKeys(t, 'ctrl+q');
    await waitFor(`${backend}: the app ended`, () => t.app.exited, 120000, 250);
    console.log(`${backend}: ended ${Date.now() - t0} ms after Ctrl+Q`);
  }
});

async function scenario(t, backend) {
  t.backend = backend;
  t.app = launchApp(t, [], backend === 'wayland' ? { GDK_BACKEND: 'wayland' } : {});
  await inFront(t, MAIN, 'the main window in front at start', 90000);
  const x11 = (await windowTitled(t, MAIN)).x11;
  assert(x11 === (backend !== 'wayland'), `${backend}: an ${x11 ? 'X11' : 'Wayland'} window`);
  const tokenLines = () => log(t).split('\n').filter((l) => l.includes('pencere öne getirildi (etkinleştirme belirteciyle): main')).length;

  // Closing without a tray minimizes; a plain launch from the shell brings it back.
  await windowAction(t, MAIN, 'close');
  await waitFor('the main window minimized', async () => (await windowTitled(t, MAIN))?.minimized === true, 10000, 250);
  const presented = tokenLines();
  await launchFromShell(t);
  await inFront(t, MAIN, 'the main window back in front after a launch from the shell');
  await waitFor(`${backend}: presented with the token`, () => tokenLines() === presented + 1, 10000, 100);

  // Behind the settings window: the desktop entry's toggle action brings it forward.
  await launchFromShell(t, 'settings');
  await inFront(t, SETTINGS, 'the settings window in front');
  await launchFromShell(t, 'toggle');
  await inFront(t, MAIN, 'the main window in front after --toggle');

  // The palette from the entry's action, then the user clicks into another window: it goes.
  await launchFromShell(t, 'quick-ask');
  await inFront(t, QUICK, 'the palette in front');
  // Only its rounded card is painted: the corner of the window shows what is behind it.
  await sleep(1000);
  const [px, py] = (await windowTitled(t, QUICK)).rect;
  const [r, g, b] = await pixel(await shellScreenshot(t, join(t.root, `palette-${backend}.png`)), px + 2, py + 2);
  assert(r + g + b > 3 * 40, `${backend}: the palette's corner is see-through, not the page colour: rgb(${r}, ${g}, ${b})`);
  if (backend !== 'wayland') {
    // A Wayland palette's focus loss is another change's work.
    await windowAction(t, SETTINGS, 'activate');
    await waitFor('the palette hidden when focus left', async () => !(await shown(t, QUICK)), 10000, 250);
  } else {
    await windowAction(t, QUICK, 'close');
  }

  // A launch with a runtime folder of its own reaches the app over the session bus; its token
  // rides in the command line's platform data.
  await windowAction(t, MAIN, 'minimize');
  await waitFor('the main window minimized', async () => (await windowTitled(t, MAIN))?.minimized === true, 10000, 250);
  const viaBus = tokenLines();
  const elsewhere = mkdtempSync(join(t.root, 'run-'));
  const spawned = await t.eval(`(() => { const {Gio} = imports.gi;
    const info = Gio.DesktopAppInfo.new('dev.tivli.desktop.desktop');
    const ctx = global.create_app_launch_context(global.display.get_current_time_roundtrip(), -1);
    ctx.setenv('XDG_RUNTIME_DIR', ${JSON.stringify(elsewhere)});
    return info.launch([], ctx); })()`);
  assert(spawned === true, 'launched with a runtime folder of its own');
  await inFront(t, MAIN, 'the main window in front after a launch over the session bus');
  await waitFor(`${backend}: presented with the token from the bus`, () => tokenLines() > viaBus, 10000, 100);
}
