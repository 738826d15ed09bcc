// The configured server does not answer and the splash falls back to the local server: links
// and the menu's pages then lead to the local server, which answered, not to the one that did
// not.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  MAIN, cleanup, desktop, launchApp, logMark, mapped, scenario, secondLaunch, startStub, waitFor, waitForHome,
  writeSettings,
} from './lib.mjs';

let t;
let stub;

before(async () => {
  t = await desktop({});
  stub = await startStub({ localOnly: true });
  // Nothing listens on the discard port: the splash's probe fails at once.
  writeSettings(t.env, { server_url: 'http://127.0.0.1:9/desktop', fallback_local: true, auto_update: false });
  t.app = launchApp(t);
  await waitFor('main window mapped', () => mapped(t, MAIN), 60000);
}, { timeout: 300000 });

after(cleanup);

test('after a fallback to the local server, links stay on it', { timeout: 180000 }, async () => {
  await scenario(t, 'fallback links', async () => {
    await waitForHome(t);
    for (const [link, path] of [['tivli://studio', '/studio'], ['tivli://open?path=/', '/']]) {
      const since = await stub.lastSeq();
      const mark = logMark(t);
      await secondLaunch(t, link);
      await waitForHome(t, mark, path);
      const pages = (await stub.requests({ method: 'GET', since })).filter((r) => r.headers['sec-fetch-dest'] === 'document');
      assert.deepEqual(pages.map((r) => r.path), [path], link);
    }
  });
});
