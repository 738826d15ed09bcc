// Screenshot-to-chat through the desktop portal (the tests' own, on the private session bus):
// the picture the portal hands over reaches the home page's upload and the capture tool never
// runs; the user cancelling in the portal's dialog (response 1) shows nothing and logs "iptal".
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  APP, cleanup, hidden, logMark, logSince, mapped, MAIN, press, scenario, secondLaunch, sha256, sleep,
  startDetached, startOnStub, tinyPng, waitFor, windowTitled, xdotool,
} from './lib.mjs';

const PORTAL = process.env.TIVLI_TEST_PORTAL || join(APP, '..', 'tivli_test_portal');

let t;
let stub;
let portal;
const png = tinyPng(9);

before(async () => {
  ({ t, stub } = await startOnStub({ shortcut: 'CmdOrCtrl+Shift+S', tray: true }));
  const file = join(t.root, 'portal-shot.png');
  writeFileSync(file, png);
  portal = startDetached(PORTAL, ['--screenshot-file', file], t.env, 'test-portal');
  await waitFor('the test portal', () => portal.out.includes('"event":"ready"'), 10000);
}, { timeout: 300000 });

after(cleanup);

const portalScreenshots = () => portal.out.split('\n').filter((l) => l.includes('"event":"screenshot"')).map((l) => JSON.parse(l));

test('the portal\'s picture is attached on the home page; no capture tool runs', { timeout: 120000 }, async () => {
  await scenario(t, 'portal picture', async () => {
    const mark = logMark(t);
    await secondLaunch(t, '--screenshot');
    const dataUrlBytes = 'data:image/png;base64,'.length + png.toString('base64').length;
    await waitFor('the capture logged', () => logSince(t, mark).includes(`ekran görüntüsü: ${dataUrlBytes} bayt`), 30000);
    await waitFor('the picture at the stub', async () => (await stub.uploads()).find((u) => u.sha256 === sha256(png)), 30000);
    const [asked] = portalScreenshots();
    assert.equal(asked.interactive, true);
    assert.match(asked.parent_window, /^x11:[0-9a-f]+$/);
    assert.deepEqual(t.capture.calls(), [], 'the capture tool stays unused');
  });
});

test('response 1: nothing shown, "iptal" logged, a hidden main stays hidden', { timeout: 120000 }, async () => {
  await scenario(t, 'portal cancel', async () => {
    execFileSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.portal.Desktop', '--object-path',
      '/org/freedesktop/portal/desktop', '--method', 'dev.tivli.TestPortal.SetScreenshot', '1', ''], { env: t.env });
    xdotool(t.env, 'windowfocus', '--sync', windowTitled(t.env, MAIN).id);
    await sleep(200);
    await press(t, 'ctrl+shift+e');
    await waitFor('main hidden', () => hidden(t, MAIN));
    const uploads = (await stub.uploads()).length;
    const mark = logMark(t);
    await press(t, 'ctrl+shift+s');
    await waitFor('"iptal" logged', () => logSince(t, mark).includes('ekran görüntüsü: iptal'), 30000);
    await sleep(1000);
    assert.ok(hidden(t, MAIN), 'main stays hidden');
    assert.equal((await stub.uploads()).length, uploads, 'nothing uploaded');
    assert.equal(portalScreenshots().length, 2);
    assert.deepEqual(t.capture.calls(), [], 'the capture tool stays unused');
    await press(t, 'ctrl+shift+e');
    await waitFor('main shown again', () => mapped(t, MAIN));
  });
});
