// A quick link that starts the application: handled about 1.5 s after start-up, its question
// waits in the palette's field, and Enter sends it even when the server is slow to answer the
// splash page's probe.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  MAIN, QUICK, chatRequest, chatRequests, cleanup, desktop, launchApp, mapped, readClipboard, readLog, scenario,
  startStub, waitFor, windowTitled, writeSettings, xdotool,
} from './lib.mjs';

afterEach(async () => {
  await cleanup();
});

const LINK = 'tivli://quick?q=Merhaba&ask=1';

// probeDelayMs: how long the fleet stub holds its health answer (the splash waits for it).
for (const probeDelayMs of [0, 2500]) {
  test(`${LINK} as the first launch, health answered after ${probeDelayMs} ms`, { timeout: 300000 }, async () => {
    const t = await desktop();
    const stub = await startStub();
    if (probeDelayMs) await stub.control('POST', '/fault', { route: '/api/health', mode: 'pass', delayMs: probeDelayMs, times: 1 });
    writeSettings(t.env, { server_url: stub.url, fallback_local: false, auto_update: false });
    t.app = launchApp(t, [LINK]);
    await scenario(t, 'first launch', async () => {
      await waitFor('main window mapped', () => mapped(t, MAIN), 60000);
      await waitFor('the link logged', () => readLog(t.env).includes('derin bağlantı: ' + LINK), 30000);
      const log = readLog(t.env);
      const started = Number(log.match(/^(\d+) başlatıldı/m)[1]);
      const handled = Number(log.match(/^(\d+) derin bağlantı: /m)[1]);
      assert.ok(handled - started >= 1, 'not before the 1.5 s delay');
      await waitFor('palette shown', () => mapped(t, QUICK), 30000);
      // The link only fills the field: the user asks with Enter.
      await waitFor('Merhaba in the palette field', () => {
        xdotool(t.env, 'windowfocus', '--sync', windowTitled(t.env, QUICK).id);
        xdotool(t.env, 'key', '--clearmodifiers', 'ctrl+a', 'ctrl+c');
        return readClipboard(t) === 'Merhaba';
      }, 30000, 500);
      assert.deepEqual(await chatRequests(stub, 0), [], 'the link did not ask by itself');
      xdotool(t.env, 'key', '--clearmodifiers', 'Return');
      const req = await chatRequest(stub, 0, 'Merhaba', 'Merhaba at /api/chat', 30000);
      assert.equal(req.body.ui, '1');
      await waitFor('the answer relayed', () => readLog(t.env).includes('"reply":"Mesajın alındı: **Merhaba**'), 30000);
    });
  });
}
