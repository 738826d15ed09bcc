// A top-level page in `main`, of a fleet origin and then of a foreign one, replaces JSON.stringify
// and hands the bridge malformed texts. The application stays up, answers an error wherever the
// text carries a usable id, and keeps answering well-formed calls afterwards.
import { readFileSync } from 'node:fs';
import { assert, assertEqual, desktop, fleetPageServer, launch, main, pageServer, waitFor, writeSettings } from './lib/harness.mjs';

// @ID@ becomes the id the page bridge gave the call, so an answer settles that call's promise.
const HOSTILE = [
  { name: 'op a number', text: '{"id":@ID@,"op":5}' },
  { name: 'op null', text: '{"id":@ID@,"op":null}' },
  { name: 'op an object', text: '{"id":@ID@,"op":{"toString":"invoke"}}' },
  { name: 'op an array', text: '{"id":@ID@,"op":["invoke"]}' },
  { name: 'op unknown', text: '{"id":@ID@,"op":"fs.readFile","path":"/etc/passwd"}' },
  { name: 'cmd a number', text: '{"id":@ID@,"op":"invoke","cmd":5}' },
  { name: 'event an object', text: '{"id":@ID@,"op":"event.listen","event":{}}' },
  { name: 'width a string', text: '{"id":@ID@,"op":"window.setSize","width":"400","height":300}' },
  { name: 'height missing', text: '{"id":@ID@,"op":"window.setSize","width":400}' },
  { name: 'title a number', text: '{"id":@ID@,"op":"notification.notify","title":5,"body":"b"}' },
  { name: 'text an object', text: '{"id":@ID@,"op":"clipboard.writeText","text":{"a":1}}' },
  { name: 'url an array', text: '{"id":@ID@,"op":"opener.openUrl","url":["https://example.org/"]}' },
  // No usable id: nothing to answer.
  { name: 'id a string', text: '{"id":"@ID@","op":"invoke","cmd":"app_version"}', silent: true },
  { name: 'id a fraction', text: '{"id":@ID@.5,"op":"invoke","cmd":"app_version"}', silent: true },
  { name: 'id 1e400', text: '{"id":1e400,"op":"invoke","cmd":"app_version"}', silent: true },
  { name: 'id negative', text: '{"id":-@ID@,"op":"invoke","cmd":"app_version"}', silent: true },
  { name: 'an array', text: '[@ID@,"invoke"]', silent: true },
  { name: 'not JSON', text: '{"id":@ID@,"op":', silent: true },
];

const hostilePage = (kind, next) => `<!doctype html><meta charset="utf-8"><title>Kötü</title><body><script>
const HOSTILE = ${JSON.stringify(HOSTILE)};
const realStringify = JSON.stringify;
const settle = (p, ms) => Promise.race([
  p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) })),
  new Promise((r) => setTimeout(() => r({ pending: true }), ms)),
]);
(async () => {
  const S = window.__SHELL__;
  const results = {};
  for (const h of HOSTILE) {
    JSON.stringify = (msg) => h.text.replace('@ID@', String(msg && msg.id));
    const call = S.core.invoke('app_version');
    JSON.stringify = realStringify;
    results[h.name] = await settle(call, h.silent ? 1500 : 10000);
  }
  // Oversized calls, again and again: refused at once, before anything reaches native code.
  await fetch('/report', { method: 'POST', body: realStringify({ kind: '${kind}-oversized-start' }) });
  const big = 'a'.repeat(64 * 1024 * 1024);
  const oversized = [];
  for (let i = 0; i < 4; i++) {
    const t0 = performance.now();
    const r = await settle(S.core.invoke('app_version', { s: big }), 20000);
    oversized.push({ ...r, ms: Math.round(performance.now() - t0) });
  }
  // A page that rewrote JSON.stringify hands the relay a long text without the page bridge's order.
  JSON.stringify = () => '{"op":"invoke","cmd":"app_version","id":1,"s":"' + 'b'.repeat(20 * 1024 * 1024) + '"}';
  const forged = await settle(S.core.invoke('app_version'), 3000);
  JSON.stringify = realStringify;
  await fetch('/report', { method: 'POST', body: realStringify({ kind: '${kind}-oversized-end' }) });
  // A long call within the bound (a chat answer of megabytes) still reaches the command when the
  // page may make it.
  const long = await settle(S.core.invoke('quick_reply', { payload: { id: 1, reply: 'ç'.repeat(6 * 1024 * 1024) } }), 30000);
  const after = await settle(S.core.invoke('app_version'), 10000);
  const notify = await settle(S.notification.isPermissionGranted(), 10000);
  await fetch('/report', { method: 'POST', body: realStringify({ kind: '${kind}', results, oversized, forged, long, after, notify }) });
  ${next ? `location.href = ${JSON.stringify(next)};` : ''}
})();
</script>`;

main('hostile-messages', async () => {
  const foreignSite = await pageServer(0, { '/': hostilePage('foreign', null) });
  const foreignUrl = `http://127.0.0.1:${foreignSite.port}/`;
  const fleet = await fleetPageServer(() => ({ '/': hostilePage('fleet', foreignUrl) }));

  const t = await desktop();
  writeSettings(t.env, { server_url: `http://127.0.0.1:${fleet.port}/`, fallback_local: false, auto_update: false });
  const app = launch(t);
  // The application's own memory (its web processes are others), before and after the pages'
  // oversized calls: it stays flat, for no such call reaches it.
  const rss = () => Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${app.child.pid}/status`, 'utf8'))[1]) * 1024;
  // Measured over the oversized calls alone: the allowed long answer that follows them is
  // delivered to the (prepared) palette page, a legitimate copy of its own.
  const overOversized = async (site, kind) => {
    await waitFor(`the ${kind} page starts its oversized calls`, () => site.find((r) => r.kind === `${kind}-oversized-start`), 90000);
    const before = rss();
    await waitFor(`the ${kind} page ends its oversized calls`, () => site.find((r) => r.kind === `${kind}-oversized-end`), 90000);
    return rss() - before;
  };
  let grown = await overOversized(fleet, 'fleet');
  const fleetReport = await waitFor('the fleet page report', () => fleet.find((r) => r.kind === 'fleet'), 90000);
  grown += await overOversized(foreignSite, 'foreign');
  const foreignReport = await waitFor('the foreign page report', () => foreignSite.find((r) => r.kind === 'foreign'), 90000);
  assert(!app.exited, 'the application is still running: ' + app.out.slice(-2000));
  console.log(`hostile-messages: the application's memory moved by ${(grown / 1048576).toFixed(1)} MiB over the oversized calls`);
  assert(grown < 64 * 1024 * 1024, `the application grew by ${Math.round(grown / 1048576)} MiB under oversized calls`);

  for (const [report, allowed] of [[fleetReport, true], [foreignReport, false]]) {
    for (const h of HOSTILE) {
      const r = report.results[h.name];
      if (h.silent) {
        assertEqual(r, { pending: true }, `${report.kind}: ${h.name} gets no answer`);
      } else {
        assertEqual(r.ok, false, `${report.kind}: ${h.name} is refused (${JSON.stringify(r)})`);
        assert(typeof r.error === 'string' && r.error.length > 0, `${report.kind}: ${h.name} has an error text`);
      }
    }
    // Field types are judged natively: the reader's own words come back, for the head (the
    // command's name) to every page, for the rest only to a page that may make the call.
    assertEqual(report.results['cmd a number'].error, "geçersiz köprü iletisi: 'cmd' bir metin değil", `${report.kind}: cmd`);
    assertEqual(report.results['title a number'].error,
      allowed ? "geçersiz köprü iletisi: 'title' bir metin değil" : 'notification.sendNotification izin verilmedi (erişim politikası)', `${report.kind}: title`);
    // Neither may resize the main window: refused before its fields are read.
    assertEqual(report.results['width a string'].error, 'window.setSize izin verilmedi (erişim politikası)', `${report.kind}: width`);
    for (const r of report.oversized) {
      assertEqual([r.ok, r.error], [false, 'köprü iletisi çok büyük'], `${report.kind}: an oversized call (${JSON.stringify(r).slice(0, 200)})`);
      assert(r.ms < 5000, `${report.kind}: an oversized call was refused after ${r.ms} ms`);
    }
    assertEqual(report.forged, { pending: true }, `${report.kind}: a long text without a readable id gets no answer`);
    assertEqual(report.long, allowed ? { ok: true, value: null } : { ok: false, error: 'Command quick_reply not allowed by ACL' }, `${report.kind}: a long call within the bound`);
    if (allowed) assertEqual(report.after, { ok: true, value: '0.3.0' }, 'the fleet page is answered afterwards');
    else assertEqual(report.after, { ok: false, error: 'Command app_version not allowed by ACL' }, 'the foreign page is refused afterwards');
    assertEqual(report.notify, allowed ? { ok: true, value: true } : { ok: false, error: 'notification.isPermissionGranted izin verilmedi (erişim politikası)' }, `${report.kind}: later calls answered`);
  }
  assert(!app.exited, 'the application is still running');
  await fleet.close();
  await foreignSite.close();
  app.child.kill('SIGTERM');
});
