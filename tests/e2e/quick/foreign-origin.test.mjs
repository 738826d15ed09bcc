// User data goes only to fleet pages: with a page of a foreign origin in the main window (a
// loopback port outside the access policy, reached the way a user follows a link), a Quick Ask
// question, a hand-over from the palette or a deep link, and a fresh screenshot never reach
// that page; the page cannot swap the bridge object either.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  FOREIGN_TOAST, MAIN, NOT_CONNECTED, QUICK, chatRequests, cleanup, copyPaletteAnswer, foreignServer, hidden,
  logMark, logSince, mapped, press, scenario, secondLaunch, sha256, showPalette, sleep, startOnStub,
  typeInPalette, waitFor, waitForHome,
} from './lib.mjs';

let t;
let stub;
let foreign;

before(async () => {
  foreign = await foreignServer();
  ({ t, stub } = await startOnStub({ shortcut: 'CmdOrCtrl+Shift+S' }));
}, { timeout: 300000 });

after(async () => {
  await foreign?.close();
  await cleanup();
});

// A fleet page that sends the window on to the foreign site.
async function goForeign() {
  const ready = foreign.reports.filter((r) => r.kind === 'ready').length;
  await stub.redirectOnce('/cockpit', foreign.url);
  await secondLaunch(t, 'tivli://cockpit');
  return await waitFor('the foreign page in main', () =>
    foreign.reports.filter((r) => r.kind === 'ready')[ready], 30000);
}

const pageEvents = (from) => foreign.reports.slice(from).filter((r) => ['input', 'file', 'submit'].includes(r.kind));

test('the foreign page has the bridge object but cannot replace it', { timeout: 90000 }, async () => {
  await scenario(t, 'bridge object', async () => {
    const ready = await goForeign();
    assert.equal(ready.bridge, 'object');
    assert.equal(ready.redefined, false, 'defineProperty refused');
    assert.equal(ready.swapped, false, 'assignment and delete left the object in place');
  });
});

test('quick_ask: the palette gets the error, the foreign site no question', { timeout: 90000 }, async () => {
  await scenario(t, 'quick_ask', async () => {
    const from = foreign.reports.length;
    const leaks = foreign.leaks().length;
    const since = await stub.lastSeq();
    const mark = logMark(t);
    await showPalette(t);
    await typeInPalette(t, 'Gizli soru');
    await waitFor('the question logged', () => /hızlı sor #\d+: 10 karakter/.test(logSince(t, mark)));
    const shown = await copyPaletteAnswer(t);
    assert.equal(shown.trim(), NOT_CONNECTED);
    await sleep(1000);
    assert.equal(foreign.leaks().length, leaks, 'nothing posted to the foreign site');
    assert.deepEqual(pageEvents(from), []);
    assert.deepEqual(await chatRequests(stub, since), [], 'nor to the fleet');
    await press(t, 'ctrl+shift+space');
    await waitFor('palette hidden', () => hidden(t, QUICK));
  });
});

// The hand-over goes back to the fleet server and delivers nothing.
async function handOverGoesHome(name, act) {
  await goForeign();
  const from = foreign.reports.length;
  const leaks = foreign.leaks().length;
  const since = await stub.lastSeq();
  const mark = logMark(t);
  await act();
  await waitFor('main back on the fleet home page', async () =>
    (await stub.requests({ path: '/', method: 'GET', since })).length > 0, 30000);
  await waitForHome(t, mark);
  await sleep(2000);
  assert.equal(foreign.leaks().length, leaks, `${name}: nothing posted to the foreign site`);
  assert.deepEqual(pageEvents(from), [], `${name}: the foreign page's fields untouched`);
  assert.deepEqual(await chatRequests(stub, since), [], `${name}: the text is dropped, not sent`);
  assert.ok(mapped(t, MAIN));
}

test('quick_submit (Shift+Enter) and a deep-link hand-over: main goes home, nothing delivered', { timeout: 180000 }, async () => {
  await scenario(t, 'hand-over', async () => {
    await handOverGoesHome('Shift+Enter', async () => {
      await showPalette(t);
      await typeInPalette(t, 'Gizli aktarım', 'shift+Return');
      await waitFor('palette hidden', () => hidden(t, QUICK));
    });
    await handOverGoesHome('tivli://quick?send=1', () => secondLaunch(t, 'tivli://quick?q=Gizli+metin&send=1'));
  });
});

test('screenshot-to-chat: a cancel shows nothing; a picture is dropped with a toast', { timeout: 90000 }, async () => {
  await scenario(t, 'screenshot', async () => {
    await goForeign();
    const from = foreign.reports.length;
    const leaks = foreign.leaks().length;
    // A cancelled capture first: no toast at all.
    t.capture.mode('cancel');
    const cancelled = logMark(t);
    await press(t, 'ctrl+shift+s');
    await waitFor('"iptal"', () => logSince(t, cancelled).includes('ekran görüntüsü: iptal'), 30000);
    await sleep(1500);
    assert.deepEqual(foreign.reports.slice(from).filter((r) => r.kind === 'toast'), [], 'no toast after cancel');

    t.capture.mode('png', 9);
    const mark = logMark(t);
    await press(t, 'ctrl+shift+s');
    await waitFor('the capture logged', () => /ekran görüntüsü: \d+ bayt/.test(logSince(t, mark)), 30000);
    const toast = await waitFor('the toast', () => foreign.reports.slice(from).find((r) => r.kind === 'toast'), 20000);
    assert.equal(toast.text, FOREIGN_TOAST);
    await sleep(1500);
    assert.equal(foreign.leaks().length, leaks, 'no upload to the foreign site');
    assert.deepEqual(pageEvents(from), [], 'no file given to the page');
    assert.ok(!(await stub.uploads()).some((u) => u.sha256 === sha256(t.capture.png)), 'nor kept for the fleet');
  });
});
