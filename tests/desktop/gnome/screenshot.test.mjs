// Screenshot to chat on GNOME 43 through its own portal: the portal's dialog comes up attached
// to the app's window, the user answers it with keys, and the picture lands in the chat. Run
// with the toolkit's default backend (Xwayland here) and with native Wayland, where the parent
// window is an xdg-foreign handle.
import { join } from 'node:path';
import {
  MAIN, appKeys, assert, click, focusedTitle, gnomeSession, installDesktopEntry, launchApp, launchFromShell, log, main, press,
  shellScreenshot, sleep, startStub, waitFor, windowAction, windowTitled, windows,
  isolateNetwork,
} from './lib/session.mjs';

await isolateNetwork();

const shown = async (t, title) => (await windowTitled(t, title))?.shown === true;

// The header bar's suggested button ("Take Screenshot", then "Share"), at the dialog's top right.
async function clickTopRight(t, w) {
  const [x, y, width] = w.rect;
  await click(t, x + width - 60, y + 22);
}

async function screenshotToChat(t, stub, backend) {
  const before = (await stub.uploads()).length;
  await launchFromShell(t, 'screenshot');
  // The portal's dialog: "Take Screenshot" is its default button, then the picture is offered
  // for sharing with the app.
  const ours = new Set((await windows(t)).map((w) => w.id));
  const dialog = await waitFor(`${backend}: the portal's dialog`, async () =>
    (await windows(t)).find((w) => !ours.has(w.id) && w.wmclass !== 'dev.tivli.desktop' && w.focus), 30000, 250);
  await sleep(500);
  await clickTopRight(t, dialog);
  // The share question replaces the first dialog; its "Share" is where "Take Screenshot" was.
  // A click that comes while it is still being laid out is lost: click until the picture arrives.
  // The question may come up behind the app's window without focus (Mutter does not always hand
  // focus to a new dialog); the user then clicks it, and so does this.
  await waitFor(`${backend}: the picture in the chat`, async () => {
    if ((await stub.uploads()).length > before) return true;
    let now = (await windows(t)).find((w) => w.shown && !ours.has(w.id) && w.wmclass !== 'dev.tivli.desktop' &&
      w.title === dialog.title);
    if (now && !now.focus) {
      await windowAction(t, dialog.title, 'activate');
      await sleep(300);
      now = await windowTitled(t, dialog.title);
    }
    if (now?.shown) {
      await sleep(1000);
      if ((await stub.uploads()).length > before) return true;
      await clickTopRight(t, now);
    }
    return false;
  }, 60000, 1000).catch(async (e) => {
    await shellScreenshot(t, join(t.root, 'failed.png')).catch(() => {});
    throw new Error(`${e.message}\nwindows: ${JSON.stringify(await windows(t))}\nscreen: ${join(t.root, 'failed.png')}`);
  });
  const portalLog = t.portalBackend.out;
  assert(!portalLog.includes('Failed to associate portal window with parent window'),
    `${backend}: the dialog has the app's window as its parent:\n${portalLog.slice(-2000)}`);
}

main('gnome-screenshot', async () => {
  const t = await gnomeSession({ mediaKeys: false });
  const stub = await startStub();
  installDesktopEntry(t);
  for (const backend of ['default', 'wayland']) {
    t.app = launchApp(t, [], backend === 'wayland' ? { GDK_BACKEND: 'wayland' } : {});
    await waitFor(`${backend}: the main window in front`,
      async () => (await shown(t, MAIN)) && (await focusedTitle(t)) === MAIN, 90000, 250);
    await waitFor(`${backend}: the fleet page loaded`, () => bridges(t) === (backend === 'default' ? 1 : 2), 60000, 250);
    await screenshotToChat(t, stub, backend);
    // Mutter's exported handles are random printable characters, spaces among them.
    const parent = backend === 'default' ? /üst pencere x11:[0-9a-f]+$/ : /üst pencere wayland:.+$/;
    assert(log(t).split('\n').some((l) => parent.test(l)), `${backend}: the parent handle logged:\n${log(t)}`);
    await appKeys(t, 'ctrl+q');
    await waitFor(`${backend}: the app ended`, () => t.app.exited, 60000, 250);
  }
});

const bridges = (t) => log(t).split('\n').filter((l) => l.includes('web: köprü hazır / composer=main')).length;
