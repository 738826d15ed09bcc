// The application inside a real headless KDE Plasma 5.27 session (session.mjs), with its default
// settings (updates on; the cloud server unreachable in this network namespace, so the home page
// falls back to the fleet stub on loopback), used as a person would: real keys through the
// compositor, windows focused and closed through KWin.
//   - the three global shortcuts bind through KDE's portal, under one shortcut component that a
//     second launch reuses, and a real key press acts;
//   - a shortcut fired through the shortcut service's D-Bus (no release follows) acts, and the
//     next real press still acts;
//   - the palette hides when another window takes the focus, and is kept out of the taskbar;
//   - with no tray, the toggle shortcut and the close button minimize the main window, and the
//     toggle, a second launch and --toggle bring it back focused;
//   - the screenshot shortcut opens KDE's screenshot dialog, and the picture taken there lands
//     in the chat (the stub's upload);
//   - --doctor names what works here;
//   - a relaunch binds under the same component, and a combination changed in the settings
//     that KDE does not take is reported, not claimed.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  APP, MAIN, QUICK, assert, assertEqual, launch, logMark, logSince, main, readLog, sleep, startStub, waitFor,
  waitForHome, writeSettings,
} from '../quick/lib.mjs';
import {
  activate, closeWindow, componentShortcuts, components, input, invokeShortcut, kdeSession, windowTitled,
  windows,
} from './session.mjs';
import { isolateNetwork } from '../lib/harness.mjs';

await isolateNetwork();

const step = (text) => console.log(`-- ${text}`);
const shown = async (t, title) => {
  const w = await windowTitled(t, title);
  return w && !w.minimized ? w : null;
};
const gone = async (t, title) => !(await windowTitled(t, title));
const activeWindow = async (t, title) => {
  const w = await windowTitled(t, title);
  return w && w.active && !w.minimized ? w : null;
};
// Each run of an action logs one line; counting them tells a key that acted twice.
const paletteActions = (t, mark) => logSince(t, mark).split('\n').filter((l) => l.endsWith('hızlı sor paleti')).length;

let session = null;
main('kde-session', async () => {
  try {
    await run();
  } catch (e) {
    const t = session;
    if (t && !e.output)
      e.output = `${readLog(t.env).slice(-2500)}\n--- app ---\n${t.app?.out.slice(-1500) ?? ''}\n--- kwin ---\n` +
        `${t.kwin.out.slice(-1500)}\n--- kde portal ---\n${t.kdePortal?.out.slice(-1500) ?? ''}`;
    throw e;
  }
}, 420000);

async function run() {
  step('the desktop');
  const t = await kdeSession();
  session = t;
  const stockComponents = components(t);
  const stub = await startStub();
  assertEqual(stub.port, 48160, 'the fleet stub on the local fallback port');

  step('the application, default settings');
  t.app = launch(t);
  try {
    await waitFor('the main window focused', () => activeWindow(t, MAIN), 90000, 250);
    await waitForHome(t);
  } catch (e) {
    e.output = readLog(t.env) + '\n--- app ---\n' + t.app.out.slice(-3000) + '\n--- kwin ---\n' + t.kwin.out.slice(-2000);
    throw e;
  }
  // The default size is taller than this 1280x800 screen: the window, its title bar included,
  // still has to fit on it.
  const placed = await windowTitled(t, MAIN);
  step(`main placed at ${placed.x},${placed.y}, ${placed.width}x${placed.height}`);
  assert(placed.x >= 0 && placed.y >= 0 && placed.x + placed.width <= 1280 && placed.y + placed.height <= 800,
    `main within the screen: ${JSON.stringify(placed)}`);

  step('the shortcuts bound, under one component');
  try {
    await waitFor('three shortcuts registered', () => readLog(t.env).split('\n')
      .filter((l) => l.includes('kısayol kayıtlı: ')).length === 3, 60000, 250);
  } catch (e) {
    e.output = readLog(t.env) + '\n--- portal ---\n' + t.portal.out.slice(-2000) + '\n--- kde portal ---\n' +
      t.kdePortal.out.slice(-2000);
    throw e;
  }
  assert(!readLog(t.env).includes('KAYIT HATASI'), 'no registration failure');
  const ours = components(t).filter((c) => !stockComponents.includes(c));
  assertEqual(ours.length, 1, `one new shortcut component (${JSON.stringify(components(t))})`);
  const component = ours[0];
  const names = componentShortcuts(t, component);
  for (const id of ['toggle', 'quick', 'screenshot']) assert(names.includes(`'${id}'`), `${id} in ${names}`);

  step('a real key press opens the palette, out of the taskbar');
  let mark = logMark(t);
  input(t, 'key:ctrl+shift+space');
  const palette = await waitFor('the palette focused', () => activeWindow(t, QUICK), 30000, 150);
  assert(palette.skipTaskbar, 'the palette stays out of the taskbar');
  assertEqual(paletteActions(t, mark), 1, 'one action for one press');

  step('the palette hides when another window takes the focus');
  await activate(t, MAIN);
  await waitFor('the palette hidden', () => gone(t, QUICK), 15000, 150);
  // One press shows it again (not a press spent on hiding a palette left behind).
  input(t, 'key:ctrl+shift+space');
  await waitFor('the palette shown by one press', () => shown(t, QUICK), 15000, 150);
  const again = await waitFor('the palette shown again, focused', () => activeWindow(t, QUICK), 5000, 150);
  assert(again.skipTaskbar, 'out of the taskbar each time it shows');
  input(t, 'key:ctrl+shift+space');
  await waitFor('the palette hidden by the next press', () => gone(t, QUICK), 15000, 150);

  step('fired through the shortcut service, then a real press');
  mark = logMark(t);
  const invoked = Date.now();
  invokeShortcut(t, component, 'quick');
  await waitFor('the palette shown by the service', () => shown(t, QUICK), 15000, 150);
  // A person's next press, not a held key's repeat (those come within a second).
  await sleep(Math.max(0, 1300 - (Date.now() - invoked)));
  input(t, 'key:ctrl+shift+space');
  await waitFor('the real press acted too', () => gone(t, QUICK), 15000, 150);
  assertEqual(paletteActions(t, mark), 2, 'two actions');
  // A held key acts once.
  mark = logMark(t);
  input(t, 'down:ctrl', 'down:shift', 'down:space', 'sleep:1500', 'up:space', 'up:shift', 'up:ctrl');
  await waitFor('the palette shown by the held key', () => shown(t, QUICK), 15000, 150);
  await sleep(800);
  assert(await shown(t, QUICK), 'still shown: the hold acted once');
  assertEqual(paletteActions(t, mark), 1, 'one action for a held key');
  await activate(t, MAIN);
  await waitFor('the palette hidden', () => gone(t, QUICK), 15000, 150);

  step('no tray: the toggle shortcut minimizes and brings back');
  await waitFor('main focused', () => activeWindow(t, MAIN), 15000, 150);
  input(t, 'key:ctrl+shift+e');
  await waitFor('main minimized, still in the window list', async () => (await windowTitled(t, MAIN))?.minimized, 15000, 150);
  input(t, 'key:ctrl+shift+e');
  await waitFor('main back and focused', () => activeWindow(t, MAIN), 15000, 150);

  step('the close button minimizes; a second launch and --toggle bring it back focused');
  for (const args of [[], ['--toggle']]) {
    await closeWindow(t, MAIN);
    await waitFor('main minimized by closing', async () => (await windowTitled(t, MAIN))?.minimized, 15000, 150);
    const second = launch(t, args);
    const end = await Promise.race([second.done, sleep(30000).then(() => null)]);
    assert(end && end.code === 0, `second launch ${JSON.stringify(args)} ended: ${JSON.stringify(end)} ${second.out}`);
    await waitFor(`main back and focused after ${JSON.stringify(args)}`, () => activeWindow(t, MAIN), 15000, 150);
  }
  // --toggle on a focused main minimizes it: nothing makes it unreachable.
  {
    const second = launch(t, ['--toggle']);
    await Promise.race([second.done, sleep(30000)]);
    await waitFor('main minimized by --toggle', async () => (await windowTitled(t, MAIN))?.minimized, 15000, 150);
    assert(await windowTitled(t, MAIN), 'main still in the window list');
    input(t, 'key:ctrl+shift+e');
    await waitFor('main back', () => activeWindow(t, MAIN), 15000, 150);
  }

  step('the screenshot shortcut: KDE\'s dialog, the picture in the chat');
  const uploads = (await stub.uploads()).length;
  mark = logMark(t);
  input(t, 'key:ctrl+shift+s');
  const dialogNow = async () => (await windows(t)).find((w) => w.title.startsWith('Request screenshot'));
  // Laid out once its size holds still.
  let last = null;
  await waitFor('the screenshot dialog laid out', async () => {
    const d = await dialogNow();
    const same = d && last && d.width === last.width && d.height === last.height && d.x === last.x && d.y === last.y;
    last = d;
    return same;
  }, 30000, 500);
  // "Take" at the bottom right, then "Save" two buttons to its left once the picture is taken
  // (clicked again until the dialog goes; "Take" again now and then, should a click be lost).
  const click = (d, fromRight) => input(t, `move:${d.x + d.width - fromRight},${d.y + d.height - 25}`, 'click');
  click(last, 51);
  let clicks = 0;
  await waitFor('the picture taken and saved', async () => {
    const d = await dialogNow();
    if (!d) return true;
    click(d, ++clicks % 5 === 0 ? 51 : 227);
    return false;
  }, 60000, 1500);
  try {
    await waitFor('the capture logged', () => /ekran görüntüsü: \d+ bayt/.test(logSince(t, mark)), 30000, 250);
    await waitFor('the picture at the stub', async () => (await stub.uploads()).length > uploads, 30000, 250);
  } catch (e) {
    e.output = logSince(t, mark) + '\n--- kde portal ---\n' + t.kdePortal.out.slice(-2000);
    throw e;
  }

  step('--doctor');
  const report = execFileSync(APP, ['--doctor'], { env: t.env, encoding: 'utf8', timeout: 30000 }).split('\n');
  const line = (label) => report.find((l) => l.startsWith(label)) ?? `(no ${label})`;
  assertEqual(line('oturum: '), 'oturum: wayland (WAYLAND_DISPLAY=wayland-kde, DISPLAY=-, masaüstü=KDE)', 'session');
  assertEqual(line('genel kısayollar: '), 'genel kısayollar: portal GlobalShortcuts (sürüm 1)', 'shortcuts');
  assertEqual(line('ekran görüntüsü: '), 'ekran görüntüsü: portal Screenshot (sürüm 2); yedek araç: yok', 'screenshot');
  assertEqual(line('tepsi: '), 'tepsi: yok: StatusNotifierWatcher yok; pencere kapatılınca küçültülür', 'tray');
  // The report's trial left the application's shortcuts as they were.
  mark = logMark(t);
  input(t, 'key:ctrl+shift+space');
  await waitFor('the palette still opens', () => shown(t, QUICK), 15000, 150);

  step('a relaunch binds under the same component');
  t.app.child.kill('SIGTERM');
  await Promise.race([t.app.done, sleep(20000)]);
  if (!t.app.exited) {
    // Not this suite's subject (quitting has its own tests): go on with a relaunch regardless.
    console.log('   the application did not end within 20 s of SIGTERM; killed');
    t.app.child.kill('SIGKILL');
    await t.app.done;
  }
  await waitFor('its windows gone', async () => (await windows(t)).every((w) => w.app !== 'dev.tivli.desktop'), 15000, 250);
  // With the palette's combination changed in the settings meanwhile: KDE keeps the one its
  // record holds, and the application says so instead of claiming the new one.
  writeSettings(t.env, { quick_shortcut: 'CmdOrCtrl+Alt+K' });
  mark = logMark(t);
  t.app = launch(t);
  await waitFor('bound again', () => /kısayol KAYIT HATASI CmdOrCtrl\+Alt\+K: /.test(logSince(t, mark)), 60000, 250);
  const lines = logSince(t, mark).split('\n').filter((l) => l.includes('kısayol '));
  assert(lines.some((l) => l.endsWith('kısayol KAYIT HATASI CmdOrCtrl+Alt+K: masaüstü bu işlemi Ctrl+Shift+Space ile ' +
    'çalıştırıyor; değiştirmek için masaüstünün kısayol ayarları')), lines.join('\n'));
  assertEqual(lines.filter((l) => l.includes('kısayol kayıtlı: ')).length, 2, 'the other two registered');
  const after = components(t).filter((c) => !stockComponents.includes(c));
  assertEqual(after, [component], 'the same component');
  input(t, 'key:ctrl+shift+space');
  await waitFor('the palette opens on the key KDE kept', () => shown(t, QUICK), 15000, 150);
}
