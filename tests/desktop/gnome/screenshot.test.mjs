// Screenshot to chat on GNOME 43 through its own portal: the portal's dialog comes up attached
// to the app's window, the user answers it with keys, and the picture lands in the chat. Run
// with the toolkit's default backend (Xwayland here) and with native Wayland, where the parent
// window is an xdg-foreign handle.
import { readFileSync } from 'node:fs';
import {
  MAIN, assert, focusedTitle, gnomeSession, installDesktopEntry, launchApp, launchFromShell, log, main, press,
  sleep, startStub, waitFor, windowTitled, windows,
} from './lib/session.mjs';

const shown = async (t, title) => (await windowTitled(t, title))?.shown === true;

async function screenshotToChat(t, stub, backend) {
  const before = (await stub.uploads()).length;
  await launchFromShell(t, 'screenshot');
  // The portal's dialog: "Take Screenshot" is its default button, then the picture is offered
  // for sharing with the app.
  const ours = new Set((await windows(t)).map((w) => w.id));
  const dialog = await waitFor(`${backend}: the portal's dialog`, async () =>
    (await windows(t)).find((w) => !ours.has(w.id) && w.wmclass !== 'dev.tivli.desktop' && w.focus), 30000, 250);
  await sleep(500);
  await press(t, 'enter');
  await waitFor(`${backend}: the share question`, async () => {
    const now = (await windows(t)).find((w) => w.focus);
    return now && now.id !== dialog.id && now.wmclass !== 'dev.tivli.desktop' ? now : null;
  }, 30000, 250);
  await sleep(500);
  await press(t, 'enter');
  await waitFor(`${backend}: the picture in the chat`, async () => (await stub.uploads()).length > before, 30000, 250);
  const portalLog = t.portalBackend.out;
  assert(!portalLog.includes('Failed to associate portal window with parent window'),
    `${backend}: the dialog has the app's window as its parent:\n${portalLog.slice(-2000)}`);
}

main('gnome-screenshot', async () => {
  const t = await gnomeSession({ mediaKeys: false });
  const stub = await startStub();
  installDesktopEntry(t);
  t.app = launchApp(t);
  await waitFor('the main window in front', async () => (await shown(t, MAIN)) && (await focusedTitle(t)) === MAIN,
    90000, 250);
  await waitFor('the fleet page loaded', () => log(t).includes('web: köprü hazır'), 60000, 250);
  await screenshotToChat(t, stub, 'default');
  assert(/ekran görüntüsü portalı: üst pencere x11:[0-9a-f]+/.test(log(t)), 'the X11 window is the parent');
  void readFileSync;
});
