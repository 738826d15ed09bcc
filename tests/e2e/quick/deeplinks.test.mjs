// Deep links in the real application: hostile and malformed links keep the main window on the
// fleet server; questions only fill a field, 100 KB ones whole, and the user sends them; fifty
// links within a second are each logged and the app stays up.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  APP, MAIN, QUICK, SETTINGS, chatRequest, chatRequests, cleanup, foreignServer, logMark, logSince, mapped, press,
  readClipboard, scenario, secondLaunch, sleep, startDetached, startOnStub, waitFor, waitForHome, windowTitled, xdotool,
} from './lib.mjs';

let t;
let stub;
let foreign;

before(async () => {
  foreign = await foreignServer();
  ({ t, stub } = await startOnStub({ capture: false, home: false }));
}, { timeout: 300000 });

after(async () => {
  await foreign?.close();
  await cleanup();
});

test('hostile and malformed links stay on the fleet server', { timeout: 240000 }, async () => {
  await scenario(t, 'hostile links', async () => {
    await waitForHome(t);
    const fp = foreign.port;
    // link -> the path the fleet server is asked for next
    const cases = [
      ['tivli://Settings', '/Settings'],
      ['tivli://studio/abc?x=1#y', '/studio/abc'],
      ['tivli://user:pw@cockpit:99/x?y=1#z', '/cockpit/x'],
      ['tivli://open?path=/a&path=/studio', '/studio'],
      ['tivli://open/cockpit', '/'],
      ['tivli:x', '/'],
      [`tivli://open?path=//127.0.0.1:${fp}/x`, `/127.0.0.1:${fp}/x`],
      [`tivli://open?path=http://127.0.0.1:${fp}/`, `/http://127.0.0.1:${fp}/`],
      [`tivli://127.0.0.1:${fp}/y`, '/127.0.0.1/y'],
      // quote and backslash in the host: escaped in the snippet, the backslash a slash in the URL
      ['tivli://x"y\\z/p', '/x"y/z/p'],
      ['tivli://open?path=%22)%3Blocation.assign(%22http%3A%2F%2F127.0.0.1%3A1%2F', '/")%3Blocation.assign("http://127.0.0.1:1/'],
    ];
    for (const [link, path] of cases) {
      const since = await stub.lastSeq();
      const mark = logMark(t);
      await secondLaunch(t, link);
      await waitFor(`${link} logged`, () => logSince(t, mark).includes('derin bağlantı: ' + link), 30000);
      const got = await waitFor(`${link}: a page load at the fleet server`, async () =>
        (await stub.requests({ method: 'GET', since })).find((r) => r.headers['sec-fetch-dest'] === 'document'), 30000);
      assert.equal(decodeURIComponent(got.path), decodeURIComponent(path), link);
    }
    assert.ok(!mapped(t, SETTINGS), 'tivli://Settings is a path, not the settings window');
    assert.deepEqual(foreign.requests, [], 'the foreign site was never loaded');
  });
});

// What the focused field of a window holds: select all, copy, read the clipboard.
async function focusedField(title) {
  const w = windowTitled(t.env, title);
  if (!w?.mapped) return null;
  xdotool(t.env, 'windowfocus', '--sync', w.id);
  await sleep(200);
  await press(t, 'ctrl+a');
  await press(t, 'ctrl+c');
  return readClipboard(t);
}

// A link only fills: whoever wrote it chose the text, so it waits in the chat box (or the
// palette's field) until the user presses Enter. The text arrives whole, percent garbage,
// repeated keys and 100 KB included.
test('links fill the chat box or the palette and never send by themselves', { timeout: 240000 }, async () => {
  await scenario(t, 'query input', async () => {
    const home = logMark(t);
    await secondLaunch(t, 'tivli://open?path=/');
    await waitForHome(t, home);
    const big = 'ğ'.repeat(10) + 'a'.repeat(100000 - 10);
    const cases = [
      // send=1: the home page's chat box holds the decoded text
      { link: 'tivli://quick?q=%E0%A4%A+%ZZ%&send=%31', message: '\uFFFD%A %ZZ%', window: MAIN },
      { link: 'tivli://quick?q=ilk&q=son+s%C3%B6z&send=0&send=1', message: 'son söz', window: MAIN },
      { link: `tivli://quick?q=${encodeURIComponent(big)}&send=1`, message: big, window: MAIN },
      // ask=1: the palette opens with the whole question in its field
      { link: `tivli://quick?ask=1&q=${encodeURIComponent('b'.repeat(100000))}`, message: 'b'.repeat(100000), ui: '1', window: QUICK },
    ];
    for (const c of cases) {
      const what = c.link.slice(0, 60);
      const since = await stub.lastSeq();
      const mark = logMark(t);
      await secondLaunch(t, c.link);
      await waitFor('logged', () => logSince(t, mark).includes('derin bağlantı: ' + c.link.slice(0, 200)), 30000);
      await waitFor(`${what}: the text in the focused field`, async () => (await focusedField(c.window)) === c.message, 40000, 500);
      // A link that sent would have done so with the fill; give its request time to arrive.
      await sleep(1500);
      assert.deepEqual(await chatRequests(stub, since), [], `${what}: nothing sent before the user's Enter`);
      await press(t, 'Return');
      const req = await chatRequest(stub, since, undefined, `the message of ${what} after Enter`, 40000);
      const got = req.body.message;
      assert.equal(got.length, c.message.length, what);
      assert.equal(got, c.message, what);
      if (c.ui) assert.equal(req.body.ui, c.ui);
    }
  });
});

test('fifty links within a second: each logged, the app stays up and keeps handling links', { timeout: 240000 }, async (ctx) => {
  await scenario(t, 'burst', async () => {
    const mark = logMark(t);
    const links = Array.from({ length: 50 }, (_, i) => `tivli://open?path=/burst/${i}`);
    // A shell starts them: node's own spawn is too slow on a busy machine for one second.
    const script = `s=$(date +%s%N); for l; do "${APP}" "$l" & done; e=$(date +%s%N)
      bad=0; for p in $(jobs -p); do wait $p || bad=$((bad+1)); done; echo "spread=$(((e-s)/1000000)) failed=$bad"`;
    const burst = startDetached('/bin/sh', ['-c', script, 'sh', ...links], { ...t.env, PATH: t.env.PATH }, 'burst');
    const end = await Promise.race([burst.done, sleep(60000).then(() => null)]);
    assert.ok(end !== null, 'the fifty launches ended');
    const m = burst.out.match(/spread=(\d+) failed=(\d+)/);
    assert.ok(m, burst.out);
    assert.equal(Number(m[2]), 0, 'every launch ended with status 0');
    // Forking is slow when the machine is busy: the spread is reported, not judged.
    ctx.diagnostic(`fifty launches started within ${m[1]} ms`);
    await waitFor('every link logged', () => links.every((l) => logSince(t, mark).includes('derin bağlantı: ' + l + '\n')), 60000);
    assert.ok(!t.app.exited, 'still running');
    const after = logMark(t);
    await secondLaunch(t, 'tivli://studio');
    await waitForHome(t, after, '/studio');
    assert.ok(windowTitled(t.env, MAIN)?.mapped);
  });
});
