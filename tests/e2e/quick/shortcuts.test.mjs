// Shortcut settings from the file at start-up: a 10 KB accelerator with an unknown modifier is
// logged as unparsable, a combination already taken (modifiers in another order) as a
// registration failure, and the first matching setting acts when the keys are pressed.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  MAIN, QUICK, captureTool, cleanup, desktop, launchApp, mapped, press, readLog, sleep, waitFor, writeSettings,
} from './lib.mjs';

let t;
const huge = 'Kral+' + 'Q'.repeat(10 * 1024);

before(async () => {
  t = await desktop();
  t.capture = captureTool(t);
  writeSettings(t.env, {
    server_url: 'http://127.0.0.1:9/',
    fallback_local: false,
    auto_update: false,
    toggle_shortcut: huge,
    quick_shortcut: 'Shift+CmdOrCtrl+Space',
    screenshot_shortcut: 'Ctrl+Shift+Space',
  });
  t.app = launchApp(t);
  await waitFor('main window mapped', () => mapped(t, MAIN), 60000);
}, { timeout: 300000 });

after(async () => {
  await cleanup();
});

test('unparsable, duplicate and valid shortcuts at start-up', { timeout: 120000 }, async () => {
  await waitFor('three shortcut lines', () => (readLog(t.env).match(/ kısayol /g) || []).length >= 3, 30000);
  const log = readLog(t.env);
  assert.ok(log.includes(`kısayol ÇÖZÜMLENEMEDİ ${huge}: `), 'the 10 KB accelerator is unparsable');
  assert.ok(log.includes('kısayol kayıtlı: Shift+CmdOrCtrl+Space'));
  assert.match(log, /kısayol KAYIT HATASI Ctrl\+Shift\+Space: /);

  // Ctrl+Shift+Space matches both; the palette (the earlier setting) wins, no capture starts.
  await press(t, 'ctrl+shift+space');
  await waitFor('palette shown', () => mapped(t, QUICK), 30000);
  await sleep(1500);
  assert.deepEqual(t.capture.calls(), []);
  assert.ok(!t.app.exited);
});
