// The default settings (the cloud server, falling back on, updates on) on a machine where the
// cloud server does not answer: the splash falls back to the local server, and links then lead
// to the local server, which answered, not to the one that did not. The whole test runs in a
// network namespace of its own with loopback only; names resolve inside it alone.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { isolateNetwork, offlineNames } from '../lib/harness.mjs';
import {
  MAIN, cleanup, desktop, launchApp, logMark, logSince, mapped, readLog, scenario, secondLaunch, startStub, waitFor,
  waitForHome,
} from './lib.mjs';

await isolateNetwork();

let t;
let stub;

before(async () => {
  offlineNames();
  t = await desktop({});
  stub = await startStub({ localOnly: true });
  // Nothing written: the settings file does not exist, as after a fresh install.
  t.app = launchApp(t);
  await waitFor('main window mapped', () => mapped(t, MAIN), 60000);
}, { timeout: 300000 });

after(cleanup);

test('with the default settings, after the fallback links stay on the local server', { timeout: 180000 }, async () => {
  await scenario(t, 'fallback links', async () => {
    await waitForHome(t);
    assert.match(readLog(t.env), /başlatıldı v\S+ sunucu=https:\/\//, 'started with the default (cloud) server');
    for (const [link, path] of [['tivli://studio', '/studio'], ['tivli://open?path=/', '/']]) {
      const since = await stub.lastSeq();
      const mark = logMark(t);
      await secondLaunch(t, link);
      await waitForHome(t, mark, path);
      const pages = (await stub.requests({ method: 'GET', since })).filter((r) => r.headers['sec-fetch-dest'] === 'document');
      assert.deepEqual(pages.map((r) => r.path), [path], link);
    }
    // The automatic update check ran and failed offline, quietly.
    await waitFor('the first update check', () => /güncelleme denetimi: HATA/.test(logSince(t, 0)), 30000);
  });
});
