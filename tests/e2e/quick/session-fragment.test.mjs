// "Continue in chat" opens "/#session=ID" in the main window. Whether the window already shows
// the home page (only the fragment changes) or the Studio page (a real navigation), the home
// page starts again with that session: the next message goes to it.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  MAIN, chatRequest, cleanup, logMark, press, scenario, secondLaunch, sleep, startOnStub, waitForHome,
  windowTitled, xdotool,
} from './lib.mjs';

let t;
let stub;

before(async () => {
  ({ t, stub } = await startOnStub({ capture: false }));
}, { timeout: 300000 });

after(async () => {
  await cleanup();
});

// Sends a message from the main window's chat box and answers the session it went to.
async function sessionOfNextMessage(text) {
  const since = await stub.lastSeq();
  // A link fills the box; the user's Enter sends it.
  await secondLaunch(t, `tivli://quick?q=${encodeURIComponent(text)}&send=1`);
  const main = windowTitled(t.env, MAIN);
  await sleep(1500);
  xdotool(t.env, 'windowfocus', '--sync', main.id);
  await sleep(300);
  await press(t, 'Return');
  const req = await chatRequest(stub, since, text, `the message "${text}"`, 40000);
  return req.body.session_id;
}

test('a session link takes effect from the home page and from the Studio page', { timeout: 280000 }, async () => {
  await scenario(t, 'session fragment', async () => {
    const cases = [
      { name: 'home page shown', from: null, session: 'oturum-evden-1' },
      { name: 'Studio page shown', from: '/studio', session: 'oturum-studio-2' },
    ];
    for (const c of cases) {
      if (c.from) {
        const mark = logMark(t);
        await secondLaunch(t, `tivli://open?path=${c.from}`);
        await waitForHome(t, mark, c.from);
      }
      const mark = logMark(t);
      await secondLaunch(t, `tivli://open?path=/%23session=${c.session}`);
      // The home page loaded again (a bridge start on "/"), its address without the fragment.
      await waitForHome(t, mark);
      assert.equal(await sessionOfNextMessage(`${c.name}: merhaba`), c.session, c.name);
    }
  });
});
