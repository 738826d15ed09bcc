// Screenshot-to-chat in the real application with a stand-in "screencapture" first on the
// search path: the home page uploads the picture through its own file field, the Studio page
// through the bridge's /api/upload; a cancelled or empty capture shows nothing and leaves a
// hidden main window hidden; a capture tool that hangs blocks no window or shortcut.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  IDENT, MAIN, QUICK, chatRequest, cleanup, copyPaletteAnswer, hidden, logMark, logSince, mapped, press,
  scenario, secondLaunch, sha256, showPalette, sleep, startOnStub, typeInPalette, waitFor, waitForHome,
  windowTitled, xdotool,
} from './lib.mjs';

let t;
let stub;

before(async () => {
  ({ t, stub } = await startOnStub({ shortcut: 'CmdOrCtrl+Shift+S', tray: true }));
}, { timeout: 300000 });

after(async () => {
  t?.capture?.stopHang();
  await cleanup();
});

const dataUrlBytes = (png) => 'data:image/png;base64,'.length + png.toString('base64').length;
const captureDir = () => join(t.env.XDG_CACHE_HOME, IDENT);

async function capture(seed) {
  t.capture.mode('png', seed);
  const png = t.capture.png;
  const mark = logMark(t);
  const since = await stub.lastSeq();
  await press(t, 'ctrl+shift+s');
  await waitFor('the capture logged', () => logSince(t, mark).includes(`ekran görüntüsü: ${dataUrlBytes(png)} bayt`), 30000);
  const upload = await waitFor('the picture at the stub', async () =>
    (await stub.uploads()).find((u) => u.sha256 === sha256(png)), 30000);
  const [req] = (await stub.requests({ path: '/api/upload', method: 'POST', since })).filter((r) => r.bodySha256 === sha256(png));
  return { upload, req };
}

test('home page: the picture arrives through the page\'s own upload', { timeout: 120000 }, async () => {
  await scenario(t, 'home capture', async () => {
    const { upload, req } = await capture(1);
    assert.equal(upload.type, 'image/png');
    assert.equal(req.headers.referer, stub.url, 'uploaded by the home page');
    // The tool ran with the interactive arguments and a capture file in the cache directory.
    const args = t.capture.calls().at(-1).split(' ');
    assert.deepEqual(args.slice(0, 4), ['-i', '-x', '-t', 'png']);
    assert.match(args[4], new RegExp(`^${captureDir()}/capture-\\d+\\.png$`));
    assert.deepEqual(readdirSync(captureDir()).filter((f) => f.startsWith('capture-')), [], 'no capture file left');
    assert.ok(mapped(t, MAIN));
  });
});

test('Studio page: the bridge posts the picture to /api/upload', { timeout: 120000 }, async () => {
  await scenario(t, 'studio capture', async () => {
    const mark = logMark(t);
    await secondLaunch(t, 'tivli://studio');
    await waitForHome(t, mark, '/studio');
    const { upload, req } = await capture(2);
    assert.equal(upload.session, 'studio-demo');
    assert.equal(req.query.session, 'studio-demo');
    assert.equal(req.headers.referer, stub.base + '/studio');
  });
});

test('cancel and an empty capture: "iptal", nothing shown, a hidden main stays hidden', { timeout: 120000 }, async () => {
  await scenario(t, 'cancel', async () => {
    xdotool(t.env, 'windowfocus', '--sync', windowTitled(t.env, MAIN).id);
    await sleep(200);
    await press(t, 'ctrl+shift+e');
    await waitFor('main hidden', () => hidden(t, MAIN));
    const uploadsBefore = (await stub.uploads()).length;
    for (const mode of ['cancel', 'nothing']) {
      t.capture.mode(mode);
      const calls = t.capture.calls().length;
      const mark = logMark(t);
      await press(t, 'ctrl+shift+s');
      await waitFor(`"iptal" after ${mode}`, () => logSince(t, mark).includes('ekran görüntüsü: iptal'), 30000);
      assert.equal(t.capture.calls().length, calls + 1);
      await sleep(1000);
      assert.ok(hidden(t, MAIN), `main stays hidden after ${mode}`);
    }
    assert.equal((await stub.uploads()).length, uploadsBefore, 'nothing uploaded');
    await press(t, 'ctrl+shift+e');
    await waitFor('main shown again', () => mapped(t, MAIN));
  });
});

test('a capture tool that hangs: shortcuts, windows and page commands keep working', { timeout: 150000 }, async () => {
  await scenario(t, 'hanging tool', async () => {
    t.capture.mode('hang');
    const mark = logMark(t);
    await press(t, 'ctrl+shift+s');
    await waitFor('the tool hanging', () => t.capture.hangPid() > 0, 30000);

    // The toggle shortcut still hides and shows main.
    xdotool(t.env, 'windowfocus', '--sync', windowTitled(t.env, MAIN).id);
    await sleep(200);
    await press(t, 'ctrl+shift+e');
    await waitFor('main hidden while the tool runs', () => hidden(t, MAIN));
    await press(t, 'ctrl+shift+e');
    await waitFor('main shown while the tool runs', () => mapped(t, MAIN));

    // The palette opens and its commands are answered: a whole Quick Ask round trip.
    const since = await stub.lastSeq();
    await showPalette(t);
    await typeInPalette(t, 'Arac takiliyken soru');
    await chatRequest(stub, since, 'Arac takiliyken soru', 'the question at the stub');
    const shown = await copyPaletteAnswer(t);
    assert.ok(shown.includes('Arac takiliyken soru'), 'answer shown: ' + shown);
    await press(t, 'ctrl+shift+space');
    await waitFor('palette hidden', () => hidden(t, QUICK));

    assert.ok(!logSince(t, mark).includes('ekran görüntüsü:'), 'the capture is still running');
    t.capture.stopHang();
    await waitFor('the ended tool counts as cancelled', () => logSince(t, mark).includes('ekran görüntüsü: iptal'), 30000);
    assert.ok(!t.app.exited, 'the application is still running');
  });
});
