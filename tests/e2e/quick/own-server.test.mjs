// The user's own fleet server: the stub on a port outside the built-in fleet origins, configured
// as `server_url`. Its pages get the fleet pages' commands: the bridge logs, a notification shows
// with the badge, and Quick Ask reaches the server through the main window.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import {
  MAIN, QUICK, SETTINGS, SOURCE_DIR, chatRequest, cleanup, desktop, launchApp, logMark, logSince, mapped, readLog,
  scenario, secondLaunch, showPalette, startDetached, typeInPalette, waitFor, waitForHome, windowTitled,
  writeSettings, xdotool,
} from './lib.mjs';

let t;
let stub;

// The fleet stub on a free port, which no built-in fleet pattern names.
async function ownStub() {
  const server = join(SOURCE_DIR, 'tools/fleet-stub/server.mjs');
  const entry = startDetached(process.execPath, [server, '--port', '0', '--no-login'], { PATH: process.env.PATH }, 'fleet-stub');
  const line = await waitFor('the fleet stub', () => entry.out.match(/fleet-stub listening on (http:\/\/127\.0\.0\.1:(\d+)\/)/), 20000);
  const port = Number(line[2]);
  assert.ok(port !== 48160 && port !== 8787, 'a port of its own');
  const base = `http://127.0.0.1:${port}`;
  const control = async (method, path, body) => {
    const res = await fetch(base + '/__control' + path, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    return text ? JSON.parse(text) : null;
  };
  return {
    url: line[1],
    control,
    requests: async (query = {}) => (await control('GET', '/requests?' + new URLSearchParams(query))).requests,
    lastSeq: async () => (await control('GET', '/requests?since=999999999')).last,
  };
}

function notificationsShown() {
  let n = 0;
  for (const what of ['displayed', 'waiting', 'history']) {
    try {
      n += Number(execFileSync('dunstctl', ['count', what], { env: t.env, encoding: 'utf8' }).trim()) || 0;
    } catch {}
  }
  return n;
}

before(async () => {
  t = await desktop();
  stub = await ownStub();
  writeSettings(t.env, { server_url: stub.url, fallback_local: false, auto_update: false });
  t.app = launchApp(t);
  await waitFor('main window mapped', () => mapped(t, MAIN), 60000);
}, { timeout: 120000 });

after(async () => {
  await cleanup();
});

test('the bridge on the own server may log, notify and set the badge', { timeout: 120000 }, async () => {
  await scenario(t, 'own server: notifications', async () => {
    // Both lines come through `log_event`, which an unknown origin may not call.
    await waitForHome(t);
    await waitFor('notifications primed', () => readLog(t.env).includes('web: bildirim yoklama ok'), 30000);
    // Main without the focus, so the new item counts as unread.
    await secondLaunch(t, 'tivli://settings');
    await waitFor('settings window shown', () => mapped(t, SETTINGS), 30000);
    xdotool(t.env, 'windowfocus', '--sync', windowTitled(t.env, SETTINGS).id);
    const shown = notificationsShown();
    const mark = logMark(t);
    await stub.control('POST', '/notify', { text: 'Kendi sunucumdan haber', project: 'yapilacaklar' });
    await waitFor('rozet: Some(1)', () => logSince(t, mark).includes('rozet: Some(1)'), 40000);
    await waitFor('the notification shown', () => notificationsShown() > shown, 20000);
  });
});

test('Quick Ask is answered through the own server', { timeout: 120000 }, async () => {
  await scenario(t, 'own server: quick ask', async () => {
    const since = await stub.lastSeq();
    const mark = logMark(t);
    await showPalette(t);
    const question = 'Kendi sunucumda durum nedir?';
    await typeInPalette(t, question);
    await chatRequest(stub, since, question, 'the question at the own server');
    const answer = await waitFor('the relayed answer', () =>
      logSince(t, mark).split('\n').find((l) => l.includes('hızlı sor cevap: ')), 30000);
    assert.match(answer, /"reply":"Mesajın alındı/);
    assert.ok(!answer.includes('bağlı değil'), 'answered "not connected": ' + answer);
    assert.ok(mapped(t, QUICK), 'the palette shows its answer');
  });
});
