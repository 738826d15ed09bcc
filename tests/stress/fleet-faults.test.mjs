// The fleet server misbehaving towards the fleet bridge in the real application: dropped
// connections, malformed JSON, error statuses and slow or hanging answers on the notification
// polling, the Quick Ask chat request and the screenshot upload. Nothing may hang, polling goes
// on, and every failure reaches the user in the bridge's own words.
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { assert, assertEqual, desktop, launch, readLog, windowTitled, xdotool } from '../e2e/lib/harness.mjs';
import { press, QUICK, readClipboard } from '../e2e/quick/lib.mjs';
import { appOutput, fleetFront, fleetPort, LONG, PAGE_LIB, run, sleep, startStub, waitFor } from './lib.mjs';

const UPLOAD_FAILED = 'Ekran görüntüsü yüklenemedi: ';
const CONNECTION = 'Bağlantı hatası: ';

// A Studio-like fleet page: a chat box, a session id, no upload control of its own, so the
// bridge uploads screenshots itself.
const page = `<!doctype html><meta charset="utf-8"><title>Filo</title><body>
<textarea id="ci"></textarea><button id="send">Gönder</button>
<script>
var sessionId = 'stres-oturumu';
function send(text) {}
${PAGE_LIB}
orders.shot = async () => {
  let r;
  try { r = { ok: true, value: await window.__SHELL__.core.invoke('screenshot_to_chat') }; }
  catch (e) { r = { ok: false, error: String(e) }; }
  report({ kind: 'shot', ...r });
};
report({ kind: 'ready' });
</script>`;

// 1×1 PNG for the stand-in capture tool.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

function notificationsShown(t) {
  let n = 0;
  for (const what of ['displayed', 'waiting', 'history']) {
    try {
      n += Number(execFileSync('dunstctl', ['count', what], { env: t.env, encoding: 'utf8' }).trim()) || 0;
    } catch {}
  }
  return n;
}

run('fleet-faults', LONG ? 3000000 : 540000, async () => {
  const PORT = await fleetPort();
  const t = await desktop();
  const stub = await startStub();
  const front = await fleetFront(PORT, { '/': page }, stub.url);

  const bin = join(t.root, 'bin');
  mkdirSync(bin);
  writeFileSync(join(t.root, 'shot.png'), PNG);
  writeFileSync(join(bin, 'screencapture'), `#!/bin/sh\nfor a; do f=$a; done\ncp '${join(t.root, 'shot.png')}' "$f"\n`);
  chmodSync(join(bin, 'screencapture'), 0o755);

  writeSettings(t, PORT);
  // The first poll of the page fails with a status: that one is logged, later failures are not.
  await stub.fault('/api/notifications', { mode: 'status', status: 503, times: 1 });
  const app = launch(t, [], { PATH: `${bin}:${process.env.PATH}` });
  const fails = [];
  const check = (cond, message) => {
    if (!cond) fails.push(message);
  };
  try {
    await waitFor('the fleet page', () => front.find((r) => r.kind === 'ready'), 90000, 250);
    await waitFor('the first poll logged', () => readLog(t.env).includes('web: bildirim yoklama HTTP 503'), 30000);

    // --- notification polling: a dropped and a malformed answer, then a real notification ---
    const polls = async () => (await stub.requests('/api/notifications')).length;
    await stub.fault('/api/notifications', { mode: 'drop', times: 1 });
    let seen = await polls();
    await waitFor('a poll after the drop', async () => (await polls()) >= seen + 1, 30000, 500);
    await stub.fault('/api/notifications', { mode: 'malformed', times: 1 });
    seen = await polls();
    await waitFor('a poll after the malformed answer', async () => (await polls()) >= seen + 2, 40000, 500);
    const before = notificationsShown(t);
    await stub.control('/notify', { text: 'Filo hazır', project: 'stres' });
    await waitFor('the notification shown after the faults', () => notificationsShown(t) > before, 30000, 500);
    const pollLines = readLog(t.env).split('\n').filter((l) => l.includes('bildirim yoklama'));
    assertEqual(pollLines.map((l) => l.replace(/^\d+ /, '')), ['web: bildirim yoklama HTTP 503'],
      'only the first poll is logged');

    // --- screenshot upload ---
    const uploads = [
      { fault: { mode: 'drop' }, starts: UPLOAD_FAILED },
      { fault: { mode: 'malformed' }, starts: UPLOAD_FAILED },
      { fault: { mode: 'status', status: 413, body: { ok: false, error: 'dosya çok büyük' } }, is: UPLOAD_FAILED + 'dosya çok büyük' },
      { fault: { mode: 'status', status: 500, body: { ok: false } }, is: UPLOAD_FAILED + 'yükleme hatası' },
      { fault: { mode: 'json', body: null }, is: UPLOAD_FAILED + 'yükleme hatası' },
      { fault: { mode: 'raw', raw: '<html>bakımda</html>', contentType: 'text/html', status: 502 }, starts: UPLOAD_FAILED },
      { fault: { mode: 'pass', delayMs: 4000 }, starts: 'Ekran görüntüsü yüklendi: ekran_' },
      ...(LONG ? [{ fault: { mode: 'hang' }, starts: UPLOAD_FAILED, waitMs: 150000 }] : []),
    ];
    for (const c of uploads) {
      const label = `upload ${JSON.stringify(c.fault)}`;
      await stub.fault('/api/upload', { ...c.fault, times: 1 });
      const from = front.reports.length;
      front.order({ op: 'shot' });
      let toast;
      try {
        toast = await waitFor(`${label}: toast`, () => front.reports.slice(from).find((r) => r.kind === 'toast'),
          c.waitMs ?? 60000, 250);
      } catch (e) {
        check(false, e.message);
        continue;
      }
      if (c.is) check(toast.text === c.is, `${label}: toast ${JSON.stringify(toast.text)}, expected ${JSON.stringify(c.is)}`);
      else check(toast.text.startsWith(c.starts) && toast.text.length > c.starts.length,
        `${label}: toast ${JSON.stringify(toast.text)}, expected ${JSON.stringify(c.starts)}…`);
      console.log(`${label}: ${toast.text}`);
    }
    check(!(await stub.control('/uploads')).uploads.some((u) => u.session !== 'stres-oturumu'), 'uploads under the page session');

    // --- Quick Ask through a deep link: the palette is filled, Enter asks, the bridge relays, the answer is logged ---
    const asks = [
      { fault: { mode: 'drop' }, error: CONNECTION },
      { fault: { mode: 'malformed' }, error: CONNECTION },
      { fault: { mode: 'raw', raw: 'bakımda', status: 502 }, error: CONNECTION },
      { fault: { mode: 'status', status: 401, body: { error: 'giriş' } }, exact: { error: 'Giriş gerekli — Tivli penceresinde giriş yap.', login: true } },
      { fault: { mode: 'status', status: 500, body: { reply: 'iç hata', phase: 'chat' } }, reply: 'iç hata' },
      { fault: { mode: 'pass', delayMs: 4000 }, reply: 'Mesajın alındı: **soru 6**' },
      ...(LONG
        ? [
            { fault: { mode: 'hang' }, exact: { error: CONNECTION + 'zaman aşımı' }, waitMs: 180000 },
            { fault: { mode: 'pass', delayMs: 130000 }, exact: { error: CONNECTION + 'zaman aşımı' }, waitMs: 180000 },
          ]
        : []),
    ];
    let n = 0;
    // Asks through a deep link; resolves with the logged answer line, or null after `waitMs`.
    const ask = async (label, waitMs) => {
      const question = `soru ${++n}`;
      const logBefore = readLog(t.env).length;
      const link = launch(t, [`tivli://quick?q=${encodeURIComponent(question)}&ask=1`]);
      assertEqual((await link.done).code, 0, 'deep-link launch');
      try {
        // A link only fills the palette's field: the user asks with Enter.
        await waitFor(`${label}: the question in the palette`, async () => {
          const palette = windowTitled(t.env, QUICK);
          if (palette?.mapped !== true) return false;
          xdotool(t.env, 'windowfocus', '--sync', palette.id);
          await press(t, 'ctrl+a');
          await press(t, 'ctrl+c');
          return readClipboard(t) === question;
        }, 30000, 300);
        await press(t, 'Return');
        return await waitFor(`${label}: answer`, () =>
          readLog(t.env).slice(logBefore).split('\n').find((l) => l.includes('hızlı sor cevap: ')), waitMs, 250);
      } catch (e) {
        check(false, e.message);
        return null;
      }
    };
    for (const c of asks) {
      const label = `quick ask ${JSON.stringify(c.fault)}`;
      await stub.fault('/api/chat', { ...c.fault, times: 1 });
      const line = await ask(label, c.waitMs ?? 60000);
      if (!line) continue;
      // The log keeps the first 200 characters of the record: long answers are cut.
      const text = line.slice(line.indexOf('hızlı sor cevap: ') + 'hızlı sor cevap: '.length);
      let rec;
      try {
        rec = JSON.parse(text);
        delete rec.id;
      } catch {
        rec = { cut: text };
      }
      if (c.exact) check(JSON.stringify(rec) === JSON.stringify(c.exact), `${label}: ${JSON.stringify(rec)}`);
      else if (c.error) check(typeof rec.error === 'string' && rec.error.startsWith(c.error) && rec.error.length > c.error.length,
        `${label}: ${JSON.stringify(rec)}`);
      else check(!text.includes('"error"') && text.includes('"phase":"chat"') && text.includes('"reply":"' + c.reply),
        `${label}: ${text}`);
      console.log(`${label}: ${JSON.stringify(rec)}`);
    }

    if (LONG) {
      // Hanging polls pile up (one every 10 s, never answered): they must not starve the page's
      // other requests to the same server, nor Quick Ask.
      await stub.clearFaults();
      await stub.fault('/api/notifications', { mode: 'hang' });
      const seenBefore = await polls();
      await sleep(85000);
      const hung = (await polls()) - seenBefore;
      console.log(`polls that reached the server in 85 s of hanging answers: ${hung}`);
      check(hung >= 7, `hanging polls starve the page's connections: only ${hung} polls in 85 s reached the server`);
      const line = await ask('quick ask while polls hang', 60000);
      check(line && !line.includes('"error"'), `quick ask while polls hang: ${line}`);
      await stub.control('/reset', {});
    }
    assert(!app.exited, 'the application still runs');
    assert(fails.length === 0, 'faults:\n  ' + fails.join('\n  '));
  } catch (e) {
    e.output = appOutput(app, t);
    throw e;
  } finally {
    stub.stop();
    await front.close();
  }
});

function writeSettings(t, PORT) {
  mkdirSync(join(t.env.XDG_CONFIG_HOME, 'dev.tivli.desktop'), { recursive: true });
  writeFileSync(join(t.env.XDG_CONFIG_HOME, 'dev.tivli.desktop', 'settings.json'),
    JSON.stringify({ server_url: `http://127.0.0.1:${PORT}/`, fallback_local: false, auto_update: false }));
}
